#pragma once
// Requests to the running tq30 over a local socket in the user's private runtime folder.
//
// A frame is an 8-byte tag ("TQ30REQ1" for a request, "TQ30ANS1" for an answer, "TQ30PRT1" for
// a part of an answer's text), the length of the body (4 bytes, big-endian) and the body: the
// number of fields, then each field as its length and its bytes (4-byte big-endian numbers). A
// request's first field is its verb; an answer has two fields, the exit code in decimal and the
// text to print (UTF-8). A long text (a listing of any size) comes first as parts of one field
// each, and the answer frame carries its last piece. A request that says it can show progress
// (its verb tells) may get, before its answer, progress frames ("TQ30PRG1"): one field, a line
// to show at once on the terminal, at most MaxProgressBytes. A client that did not ask for them
// never gets one, so an older client reads its answers as before.
// Limits hold before anything is read further: a frame with another tag, a body longer than
// MaxBodyBytes or more than MaxFields fields is refused and the connection closed.
// Both ends check that the other runs as the same user (the kernel's credentials) before they
// send anything.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace remote {

constexpr int MaxBodyBytes = 1 << 20;
constexpr int MaxFields = 64;
constexpr int HeaderBytes = 12;
constexpr int MaxProgressBytes = 1024;
extern const QByteArray RequestTag;
extern const QByteArray AnswerTag;
extern const QByteArray PartTag;
extern const QByteArray ProgressTag;

using Fields = QList<QByteArray>;
// A line of progress (UTF-8, without its line break) for the client to show.
using Progress = std::function<void(const QByteArray& line)>;

struct TAnswer {
    int Code = 0;
    QByteArray Text; // UTF-8
};

QByteArray EncodeFrame(const QByteArray& tag, const Fields& fields);

enum class Decoded { Complete, NeedMore, Refused };
// Reads one frame at the start of buffer. Complete sets fields; Refused sets why (Portuguese).
// Without `used` the buffer must hold that frame alone; with it, bytes may follow and `used`
// gets the frame's size.
Decoded DecodeFrame(QByteArrayView buffer, QByteArrayView tag, Fields& fields,
                    QString* why = nullptr, qsizetype* used = nullptr);

enum class Sent { Answered, NoServer, Failed };
// Sends a request to the running copy listening at socketPath and waits for its answer (up to
// timeoutMs). NoServer: nobody listens there. Failed: no complete answer, or a socket or peer
// of another user, to which nothing was sent (why in answer, Portuguese). With onProgress, the
// progress lines that come before the answer are handed to it as they arrive; without it a
// progress frame is an invalid answer.
Sent SendRequest(const QString& socketPath, const Fields& request, TAnswer& answer, int timeoutMs,
                 const Progress& onProgress = {});

// The running copy's side. One request at a time, in the order they were complete; a handler
// may let events run (the store's waits) and further requests wait for it, unless it waits
// inside a TServeOthers (a sync): then they are served meanwhile.
class TCommandServer : public QObject {
    Q_OBJECT
public:
    // The handler may call progress while it runs, for a request whose client asked for it.
    using Handler = std::function<TAnswer(const Fields&, const Progress& progress)>;
    explicit TCommandServer(Handler handler, QObject* parent = nullptr);
    ~TCommandServer() override;

    // Listens on socketPath (platform::CommandSocketPath of the store). The caller holds the
    // store's lock, so a socket file left there is a dead copy's and goes first.
    bool Listen(const QString& socketPath);
    QString SocketPath() const;

    // How long a connection may take to send its whole request.
    static constexpr int RequestTimeoutMs = 5000;
    // How long a client may take to read its answer: a client that reads nothing must not
    // keep the answer in memory for ever.
    static constexpr int AnswerTimeoutMs = 60000;
    static constexpr int MaxConnections = 16;
    // Progress lines waiting for a client that reads nothing are dropped past this.
    static constexpr int MaxUnsentProgressBytes = 64 * 1024;

private:
    void accept();
    void readFrom(QLocalSocket* socket);
    void refuse(QLocalSocket* socket, const QString& why);
    void send(QLocalSocket* socket, const TAnswer& answer);
    static void sendProgress(QLocalSocket* socket, const QByteArray& line);
    void runQueue();
    friend class TServeOthers;
    static TCommandServer* handling_; // the server whose handler runs now

    Handler handler_;
    QLocalServer* server_ = nullptr;
    QList<QPair<QLocalSocket*, Fields>> queue_;
    bool running_ = false;
};

// While it lives, a handler that waits long (for a sync) lets the server answer the requests
// that come meanwhile, each inside this wait; it must not touch the store meanwhile.
class TServeOthers {
public:
    TServeOthers();
    ~TServeOthers();
    TServeOthers(const TServeOthers&) = delete;
    TServeOthers& operator=(const TServeOthers&) = delete;

private:
    QPointer<TCommandServer> server_;
};

} // namespace remote
