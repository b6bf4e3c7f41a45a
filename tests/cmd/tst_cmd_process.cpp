// The real tq30-cmd, with no tq30 running and against a running (offscreen) tq30; bad
// requests on the running copy's socket.
#include "platform/instance_lock.h"
#include "platform/localsocket.h"
#include "platform/translations.h"
#include "remote/tq30_remote.h"
#include "store/tq30_data.h"
#include "tests/support/fifo.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

struct Run {
    int code = -1;
    QString out, err;
};

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A request written straight to the running copy's socket; its answer is read with answerOf.
std::unique_ptr<QLocalSocket> sendRaw(const QString& storeDir, const QByteArray& frame) {
    auto s = std::make_unique<QLocalSocket>();
    s->connectToServer(platform::CommandSocketPath(storeDir));
    if (!s->waitForConnected(5000)) return nullptr;
    s->write(frame);
    s->waitForBytesWritten(5000);
    return s;
}

// The answer's fields once complete; empty when none came within timeoutMs.
remote::Fields answerOf(QLocalSocket& s, QByteArray& buffer, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    remote::Fields fields;
    for (;;) {
        buffer += s.readAll();
        if (remote::DecodeFrame(buffer, remote::AnswerTag, fields) == remote::Decoded::Complete)
            return fields;
        if (t.elapsed() > timeoutMs || s.state() != QLocalSocket::ConnectedState) return {};
        s.waitForReadyRead(50);
    }
}

// Every reminder of the store in dir, read by this process once nobody else holds it.
QStringList storedIn(const TempProgramDir&) {
    OpenStore();
    QStringList out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        int y, m, d, hh, mm;
        DecodeDate(r.DateTime, y, m, d);
        DecodeTime(r.DateTime, hh, mm);
        out << QStringLiteral("%1-%2-%3 %4:%5 %6 %7")
                   .arg(y)
                   .arg(m)
                   .arg(d)
                   .arg(hh)
                   .arg(mm)
                   .arg(r.Repeat)
                   .arg(QString::fromLatin1(r.Text));
    }
    CloseStore();
    return out;
}

} // namespace

class TestCmdProcess : public QObject {
    Q_OBJECT

    QString tq30_, cmd_;

    // The two programs side by side in a folder of their own, with its dados/.
    bool install(const TempProgramDir& dir) {
        for (const QString& exe : {tq30_, cmd_}) {
            const QString target = dir.path() + QFileInfo(exe).fileName();
            if (!QFile::copy(exe, target)) return false;
            QFile::setPermissions(target, QFile::permissions(exe));
        }
        return true;
    }

    // tq30-cmd in dir; bare: in an environment as bare as cron's or env -i's (no
    // XDG_RUNTIME_DIR, no XDG_CONFIG_HOME).
    Run cmd(const TempProgramDir& dir, const QStringList& args, int timeoutMs = 30000,
            bool bare = false) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        if (bare) p.setProcessEnvironment(BareEnvironment());
        p.start(dir.path() + QStringLiteral("tq30-cmd"), args);
        Run r;
        if (!p.waitForFinished(timeoutMs)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A command line run by the shell, for words Qt can't pass (bytes that are not UTF-8, as
    // printf's octal escapes): "$CMD" names tq30-cmd.
    Run shell(const TempProgramDir& dir, const QString& script) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CMD"), dir.path() + QStringLiteral("tq30-cmd"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        Run r;
        if (!p.waitForFinished(30000)) return r;
        r.code = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // tq30 in the tray, offscreen, ready for commands.
    bool startTq30(QProcess& p, const TempProgramDir& dir) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        // Nobody reads what it prints: a full pipe would stop it.
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(dir.path() + QStringLiteral("tq30"), {QStringLiteral("MINIMIZE")});
        if (!p.waitForStarted()) return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            QLocalSocket probe;
            probe.connectToServer(platform::CommandSocketPath(dir.dados()));
            if (probe.waitForConnected(1000)) return true;
            QTest::qWait(100);
        }
        return false;
    }

    void stopTq30(QProcess& p) {
        p.terminate();
        QVERIFY(p.waitForFinished(20000));
    }

private slots:
    void initTestCase() {
        platform::InstallQtTranslations(); // the system's reasons as the programs give them
        tq30_ = qEnvironmentVariable("TQ30_EXE");
        cmd_ = qEnvironmentVariable("TQ30_CMD_EXE");
        QVERIFY(QFile::exists(tq30_));
        QVERIFY(QFile::exists(cmd_));
    }

    void withoutRunningCopy() {
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        Run r = cmd(dir, {"novo", "15/01/2024", "09:30", "--repetir", "semanal", "Dentista às 9h"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("Lembrete incluído: 15/01/2024 09:30 (Semanal)")),
                 qPrintable(r.out + r.err));
        r = cmd(dir, {"novo", "15/01/2024", "08:00", "Café"});
        QCOMPARE(r.code, 0);
        r = cmd(dir, {"listar", "15/01/2024"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("15/01/2024 08:00  Nenhuma  Café\n"
                                       "15/01/2024 09:30  Semanal  Dentista às 9h\n"));

        // Wrong values: exit 2, a message in Portuguese, the files untouched.
        const QByteArray idx = readFile(dir.dados() + "tq2003.idx");
        const QByteArray dat = readFile(dir.dados() + "tq2003.dat");
        for (const QStringList& bad :
             {QStringList{"novo", "31/02/2024", "09:30", "x"},
              QStringList{"novo", "01/02/2024", "9h", "x"},
              QStringList{"novo", "01/02/2024", "09:00", "--repetir", "sempre", "x"},
              QStringList{"novo", "01/02/2024", "09:00"}, QStringList{}, QStringList{"apagar"}}) {
            r = cmd(dir, bad);
            QCOMPARE(r.code, 2);
            QVERIFY(r.out.isEmpty());
            QVERIFY2(r.err.contains(QStringLiteral("inválida")) || r.err.contains("Uso:"),
                     qPrintable(r.err));
        }
        QCOMPARE(readFile(dir.dados() + "tq2003.idx"), idx);
        QCOMPARE(readFile(dir.dados() + "tq2003.dat"), dat);

        // Export, then import into a fresh store beside another tq30-cmd.
        r = cmd(dir, {"exportar", "saida.ics"});
        QCOMPARE(r.code, 0);
        QVERIFY(readFile(dir.path() + "saida.ics").contains("BEGIN:VCALENDAR"));
        TempProgramDir other(true);
        QVERIFY(install(other));
        QVERIFY(QFile::copy(dir.path() + "saida.ics", other.path() + "entrada.ics"));
        r = cmd(other, {"importar", "--incluir-passados", "entrada.ics"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Importados: 2.")), qPrintable(r.out));
        QCOMPARE(readFile(other.dados() + "tq2003.idx").size(), idx.size());
        QCOMPARE(cmd(other, {"listar", "15/01/2024"}).out, cmd(dir, {"listar", "15/01/2024"}).out);
        // The lock is free again afterwards. The files made are the user's alone.
        QVERIFY(platform::FileLock(StoreLockFile(dir.dados())).Held());
        for (const char* name : {"tq2003.idx", "tq2003.dat", "tq2003.lock"}) {
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(dir.dados() + name).constData(), &st) == 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
        }

        // --help and -h: the usage on standard output, exit 0.
        for (const char* help : {"--help", "-h"}) {
            r = cmd(dir, {help});
            QCOMPARE(r.code, 0);
            QVERIFY2(r.out.startsWith(QStringLiteral("Uso:")) && r.err.isEmpty(),
                     qPrintable(r.err));
        }
    }

    // Another holder of the store's lock that does not answer (the importer): refused, nothing
    // stored, whatever the command's environment.
    void lockHeldWithoutAnswer_data() {
        QTest::addColumn<bool>("bare");
        QTest::newRow("same environment") << false;
        QTest::newRow("env -i") << true;
    }
    void lockHeldWithoutAnswer() {
        QFETCH(bool, bare);
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        platform::FileLock lock(StoreLockFile(dir.dados()));
        QVERIFY(lock.Held());
        const Run r = cmd(dir, {"novo", "15/01/2024", "09:30", "x"}, 30000, bare);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("em uso")), qPrintable(r.err));
        QVERIFY(!QFile::exists(dir.dados() + "tq2003.idx"));
    }

    // A lock that can't be taken (a folder at its path) means "not the only one": a change is
    // refused with the reason and nothing is written; reading still works.
    void lockPathOccupied() {
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        QCOMPARE(cmd(dir, {"novo", "15/01/2024", "09:30", "antes"}).code, 0);
        QFile::remove(StoreLockFile(dir.dados()));
        QVERIFY(QDir().mkdir(StoreLockFile(dir.dados())));
        const QByteArray idx = readFile(dir.dados() + "tq2003.idx");
        const QByteArray dat = readFile(dir.dados() + "tq2003.dat");
        QFile ics(dir.path() + "um.ics");
        QVERIFY(ics.open(QIODevice::WriteOnly));
        ics.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
                  "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20240120\r\nSUMMARY:Festa\r\n"
                  "END:VEVENT\r\nEND:VCALENDAR\r\n");
        ics.close();
        for (const QStringList& change :
             {QStringList{"novo", "15/01/2024", "10:00", "depois"},
              QStringList{"importar", "um.ics"}, QStringList{"excluir", "15/01/2024", "09:30"}}) {
            const Run r = cmd(dir, change);
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("acesso exclusivo")) &&
                         r.err.contains(StoreLockFile(dir.dados())) &&
                         r.err.contains(QStringLiteral("Nada foi alterado")),
                     qPrintable(r.err));
            QVERIFY(r.out.isEmpty());
        }
        QCOMPARE(readFile(dir.dados() + "tq2003.idx"), idx);
        QCOMPARE(readFile(dir.dados() + "tq2003.dat"), dat);
        QCOMPARE(cmd(dir, {"listar", "15/01/2024"}).out,
                 QStringLiteral("15/01/2024 09:30  Nenhuma  antes\n"));
    }

    // tq30 started in this test's environment; tq30-cmd from a bare one (cron, su, env -i)
    // finds the running copy all the same, and its reminder is the running copy's change: the
    // copy's next change keeps it.
    void bareEnvironmentMeetsRunningCopy() {
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        QProcess tq30;
        QVERIFY(startTq30(tq30, dir));
        Run r = cmd(dir, {"novo", "31/12/2026", "10:00", "A"}, 30000, true);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("Lembrete incluído")), qPrintable(r.out + r.err));
        QCOMPARE(cmd(dir, {"novo", "31/12/2026", "11:00", "B"}).code, 0);
        QCOMPARE(cmd(dir, {"listar", "31/12/2026"}, 30000, true).out,
                 QStringLiteral("31/12/2026 10:00  Nenhuma  A\n31/12/2026 11:00  Nenhuma  B\n"));
        stopTq30(tq30);
        QCOMPARE(storedIn(dir), (QStringList{"2026-12-31 10:0 0 A", "2026-12-31 11:0 0 B"}));
    }

    // A listing far past one frame (1 MiB) through the running copy, whole and in order; a
    // client that does not read its long answer holds up nobody else.
    void longListingThroughSocket() {
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        QStringList expected;
        OpenStore();
        for (int i = 0; i < 40; ++i) {
            TLembrete r;
            r.DateTime = EncodeDate(2024, 2, 1) + EncodeTime(i / 60, i % 60);
            r.Text = QByteArray(60000, char('a' + i % 26)) + QByteArray::number(i);
            AddLembrete(r);
            expected << QStringLiteral("01/02/2024 00:%1  Nenhuma  %2")
                            .arg(i, 2, 10, QLatin1Char('0'))
                            .arg(QString::fromLatin1(r.Text));
        }
        CloseStore();
        QProcess tq30;
        QVERIFY(startTq30(tq30, dir));
        QLocalSocket idle; // asks for the listing and reads nothing
        idle.connectToServer(platform::CommandSocketPath(dir.dados()));
        QVERIFY(idle.waitForConnected(5000));
        idle.write(remote::EncodeFrame(remote::RequestTag, {"listar", "01/02/2024", "01/02/2024"}));
        QVERIFY(idle.waitForBytesWritten(5000));
        QCOMPARE(cmd(dir, {"novo", "02/02/2024", "08:00", "depois"}).code, 0);

        const Run r = cmd(dir, {"listar", "01/02/2024", "01/02/2024"});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.size() > 2 * remote::MaxBodyBytes);
        QCOMPARE(r.out, expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        idle.abort();
        QCOMPARE(tq30.state(), QProcess::Running);
        stopTq30(tq30);
    }

    // File names that are not UTF-8 are the user's own bytes from the command line to the
    // file, with and without a running copy; a failed export says the system's reason.
    void nonUtf8FileNames_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("tq30-cmd alone") << false;
        QTest::newRow("through the running copy") << true;
    }
    void nonUtf8FileNames() {
        QFETCH(bool, running);
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        QCOMPARE(cmd(dir, {"novo", "15/01/2099", "09:30", "Café"}).code, 0);
        QProcess tq30;
        if (running) QVERIFY(startTq30(tq30, dir));
        const QByteArray saida = QFile::encodeName(dir.path()) + "sa\xed"
                                                                 "do.ics";
        Run r = shell(dir, QStringLiteral("exec \"$CMD\" exportar \"$(printf 'sa\\355do.ics')\""));
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("1 lembrete(s) exportado(s)")),
                 qPrintable(r.out + r.err));
        QVERIFY(::access(saida.constData(), F_OK) == 0); // exactly that name
        QVERIFY(!QFile::exists(dir.path() + QStringLiteral("sa\uFFFDdo.ics")));

        // Imported into another store under another such name.
        TempProgramDir other(true);
        QVERIFY(install(other));
        const QByteArray agenda = QFile::encodeName(other.path()) + "agenda_caf\xe9.ics";
        QVERIFY(::rename(saida.constData(), agenda.constData()) == 0);
        r = shell(other,
                  QStringLiteral("exec \"$CMD\" importar \"$(printf 'agenda_caf\\351.ics')\""));
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Importados: 1.")), qPrintable(r.out + r.err));
        QCOMPARE(cmd(other, {"listar", "15/01/2099"}).out,
                 QStringLiteral("15/01/2099 09:30  Nenhuma  Café\n"));

        // Into a folder that does not exist: the system's reason, and nothing written.
        r = cmd(dir, {"exportar", "falta/saida.ics"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral(": não existe.")), qPrintable(r.err));
        r = cmd(dir, {"importar", "falta.ics"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral(": não existe.")), qPrintable(r.err));
        {
            // A FIFO as the calendar: refused at once, never waited on (by the running copy
            // neither, whose windows and alarms it would stop).
            testsupport::FifoGuard fifo(dir.path() + QStringLiteral("fila.ics"));
            QVERIFY(fifo.Made());
            r = cmd(dir, {"importar", "fila.ics"});
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("fila.ics: não é um arquivo comum.")),
                     qPrintable(r.err));
            QVERIFY(!fifo.Unblocked());
        }
        if (running) stopTq30(tq30);
    }

    // Another user's socket where tq30-cmd looks for the running copy (bound as nobody in a
    // shared folder, then moved there): refused with a message, nothing sent, nothing stored.
    void otherUsersSocket_data() {
        QTest::addColumn<bool>("chowned");
        QTest::newRow("their socket file") << false;
        QTest::newRow("our socket file, their listener") << true;
    }
    void otherUsersSocket() {
        QFETCH(bool, chowned);
        if (!OtherUserSocket::Available())
            QSKIP("needs root and setpriv to bind a socket as another user");
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        OtherUserSocket other;
        QVERIFY(other.Bind());
        const QString path = platform::CommandSocketPath(dir.dados());
        if (::rename(QFile::encodeName(other.Path()).constData(),
                     QFile::encodeName(path).constData()) != 0)
            QSKIP("the private runtime folder is on another file system than /tmp");
        if (chowned)
            QVERIFY(::lchown(QFile::encodeName(path).constData(), ::geteuid(), ::getegid()) == 0);
        const Run r = cmd(dir, {"novo", "15/01/2024", "09:30", "segredo"});
        QFile::remove(path);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("nada foi enviado")) &&
                     !r.err.contains(QLatin1String("QLocalSocket")),
                 qPrintable(r.err));
        QCOMPARE(other.Finish(), chowned ? QStringLiteral("got 0") : QStringLiteral("got none"));
        QVERIFY(!QFile::exists(dir.dados() + "tq2003.idx"));
    }

    void withRunningCopy() {
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        QProcess tq30;
        QVERIFY(startTq30(tq30, dir));

        Run r = cmd(dir, {"novo", "15/01/2024", "09:30", "--repetir", "mensal", "Pagar a luz"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("Lembrete incluído")), qPrintable(r.out + r.err));
        QCOMPARE(cmd(dir, {"novo", "15/01/2024", "99:30", "x"}).code, 2);
        // Listed by the running copy, from its own index.
        r = cmd(dir, {"listar", "01/01/2024", "31/01/2024"});
        QCOMPARE(r.out, QStringLiteral("15/01/2024 09:30  Mensal  Pagar a luz\n"));

        QFile ics(dir.path() + "de-fora.ics");
        QVERIFY(ics.open(QIODevice::WriteOnly));
        ics.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n"
                  "BEGIN:VEVENT\r\nUID:1\r\nDTSTART;VALUE=DATE:20240120\r\nSUMMARY:Festa\r\n"
                  "END:VEVENT\r\nEND:VCALENDAR\r\n");
        ics.close();
        r = cmd(dir, {"importar", "--incluir-passados", "de-fora.ics"});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Importados: 1.")), qPrintable(r.out));
        QCOMPARE(cmd(dir, {"importar", "--incluir-passados", "de-fora.ics"}).out.left(14),
                 QStringLiteral("Importados: 0."));
        // Without the option, the past event stays out.
        r = cmd(dir, {"importar", "de-fora.ics"});
        QVERIFY2(r.out.contains(QStringLiteral("Importados: 0. Já existentes (ignorados): 0. "
                                               "Já passados (ignorados): 1.")),
                 qPrintable(r.out));
        r = cmd(dir, {"exportar", dir.path() + "tudo.ics"});
        QCOMPARE(r.code, 0);
        QCOMPARE(readFile(dir.path() + "tudo.ics").count("BEGIN:VEVENT"), 2);

        // Bad requests on the socket: refused, the program goes on, nothing changes.
        const QByteArray idx = readFile(dir.dados() + "tq2003.idx");
        const QByteArray dat = readFile(dir.dados() + "tq2003.dat");
        const QByteArray good = remote::EncodeFrame(
            remote::RequestTag, {"novo", "16/01/2024", "10:00", "nenhuma", "y"});
        char huge[4];
        qToBigEndian(quint32(0x40000000), huge);
        for (const QByteArray& bad :
             {QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
              remote::RequestTag + QByteArray(huge, 4), good.left(good.size() / 2),
              remote::EncodeFrame(remote::RequestTag, {"novo", "16/01/2024", "10:00", "nenhuma"}),
              remote::EncodeFrame(remote::AnswerTag, {"0", "ok"})}) {
            QLocalSocket s;
            s.connectToServer(platform::CommandSocketPath(dir.dados()));
            QVERIFY(s.waitForConnected(5000));
            s.write(bad);
            QVERIFY(s.waitForBytesWritten(5000));
            s.waitForReadyRead(1000); // an answer, for most; the half-sent one hangs up below
            s.abort();
        }
        QCOMPARE(tq30.state(), QProcess::Running);
        QCOMPARE(readFile(dir.dados() + "tq2003.idx"), idx);
        QCOMPARE(readFile(dir.dados() + "tq2003.dat"), dat);
        QCOMPARE(cmd(dir, {"novo", "16/01/2024", "10:00", "depois"}).code, 0);

        stopTq30(tq30);
        QCOMPARE(storedIn(dir), (QStringList{"2024-1-15 9:30 3 Pagar a luz",
                                             "2024-1-16 10:0 0 depois", "2024-1-20 9:0 0 Festa"}));
    }

    // A calendar whose zone changes every second or minute (libical would expand billions of
    // changes while holding the store's lock): the import ends at once, names the event left
    // out, imports the others, and leaves every other reminder as it was; a running tq30 stays
    // up and answers.
    void zonesThatNeverStop_data() {
        QTest::addColumn<QByteArray>("rule");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("why");
        const QString second = QStringLiteral("muda a hora a cada segundo (FREQ=SECONDLY)");
        const QString minute = QStringLiteral("muda a hora a cada minuto (FREQ=MINUTELY)");
        QTest::newRow("secondly") << QByteArray("SECONDLY") << false << second;
        QTest::newRow("minutely") << QByteArray("MINUTELY") << false << minute;
        QTest::newRow("secondly, to the running copy") << QByteArray("SECONDLY") << true << second;
        QTest::newRow("minutely, to the running copy") << QByteArray("MINUTELY") << true << minute;
    }
    void zonesThatNeverStop() {
        QFETCH(QByteArray, rule);
        QFETCH(bool, running);
        QFETCH(QString, why);
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        QProcess tq30;
        if (running) QVERIFY(startTq30(tq30, dir));
        QCOMPARE(cmd(dir, {"novo", "15/01/2099", "09:30", "fica"}).code, 0);
        QVERIFY(
            writeFile(dir.path() + "fuso.ics",
                      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTIMEZONE\r\nTZID:Hora/Maluca\r\n"
                      "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:-0300\r\n"
                      "TZOFFSETTO:-0300\r\nRRULE:FREQ=" +
                          rule +
                          "\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\n"
                          "DTSTART;TZID=Hora/Maluca:20990116T100000\r\nSUMMARY:Relógio\r\n"
                          "END:VEVENT\r\nBEGIN:VEVENT\r\nDTSTART:20990117T100000\r\n"
                          "SUMMARY:Consulta\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
        // (Without the check it never ends, at 5 MB more a second: killed at the limit.)
        const Run r = cmd(dir, {"importar", "fuso.ics"}, 20000);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Importados: 1.")) &&
                     r.out.contains(QStringLiteral("Ilegíveis (ignorados): 1.")),
                 qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("\nO evento \"Relógio\" foi ignorado: o fuso "
                                               "horário \"Hora/Maluca\" ") +
                                why),
                 qPrintable(r.out));
        const Run listed = cmd(dir, {"listar", "15/01/2099", "20/01/2099"}, 5000);
        QCOMPARE(listed.code, 0);
        QCOMPARE(listed.out, QStringLiteral("15/01/2099 09:30  Nenhuma  fica\n"
                                            "17/01/2099 10:00  Nenhuma  Consulta\n"));
        if (running) {
            QCOMPARE(tq30.state(), QProcess::Running);
            stopTq30(tq30);
        }
    }

    // Hostile calendars sent to the running copy: it refuses or reads them, stays up, answers,
    // and keeps answering other connections while it reads a large file.
    void hostileCalendarsToRunningCopy() {
        TempProgramDir dir(true);
        QVERIFY(install(dir));
        QProcess tq30;
        QVERIFY(startTq30(tq30, dir));
        QCOMPARE(cmd(dir, {"novo", "15/01/2099", "09:30", "fica"}).code, 0);
        const QByteArray idx = readFile(dir.dados() + "tq2003.idx");

        // 400,000 nested components (6.4 MB): refused before it is parsed.
        const QByteArray head = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        QVERIFY(writeFile(dir.path() + "aninhado.ics",
                          head + QByteArray("BEGIN:X\r\n").repeated(400000) +
                              QByteArray("END:X\r\n").repeated(400000) + "END:VCALENDAR\r\n"));
        Run r = cmd(dir, {"importar", "aninhado.ics"}, 120000);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("aninhados")), qPrintable(r.err));
        QCOMPARE(tq30.state(), QProcess::Running);
        QCOMPARE(readFile(dir.dados() + "tq2003.idx"), idx);

        // One unfolded line of 15 MB: read in one pass, the text cut to what a reminder holds.
        QVERIFY(writeFile(dir.path() + "linha.ics",
                          head +
                              "BEGIN:VEVENT\r\nDTSTART:20990116T100000\r\nSUMMARY:longo\r\n"
                              "DESCRIPTION:" +
                              QByteArray(15 << 20, 'x') + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"));
        r = cmd(dir, {"importar", "linha.ics"}, 120000);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Importados: 1.")), qPrintable(r.out + r.err));
        QCOMPARE(tq30.state(), QProcess::Running);

        // A large file whose reading takes a while: a bad request on another connection is
        // answered before the import is.
        QByteArray many = head;
        for (int i = 0; i < 250000; ++i)
            many += "BEGIN:VEVENT\r\nDTSTART:20990101T000000\r\nEND:VEVENT\r\n";
        QVERIFY(writeFile(dir.path() + "grande.ics", many + "END:VCALENDAR\r\n"));
        auto import = sendRaw(
            dir.dados(),
            remote::EncodeFrame(remote::RequestTag,
                                {"importar", QFile::encodeName(dir.path() + "grande.ics")}));
        QVERIFY(import);
        QTest::qWait(100); // the request is taken up
        QByteArray importBuffer, badBuffer;
        auto bad = sendRaw(dir.dados(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(bad);
        const remote::Fields refusal = answerOf(*bad, badBuffer, 60000);
        QCOMPARE(refusal.value(0), QByteArray("2"));
        QVERIFY2(!import->waitForReadyRead(100) && import->bytesAvailable() == 0,
                 "the import answered before the other connection");
        const remote::Fields done = answerOf(*import, importBuffer, 120000);
        QCOMPARE(done.value(0), QByteArray("0"));
        QVERIFY2(done.value(1).contains("Sem data ou sem texto (ignorados): 250000."),
                 done.value(1).constData());

        r = cmd(dir, {"listar", "15/01/2099", "16/01/2099"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.count(QLatin1Char('\n')), 2);
        stopTq30(tq30);
    }
};

QTEST_GUILESS_MAIN(TestCmdProcess)
#include "tst_cmd_process.moc"
