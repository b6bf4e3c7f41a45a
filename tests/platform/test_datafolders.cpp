// The two ways the programs lie on disk, decided in one place, and the store opened in each.
#include "platform/paths.h"
#include "store/tq30_data.h"
#include "tests/support/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Makes a one-byte file, and the folders above it first, since opening a file for writing does not
// create them.
void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

// Every file under a folder, relative to it, with its size.
QStringList Listing(const QString& root) {
    // Two listings are equal when the same files have the same sizes, so a new, removed or grown
    // file shows up as a difference.
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << QDir(root).relativeFilePath(it.filePath()) + QLatin1Char(' ') +
                   QString::number(it.fileInfo().size());
    }
    // QDirIterator promises no order; without sorting, two listings of an unchanged tree could
    // differ.
    out.sort();
    return out;
}

// Sets or removes an environment variable for the life of the object.
class EnvVar {
public:
    // The old value is read in the initialiser list, before the variable is changed. A null value
    // removes the variable, while an empty one sets it to empty. As a local object it puts the
    // variable back even when a failing check leaves the test early.
    EnvVar(const char* name, const QString& value) : name_(name), old_(qgetenv(name)) {
        // qgetenv() returns an empty array both for an unset and for an empty variable, so whether
        // it was set has to be kept apart.
        had_ = qEnvironmentVariableIsSet(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, QFile::encodeName(value));
    }
    ~EnvVar() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // The pointer is kept, not a copy of the text, so the name has to outlive the object; the
    // tests here pass string literals.
    const char* name_;
    QByteArray old_;
    bool had_ = false;
};

} // namespace

// Each store test builds a small tree in a temporary folder, points HOME, XDG_DATA_HOME and the
// program folder into it, and then asks FindDataFolders() or opens the store. That order matters,
// because the answer depends on all three.
class TestDataFolders : public QObject {
    Q_OBJECT

private slots:
    // Keeps the path of a temporary folder that is gone by now out of the next test.
    void cleanup() { platform::SetProgramDir({}); }

    // layout: what lies beside the executable; "@" stands for the temporary root, "~" for the
    // user's data folder.
    void folders_data() {
        QTest::addColumn<QString>("exeDir");
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<bool>("readOnlyBeside");
        QTest::addColumn<QString>("xdgDataHome"); // null: unset
        // "shipped" is the folder that contains dados/, while "store" is the dados/ folder with
        // the reminders itself; both end in a slash.
        QTest::addColumn<QString>("shipped");
        QTest::addColumn<QString>("store");
        QTest::newRow("portable: a writable dados/ beside")
            << "@tavolim/" << QStringList{"@tavolim/dados/datas/santos.txt"} << false << "@xdg"
            << "@tavolim/"
            << "@tavolim/dados/";
        // The dados/ beside the program wins although it is empty and share/ has the shipped
        // files: both folders are then taken beside the executable.
        QTest::newRow("portable, empty dados/: the reminders stay there")
            << "@tavolim/bin/"
            << QStringList{"@tavolim/bin/dados/",
                           "@tavolim/share/tavolim-quenar/dados/datas/santos.txt"}
            << false << "@xdg"
            << "@tavolim/bin/"
            << "@tavolim/bin/dados/";
        // Nothing lies beside the program, so the shipped files come from ../share/tavolim-quenar/
        // and the reminders go below the user's data home.
        QTest::newRow("installed")
            << "@usr/bin/" << QStringList{"@usr/share/tavolim-quenar/dados/datas/santos.txt"}
            << false << "@xdg"
            << "@usr/share/tavolim-quenar/"
            << "@xdg/Ostrel/TavolimQuenar3/dados/";
        QTest::newRow("installed, XDG_DATA_HOME unset")
            << "@usr/bin/" << QStringList{"@usr/share/tavolim-quenar/dados/sons/gongo.wav"} << false
            << QString() << "@usr/share/tavolim-quenar/"
            << "@home/.local/share/Ostrel/TavolimQuenar3/dados/";
        // The XDG rules accept absolute paths alone; a relative one counts as unset and gives the
        // same result as the row above.
        QTest::newRow("installed, XDG_DATA_HOME relative (ignored)")
            << "@usr/bin/" << QStringList{"@usr/share/tavolim-quenar/dados/sons/gongo.wav"} << false
            << "relativo"
            << "@usr/share/tavolim-quenar/"
            << "@home/.local/share/Ostrel/TavolimQuenar3/dados/";
        // The two folders part here: a dados/ that can't be written still serves the shipped
        // files, but the reminders go to the user's folder.
        QTest::newRow("read-only dados/ beside, nothing under share/")
            << "@opt/bin/" << QStringList{"@opt/bin/dados/datas/santos.txt"} << true << "@xdg"
            << "@opt/bin/"
            << "@xdg/Ostrel/TavolimQuenar3/dados/";
        QTest::newRow("a home in other scripts")
            << "@usr/bin/" << QStringList{"@usr/share/tavolim-quenar/dados/datas/santos.txt"}
            << false << "@Домашняя Ωμέγα 家/dados"
            << "@usr/share/tavolim-quenar/"
            << "@Домашняя Ωμέγα 家/dados/Ostrel/TavolimQuenar3/dados/";
    }
    void folders() {
        QFETCH(QString, exeDir);
        QFETCH(QStringList, made);
        QFETCH(bool, readOnlyBeside);
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, shipped);
        QFETCH(QString, store);
        if (readOnlyBeside && geteuid() == 0) QSKIP("root writes a read-only folder anyway");
        QTemporaryDir tmp;
        const QString root = tmp.path() + QLatin1Char('/');
        // Takes its argument by value because replace() changes the string in place.
        auto at = [&](QString s) { return s.replace(QLatin1Char('@'), root); };
        EnvVar home("HOME", root + QStringLiteral("home"));
        // The null is passed on as such, so that EnvVar removes the variable instead of setting it
        // to an empty text.
        EnvVar data("XDG_DATA_HOME", xdgDataHome.isNull() ? QString() : at(xdgDataHome));
        // A name ending in a slash is made as an empty folder, any other as a file with its
        // folders.
        for (const QString& m : std::as_const(made)) {
            if (m.endsWith(QLatin1Char('/')))
                QDir().mkpath(at(m));
            else
                Touch(at(m));
        }
        QDir().mkpath(at(exeDir));
        const QString beside = at(exeDir) + QStringLiteral("dados");
        // Comes after the files are made, since a folder without write permission would not take
        // them.
        if (readOnlyBeside)
            QFile::setPermissions(beside, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        platform::SetProgramDir(at(exeDir));

        const platform::DataFolders f = platform::FindDataFolders();
        QCOMPARE(f.shippedRoot, at(shipped));
        QCOMPARE(f.storeDir, at(store));
        // The user's folder exists once found, readable by its user alone.
        QVERIFY(QFileInfo(f.storeDir).isDir());
        // A store outside the program's folder is the user's own. In Qt's permission flags the
        // last two hex digits are group and others, so masking with 0x0077 must leave nothing.
        if (!store.startsWith(exeDir))
            QCOMPARE(QFile::permissions(f.storeDir) & 0x0077, QFileDevice::Permissions());
        // Gives the write permission back, as the temporary folder can't be emptied without it.
        if (readOnlyBeside)
            QFile::setPermissions(beside, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
    }

    // Installed: the store opens in the user's folder, reads the shipped files from share/, and
    // writes nothing at all under the installation.
    void installedStoreLeavesTheInstallationAlone() {
        QTemporaryDir tmp;
        const QString root = tmp.path() + QStringLiteral("/Установка 安装/");
        const QString shared = root + QStringLiteral("usr/share/tavolim-quenar/");
        Touch(shared + QStringLiteral("dados/sons/gongo.wav"));
        Touch(shared + QStringLiteral("dados/datas/santos.txt"));
        QDir().mkpath(root + QStringLiteral("usr/bin"));
        // The data home lies beside the installation and not below it, so the listings of root
        // cover the installed files alone.
        EnvVar data("XDG_DATA_HOME", tmp.path() + QStringLiteral("/dados do usuário"));
        // Given without a closing slash here and with one in the other tests; both forms have to
        // work.
        platform::SetProgramDir(root + QStringLiteral("usr/bin"));
        const QStringList before = Listing(root);

        OpenStore();
        QCOMPARE(ProgramPath, shared);
        const QString userDir =
            tmp.path() + QStringLiteral("/dados do usuário/Ostrel/TavolimQuenar3/dados/");
        QCOMPARE(IdxPath, userDir + QStringLiteral("tq2003.idx"));
        QCOMPARE(DatPath, userDir + QStringLiteral("tq2003.dat"));
        QVERIFY(QFile::exists(IdxPath));
        QVERIFY(QFile::exists(DatPath));
        // The default alarm sound is the installed gong, as the file system names it.
        QCOMPARE(Config.WaveFile,
                 QFile::encodeName(shared + QStringLiteral("dados/sons/gongo.wav")));
        QVERIFY(QFileInfo(platform::PathFromBytes(Config.WaveFile)).isFile());

        TLembrete r;
        r.DateTime = EncodeDate(2030, 1, 2);
        r.Text = "Dentista";
        AddLembrete(r);
        CloseStore();
        // Compared after CloseStore(), so that anything written while closing would count as well.
        QCOMPARE(Listing(root), before);
        QCOMPARE(QFileInfo(userDir + QStringLiteral("tq2003.idx")).size(), 20);

        // A second start finds the same reminders.
        OpenStore();
        // Opening again has to read the reminder back from the files, since the first store was
        // closed.
        QCOMPARE(LembreteIndex.Count(), 1);
        CloseStore();
    }

    // A store folder another user could change is refused, naming it, and nothing is made in
    // it; one of the user's that others may only read is used. "who": "me" or "other" (a uid
    // of no one here); "link": the folder a link to one elsewhere with that owner and mode.
    void foldersOthersCouldChange_data() {
        QTest::addColumn<bool>("portable");
        QTest::addColumn<QString>("folder"); // below the data home (installed) or the program
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("why"); // empty: used
        const QString other = QStringLiteral("pertence a outro usuário");
        QTest::newRow("installed: Ostrel of another user") << false << "Ostrel"
                                                           << "other" << 0700 << other;
        // The folders above dados/ are checked too, and the message names the one at fault, here
        // TavolimQuenar3, and not the store folder below it.
        QTest::newRow("installed: TavolimQuenar3 writable by all")
            << false << "Ostrel/TavolimQuenar3"
            << "me" << 0777 << "outros usuários podem gravar nela (modo 0777)";
        QTest::newRow("installed: dados/ writable by the group")
            << false << "Ostrel/TavolimQuenar3/dados"
            << "me" << 0770 << "outros usuários podem gravar nela (modo 0770)";
        // The sticky bit does not help in the user's own data folder: mode 1777 is refused there,
        // while the portable row further down accepts it.
        QTest::newRow("installed: dados/ sticky and writable by all")
            << false << "Ostrel/TavolimQuenar3/dados"
            << "me" << 01777 << "outros usuários podem gravar nela (modo 1777)";
        // "link" is not a path but a mark for the test below, which puts a link in the place of
        // dados/.
        QTest::newRow("installed: dados/ a link to another user's") << false << "link"
                                                                    << "other" << 0700 << other;
        QTest::newRow("installed: dados/ readable by others")
            << false << "Ostrel/TavolimQuenar3/dados"
            << "me" << 0755 << QString();
        QTest::newRow("portable: readable by others") << true << "dados"
                                                      << "me" << 0755 << "";
        QTest::newRow("portable: sticky, writable by all") << true << "dados"
                                                           << "me" << 01777 << QString();
        QTest::newRow("portable: writable by all")
            << true << "dados"
            << "me" << 0777 << "outros usuários podem gravar nela (modo 0777)";
        QTest::newRow("portable: of another user") << true << "dados"
                                                   << "other" << 0755 << other;
    }
    void foldersOthersCouldChange() {
        QFETCH(bool, portable);
        QFETCH(QString, folder);
        QFETCH(QString, who);
        QFETCH(int, mode);
        QFETCH(QString, why);
        // Handing a folder to another user takes root, so these rows are skipped for anyone else;
        // the rows for "me" run for all users.
        if (who == QLatin1String("other") && geteuid() != 0)
            QSKIP("only root gives a folder to another user");
        QTemporaryDir tmp;
        const QString root = tmp.path() + QLatin1Char('/');
        const QString data = root + QStringLiteral("data/");
        const QString program = root + (portable ? QStringLiteral("tavolim/") : "usr/bin/");
        QVERIFY(QDir().mkpath(program));
        QVERIFY(QDir().mkpath(portable ? program + QStringLiteral("dados")
                                       : data + QStringLiteral("Ostrel/TavolimQuenar3/dados")));
        EnvVar home("HOME", root + QStringLiteral("home"));
        EnvVar xdg("XDG_DATA_HOME", data);
        QString path = (portable ? program : data) + folder;
        // The same folder as path, except for the link: there the owner and mode go to the target,
        // while the message must name the link.
        QByteArray changed = QFile::encodeName(path); // the folder given the owner and mode
        if (folder == QLatin1String("link")) {
            path = data + QStringLiteral("Ostrel/TavolimQuenar3/dados");
            // The real dados/ made above has to go first, because a link can't be made where a
            // folder already is.
            QVERIFY(QDir(path).removeRecursively());
            QVERIFY(QDir().mkpath(root + QStringLiteral("elsewhere")));
            QVERIFY(QFile::link(root + QStringLiteral("elsewhere"), path));
            changed = QFile::encodeName(root + QStringLiteral("elsewhere"));
        }
        // Set explicitly because mkpath() leaves the mode to the umask, so the rows could not
        // count on 0777 or 1777 otherwise.
        QCOMPARE(::chmod(changed.constData(), mode_t(mode)), 0);
        if (who == QLatin1String("other")) QCOMPARE(::chown(changed.constData(), 54321, 54321), 0);
        platform::SetProgramDir(program);

        const platform::DataFolders f = platform::FindDataFolders();
        const QString sentence =
            why.isEmpty()
                ? QString()
                : QStringLiteral("A pasta dos lembretes %1 não pode ser usada: %2.").arg(path, why);
        QCOMPARE(f.problem, sentence);
        {
            // Turns the end of the program into a ProgramEnded exception, so that a refused store
            // can be checked without ending the test run.
            EndProgramTrap trap;
            MessageBoxRecorder boxes;
            bool ended = false;
            try {
                OpenStore();
            } catch (const ProgramEnded& e) {
                ended = e.exitCode == 1;
            }
            // A refusal has to end the program with exit code 1 after one message; a folder that
            // can be used must bring neither.
            QCOMPARE(ended, !why.isEmpty());
            QCOMPARE(boxes.texts(), why.isEmpty() ? QStringList() : QStringList{sentence});
            // Refused: not even the lock file is made there.
            QCOMPARE(QFile::exists(f.storeDir + QStringLiteral("tq2003.idx")), why.isEmpty());
            QCOMPARE(QFile::exists(f.storeDir + QStringLiteral("tq2003.lock")), why.isEmpty());
            CloseStore();
        }
        ::chown(changed.constData(), geteuid(), getegid()); // for the temporary folder's removal
    }

    // The first start under umask 000: every folder made for the store is the user's alone,
    // and so are its files.
    void firstStartUnderUmask000() {
        QTemporaryDir tmp;
        const QString root = tmp.path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(root + QStringLiteral("usr/bin")));
        // Made under the normal umask and not by the store, so the home folder itself is left out
        // of the modes checked below.
        QVERIFY(QDir().mkpath(root + QStringLiteral("home")));
        EnvVar home("HOME", root + QStringLiteral("home"));
        EnvVar xdg("XDG_DATA_HOME", QString());
        platform::SetProgramDir(root + QStringLiteral("usr/bin"));
        // With umask 0 nothing is taken away from the mode asked for, so 0700 and 0600 can come
        // just from the store asking for them. The old mask is back right after opening, before a
        // check can leave the function.
        const mode_t old = ::umask(0);
        OpenStore();
        ::umask(old);
        QVERIFY(HoldsStoreLock());
        CloseStore();
        const QString data = root + QStringLiteral("home/.local/share");
        for (const QString& d :
             {root + QStringLiteral("home/.local"), data, data + "/Ostrel",
              data + "/Ostrel/TavolimQuenar3", data + "/Ostrel/TavolimQuenar3/dados"}) {
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(d).constData(), &st), 0);
            // The mask 07777 takes in the setuid, setgid and sticky bits, so the mode must be
            // exactly 0700.
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
        for (const char* name : {"tq2003.idx", "tq2003.dat"}) {
            struct stat st;
            const QString file = data + "/Ostrel/TavolimQuenar3/dados/" + name;
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
        }
    }

    void pathBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("path");
        QTest::newRow("ASCII") << QByteArray("/home/ana/gongo.wav") << "/home/ana/gongo.wav";
        QTest::newRow("Portuguese")
            << QByteArray("/home/jos\xc3\xa9/carrilh\xc3\xa3o.wav") << "/home/josé/carrilhão.wav";
        QTest::newRow("Cyrillic, Greek, Chinese")
            << QByteArray("/\xd0\xb7\xd0\xb2\xd1\x83\xd0\xba/\xce\xb7\xcf\x87\xce\xbf\xcf\x82/"
                          "\xe5\xa3\xb0.wav")
            << "/звук/ηχος/声.wav";
        // Outside the basic plane: two UTF-16 units in the QString but four bytes in UTF-8, so
        // converting unit by unit would break it.
        QTest::newRow("emoji") << QByteArray("/sons/\xf0\x9f\x94\x94.wav") << "/sons/🔔.wav";
    }
    void pathBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, path);
        // Paths are written as UTF-8, and the next line reads the same bytes back, so no name here
        // may change on the round trip.
        QCOMPARE(platform::PathToBytes(path), bytes);
        QCOMPARE(platform::PathFromBytes(bytes), path);
    }

    // Settings written in Windows-1252 (on Windows, or by earlier versions) still name the file.
    void windows1252PathsStillRead_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("path");
        // These bytes are not valid UTF-8: E9 would open a longer sequence, but "/" follows it.
        // That is what lets the path be read as Windows-1252 instead.
        QTest::newRow("accent") << QByteArray("/home/jos\xe9/m\xfasica.wav")
                                << "/home/josé/música.wav";
        QTest::newRow("Windows path")
            << QByteArray("C:\\Sons\\Can\xe7\xe3o.wav") << "C:\\Sons\\Canção.wav";
        // Tells Windows-1252 from Latin-1: byte 80 is the euro sign in the first and a control
        // character in the second.
        QTest::newRow("euro sign") << QByteArray("/\x80.wav") << "/€.wav";
    }
    // Checked in the reading direction alone, because PathToBytes() writes UTF-8 and would not
    // give these bytes back.
    void windows1252PathsStillRead() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, path);
        QCOMPARE(platform::PathFromBytes(bytes), path);
    }
};

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestDataFolders)
#include "test_datafolders.moc"
