#pragma once
// A CalDAV server of the tests' own that keeps what it is given: one calendar collection in
// memory (at /cal/ on 127.0.0.1, a free port), on top of hostile::TServer. It answers PROPFIND
// (Depth 0 and 1), REPORT sync-collection (tokens "tok-N", one per change; an unknown one 403
// valid-sync-token), calendar-query (its comp-filter), calendar-multiget, GET, PUT
// (If-None-Match: *, If-Match) and DELETE (If-Match), each with an ETag of its version.
//
// Switches make it behave as servers seen in the field do; a test changes them at any time
// (every call here is safe from the test's thread while the server's thread answers).
#include "tests/hostile/hostile_server.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

namespace fake {

struct TSwitches {
    // Each PUT kept under the item's UID (no ".ics"), listed there; the name used answers 410.
    bool RenameToUid = false;
    // A PUT answered 201 with an ETag and never kept: 404 for it ever after.
    bool ForgetPuts = false;
    // Every ETag (listings, GET, PUT) weak: W/"e7".
    bool WeakETags = false;
    // A PUT answered without an ETag (the item kept, with one, as usual).
    bool NoETagOnPut = false;
    // A PUT whose body contains this is refused: 403 CALDAV:valid-calendar-data with the text.
    QByteArray RefuseContaining;
    QByteArray RefuseText = "DTEND must occur after DTSTART";
    // A new item with this UID is refused as one that lives in another calendar of the user,
    // naming the other href: UidConflictStatus 403 with CALDAV:unique-scheduling-object-resource
    // (as Cyrus 3.6 answers), 409 with CALDAV:no-uid-conflict.
    QByteArray UidElsewhere;
    int UidConflictStatus = 403;
    // Every n-th item of a listing named at an href outside the calendar (a reverse proxy
    // rewriting part of them); 0: none.
    int OutsideEvery = 0;
    // The calendar deleted: 404 to everything under it, itself included (the items kept, for
    // a test to bring it back).
    bool Deleted = false;
    // A calendar-query whose filter names only VCALENDAR answered with no items (as SOGo).
    bool VCalendarQueryEmpty = false;
    // Non-empty: requests must carry Basic credentials with this password (any user), else 401.
    QByteArray Password;
    // A request answered over the whole calendar (a calendar-query, a sync-collection without
    // a token, a PROPFIND of Depth 1) is answered after ListingThinkMs, the server's thread
    // busy meanwhile (as a cold server with many items); with ListingNever, never. Once
    // begun, its answer goes one byte every ListingTrickleMs (0: at once).
    int ListingThinkMs = 0;
    bool ListingNever = false;
    int ListingTrickleMs = 0;
    // Each PUT answered after this many ms.
    int PutThinkMs = 0;
};

class TCalDav {
public:
    TCalDav();
    ~TCalDav();

    QByteArray root() const; // "http://127.0.0.1:PORT"
    QByteArray url() const;  // the calendar: root() + "/cal/"
    TSwitches switches() const;
    void setSwitches(const TSwitches& s);

    // The items by name (the last path segment, decoded) and their data.
    QMap<QByteArray, QByteArray> items() const;
    // As another client would: stored (a new version, a new ETag, a change for the tokens),
    // or deleted.
    void put(const QByteArray& name, const QByteArray& ics);
    void remove(const QByteArray& name);

    // Runs in the server's thread before each request is answered (after it is recorded): a
    // test's concurrent change, made through put() or remove().
    void setBeforeAnswer(std::function<void(const hostile::TRequest&)> hook);

    QList<hostile::TRequest> requests() const;
    hostile::TServer& server() { return *server_; }

private:
    hostile::TPlan answer(const hostile::TRequest& r);
    hostile::TPlan answerNow(const hostile::TRequest& r);
    struct State;
    std::unique_ptr<State> s_;
    mutable QMutex mutex_;
    std::function<void(const hostile::TRequest&)> before_;
    std::unique_ptr<hostile::TServer> server_; // last: stopped first
};

// A relay on 127.0.0.1 (a free port) in front of a server on targetPort, in a thread of its
// own, that counts the connections it accepts: how many a client opened.
class TRelay {
public:
    explicit TRelay(int targetPort);
    ~TRelay();               // stops the thread and every connection
    QByteArray root() const; // "http://127.0.0.1:PORT"
    int accepted() const { return accepted_; }

private:
    QThread thread_;
    class TRelayWorker* worker_ = nullptr;
    int port_ = 0;
    std::atomic<int> accepted_{0};
};

} // namespace fake
