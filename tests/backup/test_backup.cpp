// Backup and restore driven as the main window drives them, with the file dialogs answered by
// the test and a store in a program folder of its own.
#include "app/backup/tq30_backup.h"
#include "app/tq30_main.h"
#include "calendar/eventos.h"
#include "platform/codepage.h"
#include "store/fileops.h"
#include "store/tq30_data.h"
#include "tests/support/fifo.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <memory>
#include <sys/stat.h>

using namespace testsupport;
using namespace platform;

namespace {

const QString NaoHa = QStringLiteral("Não há lembretes armazenados. O backup não é necessário");
const QString ErroSalvar = QStringLiteral("Erro ao salvar backup. Tente novamente");
const QString Substituir =
    QStringLiteral("Deseja substituir os lembretes já cadastrados pelo conteúdo do backup?");
const QString Invalido = QStringLiteral("Erro ao importar backup. Arquivo inválido");
const QString Gravado = QStringLiteral("Backup gravado em %1.");
const QString Restaurado = QStringLiteral("Backup restaurado: %1 lembrete(s).");

TLembrete Rec(TDateTime when, const QByteArray& text, uint8_t repeat = 0) {
    TLembrete r;
    r.DateTime = when;
    r.Text = text;
    r.Repeat = repeat;
    return r;
}

// Every stored reminder as "Id|date|repeat|text", in index order.
QStringList Dump() {
    QStringList out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out << QStringLiteral("%1|%2|%3|%4")
                   .arg(r.Id)
                   .arg(r.DateTime, 0, 'f', 6)
                   .arg(r.Repeat)
                   .arg(FromAnsi(r.Text));
    }
    return out;
}

QByteArray Le32(qint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

QByteArray Entry(TDateTime when, qint32 offset, quint16 length, uint8_t repeat = 0) {
    TIndexEntry e{when, 7, offset, length, repeat, 0};
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Runs the deletes that closing windows left pending.
void Settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

int ReminderWindows() {
    int n = 0;
    for (QWidget* w : WindowInventory())
        if (qobject_cast<TformLembrete*>(w)) ++n;
    return n;
}

const QByteArray Sig = QByteArrayLiteral("TQ30BKP");

// The file's permission bits, -1 when it can't be looked at.
int ModeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

class TestBackup : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir;
    std::unique_ptr<EndProgramTrap> trap;
    std::unique_ptr<MessageBoxRecorder> boxes;
    QTemporaryDir elsewhere; // where the user keeps backups
    QString chosen;          // what the file dialogs answer ("" = cancel)
    int dialogs = 0;
    int refreshes = 0;
    bool busyDuringDialog = false;

    QString backupPath(const QString& name = QStringLiteral("lembretes.tkp")) const {
        return elsewhere.path() + QLatin1Char('/') + name;
    }
    // Three reminders, stored out of order so that the index order differs from the order of
    // the texts in the data file.
    void addThree() {
        AddLembrete(Rec(EncodeDate(2003, 5, 1) + EncodeTime(9, 0), "segundo", RepeatWeekly));
        AddLembrete(Rec(EncodeDate(2003, 4, 1) + EncodeTime(8, 30), "primeiro"));
        AddLembrete(Rec(EncodeDate(2003, 6, 1), "terceiro \xe9", RepeatYearly));
    }
    QPointer<TformLembrete> openReminderWindow(int entry) {
        auto* w = new TformLembrete;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->Mode = ModeAlarm;
        w->EntryIndex = entry;
        w->show();
        return w;
    }
    // A backup of the store as it is, at backupPath(); its message is checked and set aside.
    void backUp() {
        chosen = backupPath();
        DoBackup();
        QCOMPARE(boxes->texts(), QStringList{Gravado.arg(chosen)});
        boxes->seen.clear();
    }
    QStringList storeFolder() const {
        return QDir(dir->dados()).entryList(QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase() {
        SetReminderScreenSize([] { return QSize(1024, 768); });
        SetApplicationTitle(QStringLiteral("Tavolim Quenar 3.0"));
        QVERIFY(elsewhere.isValid());
    }
    void cleanupTestCase() { SetReminderScreenSize({}); }

    void init() {
        dir = std::make_unique<TempProgramDir>(true);
        trap = std::make_unique<EndProgramTrap>();
        OpenStore();
        LoadDayEvents();
        boxes = std::make_unique<MessageBoxRecorder>();
        CloseGuard = true;
        chosen.clear();
        dialogs = 0;
        refreshes = 0;
        busyDuringDialog = false;
        auto dialog = [this] {
            ++dialogs;
            busyDuringDialog = StoreBusy;
            return chosen;
        };
        SetBackupSaveDialog(dialog);
        SetBackupOpenDialog(dialog);
        SetStoreChangedHandler([this] { ++refreshes; });
    }
    void cleanup() {
        for (QWidget* w : WindowInventory())
            w->close();
        Settle();
        SetBackupSaveDialog({});
        SetBackupOpenDialog({});
        SetStoreChangedHandler({});
        boxes.reset();
        ReleaseDayEvents();
        CloseStore();
        trap.reset();
        dir.reset();
        CloseGuard = true;
        for (const QString& f : QDir(elsewhere.path()).entryList(QDir::Files))
            QFile::remove(elsewhere.path() + QLatin1Char('/') + f);
    }

    // ---- Writing a backup ---------------------------------------------------------------------

    void backupHoldsBothFilesBehindTheSignature() {
        addThree();
        chosen = backupPath();
        DoBackup();
        // Said when done, and as private as the store (0600), whatever the umask.
        QCOMPARE(boxes->texts(), QStringList{Gravado.arg(chosen)});
        QCOMPARE(boxes->seen[0].flags, unsigned(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL));
        QCOMPARE(ModeOf(chosen), 0600);
        QVERIFY(!StoreBusy);
        QVERIFY(!busyDuringDialog);

        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        const QByteArray b = ReadFile(chosen);
        QCOMPARE(idx.size(), 60);
        QCOMPARE(b.size(),
                 15 + 60 +
                     qsizetype(strlen("segundo") + strlen("primeiro") + strlen("terceiro \xe9")));
        QCOMPARE(b.left(7), Sig);
        QCOMPARE(b.mid(7, 4), Le32(60));
        QCOMPARE(b.mid(11, 60), idx);
        QCOMPARE(b.mid(71, 4), Le32(qint32(dat.size())));
        QCOMPARE(b.mid(75), dat);
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{"lembretes.tkp"});
    }

    void backupOfEmptyStoreIsNotNeeded() {
        chosen = backupPath();
        DoBackup();
        QCOMPARE(dialogs, 0);
        QCOMPARE(boxes->texts(), QStringList{NaoHa});
        QCOMPARE(boxes->seen[0].flags, unsigned(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL));
        QCOMPARE(boxes->seen[0].caption, QStringLiteral("Tavolim Quenar 3.0"));
        QVERIFY(!QFile::exists(chosen));
    }

    void backupCancelledOrProgramEnding_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("dialog cancelled") << true;
        QTest::newRow("program ending meanwhile") << false;
    }
    void backupCancelledOrProgramEnding() {
        QFETCH(bool, cancel);
        addThree();
        if (!cancel) {
            SetBackupSaveDialog([this] {
                CloseGuard = false;
                return backupPath();
            });
        }
        DoBackup();
        QVERIFY(boxes->seen.isEmpty());
        QVERIFY(!QFile::exists(backupPath()));
        QVERIFY(!StoreBusy);
    }

    // A failed backup reports, keeps an earlier backup of that name whole and leaves no half file.
    void failedBackupKeepsEarlierOne_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("data file unreadable") << "unreadable";
        QTest::newRow("over the index file") << "idx";
        QTest::newRow("over the data file") << "dat";
        QTest::newRow("missing folder") << "nofolder";
    }
    void failedBackupKeepsEarlierOne() {
        QFETCH(QString, how);
        addThree();
        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        const QByteArray earlier = MakeBackup("earlier", "");
        WriteFile(backupPath(), earlier);
        chosen = backupPath();
        if (how == "unreadable") {
            QVERIFY(QFile::remove(DatPath));
            QVERIFY(QDir().mkdir(DatPath)); // a folder where the file should be
        } else if (how == "idx") {
            chosen = IdxPath;
        } else if (how == "dat") {
            chosen = dir->dados() + QStringLiteral("../dados/tq2003.dat");
        } else {
            chosen = elsewhere.path() + QStringLiteral("/nao/existe.tkp");
        }
        const QStringList before = storeFolder();
        DoBackup();
        QCOMPARE(boxes->texts(), QStringList{ErroSalvar});
        QCOMPARE(boxes->seen[0].flags, unsigned(MB_OK | MB_ICONERROR | MB_SYSTEMMODAL));
        QVERIFY(!StoreBusy);
        QCOMPARE(ReadFile(backupPath()), earlier);
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"lembretes.tkp"});
        QCOMPARE(storeFolder(), before);
        if (how != "unreadable") {
            QCOMPARE(ReadFile(IdxPath), idx);
            QCOMPARE(ReadFile(DatPath), dat);
        }
    }

    void backupReplacesEarlierOne() {
        addThree();
        WriteFile(backupPath(), QByteArray(5000, 'x'));
        QVERIFY(QFile::setPermissions(backupPath(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
        chosen = backupPath();
        DoBackup();
        QCOMPARE(boxes->texts(), QStringList{Gravado.arg(chosen)});
        QCOMPARE(ModeOf(chosen), 0600);
        QCOMPARE(ReadFile(chosen), MakeBackup(ReadFile(IdxPath), ReadFile(DatPath)));
    }

    // ---- Restoring ------------------------------------------------------------------------------

    void roundTripGivesSameRemindersRenumbered() {
        addThree();
        DeleteLembrete([] {
            TLembrete r;
            ReadLembrete(1, r);
            return r;
        }());
        AddLembrete(Rec(EncodeDate(2003, 4, 15), "quarto"));
        AddLembrete(Rec(EncodeDate(2003, 4, 16), "quinto"));
        // Ids now have gaps: 1, 3, 4, 5 in some order.
        const QStringList saved = Dump();
        backUp();

        AddLembrete(Rec(EncodeDate(2004, 1, 1), "depois do backup"));
        refreshes = 0;
        boxes->answers << IDYES;
        RestoreBackup();
        QCOMPARE(boxes->texts(), (QStringList{Substituir, Restaurado.arg(4)}));
        QCOMPARE(boxes->seen[1].flags, unsigned(MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL));
        QCOMPARE(boxes->seen[0].flags,
                 unsigned(MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2 | MB_SYSTEMMODAL));
        QCOMPARE(LembreteIndex.Count(), 4);
        for (int i = 0; i < LembreteIndex.Count(); ++i)
            QCOMPARE(LembreteIndex[i].Id, i);
        QCOMPARE(LastId, 3);
        QStringList expected;
        for (int i = 0; i < saved.size(); ++i)
            expected << QString::number(i) + saved[i].mid(saved[i].indexOf(QLatin1Char('|')));
        QCOMPARE(Dump(), expected);
        const QByteArray b = ReadFile(chosen);
        QCOMPARE(ReadFile(IdxPath), b.mid(11, 80));
        QCOMPARE(ReadFile(DatPath), b.mid(95));
        QVERIFY(!StoreBusy);
        QCOMPARE(refreshes, 0); // an open list keeps its listing until it lists again
        // The store goes on from the restored set.
        AddLembrete(Rec(EncodeDate(2005, 1, 1), "novo"));
        QCOMPARE(LembreteIndex[4].Id, 4);
    }

    void restoreIntoEmptyStoreAsksNothing() {
        addThree();
        const QStringList saved = Dump();
        backUp();
        CloseStore();
        QVERIFY(QFile::remove(IdxPath));
        QVERIFY(QFile::remove(DatPath));
        OpenStore();
        QCOMPARE(LembreteIndex.Count(), 0);

        RestoreBackup();
        QCOMPARE(boxes->texts(), QStringList{Restaurado.arg(3)});
        QCOMPARE(LembreteIndex.Count(), 3);
        QCOMPARE(Dump().size(), saved.size());
    }

    void restoreCancelledChangesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("dialog cancelled") << "cancel";
        QTest::newRow("answer No") << "no";
        QTest::newRow("program ending during the question") << "ending";
    }
    void restoreCancelledChangesNothing() {
        QFETCH(QString, how);
        addThree();
        backUp();
        AddLembrete(Rec(EncodeDate(2004, 1, 1), "depois do backup"));
        const QStringList before = Dump();
        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        QPointer<TformLembrete> w = openReminderWindow(0);
        Settle();

        if (how == "cancel") chosen.clear();
        if (how == "no") boxes->answers << IDNO;
        if (how == "ending") {
            boxes->answers << IDYES;
            boxes->onShow = [](const MessageBoxRequest&) { CloseGuard = false; };
        }
        RestoreBackup();
        Settle();
        QCOMPARE(boxes->seen.size(), how == "cancel" ? 0 : 1);
        QVERIFY(w);
        QCOMPARE(Dump(), before);
        QCOMPARE(ReadFile(IdxPath), idx);
        QCOMPARE(ReadFile(DatPath), dat);
        QVERIFY(!StoreBusy);
    }

    // A backup that fails any check is refused before anything is asked or touched: files,
    // index, Ids and the open reminder windows stay as they were.
    void damagedBackupChangesNothing_data() {
        QTest::addColumn<QByteArray>("file");
        const QByteArray idx =
            Entry(EncodeDate(2010, 1, 1), 0, 3) + Entry(EncodeDate(2010, 1, 2), 3, 4);
        const QByteArray dat = "abcdefg";
        const QByteArray good = Sig + Le32(40) + idx + Le32(7) + dat;
        QTest::newRow("lower-case signature") << QByteArray("tq30bkp" + good.mid(7));
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("shorter than the signature") << QByteArray("TQ30B");
        QTest::newRow("no L1") << Sig;
        QTest::newRow("half of L1") << QByteArray(Sig + Le32(40).left(2));
        QTest::newRow("L1 past the end") << QByteArray(Sig + Le32(400) + idx + Le32(7) + dat);
        QTest::newRow("L1 negative") << QByteArray(Sig + Le32(-20) + idx + Le32(7) + dat);
        QTest::newRow("L1 huge") << QByteArray(Sig + Le32(0x7fffffff) + idx + Le32(7) + dat);
        QTest::newRow("index part cut") << good.left(30);
        QTest::newRow("no L2") << QByteArray(Sig + Le32(40) + idx);
        QTest::newRow("half of L2") << QByteArray(Sig + Le32(40) + idx + Le32(7).left(3));
        QTest::newRow("L2 past the end") << QByteArray(Sig + Le32(40) + idx + Le32(8) + dat);
        QTest::newRow("L2 negative") << QByteArray(Sig + Le32(40) + idx + Le32(-1) + dat);
        QTest::newRow("data part cut") << good.chopped(1);
        QTest::newRow("text past the data part")
            << QByteArray(Sig + Le32(40) + Entry(1, 0, 3) + Entry(2, 3, 5) + Le32(7) + dat);
        QTest::newRow("text far past the data part")
            << QByteArray(Sig + Le32(20) + Entry(1, 0x7ffffff0, 0xffff) + Le32(7) + dat);
        QTest::newRow("negative text offset")
            << QByteArray(Sig + Le32(20) + Entry(1, -2, 1) + Le32(7) + dat);
        QTest::newRow("text past an empty data part")
            << QByteArray(Sig + Le32(20) + Entry(1, 0, 1) + Le32(0));
    }
    void damagedBackupChangesNothing() {
        QFETCH(QByteArray, file);
        addThree();
        DeleteLembrete([] {
            TLembrete r;
            ReadLembrete(0, r);
            return r;
        }()); // Ids 2 and 3 are left: a reload would renumber them
        const QStringList before = Dump();
        const int lastId = LastId;
        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        const QStringList folder = storeFolder();
        QPointer<TformLembrete> w1 = openReminderWindow(0);
        QPointer<TformLembrete> w2 = openReminderWindow(1);
        Settle();
        QCOMPARE(ReminderWindows(), 2);

        WriteFile(backupPath(), file);
        chosen = backupPath();
        boxes->answers << IDYES;
        RestoreBackup();
        Settle();
        QCOMPARE(boxes->texts(), QStringList{Invalido});
        QCOMPARE(boxes->seen[0].flags, unsigned(MB_OK | MB_ICONERROR | MB_SYSTEMMODAL));
        QVERIFY(w1);
        QVERIFY(w2);
        QCOMPARE(Dump(), before);
        QCOMPARE(LastId, lastId);
        QCOMPARE(ReadFile(IdxPath), idx);
        QCOMPARE(ReadFile(DatPath), dat);
        QCOMPARE(storeFolder(), folder);
        QVERIFY(!StoreBusy);
    }

    void missingBackupFileChangesNothing() {
        addThree();
        const QStringList before = Dump();
        chosen = backupPath(QStringLiteral("sumiu.tkp"));
        boxes->answers << IDYES;
        RestoreBackup();
        QCOMPARE(boxes->texts(), QStringList{Invalido});
        QCOMPARE(Dump(), before);
        QVERIFY(!StoreBusy);
    }

    // A FIFO chosen as the backup: refused at once as no plain file (the window's thread never
    // waits in open() for a writer that may never come), the reminders as they were.
    void fifoAsBackupIsRefused() {
        addThree();
        const QStringList before = Dump();
        chosen = backupPath(QStringLiteral("fila.tkp"));
        testsupport::FifoGuard fifo(chosen);
        QVERIFY(fifo.Made());
        boxes->answers << IDYES;
        RestoreBackup();
        QVERIFY(!fifo.Unblocked());
        QCOMPARE(boxes->texts(),
                 QStringList{QStringLiteral("Não foi possível ler o arquivo %1: não é um arquivo "
                                            "comum.")
                                 .arg(chosen)});
        QCOMPARE(Dump(), before);
        QVERIFY(!StoreBusy);
    }

    // Backups this program could have written, or that are harmless to take.
    void unusualButValidBackups_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("idxFile");
        QTest::addColumn<QByteArray>("datFile");
        const QByteArray two =
            Entry(EncodeDate(2010, 1, 2), 3, 4) + Entry(EncodeDate(2010, 1, 1), 0, 3);
        const QByteArray partial = two + QByteArray("\x01\x02\x03\x04\x05", 5);
        QTest::newRow("partial index entry ignored")
            << QByteArray(Sig + Le32(45) + partial + Le32(7) + "abcdefg") << 2 << partial
            << QByteArray("abcdefg");
        QTest::newRow("zero-length data part")
            << QByteArray(Sig + Le32(20) + Entry(EncodeDate(2010, 1, 1), 0, 0) + Le32(0)) << 1
            << Entry(EncodeDate(2010, 1, 1), 0, 0) << QByteArray();
        QTest::newRow("both parts empty")
            << QByteArray(Sig + Le32(0) + Le32(0)) << 0 << QByteArray() << QByteArray();
        QTest::newRow("bytes after the data part ignored")
            << QByteArray(Sig + Le32(40) + two + Le32(7) + "abcdefg" + "lixo") << 2 << two
            << QByteArray("abcdefg");
    }
    void unusualButValidBackups() {
        QFETCH(QByteArray, file);
        QFETCH(int, count);
        QFETCH(QByteArray, idxFile);
        QFETCH(QByteArray, datFile);
        addThree();
        WriteFile(backupPath(), file);
        chosen = backupPath();
        boxes->answers << IDYES;
        RestoreBackup();
        QCOMPARE(boxes->texts(), (QStringList{Substituir, Restaurado.arg(count)}));
        QCOMPARE(LembreteIndex.Count(), count);
        QCOMPARE(LastId, count - 1);
        QCOMPARE(ReadFile(IdxPath), idxFile);
        QCOMPARE(ReadFile(DatPath), datFile);
        for (int i = 0; i < count; ++i) {
            TLembrete r;
            ReadLembrete(i, r);
            QCOMPARE(r.Id, i);
            QCOMPARE(r.Text.size(), int(r.TextLength));
        }
    }

    // The Repeat's high bit is cleared by the reload, as at start-up.
    void restoreClearsRepeatHighBit() {
        WriteFile(backupPath(),
                  Sig + Le32(20) + Entry(EncodeDate(2010, 1, 1), 0, 2, 0x83) + Le32(2) + "ab");
        chosen = backupPath();
        RestoreBackup();
        QCOMPARE(boxes->texts(), QStringList{Restaurado.arg(1)});
        QCOMPARE(LembreteIndex.Count(), 1);
        QCOMPARE(int(LembreteIndex[0].Repeat), 3);
    }

    // Every file step of the replacement runs under StoreBusy, so the check and the store's
    // operations keep out; the flag is free again afterwards.
    void storeIsBusyDuringTheCopies() {
        addThree();
        backUp();
        int steps = 0, freeSteps = 0;
        storefs::SetStepHook([&](long) {
            ++steps;
            if (!StoreBusy) ++freeSteps;
            return false;
        });
        boxes->answers << IDYES;
        RestoreBackup();
        storefs::SetStepHook({});
        QVERIFY(steps > 0);
        QCOMPARE(freeSteps, 0);
        QVERIFY(!StoreBusy);
        QCOMPARE(LembreteIndex.Count(), 3);
    }

    // A store that can't take the new files keeps the old ones and the reminders.
    void failedReplacementKeepsOldReminders() {
        addThree();
        backUp();
        AddLembrete(Rec(EncodeDate(2004, 1, 1), "depois do backup"));
        const QStringList before = Dump();
        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        storefs::ResetSteps();
        storefs::SetStepHook([](long step) { return step == 1; }); // the first write fails
        boxes->answers << IDYES;
        RestoreBackup();
        storefs::SetStepHook({});
        QCOMPARE(boxes->texts(), (QStringList{Substituir, Invalido}));
        QCOMPARE(Dump(), before);
        QCOMPARE(ReadFile(IdxPath), idx);
        QCOMPARE(ReadFile(DatPath), dat);
        QVERIFY(!StoreBusy);
    }
};

QTEST_MAIN(TestBackup)
#include "test_backup.moc"
