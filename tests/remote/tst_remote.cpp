// The command socket: frames, and the server facing good and bad clients (real sockets).
#include "platform/localsocket.h"
#include "remote/tq30_remote.h"
#include "tests/support/testsupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <memory>
#include <unistd.h>

using namespace remote;

namespace {

QByteArray header(const QByteArray& tag, quint32 length) {
    char b[4];
    qToBigEndian(length, b);
    return tag + QByteArray(b, 4);
}

QByteArray number(quint32 n) {
    char b[4];
    qToBigEndian(n, b);
    return QByteArray(b, 4);
}

// The socket of a store folder of the test's own.
QString socketPath() {
    static QTemporaryDir store;
    return platform::CommandSocketPath(store.path());
}

// A raw client: sends bytes, then collects whatever comes back until the server closes.
struct RawClient {
    QLocalSocket socket;
    QByteArray received;
    bool connect() {
        QObject::connect(&socket, &QLocalSocket::readyRead,
                         [this] { received += socket.readAll(); });
        socket.connectToServer(socketPath());
        return socket.waitForConnected(5000);
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    bool closed() const { return socket.state() == QLocalSocket::UnconnectedState; }
    TAnswer answer() const {
        Fields f;
        if (DecodeFrame(received, AnswerTag, f) != Decoded::Complete || f.size() != 2)
            return {-1, {}};
        return {f[0].toInt(), f[1]};
    }
};

} // namespace

class TestRemote : public QObject {
    Q_OBJECT

    std::unique_ptr<TCommandServer> server_;
    QList<Fields> handled_;
    QByteArray answerText_ = "feito: ";

private slots:
    void init() {
        handled_.clear();
        server_ = std::make_unique<TCommandServer>([this](const Fields& f, const Progress&) {
            handled_.append(f);
            return TAnswer{0, answerText_ + f.value(0)};
        });
        QVERIFY(server_->Listen(socketPath()));
    }
    void cleanup() { server_.reset(); }

    void framesRoundTrip() {
        const Fields fields{"novo", QByteArray(), QByteArray("\0\xff", 2), QByteArray(1000, 'x')};
        const QByteArray frame = EncodeFrame(RequestTag, fields);
        Fields back;
        QCOMPARE(DecodeFrame(frame, RequestTag, back), Decoded::Complete);
        QCOMPARE(back, fields);
        // Every cut of a good frame only asks for more.
        for (int n = 0; n < frame.size(); ++n)
            QCOMPARE(DecodeFrame(frame.left(n), RequestTag, back), Decoded::NeedMore);
        // An answer is not a request.
        QCOMPARE(DecodeFrame(EncodeFrame(AnswerTag, fields), RequestTag, back), Decoded::Refused);
    }

    void badFrames_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        QTest::newRow("not ours") << QByteArray("GET / HTTP/1.0\r\n\r\n") << "não é do";
        QTest::newRow("wrong first byte") << QByteArray("X") << "não é do";
        QTest::newRow("too long") << header(RequestTag, MaxBodyBytes + 1) << "grande demais";
        QTest::newRow("no fields") << header(RequestTag, 4) + number(0) << "malformado";
        QTest::newRow("too many fields")
            << header(RequestTag, 4 + 4 * (MaxFields + 1)) + number(MaxFields + 1) +
                   QByteArray(4 * (MaxFields + 1), '\0')
            << "malformado";
        QTest::newRow("field past the end")
            << header(RequestTag, 8 + 2) + number(1) + number(100) + "ab"
            << "malformado";
        QTest::newRow("bytes left in the body")
            << header(RequestTag, 8 + 3) + number(1) + number(2) + "abc"
            << "malformado";
        QTest::newRow("a second frame behind")
            << EncodeFrame(RequestTag, {"listar"}) + EncodeFrame(RequestTag, {"listar"})
            << "a mais";
    }
    void badFrames() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        Fields f;
        QString reason;
        QCOMPARE(DecodeFrame(bytes, RequestTag, f, &reason), Decoded::Refused);
        QVERIFY2(reason.contains(why), qPrintable(reason));
        // The server answers with the refusal, closes, and runs nothing.
        RawClient c;
        QVERIFY(c.connect());
        c.send(bytes);
        QTRY_VERIFY(c.closed());
        QCOMPARE(c.answer().Code, 2);
        QVERIFY(QString::fromUtf8(c.answer().Text).contains(why));
        QVERIFY(handled_.isEmpty());
    }

    // A huge body is refused from its header: the server never waits for (or keeps) the rest.
    void tooLongRefusedAtOnce() {
        RawClient c;
        QVERIFY(c.connect());
        QElapsedTimer t;
        t.start();
        c.send(header(RequestTag, 0x7fffffff) + QByteArray(64 * 1024, 'x'));
        QTRY_VERIFY(c.closed());
        QVERIFY(t.elapsed() < TCommandServer::RequestTimeoutMs);
        QCOMPARE(c.answer().Code, 2);
        QVERIFY(handled_.isEmpty());
    }

    void halfSentDropped() {
        const QByteArray frame = EncodeFrame(RequestTag, {"novo", "01/01/2024"});
        RawClient c;
        QVERIFY(c.connect());
        c.send(frame.left(frame.size() - 3));
        QTest::qWait(500);
        QVERIFY(!c.closed()); // still waiting for the rest, for a while
        QTRY_VERIFY_WITH_TIMEOUT(c.closed(), TCommandServer::RequestTimeoutMs + 3000);
        QVERIFY(c.received.isEmpty());
        QVERIFY(handled_.isEmpty());
        // A client that connects and says nothing goes the same way.
        RawClient silent;
        QVERIFY(silent.connect());
        QTRY_VERIFY_WITH_TIMEOUT(silent.closed(), TCommandServer::RequestTimeoutMs + 3000);
        QVERIFY(handled_.isEmpty());
    }

    // Sent a byte at a time, a request is still whole; an answer goes to each client.
    void goodRequests() {
        RawClient slow, quick;
        QVERIFY(slow.connect());
        QVERIFY(quick.connect());
        const QByteArray frame = EncodeFrame(RequestTag, {"listar", "a", "b"});
        for (char ch : frame.left(frame.size() - 1)) {
            slow.send(QByteArray(1, ch));
            QTest::qWait(1);
        }
        quick.send(EncodeFrame(RequestTag, {"exportar", "/tmp/x.ics"}));
        QTRY_VERIFY(quick.closed());
        QCOMPARE(quick.answer().Text, QByteArray("feito: exportar"));
        slow.send(frame.right(1));
        QTRY_VERIFY(slow.closed());
        QCOMPARE(slow.answer().Code, 0);
        QCOMPARE(slow.answer().Text, QByteArray("feito: listar"));
        QCOMPARE(handled_.size(), 2);
        QCOMPARE(handled_[1], (Fields{"listar", "a", "b"}));
    }

    // The socket file is the user's alone.
    void socketIsPrivate() {
        const QFileInfo info(socketPath());
        QVERIFY(info.exists());
        QCOMPARE(info.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
    }

    // A socket file left by a dead copy does not stop the next one.
    void staleSocketReplaced() {
        server_.reset();
        QFile stale(socketPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        server_ = std::make_unique<TCommandServer>([](const Fields&, const Progress&) {
            return TAnswer{0, "ok"};
        });
        QVERIFY(server_->Listen(socketPath()));
        RawClient c;
        QVERIFY(c.connect());
        c.send(EncodeFrame(RequestTag, {"listar"}));
        QTRY_VERIFY(c.closed());
        QCOMPARE(c.answer().Text, QByteArray("ok"));
    }

    void noServer() {
        server_.reset();
        TAnswer a;
        QCOMPARE(SendRequest(socketPath(), {"listar"}, a, 2000), Sent::NoServer);
        QCOMPARE(SendRequest(QString(), {"listar"}, a, 2000), Sent::NoServer);
    }

    // An answer of any length (a listing of every reminder) comes in parts of at most one
    // frame each, which the client puts back together; the last frame is the answer.
    void longAnswerInParts() {
        answerText_ = QByteArray(3 * MaxBodyBytes + 12345, 'x') + "\xc3\xa9 fim ";
        RawClient c;
        QVERIFY(c.connect());
        c.send(EncodeFrame(RequestTag, {"listar"}));
        QTRY_VERIFY(c.closed());
        QByteArray text;
        qsizetype at = 0, used = 0;
        int parts = 0;
        Fields f;
        while (DecodeFrame(QByteArrayView(c.received).sliced(at), PartTag, f, nullptr, &used) ==
               Decoded::Complete) {
            QCOMPARE(f.size(), 1);
            text += f[0];
            at += used;
            ++parts;
        }
        QCOMPARE(parts, 3);
        QCOMPARE(DecodeFrame(QByteArrayView(c.received).sliced(at), AnswerTag, f),
                 Decoded::Complete);
        QCOMPARE(f[0], QByteArray("0"));
        QCOMPARE(text + f[1], answerText_ + "listar");
    }

    // A handler's progress goes out at once, as frames of its own before the answer, cut to
    // MaxProgressBytes.
    void progressBeforeTheAnswer() {
        server_ = std::make_unique<TCommandServer>([](const Fields&, const Progress& progress) {
            progress("1 de 2...");
            progress(QByteArray(MaxProgressBytes + 500, 'p'));
            return TAnswer{0, "feito"};
        });
        QVERIFY(server_->Listen(socketPath()));
        RawClient c;
        QVERIFY(c.connect());
        c.send(EncodeFrame(RequestTag, {"longo"}));
        QTRY_VERIFY(c.closed());
        Fields f;
        qsizetype at = 0, used = 0;
        QList<QByteArray> lines;
        while (DecodeFrame(QByteArrayView(c.received).sliced(at), ProgressTag, f, nullptr, &used) ==
               Decoded::Complete) {
            QCOMPARE(f.size(), 1);
            lines << f[0];
            at += used;
        }
        QCOMPARE(lines, (QList<QByteArray>{"1 de 2...", QByteArray(MaxProgressBytes, 'p')}));
        QCOMPARE(DecodeFrame(QByteArrayView(c.received).sliced(at), AnswerTag, f),
                 Decoded::Complete);
        QCOMPARE(f, (Fields{"0", "feito"}));
    }

    // The client's side of progress frames, against a listener (on a thread of its own) that
    // answers with the bytes of each row: lines are handed over as they come, beside the parts
    // of a long answer; a client that did not ask for them, or a line past the limit, makes the
    // answer invalid.
    void clientReadsProgress_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("lines");
        const QByteArray answer = EncodeFrame(AnswerTag, {"0", "fim"});
        QTest::newRow("lines, then the answer")
            << EncodeFrame(ProgressTag, {"6 de 60..."}) +
                   EncodeFrame(ProgressTag, {"60 de 60..."}) + answer
            << true << int(Sent::Answered) << QByteArray("fim")
            << QList<QByteArray>{"6 de 60...", "60 de 60..."};
        QTest::newRow("lines between the parts")
            << EncodeFrame(PartTag, {"a"}) + EncodeFrame(ProgressTag, {"1"}) +
                   EncodeFrame(PartTag, {"b"}) + answer
            << true << int(Sent::Answered) << QByteArray("abfim") << QList<QByteArray>{"1"};
        QTest::newRow("not asked for")
            << EncodeFrame(ProgressTag, {"1"}) + answer << false << int(Sent::Failed)
            << QByteArray("Resposta inválida do Tavolim Quenar.") << QList<QByteArray>{};
        QTest::newRow("line too long")
            << EncodeFrame(ProgressTag, {QByteArray(MaxProgressBytes + 1, 'x')}) + answer << true
            << int(Sent::Failed) << QByteArray("Resposta inválida do Tavolim Quenar.")
            << QList<QByteArray>{};
        QTest::newRow("two fields")
            << EncodeFrame(ProgressTag, {"1", "2"}) + answer << true << int(Sent::Failed)
            << QByteArray("Resposta inválida do Tavolim Quenar.") << QList<QByteArray>{};
    }
    void clientReadsProgress() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asks);
        QFETCH(int, sent);
        QFETCH(QByteArray, text);
        QFETCH(QList<QByteArray>, lines);
        server_.reset();
        const QString path = socketPath();
        QLocalServer::removeServer(path);
        std::unique_ptr<QThread> listener(QThread::create([path, bytes] {
            QLocalServer s;
            if (!s.listen(path) || !s.waitForNewConnection(10000)) return;
            QLocalSocket* c = s.nextPendingConnection();
            c->waitForReadyRead(5000);
            c->write(bytes);
            c->waitForBytesWritten(5000);
            c->disconnectFromServer();
            if (c->state() != QLocalSocket::UnconnectedState) c->waitForDisconnected(5000);
        }));
        listener->start();
        QTRY_VERIFY(QFileInfo::exists(path));
        QList<QByteArray> got;
        TAnswer a;
        const Sent result = SendRequest(
            path, {"sincronizar"}, a, 10000,
            asks ? Progress([&got](const QByteArray& line) { got << line; }) : Progress());
        listener->wait();
        QCOMPARE(int(result), sent);
        QCOMPARE(a.Text, text);
        QCOMPARE(got, lines);
    }

    // The client's side against a listener of another user in a shared folder (mode 1777):
    // its socket file, or a file of ours it serves, or a file it left behind. The client sends
    // nothing, not even the verb, and says why in Portuguese.
    void otherUsersListenerHearsNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("socket file of another user") << "listening";
        QTest::newRow("our socket file, served by another user") << "chowned";
        QTest::newRow("stale socket file of another user") << "stale";
    }
    void otherUsersListenerHearsNothing() {
        QFETCH(QString, how);
        if (!testsupport::OtherUserSocket::Available())
            QSKIP("needs root and setpriv to bind a socket as another user");
        testsupport::OtherUserSocket other;
        QVERIFY(other.Bind(how == "stale"));
        if (how == "chowned")
            QVERIFY(::lchown(QFile::encodeName(other.Path()).constData(), ::geteuid(),
                             ::getegid()) == 0);
        TAnswer a;
        QCOMPARE(SendRequest(other.Path(), {"novo", "segredo"}, a, 5000), Sent::Failed);
        QCOMPARE(a.Code, 1);
        const QString text = QString::fromUtf8(a.Text);
        QVERIFY2(text.contains(QStringLiteral("nada foi enviado")) && text.contains(other.Path()),
                 qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("QLocalSocket")));
        if (how == "listening") QCOMPARE(other.Finish(), QStringLiteral("got none"));
        if (how == "chowned") QCOMPARE(other.Finish(), QStringLiteral("got 0"));
    }
};

QTEST_GUILESS_MAIN(TestRemote)
#include "tst_remote.moc"
