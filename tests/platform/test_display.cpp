// The window system the programs ask for: X11 through XWayland in a Wayland session, unless the
// user chose, and native Wayland without XWayland.
#include "platform/display.h"

#include <QMap>
#include <QtTest>

// Checks how the window system is chosen, first as a decision over an invented environment and
// then in the real process. The choice rows fill a DisplayEnvironment with callbacks over a map of
// variables and a list of sockets, so the answer doesn't depend on the machine running the test.
// The process rows change real variables, call ChoosePlatformForProcess and read QT_QPA_PLATFORM
// back.
class TestDisplay : public QObject {
    Q_OBJECT

private slots:
    void choice_data() {
        QTest::addColumn<QStringList>("variables"); // NAME=value
        QTest::addColumn<QStringList>("sockets");   // X11 sockets that exist
        QTest::addColumn<bool>("platformArgument");
        QTest::addColumn<QByteArray>("chosen");
        const QStringList x0{"/tmp/.X11-unix/X0"};
        QTest::newRow("Wayland with XWayland")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << x0 << false
            << QByteArray("xcb");
        // The screen number plays no part in the socket's name: :0.0 has to lead to X0, just as :0
        // does.
        QTest::newRow("Wayland with XWayland, screen number")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0.0"} << x0 << false
            << QByteArray("xcb");
        QTest::newRow("session type only")
            << QStringList{"XDG_SESSION_TYPE=wayland", "DISPLAY=:1"}
            << QStringList{"/tmp/.X11-unix/X1"} << false << QByteArray("xcb");
        // With a host before the colon no local socket is needed: the list is empty and the answer
        // is still xcb.
        QTest::newRow("remote X display")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=host:0"} << QStringList{} << false
            << QByteArray("xcb");
        // X0 exists here, yet without DISPLAY the socket alone must not bring in xcb.
        QTest::newRow("Wayland without XWayland")
            << QStringList{"WAYLAND_DISPLAY=wayland-0"} << x0 << false << QByteArray();
        // Display :3 would need X3, which is not in the list; the X0 that is there must not count
        // for it.
        QTest::newRow("stale DISPLAY, no socket")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:3"} << x0 << false
            << QByteArray();
        QTest::newRow("user chose wayland")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=wayland"}
            << x0 << false << QByteArray();
        QTest::newRow("user chose offscreen")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0", "QT_QPA_PLATFORM=offscreen"}
            << x0 << false << QByteArray();
        QTest::newRow("-platform on the command line")
            << QStringList{"WAYLAND_DISPLAY=wayland-0", "DISPLAY=:0"} << x0 << true << QByteArray();
        QTest::newRow("X11 session")
            << QStringList{"DISPLAY=:0", "XDG_SESSION_TYPE=x11"} << x0 << false << QByteArray();
        QTest::newRow("nothing") << QStringList{} << QStringList{} << false << QByteArray();
    }
    void choice() {
        QFETCH(QStringList, variables);
        QFETCH(QStringList, sockets);
        QFETCH(bool, platformArgument);
        QFETCH(QByteArray, chosen);
        QMap<QByteArray, QByteArray> vars;
        // Section 0 is the name and everything from section 1 on is the value, so a value with its
        // own equals sign stays whole.
        for (const QString& v : std::as_const(variables))
            vars.insert(v.section(QLatin1Char('='), 0, 0).toLatin1(),
                        v.section(QLatin1Char('='), 1).toLatin1());
        platform::DisplayEnvironment env;
        // A name missing from the map gives an empty array, so unset and empty look alike to
        // ChoosePlatform.
        env.variable = [&](const char* name) { return vars.value(QByteArray(name)); };
        env.exists = [&](const QString& path) { return sockets.contains(path); };
        env.platformArgument = platformArgument;
        QCOMPARE(platform::ChoosePlatform(env), chosen);
    }

    // The process itself: the choice lands in QT_QPA_PLATFORM, and a user's choice stays.
    void process_data() {
        QTest::addColumn<QByteArray>("userChoice");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("unset") << QByteArray() << QByteArray("xcb");
        QTest::newRow("set") << QByteArray("wayland") << QByteArray("wayland");
    }
    void process() {
        QFETCH(QByteArray, userChoice);
        QFETCH(QByteArray, after);
        const QByteArray saved = qgetenv("QT_QPA_PLATFORM");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        // A remote display needs no socket here.
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        qputenv("DISPLAY", "host:0");
        if (userChoice.isEmpty())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", userChoice);
        char name[] = "tq30";
        char* argv[] = {name, nullptr};
        platform::ChoosePlatformForProcess(1, argv);
        // Read before the variables are put back and compared after: a failing QCOMPARE returns at
        // once and would leave the changed environment to the next row.
        const QByteArray result = qgetenv("QT_QPA_PLATFORM");
        qputenv("QT_QPA_PLATFORM", saved);
        savedWayland.isEmpty() ? qunsetenv("WAYLAND_DISPLAY")
                               : qputenv("WAYLAND_DISPLAY", savedWayland);
        savedDisplay.isEmpty() ? qunsetenv("DISPLAY") : qputenv("DISPLAY", savedDisplay);
        QCOMPARE(result, after);
    }
};

QTEST_GUILESS_MAIN(TestDisplay)
#include "test_display.moc"
