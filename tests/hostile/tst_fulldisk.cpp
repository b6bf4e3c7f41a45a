// A disk that fills while a sync run writes what it received: the run fails and says why, the
// store and the sync state stay as they were, and the program goes on. Every run here is a real
// TSyncRun over HTTP against the fake server (fake_caldav.h); the full disk is a step of the
// store's batch made to fail (storefs::SetStepHook), with ENOSPC.
#include "platform/paths.h"
#include "store/fileops.h"
#include "store/tq30_data.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <map>

namespace {

const QString Password = QStringLiteral("segredo");

// The reminder files and the sync state, byte for byte (not the last result).
std::map<QString, QByteArray> snapshot(const QString& dados) {
    std::map<QString, QByteArray> out;
    for (const QFileInfo& f : QDir(dados).entryInfoList(QDir::Files | QDir::Hidden)) {
        if (f.fileName().endsWith(QLatin1String(".json")) ||
            f.fileName().endsWith(QLatin1String(".lock")))
            continue;
        QFile file(f.filePath());
        if (file.open(QIODevice::ReadOnly)) out[f.fileName()] = file.readAll();
    }
    return out;
}

TLembrete make(int month, int day, int hour, const QByteArray& text) {
    TLembrete r;
    r.DateTime = EncodeDate(2027, month, day) + EncodeTime(hour, 0);
    r.Text = text;
    r.TextLength = uint16_t(text.size());
    return r;
}

// "dd/MM HH|text" of every reminder, sorted.
QStringList storeLines() {
    QStringList out;
    for (const TLembrete& r : ReadLembretes()) {
        int y = 0, m = 0, d = 0, h = 0, min = 0;
        DecodeDate(r.DateTime, y, m, d);
        DecodeTime(r.DateTime, h, min);
        out << QStringLiteral("%1/%2 %3|%4")
                   .arg(d, 2, 10, QLatin1Char('0'))
                   .arg(m, 2, 10, QLatin1Char('0'))
                   .arg(h, 2, 10, QLatin1Char('0'))
                   .arg(QString::fromLatin1(r.Text));
    }
    out.sort();
    return out;
}

QString summaryOf(const QByteArray& ics) {
    static const QRegularExpression summary(QStringLiteral("\\nSUMMARY:([^\\r\\n]*)"));
    return summary.match(QString::fromUtf8(ics)).captured(1);
}

QByteArray nameOf(const fake::TCalDav& server, const QString& summary) {
    const auto items = server.items();
    for (auto it = items.begin(); it != items.end(); ++it)
        if (summaryOf(it.value()) == summary) return it.key();
    return {};
}

QByteArray phoneItem(const QByteArray& uid, const QByteArray& summary, int day) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//telefone//EN\r\nBEGIN:VEVENT\r\nUID:" +
           uid + "\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:202702" +
           QByteArray::number(day).rightJustified(2, '0') + "T130000Z\r\nSUMMARY:" + summary +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

} // namespace

class TestFullDisk : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString dados_;

    davsync::TConfig config(const fake::TCalDav& s) const {
        davsync::TConfig c;
        c.Account.Server = QUrl(QString::fromUtf8(s.url()));
        c.Account.User = QStringLiteral("ana");
        c.Calendar = c.Account.Server;
        c.CalendarName = QStringLiteral("Lembretes");
        return c;
    }
    davsync::TResult run(const fake::TCalDav& s) {
        if (!QFile::exists(davsync::ConfigPath())) davsync::SaveConfig(config(s));
        return davsync::RunToEnd(config(s), Password, {});
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        const QString program = dir_.path() + QStringLiteral("/p") +
                                QString::number(QDateTime::currentMSecsSinceEpoch()) +
                                QLatin1Char('/');
        QVERIFY(QDir().mkpath(program + QStringLiteral("dados")));
        dados_ = program + QStringLiteral("dados/");
        platform::SetProgramDir(program);
        OpenStore();
        QVERIFY(HoldsStoreLock());
    }
    void cleanup() {
        storefs::SetStepHook({});
        CloseStore();
        platform::SetProgramDir({});
    }

    // The disk full while a run writes what it received (a step of the store's batch fails):
    // the run fails, naming the file and the reason, with the store and the state as they
    // were; this process goes on (the store takes the user's changes), and the next run
    // receives the same items once.
    void fullDiskWhileReceiving_data() {
        QTest::addColumn<bool>("cut");    // the batch also takes a text out of the data file
        QTest::addColumn<int>("failing"); // which step of the batch's own
        QTest::addColumn<QString>("file");
        QTest::newRow("adds: the texts") << false << 1 << "tq2003.dat";
        QTest::newRow("adds: the new index") << false << 2 << "tq2003.idx.tmp";
        QTest::newRow("adds: its commit") << false << 3 << "tq2003.idx";
        QTest::newRow("rebuild: the new index") << true << 1 << "tq2003.idx.tmp";
        QTest::newRow("rebuild: the journal") << true << 2 << "tq2003.jnl.tmp";
        QTest::newRow("rebuild: the data file made again") << true << 5 << "tq2003.dat";
        QTest::newRow("rebuild: its commit") << true << 9 << "tq2003.idx";
    }
    void fullDiskWhileReceiving() {
        QFETCH(bool, cut);
        QFETCH(int, failing);
        QFETCH(QString, file);
        fake::TCalDav server;
        AddLembretes({make(2, 1, 9, "Um"), make(2, 2, 9, "Dois"), make(2, 3, 9, "Tres"),
                      make(2, 4, 9, "Quatro")});
        const davsync::TResult first = run(server);
        QVERIFY2(first.ok(), qPrintable(first.Message));
        server.put("la.ics", phoneItem("la", "De la", 15));
        if (cut) server.remove(nameOf(server, QStringLiteral("Dois")));
        const auto before = snapshot(dados_);
        const QStringList store = storeLines();

        // Only the batch's steps count (the store busy without a reader); one of them fails.
        int taken = 0;
        storefs::SetStepHook([&](long) { return StoreBusy && !IndexInUse && ++taken == failing; });
        const davsync::TResult failed = run(server);
        storefs::SetStepHook({});
        QCOMPARE(failed.Error, davsync::ErrorKind::Store);
        QCOMPARE(failed.Message,
                 QStringLiteral("Não foi possível gravar os lembretes recebidos; nada foi "
                                "alterado. Não foi possível gravar o arquivo %1 (não há espaço "
                                "no disco).")
                     .arg(dados_ + file));
        QVERIFY(!StoreBusy);
        QCOMPARE(storeLines(), store);
        QVERIFY(snapshot(dados_) == before);

        AddLembretes({make(3, 1, 9, "Depois")});
        QVERIFY(storeLines().contains(QStringLiteral("01/03 09|Depois")));
        const davsync::TResult next = run(server);
        QVERIFY2(next.ok(), qPrintable(next.Message));
        QCOMPARE(next.Received, 1);
        QCOMPARE(next.Deleted, cut ? 1 : 0);
        QStringList expected = store;
        expected << QStringLiteral("15/02 10|De la") << QStringLiteral("01/03 09|Depois");
        if (cut) expected.removeAll(QStringLiteral("02/02 09|Dois"));
        expected.sort();
        QCOMPARE(storeLines(), expected);
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
