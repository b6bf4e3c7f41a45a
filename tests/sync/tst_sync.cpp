// Two copies of the program (two portable folders, each with its own tq30-cmd and store) and a
// phone (requests of the test's own) syncing through one real Radicale.
#include "tests/sync/radicale.h"

#include "platform/codepage.h"
#include "sync/item.h"
#include "sync/tq30_sync.h"

#include <QRandomGenerator>
#include <QTest>

#include <csignal>

using namespace synctest;

class TestSync : public QObject {
    Q_OBJECT

    std::unique_ptr<Radicale> server_;
    QUrl calendar_;
    int calendars_ = 0;

    std::unique_ptr<Machine> machine(const char* name) {
        auto m = std::make_unique<Machine>(QString::fromLatin1(name));
        const Machine::Result r =
            m->cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                    calendar_.toString(), Radicale::User});
        if (r.code != 0) qWarning() << r.out;
        return m;
    }

    static void add(const Machine& m, const std::vector<TLembrete>& records) {
        m.withStore([&] {
            for (const TLembrete& r : records) AddLembrete(r);
        });
    }

    static TLembrete find(const QByteArray& text, bool* found = nullptr) {
        if (found) *found = true;
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            TLembrete r;
            ReadLembrete(i, r);
            if (r.Text == text) return r;
        }
        if (found) *found = false;
        return {};
    }

    static void alter(const Machine& m, const char* text, const std::function<void(TLembrete&)>& change) {
        m.withStore([&] {
            bool found = false;
            const TLembrete old = find(platform::ToAnsi(QString::fromUtf8(text)), &found);
            QVERIFY2(found, text);
            TLembrete now = old;
            change(now);
            now.TextLength = uint16_t(now.Text.size());
            AlterLembrete(old, now);
        });
    }

    static void remove(const Machine& m, const char* text) {
        m.withStore([&] {
            bool found = false;
            const TLembrete old = find(platform::ToAnsi(QString::fromUtf8(text)), &found);
            QVERIFY2(found, text);
            DeleteLembrete(old);
        });
    }

    static Machine::Result sync(const Machine& m, const QStringList& extra = {}) {
        return m.cmd(QStringList{QStringLiteral("sincronizar")} + extra);
    }

    // Both stores and the server hold the same reminders, each once.
    void same(const Machine& a, const Machine& b, const QStringList& expected = {}) {
        const QStringList la = Lines(a.reminders()), lb = Lines(b.reminders());
        QCOMPARE(la, lb);
        QCOMPARE(ServerLines(*server_, calendar_), la);
        if (!expected.isEmpty()) QCOMPARE(la, expected);
        QCOMPARE(QSet<QString>(la.begin(), la.end()).size(), la.size());
    }

    static QStringList lines(std::initializer_list<TLembrete> records) {
        return Lines(std::vector<TLembrete>(records));
    }

private slots:
    void initTestCase() {
        server_ = std::make_unique<Radicale>();
        QVERIFY(server_->running());
    }
    void cleanupTestCase() { server_.reset(); }
    void init() {
        if (!server_->running()) QVERIFY(server_->start());
        calendar_ = server_->makeCalendar(QStringLiteral("teste%1").arg(++calendars_));
    }

    // Adds, alters of text, time and repetition, deletes and a repeating reminder moved on,
    // on both machines, synced in both orders.
    void twoMachines() {
        auto a = machine("a");
        auto b = machine("b");
        add(*a, {Make(2026, 12, 20, 10, 0, RepeatNone, "Comprar pão"),
                 Make(2026, 12, 21, 11, 0, RepeatWeekly, "Reunião\r\nsala 3"),
                 Make(2026, 12, 22, 8, 0, RepeatNone, "Dentista"),
                 Make(2026, 12, 23, 9, 0, RepeatMonthly, "Pagar aluguel")});
        add(*b, {Make(2026, 12, 24, 20, 0, RepeatYearly, "Ceia de Natal"),
                 Make(2026, 12, 25, 12, 0, RepeatNone, "Almoço")});
        QCOMPARE(sync(*a).code, 0);
        const Machine::Result first = sync(*b);
        QCOMPARE(first.code, 0);
        QVERIFY2(first.out.contains(QStringLiteral("recebidos 4, enviados 2")), qPrintable(first.out));
        QCOMPARE(sync(*a).code, 0);
        same(*a, *b);

        // On a: a text (other length), a time, a delete, a repeating reminder moved on.
        alter(*a, "Comprar pão", [](TLembrete& r) { r.Text = platform::ToAnsi(QStringLiteral("Comprar pão e leite")); });
        alter(*a, "Dentista", [](TLembrete& r) { r.DateTime += 1.0 / 24; });
        remove(*a, "Almoço");
        alter(*a, "Reunião\r\nsala 3", [](TLembrete& r) { r.DateTime += 7; });
        // On b: a repetition, a text of the same length, a new one.
        alter(*b, "Pagar aluguel", [](TLembrete& r) { r.Repeat = RepeatYearly; });
        alter(*b, "Ceia de Natal", [](TLembrete& r) { r.Text = platform::ToAnsi(QStringLiteral("Ceia em casa!")); });
        add(*b, {Make(2027, 1, 1, 0, 0, RepeatNone, "Ano novo")});

        const QStringList expected = lines(
            {Make(2026, 12, 20, 10, 0, RepeatNone, "Comprar pão e leite"),
             Make(2026, 12, 28, 11, 0, RepeatWeekly, "Reunião\r\nsala 3"),
             Make(2026, 12, 22, 9, 0, RepeatNone, "Dentista"),
             Make(2026, 12, 23, 9, 0, RepeatYearly, "Pagar aluguel"),
             Make(2026, 12, 24, 20, 0, RepeatYearly, "Ceia em casa!"),
             Make(2027, 1, 1, 0, 0, RepeatNone, "Ano novo")});
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        same(*a, *b, expected);
        // No item was deleted and made again: as many items as reminders, UIDs kept.
        QCOMPARE(server_->items(calendar_).size(), expected.size());

        // And the other order, with nothing left to do: nothing changes.
        const QByteArray before = a->storeFiles();
        const Machine::Result idle = sync(*a);
        QVERIFY2(idle.out.contains(QStringLiteral("recebidos 0, enviados 0, alterados 0, excluídos 0")), qPrintable(idle.out));
        QCOMPARE(a->storeFiles(), before);
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
