/*
 * Checks how the configuration is loaded from and saved to a registry key kept as a text file.
 * Each test starts with no key file. The loading tests then leave it absent or write one by hand
 * with writeKey, and compare what LoadConfig returns. The last test goes the other way: it saves,
 * checks the bytes and permissions of the file, and loads it again.
 */
#include "platform/registry.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"

#include <QFile>
#include <QtTest>

class TestConfig : public QObject {
    Q_OBJECT
    testsupport::TempProgramDir dir;
    QString keyFile() const { return platform::RegistryKey::FileFor(ConfigKeyPath); }
    // Takes raw value lines, each with its own CRLF, and puts them under the header and key name.
    // A failed QVERIFY here leaves only this helper, so the calling test still runs on.
    void writeKey(const QByteArray& values) {
        QDir().mkpath(QFileInfo(keyFile()).absolutePath());
        QFile f(keyFile());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("Windows Registry Editor Version "
                "5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Ostrel\\TavolimQuenar3]\r\n" +
                values);
    }

private slots:
    // Qt Test calls this before each test and each data row, so no row sees the key left by the
    // one before.
    void init() {
        QFile::remove(keyFile());
        ProgramPath = dir.path();
    }

    void noKeyGivesDefaultsAndWritesNothing() {
        const TConfig c = LoadConfig();
        QCOMPARE(c.FrontColor, 0);
        QCOMPARE(c.BackColor, 65535);
        QCOMPARE(c.WaveFile, (dir.path() + "dados/sons/gongo.wav").toLocal8Bit());
        QCOMPARE(c.ShowInfo, true);
        // Loading must not create the key as a side effect.
        QVERIFY(!QFile::exists(keyFile()));
    }

    void values_data() {
        QTest::addColumn<QByteArray>("values");
        QTest::addColumn<int>("front");
        QTest::addColumn<int>("back");
        QTest::addColumn<QByteArray>("wave");
        QTest::addColumn<bool>("showInfo");
        // Once the key exists, a missing WaveFile reads as empty, not as the gongo.wav path used
        // when there is no key at all.
        QTest::newRow("only FrontColor") << QByteArray("\"FrontColor\"=dword:000000ff\r\n") << 255
                                         << 65535 << QByteArray() << true;
        // A number stored as a string is not converted: BackColor stays 65535, not 255. Any
        // nonzero ShowInfo, here 2, counts as true.
        QTest::newRow("BackColor as string, ShowInfo 2")
            << QByteArray(
                   "\"BackColor\"=\"255\"\r\n\"ShowInfo\"=dword:00000002\r\n\"WaveFile\"=\"\"\r\n")
            << 0 << 65535 << QByteArray() << true;
        // In the file the quotes are escaped with a backslash, which loading removes; the byte fa
        // must come through unchanged.
        QTest::newRow("ShowInfo 0, wave with quote and accent")
            << QByteArray(
                   "\"ShowInfo\"=dword:00000000\r\n\"WaveFile\"=\"/m\xfasica/\\\"x\\\".wav\"\r\n")
            << 0 << 65535 << QByteArray("/m\xfasica/\"x\".wav") << false;
        // A WaveFile of the wrong type, unlike a missing one, gives the default path. DEFAULT
        // marks that case, and values() puts the real path in its place.
        QTest::newRow("ShowInfo as string, wave as number")
            << QByteArray("\"ShowInfo\"=\"0\"\r\n\"WaveFile\"=dword:00000001\r\n") << 0 << 65535
            << QByteArray("DEFAULT") << true;
        // Lines that can't be parsed are skipped without losing those after them: FrontColor stays
        // 0 and BackColor is still read.
        QTest::newRow("garbage lines ignored")
            << QByteArray("junk\r\n\"FrontColor\"=dword:zz\r\n\"BackColor\"=dword:00ff0000\r\n")
            << 0 << 0xff0000 << QByteArray() << true;
    }
    void values() {
        QFETCH(QByteArray, values);
        QFETCH(int, front);
        QFETCH(int, back);
        QFETCH(QByteArray, wave);
        QFETCH(bool, showInfo);
        writeKey(values);
        const TConfig c = LoadConfig();
        QCOMPARE(c.FrontColor, front);
        QCOMPARE(c.BackColor, back);
        QCOMPARE(c.WaveFile,
                 wave == "DEFAULT" ? (dir.path() + "dados/sons/gongo.wav").toLocal8Bit() : wave);
        QCOMPARE(c.ShowInfo, showInfo);
    }

    void saveThenLoadRoundTrips() {
        TConfig c;
        c.FrontColor = 0x123456;
        // A negative colour must survive the unsigned dword form: -1 is written as ffffffff and
        // has to load as -1 again.
        c.BackColor = -1;
        c.WaveFile = "/tmp/s\xe3o \"x\".wav";
        c.ShowInfo = false;
        SaveConfig(c);
        QFile f(keyFile());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // The whole key path, as the registry editor would write it.
        QVERIFY(text.startsWith("Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Ostrel\\TavolimQuenar3]\r\n"));
        QVERIFY(text.contains("\"FrontColor\"=dword:00123456\r\n"));
        QVERIFY(text.contains("\"BackColor\"=dword:ffffffff\r\n"));
        QVERIFY(text.contains("\"ShowInfo\"=dword:00000000\r\n"));
        QVERIFY(text.contains("\"WaveFile\"=\"/tmp/s\xe3o \\\"x\\\".wav\"\r\n"));
        // Neither the group nor other users may read the saved file.
        QCOMPARE(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        const TConfig back = LoadConfig();
        QCOMPARE(back.FrontColor, c.FrontColor);
        QCOMPARE(back.BackColor, c.BackColor);
        QCOMPARE(back.WaveFile, c.WaveFile);
        QCOMPARE(back.ShowInfo, false);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
