/*
 * Plays a CalDAV server over the test HTTP server, with its one calendar held in memory, and adds
 * a TCP relay that passes bytes between a client and a local port. A request enters answer, which
 * runs the test's hook and the delays with the mutex free, then answerNow, which holds the mutex
 * and works out the reply from State. The test's own calls read and change that State under the
 * same mutex. Stores and removals raise one version counter, from which ETags and sync tokens are
 * made. The relay's sockets live on its own thread and are reached through blocking calls.
 */
#include "tests/hostile/fake_caldav.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

namespace fake {

namespace {

const QByteArray Collection = "/cal/";

struct TItem {
    QByteArray Ics;
    int Version = 0;
};

// Holds no kind of change: the sync report looks the name up in Items, and a name no longer there
// was removed.
struct TChange {
    int Version = 0;
    QByteArray Name;
};

// Compares names exactly, and the callers ask in lower case. A missing header reads the same as an
// empty one.
QByteArray header(const hostile::TRequest& r, const QByteArray& name) {
    for (const auto& h : r.Headers)
        if (h.first == name) return h.second;
    return {};
}

// The UID must begin a line, so "X-UID:" is not taken. Without such a line the result is empty,
// which PUT treats as having no UID.
QByteArray uidOf(const QByteArray& ics) {
    static const QRegularExpression uid(QStringLiteral("(?:^|\\n)UID:([^\\r\\n]+)"));
    return uid.match(QString::fromUtf8(ics)).captured(1).toUtf8();
}

// The slash stays as it is, so the path keeps its segments: "/cal/a b.ics" becomes
// "/cal/a%20b.ics", which answerNow decodes back.
QByteArray encodedHref(const QByteArray& path) {
    return path.toPercentEncoding("/@:+,;=!$&'()*");
}

// Leaves the multistatus element open; each caller appends its responses and the closing tag.
QByteArray open() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">";
}

QByteArray gone(const QByteArray& href) {
    return "<d:response><d:href>" + href +
           "</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>";
}

QByteArray errorBody(const QByteArray& condition, const QByteArray& inside,
                     const QByteArray& text = {}) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:error xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><c:" +
           condition + ">" + inside + "</c:" + condition + ">" +
           (text.isEmpty() ? QByteArray()
                           : "<d:responsedescription>" + text + "</d:responsedescription>") +
           "</d:error>";
}

} // namespace

// The methods here take no lock: the caller must hold the mutex of TCalDav.
struct TCalDav::State {
    TSwitches Switches;
    QMap<QByteArray, TItem> Items;
    // Appended with rising versions and never trimmed, so the sync report can walk back from the
    // end and stop at the client's version.
    std::vector<TChange> Changes;
    int Version = 0;
    QSet<QByteArray> Renamed; // names a PUT used that went under the UID: 410

    // Version 7 gives "e7", or W/"e7" with weak tags. The switch is read at each call, so turning
    // it changes the tags of items already stored.
    QByteArray etag(const TItem& i) const {
        const QByteArray strong = "\"e" + QByteArray::number(i.Version) + "\"";
        return Switches.WeakETags ? "W/" + strong : strong;
    }
    void store(const QByteArray& name, const QByteArray& ics) {
        Items[name] = {ics, ++Version};
        Changes.push_back({Version, name});
    }
    // A removal takes a version too; otherwise a client whose token is from just before it would
    // never hear of it.
    void drop(const QByteArray& name) {
        Items.remove(name);
        Changes.push_back({++Version, name});
    }
    // The href an item is listed at: every OutsideEvery-th outside the calendar.
    QByteArray listedHref(const QByteArray& name, int n) const {
        // The callers count n from 1: with OutsideEvery at 3, the third, sixth and ninth items
        // listed go outside. Zero turns this off.
        if (Switches.OutsideEvery > 0 && n % Switches.OutsideEvery == 0)
            return "/elsewhere/" + encodedHref(name);
        return encodedHref(Collection + name);
    }
    // The href goes in as given, so it must come already encoded. The ETag and the calendar text
    // are escaped here.
    QByteArray response(const QByteArray& href, const TItem& i, bool data) const {
        QByteArray out = "<d:response><d:href>" + href +
                         "</d:href><d:propstat><d:prop><d:getetag>" +
                         QString::fromUtf8(etag(i)).toHtmlEscaped().toUtf8() + "</d:getetag>";
        if (data)
            out += "<c:calendar-data>" + QString::fromUtf8(i.Ics).toHtmlEscaped().toUtf8() +
                   "</c:calendar-data>";
        else
            out += "<d:resourcetype/>";
        return out + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    QByteArray self() const {
        return "<d:response><d:href>" + Collection +
               "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/>"
               "</d:resourcetype><d:displayname>Falso</d:displayname>"
               "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
               "</c:supported-calendar-component-set><d:getetag>\"c" +
               QByteArray::number(Version) +
               "\"</d:getetag></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
               "</d:response>";
    }
    QByteArray token() const { return "tok-" + QByteArray::number(Version); }
};

TCalDav::TCalDav() : s_(std::make_unique<State>()) {
    server_ = std::make_unique<hostile::TServer>(
        [this](const hostile::TRequest& r) { return answer(r); });
}

TCalDav::~TCalDav() {
    // The server goes first, because its handler uses the state and the mutex of this object.
    server_.reset();
}

QByteArray TCalDav::root() const {
    return server_->root();
}

QByteArray TCalDav::url() const {
    return root() + Collection;
}

TSwitches TCalDav::switches() const {
    QMutexLocker lock(&mutex_);
    return s_->Switches;
}

void TCalDav::setSwitches(const TSwitches& s) {
    QMutexLocker lock(&mutex_);
    s_->Switches = s;
}

QMap<QByteArray, QByteArray> TCalDav::items() const {
    QMutexLocker lock(&mutex_);
    QMap<QByteArray, QByteArray> out;
    for (auto it = s_->Items.begin(); it != s_->Items.end(); ++it)
        out.insert(it.key(), it.value().Ics);
    return out;
}

// Writes straight to the store: none of the conditions or switches of an HTTP PUT apply.
void TCalDav::put(const QByteArray& name, const QByteArray& ics) {
    QMutexLocker lock(&mutex_);
    s_->store(name, ics);
}

void TCalDav::remove(const QByteArray& name) {
    QMutexLocker lock(&mutex_);
    // Removing a name that is not there must not raise the version or record a change.
    if (s_->Items.contains(name)) s_->drop(name);
}

void TCalDav::setBeforeAnswer(std::function<void(const hostile::TRequest&)> hook) {
    QMutexLocker lock(&mutex_);
    before_ = std::move(hook);
}

QList<hostile::TRequest> TCalDav::requests() const {
    return server_->requests();
}

namespace {
// Answered over the whole calendar: what a cold server thinks over.
bool overWholeCalendar(const hostile::TRequest& r) {
    if (r.Method == "PROPFIND") return header(r, "depth") == "1";
    if (r.Method != "REPORT") return false;
    if (r.Body.contains("calendar-query")) return true;
    static const QRegularExpression token(QStringLiteral("<d:sync-token>([^<]*)</d:sync-token>"));
    // A sync report with an empty token, or none, is a first sync and lists everything; one with a
    // token asks only for changes.
    return r.Body.contains("sync-collection") &&
           token.match(QString::fromUtf8(r.Body)).captured(1).isEmpty();
}
} // namespace

// The delays, ListingNever and the trickle follow the switches as they stood before the hook.
// answerNow reads them afresh, so a hook that sets switches alters the content of this same
// answer.
hostile::TPlan TCalDav::answer(const hostile::TRequest& r) {
    std::function<void(const hostile::TRequest&)> before;
    TSwitches sw;
    {
        QMutexLocker lock(&mutex_);
        before = before_;
        sw = s_->Switches;
    }
    // Called with the mutex free, so that the hook can use put, remove or setSwitches, which lock
    // it themselves.
    if (before) before(r);
    const bool whole = overWholeCalendar(r);
    // Outside the lock: the test's thread reads the server meanwhile.
    if (whole && sw.ListingThinkMs > 0) QThread::msleep(sw.ListingThinkMs);
    if (r.Method == "PUT" && sw.PutThinkMs > 0) QThread::msleep(sw.PutThinkMs);
    hostile::TPlan plan = answerNow(r);
    if (whole && sw.ListingNever) plan.Never = true;
    if (whole) plan.TrickleMs = sw.ListingTrickleMs;
    return plan;
}

// The order of the checks decides which status wins: password, path, requests on the calendar,
// renamed names, If-Match and If-None-Match, then the switches that refuse or alter a PUT.
hostile::TPlan TCalDav::answerNow(const hostile::TRequest& r) {
    QMutexLocker lock(&mutex_);
    State& s = *s_;
    const TSwitches& sw = s.Switches;
    if (!sw.Password.isEmpty()) {
        const QByteArray auth = r.Authorization;
        const QByteArray given =
            auth.startsWith("Basic ") ? QByteArray::fromBase64(auth.mid(6)) : QByteArray();
        // Any user name will do, and the password may itself hold colons. The test for a colon is
        // needed because indexOf gives -1 without one, and mid(0) would then take the whole text
        // as the password.
        if (given.mid(given.indexOf(':') + 1) != sw.Password || !given.contains(':'))
            return {401, {}, {{"WWW-Authenticate", "Basic realm=\"falso\""}}};
    }
    const QByteArray path = QByteArray::fromPercentEncoding(r.Path);
    if (!path.startsWith(Collection) || sw.Deleted) return {404, {}};
    const QByteArray name = path.mid(Collection.size());
    const bool onCollection = name.isEmpty();

    if (r.Method == "PROPFIND" && onCollection) {
        QByteArray out = open() + s.self();
        // A missing Depth header lists the items too; only "0" leaves them out.
        if (header(r, "depth") != "0") {
            int n = 0;
            for (auto it = s.Items.begin(); it != s.Items.end(); ++it)
                out += s.response(s.listedHref(it.key(), ++n), it.value(), false);
        }
        return {207, out + "</d:multistatus>"};
    }
    if (r.Method == "REPORT" && onCollection) {
        QByteArray out = open();
        if (r.Body.contains("sync-collection")) {
            static const QRegularExpression token(
                QStringLiteral("<d:sync-token>([^<]*)</d:sync-token>"));
            const QString given = token.match(QString::fromUtf8(r.Body)).captured(1);
            // Zero stands for the whole calendar. "tok-0" lands here as well, which loses nothing:
            // no item existed at version 0.
            int since = 0;
            if (!given.isEmpty()) {
                bool ok = false;
                since = given.startsWith(QLatin1String("tok-")) ? given.mid(4).toInt(&ok) : 0;
                // Refuses a token of another form and one from the future: "tok-5" while the
                // version is 3.
                if (!ok || since > s.Version)
                    return {403, "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\">"
                                 "<d:valid-sync-token/></d:error>"};
            }
            const bool data = r.Body.contains("calendar-data");
            QSet<QByteArray> named;
            int n = 0;
            if (since == 0) {
                for (auto it = s.Items.begin(); it != s.Items.end(); ++it)
                    out += s.response(s.listedHref(it.key(), ++n), it.value(), data);
            } else {
                // Newest first, with each name reported once in its present state. At version 5
                // with "tok-3", changes 5 and 4 are read and 3 ends the walk.
                for (auto c = s.Changes.rbegin(); c != s.Changes.rend() && c->Version > since;
                     ++c) {
                    if (named.contains(c->Name)) continue;
                    named.insert(c->Name);
                    const auto it = s.Items.find(c->Name);
                    out += it == s.Items.end()
                               ? gone(encodedHref(Collection + c->Name))
                               : s.response(s.listedHref(c->Name, ++n), it.value(), data);
                }
            }
            return {207, out + "<d:sync-token>" + s.token() + "</d:sync-token></d:multistatus>"};
        }
        if (r.Body.contains("calendar-query")) {
            // A query that names neither component matches every item, or none when
            // VCalendarQueryEmpty is set.
            const bool onlyCalendar =
                !r.Body.contains("name=\"VEVENT\"") && !r.Body.contains("name=\"VTODO\"");
            if (!(onlyCalendar && sw.VCalendarQueryEmpty)) {
                int n = 0;
                for (auto it = s.Items.begin(); it != s.Items.end(); ++it) {
                    if (!onlyCalendar &&
                        !(r.Body.contains("name=\"VEVENT\"") &&
                          it.value().Ics.contains("BEGIN:VEVENT")) &&
                        !(r.Body.contains("name=\"VTODO\"") &&
                          it.value().Ics.contains("BEGIN:VTODO")))
                        continue;
                    out += s.response(s.listedHref(it.key(), ++n), it.value(), true);
                }
            }
            return {207, out + "</d:multistatus>"};
        }
        if (r.Body.contains("calendar-multiget")) {
            static const QRegularExpression href(QStringLiteral("<d:href>([^<]*)</d:href>"));
            for (auto m = href.globalMatch(QString::fromUtf8(r.Body)); m.hasNext();) {
                // The answer repeats the href just as it was asked, whatever its encoding; the
                // decoded form serves only for the lookup. A path outside the calendar gets a 404
                // entry.
                const QByteArray asked = m.next().captured(1).toUtf8();
                const QByteArray p = QByteArray::fromPercentEncoding(asked);
                const auto it = p.startsWith(Collection) ? s.Items.find(p.mid(Collection.size()))
                                                         : s.Items.end();
                out += it == s.Items.end() ? gone(asked) : s.response(asked, it.value(), true);
            }
            return {207, out + "</d:multistatus>"};
        }
        return {403, "<?xml version=\"1.0\"?><d:error xmlns:d=\"DAV:\"><d:supported-report/>"
                     "</d:error>"};
    }
    if (onCollection) return {405, {}};

    const auto it = s.Items.find(name);
    const bool exists = it != s.Items.end();
    // Holds for every method, until an item is stored under that name again.
    if (s.Renamed.contains(name) && !exists) return {410, {}};
    if (r.Method == "GET") {
        if (!exists) return {404, {}};
        return {
            200, it.value().Ics, {{"ETag", s.etag(it.value())}, {"Content-Type", "text/calendar"}}};
    }
    const QByteArray ifMatch = header(r, "if-match");
    const bool ifNoneMatch = header(r, "if-none-match") == "*";
    // GET has already returned, so this guards DELETE and PUT. If-Match on a missing item gives
    // 412, not 404, and the tag must equal the current one to the letter.
    if ((ifNoneMatch && exists) ||
        (!ifMatch.isEmpty() && (!exists || ifMatch != s.etag(it.value()))))
        return {412, {}};
    if (r.Method == "DELETE") {
        if (!exists) return {404, {}};
        s.drop(name);
        return {204, {}};
    }
    if (r.Method != "PUT") return {405, {}};
    if (!sw.RefuseContaining.isEmpty() && r.Body.contains(sw.RefuseContaining))
        return {403, errorBody("valid-calendar-data", {}, sw.RefuseText)};
    const QByteArray uid = uidOf(r.Body);
    // Only a new item can conflict; rewriting an existing one with this UID goes through.
    if (!exists && !sw.UidElsewhere.isEmpty() && uid == sw.UidElsewhere)
        return {sw.UidConflictStatus,
                errorBody(sw.UidConflictStatus == 403 ? "unique-scheduling-object-resource"
                                                      : "no-uid-conflict",
                          "<d:href>/outro/" + encodedHref(uid) + ".ics</d:href>")};
    // Claims success with a fresh ETag but stores nothing. The version rises with no change
    // recorded, so no sync report will name the item.
    if (sw.ForgetPuts) {
        TItem never{r.Body, ++s.Version};
        return {201, {}, {{"ETag", s.etag(never)}}};
    }
    QByteArray kept = name;
    // A new a.ics with UID x1 is kept as "x1", and a.ics answers 410 from then on. The reply says
    // nothing of the new name.
    if (sw.RenameToUid && !uid.isEmpty() && !exists) {
        kept = uid;
        s.Renamed.insert(name);
    }
    s.store(kept, r.Body);
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!sw.NoETagOnPut) headers.append({"ETag", s.etag(s.Items[kept])});
    return {exists ? 204 : 201, {}, headers};
}

// Lives on the thread of TRelay, where listen and stop must be called.
class TRelayWorker : public QObject {
public:
    TRelayWorker(int target, std::atomic<int>* accepted) : target_(target), accepted_(accepted) {}

    int listen() {
        server_ = new QTcpServer(this);
        // Port 0 lets the system choose a free one. A result of 0 means that listening failed.
        if (!server_->listen(QHostAddress::LocalHost, 0)) return 0;
        connect(server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* in = server_->nextPendingConnection()) {
                ++*accepted_;
                // Being a child of the incoming socket, this one is deleted along with it.
                auto* out = new QTcpSocket(in); // what is written before it connects waits
                out->connectToHost(QHostAddress::LocalHost, quint16(target_));
                pipe(in, out);
                pipe(out, in);
                connect(in, &QTcpSocket::disconnected, in, &QObject::deleteLater);
            }
        });
        return server_->serverPort();
    }

    void stop() {
        // The search is recursive, so it finds the incoming sockets and the outgoing ones beneath
        // them. Deletion on disconnect is deferred, so the pointers stay valid during the loop.
        for (QTcpSocket* s : server_->findChildren<QTcpSocket*>())
            s->abort();
        server_->close();
    }

private:
    // Carries one direction only, hence the two calls for each connection. disconnectFromHost lets
    // data still waiting be written before it closes.
    static void pipe(QTcpSocket* from, QTcpSocket* to) {
        connect(from, &QTcpSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
        connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
    }

    int target_;
    std::atomic<int>* accepted_;
    QTcpServer* server_ = nullptr;
};

TRelay::TRelay(int targetPort) {
    worker_ = new TRelayWorker(targetPort, &accepted_);
    worker_->moveToThread(&thread_);
    thread_.start();
    // Blocks until the worker is listening, so port_ is set before the constructor returns.
    QMetaObject::invokeMethod(
        worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
}

TRelay::~TRelay() {
    // The worker is stopped and deleted on its own thread while that thread's event loop still
    // runs. After quit, this blocking call would have nobody to answer it.
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            worker_->stop();
            delete worker_;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

QByteArray TRelay::root() const {
    return "http://127.0.0.1:" + QByteArray::number(port_);
}

} // namespace fake
