// tq30 in a StatusNotifier tray, as KDE Plasma (or GNOME and Xfce with their extension or
// plugin) holds it: the icon is registered with the host over D-Bus, the host draws the menu
// from the exported items, and a single (left) click arrives as Activate, with no double
// click ever. The test is the host: a private session bus, a StatusNotifierWatcher of its own,
// and the real program on Xvfb.
#include "tests/support/testsupport.h"

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

using namespace testsupport;

// The watcher a StatusNotifier host runs: items register with it.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    QStringList registered; // "sender service"
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return registered; }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        registered << message.service() + QLatin1Char(' ') + service;
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();
};

namespace {

// Labels of a com.canonical.dbusmenu layout's children, in order; "-" for a separator.
QStringList MenuLabels(const QDBusArgument& layout) {
    QStringList out;
    int id = 0;
    QVariantMap props;
    QVariantList children;
    layout.beginStructure();
    layout >> id >> props >> children;
    layout.endStructure();
    for (const QVariant& child : std::as_const(children)) {
        const QDBusArgument arg = child.value<QDBusArgument>();
        int childId = 0;
        QVariantMap childProps;
        QVariantList grandChildren;
        arg.beginStructure();
        arg >> childId >> childProps >> grandChildren;
        arg.endStructure();
        if (childProps.value(QStringLiteral("visible"), true).toBool())
            out << (childProps.value(QStringLiteral("type")).toString() ==
                            QLatin1String("separator")
                        ? QStringLiteral("-")
                        : childProps.value(QStringLiteral("label")).toString());
    }
    return out;
}

} // namespace

class TestStatusNotifier : public QObject {
    Q_OBJECT

    QProcess bus_, xvfb_, app_;
    QString display_;
    QString address_;

    // The visible windows titled like the program's, as the window system lists them.
    QStringList windowIds() {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                 QStringLiteral("--name"), QStringLiteral("Tavolim Quenar 3.0")});
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput())
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString xdotool(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("xdotool"), args);
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput());
    }
    // The program's visible windows without a title: its pop-up menus.
    QStringList menuIds() {
        const QStringList titled = windowIds();
        QStringList out;
        for (const QString& id : xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                          QStringLiteral("--classname"), QStringLiteral("tq30")})
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!titled.contains(id)) out << id;
        return out;
    }

private slots:
    void initTestCase() {
        if (!RequireTools(
                {QStringLiteral("dbus-daemon"), QStringLiteral("Xvfb"), QStringLiteral("xdotool")}))
            return;
        QVERIFY(QFile::exists(qEnvironmentVariable("TQ30_EXE")));

        address_ = QString::fromLatin1(StartPrivateBus(bus_));
        QVERIFY(!address_.isEmpty());

        display_ = StartXvfb(xvfb_);
        QVERIFY(!display_.isEmpty());
    }
    void cleanupTestCase() {
        for (QProcess* p : {&app_, &xvfb_, &bus_})
            StopProcess(*p);
    }

    void singleClickOpensNewReminder() {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("host"));
        QVERIFY(bus.isConnected());
        Watcher watcher;
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                   QDBusConnection::ExportAllContents));
        QVERIFY(bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        TempProgramDir dir(true);
        const QString program = dir.path() + QStringLiteral("tq30");
        QVERIFY(QFile::copy(qEnvironmentVariable("TQ30_EXE"), program));
        QFile::setPermissions(program, QFile::permissions(qEnvironmentVariable("TQ30_EXE")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::ForwardedChannels);
        app_.start(program, {QStringLiteral("MINIMIZE")});
        QVERIFY(app_.waitForStarted());

        // The icon registers with the host; the program is in the tray, no window shown.
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.registered.isEmpty(), 30000);
        const QStringList reg = watcher.registered.first().split(QLatin1Char(' '));
        const QString sender = reg.value(0);
        const QString itemPath = reg.value(1).startsWith(QLatin1Char('/'))
                                     ? reg.value(1)
                                     : QStringLiteral("/StatusNotifierItem");
        QTest::qWait(500);
        QCOMPARE(windowIds().size(), 0);

        // The host draws the menu from the exported items: the same captions in the same order.
        QDBusInterface item(sender, itemPath, QStringLiteral("org.kde.StatusNotifierItem"), bus);
        const QString menuPath = item.property("Menu").value<QDBusObjectPath>().path();
        QVERIFY2(!menuPath.isEmpty(), "no menu exported");
        QDBusMessage layout = QDBusMessage::createMethodCall(
            sender, menuPath, QStringLiteral("com.canonical.dbusmenu"),
            QStringLiteral("GetLayout"));
        layout << 0 << -1 << QStringList();
        const QDBusMessage reply = bus.call(layout, QDBus::Block, 10000);
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(MenuLabels(reply.arguments().value(1).value<QDBusArgument>()),
                 QStringList({"_Novo Lembrete", "_Ler / Alterar Lembretes", "-",
                              "Gravar Backup dos Lembretes", "Restaurar Backup dos Lembretes", "-",
                              "Exibir Menu Principal", "_Configurações", "-", "Sincroni_zação...",
                              "_Encerrar o Programa"}));

        // A middle click does nothing; a single left click opens one new reminder window.
        item.call(QStringLiteral("SecondaryActivate"), 10, 10);
        QTest::qWait(1000);
        QCOMPARE(windowIds().size(), 0);
        item.call(QStringLiteral("Activate"), 10, 10);
        QTRY_COMPARE_WITH_TIMEOUT(windowIds().size(), 1, 15000);
        QTest::qWait(1000);
        QCOMPARE(windowIds().size(), 1);

        // A host that asks the item for its menu (swaybar's ContextMenu) gets ours, at the
        // pointer (Qt passes on the call, not the host's point), the same items as exported.
        QVERIFY(menuIds().isEmpty());
        xdotool({QStringLiteral("mousemove"), QStringLiteral("600"), QStringLiteral("300")});
        item.call(QStringLiteral("ContextMenu"), 600, 300);
        QTRY_COMPARE_WITH_TIMEOUT(menuIds().size(), 1, 15000);
        const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), menuIds().first()});
        QVERIFY2(geometry.contains(QLatin1String("Position: 600,300")), qPrintable(geometry));
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
        QVERIFY2(size.hasMatch() && size.captured(2).toInt() > 150, qPrintable(geometry));
        // A second call while it is up shows no second menu; Esc closes it, nothing else.
        item.call(QStringLiteral("ContextMenu"), 600, 300);
        QTest::qWait(500);
        QCOMPARE(menuIds().size(), 1);
        xdotool({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(menuIds().isEmpty(), 10000);
        QCOMPARE(windowIds().size(), 1);

        // The host goes on answering (the program may ask it whether the tray is there as its
        // windows close), as a real one does.
        app_.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(app_.state(), QProcess::NotRunning, 20000);
    }
};

QTEST_GUILESS_MAIN(TestStatusNotifier)
#include "test_statusnotifier.moc"
