// A real calendar of 100,000 events (a plain export of another program, about 23 MB) imports
// whole through tq30-cmd, in bounded memory; a file past the cap is refused before it is read,
// the store unchanged. Into a store of 300,000 reminders, what is already there is found, every
// earlier reminder stays as it was, and the memory stays within a few times the files.
#include "platform/paths.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The largest resident size of the tq30-cmd the import may take: some times the file, far from
// what an unbounded reading would take, with room for the sanitizers' own.
#if defined(__SANITIZE_ADDRESS__)
constexpr long MaxResidentKb = 3L << 20;
// (Under AddressSanitizer its redzones and shadow: 512 MB measured where the plain build takes
// well under twice the files.)
constexpr qint64 FilesTimes = 16;
#else
constexpr long MaxResidentKb = 1L << 20;
// Into a store: the import's peak, against the store's two files and the calendar's (the
// program itself takes about 15 MB).
constexpr qint64 FilesTimes = 2;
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

// Event i of another export, 37 minutes after event i - 1 from 2030 on, at the moment of event
// `at` (i itself unless told); written a piece at a time, so that this test's own memory (which
// a child's peak resident size counts) stays small.
struct Event {
    int number;
    int at;
};
bool writeExport(const QString& path, const std::vector<Event>& events) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Outro//Calendario//PT\r\n");
    const QDateTime first(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    QByteArray piece;
    for (const Event& e : events) {
        const QByteArray when = first.addSecs(qint64(e.at) * 37 * 60)
                                    .toString(QStringLiteral("yyyyMMddTHHmmss"))
                                    .toLatin1();
        const QByteArray n = QByteArray::number(e.number);
        piece += "BEGIN:VEVENT\r\nUID:evento-" + n + "@exemplo.com.br\r\nDTSTART:" + when +
                 "\r\nSUMMARY:Compromisso de teste número " + n +
                 " com a equipe\r\nDESCRIPTION:Descrição do evento " + n + "\r\nEND:VEVENT\r\n";
        if (piece.size() > (1 << 20)) {
            f.write(piece);
            piece.clear();
        }
    }
    f.write(piece + "END:VCALENDAR\r\n");
    return f.error() == QFileDevice::NoError;
}

// A store's reminders as sorted "moment|repetition|text" lines (for comparing sets).
QList<QByteArray> remindersOf(const QString& folder) {
    platform::SetProgramDir(folder);
    OpenStore();
    QList<QByteArray> out;
    for (const TLembrete& r : ReadLembretes())
        out << QByteArray::number(r.DateTime, 'f', 8) + '|' + QByteArray::number(r.Repeat) + '|' +
                   r.Text;
    CloseStore();
    std::sort(out.begin(), out.end());
    return out;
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

// As importar, started with fork and waited for with wait4, for the peak resident size of this
// one run (getrusage of the children counts every earlier one too); it ends by its PID after
// 240 s.
Run importarMeasured(const QString& folder, const QString& file, long& peakKb) {
    const QByteArray exe = QFile::encodeName(folder + QStringLiteral("tq30-cmd"));
    const QByteArray path = QFile::encodeName(file);
    const QByteArray output = QFile::encodeName(folder + QStringLiteral("saida.txt"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
#if defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps 256 MB of freed blocks by default: the peak would measure that.
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS",
                 (asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=8:malloc_context_size=2")
                     .constData(),
                 1);
#endif
        ::execl(exe.constData(), "tq30-cmd", "importar", "--incluir-passados", path.constData(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0) return {};
    int status = 0;
    struct rusage usage {};
    QElapsedTimer clock;
    clock.start();
    pid_t done = 0;
    while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0 && clock.elapsed() < 240000)
        QTest::qSleep(20);
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::wait4(pid, &status, 0, &usage);
        return {};
    }
    peakKb = usage.ru_maxrss;
    QFile f(QFile::decodeName(output));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
            f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString()};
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

    // A second export into a store of 300,000 reminders made by a first one: 20,000 of its
    // events are those already there; 80,000 lie at the moments of stored ones with texts of
    // their own, and 5,000 have the text of a stored one at another moment: all 85,000 are
    // imported, and the store holds every earlier reminder as it was.
    void intoABigStore() {
        QTemporaryDir dir;
        const QString folder = dir.path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(folder + QStringLiteral("dados")));
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("TQ30_CMD_EXE")),
                            folder + QStringLiteral("tq30-cmd")));
        std::vector<Event> first, second;
        for (int i = 0; i < 300000; ++i)
            first.push_back({i, i});
        for (int i = 280000; i < 380000; ++i)
            second.push_back({i, i < 300000 ? i : i - 300000});
        for (int i = 0; i < 5000; ++i)
            second.push_back({i, i + 1});
        QVERIFY(writeExport(folder + QStringLiteral("primeiro.ics"), first));
        QVERIFY(writeExport(folder + QStringLiteral("segundo.ics"), second));
        const Run made = importar(folder, folder + QStringLiteral("primeiro.ics"));
        QVERIFY2(made.out.startsWith(QStringLiteral("Importados: 300000. Já existentes "
                                                    "(ignorados): 0.")),
                 qPrintable(made.out));
        const QString before = dir.path() + QStringLiteral("/antes/");
        QVERIFY(QDir().mkpath(before + QStringLiteral("dados")));
        for (const char* name : {"tq2003.idx", "tq2003.dat"})
            QVERIFY(QFile::copy(folder + QStringLiteral("dados/") + QLatin1String(name),
                                before + QStringLiteral("dados/") + QLatin1String(name)));
        qint64 sizes = QFileInfo(folder + QStringLiteral("segundo.ics")).size();
        for (const char* name : {"tq2003.idx", "tq2003.dat"})
            sizes += QFileInfo(before + QStringLiteral("dados/") + QLatin1String(name)).size();

        long peakKb = 0;
        const Run r = importarMeasured(folder, folder + QStringLiteral("segundo.ics"), peakKb);
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QVERIFY2(r.out.startsWith(QStringLiteral("Importados: 85000. Já existentes (ignorados): "
                                                 "20000.")),
                 qPrintable(r.out));
        // (Holding the whole file's components at once took about 3 KB an event, besides the
        // store.)
        QVERIFY2(peakKb * 1024 < FilesTimes * sizes,
                 qPrintable(QStringLiteral("%1 KB for %2 bytes of files").arg(peakKb).arg(sizes)));

        const QList<QByteArray> earlier = remindersOf(before);
        const QList<QByteArray> now = remindersOf(folder);
        QCOMPARE(earlier.size(), 300000);
        QCOMPARE(now.size(), 385000);
        QVERIFY(std::includes(now.begin(), now.end(), earlier.begin(), earlier.end()));
    }
};

QTEST_GUILESS_MAIN(TestBigImport)
#include "tst_big_import.moc"
