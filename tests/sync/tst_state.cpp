// The sync state file: one written before entries could be silent still reads as it did, a
// silent entry (an item with nothing to remind of) is kept across a save and a load, and so is
// every field of every kind of entry, with bytes and times that are awkward to write.
#include "sync/state.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace davsync;

namespace {
QByteArray b64(const QByteArray& b) {
    return b.toBase64();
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
        QVERIFY(e.HasBase);
        QVERIFY(!e.Silent);
        // Written before entries knew whether a listing named them: taken as listed, as then.
        QVERIFY(!e.Unlisted);
        // Written before muted series and held conflict copies: neither.
        QVERIFY(!e.Muted && !e.Held);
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
        quiet.Silent = true;
        TEntry loud = quiet;
        loud.Href = "/c/l.ics";
        loud.Silent = false;
        loud.HasBase = true;
        loud.Base.Text = "x";
        state.Entries = {quiet, loud};
        TState onDisk;
        QVERIFY(SaveState(path, state, &onDisk));
        TState read;
        QVERIFY(LoadState(path, read, nullptr));
        QVERIFY(SameState(read, state));
        QVERIFY(read.Entries[0].Silent && !read.Entries[0].HasBase);
        QVERIFY(!read.Entries[1].Silent && read.Entries[1].HasBase);
        // A change of that field alone is a change to write.
        read.Entries[0].Silent = false;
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
        agreed.HasBase = true;
        agreed.Base = minute;
        agreed.Offset = 2147483647;
        TEntry pushing = agreed;
        pushing.Href = "/c/p.ics";
        pushing.Raw.clear();
        pushing.Pushing = true;
        pushing.Pushed = odd;
        TEntry deleting = agreed;
        deleting.Href = "/c/d.ics";
        deleting.Deleting = true;
        TEntry pending = agreed;
        pending.Href = "/c/n.ics";
        pending.Pending = true;
        pending.HadPrev = true;
        pending.Prev = odd;
        pending.PrevOffset = -1;
        TEntry fresh = pending;
        fresh.Href = "/c/f.ics";
        fresh.HadPrev = false;
        fresh.Prev = {};
        TEntry unlisted = agreed;
        unlisted.Href = "/c/u.ics";
        unlisted.Unlisted = true;
        TEntry muted = agreed;
        muted.Href = "/c/m.ics";
        muted.HasBase = false;
        muted.Base = {};
        muted.Offset = -1;
        muted.Silent = true;
        muted.Muted = true;
        TEntry held = agreed;
        held.Href = "/c/h.ics";
        held.Raw.clear();
        held.Held = true;
        state.Entries = {agreed, pushing, deleting, pending, fresh, unlisted, muted, held};
        state.Conflicts = {{all, minute, odd}};
        QVERIFY(SaveState(path, state, nullptr));
        TState read;
        QString error;
        QVERIFY2(LoadState(path, read, &error), qPrintable(error));
        QVERIFY(SameState(read, state));
        QCOMPARE(read.Collection, state.Collection);
        QCOMPARE(read.Entries[1].Pushed.DateTime, odd.DateTime);
        QVERIFY(read.Entries[5].Unlisted && !read.Entries[0].Unlisted);
        // A change of that mark alone is a change to write.
        read.Entries[5].Unlisted = false;
        QVERIFY(!SameState(read, state));
        read.Entries[5].Unlisted = true;
        QVERIFY(read.Entries[6].Muted && read.Entries[6].Silent && !read.Entries[0].Muted);
        QVERIFY(read.Entries[7].Held && read.Entries[7].HasBase && !read.Entries[0].Held);
        // Each mark alone is a change to write.
        read.Entries[6].Muted = false;
        QVERIFY(!SameState(read, state));
        read.Entries[6].Muted = true;
        read.Entries[7].Held = false;
        QVERIFY(!SameState(read, state));
        read.Entries[7].Held = true;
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
};

QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
