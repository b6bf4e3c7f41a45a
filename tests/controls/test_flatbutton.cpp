// The flat button: one face colour, another when disabled, black Arial text, hand cursor.
#include "controls/artwork.h"
#include "controls/flatbutton.h"
#include "tests/support/testsupport.h"

#include <QFontInfo>
#include <QSignalSpy>
#include <QtTest>

class TestFlatButton : public QObject {
    Q_OBJECT
private slots:
    void face_data();
    void face();
    void lookAndClick();
};

void TestFlatButton::face_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("face");
    QTest::newRow("enabled") << true << QColor(213, 194, 132);
    QTest::newRow("disabled") << false << QColor(134, 107, 57);
}

void TestFlatButton::face() {
    QFETCH(bool, enabled);
    QFETCH(QColor, face);
    TFlatButton b(QStringLiteral("Gravar Backup"));
    b.resize(157, 31);
    b.setEnabled(enabled);
    QCOMPARE(b.Face(), face);
    const QImage img = b.grab().toImage();
    const qreal dpr = img.devicePixelRatio();
    // Left of the caption, inside the relief and the focus rectangle.
    QCOMPARE(img.pixelColor(int(8 * dpr), int(15 * dpr)).rgb(), face.rgb());
    // The caption is black: the darkest pixel of the middle is black or nearly.
    int darkest = 255;
    for (int y = int(8 * dpr); y < int(23 * dpr); ++y)
        for (int x = int(30 * dpr); x < int(127 * dpr); ++x)
            darkest = qMin(darkest, qGray(img.pixel(x, y)));
    QVERIFY2(darkest < 40, qPrintable(QString::number(darkest)));
}

void TestFlatButton::lookAndClick() {
    InstallFontSubstitutes();
    TFlatButton b(QStringLiteral("OK"));
    QCOMPARE(b.font().family(), QStringLiteral("Arial"));
    QCOMPARE(b.font().pixelSize(), 13);
    QCOMPARE(QFontInfo(b.font()).family(), QStringLiteral("Liberation Sans"));
    b.SetPointSize(9);
    QCOMPARE(b.font().pointSize(), 9);
    QCOMPARE(b.cursor().shape(), HandCursor().shape());
    QSignalSpy clicked(&b, &TFlatButton::clicked);
    b.resize(88, 21);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QTest::keyClick(&b, Qt::Key_Return); // Enter presses the focused button, as Space does
    QTest::keyClick(&b, Qt::Key_Space);
    QCOMPARE(clicked.count(), 3);
    b.setEnabled(false);
    QTest::mouseClick(&b, Qt::LeftButton);
    QCOMPARE(clicked.count(), 3);
}

QTEST_MAIN(TestFlatButton)
#include "test_flatbutton.moc"
