// The notifications' decisions alone: which reminders get one, the flood's one summary kept up
// to date in place, withdrawal (also of one still on its way), the server's own closing, and
// what an action means.
#include "avisos/avisos.h"
#include "platform/clock.h"

#include <QSet>
#include <QTest>

using avisos::Action;
using avisos::Planner;
using avisos::Step;

namespace {

QString describe(const std::vector<Step>& steps) {
    QStringList out;
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::PostReminder:
            out << QStringLiteral("post %1").arg(s.reminder);
            break;
        case Step::PostSummary:
            out << QStringLiteral("summary %1/%2 over %3")
                       .arg(s.due)
                       .arg(s.waiting)
                       .arg(s.replaces);
            break;
        case Step::Withdraw:
            out << QStringLiteral("withdraw %1").arg(s.id);
            break;
        }
    }
    return out.join(QStringLiteral(", "));
}

Step reminderPost(int32_t r) {
    return {Step::PostReminder, r};
}

} // namespace

class TestAvisosPlanner : public QObject {
    Q_OBJECT
private slots:
    void perReminder() {
        Planner p(10);
        QCOMPARE(describe(p.Checked({1, 2}, 2, 0)), QStringLiteral("post 1, post 2"));
        QVERIFY(p.Shown(1) && p.Shown(2));
        // On its way or shown: never again.
        QCOMPARE(describe(p.Checked({1}, 2, 0)), QString());
        QCOMPARE(describe(p.Posted(reminderPost(1), 41)), QString());
        QCOMPARE(describe(p.Posted(reminderPost(2), 42)), QString());
        QCOMPARE(describe(p.Checked({1, 2}, 2, 0)), QString());
        QCOMPARE(describe(p.Reopened(1)), QString());
        // Answered: withdrawn, once; the other stays.
        QCOMPARE(describe(p.Ended(1)), QStringLiteral("withdraw 41"));
        QCOMPARE(describe(p.Ended(1)), QString());
        QVERIFY(!p.Shown(1) && p.Shown(2));
        // Its window again later: a new one.
        QCOMPARE(describe(p.Checked({1}, 2, 0)), QStringLiteral("post 1"));
        // Posts answered late or twice change nothing.
        QCOMPARE(describe(p.Posted(reminderPost(2), 99)), QString());
        QCOMPARE(p.Invoked(42, avisos::ActionSnooze).reminder, 2);
    }

    void answeredWhilePending_data() {
        QTest::addColumn<uint>("serverId");
        QTest::addColumn<QString>("expected");
        QTest::newRow("shown meanwhile") << 7u << "withdraw 7";
        QTest::newRow("nothing shown") << 0u << "";
    }
    void answeredWhilePending() {
        QFETCH(uint, serverId);
        QFETCH(QString, expected);
        Planner p(10);
        p.Checked({5}, 1, 0);
        QCOMPARE(describe(p.Ended(5)), QString());
        QCOMPARE(describe(p.Posted(reminderPost(5), serverId)), expected);
        QVERIFY(!p.Shown(5));
    }

    void noServer() {
        Planner p(10);
        p.Checked({1}, 1, 0);
        QCOMPARE(describe(p.Posted(reminderPost(1), 0)), QString());
        QVERIFY(!p.Shown(1));
        QCOMPARE(describe(p.Ended(1)), QString()); // nothing to withdraw
        QCOMPARE(p.Invoked(0, avisos::ActionSnooze).action, Action::None);
    }

    void closedByServer() {
        Planner p(10);
        p.Checked({1}, 1, 0);
        p.Posted(reminderPost(1), 11);
        p.Closed(11);
        QVERIFY(!p.Shown(1));
        QCOMPARE(describe(p.Ended(1)), QString());
        QCOMPARE(p.Invoked(11, avisos::ActionSnooze).action, Action::None);
        p.Closed(12345); // not ours
    }

    void actions_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("action");
        QTest::newRow("Adiar") << "adiar" << int(Action::Snooze);
        QTest::newRow("Abrir (default)") << "default" << int(Action::Open);
        QTest::newRow("unknown") << "excluir" << int(Action::None);
        QTest::newRow("empty") << "" << int(Action::None);
    }
    void actions() {
        QFETCH(QString, key);
        QFETCH(int, action);
        Planner p(10);
        p.Checked({3, 4}, 2, 0);
        p.Posted(reminderPost(3), 30);
        p.Posted(reminderPost(4), 40);
        const avisos::Target t = p.Invoked(40, key);
        QCOMPARE(int(t.action), action);
        if (t.action != Action::None) QCOMPARE(t.reminder, 4);
        QCOMPARE(int(p.Invoked(31, key).action), int(Action::None));
    }

    // What a notification offers: "Abrir" is the click (its default action), which servers that
    // draw it as a button or list it in a menu label as such; no label is shown twice.
    void offeredActions_data() {
        QTest::addColumn<bool>("summary");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("a reminder's") << false << QStringList{"Abrir", "Adiar"};
        QTest::newRow("the flood's summary") << true << QStringList{"Abrir"};
    }
    void offeredActions() {
        QFETCH(bool, summary);
        QFETCH(QStringList, labels);
        const avisos::Actions offered =
            summary ? avisos::SummaryActions() : avisos::ReminderActions();
        QStringList keys, shown;
        for (const auto& [key, label] : offered) {
            keys << key;
            shown << label;
        }
        QCOMPARE(shown, labels);
        QCOMPARE(keys.first(), avisos::ActionDefault);
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()).size(), shown.size());
        // Each one offered means something for a notification of that kind.
        Planner p(10);
        if (summary) {
            std::vector<int32_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
            p.Checked(ten, 10, 5);
            p.Posted({Step::PostSummary, 0, 0, 15, 5}, 70);
        } else {
            p.Checked({3}, 1, 0);
            p.Posted(reminderPost(3), 70);
        }
        for (const QString& key : keys)
            QVERIFY2(p.Invoked(70, key).action != Action::None, qPrintable(key));
    }

    // More than ten at once: one summary, updated in place, none of their own; over when
    // nothing waits any more.
    void flood() {
        Planner p(10);
        std::vector<int32_t> ten;
        for (int i = 1; i <= 10; ++i)
            ten.push_back(i);
        QCOMPARE(describe(p.Checked(ten, 10, 1990)), QStringLiteral("summary 2000/1990 over 0"));
        QVERIFY(!p.Shown(1));
        // Changes while the first is on its way: sent once it is known.
        QCOMPARE(describe(p.Checked({11}, 10, 1989)), QString());
        const Step first{Step::PostSummary, 0, 0, 2000, 1990};
        QCOMPARE(describe(p.Posted(first, 70)), QStringLiteral("summary 1999/1989 over 70"));
        const Step second{Step::PostSummary, 0, 70, 1999, 1989};
        QCOMPARE(describe(p.Posted(second, 70)), QString());
        // Same figures: nothing.
        QCOMPARE(describe(p.Checked({}, 10, 1989)), QString());
        QCOMPARE(int(p.Invoked(70, avisos::ActionDefault).action), int(Action::OpenAll));
        QCOMPARE(int(p.Invoked(70, avisos::ActionSnooze).action), int(Action::None));
        // Nothing waits: the summary goes, windows from then on get their own.
        QCOMPARE(describe(p.Checked({12}, 10, 0)), QStringLiteral("withdraw 70, post 12"));
        QVERIFY(!p.SummaryShown());
    }

    // Closed on the desktop: not posted again (nor the windows' own) while the flood lasts.
    void floodDismissed() {
        Planner p(10);
        p.Checked({}, 10, 5);
        p.Posted({Step::PostSummary, 0, 0, 15, 5}, 8);
        p.Closed(8);
        QCOMPARE(describe(p.Checked({}, 10, 5)), QString());
        QCOMPARE(describe(p.Checked({11}, 10, 4)), QString());
        QCOMPARE(describe(p.Reopened(3)), QString());
        QCOMPARE(describe(p.Checked({12}, 10, 0)), QStringLiteral("post 12"));
        QCOMPARE(describe(p.Checked({}, 10, 3)), QStringLiteral("summary 13/3 over 0"));
    }

    // The ids a later start must close: those the server gave and still shows, not those on
    // their way nor those withdrawn or dismissed; none after Clear.
    void idsOfWhatIsShown() {
        Planner p(2);
        p.Checked({1, 2}, 2, 0);
        QVERIFY(p.Ids().empty());
        p.Posted(reminderPost(2), 52);
        p.Posted(reminderPost(1), 51);
        QCOMPARE(p.Ids(), (std::vector<uint>{51, 52}));
        p.Ended(1);
        p.Closed(52);
        QVERIFY(p.Ids().empty());
        // A flood's summary counts once it has its id; updated in place it keeps it.
        const auto summary = p.Checked({}, 2, 5);
        QCOMPARE(summary.size(), size_t(1));
        QVERIFY(p.Ids().empty());
        p.Posted(summary.front(), 60);
        QCOMPARE(p.Ids(), std::vector<uint>{60});
        const auto update = p.Checked({}, 2, 4);
        QCOMPARE(describe(update), QStringLiteral("summary 6/4 over 60"));
        QCOMPARE(p.Ids(), std::vector<uint>{60});
        p.Clear();
        QVERIFY(p.Ids().empty());
    }

    void clearWithdrawsAll() {
        Planner p(10);
        p.Checked({1, 2}, 2, 0);
        p.Posted(reminderPost(1), 10);
        QCOMPARE(describe(p.Clear()), QStringLiteral("withdraw 10"));
        QVERIFY(!p.Shown(1) && !p.Shown(2));
        QCOMPARE(describe(p.Posted(reminderPost(2), 20)), QString()); // forgotten
    }

    void texts() {
        platform::SetShortDatePattern(QStringLiteral("dd/MM/yyyy"));
        TLembrete r;
        r.DateTime = EncodeDate(2025, 12, 25) + EncodeTime(8, 5);
        r.Repeat = RepeatYearly;
        r.Text = "Natal:\r\nligar para a fam\xedlia";
        const avisos::Texts t = avisos::ReminderTexts(r);
        QCOMPARE(t.summary, QStringLiteral("Lembrete: 25/12/2025 08:05 (Anual)"));
        QCOMPARE(t.body, QStringLiteral("Natal:\nligar para a família"));
        r.Text = QByteArray("a\x1b[31mb\x07\0c\td\x7f", 13);
        QCOMPARE(avisos::ReminderTexts(r).body, QStringLiteral("a[31mbc\td"));
        r.Text = QByteArray(avisos::MaxBody, 'x');
        QCOMPARE(avisos::ReminderTexts(r).body, QString(avisos::MaxBody, QLatin1Char('x')));
        r.Text += 'y';
        QCOMPARE(avisos::ReminderTexts(r).body,
                 QString(avisos::MaxBody, QLatin1Char('x')) + QChar(0x2026));
        r.Repeat = 200; // a damaged index
        QCOMPARE(avisos::ReminderTexts(r).summary, QStringLiteral("Lembrete: 25/12/2025 08:05"));
        platform::SetShortDatePattern({});

        QCOMPARE(avisos::SummaryTexts(2000, 1990).summary,
                 QStringLiteral("2000 lembretes vencidos"));
        QVERIFY(avisos::SummaryTexts(11, 1).body.startsWith(
            QStringLiteral("10 estão abertos e 1 aguarda.")));
    }
};

QTEST_GUILESS_MAIN(TestAvisosPlanner)
#include "test_avisos_planner.moc"
