// The server address as typed in the sync window: what it is used as, or the sentence that
// says what to type instead.
#include "sync/address.h"

#include <QtTest>

// Runs typed strings through davsync::CompleteAddress and checks that each gives either a usable
// URL or a Portuguese sentence of refusal. Qt Test calls completed_data first, then completed once
// for each row of that table. The loopback check has its own slot, because which hosts count as
// loopback goes together with the http or https put before an address typed without a scheme.
class TestAddress : public QObject {
    Q_OBJECT

private slots:
    // A row fills either "used" or "said" and leaves the other as the empty none. completed()
    // picks its branch from "used" alone, so a row with both filled would never have its sentence
    // checked.
    void completed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("used"); // empty: refused
        QTest::addColumn<QString>("said"); // the start of the sentence when refused
        const QString none;
        QTest::newRow("loopback, port") << "127.0.0.1:43080"
                                        << "http://127.0.0.1:43080" << none;
        QTest::newRow("loopback, other") << "127.0.0.2:5232/dav/"
                                         << "http://127.0.0.2:5232/dav/" << none;
        QTest::newRow("localhost") << "localhost:5232"
                                   << "http://localhost:5232" << none;
        // The host comes back in lower case, and neither a port nor a closing slash is added.
        QTest::newRow("localhost, capitals") << "LocalHost"
                                             << "http://localhost" << none;
        QTest::newRow("IPv6 loopback") << "[::1]:5232/"
                                       << "http://[::1]:5232/" << none;
        QTest::newRow("another machine") << "cal.exemplo.org/dav/"
                                         << "https://cal.exemplo.org/dav/" << none;
        QTest::newRow("another, port") << "cal.exemplo.org:8443/dav"
                                       << "https://cal.exemplo.org:8443/dav" << none;
        // A bare number is no sign of a local machine: outside loopback it gets https, as a named
        // host does.
        QTest::newRow("another, address") << "192.0.2.2:8080"
                                          << "https://192.0.2.2:8080" << none;
        QTest::newRow("spaces around") << "  https://cal.exemplo.org/  "
                                       << "https://cal.exemplo.org/" << none;
        QTest::newRow("scheme in capitals") << "HTTPS://cal.exemplo.org/"
                                            << "https://cal.exemplo.org/" << none;
        // Plain http is taken here as typed; whether it may carry the password is the
        // requests' own check.
        QTest::newRow("http, another") << "http://cal.exemplo.org/"
                                       << "http://cal.exemplo.org/" << none;
        QTest::newRow("empty") << "  " << none << "Digite o endereço do servidor";
        QTest::newRow("typo, one slash")
            << "htp:/127.0.0.1:43080" << none
            << "O começo do endereço (\"htp:/\") parece ter um erro de digitação";
        QTest::newRow("https, one slash")
            << "https:/cal.exemplo.org" << none
            << "O começo do endereço (\"https:/\") parece ter um erro de digitação";
        // "localhost:5232" also has a colon with no slashes, but there a port follows. Here the
        // text before the colon must be read as a scheme, not as a host called "https".
        QTest::newRow("no slashes")
            << "https:cal.exemplo.org" << none
            << "O começo do endereço (\"https:\") parece ter um erro de digitação";
        QTest::newRow("ftp") << "ftp://cal.exemplo.org/" << none
                             << "Endereços que começam com \"ftp://\" não servem";
        QTest::newRow("unknown scheme")
            << "htp://127.0.0.1/" << none << "Endereços que começam com \"htp://\" não servem";
        QTest::newRow("no host") << "https:///dav/" << none << "O endereço \"https:///dav/\"";
        QTest::newRow("space inside")
            << "cal exemplo.org" << none << "O endereço não pode ter espaços";
        // Ports are 16 bits, so 65535 is the highest and 99999 cannot be one.
        QTest::newRow("bad port") << "cal.exemplo.org:99999" << none
                                  << "O endereço \"cal.exemplo.org:99999\"";
    }
    void completed() {
        QFETCH(QString, typed);
        QFETCH(QString, used);
        QFETCH(QString, said);
        const davsync::TAddress a = davsync::CompleteAddress(typed);
        if (used.isEmpty()) {
            QVERIFY2(!a.Url.isValid(), qPrintable(a.Url.toString()));
            QVERIFY2(a.Problem.startsWith(said), qPrintable(a.Problem));
            // Every refusal names what to type.
            QVERIFY2(a.Problem.contains(QStringLiteral("https://")), qPrintable(a.Problem));
        } else {
            // Compared as text, so a lost port or an added closing slash fails the row.
            QCOMPARE(a.Url.toString(), used);
            QVERIFY(a.Problem.isEmpty());
        }
    }

    void loopbackHosts() {
        // The whole 127.x.x.x block counts, and the IPv6 host is given without the brackets it has
        // in a URL.
        for (const char* host : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
            QVERIFY2(davsync::IsLoopbackHost(QLatin1String(host)), host);
        // "localhost.exemplo.org" would pass a test that looked only at how the name starts.
        for (const char* host : {"192.0.2.2", "localhost.exemplo.org", "10.0.0.1", "", "::2"})
            QVERIFY2(!davsync::IsLoopbackHost(QLatin1String(host)), host);
    }
};

QTEST_GUILESS_MAIN(TestAddress)
#include "test_address.moc"
