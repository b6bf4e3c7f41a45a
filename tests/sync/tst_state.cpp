// The sync state file and its side file of other clients' items: one written before entries
// could be silent, or with the items inline, still reads as it did (and is written in the new
// form at the next save), a silent entry (an item with nothing to remind of) is kept across a
// save and a load, and so is every field of every kind of entry, with bytes and times that are
// awkward to write. Each combination of an entry's marks that a run writes reads as its entry
// and is written again byte for byte; one no run writes is refused as damaged, and so is a side
// file that is not what the state names.
#include "sync/state.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace davsync;

namespace {
QByteArray b64(const QByteArray& b) {
    return b.toBase64();
}

// A file of one entry with the marks named (base pushing deleting silent unlisted muted held
// pending prev), laid out as SaveState writes it.
QByteArray fileWith(const QByteArray& marks) {
    const QList<QByteArray> named = marks.split(' ');
    auto has = [&named](const char* mark) { return named.contains(mark); };
    QByteArray out = "{\"versao\":2,\"colecao\":\"http://x/c/\",\"token\":\"\",\"fuso\":\"\","
                     "\"itens\":[{\"href\":\"" +
                     b64("/c/a.ics") + "\",\"uid\":\"" + b64("a") +
                     "\",\"etag\":\"\",\"hash\":\"h\"";
    if (has("base")) out += ",\"base\":{\"t\":46400.5,\"r\":0,\"x\":\"" + b64("A") + "\",\"o\":3}";
    if (has("pushing"))
        out += ",\"pushing\":{\"t\":46401,\"r\":2,\"x\":\"" + b64("B") + "\",\"o\":-1}";
    for (const char* mark : {"deleting", "silent", "unlisted", "muted", "held", "pending"})
        if (has(mark)) out += QByteArray(",\"") + mark + "\":true";
    if (has("prev")) out += ",\"prev\":{\"t\":46399,\"r\":0,\"x\":\"" + b64("C") + "\",\"o\":2}";
    return out + "}],\"conflitos\":[],\"ilegiveis\":[]}";
}

QString describe(const TEntry& e) {
    static const char* const kinds[] = {"unagreed", "agreed", "silent", "muted", "held"};
    auto look = [](const TLook& l, int32_t offset) {
        return QStringLiteral("%1@%2").arg(QString::fromLatin1(l.Text)).arg(offset);
    };
    QString s = kinds[int(e.Is)];
    if (e.HasBase()) s += " base=" + look(e.Base, e.Offset);
    if (const TLook* pushed = e.Pushed()) s += " put=" + look(*pushed, -1);
    if (e.Deleting()) s += " delete";
    if (e.Unlisted) s += " unlisted";
    if (e.Pending)
        s += e.Pending->Prev
                 ? " pending(was " + look(e.Pending->Prev->Look, e.Pending->Prev->Offset) + ")"
                 : QStringLiteral(" pending(new)");
    return s;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QStringList sideFiles(const QTemporaryDir& dir) {
    return QDir(dir.path()).entryList({QStringLiteral("sincronizacao.itens.*")}, QDir::Files);
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

QByteArray everyByte() {
    QByteArray all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    return all;
}

// An item of another client's, its text and UID made of `tag`.
QByteArray othersItem(const QByteArray& tag) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\nUID:" +
           tag + "\r\nDTSTART:20270101T120000Z\r\nSUMMARY:" + tag +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// A state of two entries agreed, the first another client's (its copy in the side file), the
// second ours.
TState twoEntries() {
    TState state;
    state.Collection = QStringLiteral("http://x/c/");
    TEntry theirs;
    theirs.Href = "/c/f1.ics";
    theirs.Uid = "f1";
    theirs.Raw = othersItem("f1");
    theirs.Sequence = 3;
    theirs.Agree({46400.5, RepeatNone, "f1"});
    TEntry ours;
    ours.Href = "/c/a.ics";
    ours.Uid = "a";
    ours.Agree({46401.5, RepeatDaily, "a"});
    state.Entries = {theirs, ours};
    return state;
}

// The JSON as an object, for changes a test makes to it (as another program could).
QJsonObject jsonOf(const QString& path) {
    return QJsonDocument::fromJson(contents(path)).object();
}
} // namespace

class TestState : public QObject {
    Q_OBJECT
private slots:
    void olderFileReads() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"versao\":1,\"colecao\":\"http://x/c/\",\"token\":\"" + b64("tok") +
                "\",\"itens\":[{\"href\":\"" + b64("/c/a.ics") + "\",\"uid\":\"" + b64("a") +
                "\",\"etag\":\"" + b64("\"1\"") +
                "\",\"hash\":\"abc\",\"base\":{\"t\":46400.5,\"r\":2,\"x\":\"" + b64("Aula") +
                "\",\"o\":12}}],\"conflitos\":[]}");
        f.close();
        TState state;
        QString error;
        QVERIFY2(LoadState(path, state, &error), qPrintable(error));
        QCOMPARE(int(state.Entries.size()), 1);
        const TEntry& e = state.Entries[0];
        QCOMPARE(e.Href, QByteArray("/c/a.ics"));
        // Written before muted series and held conflict copies: neither, nor silent.
        QCOMPARE(e.Is, TEntry::Kind::Agreed);
        // Written before entries knew whether a listing named them: taken as listed, as then.
        QVERIFY(!e.Unlisted);
        QCOMPARE(e.Base.DateTime, 46400.5);
        QCOMPARE(int(e.Base.Repeat), 2);
        QCOMPARE(e.Base.Text, QByteArray("Aula"));
        QCOMPARE(e.Offset, 12);
        QCOMPARE(state.Token, QByteArray("tok"));
        // Written before the zone was kept: none known, so nothing moves at the next run.
        QVERIFY(state.Zone.isEmpty());
    }

    void silentKept() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        TState state;
        state.Collection = QStringLiteral("http://x/c/");
        TEntry quiet;
        quiet.Href = "/c/q.ics";
        quiet.Uid = "q";
        quiet.Raw = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
        quiet.Silence();
        TEntry loud = quiet;
        loud.Href = "/c/l.ics";
        loud.Agree({0, RepeatNone, "x"});
        state.Entries = {quiet, loud};
        TState onDisk;
        QVERIFY(SaveState(path, state, &onDisk));
        TState read;
        QVERIFY(LoadState(path, read, nullptr));
        QVERIFY(SameState(read, state));
        QCOMPARE(read.Entries[0].Is, TEntry::Kind::Silent);
        QCOMPARE(read.Entries[1].Is, TEntry::Kind::Agreed);
        // A change of that field alone is a change to write.
        read.Entries[0].Is = TEntry::Kind::Unagreed;
        QVERIFY(!SameState(read, state));
    }

    void everyFieldKept() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        QByteArray all;
        for (int c = 0; c < 256; ++c)
            all += char(c);
        TState state;
        state.Collection = QStringLiteral("https://x/c \"q\" \\ \t é 日/");
        state.Token = "http://radicale.org/ns/sync/" + all;
        state.Zone = "America/Sao_Paulo";
        const TLook minute{46400.0 + 7.0 / 1440, RepeatMonthly, "Reuni\xe3o\r\nsala 2"};
        const TLook odd{1e-300 + 46000.123456789012, RepeatNone, all};
        TEntry agreed;
        agreed.Href = "/c/" + all + ".ics";
        agreed.Uid = all;
        agreed.ETag = "\"1-\\\"x\"";
        agreed.Hash = "0123456789abcdef0123456789abcdef01234567";
        agreed.Raw = "BEGIN:VCALENDAR\r\n" + all + "\r\nEND:VCALENDAR\r\n";
        agreed.Sequence = 2147483647;
        agreed.Agree(minute);
        agreed.Offset = 2147483647;
        TEntry pushing = agreed;
        pushing.Href = "/c/p.ics";
        pushing.Raw.clear();
        pushing.Sequence = 0;
        pushing.Push = TEntry::TPut{odd};
        TEntry deleting = agreed;
        deleting.Href = "/c/d.ics";
        deleting.Push = TEntry::TDelete{};
        TEntry pending = agreed;
        pending.Href = "/c/n.ics";
        pending.Pending = TEntry::TPending{TEntry::TPrev{odd, -1}};
        TEntry fresh = pending;
        fresh.Href = "/c/f.ics";
        fresh.Pending = TEntry::TPending{};
        TEntry unlisted = agreed;
        unlisted.Href = "/c/u.ics";
        unlisted.Unlisted = true;
        TEntry muted = agreed;
        muted.Href = "/c/m.ics";
        muted.Mute();
        muted.Offset = -1;
        TEntry held = agreed;
        held.Href = "/c/h.ics";
        held.Raw.clear();
        held.Hold(minute);
        state.Entries = {agreed, pushing, deleting, pending, fresh, unlisted, muted, held};
        state.Conflicts = {{all, minute, odd}};
        QVERIFY(SaveState(path, state, nullptr));
        TState read;
        QString error;
        QVERIFY2(LoadState(path, read, &error), qPrintable(error));
        QVERIFY(SameState(read, state));
        QCOMPARE(read.Collection, state.Collection);
        // The items lie in the side file, not in the JSON; SEQUENCE is written where not 0.
        QCOMPARE(sideFiles(dir), QStringList{QStringLiteral("sincronizacao.itens.1")});
        const QByteArray json = contents(path);
        QVERIFY(!json.contains(agreed.Raw.bytes().toBase64().left(40)));
        QVERIFY(!json.contains("\"raw\""));
        QCOMPARE(json.count("\"seq\":2147483647"), 7);
        QCOMPARE(json.count("\"seq\""), 7);
        QCOMPARE(read.Entries[0].Raw.bytes(), agreed.Raw.bytes());
        QCOMPARE(read.Entries[1].Sequence, 0);
        QCOMPARE(read.Entries[2].Sequence, 2147483647);
        // A change of the copy or of SEQUENCE alone is a change to write.
        const TItemCopy kept = read.Entries[0].Raw;
        read.Entries[0].Raw = agreed.Raw.bytes() + "x";
        QVERIFY(!SameState(read, state));
        read.Entries[0].Raw = agreed.Raw.bytes();
        QVERIFY(SameState(read, state));
        read.Entries[0].Raw = kept;
        read.Entries[2].Sequence = 1;
        QVERIFY(!SameState(read, state));
        read.Entries[2].Sequence = 2147483647;
        QCOMPARE(read.Entries[1].Pushed()->DateTime, odd.DateTime);
        QVERIFY(read.Entries[5].Unlisted && !read.Entries[0].Unlisted);
        // A change of that mark alone is a change to write.
        read.Entries[5].Unlisted = false;
        QVERIFY(!SameState(read, state));
        read.Entries[5].Unlisted = true;
        QCOMPARE(read.Entries[6].Is, TEntry::Kind::Muted);
        QCOMPARE(read.Entries[7].Is, TEntry::Kind::Held);
        QCOMPARE(read.Entries[0].Is, TEntry::Kind::Agreed);
        // Each mark alone is a change to write.
        read.Entries[6].Is = TEntry::Kind::Silent;
        QVERIFY(!SameState(read, state));
        read.Entries[6].Is = TEntry::Kind::Muted;
        read.Entries[7].Is = TEntry::Kind::Agreed;
        QVERIFY(!SameState(read, state));
        read.Entries[7].Is = TEntry::Kind::Held;
        read.Entries[2].Push = std::monostate{};
        QVERIFY(!SameState(read, state));
        read.Entries[2].Push = TEntry::TDelete{};
        read.Entries[4].Pending.reset();
        QVERIFY(!SameState(read, state));
        read.Entries[4].Pending = TEntry::TPending{};
        read.Entries[3].Pending->Prev->Offset = 7;
        QVERIFY(!SameState(read, state));
        read.Entries[3].Pending->Prev->Offset = -1;
        QVERIFY(SameState(read, state));
        QCOMPARE(read.Zone, state.Zone);
        read.Zone = "Europe/Lisbon";
        QVERIFY(!SameState(read, state));
        read.Zone = state.Zone;
        QCOMPARE(read.Conflicts.size(), size_t(1));
        // Written again as read: the same bytes.
        QFile first(path);
        QVERIFY(first.open(QIODevice::ReadOnly));
        const QByteArray bytes = first.readAll();
        first.close();
        QVERIFY(SaveState(path, read, nullptr));
        QFile second(path);
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), bytes);
    }

    // Every combination of marks a run writes, and some no run writes (a damaged file).
    void marks_data() {
        QTest::addColumn<QByteArray>("marks");
        QTest::addColumn<QString>("reads"); // the entry, or "refused"
        const QString A = "base=A@3", B = "put=B@-1", C = "pending(was C@2)";
        QTest::newRow("agreed") << QByteArray("base") << "agreed " + A;
        QTest::newRow("agreed, PUT") << QByteArray("base pushing") << "agreed " + A + " " + B;
        QTest::newRow("agreed, DELETE") << QByteArray("base deleting") << "agreed " + A + " delete";
        QTest::newRow("agreed, altered by the batch")
            << QByteArray("base pending prev") << "agreed " + A + " " + C;
        QTest::newRow("agreed, new with the batch")
            << QByteArray("base pending") << "agreed " + A + " pending(new)";
        QTest::newRow("agreed, acknowledged and moved on by the batch")
            << QByteArray("base pushing pending prev") << "agreed " + A + " " + B + " " + C;
        QTest::newRow("agreed, acknowledged and brought back by the batch")
            << QByteArray("base pushing pending") << "agreed " + A + " " + B + " pending(new)";
        QTest::newRow("agreed, unlisted")
            << QByteArray("base unlisted") << "agreed " + A + " unlisted";
        QTest::newRow("first push")
            << QByteArray("pushing unlisted") << "unagreed " + B + " unlisted";
        QTest::newRow("first push of before the mark") << QByteArray("pushing") << "unagreed " + B;
        QTest::newRow("first alteration refused") << QByteArray("") << "unagreed";
        QTest::newRow("deleted by the batch") << QByteArray("pending prev") << "unagreed " + C;
        QTest::newRow("deleted by the batch, unlisted")
            << QByteArray("unlisted pending prev") << "unagreed unlisted " + C;
        QTest::newRow("silent") << QByteArray("silent") << "silent";
        QTest::newRow("silent, unlisted") << QByteArray("silent unlisted") << "silent unlisted";
        QTest::newRow("silenced by the batch")
            << QByteArray("silent pending prev") << "silent " + C;
        // (An acknowledgement that reads as no reminder, sent: nothing the code rules out.)
        QTest::newRow("silent, PUT") << QByteArray("pushing silent") << "silent " + B;
        QTest::newRow("muted") << QByteArray("silent muted") << "muted";
        QTest::newRow("muted, unlisted") << QByteArray("silent unlisted muted") << "muted unlisted";
        QTest::newRow("held") << QByteArray("base held") << "held " + A;
        QTest::newRow("held, new with the batch")
            << QByteArray("base held pending") << "held " + A + " pending(new)";

        const QString no = QStringLiteral("refused");
        QTest::newRow("silent with a base") << QByteArray("base silent") << no;
        QTest::newRow("muted, not silent") << QByteArray("muted") << no;
        QTest::newRow("muted with a base") << QByteArray("base silent muted") << no;
        QTest::newRow("held without a base") << QByteArray("held") << no;
        QTest::newRow("held and silent") << QByteArray("base silent held") << no;
        QTest::newRow("held and muted") << QByteArray("base silent muted held") << no;
        QTest::newRow("held, PUT") << QByteArray("base pushing held") << no;
        QTest::newRow("held, DELETE") << QByteArray("base deleting held") << no;
        QTest::newRow("held, unlisted") << QByteArray("base unlisted held") << no;
        QTest::newRow("held, altered by the batch") << QByteArray("base held pending prev") << no;
        QTest::newRow("PUT and DELETE") << QByteArray("base pushing deleting") << no;
        QTest::newRow("DELETE, never agreed") << QByteArray("deleting") << no;
        QTest::newRow("DELETE, silent") << QByteArray("deleting silent") << no;
        QTest::newRow("DELETE and a batch") << QByteArray("base deleting pending prev") << no;
        QTest::newRow("muted, PUT") << QByteArray("pushing silent muted") << no;
        QTest::newRow("muted, batch") << QByteArray("silent muted pending prev") << no;
        QTest::newRow("replaced, no batch") << QByteArray("base prev") << no;
        QTest::newRow("deleted by the batch, nothing replaced") << QByteArray("pending") << no;
        QTest::newRow("silenced by the batch, nothing replaced")
            << QByteArray("silent pending") << no;
        QTest::newRow("first push and a batch") << QByteArray("pushing pending prev") << no;
        QTest::newRow("silent, PUT and a batch") << QByteArray("pushing silent pending prev") << no;
    }
    void marks() {
        QFETCH(QByteArray, marks);
        QFETCH(QString, reads);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        const QByteArray written = fileWith(marks);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(written);
        f.close();
        TState state;
        QString error;
        const bool read = LoadState(path, state, &error);
        if (reads == QStringLiteral("refused")) {
            QVERIFY(!read);
            QVERIFY2(error.contains(QStringLiteral("danificado")), qPrintable(error));
            QVERIFY(state.Entries.empty());
            return;
        }
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(state.Entries.size(), size_t(1));
        QCOMPARE(describe(state.Entries[0]), reads);
        QVERIFY(Reachable(state.Entries[0]));
        // Written again: the same bytes, as the file was.
        QVERIFY(SaveState(path, state));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), written);
    }

    // A file of before the side file, its items inline: read as they were (every byte value),
    // and written in the new form at the next save, though nothing changed; then left alone.
    void olderFileWithItemsInline() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        const QByteArray item = othersItem("f1") + everyByte();
        write(path, "{\"versao\":1,\"colecao\":\"http://x/c/\",\"token\":\"" + b64("tok") +
                        "\",\"fuso\":\"\",\"itens\":[{\"href\":\"" + b64("/c/f1.ics") +
                        "\",\"uid\":\"" + b64("f1") + "\",\"etag\":\"\",\"hash\":\"h\",\"raw\":\"" +
                        b64(item) +
                        "\",\"base\":{\"t\":46400.5,\"r\":0,\"x\":\"QQ==\",\"o\":3}},{\"href\":\"" +
                        b64("/c/a.ics") +
                        "\",\"uid\":\"YQ==\",\"etag\":\"\",\"hash\":\"h\",\"base\":{\"t\":46401,"
                        "\"r\":1,\"x\":\"QQ==\",\"o\":4}}],\"conflitos\":[],\"ilegiveis\":[]}");
        TState state;
        QString error;
        QVERIFY2(LoadState(path, state, &error), qPrintable(error));
        QVERIFY(state.OlderForm);
        QCOMPARE(state.Entries[0].Raw.bytes(), item);
        QVERIFY(state.Entries[1].Raw.isEmpty());
        QCOMPARE(state.Entries[0].Sequence, 0); // (not kept then)
        TState onDisk = state;
        QVERIFY(SaveState(path, state, &onDisk));
        const QJsonObject json = jsonOf(path);
        QCOMPARE(json.value(QStringLiteral("versao")).toInt(), 2);
        QCOMPARE(json.value(QStringLiteral("copias")).toString(),
                 QStringLiteral("sincronizacao.itens.1"));
        const QJsonObject first = json.value(QStringLiteral("itens")).toArray()[0].toObject();
        QVERIFY(!first.contains(QStringLiteral("raw")));
        QVERIFY(first.contains(QStringLiteral("copia")));
        TState again;
        QVERIFY(LoadState(path, again, nullptr));
        QVERIFY(!again.OlderForm);
        QVERIFY(SameState(again, state));
        QCOMPARE(again.Entries[0].Raw.bytes(), item);
        // Nothing changed since: not written again (the same file, not a new one renamed in).
        struct stat before {
        }, after{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        QVERIFY(SaveState(path, again, &onDisk));
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
    }

    // Readable by the user alone, both files; removed together.
    void privateAndRemoved() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        QVERIFY(SaveState(path, twoEntries()));
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(dir.filePath(QStringLiteral("sincronizacao.itens.1"))), 0600);
        QVERIFY(RemoveState(path));
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
        TState state;
        QVERIFY(LoadState(path, state, nullptr));
        QVERIFY(state.Entries.empty());
    }

    // The state file alone removed (as the sync's configuration does when it is turned off or
    // set up for another calendar): the next state's side file holds nothing of the old one.
    void leftBehindSideFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        QVERIFY(SaveState(path, twoEntries()));
        QVERIFY(QFile::remove(path));
        TState other = twoEntries();
        other.Entries[0].Raw = othersItem("outro");
        QVERIFY(SaveState(path, other));
        const QStringList side = sideFiles(dir);
        QCOMPARE(side.size(), 1);
        QVERIFY(!contents(dir.filePath(side[0])).contains("SUMMARY:f1"));
        TState read;
        QVERIFY(LoadState(path, read, nullptr));
        QCOMPARE(read.Entries[0].Raw.bytes(), othersItem("outro"));
    }

    // A state read from one folder and saved in another takes its copies along.
    void savedElsewhere() {
        QTemporaryDir one, two;
        const QString first = one.filePath(QStringLiteral("sincronizacao.estado"));
        const QString second = two.filePath(QStringLiteral("sincronizacao.estado"));
        QVERIFY(SaveState(first, twoEntries()));
        TState read;
        QVERIFY(LoadState(first, read, nullptr));
        QVERIFY(SaveState(second, read));
        QVERIFY(RemoveState(first));
        TState moved;
        QVERIFY(LoadState(second, moved, nullptr));
        QVERIFY(SameState(moved, twoEntries()));
        QCOMPARE(moved.Entries[0].Raw.bytes(), othersItem("f1"));
    }

    // Over MaxWholeCopy, the copy is kept without its inline attachment and said to be so.
    void bigCopyReduced() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        QByteArray attachment;
        for (int i = 0; i < 30000; ++i)
            attachment += " " + QByteArray(72, 'A') + "\r\n";
        TState state = twoEntries();
        QByteArray big = othersItem("f1");
        big.replace("SUMMARY:f1\r\n",
                    "SUMMARY:f1\r\nATTACH;ENCODING=BASE64;VALUE=BINARY:AAAA\r\n" + attachment);
        QVERIFY(big.size() > MaxWholeCopy);
        state.Entries[0].Raw = big;
        QVERIFY(!state.Entries[0].Raw.reduced());
        TState onDisk;
        QVERIFY(SaveState(path, state, &onDisk));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sincronizacao.itens.1"))).size() < 1000);
        TState read;
        QVERIFY(LoadState(path, read, nullptr));
        QVERIFY(read.Entries[0].Raw.reduced());
        QCOMPARE(read.Entries[0].Raw.bytes(), othersItem("f1"));
        QVERIFY(!read.Entries[1].Raw.reduced());
    }

    // Rewritten by another program through QJsonDocument (indented, its own number forms): the
    // same state.
    void rewrittenByQt() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        TState state = twoEntries();
        state.Conflicts = {{"c", {46400.1, RepeatWeekly, "s"}, {46400.2, RepeatNone, "o"}}};
        state.Unreadable = {{"/c/x.ics", "\"e\""}};
        QVERIFY(SaveState(path, state));
        write(path, QJsonDocument(jsonOf(path)).toJson(QJsonDocument::Indented));
        TState read;
        QString error;
        QVERIFY2(LoadState(path, read, &error), qPrintable(error));
        QVERIFY(SameState(read, state));
    }

    // A damaged state file, or a side file that is not what it names: refused with the sentence
    // that says so, nothing read. A copy whose bytes changed is read as damaged when used.
    void damaged_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("not JSON") << "cut";
        QTest::newRow("garbage after it") << "trailing";
        QTest::newRow("a later form") << "form3";
        QTest::newRow("no form") << "noform";
        QTest::newRow("a copy named, no side file named") << "nocopias";
        QTest::newRow("the side file gone") << "gone";
        QTest::newRow("the side file cut short") << "short";
        QTest::newRow("the side file not ours") << "magic";
        QTest::newRow("another file named") << "other";
        QTest::newRow("a file outside the folder named") << "outside";
        QTest::newRow("a copy past the end") << "past";
        QTest::newRow("a copy of no length") << "zero";
        QTest::newRow("a copy without a hash") << "nohash";
        QTest::newRow("a copy named and one inline") << "both";
        QTest::newRow("a negative SEQUENCE") << "seq";
        QTest::newRow("a href not base64") << "href";
    }
    void damaged() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        const QString side = dir.filePath(QStringLiteral("sincronizacao.itens.1"));
        QVERIFY(SaveState(path, twoEntries()));
        QJsonObject json = jsonOf(path);
        QJsonArray items = json.value(QStringLiteral("itens")).toArray();
        QJsonObject first = items[0].toObject();
        QJsonObject copy = first.value(QStringLiteral("copia")).toObject();
        QByteArray text;
        if (how == "cut") text = contents(path).chopped(3);
        if (how == "trailing") text = contents(path) + "x";
        if (how == "form3") json[QStringLiteral("versao")] = 3;
        if (how == "noform") json.remove(QStringLiteral("versao"));
        if (how == "nocopias") json.remove(QStringLiteral("copias"));
        if (how == "gone") QFile::remove(side);
        if (how == "short") write(side, contents(side).chopped(1));
        if (how == "magic") write(side, "X" + contents(side).mid(1));
        if (how == "other") {
            QFile::copy(side, dir.filePath(QStringLiteral("tq2003.dat")));
            json[QStringLiteral("copias")] = QStringLiteral("tq2003.dat");
        }
        if (how == "outside")
            json[QStringLiteral("copias")] =
                "../" + dir.path().section('/', -1) + "/sincronizacao.itens.1";
        if (how == "past") copy[QStringLiteral("n")] = copy.value(QStringLiteral("n")).toInt() + 1;
        if (how == "zero") copy[QStringLiteral("n")] = 0;
        if (how == "nohash") copy.remove(QStringLiteral("h"));
        if (how == "both") first[QStringLiteral("raw")] = QString::fromLatin1(b64("x"));
        if (how == "seq") first[QStringLiteral("seq")] = -1;
        if (how == "href") first[QStringLiteral("href")] = QStringLiteral("não é base64!");
        first[QStringLiteral("copia")] = copy;
        items[0] = first;
        json[QStringLiteral("itens")] = items;
        write(path, !text.isEmpty() ? text : QJsonDocument(json).toJson(QJsonDocument::Compact));
        TState state;
        QString error;
        QVERIFY(!LoadState(path, state, &error));
        QVERIFY2(error.contains(QStringLiteral("danificado")), qPrintable(error));
        QVERIFY(error.contains(path));
        QVERIFY(state.Entries.empty());
    }
    void copyChanged() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        const QString side = dir.filePath(QStringLiteral("sincronizacao.itens.1"));
        QVERIFY(SaveState(path, twoEntries()));
        QByteArray bytes = contents(side);
        bytes[bytes.indexOf("SUMMARY:f1") + 8] = 'X';
        write(side, bytes);
        // (Not read at the load: a run reads only the copies it uses.)
        TState state;
        QVERIFY(LoadState(path, state, nullptr));
        QVERIFY(CopiesIntact(state.Entries));
        QVERIFY(!state.Entries[0].Raw.isEmpty()); // still another client's item
        QVERIFY(state.Entries[0].Raw.bytes().isEmpty());
        QVERIFY(!CopiesIntact(state.Entries));
        QVERIFY(DamagedStateMessage(path).contains(QStringLiteral("danificado")));
    }

    // Killed after the side file got the new copies, before the JSON naming them: the last
    // JSON reads as it was written, and the next save goes on after what was appended.
    void crashBetweenCopiesAndJson() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        TState before = twoEntries();
        QVERIFY(SaveState(path, before));
        TState loaded;
        QVERIFY(LoadState(path, loaded, nullptr));
        TState next = loaded;
        next.Entries[0].Raw = othersItem("f1, mudado");
        TCopiesSaved saved;
        QVERIFY(SaveCopies(path, {&next.Entries[0].Raw, &next.Entries[1].Raw}, saved));
        // (Killed here.)
        TState read;
        QVERIFY(LoadState(path, read, nullptr));
        QVERIFY(SameState(read, before));
        QCOMPARE(read.Entries[0].Raw.bytes(), othersItem("f1"));
        TState onDisk = read;
        TState again = read;
        again.Entries[0].Raw = othersItem("f1, de novo");
        QVERIFY(SaveState(path, again, &onDisk));
        QVERIFY(LoadState(path, read, nullptr));
        QCOMPARE(read.Entries[0].Raw.bytes(), othersItem("f1, de novo"));
        QCOMPARE(sideFiles(dir), QStringList{QStringLiteral("sincronizacao.itens.1")});
    }

    // Saves that leave the side file mostly garbage write it again under the next generation,
    // named by the JSON; the old one goes. No copies left: no side file.
    void compactedThroughSaves() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
        TState state = twoEntries();
        const QByteArray filler(200 * 1024, 'x');
        state.Entries[0].Raw = othersItem("f1") + filler;
        TState onDisk;
        QVERIFY(SaveState(path, state, &onDisk));
        for (int i = 0; i < 3; ++i) {
            state.Entries[0].Raw = othersItem("f1 " + QByteArray::number(i)) + filler;
            QVERIFY(SaveState(path, state, &onDisk));
            QCOMPARE(sideFiles(dir).size(), 1);
            TState read;
            QVERIFY(LoadState(path, read, nullptr));
            QCOMPARE(read.Entries[0].Raw.bytes(), state.Entries[0].Raw.bytes());
        }
        const QString name = jsonOf(path).value(QStringLiteral("copias")).toString();
        QCOMPARE(sideFiles(dir), QStringList{name});
        QVERIFY(name != QStringLiteral("sincronizacao.itens.1"));
        QVERIFY(QFileInfo(dir.filePath(name)).size() < 3 * qint64(filler.size()));
        state.Entries[0].Raw.clear();
        QVERIFY(SaveState(path, state, &onDisk));
        QVERIFY(sideFiles(dir).isEmpty());
        QVERIFY(!jsonOf(path).contains(QStringLiteral("copias")));
    }

    // The text alone: where each entry's copy lies, as its JSON names it.
    void readStateText() {
        TState state;
        QString copies;
        std::vector<TCopyPlace> places;
        const QByteArray text =
            "{\"versao\":2,\"colecao\":\"c\",\"token\":\"\",\"fuso\":\"\",\"copias\":"
            "\"sincronizacao.itens.7\",\"itens\":[{\"href\":\"" +
            b64("/c/a.ics") +
            "\",\"uid\":\"\",\"etag\":\"\",\"hash\":\"\",\"copia\":{\"o\":14,\"n\":5,\"h\":\"ab\","
            "\"r\":true},\"seq\":4,\"silent\":true},{\"href\":\"" +
            b64("/c/b.ics") + "\",\"silent\":true,\"futuro\":[1,{\"x\":null}]}]}";
        QVERIFY(ReadStateText(text, state, copies, places));
        QCOMPARE(copies, QStringLiteral("sincronizacao.itens.7"));
        QCOMPARE(places.size(), size_t(2));
        QCOMPARE(places[0].Offset, 14);
        QCOMPARE(places[0].Length, 5);
        QCOMPARE(places[0].Hash, QByteArray("ab"));
        QVERIFY(places[0].Reduced);
        QCOMPARE(places[1].Length, 0);
        QCOMPARE(state.Entries[0].Sequence, 4);
        QCOMPARE(state.Entries[1].Is, TEntry::Kind::Silent);
        QVERIFY(!state.OlderForm);
        QVERIFY(!ReadStateText(text.chopped(1), state, copies, places));
        QVERIFY(state.Entries.empty() && places.empty());
    }
};

QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
