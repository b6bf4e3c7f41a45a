// The paths a server's hrefs name (sync/dav.h): dot-segments, literal or percent-encoded, are
// resolved as the server resolves them, and nothing that climbs out of the calendar counts as
// inside it. A path taken as inside that is not is an item fetched, changed or deleted in another
// collection of the user.
#include "sync/dav.h"

#include <QTest>

class TestDavPaths : public QObject {
    Q_OBJECT

private slots:
    void withoutDotSegments_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain") << QByteArray("/cal/a.ics") << QByteArray("/cal/a.ics");
        QTest::newRow("dot and dot-dot") << QByteArray("/a/./b/../c") << QByteArray("/a/c");
        QTest::newRow("dot-dot last") << QByteArray("/a/b/..") << QByteArray("/a/");
        QTest::newRow("dot last") << QByteArray("/a/.") << QByteArray("/a/");
        QTest::newRow("above the root") << QByteArray("/../../x") << QByteArray("/x");
        QTest::newRow("names with dots")
            << QByteArray("/a/..b/.c/...") << QByteArray("/a/..b/.c/...");
    }
    void withoutDotSegments() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, expected);
        QCOMPARE(davsync::WithoutDotSegments(path), expected);
    }

    // An href as a server (or one in the middle) may write it, the path it names, and whether
    // that lies inside the calendar /cal/.
    void hrefPath_data() {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("item") << QByteArray("/cal/a.ics") << QByteArray("/cal/a.ics") << true;
        QTest::newRow("relative") << QByteArray("a.ics") << QByteArray("/cal/a.ics") << true;
        QTest::newRow("encoded name")
            << QByteArray("/cal/a%20b.ics") << QByteArray("/cal/a b.ics") << true;
        QTest::newRow("the calendar") << QByteArray("/cal/") << QByteArray("/cal/") << false;
        QTest::newRow("literal dot-dot")
            << QByteArray("/cal/../outro/a.ics") << QByteArray("/outro/a.ics") << false;
        QTest::newRow("encoded dot-dot")
            << QByteArray("/cal/%2e%2e/outro/a.ics") << QByteArray("/outro/a.ics") << false;
        QTest::newRow("encoded dot-dot, upper case")
            << QByteArray("/cal/%2E%2E/outro/a.ics") << QByteArray("/outro/a.ics") << false;
        QTest::newRow("half encoded dot-dot")
            << QByteArray("/cal/.%2e/outro/a.ics") << QByteArray("/outro/a.ics") << false;
        QTest::newRow("encoded dot-dot, relative")
            << QByteArray("%2e%2e/outro/a.ics") << QByteArray("/outro/a.ics") << false;
        QTest::newRow("encoded dot-dot and back in")
            << QByteArray("/cal/x/%2e%2e/a.ics") << QByteArray("/cal/a.ics") << true;
        // (QUrl resolves "%2e" as "." itself, but keeps "%2f": a server that takes it for "/"
        // climbs out.)
        QTest::newRow("dot-dot, encoded slash")
            << QByteArray("/cal/..%2foutro/a.ics") << QByteArray("/outro/a.ics") << false;
        QTest::newRow("encoded dot-dot and slash")
            << QByteArray("/cal/%2e%2e%2Foutro/a.ics") << QByteArray("/outro/a.ics") << false;
        QTest::newRow("encoded slash, dot, slash")
            << QByteArray("/cal%2f.%2fa.ics") << QByteArray("/cal/a.ics") << true;
        QTest::newRow("encoded dot")
            << QByteArray("/cal/%2e/a.ics") << QByteArray("/cal/a.ics") << true;
        QTest::newRow("encoded dot-dot to the calendar")
            << QByteArray("/cal/a/%2e%2e") << QByteArray("/cal/") << false;
        QTest::newRow("sibling") << QByteArray("/calx/a.ics") << QByteArray("/calx/a.ics") << false;
        QTest::newRow("another server")
            << QByteArray("http://outro.example/cal/a.ics") << QByteArray() << false;
    }
    void hrefPath() {
        QFETCH(QByteArray, href);
        QFETCH(QByteArray, path);
        QFETCH(bool, inside);
        const QUrl base(QStringLiteral("http://127.0.0.1:5232/cal/"));
        const QByteArray got = davsync::HrefPath(base, href);
        QCOMPARE(got, path);
        QCOMPARE(davsync::Inside("/cal/", got), inside);
    }

    // A decoded path as the state or a listing may hold it, dot-segments still in it: inside
    // only in its resolved form, never by the letters it starts with.
    void insideDecoded_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("item") << QByteArray("/cal/a.ics") << true;
        QTest::newRow("below") << QByteArray("/cal/sub/a.ics") << true;
        QTest::newRow("dot-dot out") << QByteArray("/cal/../outro/a.ics") << false;
        QTest::newRow("dot-dot to the calendar") << QByteArray("/cal/a/..") << false;
        QTest::newRow("dot-dot, back in") << QByteArray("/cal/a/../b.ics") << false;
        QTest::newRow("dot") << QByteArray("/cal/./a.ics") << false;
        QTest::newRow("dot-dot last") << QByteArray("/cal/..") << false;
        QTest::newRow("a name of dots") << QByteArray("/cal/..a.ics") << true;
        QTest::newRow("the calendar itself") << QByteArray("/cal/") << false;
        QTest::newRow("a sibling's prefix") << QByteArray("/cal") << false;
    }
    void insideDecoded() {
        QFETCH(QByteArray, path);
        QFETCH(bool, inside);
        QCOMPARE(davsync::Inside("/cal/", path), inside);
    }
};

QTEST_GUILESS_MAIN(TestDavPaths)
#include "tst_davpaths.moc"
