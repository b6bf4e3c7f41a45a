// Two copies of the program (two portable folders, each with its own tq30-cmd and store) and a
// phone (requests of the test's own) syncing through one real CalDAV server (Radicale, or
// Xandikos with TQ30_TEST_SERVER=xandikos).
#include "tests/sync/radicale.h"

#include "platform/codepage.h"
#include "sync/item.h"
#include "sync/tq30_sync.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

#include "tests/support/testsupport.h"

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace synctest;

class TestSync : public QObject {
    Q_OBJECT

    std::unique_ptr<Radicale> server_;
    QUrl calendar_;
    int calendars_ = 0;

    std::unique_ptr<Machine> machine(const char* name) {
        return ConfiguredMachine(QString::fromLatin1(name), calendar_);
    }

    static void add(const Machine& m, const std::vector<TLembrete>& records) {
        m.withStore([&] {
            for (const TLembrete& r : records)
                AddLembrete(r);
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

    static void alter(const Machine& m, const char* text,
                      const std::function<void(TLembrete&)>& change) {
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
        if (!expected.isEmpty() && la != expected) {
            for (const QString& l : la)
                if (!expected.contains(l)) qWarning() << "extra" << l;
            for (const QString& l : expected)
                if (!la.contains(l)) qWarning() << "missing" << l;
        }
        QCOMPARE(la, lb);
        QCOMPARE(ServerLines(*server_, calendar_), la);
        if (!expected.isEmpty()) QCOMPARE(la, expected);
        QCOMPARE(QSet<QString>(la.begin(), la.end()).size(), la.size());
    }

    // The store and the server hold the reminders `expected` (in any order), and another sync
    // finds nothing to do.
    void settled(const Machine& m, QStringList expected) {
        expected.sort();
        QCOMPARE(Lines(m.reminders()), expected);
        QCOMPARE(ServerLines(*server_, calendar_), expected);
        const Machine::Result idle = sync(m);
        QVERIFY2(idle.out.contains(QStringLiteral("recebidos 0, enviados 0, alterados 0, "
                                                  "excluídos 0")),
                 qPrintable(idle.out));
    }

    static QStringList lines(std::initializer_list<TLembrete> records) {
        return Lines(std::vector<TLembrete>(records));
    }

private slots:
    void initTestCase() {
        server_ = std::make_unique<Radicale>();
        QVERIFY2(server_->running(), server_->name());
        qInfo("Server: %s", server_->name());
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
        QVERIFY2(first.out.contains(QStringLiteral("recebidos 4, enviados 2")),
                 qPrintable(first.out));
        QCOMPARE(sync(*a).code, 0);
        same(*a, *b);

        // On a: a text (other length), a time, a delete, a repeating reminder moved on.
        alter(*a, "Comprar pão", [](TLembrete& r) {
            r.Text = platform::ToAnsi(QStringLiteral("Comprar pão e leite"));
        });
        alter(*a, "Dentista", [](TLembrete& r) { r.DateTime += 1.0 / 24; });
        remove(*a, "Almoço");
        alter(*a, "Reunião\r\nsala 3", [](TLembrete& r) { r.DateTime += 7; });
        // On b: a repetition, a text of the same length, a new one.
        alter(*b, "Pagar aluguel", [](TLembrete& r) { r.Repeat = RepeatYearly; });
        alter(*b, "Ceia de Natal",
              [](TLembrete& r) { r.Text = platform::ToAnsi(QStringLiteral("Ceia em casa!")); });
        add(*b, {Make(2027, 1, 1, 0, 0, RepeatNone, "Ano novo")});

        const QStringList expected =
            lines({Make(2026, 12, 20, 10, 0, RepeatNone, "Comprar pão e leite"),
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
        QVERIFY2(
            idle.out.contains(QStringLiteral("recebidos 0, enviados 0, alterados 0, excluídos 0")),
            qPrintable(idle.out));
        QCOMPARE(a->storeFiles(), before);
        // Its new sync token (of the collection after a's own pushes) is kept; once more, not
        // even the state file is written again (it would be a new file with a new time).
        // (SOGo's token is a second, and what changed within the token's second is listed
        // again, under a newer token: one more run, a second after the last change, takes it.)
        if (server_->kind() == DavServer::Kind::Sogo) {
            QTest::qWait(1100);
            QCOMPARE(sync(*a).code, 0);
        }
        const QString statePath = a->folder() + QStringLiteral("dados/sincronizacao.estado");
        struct stat stateBefore {};
        QCOMPARE(::stat(QFile::encodeName(statePath).constData(), &stateBefore), 0);
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(a->storeFiles(), before);
        struct stat stateAfter {};
        QCOMPARE(::stat(QFile::encodeName(statePath).constData(), &stateAfter), 0);
        QCOMPARE(stateAfter.st_ino, stateBefore.st_ino);
        QCOMPARE(stateAfter.st_mtim.tv_sec, stateBefore.st_mtim.tv_sec);
        QCOMPARE(stateAfter.st_mtim.tv_nsec, stateBefore.st_mtim.tv_nsec);
    }

    // A first sync of many reminders tells on the command line how far it got, both the one
    // that sends them and the one that receives them; a sync with nothing to do tells nothing.
    void progressOnTheCommandLine() {
        auto a = machine("a");
        auto b = machine("b");
        std::vector<TLembrete> many;
        for (int i = 0; i < 25; ++i)
            many.push_back(Make(2027, 3, 1 + i, 9, i, RepeatNone,
                                QStringLiteral("Lembrete %1").arg(i).toUtf8().constData()));
        add(*a, many);
        const QRegularExpression progress(QStringLiteral("^\\d+ de \\d+\\.\\.\\.$"),
                                          QRegularExpression::MultilineOption);
        const QRegularExpression last(QStringLiteral("^25 de 25\\.\\.\\.$"),
                                      QRegularExpression::MultilineOption);
        for (Machine* m : {a.get(), b.get()}) {
            const Machine::Result r = sync(*m);
            QCOMPARE(r.code, 0);
            QVERIFY2(r.out.contains(last), qPrintable(r.out));
        }
        const Machine::Result idle = sync(*a);
        QCOMPARE(idle.code, 0);
        QVERIFY2(!idle.out.contains(progress), qPrintable(idle.out));
        same(*a, *b, Lines(many));
    }

    // A reminder altered in text and time at once, beside one deleted, stays the same item (its
    // href and UID), on the machine that changed it and on the other.
    void alteredBesideDeleted() {
        auto a = machine("a");
        auto b = machine("b");
        add(*a, {Make(2026, 4, 1, 9, 0, RepeatNone, "Primeiro"),
                 Make(2026, 4, 2, 9, 0, RepeatNone, "Dentista"),
                 Make(2026, 4, 3, 9, 0, RepeatNone, "Cancelado"),
                 Make(2026, 4, 4, 9, 0, RepeatNone, "Último")});
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        const auto hrefOf = [this](const QByteArray& text) {
            const auto items = server_->items(calendar_);
            for (auto it = items.cbegin(); it != items.cend(); ++it)
                if (it.value().contains("SUMMARY:" + text)) return it.key();
            return QByteArray();
        };
        const QByteArray dentist = hrefOf("Dentista");
        QVERIFY(!dentist.isEmpty());

        alter(*a, "Dentista", [](TLembrete& r) {
            r.Text = "Dentista levar exames";
            r.DateTime += 1;
        });
        remove(*a, "Cancelado");
        const Machine::Result ra = sync(*a);
        QCOMPARE(ra.code, 0);
        QVERIFY2(ra.out.contains(QStringLiteral("enviados 0, alterados 1, excluídos 1")),
                 qPrintable(ra.out));
        QCOMPARE(hrefOf("Dentista levar exames"), dentist);

        // On B, the same again the other way round.
        QCOMPARE(sync(*b).code, 0);
        alter(*b, "Dentista levar exames", [](TLembrete& r) {
            r.Text = "Dentista remarcado";
            r.DateTime -= 2;
            r.Repeat = RepeatYearly;
        });
        remove(*b, "Primeiro");
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(hrefOf("Dentista remarcado"), dentist);
        QCOMPARE(sync(*a).code, 0);
        same(*a, *b,
             lines({Make(2026, 4, 1, 9, 0, RepeatYearly, "Dentista remarcado"),
                    Make(2026, 4, 4, 9, 0, RepeatNone, "Último")}));
    }

    // A change on both sides keeps both; a change wins over a delete, in either order; the
    // conflict is resolved by keeping one.
    void conflicts() {
        auto a = machine("a");
        auto b = machine("b");
        add(*a, {Make(2026, 3, 1, 9, 0, RepeatNone, "Texto comum"),
                 Make(2026, 3, 2, 9, 0, RepeatNone, "Consulta"),
                 Make(2026, 3, 3, 9, 0, RepeatDaily, "Remédio"),
                 Make(2026, 3, 4, 9, 0, RepeatNone, "Quarto"),
                 Make(2026, 3, 5, 9, 0, RepeatNone, "Quinto"),
                 Make(2026, 3, 6, 9, 0, RepeatNone, "Sexto")});
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);

        alter(*a, "Texto comum", [](TLembrete& r) { r.Text = "Texto de A"; });
        alter(*b, "Texto comum", [](TLembrete& r) {
            r.Text = "Texto de B!";
            r.DateTime += 1;
        });
        alter(*a, "Consulta", [](TLembrete& r) { r.DateTime += 1.0 / 24; });
        remove(*b, "Consulta");
        remove(*a, "Remédio");
        alter(*b, "Remédio",
              [](TLembrete& r) { r.Text = platform::ToAnsi(QStringLiteral("Remédio às 9h")); });

        QCOMPARE(sync(*a).code, 0);
        const Machine::Result rb = sync(*b);
        QCOMPARE(rb.code, 0);
        // B's reminder changed in text and time at once is still the same item: a conflict.
        QVERIFY2(rb.out.contains(QStringLiteral("conflitos 1")), qPrintable(rb.out));
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        // B's copy stays on B until B's user chooses: on neither the server nor A.
        const QStringList common = lines({Make(2026, 3, 1, 9, 0, RepeatNone, "Texto de A"),
                                          Make(2026, 3, 2, 10, 0, RepeatNone, "Consulta"),
                                          Make(2026, 3, 3, 9, 0, RepeatDaily, "Remédio às 9h"),
                                          Make(2026, 3, 4, 9, 0, RepeatNone, "Quarto"),
                                          Make(2026, 3, 5, 9, 0, RepeatNone, "Quinto"),
                                          Make(2026, 3, 6, 9, 0, RepeatNone, "Sexto")});
        QStringList withCopy =
            common + lines({Make(2026, 3, 2, 9, 0, RepeatNone, "[Conflito] Texto de B!")});
        withCopy.sort();
        QCOMPARE(Lines(a->reminders()), common);
        QCOMPARE(ServerLines(*server_, calendar_), common);
        QCOMPARE(Lines(b->reminders()), withCopy);

        // "Manter este" on ours: the item takes our text and time, our copy goes.
        b->withStore([] {
            const auto open = davsync::OpenConflicts();
            QCOMPARE(int(open.size()), 1);
            QCOMPARE(open[0].Server.Text, QByteArray("Texto de A"));
            QCOMPARE(open[0].Ours.Text, QByteArray("[Conflito] Texto de B!"));
            QVERIFY(davsync::ResolveConflict(open[0], davsync::Keep::Ours));
            QVERIFY(davsync::OpenConflicts().empty());
        });
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(sync(*a).code, 0);
        const QStringList after = Lines(a->reminders());
        QVERIFY(after.contains(lines({Make(2026, 3, 2, 9, 0, RepeatNone, "Texto de B!")})[0]));
        QCOMPARE(after.size(), 6);
        same(*a, *b);
    }

    // Items this sync uploaded, then deleted and changed by another client before our next
    // run: that run receives both (a server may leave out of the changes since a token what
    // was created and deleted since it), and every other reminder stays as it was; then an
    // upload of the run that received them, and the same again.
    void changedElsewhereAfterOurUpload() {
        auto a = machine("a");
        for (int round = 0; round < 2; ++round) {
            const QStringList others = Lines(a->reminders());
            const QByteArray n = QByteArray::number(round);
            auto make = [round](int hour, const QByteArray& text) {
                return Make(2026, 10, 1 + round, hour, 0, RepeatNone, text.constData());
            };
            const TLembrete kept = make(8, "Fica " + n);
            add(*a, {kept, make(9, "Apagado " + n), make(10, "Mudado " + n)});
            QCOMPARE(sync(*a).code, 0);
            const auto items = server_->items(calendar_);
            for (auto it = items.cbegin(); it != items.cend(); ++it) {
                const QUrl url = QUrl(server_->root()).resolved(QUrl::fromEncoded(it.key()));
                if (it.value().contains("SUMMARY:Apagado " + n)) {
                    QCOMPARE(server_->request("DELETE", url).status / 100, 2);
                } else if (it.value().contains("SUMMARY:Mudado " + n)) {
                    QByteArray changed = it.value();
                    changed.replace("Mudado " + n, "Mudado no telefone " + n); // both texts
                    QCOMPARE(server_->request("PUT", url, changed).status / 100, 2);
                }
            }
            const Machine::Result r = sync(*a);
            QCOMPARE(r.code, 0);
            QVERIFY2(r.out.contains(QStringLiteral("alterados 1, excluídos 1")), qPrintable(r.out));
            settled(*a, others + lines({kept, make(10, "Mudado no telefone " + n)}));
            if (QTest::currentTestFailed()) return;
        }
    }

    // Another client deletes what this run uploaded while the run still uploads (the sync in
    // this process, the deletion after its first upload): the run itself, or the next one,
    // removes the reminder here, and the others stay.
    void deletedElsewhereDuringOurUploads() {
        auto a = machine("a");
        std::vector<TLembrete> records;
        for (int i = 0; i < 6; ++i)
            records.push_back(Make(2026, 11, 10 + i, 8, 0, RepeatNone,
                                   QStringLiteral("Enviado %1").arg(i).toUtf8().constData()));
        add(*a, records);
        QByteArray deleted;
        a->withStore([&] {
            davsync::TConfig config;
            QVERIFY(davsync::LoadConfig(config));
            davsync::TOptions options;
            options.Parallel = 1;
            const davsync::TResult r =
                davsync::RunToEnd(config, Radicale::Password, options, [&](int done, int) {
                    if (done != 1 || !deleted.isEmpty()) return;
                    const auto items = server_->items(calendar_);
                    QCOMPARE(items.size(), 1);
                    deleted = davsync::ReadItem(items.first()).Look.Text;
                    const QUrl url =
                        QUrl(server_->root()).resolved(QUrl::fromEncoded(items.firstKey()));
                    QCOMPARE(server_->request("DELETE", url).status / 100, 2);
                });
            QVERIFY2(r.ok(), qPrintable(davsync::Summary(r)));
        });
        QVERIFY(!deleted.isEmpty());
        QCOMPARE(sync(*a).code, 0);
        // Radicale names the deletion among the changes since the run's token. Xandikos leaves
        // out an item made and deleted since a token (RFC 6578 allows it), and SabreDAV keeps
        // no log of changes at all: never listed to us, its absence can't be told from a server
        // that acknowledged an item and never kept it, and nothing is deleted here on that
        // word: it stays, and is sent again.
        const bool reported = server_->kind() != DavServer::Kind::Xandikos &&
                              server_->kind() != DavServer::Kind::Sabre;
        QStringList expected;
        for (const TLembrete& r : records)
            if (!reported || r.Text != deleted) expected += lines({r});
        settled(*a, expected);
    }

    // Many items another client wrote, received at a first sync and, as many again, at a later
    // one (more than a multiget's worth and a good share of the collection: fetched with the
    // listing or one query of all); each once, the ones already here not received again; one
    // deleted and one changed there after the first download are seen at the next run.
    void manyArriveAtOnce() {
        // Starts in UTC, at 10:00 to 21:59 (07:00 to 18:59 here, in December).
        auto item = [](int i) {
            const QByteArray n = QByteArray::number(i);
            const QByteArray start = "20261201T" + QByteArray::number(10 + i % 12) +
                                     QByteArray::number(i % 60).rightJustified(2, '0') + "00Z";
            return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
                   "UID:muitos-" +
                   n + "@exemplo\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start +
                   "\r\nDURATION:PT30M\r\nSUMMARY:Chegada " + n +
                   "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        };
        auto b = machine("b");
        QStringList expected;
        for (int round = 0; round < 2; ++round) {
            std::vector<std::pair<QString, QByteArray>> files;
            for (int i = round * 150; i < (round + 1) * 150; ++i) {
                files.emplace_back(QStringLiteral("muitos-%1.ics").arg(i), item(i));
                expected << QStringLiteral("2026-12-01 %1:%2|0|Chegada %3")
                                .arg(7 + i % 12, 2, 10, QLatin1Char('0'))
                                .arg(i % 60, 2, 10, QLatin1Char('0'))
                                .arg(i);
            }
            QVERIFY(server_->seed(calendar_, files));
            int altered = 0, deleted = 0;
            if (round == 1) {
                // Changed there after the first download, which kept no sync token: the next
                // run's whole listing finds them.
                const QUrl gone = calendar_.resolved(QUrl(QStringLiteral("muitos-0.ics")));
                QCOMPARE(server_->request("DELETE", gone).status / 100, 2);
                expected.removeAll(QStringLiteral("2026-12-01 07:00|0|Chegada 0"));
                const QUrl edited = calendar_.resolved(QUrl(QStringLiteral("muitos-1.ics")));
                QCOMPARE(server_->request("PUT", edited, item(1).replace("Chegada 1", "Partida 1"))
                                 .status /
                             100,
                         2);
                expected.removeAll(QStringLiteral("2026-12-01 08:01|0|Chegada 1"));
                expected << QStringLiteral("2026-12-01 08:01|0|Partida 1");
                altered = deleted = 1;
            }
            const Machine::Result r = sync(*b);
            QCOMPARE(r.code, 0);
            QVERIFY2(r.out.contains(QStringLiteral("recebidos 150, enviados 0, alterados %1, "
                                                   "excluídos %2")
                                        .arg(altered)
                                        .arg(deleted)),
                     qPrintable(r.out));
            expected.sort();
            QCOMPARE(Lines(b->reminders()), expected);
        }
        QCOMPARE(ServerLines(*server_, calendar_), expected);
        QVERIFY2(sync(*b).out.contains(QStringLiteral("recebidos 0, enviados 0")),
                 qPrintable(Lines(b->reminders()).join(QLatin1Char('\n'))));
    }

    // A phone's edits: an item with a rule we can't repeat by, an attendee and two alarms
    // arrives; an item deleted there goes here; the phone's item stays byte for byte until the
    // reminder is changed here, and then only its start, texts and rule change.
    // The computer moved from São Paulo to Lisbon between two runs of tq30-cmd: the next run
    // moves each synced reminder to its item's moment on the new clock (a phone's Lisbon event,
    // ours written in São Paulo) before it asks the server anything, the server down; with the
    // server back, nothing is written there and nothing moves again. January 2031: Lisbon +00,
    // São Paulo -03.
    void zoneChange() {
        auto a = machine("a");
        add(*a, {Make(2031, 1, 20, 12, 30, RepeatNone, "Dentista")});
        const QByteArray phone =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n" + LisbonZone +
            "BEGIN:VEVENT\r\nUID:lisboa-1@exemplo\r\nDTSTAMP:20260101T000000Z\r\n"
            "DTSTART;TZID=Europe/Lisbon:20310120T143000\r\nDURATION:PT1H\r\nSUMMARY:Aula\r\n"
            "END:VEVENT\r\n"
            "END:VCALENDAR\r\n";
        QCOMPARE(server_
                     ->request("PUT", calendar_.resolved(QUrl(QStringLiteral("lisboa-1.ics"))),
                               phone, {{"If-None-Match", "*"}})
                     .status,
                 201);
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(Lines(a->reminders()), lines({Make(2031, 1, 20, 11, 30, RepeatNone, "Aula"),
                                               Make(2031, 1, 20, 12, 30, RepeatNone, "Dentista")}));
        const QMap<QByteArray, QByteArray> served = server_->items(calendar_);

        qputenv("TZ", "Europe/Lisbon");
        const auto back = qScopeGuard([] { qputenv("TZ", "America/Sao_Paulo"); });
        const QStringList moved = lines({Make(2031, 1, 20, 14, 30, RepeatNone, "Aula"),
                                         Make(2031, 1, 20, 15, 30, RepeatNone, "Dentista")});
        server_->stop();
        QVERIFY(sync(*a).code != 0);
        QCOMPARE(Lines(a->reminders()), moved);
        QVERIFY(server_->start());
        const Machine::Result r = sync(*a);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("alterados 0")), qPrintable(r.out));
        QCOMPARE(Lines(a->reminders()), moved);
        QCOMPARE(server_->items(calendar_), served);
    }

    void phoneEdits() {
        auto a = machine("a");
        add(*a, {Make(2026, 5, 1, 8, 0, RepeatNone, "Apagado no telefone"),
                 Make(2026, 5, 2, 8, 0, RepeatNone, "Fica")});
        QCOMPARE(sync(*a).code, 0);
        QByteArray deleted;
        const auto before = server_->items(calendar_);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (it.value().contains("Apagado")) deleted = it.key();
        QVERIFY(!deleted.isEmpty());
        QCOMPARE(
            server_->request("DELETE", QUrl(server_->root()).resolved(QUrl::fromEncoded(deleted)))
                    .status /
                100,
            2);
        const QByteArray phone =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
            "UID:telefone-1@exemplo\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260504T130000Z\r\n"
            "DTEND:20260504T140000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE;UNTIL=20260505T000000Z\r\n"
            "SUMMARY:Aula\r\n"
            // (Acknowledged before its only occurrence: its reminder is that one's latest alarm,
            // whatever the day.)
            "X-MOZ-LASTACK:20260503T000000Z\r\n"
            "DESCRIPTION:Levar o livro\r\nATTENDEE;CN=Bia:mailto:bia@exemplo.com\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Aula\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
            "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:"
            "VCALENDAR\r\n";
        const QUrl phoneUrl = calendar_.resolved(QUrl(QStringLiteral("telefone-1.ics")));
        QCOMPARE(server_->request("PUT", phoneUrl, phone, {{"If-None-Match", "*"}}).status, 201);
        const QByteArray stored = server_->storedFile(calendar_, "telefone-1.ics");
        QVERIFY(!stored.isEmpty());

        const Machine::Result r = sync(*a);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("recebidos 1")), qPrintable(r.out));
        QCOMPARE(Lines(a->reminders()),
                 lines({Make(2026, 5, 2, 8, 0, RepeatNone, "Fica"),
                        Make(2026, 5, 4, 9, 55, RepeatNone, "Aula\r\nLevar o livro")}));
        QCOMPARE(sync(*a).code, 0);
        auto b = machine("b");
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(server_->storedFile(calendar_, "telefone-1.ics"), stored);
        // (A later text, so that the phone's reminder lies between two others in the data file.)
        add(*a, {Make(2026, 5, 9, 8, 0, RepeatNone, "Depois")});
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(server_->storedFile(calendar_, "telefone-1.ics"), stored);

        // Changed here: the text and the time; the rule, attendee and alarms stay, and the
        // start and end move by as much, still in UTC.
        const QByteArray served = server_->items(calendar_).value(phoneUrl.path().toUtf8());
        QVERIFY(served.contains("DTEND:20260504T140000Z"));
        alter(*a, "Aula\r\nLevar o livro", [](TLembrete& r) {
            r.Text = "Aula de piano\r\nLevar o livro";
            r.DateTime += 1.0 / 24;
        });
        QCOMPARE(sync(*a).code, 0);
        const QByteArray now = server_->items(calendar_).value(phoneUrl.path().toUtf8());
        QVERIFY2(now.contains("SUMMARY:Aula de piano"),
                 (now + server_->items(calendar_).keys().join(" ")).constData());
        // (Xandikos, Cyrus and SOGo write the rule's parts in an order of their own.)
        QVERIFY(now.contains("RRULE:FREQ=WEEKLY;") && now.contains("BYDAY=MO,WE") &&
                now.contains("UNTIL=20260505T000000Z"));
        // (SOGo adds PARTSTAT and RSVP to the attendee it is given.)
        QVERIFY(now.contains("ATTENDEE;CN=Bia") && now.contains(":mailto:bia@exemplo.com"));
        QCOMPARE(now.count("BEGIN:VALARM"), 2);
        QVERIFY(now.contains("TRIGGER:-PT15M") && now.contains("ACTION:AUDIO"));
        QVERIFY(now.contains("UID:telefone-1@exemplo"));
        QVERIFY(now.contains("DTSTART:20260504T140000Z"));
        QVERIFY(now.contains("DTEND:20260504T150000Z"));
        QVERIFY(!now.contains("DURATION"));
        // Moved: a revision more, and modified now.
        QVERIFY(ItemLines(now).contains(QStringLiteral("VCALENDAR/VEVENT|SEQUENCE:1")));
        QVERIFY(now.contains("LAST-MODIFIED:"));
        // Every other property byte for byte as the server had it (DTSTAMP says when the item
        // was last changed).
        const QString event = QStringLiteral("VCALENDAR/VEVENT");
        const QStringList changing = {QStringLiteral("DTSTART"),      QStringLiteral("DTEND"),
                                      QStringLiteral("SUMMARY"),      QStringLiteral("DESCRIPTION"),
                                      QStringLiteral("DTSTAMP"),      QStringLiteral("SEQUENCE"),
                                      QStringLiteral("LAST-MODIFIED")};
        QCOMPARE(ItemLinesBut(now, event, changing), ItemLinesBut(served, event, changing));
        QCOMPARE(sync(*b).code, 0);
        same(*a, *b);
    }

    // The sync switched off and on again (its state gone) finds every item of the calendar
    // here already, by UID and by content: nothing doubles on either side, nothing is sent or
    // received, and a change after it goes to the item it always was.
    void offAndOnAgain() {
        auto a = machine("a");
        add(*a, {Make(2027, 4, 1, 8, 0, RepeatNone, "Consulta"),
                 Make(2027, 4, 2, 9, 30, RepeatWeekly, "Reunião\r\nsala 3"),
                 Make(2027, 4, 3, 10, 0, RepeatNone, "  Espaços em volta  ")});
        const QByteArray phone =
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
            "UID:telefone-2@exemplo\r\nDTSTAMP:20270101T000000Z\r\nDTSTART:20270405T130000Z\r\n"
            "DTEND:20270405T140000Z\r\nSUMMARY:Do telefone\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
            "DESCRIPTION:Do telefone\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n";
        QCOMPARE(server_->request("PUT", calendar_.resolved(QUrl(QStringLiteral("tel-2.ics"))),
                                  phone, {{"If-None-Match", "*"}})
                         .status /
                     100,
                 2);
        QCOMPARE(sync(*a).code, 0);
        auto b = machine("b");
        QCOMPARE(sync(*b).code, 0);
        // (b has the blanks' text as the item keeps it.)
        const QStringList onA = Lines(a->reminders()), onB = Lines(b->reminders()),
                          there = ServerLines(*server_, calendar_);
        QCOMPARE(onA.size(), 4);
        QCOMPARE(onB, there);
        const auto items = server_->items(calendar_);

        for (const Machine* m : {a.get(), b.get()}) {
            QCOMPARE(m->cmd({QStringLiteral("sincronizacao"), QStringLiteral("remover")}).code, 0);
            QCOMPARE(m->cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                             calendar_.toString(), DavServer::User})
                         .code,
                     0);
            const Machine::Result again = sync(*m);
            QCOMPARE(again.code, 0);
            QVERIFY2(again.out.contains(QStringLiteral("recebidos 0, enviados 0, alterados 0, "
                                                       "excluídos 0, conflitos 0")),
                     qPrintable(again.out));
        }
        QCOMPARE(Lines(a->reminders()), onA);
        QCOMPARE(Lines(b->reminders()), onB);
        QCOMPARE(ServerLines(*server_, calendar_), there);
        QCOMPARE(server_->items(calendar_).keys(), items.keys());

        // Still the same items: an edit on a alters the one on the server, and b follows.
        alter(*a, "Consulta", [](TLembrete& r) { r.Text = "Consulta marcada"; });
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(Lines(b->reminders()), ServerLines(*server_, calendar_));
        QVERIFY(Lines(b->reminders()).join('\n').contains(QStringLiteral("Consulta marcada")));
        QCOMPARE(server_->items(calendar_).keys(), items.keys());
    }

    // Failures leave the store and the state as they were, each with its message.
    void failures() {
        auto a = machine("a");
        auto b = machine("b");
        add(*a,
            {Make(2026, 7, 1, 8, 0, RepeatNone, "Um"), Make(2026, 7, 2, 8, 0, RepeatNone, "Dois"),
             Make(2026, 7, 3, 8, 0, RepeatNone, "Três"),
             Make(2026, 7, 4, 8, 0, RepeatNone, "Quatro")});
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);

        // A wrong password (a server that checks one).
        add(*a, {Make(2026, 7, 5, 8, 0, RepeatNone, "Cinco")});
        QByteArray files = a->storeFiles(), state = a->stateFile();
        Machine::Result r;
        if (server_->checksPassword()) {
            r = a->cmd({QStringLiteral("sincronizar")}, "errada");
            QCOMPARE(r.code, 1);
            QVERIFY2(r.out.contains(QStringLiteral("Usuário ou senha incorretos")),
                     qPrintable(r.out));
            QCOMPARE(a->storeFiles(), files);
            QCOMPARE(a->stateFile(), state);
        }

        // Most reminders deleted here: the server is not emptied without a yes.
        remove(*b, "Um");
        remove(*b, "Dois");
        remove(*b, "Três");
        r = sync(*b);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("--confirmar-exclusoes")), qPrintable(r.out));
        QCOMPARE(server_->items(calendar_).size(), 4);

        // The server emptied between syncs: not mirrored without a yes, then mirrored.
        for (const QByteArray& href : server_->items(calendar_).keys())
            server_->request("DELETE", QUrl(server_->root()).resolved(QUrl::fromEncoded(href)));
        files = a->storeFiles();
        r = sync(*a);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.contains(QStringLiteral("4 que o servidor não tem mais")),
                 qPrintable(r.out));
        QCOMPARE(a->storeFiles(), files);
        r = sync(*a, {QStringLiteral("--confirmar-exclusoes")});
        QCOMPARE(r.code, 0);
        QCOMPARE(Lines(a->reminders()), lines({Make(2026, 7, 5, 8, 0, RepeatNone, "Cinco")}));
        QCOMPARE(sync(*b, {QStringLiteral("--confirmar-exclusoes")}).code, 0);
        same(*a, *b);
    }

    // The server changed after our pull and before our push: 412, kept as a conflict.
    void preconditionFailed() {
        auto a = machine("a");
        auto b = machine("b");
        add(*a, {Make(2026, 8, 1, 8, 0, RepeatNone, "Original")});
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        alter(*b, "Original", [](TLembrete& r) { r.Text = "Mudado em B"; });
        QCOMPARE(sync(*b).code, 0);
        // a's last pull saw the server as it is now, but not b's change (as if b's push came
        // between a's pull and a's push).
        QJsonObject state = QJsonDocument::fromJson(a->stateFile()).object();
        state[QStringLiteral("token")] =
            QString::fromLatin1(server_->syncToken(calendar_).toBase64());
        QFile f(a->folder() + QStringLiteral("dados/sincronizacao.estado"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(state).toJson());
        f.close();
        alter(*a, "Original", [](TLembrete& r) { r.Text = "Mudado em A"; });
        const Machine::Result r = sync(*a);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("conflitos 1")), qPrintable(r.out));
        QCOMPARE(sync(*b).code, 0);
        // The copy goes to the server with "Manter os dois" only.
        QCOMPARE(ServerLines(*server_, calendar_),
                 lines({Make(2026, 8, 1, 8, 0, RepeatNone, "Mudado em B")}));
        a->withStore([] {
            const auto open = davsync::OpenConflicts();
            QCOMPARE(int(open.size()), 1);
            QVERIFY(davsync::ResolveConflict(open[0], davsync::Keep::Both));
        });
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        same(*a, *b,
             lines({Make(2026, 8, 1, 8, 0, RepeatNone, "Mudado em B"),
                    Make(2026, 8, 1, 8, 0, RepeatNone, "[Conflito] Mudado em A")}));
    }

    // A series changed on both sides: our copy is no second series anywhere. Held here across
    // runs; "Manter os dois" sends it as a reminder of its own, once, and it stays here so.
    void conflictOfASeries() {
        auto a = machine("a");
        auto b = machine("b");
        add(*a, {Make(2026, 9, 7, 19, 0, RepeatWeekly, "Aula"),
                 Make(2026, 9, 8, 8, 0, RepeatNone, "Outro")});
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        alter(*a, "Aula", [](TLembrete& r) { r.Text = "Aula de A"; });
        alter(*b, "Aula", [](TLembrete& r) { r.Text = "Aula de B"; });
        QCOMPARE(sync(*a).code, 0);
        const Machine::Result rb = sync(*b);
        QVERIFY2(rb.code == 0 && rb.out.contains(QStringLiteral("conflitos 1")),
                 qPrintable(rb.out));
        const QStringList server = lines({Make(2026, 9, 7, 19, 0, RepeatWeekly, "Aula de A"),
                                          Make(2026, 9, 8, 8, 0, RepeatNone, "Outro")});
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(ServerLines(*server_, calendar_), server);
            QCOMPARE(server_->items(calendar_).size(), 2);
            QVERIFY2(sync(*b).out.contains(QStringLiteral("enviados 0")), "sent the copy");
        }
        QVERIFY(Lines(b->reminders())
                    .contains(
                        lines({Make(2026, 9, 7, 19, 0, RepeatWeekly, "[Conflito] Aula de B")})[0]));
        b->withStore([] {
            const auto open = davsync::OpenConflicts();
            QCOMPARE(int(open.size()), 1);
            QVERIFY(davsync::ResolveConflict(open[0], davsync::Keep::Both));
        });
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(sync(*a).code, 0);
        same(*a, *b,
             lines({Make(2026, 9, 7, 19, 0, RepeatWeekly, "Aula de A"),
                    Make(2026, 9, 7, 19, 0, RepeatNone, "[Conflito] Aula de B"),
                    Make(2026, 9, 8, 8, 0, RepeatNone, "Outro")}));
        int rules = 0;
        for (const QByteArray& ics : server_->items(calendar_))
            for (const QString& line : ItemLines(ics))
                rules += line.startsWith(QStringLiteral("VCALENDAR/VEVENT|RRULE"));
        QCOMPARE(rules, 1);
    }

    // A phone's weekly series, deleted here with tq30-cmd: refused without saying how much
    // goes; --so-aqui stops its reminders here only (the server's item as it was, the other
    // machine's reminder kept, nothing brought back); --serie-inteira deletes it there.
    void deletingAnotherClientsSeries() {
        auto a = machine("a");
        auto b = machine("b");
        add(*a, {Make(2026, 5, 2, 8, 0, RepeatNone, "Fica")});
        QCOMPARE(sync(*a).code, 0);
        // (An hour long: Cyrus refuses an event without DTEND or DURATION.)
        auto series = [](const QByteArray& uid, const QByteArray& summary,
                         const QByteArray& start) {
            return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
                   "UID:" +
                   uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + start +
                   "\r\nDURATION:PT1H\r\nRRULE:FREQ=WEEKLY\r\nSUMMARY:" + summary +
                   "\r\nX-MOZ-LASTACK:20260503T000000Z\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                   "DESCRIPTION:" +
                   summary + "\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        };
        for (const auto& [file, ics] :
             {std::pair{"aula.ics", series("aula@telefone", "Aula", "20260504T130000Z")},
              std::pair{"coral.ics", series("coral@telefone", "Coral", "20260505T220000Z")}})
            QCOMPARE(server_
                         ->request("PUT", calendar_.resolved(QUrl(QString::fromLatin1(file))), ics,
                                   {{"If-None-Match", "*"}})
                         .status,
                     201);
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(sync(*b).code, 0);
        // (Weekly in UTC, not in our zone: shown as one-offs, "Nenhuma", at their next alarm.)
        const QStringList all = Lines(a->reminders());
        auto lineOf = [&all](const char* text) {
            for (const QString& l : all)
                if (l.endsWith(QStringLiteral("|0|") + QLatin1String(text))) return l;
            return QString();
        };
        const QString fica = lineOf("Fica"), aula = lineOf("Aula"), coral = lineOf("Coral");
        QVERIFY2(all.size() == 3 && !aula.isEmpty() && !coral.isEmpty(), qPrintable(all.join(' ')));
        QCOMPARE(Lines(b->reminders()), all);
        auto excluir = [&a](const QString& line, const QStringList& option) {
            const QDateTime t =
                QDateTime::fromString(line.left(16), QStringLiteral("yyyy-MM-dd HH:mm"));
            return a->cmd(QStringList{QStringLiteral("excluir"),
                                      t.toString(QStringLiteral("dd/MM/yyyy")),
                                      t.toString(QStringLiteral("HH:mm"))} +
                          option);
        };
        auto without = [&all](const QStringList& gone) {
            QStringList left = all;
            for (const QString& l : gone)
                left.removeAll(l);
            return left;
        };
        const QByteArray stored = server_->storedFile(calendar_, "aula.ics");
        QVERIFY(!stored.isEmpty());

        Machine::Result r = excluir(aula, {});
        QCOMPARE(r.code, 2); // refused
        QVERIFY2(r.out.contains(QStringLiteral("--serie-inteira")) &&
                     r.out.contains(QStringLiteral("--so-aqui")) &&
                     r.out.contains(QStringLiteral("Nada foi excluído")),
                 qPrintable(r.out));
        QCOMPARE(Lines(a->reminders()), all);

        r = excluir(aula, {QStringLiteral("--so-aqui")});
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("neste computador")),
                 qPrintable(r.out));
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(sync(*a).code, 0);
            QCOMPARE(Lines(a->reminders()), without({aula}));
            QCOMPARE(server_->storedFile(calendar_, "aula.ics"), stored);
        }
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(Lines(b->reminders()), all);

        r = excluir(coral, {QStringLiteral("--serie-inteira")});
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("todos os aparelhos")),
                 qPrintable(r.out));
        QCOMPARE(sync(*a).code, 0);
        const auto left = server_->items(calendar_);
        QCOMPARE(left.size(), 2);
        for (const QByteArray& ics : left)
            QVERIFY(!ics.contains("coral@telefone"));
        QCOMPARE(server_->storedFile(calendar_, "aula.ics"), stored);
        QCOMPARE(sync(*b).code, 0);
        QCOMPARE(Lines(b->reminders()), without({coral}));
        QCOMPARE(Lines(a->reminders()), without({aula, coral}));
        QCOMPARE(fica, without({aula, coral}).value(0));
    }

    // A text an item can't hold as it is (control characters, blanks around it, a lone line
    // feed): the server gets a valid item and the other machine the readable text; a run that
    // ended just after its push landed then takes the item for its own, with no conflict, and
    // later runs change nothing.
    void awkwardText() {
        auto a = machine("a");
        auto b = machine("b");
        const TLembrete awkward =
            Make(2026, 11, 2, 7, 30, RepeatNone, " Tomar\x01 o rem\x1b[1m\x7f\u0090edio\n\tàs 7 ");
        const TLembrete plain = Make(2026, 11, 3, 8, 0, RepeatNone, "Comum");
        add(*a, {awkward, plain});
        QCOMPARE(sync(*a).code, 0);
        // Raw, they would make the server's XML answers unreadable, to us and to every client.
        const QMap<QByteArray, QByteArray> items = server_->items(calendar_);
        QCOMPARE(items.size(), 2);
        for (const QByteArray& ics : items)
            for (const char c : ics)
                QVERIFY2(uchar(c) >= 0x20 || c == '\r' || c == '\n' || c == '\t', ics.constData());

        // The state as the run left it before its pushes, as if it had been killed then.
        QJsonObject state = QJsonDocument::fromJson(a->stateFile()).object();
        QJsonArray entries = state[QStringLiteral("itens")].toArray();
        QCOMPARE(entries.size(), 2);
        for (QJsonValueRef v : entries) {
            QJsonObject o = v.toObject();
            o[QStringLiteral("pushing")] = o.take(QStringLiteral("base"));
            o[QStringLiteral("etag")] = QString();
            o[QStringLiteral("hash")] = QString();
            v = o;
        }
        state[QStringLiteral("itens")] = entries;
        QFile f(a->folder() + QStringLiteral("dados/sincronizacao.estado"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(state).toJson());
        f.close();
        const Machine::Result again = sync(*a);
        QCOMPARE(again.code, 0);
        QVERIFY2(again.out.contains(QStringLiteral("conflitos 0")), qPrintable(again.out));
        QCOMPARE(Lines(a->reminders()), lines({awkward, plain}));

        QCOMPARE(sync(*b).code, 0);
        const TLembrete readable =
            Make(2026, 11, 2, 7, 30, RepeatNone, "Tomar o rem[1medio\r\n\tàs 7");
        QCOMPARE(Lines(b->reminders()), lines({readable, plain}));
        QCOMPARE(ServerLines(*server_, calendar_), lines({readable, plain}));
        for (const Machine* m : {a.get(), b.get()}) {
            const Machine::Result idle = sync(*m);
            QVERIFY2(idle.out.contains(QStringLiteral(
                         "recebidos 0, enviados 0, alterados 0, excluídos 0, conflitos 0")),
                     qPrintable(idle.out));
        }
        QCOMPARE(Lines(a->reminders()), lines({awkward, plain}));
    }

    // The server stops in the middle of a sync: a message; the next sync completes it once.
    void serverStopped() {
        auto a = machine("a");
        std::vector<TLembrete> many;
        for (int i = 0; i < 40; ++i)
            many.push_back(Make(2026, 9, 1 + i % 28, 8, i, RepeatNone,
                                qPrintable(QStringLiteral("Item %1").arg(i))));
        add(*a, many);
        std::unique_ptr<QProcess> p(a->start({QStringLiteral("sincronizar")}));
        const QString folder =
            server_->storage() + calendar_.path().section(QLatin1Char('/'), -2, -2);
        // (A server without storage files is asked.)
        const auto uploaded = [&] {
            return server_->storage().isEmpty()
                       ? int(server_->items(calendar_).size())
                       : int(QDir(folder).entryList({QStringLiteral("*.ics")}).size());
        };
        for (int i = 0; i < 400 && uploaded() < 5; ++i)
            QTest::qWait(20);
        server_->stop();
        QVERIFY(p->waitForFinished(60000));
        const QString out = QString::fromUtf8(p->readAll());
        QCOMPARE(p->exitCode(), 1);
        QVERIFY2(out.contains(QStringLiteral("O servidor não respondeu")), qPrintable(out));
        QVERIFY(server_->start());
        const Machine::Result again = sync(*a);
        QVERIFY2(again.code == 0, qPrintable(again.out));
        if (server_->kind() == DavServer::Kind::Sogo &&
            ServerLines(*server_, calendar_) != Lines(a->reminders())) {
            // SOGo killed inside a PUT (seen under the sanitizers' load, once in two runs of
            // every test) left one item short after the next run; the run after that brings
            // it, as any later run would. Its output is kept in the log.
            qInfo("SOGo: %s", qPrintable(again.out));
            const Machine::Result once = sync(*a);
            QVERIFY2(once.code == 0, qPrintable(once.out));
        }
        QCOMPARE(ServerLines(*server_, calendar_), Lines(a->reminders()));
        QCOMPARE(Lines(a->reminders()), Lines(many));
    }

    // tq30-cmd sincronizar killed at random moments, with changes on both machines: after
    // complete syncs nothing is lost or doubled.
    void kills() {
        auto a = machine("a");
        auto b = machine("b");
        QMap<QString, TLembrete> model; // text -> reminder, every machine's changes
        auto addTo = [&](const Machine& m, const QString& text, int day) {
            const TLembrete r =
                Make(2026, 10, day, 9, 0, day % 2 ? RepeatNone : RepeatWeekly, qPrintable(text));
            add(m, {r});
            model.insert(text, r);
        };
        QRandomGenerator random(20261216);
        int n = 0;
        for (int round = 0; round < 8; ++round) {
            for (int i = 0; i < 3; ++i) {
                ++n;
                addTo(*a, QStringLiteral("A%1").arg(n), 1 + n % 28);
            }
            ++n;
            addTo(*b, QStringLiteral("B%1").arg(n), 1 + n % 28);
            // An alter and a delete of a's own older reminders.
            const QStringList mine = model.keys().filter(QRegularExpression(QStringLiteral("^A")));
            if (mine.size() > 4) {
                const QString t = mine[int(random.bounded(mine.size()))];
                alter(*a, qPrintable(t), [](TLembrete& r) { r.DateTime += 1.0 / 24; });
                model[t].DateTime += 1.0 / 24;
                const QString gone = mine[int(random.bounded(mine.size()))];
                if (gone != t) {
                    remove(*a, qPrintable(gone));
                    model.remove(gone);
                }
            }
            std::unique_ptr<QProcess> p(a->start({QStringLiteral("sincronizar")}));
            QTest::qWait(int(random.bounded(600)));
            if (p->state() == QProcess::Running && p->processId() > 0)
                ::kill(pid_t(p->processId()), SIGKILL);
            p->waitForFinished(10000);
            auto bOnly = [](const QStringList& l) {
                QStringList out;
                for (const QString& x : l)
                    if (x.contains(QLatin1String("|B"))) out << x;
                return out;
            };
            std::vector<TLembrete> modelB;
            for (auto it = model.cbegin(); it != model.cend(); ++it)
                if (it.key().startsWith(QLatin1Char('B'))) modelB.push_back(it.value());
            const Machine::Result rb = sync(*b);
            QVERIFY2(rb.code == 0, qPrintable(rb.out));
            QCOMPARE(bOnly(Lines(b->reminders())),
                     Lines(modelB)); // b keeps its own, whatever a did
        }
        for (int i = 0; i < 2; ++i) {
            const Machine::Result ra = sync(*a), rb = sync(*b);
            QVERIFY2(ra.code == 0, qPrintable(ra.out));
            QVERIFY2(rb.code == 0, qPrintable(rb.out));
        }
        same(*a, *b, Lines(std::vector<TLembrete>(model.begin(), model.end())));
    }

    // The calendar found from the address a user has at hand: the server, the account's
    // principal, or a page of the server that is no calendar at all (/.well-known/caldav); then
    // the set-up and the last result shown, and forgotten.
    void discovery() {
        const QString name = calendar_.path().section(QLatin1Char('/'), -2, -2);
        const QString root = server_->root();
        for (const QString& from :
             {root, root + server_->discoveryPath().mid(1), root + QStringLiteral("nada/aqui/")}) {
            // (Both lead to /.well-known/caldav.)
            if (!from.endsWith(server_->discoveryPath()) &&
                server_->kind() == DavServer::Kind::Sogo) {
                qInfo("SOGo: its root and /.well-known/caldav are web pages; %s not tried",
                      qPrintable(from));
                continue;
            }
            if (from.endsWith(QLatin1String("nada/aqui/")) &&
                server_->kind() == DavServer::Kind::Sabre) {
                qInfo("SabreDAV: no /.well-known/caldav without a web server in front; not tried");
                continue;
            }
            Machine m(QStringLiteral("d"));
            const Machine::Result r =
                m.cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"), from,
                       Radicale::User, QStringLiteral("--calendario"), name});
            QVERIFY2(r.code == 0, qPrintable(from + QLatin1Char(' ') + r.out));
            Machine::Result shown = m.cmd({QStringLiteral("sincronizacao")});
            QCOMPARE(shown.code, 0);
            QVERIFY2(
                shown.out.contains(
                    QStringLiteral("Calendário: %1 (%2)").arg(name, calendar_.toDisplayString())) &&
                    shown.out.contains(QStringLiteral("Ainda não sincronizado.")),
                qPrintable(shown.out));
            QCOMPARE(sync(m).code, 0);
            shown = m.cmd({QStringLiteral("sincronizacao")});
            QVERIFY2(shown.out.contains(QStringLiteral("Última sincronização: ")) &&
                         shown.out.contains(QStringLiteral("recebidos 0, enviados 0")),
                     qPrintable(shown.out));
            QCOMPARE(m.cmd({QStringLiteral("sincronizacao"), QStringLiteral("remover")}).code, 0);
            QCOMPARE(m.cmd({QStringLiteral("sincronizacao")}).out,
                     QStringLiteral("A sincronização não está configurada.\n"));
        }
    }

    // With tq30 running, tq30-cmd's sync is run by it (the store's one writer): what arrives
    // is in its index at once.
    void runningCopy() {
        auto a = std::make_unique<Machine>(QStringLiteral("a"), true);
        auto b = machine("b");
        QProcess tq30;
        QVERIFY(a->startProgram(tq30));
        const Machine::Result configured =
            a->cmd({QStringLiteral("sincronizacao"), QStringLiteral("configurar"),
                    calendar_.toString(), Radicale::User});
        QVERIFY2(configured.code == 0, qPrintable(configured.out));
        QCOMPARE(a->cmd({QStringLiteral("novo"), QStringLiteral("10/02/2027"),
                         QStringLiteral("08:00"), QStringLiteral("Do programa")})
                     .code,
                 0);
        Machine::Result r = sync(*a);
        QVERIFY2(r.code == 0 && r.out.contains(QStringLiteral("enviados 1")), qPrintable(r.out));
        add(*b, {Make(2027, 2, 11, 9, 0, RepeatNone, "Da outra máquina")});
        QCOMPARE(sync(*b).code, 0);
        // (The program's own run after the change may have brought it already.)
        r = sync(*a);
        QVERIFY2(r.code == 0, qPrintable(r.out));
        r = a->cmd(
            {QStringLiteral("listar"), QStringLiteral("01/02/2027"), QStringLiteral("28/02/2027")});
        QCOMPARE(r.out, QStringLiteral("10/02/2027 08:00  Nenhuma  Do programa\n"
                                       "11/02/2027 09:00  Nenhuma  Da outra máquina\n"));
        r = a->cmd(
            {QStringLiteral("excluir"), QStringLiteral("10/02/2027"), QStringLiteral("08:00")});
        QVERIFY2(r.code == 0, qPrintable(r.out));
        QCOMPARE(sync(*a).code, 0);
        tq30.terminate();
        QVERIFY(tq30.waitForFinished(20000));
        QCOMPARE(sync(*b).code, 0);
        same(*a, *b, lines({Make(2027, 2, 11, 9, 0, RepeatNone, "Da outra máquina")}));
    }

    // vdirsyncer syncing the same collection into a folder: its files hold what our store holds,
    // and its edit comes back here.
    void vdirsyncer() {
        if (server_->kind() == DavServer::Kind::Sabre)
            QSKIP("SabreDAV asks for Digest, which Debian's vdirsyncer 0.19.0 can't answer "
                  "(\"BasicAuth() tuple is required instead\", fixed in 0.19.3)");
        auto a = machine("a");
        add(*a, {Make(2026, 11, 1, 8, 0, RepeatNone, "Primeiro"),
                 Make(2026, 11, 2, 8, 0, RepeatMonthly, "Segundo\r\ncom duas linhas")});
        QCOMPARE(sync(*a).code, 0);
        QTemporaryDir dir;
        const QString d = dir.path();
        QDir(d).mkpath(QStringLiteral("files"));
        QFile config(d + QStringLiteral("/config"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral("[general]\nstatus_path = \"%1/status/\"\n\n[pair p]\na = \"local\"\n"
                           "b = \"remote\"\ncollections = null\n\n[storage local]\n"
                           "type = \"filesystem\"\npath = \"%1/files/\"\nfileext = \".ics\"\n\n"
                           "[storage remote]\ntype = \"caldav\"\nurl = \"%2\"\n"
                           "username = \"%3\"\npassword = \"%4\"\n")
                .arg(d, calendar_.toString(), Radicale::User, Radicale::Password)
                .toUtf8());
        config.close();
        auto vdir = [&](const QString& verb) {
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral("/usr/bin/vdirsyncer"),
                    {QStringLiteral("-c"), d + QStringLiteral("/config"), verb});
            p.write("y\n");
            p.closeWriteChannel();
            p.waitForFinished(60000);
            if (p.exitCode() != 0) qWarning() << p.readAll();
            return p.exitCode();
        };
        auto files = [&] {
            QStringList out;
            for (const QFileInfo& f :
                 QDir(d + QStringLiteral("/files")).entryInfoList({QStringLiteral("*.ics")})) {
                QFile file(f.filePath());
                file.open(QIODevice::ReadOnly);
                const davsync::TServerItem item = davsync::ReadItem(file.readAll());
                out << Lines({LembreteOf(item.Look)});
            }
            out.sort();
            return out;
        };
        QCOMPARE(vdir(QStringLiteral("discover")), 0);
        QCOMPARE(vdir(QStringLiteral("sync")), 0);
        QCOMPARE(files(), Lines(a->reminders()));

        // Changes here reach its folder; its edit of a file reaches the store.
        alter(*a, "Primeiro", [](TLembrete& r) { r.Text = "Primeiro, alterado"; });
        remove(*a, "Segundo\r\ncom duas linhas");
        add(*a, {Make(2026, 11, 3, 8, 0, RepeatNone, "Terceiro")});
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(vdir(QStringLiteral("sync")), 0);
        QCOMPARE(files(), Lines(a->reminders()));
        for (const QFileInfo& f :
             QDir(d + QStringLiteral("/files")).entryInfoList({QStringLiteral("*.ics")})) {
            QFile file(f.filePath());
            file.open(QIODevice::ReadOnly);
            QByteArray ics = file.readAll();
            file.close();
            if (!ics.contains("Terceiro")) continue;
            ics.replace("SUMMARY:Terceiro", "SUMMARY:Terceiro (vdir)")
                .replace("DESCRIPTION:Terceiro", "DESCRIPTION:Terceiro (vdir)");
            file.open(QIODevice::WriteOnly);
            file.write(ics);
        }
        QCOMPARE(vdir(QStringLiteral("sync")), 0);
        QCOMPARE(sync(*a).code, 0);
        QCOMPARE(Lines(a->reminders()),
                 lines({Make(2026, 11, 1, 8, 0, RepeatNone, "Primeiro, alterado"),
                        Make(2026, 11, 3, 8, 0, RepeatNone, "Terceiro (vdir)")}));
        QCOMPARE(files(), Lines(a->reminders()));
    }
};

QTEST_GUILESS_MAIN(TestSync)
#include "tst_sync.moc"
