#pragma once
// The push's decisions, apart from the engine's requests: what a server's answer to a PUT or a
// DELETE does to its entry, whether a write must look at the server's item first (no strong
// ETag to make it conditional), and the sentence that names an item the server would not take.
#include "sync/dav.h"
#include "sync/plan.h"

#include <QString>
#include <QStringList>

namespace davsync {

// A weak ETag says nothing of the bytes: treated as none (empty).
QByteArray StrongETag(const QByteArray& etag);

enum class PushAnswer {
    Done,    // 2xx: the server has it so
    Gone,    // a DELETE of what is not there any more (404, 410): as good as done
    Again,   // changed or gone there since the pull (412; 404, 410 to a PUT): pulled again
    NewUid,  // a new item's UID lives in another item (no-uid-conflict, Cyrus's
             // unique-scheduling-object-resource, a 409): made again
             // under a fresh UID in the next round
    Refused, // this item is not taken (another 4xx): named, left as not pushed, tried again at
             // the next run; every other push goes on
    Fails,   // no way to the server, the password, a server failure: the run stops
};
PushAnswer AnswerOf(TPush::Kind what, const TReply& reply);

// An Alter or a Delete without a strong ETag: the server's item is fetched (GET) right before,
// so that another client's change is never written over or deleted unseen.
bool NeedsCheck(const TPush& p);

enum class CheckAnswer {
    Send,    // still what we last agreed: sent, with If-Match of the fresh strong ETag if any
    Changed, // changed there: not sent; the next round pulls it
    Gone,    // not there any more: a DELETE is done, a PUT pulled again
    Refused, // not ours to read (another 4xx): as a refused push
    Fails,   // as PushAnswer::Fails
};
// get: the check fetch's answer; agreedHash: the entry's Hash (NormalisedHash when both sides
// last agreed; empty: unknown, never taken for the same).
CheckAnswer CheckOf(const TReply& get, const QByteArray& agreedHash);
// The push as it goes after a check that answered Send: If-Match of the fresh strong ETag, or
// none (unconditional) when the server gave none.
TPush Checked(TPush p, const TReply& get);

// The reason in an error answer's body, as the server put it: the human text of its
// DAV:error (a precondition's own text, a responsedescription, a message), else the name of
// the precondition ("valid-calendar-data"); blanks collapsed, no markup, at most
// MaxReasonLength characters. Empty when the body says nothing readable.
constexpr int MaxReasonLength = 160;
QString RefusalReason(const QByteArray& body);

// "O servidor não aceitou o lembrete "Dentista" de 20/01/2027 09:00: DTEND must occur after
// DTSTART." (its exclusion, for a Delete); without a reason the HTTP status is named.
// look: the reminder's (for a Delete, the look last agreed).
QString RefusalSentence(TPush::Kind what, const TLook& look, int status, const QString& reason);
// The sentences of a run's refusals as one message: the first few, then how many more.
QString RefusalsMessage(const QStringList& sentences);

} // namespace davsync
