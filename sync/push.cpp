// The push's decisions; see push.h. The requests and their order are the engine's.
#include "sync/push.h"

#include "platform/codepage.h"
#include "sync/item.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <vector>

namespace davsync {

namespace {

// What a server's error body may take to read: a reason is a sentence, not a document.
constexpr qsizetype MaxBodyRead = 64 * 1024;
constexpr int NamedRefusals = 3;
constexpr int MaxNameLength = 60;

const QLatin1String DavNs("DAV:");
const QLatin1String CalDavNs("urn:ietf:params:xml:ns:caldav");

bool answered(const TReply& r) {
    return r.Refusal.isEmpty() && !r.TlsUntrusted && !r.Insecure && !r.NetworkFailed &&
           r.Status != 0;
}

// Statuses that say nothing of the item: the password, a proxy, a time-out, too many requests,
// a server failure, or an answer a client can't act on.
bool endsRun(int status) {
    return status < 200 || (status >= 300 && status < 400) || status == 401 || status == 407 ||
           status == 408 || status == 429 || status >= 500;
}

// One line, no control characters, blanks collapsed, at most max characters.
QString tidy(const QString& text, int max) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), max + 1));
    bool blank = false;
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format) {
            blank = !out.isEmpty();
            continue;
        }
        if (blank) out += QLatin1Char(' ');
        blank = false;
        out += c;
        if (out.size() > max) break;
    }
    if (out.size() > max) {
        out.truncate(max - 1);
        out = out.trimmed() + QChar(0x2026);
    }
    return out;
}

} // namespace

QByteArray StrongETag(const QByteArray& etag) {
    return etag.startsWith("W/") ? QByteArray() : etag;
}

PushAnswer AnswerOf(TPush::Kind what, const TReply& reply) {
    if (!answered(reply) || endsRun(reply.Status)) return PushAnswer::Fails;
    const int s = reply.Status;
    if (s / 100 == 2) return PushAnswer::Done;
    if (s == 412) return PushAnswer::Again;
    if (s == 404 || s == 410) return what == TPush::Delete ? PushAnswer::Gone : PushAnswer::Again;
    // (Radicale answers a UID at another href of this calendar with 409 no-uid-conflict; Cyrus
    // 3.6 one of another calendar of the user with 403 unique-scheduling-object-resource, naming
    // the other href.)
    if (what == TPush::New && (s == 409 || NamesPrecondition(reply.Body, "no-uid-conflict") ||
                               NamesPrecondition(reply.Body, "unique-scheduling-object-resource")))
        return PushAnswer::NewUid;
    return PushAnswer::Refused;
}

bool NeedsCheck(const TPush& p) {
    return p.What != TPush::New && StrongETag(p.IfMatch).isEmpty();
}

CheckAnswer CheckOf(const TReply& get, const QByteArray& agreedHash) {
    if (!answered(get) || endsRun(get.Status)) return CheckAnswer::Fails;
    if (get.Status == 404 || get.Status == 410) return CheckAnswer::Gone;
    if (get.Status / 100 != 2) return CheckAnswer::Refused;
    // (An entry's hash comes from reading the item at a pull, or from our own upload: either
    // form of the same item is the same.)
    const bool same = !agreedHash.isEmpty() && (NormalisedHash(get.Body) == agreedHash ||
                                                ReadItem(get.Body, 0).Hash == agreedHash);
    return same ? CheckAnswer::Send : CheckAnswer::Changed;
}

TPush Checked(TPush p, const TReply& get) {
    p.IfMatch = StrongETag(get.ETag);
    return p;
}

QString RefusalReason(const QByteArray& body) {
    QXmlStreamReader x(body.left(MaxBodyRead));
    if (!x.readNextStartElement() || x.name() != QLatin1String("error")) return {};
    QString text, precondition;
    // Per open element below the root: whether its text is no reason (an href, a class name).
    std::vector<bool> ignored;
    while (!x.atEnd() && text.size() < 4 * MaxReasonLength) {
        x.readNext();
        if (x.isStartElement()) {
            const auto name = x.name();
            const bool skip = (!ignored.empty() && ignored.back()) ||
                              name == QLatin1String("href") || name == QLatin1String("exception") ||
                              name == QLatin1String("sabredav-version");
            const bool condition = ignored.empty() &&
                                   name != QLatin1String("responsedescription") &&
                                   name != QLatin1String("message") &&
                                   (x.namespaceUri() == DavNs || x.namespaceUri() == CalDavNs);
            if (condition && precondition.isEmpty()) precondition = name.toString();
            ignored.push_back(skip);
        } else if (x.isEndElement()) {
            if (ignored.empty()) break; // the root's end
            ignored.pop_back();
        } else if (x.isCharacters() && !x.isWhitespace() && (ignored.empty() || !ignored.back())) {
            text += QLatin1Char(' ') + x.text().toString();
        }
    }
    const QString reason = tidy(text, MaxReasonLength);
    return !reason.isEmpty() ? reason : tidy(precondition, MaxReasonLength);
}

QString RefusalSentence(TPush::Kind what, const TLook& look, int status, const QString& reason) {
    QString name = tidy(platform::FromAnsi(look.Text.split('\n').value(0)), MaxNameLength);
    const QString which =
        what == TPush::Delete
            ? QStringLiteral("a exclusão do lembrete \"%1\" de %2")
                  .arg(name, MomentText(look.DateTime))
            : QStringLiteral("o lembrete \"%1\" de %2").arg(name, MomentText(look.DateTime));
    QString out = QStringLiteral("O servidor não aceitou %1").arg(which);
    if (reason.isEmpty()) return out + QStringLiteral(" (HTTP %1).").arg(status);
    out += QStringLiteral(": ") + reason;
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')) &&
        !reason.endsWith(QLatin1Char('?')) && !reason.endsWith(QChar(0x2026)))
        out += QLatin1Char('.');
    return out;
}

QString RefusalsMessage(const QStringList& sentences) {
    QStringList shown = sentences.mid(0, NamedRefusals);
    if (sentences.size() > NamedRefusals)
        shown << QStringLiteral("E mais %1 lembrete(s) que o servidor não aceitou.")
                     .arg(sentences.size() - NamedRefusals);
    if (!sentences.isEmpty()) shown << QStringLiteral("A próxima sincronização tenta de novo.");
    return shown.join(QLatin1Char(' '));
}

} // namespace davsync
