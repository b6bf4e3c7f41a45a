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

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;
using namespace platform;

namespace {

const QString NaoHa = QStringLiteral("Não há lembretes armazenados. O backup não é necessário");
const QString ErroSalvar = QStringLiteral("Erro ao salvar backup. %1 Tente novamente");
const QString NaoGravou = QStringLiteral("Não foi possível gravar o arquivo %1 (%2).");
const QString NaoRestaurado =
    QStringLiteral("O backup não foi restaurado. Não foi possível gravar o arquivo %1 (%2). Os "
                   "lembretes continuam como estavam.");
const QString SemEspaco = QStringLiteral("não há espaço no disco");
const QString Substituir =
    QStringLiteral("Deseja substituir os lembretes já cadastrados pelo conteúdo do backup?");
const QString Invalido = QStringLiteral("Erro ao importar backup. Arquivo inválido");
const QString Gravado = QStringLiteral("Backup gravado em %1.");
const QString Restaurado = QStringLiteral("Backup restaurado: %1 lembrete(s).");

// Id is left unset because adding the record is what numbers it. The text is given as ANSI bytes,
// as it lies in the data file, so "\xe9" is one byte.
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

// The length is passed explicitly because the bytes may hold zeros: Le32(60) is 3C 00 00 00, and
// Le32(-1) is four FF bytes.
QByteArray Le32(qint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// Gives the raw bytes of one index entry, 20 of them, which is why one entry goes with Le32(20)
// and two with Le32(40). The Id is a constant 7, so a restored entry that still carried it would
// show that the reload had not renumbered.
QByteArray Entry(TDateTime when, qint32 offset, quint16 length, uint8_t repeat = 0) {
    TIndexEntry e{when, 7, offset, length, repeat, 0};
    return QByteArray(reinterpret_cast<const char*>(&e), sizeof e);
}

// A file that can't be opened gives the same empty array as an empty file.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check leaves only this helper: the test is marked as failed, but its caller carries on
// with the next line.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Runs the deletes that closing windows left pending.
void Settle() {
    // Deferred deletes are sent by name because processEvents does not deliver them by itself
    // outside a running event loop. The second call then handles what the deletes and closings
    // posted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

int ReminderWindows() {
    int n = 0;
    for (QWidget* w : WindowInventory())
        if (qobject_cast<TformLembrete*>(w)) ++n;
    return n;
}

// Seven bytes without a closing NUL, so the first length field of a backup starts at offset 7.
const QByteArray Sig = QByteArrayLiteral("TQ30BKP");

// The file's permission bits, -1 when it can't be looked at.
int ModeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A real small disk (a tmpfs of 64 KB) mounted over a folder, so that a full disk is the
// kernel's own ENOSPC after short writes, not a step made to fail. Root only: the mount lives in
// a mount namespace of the test's main thread (the one that does the file work), which no
// other process sees and which goes with the process however the test ends.
class SmallDisk {
public:
    // Why there can be none here; empty when there can.
    static QString Unavailable() {
        static const QString why = [] {
            if (::geteuid() != 0) return QStringLiteral("mounting needs root");
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("no mount namespace: %1").arg(strerror(errno));
            return QString();
        }();
        return why;
    }
    explicit SmallDisk(const QString& at) : at_(QFile::encodeName(at)) {
        mounted_ = ::mount("tq30-teste", at_.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                           "size=64k,mode=0700") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(at_.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    // Takes every block left with a file of its own; true once a write met ENOSPC.
    bool Fill() {
        const int fd =
            ::open(filler().constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const QByteArray block(4096, 'f');
        bool full = false;
        for (int i = 0; i < 1000 && !full; ++i)
            full = ::write(fd, block.constData(), size_t(block.size())) < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void Free() { ::unlink(filler().constData()); }
    static QString FillerName() { return QStringLiteral("enchimento"); }

private:
    QByteArray filler() const { return at_ + '/' + QFile::encodeName(FillerName()); }
    QByteArray at_;
    bool mounted_ = false;
};

} // namespace

class TestBackup : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProgramDir> dir;
    std::unique_ptr<EndProgramTrap> trap;
    std::unique_ptr<MessageBoxRecorder> boxes;
    std::unique_ptr<SmallDisk> disk; // a test's full disk, unmounted after the store closes
    QTemporaryDir elsewhere;         // where the user keeps backups
    QString chosen;                  // what the file dialogs answer ("" = cancel)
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
        QStringList files = QDir(dir->dados()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        files.removeAll(SmallDisk::FillerName());
        return files;
    }
    // The store moved to a small disk of its own over dados/, empty; false (the test skipped)
    // where there can be none.
    bool storeOnSmallDisk() {
        if (!SmallDisk::Unavailable().isEmpty()) return false;
        CloseStore();
        disk = std::make_unique<SmallDisk>(dir->dados());
        if (!disk->Mounted()) return false;
        OpenStore();
        return LembreteIndex.Count() == 0 && QFile::exists(IdxPath);
    }

private slots:
    void initTestCase() {
        // A fixed screen size keeps the reminder windows independent of the machine the tests run
        // on. It is set once here and taken away in cleanupTestCase.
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
        disk.reset();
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
        // Emptiness is checked before the user is asked for a file name, so the dialog never
        // opens.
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
            // The dialog answers with a usable path, but the program has begun to end meanwhile.
            // DoBackup has to look at CloseGuard again after the dialog returns, or it would write
            // the file. In the other row, chosen is still empty from init.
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

    // A failed backup says which file and why, keeps an earlier backup of that name whole and
    // leaves no half file.
    void failedBackupKeepsEarlierOne_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("data file unreadable") << "unreadable";
        QTest::newRow("over the index file") << "idx";
        QTest::newRow("over the data file") << "dat";
        QTest::newRow("missing folder") << "nofolder";
        QTest::newRow("full disk") << "full";
    }
    void failedBackupKeepsEarlierOne() {
        QFETCH(QString, how);
        addThree();
        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        const QByteArray earlier = MakeBackup("earlier", "");
        QString folder = elsewhere.path();
        if (how == "full") {
            if (!SmallDisk::Unavailable().isEmpty()) QSKIP(qPrintable(SmallDisk::Unavailable()));
            folder += QStringLiteral("/pendrive");
            QVERIFY(QDir().mkdir(folder));
            disk = std::make_unique<SmallDisk>(folder);
            QVERIFY(disk->Mounted());
        }
        const QString kept = folder + QStringLiteral("/lembretes.tkp");
        WriteFile(kept, earlier);
        chosen = kept;
        QString why;
        if (how == "unreadable") {
            QVERIFY(QFile::remove(DatPath));
            QVERIFY(QDir().mkdir(DatPath)); // a folder where the file should be
            why = QStringLiteral("Não foi possível ler o arquivo %1 (não é um arquivo comum).")
                      .arg(DatPath);
        } else if (how == "idx" || how == "dat") {
            chosen = how == "idx" ? IdxPath : dir->dados() + QStringLiteral("../dados/tq2003.dat");
            why = QStringLiteral("O backup não pode ser gravado sobre o arquivo dos lembretes %1.")
                      .arg(how == "idx" ? IdxPath : DatPath);
        } else if (how == "nofolder") {
            chosen = folder + QStringLiteral("/nao/existe.tkp");
            why = NaoGravou.arg(chosen, QStringLiteral("não existe"));
        } else {
            QVERIFY(disk->Fill());
            why = NaoGravou.arg(chosen, SemEspaco);
        }
        const QStringList before = storeFolder();
        DoBackup();
        QCOMPARE(boxes->texts(), QStringList{ErroSalvar.arg(why)});
        QCOMPARE(boxes->seen[0].flags, unsigned(MB_OK | MB_ICONERROR | MB_SYSTEMMODAL));
        QVERIFY(!StoreBusy);
        QCOMPARE(ReadFile(kept), earlier);
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(SmallDisk::FillerName());
        QCOMPARE(left, QStringList{"lembretes.tkp"});
        QCOMPARE(storeFolder(), before);
        if (how != "unreadable") {
            QCOMPARE(ReadFile(IdxPath), idx);
            QCOMPARE(ReadFile(DatPath), dat);
        }
        if (disk) QFile::remove(kept); // elsewhere's own clean-up can't see below the mount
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

    // A store that can't take the new files (a full disk) keeps the old ones and the reminders,
    // leaves no helper file, and says which file failed and why: the backup is good, and the
    // same restore goes through once there is room. Each step of the replacement before its
    // commit made to fail, and a real full disk.
    void failedReplacementKeepsOldReminders_data() {
        QTest::addColumn<int>("failing"); // the step made to fail; 0: a real full disk
        QTest::addColumn<QString>("file");
        QTest::newRow("the new data file") << 1 << "tq2003.dat.new";
        QTest::newRow("the new index") << 2 << "tq2003.idx.tmp";
        QTest::newRow("the journal") << 3 << "tq2003.jnl.tmp";
        QTest::newRow("the journal's rename") << 4 << "tq2003.jnl";
        QTest::newRow("a real full disk") << 0 << "tq2003.dat.new";
    }
    void failedReplacementKeepsOldReminders() {
        QFETCH(int, failing);
        QFETCH(QString, file);
        if (failing == 0) {
            if (!SmallDisk::Unavailable().isEmpty()) QSKIP(qPrintable(SmallDisk::Unavailable()));
            QVERIFY(storeOnSmallDisk());
        }
        addThree();
        backUp();
        AddLembrete(Rec(EncodeDate(2004, 1, 1), "depois do backup"));
        const QStringList before = Dump();
        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        const QStringList folder = storeFolder();
        if (failing == 0) QVERIFY(disk->Fill());
        storefs::ResetSteps();
        storefs::SetStepHook([failing](long step) { return step == failing; });
        boxes->answers << IDYES;
        RestoreBackup();
        storefs::SetStepHook({});
        QCOMPARE(boxes->texts(),
                 (QStringList{Substituir, NaoRestaurado.arg(dir->dados() + file, SemEspaco)}));
        QCOMPARE(boxes->seen[1].flags, unsigned(MB_OK | MB_ICONERROR | MB_SYSTEMMODAL));
        QCOMPARE(Dump(), before);
        QCOMPARE(ReadFile(IdxPath), idx);
        QCOMPARE(ReadFile(DatPath), dat);
        QCOMPARE(storeFolder(), folder);
        QVERIFY(!StoreBusy);

        // Room again: the same backup goes in.
        if (disk) disk->Free();
        boxes->seen.clear();
        boxes->answers << IDYES;
        RestoreBackup();
        QCOMPARE(boxes->texts(), (QStringList{Substituir, Restaurado.arg(3)}));
        QCOMPARE(ReadFile(IdxPath), ReadFile(chosen).mid(11, 60));
        QCOMPARE(storeFolder(), folder);
    }

    // A restore in a process without the store's lock (another copy has the store) touches
    // nothing and says why.
    void restoreWithoutTheLockTouchesNothing() {
        addThree();
        backUp();
        const QByteArray idx = ReadFile(IdxPath), dat = ReadFile(DatPath);
        const QStringList folder = storeFolder();
        CloseStore();
        QProcess holder; // flock(1) holds the lock as another copy would
        holder.start(QStringLiteral("flock"),
                     {StoreLockFile(dir->dados()), QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY([&] {
            OpenStore();
            const bool other = !HoldsStoreLock();
            if (!other) CloseStore();
            return other;
        }());
        QString why;
        const bool replaced = ReplaceStoreFiles("x", "y", &why);
        holder.kill();
        holder.waitForFinished();
        QVERIFY(!replaced);
        QCOMPARE(why, NaoGravou.arg(StoreLockFile(dir->dados()),
                                    QStringLiteral("está travado por outro programa")));
        QCOMPARE(ReadFile(IdxPath), idx);
        QCOMPARE(ReadFile(DatPath), dat);
        QCOMPARE(storeFolder(), folder);
    }
};

// The reminder windows are real widgets, so this test needs the full application object that this
// macro creates.
QTEST_MAIN(TestBackup)
#include "test_backup.moc"
