// The side file of other clients' items (sync/copies.*), without the state's JSON: what
// SaveCopies returns stands for what the JSON would name. Copies come back byte for byte (every
// byte value), a save appends only what is new, a save never followed by its JSON leaves the last
// one's copies readable, a file mostly garbage is written again under the next generation, and a
// damaged or foreign file is refused or its copy known as damaged, never read as an item. Then,
// through a real Radicale: another client's item of more than 1 MB is kept reduced, and edited
// here, the server keeps its attachment.
#include "sync/copies.h"

#include "platform/clock.h"
#include "sync/state.h"
#include "sync/tq30_sync.h"
#include "tests/sync/radicale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <string>
#include <sys/stat.h>

using namespace davsync;

namespace {

QByteArray everyByte() {
    QByteArray all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    return all;
}

// An item of about `size` bytes whose bulk is an inline attachment, folded as clients fold it.
QByteArray withAttachment(qsizetype size) {
    QByteArray data(size, 'A');
    QByteArray folded;
    for (qsizetype at = 0; at < data.size(); at += 74)
        folded += (at ? " " : "") + data.mid(at, 74) + "\r\n";
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:anexo\r\n"
           "DTSTART:20270101T120000Z\r\nSUMMARY:Com anexo\r\n"
           "ATTACH;FMTTYPE=image/png;ENCODING=BASE64;VALUE=BINARY:" +
           folded +
           "X-ALT-DESC;FMTTYPE=text/html:<p>rico</p>\r\n"
           "DESCRIPTION:fica\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

struct Saved {
    QString name;
    std::vector<TCopyPlace> places;
};

// The copies saved, as a state's save would, and what its JSON would then name.
Saved save(const QString& statePath, const std::vector<TItemCopy>& copies, bool* ok = nullptr) {
    std::vector<const TItemCopy*> given;
    for (const TItemCopy& c : copies)
        given.push_back(&c);
    TCopiesSaved out;
    const bool done = SaveCopies(statePath, given, out);
    if (ok) *ok = done;
    return {out.Name, out.Places};
}

// The copies a load of that JSON gives (a default copy where a place names none); false when
// the file or a place is refused.
bool load(const QString& statePath, const Saved& s, std::vector<TItemCopy>& out) {
    out.clear();
    const std::shared_ptr<TCopyFile> file = OpenCopies(statePath, s.name);
    if (!file) return false;
    for (const TCopyPlace& p : s.places) {
        TItemCopy c;
        if (p.Length != 0 && !CopyAt(file, p, c)) return false;
        out.push_back(c);
    }
    return true;
}

qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

QByteArray contents(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// One sync of the machine's store in this process, at the test's moment.
davsync::TResult syncHere(const synctest::Machine& m) {
    platform::SetClock([] { return QDateTime(QDate(2027, 1, 1), QTime(12, 0)); });
    davsync::TResult r;
    m.withStore([&r] {
        davsync::TConfig config;
        if (davsync::LoadConfig(config))
            r = davsync::RunToEnd(config, synctest::DavServer::Password, {});
    });
    platform::SetClock({});
    return r;
}

QStringList sideFiles(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList({QStringLiteral("sincronizacao.itens.*")}, QDir::Files);
}

} // namespace

class TestCopies : public QObject {
    Q_OBJECT
    QString statePath(const QTemporaryDir& dir) {
        return dir.filePath(QStringLiteral("sincronizacao.estado"));
    }

private slots:
    // Saved, mapped and read back: the same bytes; over MaxWholeCopy, reduced and said to be.
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reduced");
        const QByteArray all = everyByte();
        QTest::newRow("every byte value") << all << false;
        QTest::newRow("every byte value backwards")
            << QByteArray(std::string(all.rbegin(), all.rend()).c_str(), 256) << false;
        QTest::newRow("one NUL") << QByteArray(1, '\0') << false;
        QTest::newRow("one byte 0xff") << QByteArray(1, '\xff') << false;
        QTest::newRow("a header line inside") << QByteArray("x\nTQ30 copias 1\ny") << false;
        QTest::newRow("an attachment, 1 MB at most") << withAttachment(MaxWholeCopy / 2) << false;
        QTest::newRow("an attachment, over 1 MB") << withAttachment(MaxWholeCopy) << true;
        QTest::newRow("over 1 MB, nothing to drop")
            << QByteArray("BEGIN:VCALENDAR\r\nDESCRIPTION:" + QByteArray(MaxWholeCopy, 'd') +
                          "\r\nEND:VCALENDAR\r\n")
            << false;
    }
    void roundTrip() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, reduced);
        QTemporaryDir dir;
        const QByteArray other = "BEGIN:VCALENDAR\r\n" + everyByte() + "END:VCALENDAR\r\n";
        // Neighbours on both sides, and an entry without a copy between them.
        const Saved s = save(statePath(dir), {other, bytes, {}, other + "2"});
        QCOMPARE(s.name, QStringLiteral("sincronizacao.itens.1"));
        QCOMPARE(s.places.size(), size_t(4));
        QCOMPARE(s.places[2].Length, 0);
        std::vector<TItemCopy> read;
        QVERIFY(load(statePath(dir), s, read));
        QCOMPARE(read[0].bytes(), other);
        QCOMPARE(read[1].reduced(), reduced);
        QCOMPARE(read[1].bytes(), reduced ? ReducedCopy(bytes) : bytes);
        QVERIFY(read[2].isEmpty());
        QCOMPARE(read[3].bytes(), other + "2");
        for (const TItemCopy& c : read)
            QVERIFY(!c.damaged());
        // A view ends where a QByteArray's own bytes end for what reads it as a C string
        // (libical), not in the next copy.
        for (const TItemCopy& c : read)
            if (!c.isEmpty()) QCOMPARE(c.bytes().constData()[c.size()], '\0');
        if (reduced) {
            QVERIFY(read[1].size() < 1000);
            QVERIFY(read[1].bytes().contains("DESCRIPTION:fica"));
        }
        // Readable by its user alone.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(s.name)).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
    }

    // A umask that would leave the owner without writing: still 0600.
    void privateWhateverTheUmask() {
        QTemporaryDir dir;
        const mode_t old = ::umask(0277);
        const Saved s = save(statePath(dir), {QByteArray("x")});
        ::umask(old);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(dir.filePath(s.name)).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0600);
    }

    // A later save keeps every copy already in the file where it lies and appends the new ones
    // after them; copies it placed itself are not written again.
    void appendsOnlyWhatIsNew() {
        QTemporaryDir dir;
        const QString path = statePath(dir);
        const Saved first = save(path, {QByteArray("um"), QByteArray("dois")});
        const QString file = dir.filePath(first.name);
        const QByteArray before = contents(file);
        std::vector<TItemCopy> read;
        QVERIFY(load(path, first, read));
        read.push_back(QByteArray("três"));
        const Saved second = save(path, read);
        QCOMPARE(second.name, first.name);
        QCOMPARE(second.places[0].Offset, first.places[0].Offset);
        QCOMPARE(second.places[1].Offset, first.places[1].Offset);
        QCOMPARE(second.places[2].Offset, before.size());
        QCOMPARE(contents(file), before + QByteArray("três", 6));
        // Saved again as they are (the new one placed by the last save): nothing written.
        const Saved third = save(path, read);
        QCOMPARE(sizeOf(file), before.size() + 6);
        QCOMPARE(third.places[2].Offset, second.places[2].Offset);
        // One value named by two entries is stored once.
        const TItemCopy shared = QByteArray("partilhado");
        read.push_back(shared);
        read.push_back(shared);
        const Saved fourth = save(path, read);
        QCOMPARE(fourth.places[3].Offset, fourth.places[4].Offset);
        QCOMPARE(sizeOf(file), before.size() + 6 + 11);
        QVERIFY(load(path, fourth, read));
        QCOMPARE(read[4].bytes(), QByteArray("partilhado"));
        QCOMPARE(sideFiles(dir), QStringList{first.name});
    }

    // Killed after an append, before the JSON naming it: the last JSON's copies are still
    // where it names them, and what came after them (a whole copy or half of one) is garbage
    // the next save appends behind.
    void crashBetweenAppendAndJson_data() {
        QTest::addColumn<QByteArray>("torn");
        QTest::newRow("a whole copy appended") << QByteArray();
        QTest::newRow("half a copy appended") << QByteArray("BEGIN:VCALENDAR\r\nUID:me");
    }
    void crashBetweenAppendAndJson() {
        QFETCH(QByteArray, torn);
        QTemporaryDir dir;
        const QString path = statePath(dir);
        const Saved json = save(path, {QByteArray("primeiro"), QByteArray("segundo")});
        {
            std::vector<TItemCopy> read;
            QVERIFY(load(path, json, read));
            if (torn.isEmpty()) {
                read.push_back(QByteArray("nunca nomeado"));
                save(path, read); // its JSON never written
            } else {
                QFile f(dir.filePath(json.name));
                QVERIFY(f.open(QIODevice::Append));
                f.write(torn);
            }
        }
        std::vector<TItemCopy> read;
        QVERIFY(load(path, json, read));
        QCOMPARE(read[0].bytes(), QByteArray("primeiro"));
        QCOMPARE(read[1].bytes(), QByteArray("segundo"));
        const qint64 grown = sizeOf(dir.filePath(json.name));
        read.push_back(QByteArray("terceiro"));
        const Saved next = save(path, read);
        QCOMPARE(next.name, json.name);
        QCOMPARE(next.places[2].Offset, grown);
        QVERIFY(load(path, next, read));
        QCOMPARE(read[0].bytes(), QByteArray("primeiro"));
        QCOMPARE(read[2].bytes(), QByteArray("terceiro"));
    }

    // More than half garbage (and more than a few pages): every copy still named goes into the
    // next generation, the old one stays until DropOtherCopies (the JSON naming the new one is
    // written first), and copies read from the old mapping stay readable after it goes.
    void compaction() {
        QTemporaryDir dir;
        const QString path = statePath(dir);
        const QByteArray big(100 * 1024, 'g');
        const Saved first = save(path, {big + "1", big + "2", QByteArray("fica")});
        std::vector<TItemCopy> read;
        QVERIFY(load(path, first, read));
        // One changed: 200 KB named of 300: appended.
        read[0] = QByteArray("novo 1");
        Saved s = save(path, read);
        QCOMPARE(s.name, first.name);
        const TItemCopy old = read[1];
        // Both big ones gone: compacted into the next generation.
        read[1] = QByteArray("novo 2");
        s = save(path, read);
        QCOMPARE(s.name, QStringLiteral("sincronizacao.itens.2"));
        QCOMPARE(sideFiles(dir), (QStringList{first.name, s.name}));
        QCOMPARE(sizeOf(dir.filePath(s.name)), qint64(14 + 7 + 7 + 5));
        DropOtherCopies(path, s.name);
        QCOMPARE(sideFiles(dir), QStringList{s.name});
        QCOMPARE(old.bytes(), big + "2");
        QVERIFY(load(path, s, read));
        QCOMPARE(read[0].bytes(), QByteArray("novo 1"));
        QCOMPARE(read[1].bytes(), QByteArray("novo 2"));
        QCOMPARE(read[2].bytes(), QByteArray("fica"));
        // The generation removed under a state that still names it: that state's next save
        // writes all of its copies anew instead of naming a file that is not there.
        std::vector<TItemCopy> stale;
        QVERIFY(load(path, s, stale));
        QVERIFY(QFile::remove(dir.filePath(s.name)));
        const Saved again = save(path, stale);
        QCOMPARE(again.name, QStringLiteral("sincronizacao.itens.3"));
        QVERIFY(load(path, again, read));
        QCOMPARE(read[2].bytes(), QByteArray("fica"));
        // No copies at all: no file named; DropOtherCopies then removes every one.
        const Saved none = save(path, {TItemCopy(), TItemCopy()});
        QVERIFY(none.name.isEmpty());
        DropOtherCopies(path, none.name);
        QVERIFY(sideFiles(dir).isEmpty());
    }

    void compactsWhen_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("live");
        QTest::addColumn<bool>("compacts");
        QTest::newRow("all live") << qint64(1 << 20) << qint64(1 << 20) << false;
        QTest::newRow("half garbage") << qint64(1 << 20) << qint64(1 << 19) << false;
        QTest::newRow("more than half") << qint64(1 << 20) << qint64((1 << 19) - 1) << true;
        QTest::newRow("nothing live") << qint64(1 << 20) << qint64(0) << true;
        QTest::newRow("small garbage") << qint64(60000) << qint64(10) << false;
    }
    void compactsWhen() {
        QFETCH(qint64, size);
        QFETCH(qint64, live);
        QFETCH(bool, compacts);
        QCOMPARE(Compacts(size, live), compacts);
    }

    // A place outside the file, a file that is not one of ours, or one named outside the
    // state's folder: refused. A copy whose bytes changed: known as damaged when read, never
    // read as an item, and not made whole by a rewrite.
    void damaged_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("loads"); // else refused at the load
        QTest::newRow("a byte of a copy changed") << "flip" << true;
        QTest::newRow("the file cut short") << "truncate" << false;
        QTest::newRow("a place past the end") << "past" << false;
        QTest::newRow("a place one byte longer") << "longer" << false;
        QTest::newRow("a place one byte shorter") << "shorter" << false;
        QTest::newRow("a place inside the header") << "header" << false;
        QTest::newRow("a place of no length") << "empty" << false;
        QTest::newRow("a negative length") << "negative" << false;
        QTest::newRow("a place without a hash") << "nohash" << false;
        QTest::newRow("another header") << "magic" << false;
        QTest::newRow("the file gone") << "gone" << false;
        QTest::newRow("a name outside the folder") << "../sincronizacao.itens.1" << false;
        QTest::newRow("a name of no generation") << "sincronizacao.itens.01" << false;
        QTest::newRow("generation 0") << "sincronizacao.itens.0" << false;
        QTest::newRow("another file's name") << "tq2003.dat" << false;
    }
    void damaged() {
        QFETCH(QString, how);
        QFETCH(bool, loads);
        QTemporaryDir dir;
        const QString path = statePath(dir);
        Saved s = save(path, {QByteArray("antes"), QByteArray("alvo do dano"), QByteArray("d")});
        const QString file = dir.filePath(s.name);
        QByteArray bytes = contents(file);
        TCopyPlace& target = s.places[1];
        if (how == "flip") bytes[target.Offset + 3] = 'X';
        if (how == "truncate") bytes.chop(2);
        if (how == "magic") bytes[0] = 'X';
        if (how == "past") target.Length += 100;
        if (how == "longer") target.Length += 1;
        if (how == "shorter") target.Length -= 1;
        if (how == "header") target.Offset = 3;
        if (how == "empty") target.Length = 0;
        if (how == "negative") target.Length = -1;
        if (how == "nohash") target.Hash.clear();
        if (how.contains(QLatin1String("itens")) || how.contains(QLatin1String("tq2003"))) {
            QFile::copy(file, dir.filePath(QStringLiteral("tq2003.dat")));
            s.name = how;
        }
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        if (how == "gone") QFile::remove(file);
        std::vector<TItemCopy> read;
        if (how == "empty") {
            // (A place of no length is no copy: a load turns it away as the JSON's.)
            const std::shared_ptr<TCopyFile> f = OpenCopies(path, s.name);
            TItemCopy c;
            QVERIFY(f && !CopyAt(f, target, c));
            return;
        }
        QCOMPARE(load(path, s, read), loads);
        if (!loads) return;
        QVERIFY(!read[1].damaged()); // not read yet
        QVERIFY(read[1].bytes().isEmpty());
        QVERIFY(read[1].damaged());
        QVERIFY(!read[1].isEmpty()); // still another client's item
        QCOMPARE(read[0].bytes(), QByteArray("antes"));
        QCOMPARE(read[2].bytes(), QByteArray("d"));
        QVERIFY(!read[0].damaged() && !read[2].damaged());
        QVERIFY(read[1] != TItemCopy(QByteArray("alvo do dano")));
        // Written again whole (a compaction): still damaged.
        std::vector<TItemCopy> fresh;
        QVERIFY(load(path, s, fresh));
        QVERIFY(QFile::remove(file));
        const Saved again = save(path, fresh);
        QVERIFY(load(path, again, fresh));
        QVERIFY(fresh[1].bytes().isEmpty() && fresh[1].damaged());
        QCOMPARE(fresh[0].bytes(), QByteArray("antes"));
    }

    // Whether a run's entries are all still as stored, by the copies read so far.
    void intact() {
        struct E {
            TItemCopy Raw;
        };
        QTemporaryDir dir;
        const QString path = statePath(dir);
        const Saved s = save(path, {QByteArray("bom"), QByteArray("ruim")});
        QByteArray bytes = contents(dir.filePath(s.name));
        bytes[s.places[1].Offset] = 'R';
        QFile f(dir.filePath(s.name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        std::vector<TItemCopy> read;
        QVERIFY(load(path, s, read));
        std::vector<E> entries{{read[0]}, {read[1]}, {}};
        QVERIFY(CopiesIntact(entries));
        QVERIFY(!entries[0].Raw.bytes().isEmpty());
        QVERIFY(CopiesIntact(entries));
        QVERIFY(entries[1].Raw.bytes().isEmpty());
        QVERIFY(!CopiesIntact(entries));
    }

    // The same place is the same copy without reading it; other values compare by bytes.
    void equality() {
        QTemporaryDir dir;
        const QString path = statePath(dir);
        const Saved s = save(path, {QByteArray("abc"), QByteArray("abc")});
        std::vector<TItemCopy> a, b;
        QVERIFY(load(path, s, a));
        QVERIFY(load(path, s, b));
        QVERIFY(a[0] == a[0]);
        QVERIFY(a[0] == b[0]); // two loads: the bytes compared
        QVERIFY(a[0] == TItemCopy(QByteArray("abc")));
        QVERIFY(a[0] != TItemCopy(QByteArray("abd")));
        QVERIFY(TItemCopy() == TItemCopy(QByteArray()));
        QVERIFY(TItemCopy() != TItemCopy(QByteArray("a")));
    }

    // What ReducedCopy drops and keeps, line by line.
    void reduced_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<QByteArray>("kept");
        const QByteArray b = "BEGIN:VEVENT\r\n", e = "END:VEVENT\r\n";
        QTest::newRow("inline binary, folded")
            << b + "ATTACH;ENCODING=BASE64;VALUE=BINARY:QUJD\r\n REVG\r\n\tR0g=\r\nSUMMARY:x\r\n" +
                   e
            << b + "SUMMARY:x\r\n" + e;
        QTest::newRow("VALUE=BINARY alone, lower case")
            << b + "attach;value=binary;fmttype=a/b:QUJD\r\n" + e << b + e;
        QTest::newRow("a link kept") << b + "ATTACH;FMTTYPE=a/b:https://x/y:z\r\n" + e
                                     << b + "ATTACH;FMTTYPE=a/b:https://x/y:z\r\n" + e;
        QTest::newRow("a quoted ':' before the value")
            << b + "ATTACH;X-NOME=\"a:b\";ENCODING=BASE64:QUJD\r\n" + e << b + e;
        QTest::newRow("the words in another value")
            << b + "DESCRIPTION:ATTACH;ENCODING=BASE64:\r\n X-ALT-DESC\r\n" + e
            << b + "DESCRIPTION:ATTACH;ENCODING=BASE64:\r\n X-ALT-DESC\r\n" + e;
        QTest::newRow("a rich description, folded")
            << b + "X-ALT-DESC;FMTTYPE=text/html:<p>\r\n a</p>\r\nDESCRIPTION:a\r\n" + e
            << b + "DESCRIPTION:a\r\n" + e;
        QTest::newRow("LF line ends")
            << QByteArray("A:1\nX-ALT-DESC:2\n 3\nB:4\n") << QByteArray("A:1\nB:4\n");
        QTest::newRow("the last line without an end")
            << QByteArray("A:1\r\nX-ALT-DESC:2") << QByteArray("A:1\r\n");
        QTest::newRow("X-ALT-DESCRIPTION is another name")
            << QByteArray("X-ALT-DESCRIPTION:2\r\n") << QByteArray("X-ALT-DESCRIPTION:2\r\n");
    }
    void reduced() {
        QFETCH(QByteArray, ics);
        QFETCH(QByteArray, kept);
        QCOMPARE(ReducedCopy(ics), kept);
    }

    void names_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("first");
        QTest::newRow("the state's own") << "sincronizacao.estado"
                                         << "sincronizacao.itens.1";
        QTest::newRow("another name") << "outro"
                                      << "outro.itens.1";
    }
    void names() {
        QFETCH(QString, state);
        QFETCH(QString, first);
        QTemporaryDir dir;
        const QString path = dir.filePath(state);
        QCOMPARE(save(path, {QByteArray("x")}).name, first);
        QCOMPARE(CopiesGeneration(path, first), 1);
        QCOMPARE(CopiesGeneration(path, CopiesName(path, 12345)), 12345);
    }

    // Another client's event with a 1.5 MB inline attachment: the state keeps it reduced (the
    // side file small), a sync with nothing changed writes neither file, and an edit of its text
    // and time here reaches the server's item with the attachment and rich description intact.
    void bigItemEditedHere() {
        synctest::DavServer server(synctest::DavServer::Tls::Off,
                                   synctest::DavServer::Kind::Radicale);
        QVERIFY2(server.running(), server.name());
        const QUrl calendar = server.makeCalendar(QStringLiteral("anexos"));
        QByteArray picture;
        for (int i = 0; i < 21000; ++i)
            picture += (i ? " " : "") + QByteArray(74, char('A' + i % 26)) + "\r\n";
        const QByteArray item =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
            "UID:anexo@telefone\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:20270110T130000Z\r\n"
            "DURATION:PT1H\r\nSUMMARY:Aula\r\nX-ALT-DESC;FMTTYPE=text/html:<b>Aula</b>\r\n"
            "ATTACH;FMTTYPE=image/png;ENCODING=BASE64;VALUE=BINARY:" +
            picture + "END:VEVENT\r\nEND:VCALENDAR\r\n";
        QVERIFY(item.size() > MaxWholeCopy);
        const QUrl url = calendar.resolved(QUrl(QStringLiteral("anexo.ics")));
        QCOMPARE(server.request("PUT", url, item, {{"If-None-Match", "*"}}).status, 201);
        const std::unique_ptr<synctest::Machine> m =
            synctest::ConfiguredMachine(QStringLiteral("a"), calendar);
        auto sync = [&m] { return syncHere(*m); };
        QVERIFY(sync().ok());
        QVERIFY(sync().ok()); // (the token)
        const QString dados = m->folder() + QStringLiteral("dados/");
        const QStringList side =
            QDir(dados).entryList({QStringLiteral("sincronizacao.itens.*")}, QDir::Files);
        QCOMPARE(side.size(), 1);
        QVERIFY(QFileInfo(dados + side[0]).size() < 4096);
        const QDateTime stateTime =
            QFileInfo(dados + QStringLiteral("sincronizacao.estado")).lastModified();
        const QDateTime sideTime = QFileInfo(dados + side[0]).lastModified();
        QVERIFY(sync().ok());
        QCOMPARE(QFileInfo(dados + QStringLiteral("sincronizacao.estado")).lastModified(),
                 stateTime);
        QCOMPARE(QFileInfo(dados + side[0]).lastModified(), sideTime);
        m->withStore([] {
            davsync::TState state;
            QVERIFY(davsync::LoadState(davsync::StatePath(), state, nullptr));
            QCOMPARE(state.Entries.size(), size_t(1));
            QVERIFY(state.Entries[0].Raw.reduced());
            QCOMPARE(LembreteIndex.Count(), 1);
            TLembrete r;
            ReadLembrete(0, r);
            TLembrete edited = r;
            edited.Text = "Aula de desenho";
            edited.TextLength = uint16_t(edited.Text.size());
            edited.DateTime += 1.0 / 24;
            AlterLembrete(r, edited);
        });
        const davsync::TResult edited = sync();
        QVERIFY2(edited.ok() && edited.Altered == 1, qPrintable(davsync::Summary(edited)));
        const QStringList lines = synctest::ItemLines(server.request("GET", url).body);
        const auto attached = std::find_if(lines.begin(), lines.end(), [](const QString& l) {
            return l.startsWith(QLatin1String("VCALENDAR/VEVENT|ATTACH;"));
        });
        QVERIFY(attached != lines.end());
        QVERIFY(attached->contains(QLatin1String("VALUE=BINARY")));
        QCOMPARE(attached->section(QLatin1Char(':'), -1).size(), qsizetype(21000 * 74));
        QVERIFY(lines.contains(QStringLiteral("VCALENDAR/VEVENT|SUMMARY:Aula de desenho")));
        QVERIFY(lines.contains(QStringLiteral("VCALENDAR/VEVENT|DTSTART:20270110T140000Z")));
        QVERIFY(lines.contains(
            QStringLiteral("VCALENDAR/VEVENT|X-ALT-DESC;FMTTYPE=text/html:<b>Aula</b>")));
        QVERIFY(sync().ok());
        QCOMPARE(synctest::Lines(m->reminders()).size(), 1);
    }

    // Another client's series whose copy was damaged on disk, its reminder deleted here: the
    // run that reads the copy stops with the sentence, and nothing of its plan is carried out
    // (read as no series, the deletion would have deleted the series there).
    void damagedCopyStopsTheRun() {
        synctest::DavServer server(synctest::DavServer::Tls::Off,
                                   synctest::DavServer::Kind::Radicale);
        QVERIFY2(server.running(), server.name());
        const QUrl calendar = server.makeCalendar(QStringLiteral("serie"));
        const QByteArray series =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
            "UID:serie@telefone\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:20270110T130000Z\r\n"
            "DURATION:PT1H\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:Coral\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n";
        const QUrl url = calendar.resolved(QUrl(QStringLiteral("serie.ics")));
        QCOMPARE(server.request("PUT", url, series, {{"If-None-Match", "*"}}).status, 201);
        const std::unique_ptr<synctest::Machine> m =
            synctest::ConfiguredMachine(QStringLiteral("a"), calendar);
        QVERIFY(syncHere(*m).ok());
        QVERIFY(syncHere(*m).ok());
        const QString dados = m->folder() + QStringLiteral("dados/");
        const QStringList side =
            QDir(dados).entryList({QStringLiteral("sincronizacao.itens.*")}, QDir::Files);
        QCOMPARE(side.size(), 1);
        QByteArray bytes = contents(dados + side[0]);
        bytes.replace("SUMMARY:Coral", "SUMMARY:Coro!");
        {
            QFile f(dados + side[0]);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        m->withStore([] {
            QCOMPARE(LembreteIndex.Count(), 1);
            TLembrete r;
            ReadLembrete(0, r);
            DeleteLembrete(r);
        });
        const davsync::TResult r = syncHere(*m);
        QVERIFY(!r.ok());
        QVERIFY2(r.Message.contains(QStringLiteral("danificado")), qPrintable(r.Message));
        QCOMPARE(server.request("GET", url).status, 200);
    }

    // A folder that can't hold the file: false, and nothing named.
    void unwritable() {
        QTemporaryDir dir;
        bool ok = true;
        const Saved s = save(dir.filePath(QStringLiteral("nao/existe/sincronizacao.estado")),
                             {QByteArray("x")}, &ok);
        QVERIFY(!ok);
        QVERIFY(s.name.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCopies)
#include "tst_copies.moc"
