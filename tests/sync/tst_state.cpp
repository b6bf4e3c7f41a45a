// The sync state file: one written before entries could be silent still reads as it did, and
// a silent entry (an item with nothing to remind of) is kept across a save and a load.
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
        QCOMPARE(e.Base.DateTime, 46400.5);
        QCOMPARE(int(e.Base.Repeat), 2);
        QCOMPARE(e.Base.Text, QByteArray("Aula"));
        QCOMPARE(e.Offset, 12);
        QCOMPARE(state.Token, QByteArray("tok"));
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
};

QTEST_GUILESS_MAIN(TestState)
#include "tst_state.moc"
