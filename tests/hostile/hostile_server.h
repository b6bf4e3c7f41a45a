#pragma once
// A CalDAV server that lies, for the tests: HTTP/1.1 on 127.0.0.1 on a free port, in a thread
// of its own (the test's thread may block on a process meanwhile), answering each request as
// the test's script says: at once, byte by byte (a trickle), or never. Every request it got is
// kept, with its Authorization header, so a test can tell where the password went.
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace hostile {

struct TRequest {
    QByteArray Method;
    QByteArray Path; // as sent, percent-encoded
    QByteArray Authorization;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
};

struct TPlan {
    TPlan(int status = 207, QByteArray body = {}, QList<QPair<QByteArray, QByteArray>> headers = {},
          int trickleMs = 0)
        : Status(status), Body(std::move(body)), Headers(std::move(headers)), TrickleMs(trickleMs) {
    }
    int Status = 207;
    QByteArray Body;
    QList<QPair<QByteArray, QByteArray>> Headers;
    int TrickleMs = 0;  // > 0: one byte of the answer every this many ms
    bool Never = false; // the request is read, and nothing answered
};

class TServer {
public:
    using Script = std::function<TPlan(const TRequest&)>;
    explicit TServer(Script script);
    ~TServer(); // stops the thread and every connection
    int port() const { return port_; }
    QByteArray root() const; // "http://127.0.0.1:PORT"
    QList<TRequest> requests() const;
    // Waits (events of this thread running) until a request satisfies pred; false past ms.
    bool waitFor(const std::function<bool(const TRequest&)>& pred, int ms) const;
    // Ends every trickle and unanswered request at once (closing their connections).
    void release();

private:
    friend class TWorker;
    void record(const TRequest& r);
    Script script_;
    mutable QMutex mutex_;
    QList<TRequest> requests_;
    QThread thread_;
    class TWorker* worker_ = nullptr;
    int port_ = 0;
};

// A multistatus of responses, each an href with its ETag and, when given, its calendar data.
QByteArray Multistatus(const QList<QPair<QByteArray, QByteArray>>& hrefAndData,
                       const QByteArray& syncToken = "tok-1");
// A calendar item of one event, its text padded to at least padTo bytes.
QByteArray Item(const QByteArray& uid, const QByteArray& summary, int padTo = 0);
// The answer to a PROPFIND of Depth 0 on the calendar itself (for the finder).
QByteArray CalendarSelf(const QByteArray& path);

} // namespace hostile
