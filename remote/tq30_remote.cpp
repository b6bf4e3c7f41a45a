/*
 * Carries commands and their answers between processes of one user over a local socket, as tagged
 * frames of length-prefixed fields. The client side blocks: it sends one request, then reads text
 * parts and progress lines until the answer frame or the timeout. The server side lives in the
 * event loop: it gathers bytes per socket, queues each complete request and hands the queue to the
 * handler one request at a time. A handler that has to wait can let the others be served meanwhile
 * through TServeOthers, which shares the server's running_ flag with runQueue.
 */
#include "remote/tq30_remote.h"

#include "platform/localsocket.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

#include <algorithm>

namespace remote {

// The tags have equal length, which lets the client read one before it knows the kind of frame.
const QByteArray RequestTag = QByteArrayLiteral("TQ30REQ1");
const QByteArray AnswerTag = QByteArrayLiteral("TQ30ANS1");
const QByteArray PartTag = QByteArrayLiteral("TQ30PRT1");
const QByteArray ProgressTag = QByteArrayLiteral("TQ30PRG1");

namespace {

void putNumber(QByteArray& out, quint32 n) {
    char b[4];
    qToBigEndian(n, b);
    out.append(b, 4);
}

quint32 numberAt(QByteArrayView in, qsizetype at) {
    return qFromBigEndian<quint32>(in.data() + at);
}

// Dynamic properties kept on each server-side socket: the bytes of an unfinished request, and
// whether its reading is over, be it by completion or by refusal.
const char* const BufferKey = "tq30RequestBuffer";
const char* const CompleteKey = "tq30RequestComplete";

TAnswer failure(const QString& text) {
    return {1, text.toUtf8()};
}

} // namespace

// The answer {"0", "ok"} has a body of 4 + (4 + 1) + (4 + 2) = 15 bytes; the tag and the body's
// length add 8 + 4, which makes 27. Numbers are 32-bit big-endian.
QByteArray EncodeFrame(const QByteArray& tag, const Fields& fields) {
    QByteArray body;
    putNumber(body, quint32(fields.size()));
    for (const QByteArray& f : fields) {
        putNumber(body, quint32(f.size()));
        body += f;
    }
    QByteArray out = tag;
    putNumber(out, quint32(body.size()));
    return out + body;
}

// Without used, the buffer must hold exactly one frame and extra bytes are refused. With it, bytes
// after the frame are left for the next call and used tells where they start. Both fields and used
// are written only when the result is Complete.
Decoded DecodeFrame(QByteArrayView buffer, QByteArrayView tag, Fields& fields, QString* why,
                    qsizetype* used) {
    auto refuse = [why](const char* text) {
        if (why) *why = QString::fromUtf8(text);
        return Decoded::Refused;
    };
    // Compares as much of the tag as has arrived: "TQ3" may still become a frame and waits for
    // more, while "GET" is refused without waiting for a full header.
    const QByteArrayView start = buffer.first(std::min(buffer.size(), tag.size()));
    if (!tag.startsWith(start)) return refuse("Pedido recusado: não é do Tavolim Quenar.");
    if (buffer.size() < HeaderBytes) return Decoded::NeedMore;
    const quint32 length = numberAt(buffer, tag.size());
    // Judged from the header alone, so an oversized body is refused before it is gathered.
    if (length > quint32(MaxBodyBytes)) return refuse("Pedido recusado: grande demais.");
    if (buffer.size() < HeaderBytes + qsizetype(length)) return Decoded::NeedMore;
    if (!used && buffer.size() > HeaderBytes + qsizetype(length))
        return refuse("Pedido recusado: dados a mais depois do pedido.");

    const qsizetype end = HeaderBytes + qsizetype(length);
    qsizetype at = HeaderBytes;
    if (end - at < 4) return refuse("Pedido recusado: malformado.");
    const quint32 count = numberAt(buffer, at);
    at += 4;
    if (count == 0 || count > quint32(MaxFields)) return refuse("Pedido recusado: malformado.");
    Fields out;
    for (quint32 i = 0; i < count; ++i) {
        if (end - at < 4) return refuse("Pedido recusado: malformado.");
        const quint32 size = numberAt(buffer, at);
        at += 4;
        // Compared with what remains instead of being added to at first, so a huge size can't
        // carry the position past the end.
        if (qsizetype(size) > end - at) return refuse("Pedido recusado: malformado.");
        out.append(buffer.sliced(at, qsizetype(size)).toByteArray());
        at += qsizetype(size);
    }
    // The fields must fill the body exactly: a body of 20 bytes whose fields end after 15 is
    // refused.
    if (at != end) return refuse("Pedido recusado: malformado.");
    fields = std::move(out);
    if (used) *used = end;
    return Decoded::Complete;
}

Sent SendRequest(const QString& socketPath, const Fields& request, TAnswer& answer, int timeoutMs,
                 const Progress& onProgress) {
    if (socketPath.isEmpty()) return Sent::NoServer; // no private folder: nobody can listen
    // Another user's socket file, left there or bound now: nothing goes to it.
    if (platform::OwnedByAnotherUser(socketPath)) {
        answer = failure(QStringLiteral("O soquete de comandos %1 pertence a outro usuário: nada "
                                        "foi enviado a ele.")
                             .arg(socketPath));
        return Sent::Failed;
    }
    // One clock covers connecting, sending and receiving. With a timeout of 5000 ms and 1200 spent
    // on connecting, 3800 remain, and progress lines do not extend them.
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        // NoServer means that nobody listens, and answer is left untouched; the other cases are
        // Failed and put their text in answer.
        switch (socket.error()) {
        case QLocalSocket::ServerNotFoundError:
        case QLocalSocket::ConnectionRefusedError:
            return Sent::NoServer;
        case QLocalSocket::SocketAccessError:
            answer = failure(QStringLiteral("Sem permissão para usar o soquete de comandos %1: "
                                            "nada foi enviado.")
                                 .arg(socketPath));
            return Sent::Failed;
        case QLocalSocket::SocketTimeoutError:
            answer = failure(QStringLiteral("O Tavolim Quenar não respondeu a tempo."));
            return Sent::Failed;
        default:
            answer = failure(QStringLiteral("Não foi possível falar com o Tavolim Quenar pelo "
                                            "soquete de comandos %1.")
                                 .arg(socketPath));
            return Sent::Failed;
        }
    }
    // The kernel says who listens: a program of another user hears nothing, not even the verb.
    if (!platform::PeerIsSameUser(socket.socketDescriptor())) {
        socket.abort();
        answer = failure(QStringLiteral("Quem atende no soquete de comandos %1 não é um programa "
                                        "deste usuário: nada foi enviado.")
                             .arg(socketPath));
        return Sent::Failed;
    }
    socket.write(EncodeFrame(RequestTag, request));
    const TAnswer invalid = failure(QStringLiteral("Resposta inválida do Tavolim Quenar."));
    QByteArray buffer, text;
    qsizetype at = 0; // where the next frame starts in buffer
    for (;;) {
        buffer += socket.readAll();
        for (;;) {
            const QByteArrayView rest = QByteArrayView(buffer).sliced(at);
            // The tag says which frame comes: a part, a progress line or the answer.
            if (rest.size() < AnswerTag.size()) break;
            const QByteArrayView tag = rest.first(AnswerTag.size());
            // Without onProgress a progress frame makes the answer invalid, so a request whose
            // handler reports progress needs the callback.
            const bool progress = tag == ProgressTag && onProgress;
            if (tag != AnswerTag && tag != PartTag && !progress) {
                answer = invalid;
                return Sent::Failed;
            }
            Fields fields;
            qsizetype used = 0;
            const Decoded decoded = DecodeFrame(rest, tag, fields, nullptr, &used);
            if (decoded == Decoded::NeedMore) break;
            if (decoded == Decoded::Refused || (tag != AnswerTag && fields.size() != 1) ||
                (progress && fields[0].size() > MaxProgressBytes)) {
                answer = invalid;
                return Sent::Failed;
            }
            if (tag == AnswerTag) {
                bool ok = false;
                answer.Code = fields.value(0).toInt(&ok);
                // The parts hold the beginning of a long text, in order, and the answer's second
                // field holds its tail.
                answer.Text = text + fields.value(1);
                // The answer has to be the last thing received: a numeric code, two fields and no
                // byte after them.
                if (ok && fields.size() == 2 && used == rest.size()) return Sent::Answered;
                answer = invalid;
                return Sent::Failed;
            }
            if (progress)
                onProgress(fields[0]);
            else
                text += fields[0];
            at += used;
            // In a buffer of 100000 bytes, 40000 read ones stay and 60000 are removed. The views
            // rest and tag point into buffer, so they must not be used after the removal; the next
            // round makes new ones.
            if (at > buffer.size() / 2) { // drop what was read, without copying it every time
                buffer.remove(0, at);
                at = 0;
            }
        }
        // Checked only after the received bytes have been decoded, so an answer followed at once
        // by a disconnect still counts.
        const qint64 left = timeoutMs - clock.elapsed();
        if (socket.state() != QLocalSocket::ConnectedState || left <= 0) {
            answer = failure(left <= 0 ? QStringLiteral("O Tavolim Quenar não respondeu a tempo.")
                                       : QStringLiteral("O Tavolim Quenar encerrou a conexão sem "
                                                        "responder."));
            return Sent::Failed;
        }
        // The results of both waits can be ignored, because the next round reads again and then
        // checks state and time.
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(int(left));
        else
            socket.waitForReadyRead(int(left));
    }
}

// ---- The server ----------------------------------------------------------------------------

TCommandServer::TCommandServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QLocalServer(this)) {
    // Owner-only socket file: the kernel refuses other users before we see them.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(MaxConnections);
    connect(server_, &QLocalServer::newConnection, this, &TCommandServer::accept);
}

TCommandServer::~TCommandServer() {
    server_->close();
}

bool TCommandServer::Listen(const QString& socketPath) {
    if (socketPath.isEmpty()) return false;
    // A socket file left by an earlier run would make listen fail. The file goes even if another
    // server is listening on it, so the caller must have made sure beforehand that none is.
    QLocalServer::removeServer(socketPath);
    return server_->listen(socketPath);
}

QString TCommandServer::SocketPath() const {
    return server_->fullServerName();
}

void TCommandServer::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Accepted sockets are children of the server, so the count includes the one just taken:
        // it is one too many only when the count exceeds MaxConnections.
        const int open = int(server_->findChildren<QLocalSocket*>().size());
        if (open > MaxConnections || !platform::PeerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, [socket] {
            // A queued request keeps its socket until it has been answered.
            if (!socket->property(CompleteKey).toBool()) socket->deleteLater();
        });
        // Half a request, or none, is dropped after a while.
        QTimer::singleShot(RequestTimeoutMs, socket, [socket] {
            if (!socket->property(CompleteKey).toBool()) socket->abort();
        });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // fetched here.
        readFrom(socket);
    }
}

void TCommandServer::readFrom(QLocalSocket* socket) {
    if (socket->property(CompleteKey).toBool()) {
        socket->readAll(); // nothing may follow a request
        return;
    }
    // Never more than one frame can hold: the limit is checked as the header arrives. The
    // property lets go of the buffer first, so that appending does not copy it.
    QByteArray buffer = socket->property(BufferKey).toByteArray();
    socket->setProperty(BufferKey, QVariant());
    // The extra byte lets DecodeFrame see that something follows a frame of the largest size. With
    // 100 bytes already buffered, 100 fewer are read.
    buffer += socket->read(HeaderBytes + MaxBodyBytes + 1 - buffer.size());
    Fields fields;
    QString why;
    switch (DecodeFrame(buffer, RequestTag, fields, &why)) {
    case Decoded::NeedMore:
        socket->setProperty(BufferKey, buffer);
        return;
    case Decoded::Refused:
        refuse(socket, why);
        return;
    case Decoded::Complete:
        socket->setProperty(BufferKey, QVariant());
        // Set before the request is queued: from here on later bytes are discarded, and neither
        // the request timeout nor a disconnect disposes of the socket.
        socket->setProperty(CompleteKey, true);
        queue_.append({socket, fields});
        // Queued, so the handler runs from the event loop and not inside the socket's own signal.
        QMetaObject::invokeMethod(this, &TCommandServer::runQueue, Qt::QueuedConnection);
        return;
    }
}

void TCommandServer::refuse(QLocalSocket* socket, const QString& why) {
    // Marks the reading as over, so the request timeout can't abort the socket while the refusal
    // is still going out. From here send() sees to its deletion.
    socket->setProperty(CompleteKey, true);
    socket->setProperty(BufferKey, QVariant());
    send(socket, {2, why.toUtf8()});
}

// The answer goes out as the socket takes it (the event loop goes on meanwhile); a text longer
// than one frame goes in parts.
void TCommandServer::send(QLocalSocket* socket, const TAnswer& answer) {
    constexpr qsizetype Piece = MaxBodyBytes - 64; // room for the fields' counts and lengths
    const QByteArray& text = answer.Text;
    qsizetype at = 0;
    // A text of two pieces and 10 bytes goes as two parts and an answer with the last 10. A text
    // of exactly one piece, or an empty one, needs no part.
    for (; text.size() - at > Piece; at += Piece)
        socket->write(EncodeFrame(PartTag, {text.mid(at, Piece)}));
    socket->write(EncodeFrame(AnswerTag, {QByteArray::number(answer.Code), text.mid(at)}));
    // Closing waits for unsent bytes. With none left the socket is unconnected at once and its
    // disconnected signal has already passed, so it is deleted here; otherwise the signal does it,
    // or the timer when the client does not read.
    socket->disconnectFromServer();
    if (socket->state() == QLocalSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(AnswerTimeoutMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

// A line goes out at once, as the socket takes it; a client that reads nothing loses lines
// rather than growing this copy's memory.
void TCommandServer::sendProgress(QLocalSocket* socket, const QByteArray& line) {
    if (socket->state() != QLocalSocket::ConnectedState ||
        socket->bytesToWrite() > MaxUnsentProgressBytes)
        return;
    // The client treats a longer line as an invalid answer, hence the cut.
    socket->write(EncodeFrame(ProgressTag, {line.left(MaxProgressBytes)}));
}

// The server whose handler is running at the moment, the innermost one when they nest, or null.
// TServeOthers finds its server through it.
TCommandServer* TCommandServer::handling_ = nullptr;

void TCommandServer::runQueue() {
    // An event loop run by a handler may deliver another runQueue call; it returns here unless a
    // TServeOthers has cleared the flag.
    if (running_) return;
    running_ = true;
    // The handler may destroy this server or let the client's socket go, so both are watched and
    // tested again before use.
    QPointer<TCommandServer> self(this);
    while (self && !queue_.isEmpty()) {
        const auto [raw, fields] = queue_.takeFirst();
        QPointer<QLocalSocket> socket(raw);
        TCommandServer* const outer = handling_;
        handling_ = this;
        const TAnswer answer = handler_(fields, [socket](const QByteArray& line) {
            if (socket) sendProgress(socket, line);
        });
        // Static, so it can be restored even when the server is gone, and it must be restored
        // before the return below.
        handling_ = outer;
        if (!self) return;
        running_ = true; // a wait inside that handler served others meanwhile
        if (socket) send(socket, answer);
    }
    if (self) running_ = false;
}

// Meant to live around a wait inside a handler; outside one it does nothing. Requests already in
// the queue may have had their runQueue call turned away by running_, so a new call is posted for
// them, and the wait's event loop delivers it.
TServeOthers::TServeOthers() : server_(TCommandServer::handling_) {
    if (!server_) return;
    server_->running_ = false;
    if (!server_->queue_.isEmpty())
        QMetaObject::invokeMethod(server_, &TCommandServer::runQueue, Qt::QueuedConnection);
}

TServeOthers::~TServeOthers() {
    // Every request served inside the wait has been answered by now (their handlers ran deeper
    // on this stack); the handler that waited goes on alone.
    if (server_) server_->running_ = true;
}

} // namespace remote
