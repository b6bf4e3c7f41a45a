// The shaped window: client zones with inclusive edges, dragging by the background, and the
// outline taken from the artwork at any window height; on a real X server without a compositor
// the cut corners show the desktop behind, and a drag by the background moves the window.
#include "controls/artwork.h"
#include "controls/shapedwindow.h"
#include "tests/support/testsupport.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void SendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(local), QPointF(w->mapToGlobal(local)), button, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void Click(QWidget* w, QPoint local) {
    SendMouse(w, QEvent::MouseButtonPress, local, Qt::LeftButton);
    SendMouse(w, QEvent::MouseButtonRelease, local, Qt::NoButton);
}

// This program again, as the window's own process on the X server of a test: the main
// background at (100, 100), "ready" once it is on screen; ended by the test (at the latest
// after a minute).
constexpr char ShowOnX11[] = "--show-on-x11";
int ShowForGrab(int argc, char** argv) {
    QApplication app(argc, argv);
    TShapedWindow w;
    w.SetBackground(MainBackground());
    w.move(100, 100);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return 1;
    QTest::qWait(300);
    std::printf("ready\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    return app.exec();
}

} // namespace

class TestShapedWindow : public QObject {
    Q_OBJECT
private slots:
    void zoneBoundsAreInclusive_data();
    void zoneBoundsAreInclusive();
    void clickInZoneIsReportedNotDragged();
    void doubleClickInZoneReportsEachClickOnce();
    void pressOnBackgroundDragsTheWindow();
    void windowTakesSizeAndOutlineFromBackground();
    void shorterWindowKeepsItsOutlineClosed();
    void backgrounds_data();
    void backgrounds();
    void fontSubstitutes();
    void cutCornersShowTheDesktopOnX11();
};

void TestShapedWindow::zoneBoundsAreInclusive_data() {
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<int>("zone");
    // Close mark (384, 13, 22 x 22) and a second zone (80, 211, 244 x 13), as a window declares.
    QTest::newRow("top-left corner") << QPoint(384, 13) << 0;
    QTest::newRow("right edge x = left + width") << QPoint(406, 20) << 0;
    QTest::newRow("bottom edge y = top + height") << QPoint(395, 35) << 0;
    QTest::newRow("bottom-right corner") << QPoint(406, 35) << 0;
    QTest::newRow("left of it") << QPoint(383, 20) << -1;
    QTest::newRow("right of it") << QPoint(407, 20) << -1;
    QTest::newRow("above it") << QPoint(395, 12) << -1;
    QTest::newRow("below it") << QPoint(395, 36) << -1;
    QTest::newRow("second zone, far corner") << QPoint(324, 224) << 1;
    QTest::newRow("background") << QPoint(200, 150) << -1;
}

void TestShapedWindow::zoneBoundsAreInclusive() {
    QFETCH(QPoint, pos);
    QFETCH(int, zone);
    TShapedWindow w;
    w.SetBackground(MainBackground());
    w.AddClientZone(QRect(384, 13, 22, 22));
    w.AddClientZone(QRect(80, 211, 244, 13));
    QCOMPARE(w.ClientZoneAt(pos), zone);
    QCOMPARE(w.IsClientZone(pos), zone >= 0);
}

void TestShapedWindow::clickInZoneIsReportedNotDragged() {
    TShapedWindow w;
    w.SetBackground(MainBackground());
    w.AddClientZone(QRect(384, 13, 22, 22));
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy clicked(&w, &TShapedWindow::zoneClicked);
    const QPoint start = w.pos();

    // A press on the zone's edge that wanders inside it: a click, and the window stays.
    SendMouse(&w, QEvent::MouseButtonPress, QPoint(406, 35), Qt::LeftButton);
    SendMouse(&w, QEvent::MouseMove, QPoint(400, 30), Qt::LeftButton);
    SendMouse(&w, QEvent::MouseButtonRelease, QPoint(400, 30), Qt::NoButton);
    QCOMPARE(w.pos(), start);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked[0][0].toInt(), 0);

    // The zone shows the hand while the mouse is over it, the background the arrow.
    SendMouse(&w, QEvent::MouseMove, QPoint(406, 35), Qt::NoButton);
    QCOMPARE(w.cursor().shape(), HandCursor().shape());
    SendMouse(&w, QEvent::MouseMove, QPoint(300, 150), Qt::NoButton);
    QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);

    // Released outside the zone: no click.
    SendMouse(&w, QEvent::MouseButtonPress, QPoint(390, 20), Qt::LeftButton);
    SendMouse(&w, QEvent::MouseButtonRelease, QPoint(300, 150), Qt::NoButton);
    QCOMPARE(clicked.count(), 1);
}

void TestShapedWindow::doubleClickInZoneReportsEachClickOnce() {
    TShapedWindow w;
    w.SetBackground(ReminderBackground());
    w.AddClientZone(QRect(226, 180, 24, 26));
    QSignalSpy clicked(&w, &TShapedWindow::zoneClicked);
    QSignalSpy doubled(&w, &TShapedWindow::zoneDoubleClicked);
    // Qt's order for a double click: press, release, double click, release.
    const QPoint p(250, 206);
    Click(&w, p);
    SendMouse(&w, QEvent::MouseButtonDblClick, p, Qt::LeftButton);
    SendMouse(&w, QEvent::MouseButtonRelease, p, Qt::NoButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(doubled.count(), 1);
    QCOMPARE(doubled[0][1].toPoint(), p);
}

void TestShapedWindow::pressOnBackgroundDragsTheWindow() {
    TShapedWindow w;
    w.SetBackground(MainBackground());
    w.AddClientZone(QRect(384, 13, 22, 22));
    w.move(100, 100);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy clicked(&w, &TShapedWindow::zoneClicked);
    const QPoint start = w.pos();

    // The press lands beside the zone (x = 383): the window follows the mouse.
    SendMouse(&w, QEvent::MouseButtonPress, QPoint(383, 20), Qt::LeftButton);
    SendMouse(&w, QEvent::MouseMove, QPoint(413, 40), Qt::LeftButton);
    QCOMPARE(w.pos(), start + QPoint(30, 20));
    // Positions are relative to the moved window now; the drag goes on from there.
    SendMouse(&w, QEvent::MouseMove, QPoint(373, 30), Qt::LeftButton);
    QCOMPARE(w.pos(), start + QPoint(20, 30));
    SendMouse(&w, QEvent::MouseButtonRelease, QPoint(383, 20), Qt::NoButton);
    QCOMPARE(clicked.count(), 0);

    // After the release, moving the mouse moves nothing.
    const QPoint after = w.pos();
    SendMouse(&w, QEvent::MouseMove, QPoint(200, 200), Qt::NoButton);
    QCOMPARE(w.pos(), after);
}

void TestShapedWindow::windowTakesSizeAndOutlineFromBackground() {
    TShapedWindow w;
    w.SetBackground(MainBackground());
    QCOMPARE(w.size(), QSize(417, 278));
    QCOMPARE(w.windowTitle(), platform::ApplicationTitle());
    QVERIFY(w.windowFlags() & Qt::FramelessWindowHint);
    // What compositors draw as cut out; the mask is what an X server alone cuts.
    QVERIFY(w.testAttribute(Qt::WA_TranslucentBackground));
    const QRegion outline = w.mask();
    QVERIFY(outline.contains(QPoint(208, 139)));
    QVERIFY(outline.contains(QPoint(395, 24))); // the close mark is inside
    QVERIFY(!outline.contains(QPoint(0, 0)));   // the cut corners are not
    QVERIFY(!outline.contains(QPoint(416, 277)));
}

void TestShapedWindow::shorterWindowKeepsItsOutlineClosed() {
    TShapedWindow w;
    w.SetBackground(ReminderBackground());
    QCOMPARE(w.size(), QSize(255, 270));
    w.show(); // a hidden window gets its resize when it is shown
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(255, 206); // the reminder window without its information box
    const QRegion outline = w.mask();
    QCOMPARE(outline.boundingRect(), QRect(0, 0, 255, 206));
    QVERIFY(outline.contains(QPoint(128, 205)));
    QVERIFY(!outline.contains(QPoint(0, 205))); // bottom corners cut as at full height
    QVERIFY(!outline.contains(QPoint(254, 205)));
    QVERIFY(outline.contains(QPoint(238, 190))); // the expand mark stays inside
    w.resize(255, 266);
    QCOMPARE(w.mask().boundingRect(), QRect(0, 0, 255, 266));
}

void TestShapedWindow::backgrounds_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("dpr");
    QTest::addColumn<QRect>("mark");
    const QRect close(384, 13, 22, 22), expand(226, 180, 24, 26);
    for (qreal dpr : {1.0, 2.0}) {
        const QByteArray s = dpr == 1.0 ? " 100%" : " 200%";
        QTest::newRow("main" + s) << 0 << QSize(417, 278) << dpr << close;
        QTest::newRow("list" + s) << 1 << QSize(417, 278) << dpr << close;
        QTest::newRow("config" + s) << 2 << QSize(417, 278) << dpr << close;
        QTest::newRow("reminder" + s) << 3 << QSize(255, 270) << dpr << expand;
    }
}

void TestShapedWindow::backgrounds() {
    QFETCH(int, which);
    QFETCH(QSize, size);
    QFETCH(qreal, dpr);
    QFETCH(QRect, mark);
    const QPixmap pm = which == 0   ? MainBackground(dpr)
                       : which == 1 ? ListBackground(dpr)
                       : which == 2 ? ConfigBackground(dpr)
                                    : ReminderBackground(dpr);
    QCOMPARE(pm.deviceIndependentSize().toSize(), size);
    QCOMPARE(pm.size(), size * dpr);
    const QImage img = pm.toImage();
    auto at = [&](int x, int y) { return img.pixelColor(int(x * dpr), int(y * dpr)); };
    QCOMPARE(at(0, 0).alpha(), 0);
    QCOMPARE(at(size.width() - 1, size.height() - 1).alpha(), 0);
    QCOMPARE(at(size.width() / 2, size.height() / 2).alpha(), 255);
    // Every pixel is either outside or wholly inside: the window mask agrees with the picture.
    for (int y = 0; y < img.height(); y += 3)
        for (int x = 0; x < img.width(); x += 3) {
            const int a = img.pixelColor(x, y).alpha();
            QVERIFY2(a == 0 || a == 255,
                     qPrintable(QStringLiteral("alpha %1 at %2,%3").arg(a).arg(x).arg(y)));
        }
    // The mark is drawn where its click area is: it stands out from the same box beside it.
    auto mean = [&](const QRect& r) {
        double sum[3] = {0, 0, 0};
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = at(x, y);
                sum[0] += c.red(), sum[1] += c.green(), sum[2] += c.blue();
            }
        const double n = double(r.width()) * r.height();
        return std::array<double, 3>{sum[0] / n, sum[1] / n, sum[2] / n};
    };
    const auto on = mean(mark), beside = mean(mark.translated(-30, 0));
    const double difference =
        std::abs(on[0] - beside[0]) + std::abs(on[1] - beside[1]) + std::abs(on[2] - beside[2]);
    QVERIFY2(difference > 30,
             qPrintable(QStringLiteral("mark barely visible: %1").arg(difference)));
}

void TestShapedWindow::fontSubstitutes() {
    InstallFontSubstitutes();
    for (const char* family : {"MS Sans Serif", "Arial"})
        QCOMPARE(QFontInfo(QFont(QString::fromLatin1(family))).family(),
                 QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Times New Roman"))).family(),
             QStringLiteral("Liberation Serif"));
}

void TestShapedWindow::cutCornersShowTheDesktopOnX11() {
    for (const char* tool : {"Xvfb", "xsetroot", "import", "xdotool"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
    QProcess xvfb, window;
    const QString display = testsupport::StartXvfb(xvfb);
    QVERIFY(!display.isEmpty());
    auto cleanup = qScopeGuard([&] {
        testsupport::StopProcess(window);
        testsupport::StopProcess(xvfb);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    auto run = [&](const QString& tool, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool, args);
        p.waitForFinished(15000);
        return p.readAllStandardOutput();
    };
    window.setProcessEnvironment(env);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QCoreApplication::applicationFilePath(), {QLatin1String(ShowOnX11)});
    QVERIFY(window.waitForStarted());
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += window.readAll()).contains("ready"), 20000);
    // Once the window's client holds the server: the last client to leave resets the server,
    // and with it the desktop's colour.
    const QColor desktop(0x4a, 0x6f, 0x8a);
    run(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), desktop.name()});

    const QImage art = MainBackground().toImage();
    auto grab = [&] {
        return QImage::fromData(
            run(QStringLiteral("import"),
                {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("png:-")}));
    };
    // Corners, a point inside and the close mark's box, at the window's place `origin`.
    auto check = [&](const QImage& screen, QPoint origin) {
        QVERIFY(!screen.isNull());
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(416, 0), QPoint(0, 277), QPoint(416, 277), QPoint(1, 1)}) {
            QVERIFY2(art.pixelColor(corner).alpha() == 0, "the artwork changed its corners");
            QVERIFY2(screen.pixelColor(origin + corner) == desktop,
                     qPrintable(QStringLiteral("%1,%2 at %3,%4: %5")
                                    .arg(corner.x())
                                    .arg(corner.y())
                                    .arg(origin.x())
                                    .arg(origin.y())
                                    .arg(screen.pixelColor(origin + corner).name())));
        }
        for (const QPoint inside : {QPoint(208, 139), QPoint(395, 24), QPoint(60, 60)})
            QCOMPARE(screen.pixelColor(origin + inside).rgb(), art.pixelColor(inside).rgb());
    };
    check(grab(), QPoint(100, 100));
    if (QTest::currentTestFailed()) return;

    // Dragged by its background (no zone in this window), as a user would; the corners still
    // show the desktop at its new place.
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("308"), QStringLiteral("239"),
         QStringLiteral("mousedown"), QStringLiteral("1")});
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("333"), QStringLiteral("254")});
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("358"), QStringLiteral("269"),
         QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(300);
    check(grab(), QPoint(150, 130));
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], ShowOnX11) == 0) return ShowForGrab(argc, argv);
    QApplication app(argc, argv);
    TestShapedWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_shapedwindow.moc"
