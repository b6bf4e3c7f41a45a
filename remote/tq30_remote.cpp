#include "remote/tq30_remote.h"

#include "platform/localsocket.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QtEndian>

namespace remote {

const QByteArray RequestTag = QByteArrayLiteral("TQ30REQ1");
const QByteArray AnswerTag = QByteArrayLiteral("TQ30ANS1");

namespace {

void putNumber(QByteArray& out, quint32 n) {
    char b[4];
    qToBigEndian(n, b);
    out.append(b, 4);
}

quint32 numberAt(const QByteArray& in, qsizetype at) {
    return qFromBigEndian<quint32>(in.constData() + at);
}

const char* const BufferKey = "tq30RequestBuffer";
const char* const CompleteKey = "tq30RequestComplete";

} // namespace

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

Decoded DecodeFrame(const QByteArray& buffer, const QByteArray& tag, Fields& fields, QString* why) {
    auto refuse = [why](const char* text) {
        if (why) *why = QString::fromUtf8(text);
        return Decoded::Refused;
    };
    const QByteArray start = buffer.left(tag.size());
    if (!tag.startsWith(start)) return refuse("Pedido recusado: não é do Tavolim Quenar.");
    if (buffer.size() < HeaderBytes) return Decoded::NeedMore;
    const quint32 length = numberAt(buffer, tag.size());
    if (length > quint32(MaxBodyBytes)) return refuse("Pedido recusado: grande demais.");
    if (buffer.size() < HeaderBytes + qsizetype(length)) return Decoded::NeedMore;
    if (buffer.size() > HeaderBytes + qsizetype(length))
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
        if (qsizetype(size) > end - at) return refuse("Pedido recusado: malformado.");
        out.append(buffer.mid(at, qsizetype(size)));
        at += qsizetype(size);
    }
    if (at != end) return refuse("Pedido recusado: malformado.");
    fields = std::move(out);
    return Decoded::Complete;
}

Sent SendRequest(const Fields& request, TAnswer& answer, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    socket.connectToServer(platform::CommandSocketPath());
    if (!socket.waitForConnected(timeoutMs)) {
        const auto error = socket.error();
        if (error == QLocalSocket::ServerNotFoundError ||
            error == QLocalSocket::ConnectionRefusedError)
            return Sent::NoServer;
        answer = {1, socket.errorString().toUtf8()};
        return Sent::Failed;
    }
    socket.write(EncodeFrame(RequestTag, request));
    QByteArray buffer;
    for (;;) {
        buffer += socket.readAll();
        Fields fields;
        QString why;
        switch (DecodeFrame(buffer, AnswerTag, fields, &why)) {
        case Decoded::Complete: {
            bool ok = false;
            answer.Code = fields.value(0).toInt(&ok);
            answer.Text = fields.value(1);
            if (ok && fields.size() == 2) return Sent::Answered;
            answer = {1, "Resposta inválida do Tavolim Quenar."};
            return Sent::Failed;
        }
        case Decoded::Refused:
            answer = {1, "Resposta inválida do Tavolim Quenar."};
            return Sent::Failed;
        case Decoded::NeedMore:
            break;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (socket.state() != QLocalSocket::ConnectedState || left <= 0) {
            answer = {1, left <= 0 ? "O Tavolim Quenar não respondeu a tempo."
                                   : "O Tavolim Quenar encerrou a conexão sem responder."};
            return Sent::Failed;
        }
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

bool TCommandServer::Listen() {
    const QString path = platform::CommandSocketPath();
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

QString TCommandServer::SocketPath() const {
    return server_->fullServerName();
}

void TCommandServer::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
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
        readFrom(socket);
    }
}

void TCommandServer::readFrom(QLocalSocket* socket) {
    if (socket->property(CompleteKey).toBool()) {
        socket->readAll(); // nothing may follow a request
        return;
    }
    // Never more than one frame can hold: the limit is checked as the header arrives.
    QByteArray buffer = socket->property(BufferKey).toByteArray();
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
        socket->setProperty(CompleteKey, true);
        queue_.append({socket, fields});
        QMetaObject::invokeMethod(this, &TCommandServer::runQueue, Qt::QueuedConnection);
        return;
    }
}

void TCommandServer::refuse(QLocalSocket* socket, const QString& why) {
    socket->setProperty(CompleteKey, true);
    socket->setProperty(BufferKey, QVariant());
    socket->write(EncodeFrame(AnswerTag, {"2", why.toUtf8()}));
    socket->disconnectFromServer();
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
    else
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
}

void TCommandServer::runQueue() {
    if (running_) return;
    running_ = true;
    QPointer<TCommandServer> self(this);
    while (self && !queue_.isEmpty()) {
        const auto [raw, fields] = queue_.takeFirst();
        QPointer<QLocalSocket> socket(raw);
        const TAnswer answer = handler_(fields);
        if (!self) return;
        if (!socket) continue;
        socket->write(EncodeFrame(AnswerTag, {QByteArray::number(answer.Code), answer.Text}));
        socket->disconnectFromServer();
        if (socket->state() == QLocalSocket::UnconnectedState)
            socket->deleteLater();
        else
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
    if (self) running_ = false;
}

} // namespace remote
