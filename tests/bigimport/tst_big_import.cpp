// A real calendar of 100,000 events (a plain export of another program, about 23 MB) imports
// whole through tq30-cmd, in bounded memory; a file past the cap is refused before it is read,
// the store unchanged.
#include "tests/support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

namespace {

// The largest resident size of the tq30-cmd the import may take: some times the file, far from
// what an unbounded reading would take, with room for the sanitizers' own.
#if defined(__SANITIZE_ADDRESS__)
constexpr long MaxResidentKb = 3L << 20;
#else
constexpr long MaxResidentKb = 1L << 20;
#endif

QByteArray exportOf(int events) {
    QByteArray out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Outro//Calendario//PT\r\n";
    out.reserve(events * 240);
    for (int i = 0; i < events; ++i) {
        const QByteArray when = QStringLiteral("%1%2%3T%4%5")
                                    .arg(2030 + i % 5)
                                    .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                    .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                    .arg(i % 24, 2, 10, QLatin1Char('0'))
                                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                                    .toLatin1() +
                                "00";
        out += "BEGIN:VEVENT\r\nUID:evento-" + QByteArray::number(i) +
               "@exemplo.com.br\r\nDTSTAMP:20261201T120000Z\r\nDTSTART:" + when +
               "\r\nDTEND:" + when + "\r\nSUMMARY:Compromisso de teste número " +
               QByteArray::number(i) + " com a equipe\r\nDESCRIPTION:Descrição do evento " +
               QByteArray::number(i) + "\r\nEND:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

struct Run {
    int code = -1;
    QString out;
};

Run importar(const QString& folder, const QString& file) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(folder + QStringLiteral("tq30-cmd"),
            {QStringLiteral("importar"), QStringLiteral("--incluir-passados"), file});
    if (!p.waitForFinished(240000)) testsupport::StopProcess(p);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAll())};
}

QByteArray storeFiles(const QString& dados) {
    QByteArray all;
    for (const QString& name : QDir(dados).entryList({QStringLiteral("tq2003.*")}, QDir::Files)) {
        QFile f(dados + name);
        if (f.open(QIODevice::ReadOnly)) all += name.toUtf8() + ':' + f.readAll();
    }
    return all;
}

} // namespace

class TestBigImport : public QObject {
    Q_OBJECT
private slots:
    void hundredThousandEvents() {
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(folder + QStringLiteral("dados")));
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("TQ30_CMD_EXE")),
                            folder + QStringLiteral("tq30-cmd")));
        const QString file = folder + QStringLiteral("exportado.ics");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(exportOf(100000));
            QVERIFY(f.size() > (16 << 20)); // past the old cap
        }
        const Run r = importar(folder, file);
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QVERIFY2(r.out.startsWith(QStringLiteral("Importados: 100000.")), qPrintable(r.out));
        struct rusage usage {};
        QCOMPARE(::getrusage(RUSAGE_CHILDREN, &usage), 0);
        QVERIFY2(usage.ru_maxrss < MaxResidentKb, qPrintable(QString::number(usage.ru_maxrss)));

        // Past the cap: refused before it is read, the store as it was.
        const QByteArray before = storeFiles(folder + QStringLiteral("dados/"));
        const QString huge = folder + QStringLiteral("enorme.ics");
        {
            QFile f(huge);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("BEGIN:VCALENDAR\r\n");
            QVERIFY(f.resize((qint64(128) << 20) + 1)); // sparse: nothing to write
        }
        const Run refused = importar(folder, huge);
        QCOMPARE(refused.code, 1);
        QVERIFY2(refused.out.contains(QStringLiteral("grande demais")), qPrintable(refused.out));
        QCOMPARE(storeFiles(folder + QStringLiteral("dados/")), before);
    }
};

QTEST_GUILESS_MAIN(TestBigImport)
#include "tst_big_import.moc"
