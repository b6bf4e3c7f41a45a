// The desktop notifications beside the alarm windows, against a notification server of the
// test's own on a private session bus: what is posted for each due reminder and for a flood,
// the actions acting on the right window, withdrawal when a window is answered, and the alarm
// windows alone, with no word about it, when no server answers or it refuses.
#include "app/tq30_avisos.h"
#include "app/tq30_main.h"
#include "cmd/tq30_cmd.h"
#include "platform/registry.h"
#include "platform/safefile.h"
#include "platform/sound.h"
#include "remote/tq30_remote.h"
#include "store/tq30_data.h"
#include "tests/avisos/avisostest.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_adiar/tq30_adiar.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFileInfo>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace testsupport;
using avisostest::AlarmWindows;
using avisostest::Reminder;

// What a notification server does, recorded.
class FakeServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Note {
        uint id, replaces;
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Note> notes;
    QList<uint> closes;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
    bool refuse = false;
    int pings = 0;
    uint next = 1;

    void reset() {
        notes.clear();
        closes.clear();
        capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
        refuse = false;
    }
    void invoke(uint id, const QString& key) { emit ActionInvoked(id, key); }
    void dismiss(uint id) { emit NotificationClosed(id, 2); }

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not now"));
            return 0;
        }
        const uint id = replaces ? replaces : next++;
        notes.append({id, replaces, app, icon, summary, body, actions, hints});
        return id;
    }
    void CloseNotification(uint id) {
        closes << id;
        emit NotificationClosed(id, 3);
    }
    // The test's own round trip: every call sent before it has been handled.
    void Ping() { ++pings; }

signals:
    void ActionInvoked(uint id, const QString& key);
    void NotificationClosed(uint id, uint reason);
};

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");

TDateTime at(int y, int mo, int d, int h, int mi) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

TformLembrete* windowOf(const QByteArray& text) {
    for (TformLembrete* w : AlarmWindows())
        if (w->Lembrete.Text == text) return w;
    return nullptr;
}

QList<TLembrete> stored() {
    QList<TLembrete> all;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        all << r;
    }
    return all;
}

bool sameRecords(const QList<TLembrete>& a, const QList<TLembrete>& b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].DateTime != b[i].DateTime || a[i].Repeat != b[i].Repeat || a[i].Text != b[i].Text)
            return false;
    return true;
}

// tq30-cmd as the running program carries it out: its exit code and its answer.
remote::TAnswer command(const QStringList& line) {
    remote::Fields request;
    remote::TAnswer refused;
    if (!cmd::ParseCommandLine(line, request, refused)) return refused;
    return cmd::RunRequest(request);
}

const QByteArray Remedio = "Tomar o rem\xe9"
                           "dio";
const QByteArray Reuniao = "Reuni\xe3o com a equipe";

} // namespace

class TestAvisos : public QObject {
    Q_OBJECT

    QTemporaryDir busDir_;
    QProcess bus_;
    QString address_;
    std::unique_ptr<QDBusConnection> serverBus_;
    FakeServer server_;

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<MessageBoxRecorder> boxes_;
    std::unique_ptr<FakeClock> clock_;
    std::unique_ptr<DatePattern> pattern_;
    QStringList sounds_;

    void check() { formTQ30->timerChecaTimer(); }
    void minuteOn() {
        clock_->advanceSeconds(60);
        check();
    }
    // Waits until the program's calls sent so far have been routed (answered, or refused by
    // the bus when no server is there) and the program has seen the answers: round trips to
    // the server's own connection, which holds no well-known name the test may take away.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            const int before = server_.pings;
            QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
                serverBus_->baseService(), QStringLiteral("/org/freedesktop/Notifications"),
                Service, QStringLiteral("Ping")));
            QTRY_VERIFY_WITH_TIMEOUT(server_.pings > before, 20000);
            QCoreApplication::processEvents();
        }
    }
    static QString busId() {
        const QDBusMessage r = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        return r.arguments().value(0).toString();
    }
    bool serve(bool on) {
        if (on) {
            return serverBus_->registerService(Service);
        }
        return serverBus_->unregisterService(Service);
    }
    // The notification whose body holds `text` (Windows-1252 letters are Latin-1's here).
    const FakeServer::Note* noteFor(const QByteArray& text) {
        for (const auto& n : server_.notes)
            if (n.body.contains(QString::fromLatin1(text))) return &n;
        return nullptr;
    }

private slots:
    void initTestCase() {
        if (!RequireTools({QStringLiteral("dbus-daemon")})) return;
        address_ = QString::fromLatin1(avisostest::StartBareBus(bus_, busDir_));
        QVERIFY(!address_.isEmpty());
        // Before anything of the program reaches the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLatin1());
        serverBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("server")));
        QVERIFY(serverBus_->isConnected());
        QVERIFY(serverBus_->registerObject(
            QStringLiteral("/org/freedesktop/Notifications"), &server_,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(serve(true));
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(Service));
    }
    void cleanupTestCase() {
        serverBus_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        StopProcess(bus_);
    }

    void init() {
        // The settings as on a first start (a key without "WaveFile" would silence the alarm).
        QFile::remove(platform::RegistryKey::FileFor(ConfigKeyPath));
        server_.reset();
        dir_ = std::make_unique<TempProgramDir>(true);
        boxes_ = std::make_unique<MessageBoxRecorder>();
        clock_ = std::make_unique<FakeClock>(QDateTime(QDate(2024, 3, 14), QTime(7, 30, 0)));
        pattern_ = std::make_unique<DatePattern>(QStringLiteral("dd/MM/yyyy"));
        sounds_.clear();
        platform::SetPlayWaveHook([this](const QString& path) { sounds_ << path; });
        SetTrayAvailableProbe([] { return true; });
        SetReminderScreenSize([] { return QSize(1024, 768); });
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
    }
    void cleanup() {
        if (formTQ30) FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetReminderScreenSize({});
        SetTrayAvailableProbe({});
        platform::SetPlayWaveHook({});
        pattern_.reset();
        clock_.reset();
        boxes_.reset();
        dir_.reset();
        QFile::remove(platform::RegistryKey::FileFor(ConfigKeyPath));
        QVERIFY(serverBus_->interface()->isServiceRegistered(Service) || serve(true));
        settle(); // what the program withdrew as it ended reaches the server in this test
    }

    // One notification for each reminder falling due, however it came into the store: its
    // date, time, repetition and text as the window shows them, the Portuguese actions, no
    // sound of the server's own, the program's icon. A later check posts nothing again.
    void onePerDueReminder_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("written in a window") << "window";
        QTest::newRow("a batch (import, sync)") << "batch";
        QTest::newRow("tq30-cmd novo") << "cmd";
    }
    void onePerDueReminder() {
        QFETCH(QString, way);
        TLembrete daily = Reminder(Reuniao);
        daily.Repeat = RepeatDaily;
        const TLembrete later = Reminder("Amanh\xe3", at(2024, 3, 15, 7, 30));
        if (way == QLatin1String("window")) {
            AddLembrete(Reminder(Remedio));
            AddLembrete(daily);
            AddLembrete(later);
        } else if (way == QLatin1String("batch")) {
            AddLembretes({Reminder(Remedio), daily, later});
        } else {
            for (const QStringList& line :
                 {QStringList{QStringLiteral("novo"), QStringLiteral("14/03/2024"),
                              QStringLiteral("07:30"), QStringLiteral("Tomar o remédio")},
                  QStringList{QStringLiteral("novo"), QStringLiteral("14/03/2024"),
                              QStringLiteral("07:30"), QStringLiteral("--repetir"),
                              QStringLiteral("diaria"), QStringLiteral("Reunião com a equipe")},
                  QStringList{QStringLiteral("novo"), QStringLiteral("15/03/2024"),
                              QStringLiteral("07:30"), QStringLiteral("Amanhã")}}) {
                QCOMPARE(command(line).Code, int(cmd::ExitOk));
            }
        }
        check();
        QCOMPARE(AlarmWindows().size(), 2);
        QCOMPARE(sounds_.size(), 1); // the program's own sound, as always
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 2, 20000);
        settle();
        QCOMPARE(server_.notes.size(), 2);

        const FakeServer::Note* plain = noteFor(Remedio);
        const FakeServer::Note* repeating = noteFor(Reuniao);
        QVERIFY(plain && repeating);
        QCOMPARE(plain->summary, QStringLiteral("Lembrete: 14/03/2024 07:30"));
        QCOMPARE(plain->body, QStringLiteral("Tomar o remédio"));
        QCOMPARE(repeating->summary, QStringLiteral("Lembrete: 14/03/2024 07:30 (Diária)"));
        QCOMPARE(repeating->body, QStringLiteral("Reunião com a equipe"));
        for (const FakeServer::Note* n : {plain, repeating}) {
            QCOMPARE(n->actions, (QStringList{"default", "Abrir", "adiar", "Adiar"}));
            QCOMPARE(n->hints.value(QStringLiteral("suppress-sound")).toBool(), true);
            QVERIFY(n->hints.contains(QStringLiteral("image-data")));
            QCOMPARE(n->icon, QStringLiteral("br.com.ostrel.TavolimQuenar3"));
            QCOMPARE(n->hints.value(QStringLiteral("desktop-entry")).toString(),
                     QStringLiteral("br.com.ostrel.TavolimQuenar3"));
            QCOMPARE(n->replaces, 0u);
        }
        QVERIFY(plain->id != repeating->id);
        QVERIFY(noteFor("Amanh\xe3") == nullptr);
        QVERIFY(boxes_->seen.isEmpty());

        // Still shown: nothing again at the next checks.
        minuteOn();
        minuteOn();
        settle();
        QCOMPARE(server_.notes.size(), 2);
        QVERIFY(server_.closes.isEmpty());
    }

    // A server without actions gets none; one that speaks markup gets the text escaped.
    void serverCapabilities() {
        server_.capabilities = {QStringLiteral("body"), QStringLiteral("body-markup")};
        AddLembrete(Reminder("<b>Caf\xe9</b> & p\xe3o"));
        check();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 1, 20000);
        QVERIFY(server_.notes[0].actions.isEmpty());
        QCOMPARE(server_.notes[0].body, QStringLiteral("&lt;b&gt;Café&lt;/b&gt; &amp; pão"));
    }

    // "Adiar" on the notification puts off that very alarm as the window's own menu would
    // (its first length, 5 minutes): the window goes, the notification is withdrawn, the other
    // alarm and every stored reminder stay as they were; when the time is up the window and a
    // new notification come back.
    void snoozeFromNotification() {
        AddLembrete(Reminder(Remedio));
        AddLembrete(Reminder(Reuniao));
        check();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 2, 20000);
        const QList<TLembrete> before = stored();
        TformLembrete* w = windowOf(Remedio);
        TformLembrete* other = windowOf(Reuniao);
        QVERIFY(w && other);
        QTRY_VERIFY(w->isVisible() && other->isVisible());
        auto* snooze = w->findChild<TAdiar*>();
        QVERIFY(snooze);
        const uint id = noteFor(Remedio)->id;
        const uint otherId = noteFor(Reuniao)->id;

        server_.invoke(id, QStringLiteral("adiar"));
        QTRY_VERIFY_WITH_TIMEOUT(snooze->Snoozed(), 20000);
        QCOMPARE(snooze->Until(), clock_->now.addSecs(5 * 60));
        QVERIFY(!w->isVisible());
        QVERIFY(other->isVisible());
        QVERIFY(!other->findChild<TAdiar*>()->Snoozed());
        QTRY_COMPARE_WITH_TIMEOUT(server_.closes, QList<uint>{id}, 20000);
        QVERIFY(sameRecords(stored(), before));

        // Another action on the withdrawn one, or on one never ours, does nothing.
        server_.invoke(id, QStringLiteral("adiar"));
        server_.invoke(9999, QStringLiteral("adiar"));
        settle();
        QVERIFY(!w->isVisible());
        QVERIFY(other->isVisible());

        clock_->advanceSeconds(5 * 60);
        snooze->CheckTime();
        QVERIFY(w->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 3, 20000);
        QCOMPARE(server_.notes[2].body, QStringLiteral("Tomar o remédio"));
        QVERIFY(!server_.closes.contains(otherId));
        QVERIFY(sameRecords(stored(), before));
    }

    // "Abrir" (the click on the notification, its default action) brings that alarm window
    // forward, also from the tray; the notification stays until the window is answered.
    void openFromNotification() {
        const QString key = QStringLiteral("default");
        AddLembrete(Reminder(Remedio));
        check();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 1, 20000);
        TformLembrete* w = windowOf(Remedio);
        QVERIFY(w);
        MinimizeApplication();
        QTRY_VERIFY(!w->isVisible());
        server_.invoke(server_.notes[0].id, key);
        QTRY_VERIFY_WITH_TIMEOUT(w->isVisible(), 20000);
        QVERIFY(!ApplicationMinimized());
        QVERIFY(!w->findChild<TAdiar*>()->Snoozed());
        settle();
        QVERIFY(server_.closes.isEmpty());
        QCOMPARE(AlarmWindows().size(), 1);
    }

    // Answering the window in any of its ways withdraws its notification, and only its own.
    void answeringWithdraws_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Excluir") << "Excluir";
        QTest::newRow("OK") << "OK";
        QTest::newRow("Esc (left due)") << "Esc";
        QTest::newRow("Adiar from the window's menu") << "Adiar";
        QTest::newRow("the list's Alterar") << "Alterar";
        QTest::newRow("closed by a restore") << "restore";
    }
    void answeringWithdraws() {
        QFETCH(QString, answer);
        AddLembrete(Reminder(Remedio));
        AddLembrete(Reminder(Reuniao));
        check();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 2, 20000);
        const uint id = noteFor(Remedio)->id;
        const uint otherId = noteFor(Reuniao)->id;
        TformLembrete* w = windowOf(Remedio);
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());

        if (answer == QLatin1String("Excluir")) {
            boxes_->answers << platform::IDYES;
            w->findChild<QPushButton*>(QStringLiteral("bAlternate"))->click();
        } else if (answer == QLatin1String("OK")) {
            w->findChild<QPushButton*>(QStringLiteral("bOK"))->click();
        } else if (answer == QLatin1String("Esc")) {
            QTest::keyClick(w, Qt::Key_Escape);
        } else if (answer == QLatin1String("Adiar")) {
            w->findChild<TAdiar*>()->Snooze(10);
        } else if (answer == QLatin1String("Alterar")) {
            w->SwitchToEdit();
        } else {
            CloseReminderWindows();
        }
        QTRY_VERIFY_WITH_TIMEOUT(server_.closes.contains(id), 20000);
        settle();
        if (answer == QLatin1String("restore"))
            QCOMPARE(server_.closes.size(), 2);
        else
            QCOMPARE(server_.closes, QList<uint>{id});
        QCOMPARE(server_.notes.size(), 2);
        if (answer != QLatin1String("restore")) QVERIFY(windowOf(Reuniao)->isVisible());

        // Left due (Esc): the next check opens it again, with a notification again.
        if (answer == QLatin1String("Esc")) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            minuteOn();
            QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 3, 20000);
            QCOMPARE(server_.notes[2].body, QStringLiteral("Tomar o remédio"));
            QVERIFY(!server_.closes.contains(otherId));
        }
    }

    // A window answered before the server said which notification it made: withdrawn as
    // soon as it says.
    void answeredWhilePosting() {
        AddLembrete(Reminder(Remedio));
        check();
        TformLembrete* w = windowOf(Remedio);
        QVERIFY(w);
        QTest::keyClick(w, Qt::Key_Escape); // before the event loop brings the answer
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(server_.closes, QList<uint>{server_.notes[0].id}, 20000);
    }

    // A notification the user dismissed on the desktop is not posted again while its window
    // stays; the window is untouched.
    void dismissedOnDesktop() {
        AddLembrete(Reminder(Remedio));
        check();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 1, 20000);
        server_.dismiss(server_.notes[0].id);
        settle();
        minuteOn();
        settle();
        QCOMPARE(server_.notes.size(), 1);
        QVERIFY(windowOf(Remedio)->isVisible());
        // Answering the window later withdraws nothing more.
        QTest::keyClick(windowOf(Remedio), Qt::Key_Escape);
        settle();
        QVERIFY(server_.closes.isEmpty());
    }

    // What the server shows is noted in the private runtime folder while the program runs
    // (each id with the bus and the server that gave it); at the end everything is withdrawn
    // before the windows go, and the note with it.
    void endWithdrawsEverything() {
        AddLembrete(Reminder(Remedio));
        AddLembrete(Reminder(Reuniao));
        check();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 2, 20000);
        settle();
        const QString note = DesktopNoticesNotePath(QFileInfo(IdxPath).absolutePath());
        QVERIFY(!note.isEmpty());
        QFile f(note);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const std::map<uint, QString> noted = ParseNoticesNote(f.readAll());
        f.close();
        QCOMPARE(noted.size(), size_t(2));
        for (const FakeServer::Note& n : server_.notes)
            QCOMPARE(noted.at(n.id), busId() + QLatin1Char(' ') + serverBus_->baseService());
        QCOMPARE(QFileInfo(note).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());

        FinishProgram();
        QVERIFY(!QFileInfo::exists(note));
        settle();
        QList<uint> closed = server_.closes;
        std::sort(closed.begin(), closed.end());
        QCOMPARE(closed, (QList<uint>{server_.notes[0].id, server_.notes[1].id}));
    }

    // A start after a crash closes what the note names, but only where the same server on the
    // same bus still serves: ids of another bus or another server are someone else's.
    void leftoversClosedAtNextStart() {
        FinishProgram();
        const QString note = DesktopNoticesNotePath(QFileInfo(IdxPath).absolutePath());
        const QString here = busId() + QLatin1Char(' ') + serverBus_->baseService();
        QVERIFY(platform::WriteFileAtomically(
            note,
            FormatNoticesNote(
                {{77, here},
                 {78, busId() + QStringLiteral(" :1.9999")},
                 {79, QStringLiteral("outro-barramento ") + serverBus_->baseService()}}) +
                "lixo\n" + here.toUtf8() + " 0\n" + here.toUtf8() + " -5\n",
            true));
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());
        QTRY_COMPARE_WITH_TIMEOUT(server_.closes, QList<uint>{77}, 20000);
        settle();
        QCOMPARE(server_.closes, QList<uint>{77});
        QVERIFY(server_.notes.isEmpty());
        // Once this process notes what it shows (nothing), the note goes.
        check();
        settle();
        QVERIFY(!QFileInfo::exists(note));
    }

    void noteLines_data() {
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<QString>("parsed");
        QTest::newRow("two") << QByteArray("bus :1.5 3\nbus :1.5 12\n")
                             << QStringLiteral("3=bus :1.5;12=bus :1.5");
        QTest::newRow("no end of line") << QByteArray("b :1.2 7") << QStringLiteral("7=b :1.2");
        QTest::newRow("damaged") << QByteArray("\n b :1.2 7\nb :1.2\nb :1.2 x\nb :1.2 0\n"
                                               "b :1.2 4294967296\nb  :1.2 8\nb :1.2 9 9\n")
                                 << QString();
        QTest::newRow("binary") << QByteArray("\xff\x00\x01 \x02 5\n", 9) << QString();
    }
    void noteLines() {
        QFETCH(QByteArray, note);
        QFETCH(QString, parsed);
        const std::map<uint, QString> shown = ParseNoticesNote(note);
        QStringList out;
        for (const auto& [id, server] : shown)
            out << QStringLiteral("%1=%2").arg(id).arg(server);
        QCOMPARE(out.join(QLatin1Char(';')), parsed);
        QCOMPARE(ParseNoticesNote(FormatNoticesNote(shown)), shown);
    }

    // 2,000 overdue reminders: the ten alarm windows as always, and one notification that
    // tells how many wait, kept up to date in place as they are answered; none of their own.
    void floodGivesOneSummary() {
        std::vector<TLembrete> many;
        for (int i = 0; i < 2000; ++i)
            many.push_back(Reminder("Vencido " + QByteArray::number(i),
                                    at(2024, 3, 1, 8, 0) + i / (24.0 * 60.0)));
        AddLembretes(many);
        check();
        QCOMPARE(AlarmWindows().size(), MaxAlarmWindows);
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 1, 20000);
        settle();
        QCOMPARE(server_.notes.size(), 1);
        const FakeServer::Note first = server_.notes[0];
        QCOMPARE(first.summary, QStringLiteral("2000 lembretes vencidos"));
        QVERIFY2(first.body.startsWith(QStringLiteral("10 estão abertos e 1990 aguardam.")),
                 qPrintable(first.body));
        QCOMPARE(first.actions, (QStringList{"default", "Abrir"}));
        QCOMPARE(first.hints.value(QStringLiteral("suppress-sound")).toBool(), true);

        minuteOn();
        settle();
        QCOMPARE(server_.notes.size(), 1);

        // One answered: the next check opens the next one and the summary says so, in place.
        boxes_->answers << platform::IDYES;
        AlarmWindows().first()->findChild<QPushButton*>(QStringLiteral("bAlternate"))->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        minuteOn();
        QCOMPARE(AlarmWindows().size(), MaxAlarmWindows);
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 2, 20000);
        QCOMPARE(server_.notes[1].replaces, first.id);
        QCOMPARE(server_.notes[1].summary, QStringLiteral("1999 lembretes vencidos"));
        QVERIFY(server_.closes.isEmpty());

        // Its click brings the alarm windows up from the tray, but for one put off.
        TAdiar* putOff = AlarmWindows().last()->findChild<TAdiar*>();
        putOff->Snooze(15);
        MinimizeApplication();
        server_.invoke(first.id, QStringLiteral("default"));
        QTRY_VERIFY_WITH_TIMEOUT(AlarmWindows().first()->isVisible(), 20000);
        for (TformLembrete* w : AlarmWindows())
            QCOMPARE(w->isVisible(), w != AlarmWindows().last());
        QVERIFY(putOff->Snoozed());
    }

    // No server on the bus, or one that refuses: the alarm windows and their sound alone,
    // nothing said about it, and the windows answer as always.
    void withoutServer_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("none on the bus") << "none";
        QTest::newRow("refuses") << "refuses";
    }
    void withoutServer() {
        QFETCH(QString, server);
        if (server == QLatin1String("none"))
            QVERIFY(serve(false));
        else
            server_.refuse = true;
        AddLembrete(Reminder(Remedio));
        AddLembrete(Reminder(Reuniao));
        const QList<TLembrete> before = stored();
        check();
        QCOMPARE(AlarmWindows().size(), 2);
        QCOMPARE(sounds_.size(), 1);
        QTRY_VERIFY(windowOf(Remedio)->isVisible());
        settle(); // the bus has refused the program's calls (or the server its own)
        if (server == QLatin1String("none")) QVERIFY(serve(true));
        settle();
        QVERIFY(server_.notes.isEmpty());
        QVERIFY(boxes_->seen.isEmpty());
        QVERIFY(sameRecords(stored(), before));

        QTest::keyClick(windowOf(Remedio), Qt::Key_Escape);
        settle();
        QVERIFY(server_.closes.isEmpty());
        QCOMPARE(AlarmWindows().size(), 1);
        QVERIFY(boxes_->seen.isEmpty());
    }

    // Turned off with tq30-cmd (a setting; the program reads it at each check): nothing
    // posted, what was shown withdrawn, the windows and their sound as always, and the other
    // settings (the alarm sound) kept; on again, it posts.
    void turnedOff() {
        const QString notificacoes = QStringLiteral("notificacoes");
        QCOMPARE(command({notificacoes}).Text,
                 QByteArray("Notificações na área de trabalho: ligadas.\n"));
        QCOMPARE(command({notificacoes, QStringLiteral("talvez")}).Code, int(cmd::ExitRefused));
        QCOMPARE(command({notificacoes, QStringLiteral("ligar"), QStringLiteral("x")}).Code,
                 int(cmd::ExitRefused));
        QVERIFY(!cmd::ChangesStore({"notificacoes"}));
        AddLembrete(Reminder(Remedio));
        check();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 1, 20000);
        const TConfig before = LoadConfig();

        const remote::TAnswer off = command({notificacoes, QStringLiteral("desligar")});
        QCOMPARE(off.Code, int(cmd::ExitOk));
        QCOMPARE(off.Text, QByteArray("Notificações na área de trabalho: desligadas.\n"));
        QVERIFY(!LoadDesktopNotifications());
        const TConfig after = LoadConfig();
        QCOMPARE(after.WaveFile, before.WaveFile);
        QVERIFY(!after.WaveFile.isEmpty());
        QCOMPARE(after.ShowInfo, before.ShowInfo);
        QCOMPARE(after.BackColor, before.BackColor);
        minuteOn();
        QTRY_COMPARE_WITH_TIMEOUT(server_.closes, QList<uint>{server_.notes[0].id}, 20000);
        AddLembrete(Reminder(Reuniao));
        sounds_.clear();
        minuteOn();
        QCOMPARE(AlarmWindows().size(), 2);
        QCOMPARE(sounds_.size(), 1);
        settle();
        QCOMPARE(server_.notes.size(), 1);

        QCOMPARE(command({notificacoes, QStringLiteral("ligar")}).Code, int(cmd::ExitOk));
        QVERIFY(LoadDesktopNotifications());
        AddLembrete(Reminder("Outro"));
        minuteOn();
        QTRY_COMPARE_WITH_TIMEOUT(server_.notes.size(), 2, 20000);
        QCOMPARE(server_.notes[1].body, QStringLiteral("Outro")); // none belated for the others
        settle();
        QCOMPARE(server_.notes.size(), 2);
    }
};

QTEST_MAIN(TestAvisos)
#include "test_avisos.moc"
