/*
 * Answers HTTP/1.1 on a loopback port as a test's script dictates, and builds the XML and
 * iCalendar bodies such scripts can send back. TServer belongs to the test's thread, while a
 * worker object owns the sockets in a second one. Bytes gather per socket until a request is
 * whole; it is then recorded under a mutex, passed to the script and answered, all in that second
 * thread. The test's thread reaches the worker through blocking queued calls, so a script must not
 * call release(): the server's thread would wait on itself.
 */
#include "tests/hostile/hostile_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace hostile {

class TWorker : public QObject {
public:
    explicit TWorker(TServer* owner) : owner_(owner) {}

    // Has to run in the worker's thread, since the QTcpServer and the sockets it hands out as its
    // children belong to the thread that creates them. Gives 0 when listening fails.
    int listen() {
        server_ = new QTcpServer(this);
        if (!server_->listen(QHostAddress::LocalHost, 0)) return 0;
        connect(server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_->nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
        return server_->serverPort();
    }

    // Closes only connections marked "held" by answer(); one whose trickle has already ended still
    // carries the mark and is closed too.
    void release() {
        for (QTcpSocket* s : server_->findChildren<QTcpSocket*>())
            if (s->property("held").toBool()) s->abort();
    }

    void stop() {
        for (QTcpSocket* s : server_->findChildren<QTcpSocket*>())
            s->abort();
        server_->close();
    }

private:
    // One readyRead may bring part of a request or several at once. The loop takes off each whole
    // request, and the unfinished rest waits in the socket's "buffer" property for the next call.
    void read(QTcpSocket* s) {
        QByteArray buffer = s->property("buffer").toByteArray() + s->readAll();
        for (;;) {
            const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
            if (headEnd < 0) break;
            const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
            TRequest r;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.Method = first.value(0);
            r.Path = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                r.Headers.append({name, value});
                if (name == "content-length") length = value.toLongLong();
                if (name == "authorization") r.Authorization = value;
            }
            // The 4 is the blank line's "\r\n\r\n": with headEnd 100 and a Content-Length of 20,
            // the request is whole at 124 bytes. Without that header the length is 0 and the body
            // empty.
            if (buffer.size() < headEnd + 4 + length) break;
            r.Body = buffer.mid(headEnd + 4, length);
            buffer.remove(0, headEnd + 4 + length);
            // Recorded before the script runs, so a request shows in requests() even if its answer
            // never comes. The mutex is free again by then, which lets the script call requests()
            // itself.
            owner_->record(r);
            answer(s, owner_->script_(r));
        }
        s->setProperty("buffer", buffer);
    }

    void answer(QTcpSocket* s, const TPlan& plan) {
        if (plan.Never) {
            s->setProperty("held", true);
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(plan.Status) + " X\r\n";
        bool typed = false;
        for (const auto& h : plan.Headers) {
            out += h.first + ": " + h.second + "\r\n";
            typed |= h.first.toLower() == "content-type";
        }
        // The XML type is a default, left out when the plan names its own in any letter case.
        if (!typed) out += "Content-Type: application/xml; charset=utf-8\r\n";
        out += "Content-Length: " + QByteArray::number(plan.Body.size()) + "\r\n\r\n";
        out += plan.Body;
        if (plan.TrickleMs <= 0) {
            s->write(out);
            return;
        }
        // Status line and headers trickle as well as the body: 200 bytes in all at 50 ms each take
        // about 10 seconds. The timer is the socket's child, so it dies with it, and the shared
        // counter keeps the position between ticks.
        s->setProperty("held", true);
        auto* timer = new QTimer(s);
        auto at = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, s, [s, timer, at, out] {
            if (*at >= out.size() || s->state() != QAbstractSocket::ConnectedState) {
                timer->stop();
                return;
            }
            s->write(out.mid((*at)++, 1));
        });
        timer->start(plan.TrickleMs);
    }

    TServer* owner_;
    QTcpServer* server_ = nullptr;
};

// The worker gets no parent because Qt won't move a child object to another thread. The blocking
// call means port_ is set before the constructor returns.
TServer::TServer(Script script) : script_(std::move(script)) {
    worker_ = new TWorker(this);
    worker_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
}

// The worker and its sockets are destroyed in their own thread, while its event loop still runs;
// only then can the thread be told to quit and be waited for.
TServer::~TServer() {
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

QByteArray TServer::root() const {
    return "http://127.0.0.1:" + QByteArray::number(port_);
}

void TServer::record(const TRequest& r) {
    QMutexLocker lock(&mutex_);
    requests_.append(r);
}

QList<TRequest> TServer::requests() const {
    QMutexLocker lock(&mutex_);
    return requests_;
}

// Looks at the whole record on each pass, so a request that came before the call counts too. pred
// runs on a copy, outside the lock. With ms 0 the deadline has already passed and the result is
// false without a look.
bool TServer::waitFor(const std::function<bool(const TRequest&)>& pred, int ms) const {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        for (const TRequest& r : requests())
            if (pred(r)) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return false;
}

void TServer::release() {
    QMetaObject::invokeMethod(
        worker_, [this] { worker_->release(); }, Qt::BlockingQueuedConnection);
}

// ETags follow position, "e1" for the first pair, whatever the data. A pair with empty data gets
// no calendar-data element, and an empty syncToken leaves out the token.
QByteArray Multistatus(const QList<QPair<QByteArray, QByteArray>>& hrefAndData,
                       const QByteArray& syncToken) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                     "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">";
    int n = 0;
    for (const auto& [href, data] : hrefAndData) {
        out += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"e" +
               QByteArray::number(++n) + "\"</d:getetag>";
        if (!data.isEmpty())
            out += "<c:calendar-data>" + QString::fromUtf8(data).toHtmlEscaped().toUtf8() +
                   "</c:calendar-data>";
        out += "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    if (!syncToken.isEmpty()) out += "<d:sync-token>" + syncToken + "</d:sync-token>";
    return out + "</d:multistatus>";
}

QByteArray Item(const QByteArray& uid, const QByteArray& summary, int padTo) {
    QByteArray text = summary;
    QByteArray item = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//hostile//test//EN\r\n"
                      "BEGIN:VEVENT\r\nUID:" +
                      uid +
                      "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270210T110000Z\r\n"
                      "SUMMARY:" +
                      text + "\r\n";
    if (padTo > item.size()) {
        // A long description, folded as RFC 5545 says (75 octets a line).
        QByteArray line = "DESCRIPTION:";
        QByteArray desc;
        // The first line holds "DESCRIPTION:" and 63 x's, later ones a space and 74, since the
        // fold's space counts towards the 75. The unfinished line is counted as well, so the item
        // ends up no shorter than padTo.
        while (item.size() + desc.size() + line.size() < padTo) {
            line += 'x';
            if (line.size() == 75) {
                desc += line + "\r\n";
                line = " ";
            }
        }
        item += desc + line + "\r\n";
    }
    return item + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

QByteArray CalendarSelf(const QByteArray& path) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>" +
           path +
           "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/><c:calendar/>"
           "</d:resourcetype><d:displayname>Hostil</d:displayname>"
           "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/>"
           "</c:supported-calendar-component-set></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
           "</d:propstat></d:response></d:multistatus>";
}

} // namespace hostile
