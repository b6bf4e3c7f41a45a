// tq30-cmd's sync commands through the running program: the copy runs in this process (offscreen,
// injected clock, its own folders), the real tq30-cmd beside its store, a real Radicale on
// loopback and, unless TQ_KEYRING_NO_BUS is set, a real Secret Service on a private bus (all
// started here and stopped by their process ids). The password a command gives reaches the
// program's agent and its keyring, never a file or an answer; the progress of a long sync shows
// on the command line as when tq30-cmd runs the sync itself; older clients and older copies
// still understand each other.
#include "app/tq30_main.h"
#include "cmd/sync_commands.h"
#include "platform/keyring.h"
#include "platform/localsocket.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "store/tq30_data.h"
#include "sync/agent/syncagent.h"
#include "tests/support/testsupport.h"
#include "tests/sync/radicale.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <optional>

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace testsupport;
using namespace synctest;

namespace {

QStringList StoreLines() {
    std::vector<TLembrete> all;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        all.push_back(r);
    }
    return Lines(all);
}

std::optional<platform::TKeyringResult> KeyringEntry(const QString& account) {
    std::optional<platform::TKeyringResult> got;
    platform::KeyringRead(account, [&got](const platform::TKeyringResult& r) { got = r; });
    QElapsedTimer t;
    t.start();
    while (!got && t.elapsed() < 20000)
        QTest::qWait(10);
    return got;
}

// A file below folder that holds secret in the clear.
QString FileHolding(const QString& folder, const QString& secret) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(secret.toUtf8()))
            return f.fileName();
    }
    return {};
}

// Only what a test asks for runs: no period or retry of the agent's own within a test.
constexpr qint64 Hour = 3600000;

} // namespace

class TestSyncCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<PrivateKeyring> keyring_;
    std::unique_ptr<Radicale> server_;
    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;
    std::unique_ptr<FakeClock> clock_;
    bool secretService_ = false;

    TSyncAgent* agent() { return TSyncAgent::Instance(); }

    struct Run {
        int code = -1;
        QString out, err;
        bool lineWhileRunning = false; // a progress line came while the agent's run went on
    };

    // The real tq30-cmd beside this copy's store (or the one in `folder`), answered by this
    // process. password: given in TQ30_SENHA; typed: its standard input (closed at once when
    // empty, as from /dev/null).
    Run cmd(const QStringList& args, const QString& password = {}, const QByteArray& typed = {},
            const QString& folder = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("TQ30_SENHA"));
        if (!password.isEmpty()) env.insert(QStringLiteral("TQ30_SENHA"), password);
        p.setProcessEnvironment(env);
        Run r;
        QByteArray err;
        connect(&p, &QProcess::readyReadStandardError, this, [&] {
            const QByteArray more = p.readAllStandardError();
            if (err.isEmpty() && more.contains(" de ") && agent() && agent()->Running())
                r.lineWhileRunning = true;
            err += more;
        });
        p.start((folder.isEmpty() ? dir_->path() : folder) + QStringLiteral("tq30-cmd"), args);
        if (!p.waitForStarted()) return r;
        p.write(typed);
        p.closeWriteChannel();
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 120000)
            QTest::qWait(5);
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        err += p.readAllStandardError();
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(err);
        return r;
    }

    Run configure(const QUrl& calendar, const QString& password = Radicale::Password) {
        return cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                    calendar.toString(), Radicale::User},
                   password);
    }
    static QString account(const QUrl& calendar) {
        return Radicale::User + QLatin1Char('@') + calendar.toString();
    }
    // A copy of the tq30-cmd under test in `folder` (ending with '/').
    static bool copyCmd(const QString& folder) {
        const QString exe = qEnvironmentVariable("TQ30_CMD_EXE");
        const QString to = folder + QStringLiteral("tq30-cmd");
        return QFile::copy(exe, to) && QFile::setPermissions(to, QFile::permissions(exe));
    }
    void addMany(int count, int day) {
        std::vector<TLembrete> many;
        for (int i = 0; i < count; ++i)
            many.push_back(Make(2032, 3, day, i / 60, i % 60, RepeatNone,
                                qPrintable(QStringLiteral("Lembrete %1").arg(i))));
        AddLembretes(many);
    }
    void startProgram() {
        QVERIFY(StartProgram({QStringLiteral("MINIMIZE")}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        QVERIFY(agent());
        // A change is synced soon after it; nothing else comes on its own during a test.
        agent()->SetTiming({0, 200, Hour, Hour, Hour});
    }

private slots:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("TQ_KEYRING_NO_BUS")) {
            if (!RequireTools(
                    {QStringLiteral("dbus-daemon"), QStringLiteral("gnome-keyring-daemon")}))
                return;
            keyring_ = std::make_unique<PrivateKeyring>();
            QVERIFY(keyring_->start());
            QTRY_VERIFY_WITH_TIMEOUT(platform::SecretServiceAvailable(), 15000);
            secretService_ = true;
        }
        server_ = std::make_unique<Radicale>();
        QVERIFY2(server_->running(), server_->name());
        qInfo("Server: %s", server_->name());
    }
    void cleanupTestCase() {
        server_.reset();
        keyring_.reset();
    }
    void init() {
        dir_ = std::make_unique<TempProgramDir>(true);
        QVERIFY(copyCmd(dir_->path()));
        boxes_ = std::make_unique<MessageBoxRecorder>();
        clock_ = std::make_unique<FakeClock>(QDateTime(QDate(2031, 1, 10), QTime(9, 0)));
        SetTrayAvailableProbe([] { return true; });
        platform::SetPlayWaveHook([](const QString&) {});
        startProgram();
    }
    void cleanup() {
        if (formTQ30) FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetTrayAvailableProbe({});
        platform::SetPlayWaveHook({});
        clock_.reset();
        boxes_.reset();
        dir_.reset();
    }

    // Set up through the running copy: its agent keeps the password (keyring, or this session)
    // and syncs with it, on a command and on its own; a wrong password given once changes
    // nothing kept; "remover" makes it forget the account and the keyring entry.
    void configureThroughRunningCopy() {
        const QUrl calendar = server_->makeCalendar(QStringLiteral("configurar"));
        AddLembrete(Make(2032, 1, 5, 8, 0, RepeatNone, "Primeiro"));
        AddLembrete(Make(2032, 1, 6, 9, 30, RepeatWeekly, "Segundo\r\nduas linhas"));
        Run r = configure(calendar);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("Sincronização configurada")), qPrintable(r.out));
        QVERIFY(!(r.out + r.err).contains(Radicale::Password));
        QVERIFY(agent()->Configured());
        QCOMPARE(agent()->Config().Calendar, calendar);
        QVERIFY(agent()->HasPassword());
        QCOMPARE(agent()->PasswordSessionOnly(), !secretService_);
        // Set up, not synced: the first run is the command's, or the schedule's.
        QVERIFY(!agent()->Running());
        QVERIFY(ServerLines(*server_, calendar).isEmpty());
        std::optional<platform::TKeyringResult> kept = KeyringEntry(account(calendar));
        QVERIFY(kept);
        QCOMPARE(int(kept->Outcome), int(secretService_ ? platform::KeyringOutcome::Ok
                                                        : platform::KeyringOutcome::SessionOnly));
        QCOMPARE(kept->Password, Radicale::Password);

        // No password given, none typed: the running copy's is used.
        r = cmd({QStringLiteral("sincronizar")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(r.out, QStringLiteral("Sincronizado: recebidos 0, enviados 2, alterados 0, "
                                       "excluídos 0, conflitos 0.\n"));
        QCOMPARE(r.err, QString());
        QCOMPARE(ServerLines(*server_, calendar), StoreLines());
        QVERIFY(agent()->LastResult().ok());

        // The program's own run after a change here, with the kept password; it brings a
        // phone's event too.
        const QByteArray phone = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//telefone//EN\r\n"
                                 "BEGIN:VEVENT\r\nUID:telefone-1\r\nDTSTAMP:20310101T000000Z\r\n"
                                 "DTSTART:20320110T150000\r\nDURATION:PT1H\r\n"
                                 "SUMMARY:Do telefone\r\n"
                                 "END:VEVENT\r\nEND:VCALENDAR\r\n";
        QCOMPARE(server_
                     ->request("PUT", calendar.resolved(QUrl(QStringLiteral("telefone-1.ics"))),
                               phone, {{"If-None-Match", "*"}})
                     .status,
                 201);
        const quint64 runs = agent()->RunsStarted();
        AddLembrete(Make(2032, 1, 7, 7, 0, RepeatNone, "Terceiro"));
        QTRY_VERIFY_WITH_TIMEOUT(agent()->RunsStarted() > runs && !agent()->Running(), 60000);
        QVERIFY2(agent()->LastResult().ok(), qPrintable(agent()->LastResult().Message));
        QCOMPARE(agent()->LastResult().Received, 1);
        QCOMPARE(agent()->LastResult().Sent, 1);
        const QStringList synced = StoreLines();
        QCOMPARE(synced.size(), 4);
        QCOMPARE(ServerLines(*server_, calendar), synced);

        // A wrong password given once: refused, and the kept one stays (a server that checks
        // none takes it, and a password the server took is the one to keep).
        if (server_->checksPassword()) {
            r = cmd({QStringLiteral("sincronizar")}, QStringLiteral("errada"));
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("Usuário ou senha incorretos.")),
                     qPrintable(r.err));
            QCOMPARE(KeyringEntry(account(calendar))->Password, Radicale::Password);
        } else {
            qInfo("%s checks no password: the wrong password given once is not tried",
                  server_->name());
        }
        r = cmd({QStringLiteral("sincronizar")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(StoreLines(), synced);

        // The password is in no file of ours nor of the program's folders.
        for (const QString& folder :
             {dir_->path(), qEnvironmentVariable("XDG_CONFIG_HOME"),
              qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME")})
            QCOMPARE(FileHolding(folder, Radicale::Password), QString());

        // Removed through the running copy: the agent forgets the account and its password;
        // every reminder stays, and a sync is refused without asking for a password.
        r = cmd({QStringLiteral("sincronizacao"), QStringLiteral("remover")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(!agent()->Configured());
        QVERIFY(!agent()->HasPassword());
        QVERIFY(!QFile::exists(davsync::ConfigPath()));
        QTRY_COMPARE_WITH_TIMEOUT(int(KeyringEntry(account(calendar))->Outcome),
                                  int(platform::KeyringOutcome::NotFound), 20000);
        QCOMPARE(StoreLines(), synced);
        r = cmd({QStringLiteral("sincronizar")});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("não está configurada")), qPrintable(r.err));
        QCOMPARE(ServerLines(*server_, calendar), synced);
    }

    // The running copy keeps no password (the keyring lost it): tq30-cmd asks for one, the run
    // uses it and the copy keeps it from then on. Nothing typed: refused, nothing synced.
    void passwordAskedWhenTheCopyKeepsNone() {
        const QUrl calendar = server_->makeCalendar(QStringLiteral("perguntar"));
        AddLembrete(Make(2032, 2, 1, 8, 0, RepeatNone, "Antes"));
        QCOMPARE(configure(calendar).code, 0);
        FinishProgram();
        std::optional<platform::TKeyringResult> gone;
        platform::KeyringDelete(account(calendar),
                                [&gone](const platform::TKeyringResult& r) { gone = r; });
        QTRY_VERIFY(gone);
        startProgram();
        QTRY_VERIFY(agent()->Schedule().Enabled()); // the keyring has answered: nothing
        QVERIFY(!agent()->HasPassword());

        Run r = cmd({QStringLiteral("sincronizar")});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains(QStringLiteral("Sem senha")), qPrintable(r.err));
        QVERIFY(ServerLines(*server_, calendar).isEmpty());

        r = cmd({QStringLiteral("sincronizar")}, {}, Radicale::Password.toUtf8() + '\n');
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QVERIFY(r.out.contains(QStringLiteral("enviados 1")));
        QVERIFY(!(r.out + r.err).contains(Radicale::Password));
        QVERIFY(agent()->HasPassword());
        QTRY_COMPARE(KeyringEntry(account(calendar))->Password, Radicale::Password);
        AddLembrete(Make(2032, 2, 2, 8, 0, RepeatNone, "Depois"));
        r = cmd({QStringLiteral("sincronizar")});
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("enviados 1")),
                 qPrintable(r.out + r.err));
        QCOMPARE(ServerLines(*server_, calendar), StoreLines());
    }

    // The first sync of many reminders through the running copy prints the same progress lines
    // as tq30-cmd running it itself, as they come; the summary and the exit code are the same.
    // An older tq30-cmd (no progress, the password always given) gets one answer frame alone.
    void progressThroughRunningCopy() {
        const QStringList lines{"6 de 60...",  "12 de 60...", "18 de 60...", "24 de 60...",
                                "30 de 60...", "36 de 60...", "42 de 60...", "48 de 60...",
                                "54 de 60...", "60 de 60..."};
        const QString summary = QStringLiteral("Sincronizado: recebidos 0, enviados 60, "
                                               "alterados 0, excluídos 0, conflitos 0.\n");
        // tq30-cmd alone, on a store of its own (this process's program closed meanwhile).
        FinishProgram();
        Machine alone(QStringLiteral("sozinho"));
        const QUrl own = server_->makeCalendar(QStringLiteral("sozinho"));
        alone.withStore([this] { addMany(60, 1); });
        platform::SetProgramDir(dir_->path());
        QCOMPARE(alone
                     .cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                           own.toString(), Radicale::User})
                     .code,
                 0);
        const Machine::Result byItself = alone.cmd({QStringLiteral("sincronizar")});
        QCOMPARE(byItself.code, 0);
        QCOMPARE(byItself.out, lines.join(QLatin1Char('\n')) + QLatin1Char('\n') + summary);
        startProgram();

        // Through the running copy.
        const QUrl calendar = server_->makeCalendar(QStringLiteral("progresso"));
        addMany(60, 2);
        QCOMPARE(configure(calendar).code, 0);
        Run r = cmd({QStringLiteral("sincronizar")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, summary);
        QCOMPARE(r.err, lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        QVERIFY(r.lineWhileRunning);
        QCOMPARE(ServerLines(*server_, calendar), StoreLines());

        // An older client's request: no progress frame, one answer frame and nothing else.
        addMany(30, 3);
        QLocalSocket older;
        older.connectToServer(platform::CommandSocketPath(dir_->dados()));
        QVERIFY(older.waitForConnected(5000));
        older.write(remote::EncodeFrame(remote::RequestTag,
                                        {"sincronizar", "0", Radicale::Password.toUtf8()}));
        QByteArray buffer;
        QTRY_VERIFY_WITH_TIMEOUT(
            (buffer += older.readAll(), older.state() == QLocalSocket::UnconnectedState), 60000);
        buffer += older.readAll();
        remote::Fields answer;
        QCOMPARE(remote::DecodeFrame(buffer, remote::AnswerTag, answer), remote::Decoded::Complete);
        QCOMPARE(answer, (remote::Fields{"0", "Sincronizado: recebidos 0, enviados 30, alterados "
                                              "0, excluídos 0, conflitos 0.\n"}));
        QCOMPARE(ServerLines(*server_, calendar), StoreLines());
    }

    // tq30-cmd meets an older running copy (before an upgrade took effect), which does not know
    // the request with progress: it sends the older one, with the password asked for. A copy
    // that asks for the password although it was given is refused, not asked again.
    void olderRunningCopy() {
        QTemporaryDir other;
        const QString folder = other.path() + QLatin1Char('/');
        QVERIFY(QDir(folder).mkpath(QStringLiteral("dados")));
        QVERIFY(copyCmd(folder));
        QList<remote::Fields> seen;
        bool askAlways = false;
        remote::TCommandServer older(
            [&](const remote::Fields& f, const remote::Progress&) -> remote::TAnswer {
                seen << f;
                if (askAlways) return {cmd::AnswerAskPassword, {}};
                if (f.value(0) != "sincronizar") return {2, "Pedido desconhecido."};
                return {0, "Sincronizado: recebidos 0, enviados 0, alterados 0, excluídos 0, "
                           "conflitos 0.\n"};
            });
        QVERIFY(older.Listen(platform::CommandSocketPath(folder + QStringLiteral("dados/"))));
        auto run = [&](const QByteArray& typed) {
            const Run r = cmd({QStringLiteral("sincronizar")}, {}, typed, folder);
            return std::make_pair(r.code, r.out + r.err);
        };
        const auto [code, out] = run("segredo\n");
        QCOMPARE(code, 0);
        QVERIFY2(out.startsWith(QStringLiteral("Sincronizado:")), qPrintable(out));
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0], (remote::Fields{"sincronizar-com-progresso", "0", ""}));
        QCOMPARE(seen[1], (remote::Fields{"sincronizar", "0", "segredo"}));

        seen.clear();
        askAlways = true;
        const auto [again, said] = run("segredo\n");
        QCOMPARE(again, 1);
        QVERIFY2(said.contains(QStringLiteral("Resposta inválida")), qPrintable(said));
        QCOMPARE(seen.size(), 2);
    }

    // Deletions held back, undone through the running copy with --devolver-exclusoes: what the
    // server lost goes back to it; then meant, with --confirmar-exclusoes.
    void heldDeletionsUndone() {
        const QUrl calendar = server_->makeCalendar(QStringLiteral("devolver"));
        AddLembrete(Make(2032, 4, 1, 8, 0, RepeatNone, "fica"));
        for (int day = 2; day <= 6; ++day)
            AddLembrete(Make(2032, 4, day, 8, 0, RepeatNone,
                             qPrintable(QStringLiteral("vai %1").arg(day))));
        Run r = configure(calendar);
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        r = cmd({QStringLiteral("sincronizar")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        const QStringList all = StoreLines();
        QCOMPARE(ServerLines(*server_, calendar), all);
        auto loseOnServer = [&] {
            const auto items = server_->items(calendar);
            for (auto it = items.begin(); it != items.end(); ++it)
                if (it.value().contains("SUMMARY:vai"))
                    QCOMPARE(server_->request("DELETE",
                                              calendar.resolved(QUrl(QString::fromUtf8(it.key()))))
                                     .status /
                                 100,
                             2);
        };
        loseOnServer();
        r = cmd({QStringLiteral("sincronizar")});
        QCOMPARE(r.code, 2);
        QVERIFY2((r.out + r.err).contains(QStringLiteral("--devolver-exclusoes")) &&
                     (r.out + r.err).contains(QStringLiteral("--confirmar-exclusoes")),
                 qPrintable(r.out + r.err));
        QCOMPARE(StoreLines(), all);
        // The window's words stay free of the command line.
        QVERIFY(!agent()->Error().contains(QStringLiteral("tq30-cmd")));

        QCOMPARE(cmd({QStringLiteral("sincronizar"), QStringLiteral("--devolver-exclusoes"),
                      QStringLiteral("--confirmar-exclusoes")})
                     .code,
                 2);
        r = cmd({QStringLiteral("sincronizar"), QStringLiteral("--devolver-exclusoes")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(StoreLines(), all);
        QCOMPARE(ServerLines(*server_, calendar), all);

        loseOnServer();
        r = cmd({QStringLiteral("sincronizar"), QStringLiteral("--confirmar-exclusoes")});
        QVERIFY2(r.code == 0, qPrintable(r.out + r.err));
        QCOMPARE(StoreLines(), QStringList{"2032-04-01 08:00|0|fica"});
        QCOMPARE(ServerLines(*server_, calendar), StoreLines());
    }
};

QTEST_MAIN(TestSyncCommands)
#include "test_sync_commands.moc"
