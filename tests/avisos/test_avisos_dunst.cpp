// The desktop notifications with a real notification server: dunst on Xvfb, on a private
// session bus. Its context menu (through a menu program of the test's own) shows the actions'
// Portuguese labels and picks "Adiar"; its history, read with dunstctl, holds what was shown.
#include "app/tq30_main.h"
#include "platform/sound.h"
#include "store/tq30_data.h"
#include "tests/avisos/avisostest.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_adiar/tq30_adiar.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace testsupport;

// Drives reminder alarms from the due check to a notification on screen, an action picked there,
// and back to the alarm window. The setup starts the bus, the X server and dunst in that order,
// because dunst needs the address and display of the other two. One test runs the program inside
// this process with a fake clock; the other runs copied executables as separate processes. Both
// read results through dunstctl and the file written by the menu script. They share one dunst and
// run in declaration order, so the later test compares counts with those it found at its start.
class TestAvisosDunst : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after the directory, so they are destroyed before it is: no child is left running
    // on files already removed.
    QProcess bus_, xvfb_, dunst_;
    QString address_, display_;

    // Built anew on each call from the current address and display, so children started before
    // both are set would get empty values. The home and configuration folders point into the
    // test's directory, which makes dunst read the dunstrc written there. WAYLAND_DISPLAY goes
    // because dunst would otherwise prefer Wayland to the X display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.path() + QStringLiteral("/config"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }
    QByteArray dunstctl(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("dunstctl"), args);
        // The program under test answers nothing here, but the server's signals to it are
        // read as the event loop runs.
        while (!p.waitForFinished(50))
            QCoreApplication::processEvents();
        return p.readAllStandardOutput();
    }
    // Text that is not a number also gives 0, so a wait for zero proves something only after a
    // higher count has been seen.
    int displayed() {
        return dunstctl({QStringLiteral("count"), QStringLiteral("displayed")}).trimmed().toInt();
    }
    // (summary, body) of each notification in dunst's history.
    QList<QPair<QString, QString>> history() {
        QList<QPair<QString, QString>> out;
        const QJsonObject doc =
            QJsonDocument::fromJson(dunstctl({QStringLiteral("history")})).object();
        // dunst nests the history as an array inside the "data" array, and wraps each field in an
        // object with its own "data". Qt's JSON getters give empty values for missing parts, so an
        // unusable reply ends as an empty list, not a crash.
        for (const QJsonValue& n : doc.value(QStringLiteral("data")).toArray().at(0).toArray()) {
            const QJsonObject o = n.toObject();
            out.append({o.value(QStringLiteral("summary"))
                            .toObject()
                            .value(QStringLiteral("data"))
                            .toString(),
                        o.value(QStringLiteral("body"))
                            .toObject()
                            .value(QStringLiteral("data"))
                            .toString()});
        }
        return out;
    }
    // The visible windows titled like the program's, as the X server lists them.
    int visibleWindows() {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("Tavolim Quenar 3.0")});
        p.waitForFinished(10000);
        // xdotool prints one window id per line; skipping empty parts keeps the final newline from
        // counting, so "123\n456\n" gives 2.
        return int(QString::fromLatin1(p.readAllStandardOutput())
                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                       .size());
    }
    // tq30-cmd of the program folder: its exit code and what it printed.
    QPair<int, QString> tq30cmd(const QString& folder, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(environment());
        // The name is appended directly, so the folder must end with a slash.
        p.start(folder + QStringLiteral("tq30-cmd"), args);
        // A program that fails to start or runs past 30 seconds gives -1 and no text, which no
        // caller can take for success.
        if (!p.waitForFinished(30000)) return {-1, QString()};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
    }
    // Empty until the menu script has run, so callers can poll it.
    QString menuSeen() const {
        QFile f(dir_.path() + QStringLiteral("/menu.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private slots:
    void initTestCase() {
        if (!RequireTools({QStringLiteral("dbus-daemon"), QStringLiteral("Xvfb"),
                           QStringLiteral("dunst"), QStringLiteral("dunstctl")}))
            return;
        address_ = QString::fromLatin1(avisostest::StartBareBus(bus_, dir_));
        QVERIFY(!address_.isEmpty());
        // Qt opens its session bus connection on first use and keeps it, so this must come before
        // the sessionBus() call below; otherwise this process would talk to another bus than
        // dunst.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLatin1());

        display_ = StartXvfb(xvfb_);
        QVERIFY(!display_.isEmpty());

        // Notifications stay until withdrawn; the context menu goes to our menu program, which
        // keeps what it was offered and picks the first "Adiar".
        const QString menu = dir_.path() + QStringLiteral("/menu.sh");
        QFile script(menu);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // dunst writes the menu entries to the program's standard input and runs the action of the
        // line it prints. The entries go to the file first, so grep can search them and the tests
        // can read them afterwards.
        script.write("#!/bin/sh\ncat > '" + QFile::encodeName(dir_.path()) +
                     "/menu.txt'\ngrep -m1 Adiar '" + QFile::encodeName(dir_.path()) +
                     "/menu.txt'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(QDir().mkpath(dir_.path() + QStringLiteral("/config/dunst")));
        QFile rc(dir_.path() + QStringLiteral("/config/dunst/dunstrc"));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        // Without the zero timeout, notifications would expire and the displayed counts would fall
        // without the program withdrawing anything.
        rc.write("[global]\n    dmenu = " + QFile::encodeName(menu) +
                 "\n[urgency_normal]\n    timeout = 0\n");
        rc.close();

        dunst_.setProcessEnvironment(environment());
        dunst_.setProcessChannelMode(QProcess::ForwardedChannels);
        dunst_.start(QStringLiteral("dunst"), {});
        QVERIFY(dunst_.waitForStarted());
        // A started process has not necessarily claimed its bus name yet; a notification sent
        // before that could find no server.
        QTRY_VERIFY_WITH_TIMEOUT(QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                     QStringLiteral("org.freedesktop.Notifications")),
                                 20000);
    }
    void cleanupTestCase() {
        // Reverse order of the start: dunst goes while its display and bus still exist.
        for (QProcess* p : {&dunst_, &xvfb_, &bus_})
            StopProcess(*p);
    }

    void realServer() {
        TempProgramDir dir(true);
        MessageBoxRecorder boxes;
        // The fixed time makes the expected texts and the snooze's end exact: five minutes from
        // 07:30:00 is 07:35:00.
        FakeClock clock(QDateTime(QDate(2024, 3, 14), QTime(7, 30, 0)));
        DatePattern pattern(QStringLiteral("dd/MM/yyyy"));
        QStringList sounds;
        platform::SetPlayWaveHook([&](const QString& path) { sounds << path; });
        SetTrayAvailableProbe([] { return true; });
        SetReminderScreenSize([] { return QSize(1024, 768); });
        QVERIFY(StartProgram({}));
        QTRY_VERIFY(formTQ30->FirstActivationDone());

        // The literal is split because "d" is a hexadecimal digit and would be read as part of the
        // \xe9 escape. The next text needs no split, as "o" is not one.
        AddLembrete(avisostest::Reminder("Tomar o rem\xe9"
                                         "dio"));
        AddLembrete(avisostest::Reminder("Reuni\xe3o com a equipe"));
        // Called directly, so the test need not wait for the timer. One check opens both windows
        // but plays a single sound.
        formTQ30->timerChecaTimer();
        QCOMPARE(avisostest::AlarmWindows().size(), 2);
        QCOMPARE(sounds.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 2, 20000);

        // "Adiar" picked in dunst's own menu: that window goes, its notification with it.
        dunstctl({QStringLiteral("context")});
        // The shell creates the file before cat fills it, so its mere existence is not enough; a
        // newline shows that an entry has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(menuSeen().contains(QLatin1Char('\n')), 20000);
        const QString menu = menuSeen();
        QVERIFY2(menu.count(QStringLiteral("#Adiar (Lembrete: 14/03/2024 07:30)")) == 2,
                 qPrintable(menu));
        // "Abrir" once for each: the click on the notification, as dunst lists it.
        QVERIFY2(menu.count(QStringLiteral("#Abrir (Lembrete: 14/03/2024 07:30)")) == 2,
                 qPrintable(menu));
        // Both entries carry the same label, so the test does not assume which reminder the menu
        // picked. It searches the windows on each poll until one is snoozed.
        TformLembrete* snoozed = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (TformLembrete* w : avisostest::AlarmWindows())
                    if (w->findChild<TAdiar*>()->Snoozed()) snoozed = w;
                return snoozed != nullptr;
            }(),
            20000);
        QCOMPARE(snoozed->findChild<TAdiar*>()->Until(), clock.now.addSecs(5 * 60));
        QVERIFY(!snoozed->isVisible());
        TformLembrete* other = avisostest::AlarmWindows().first() == snoozed
                                   ? avisostest::AlarmWindows().last()
                                   : avisostest::AlarmWindows().first();
        QVERIFY(other->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 1, 20000);

        // The other answered: withdrawn too; the history holds both as they were shown.
        QTest::keyClick(other, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), 0, 20000);
        const auto shown = history();
        QCOMPARE(shown.size(), 2);
        QStringList bodies;
        for (const auto& [summary, body] : shown) {
            QCOMPARE(summary, QStringLiteral("Lembrete: 14/03/2024 07:30"));
            bodies << body;
        }
        // The history's order depends on which reminder was snoozed first, so the bodies are
        // sorted before the comparison.
        bodies.sort();
        QCOMPARE(bodies, (QStringList{QStringLiteral("Reunião com a equipe"),
                                      QStringLiteral("Tomar o remédio")}));
        QVERIFY(boxes.seen.isEmpty());

        FinishProgram();
        // Objects given to deleteLater() wait for an event loop, and none runs from here on. They
        // are deleted now, while the recorder, clock and hooks they might use still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetReminderScreenSize({});
        SetTrayAvailableProbe({});
        // The hook holds a reference to the local list of sounds, so it must not outlive this
        // method.
        platform::SetPlayWaveHook({});
    }

    // The real programs: a reminder long due, stored by tq30-cmd; the running tq30 posts it,
    // "Adiar" picked in dunst's menu puts its window away and leaves the stored reminder as it
    // was; tq30-cmd turns the notifications off through the running copy.
    void realProgram() {
        if (!RequireTools({QStringLiteral("xdotool")})) return;
        TempProgramDir dir(true);
        for (const char* exe : {"TQ30_EXE", "TQ30_CMD_EXE"}) {
            const QString from = qEnvironmentVariable(exe);
            // The copies keep their file names, since the calls below look for "tq30" and
            // "tq30-cmd" in this folder.
            const QString to = dir.path() + QFileInfo(from).fileName();
            QVERIFY(QFile::copy(from, to));
            QFile::setPermissions(to, QFile::permissions(from));
        }
        const QString text = QStringLiteral("Buscar as crianças na escola");
        QCOMPARE(tq30cmd(dir.path(), {QStringLiteral("novo"), QStringLiteral("01/01/2000"),
                                      QStringLiteral("08:00"), text})
                     .first,
                 0);
        // Kept to be compared after the snooze: an identical listing shows that the stored
        // reminder did not change.
        const QString listed =
            tq30cmd(dir.path(), {QStringLiteral("listar"), QStringLiteral("01/01/2000")}).second;
        QVERIFY2(listed.contains(text), qPrintable(listed));
        // Counted first because dunst is shared with the test above; the checks below look only at
        // the difference.
        const int before = displayed();
        const int windows = visibleWindows();

        QProcess app;
        QProcessEnvironment env = environment();
        // xdotool sees only X windows, so the program must not inherit another Qt platform from
        // the test's environment.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(dir.path() + QStringLiteral("tq30"), {QStringLiteral("MINIMIZE")});
        QVERIFY(app.waitForStarted());
        // The first check, within ten seconds of the start, opens the alarm and posts it.
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), before + 1, 40000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows() > windows, 20000);
        const int shown = visibleWindows();

        // The earlier test may have left its menu here, and the wait below would accept that old
        // text at once.
        QFile::remove(dir_.path() + QStringLiteral("/menu.txt"));
        dunstctl({QStringLiteral("context")});
        QTRY_VERIFY_WITH_TIMEOUT(menuSeen().contains(QLatin1Char('\n')), 20000);
        // Only the label's start and the time are compared, because the date pattern set in the
        // other test does not reach this separate process.
        QVERIFY2(menuSeen().contains(QStringLiteral("#Adiar (Lembrete: ")) &&
                     menuSeen().contains(QStringLiteral(" 08:00)")),
                 qPrintable(menuSeen()));
        QTRY_COMPARE_WITH_TIMEOUT(visibleWindows(), shown - 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(displayed(), before, 20000);
        QCOMPARE(
            tq30cmd(dir.path(), {QStringLiteral("listar"), QStringLiteral("01/01/2000")}).second,
            listed);

        const auto off =
            tq30cmd(dir.path(), {QStringLiteral("notificacoes"), QStringLiteral("desligar")});
        QCOMPARE(off.first, 0);
        QCOMPARE(off.second, QStringLiteral("Notificações na área de trabalho: desligadas.\n"));
        // Asked without an argument, the command reports the state, which must match the answer to
        // turning it off.
        QCOMPARE(tq30cmd(dir.path(), {QStringLiteral("notificacoes")}).second, off.second);
        QCOMPARE(
            tq30cmd(dir.path(), {QStringLiteral("notificacoes"), QStringLiteral("ligar")}).first,
            0);

        app.terminate();
        // The program gets 20 seconds to end after the polite request before it is stopped by the
        // helper.
        if (!app.waitForFinished(20000)) StopProcess(app);
    }
};

// The in-process test opens real windows, so it needs the full application object this macro
// creates, not the GUI-less variant.
QTEST_MAIN(TestAvisosDunst)
#include "test_avisos_dunst.moc"
