// A phone's items through a real CalDAV server: what the store lists for each shape, and what
// the server holds, property by property, after a dismissal in the alarm window (the store
// calls that window makes), a deletion in the list and an edit. The syncs run in this process
// so that the clock is the test's; the expected occurrences were computed apart from our code
// (python's dateutil rrule and zoneinfo).
#include "tests/sync/radicale.h"

#include "controls/timeedit.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "sync/item.h"
#include "sync/occurrence.h"
#include "sync/state.h"
#include "sync/tq30_sync.h"
#include "tests/support/testsupport.h"
#include "windows/tq30_lembrete/tq30_lembrete.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace synctest;

namespace {

// A phone's item, UID f1@telefone, text "Aula", with the given lines and components. A timed
// event gets the hour's length phones give it (some servers refuse one without an end).
QByteArray phone(const QByteArray& lines, const QByteArray& more = {},
                 const char* kind = "VEVENT") {
    const bool timed = qstrcmp(kind, "VEVENT") == 0 && lines.startsWith("DTSTART;TZID=") &&
                       !lines.contains("\nDTEND") && !lines.contains("\nDURATION");
    QByteArray body = "BEGIN:" + QByteArray(kind) +
                      "\nUID:f1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula\n" +
                      (timed ? "DURATION:PT1H\n" : "") + lines + "\nEND:" + kind + "\n" + more;
    body.replace("\n", "\r\n");
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n" + LisbonZone + body +
           "END:VCALENDAR\r\n";
}

const QDateTime Now(QDate(2027, 1, 1), QTime(12, 0)); // local: America/Sao_Paulo

// The store's lines, sorted as Lines sorts them; empty ones left out.
QStringList sorted(QStringList lines) {
    lines.removeAll(QString());
    lines.sort();
    return lines;
}

QString line(int y, int mo, int d, int h, int mi, uint8_t repeat = RepeatNone,
             const char* text = "Aula") {
    return Lines({Make(y, mo, d, h, mi, repeat, text)}).value(0);
}

// Every line of the item but the acknowledgements.
QStringList withoutAcks(const QByteArray& ics) {
    QStringList out;
    for (const QString& l : ItemLines(ics))
        if (!l.contains(QLatin1String("|X-MOZ-LASTACK:")) &&
            !l.contains(QLatin1String("|ACKNOWLEDGED:")))
            out << l;
    return out;
}

} // namespace

class TestPhone : public QObject {
    Q_OBJECT

    std::unique_ptr<Radicale> server_;
    QUrl calendar_;
    int calendars_ = 0;

    std::unique_ptr<Machine> machine(const char* name = "a") {
        return ConfiguredMachine(QString::fromLatin1(name), calendar_);
    }

    // One sync in this process, at the test's moment.
    static davsync::TResult sync(const Machine& m, const QDateTime& at) {
        platform::SetClock([at] { return at; });
        davsync::TResult r;
        m.withStore([&r] {
            davsync::TConfig config;
            if (davsync::LoadConfig(config)) r = davsync::RunToEnd(config, Radicale::Password, {});
        });
        platform::SetClock({});
        return r;
    }

    // The reminder's own alarm window, as the reminder check opens it.
    static TformLembrete* alarmWindow(const TLembrete& r) {
        auto* w = new TformLembrete;
        w->Mode = ModeAlarm;
        w->EntryIndex = SearchIndex(r.DateTime);
        w->show();
        return w;
    }
    static bool closed(const QPointer<TformLembrete>& w) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.isNull();
    }

    QUrl itemUrl() const { return calendar_.resolved(QUrl(QStringLiteral("f1.ics"))); }
    // The item's bytes as the server serves them now (through a request any CalDAV server
    // answers, so that the table runs against other servers too); empty when gone.
    QByteArray served(const char* name = "f1.ics") {
        const Radicale::Reply r =
            server_->request("GET", calendar_.resolved(QUrl(QString::fromLatin1(name))));
        return r.status == 200 ? r.body : QByteArray();
    }

    // The reminder whose text starts with "Aula"; false when none.
    static bool phoneReminder(TLembrete& out) {
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            TLembrete r;
            ReadLembrete(i, r);
            if (r.Text.startsWith("Aula")) {
                out = r;
                return true;
            }
        }
        return false;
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
        calendar_ = server_->makeCalendar(QStringLiteral("telefone%1").arg(++calendars_));
    }
    // Every case's phone item has one UID, which some servers allow once among all the
    // user's calendars.
    void cleanup() { server_->request("DELETE", calendar_); }

    // Each shape: the reminder listed at the first sync, and after "Excluir" in its alarm
    // window at `dismissAt`, the next one (empty: none), with the server's item acknowledged
    // and otherwise as the phone wrote it.
    void dismissal_data() {
        QTest::addColumn<QByteArray>("ics");
        QTest::addColumn<QString>("first"); // empty: no reminder
        QTest::addColumn<QDateTime>("dismissAt");
        QTest::addColumn<QString>("then"); // empty: no reminder
        const QDateTime later(QDate(2027, 1, 11), QTime(9, 1));
        QTest::newRow("weekly, interval 2")
            << phone("DTSTART;TZID=America/Sao_Paulo:20250310T090000\nRRULE:FREQ=WEEKLY;INTERVAL=2")
            << line(2027, 1, 11, 9, 0) << later << line(2027, 1, 25, 9, 0);
        QTest::newRow("monthly, last Friday")
            << phone("DTSTART;TZID=America/Sao_Paulo:20250131T180000\n"
                     "RRULE:FREQ=MONTHLY;BYDAY=-1FR")
            << line(2027, 1, 29, 18, 0) << QDateTime(QDate(2027, 1, 29), QTime(18, 5))
            << line(2027, 2, 26, 18, 0);
        // (Still going at the first sync: one over by then would never come.)
        QTest::newRow("daily, count 5: today's due, dismissed")
            << phone("DTSTART;TZID=America/Sao_Paulo:20261230T080000\n"
                     "DTEND;TZID=America/Sao_Paulo:20261230T130000\nRRULE:FREQ=DAILY;COUNT=5")
            << line(2027, 1, 1, 8, 0) << QDateTime(QDate(2027, 1, 1), QTime(12, 1))
            << line(2027, 1, 2, 8, 0);
        QTest::newRow("weekly with an exception")
            << phone("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY\n"
                     "EXDATE;TZID=America/Sao_Paulo:20270107T100000")
            << line(2027, 1, 14, 10, 0) << QDateTime(QDate(2027, 1, 14), QTime(10, 0))
            << line(2027, 1, 21, 10, 0);
        QTest::newRow("weekly, plain: the store repeats it")
            << phone("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY")
            << line(2027, 1, 7, 10, 0, RepeatWeekly) << QDateTime(QDate(2027, 1, 7), QTime(10, 2))
            << line(2027, 1, 14, 10, 0, RepeatWeekly);
        QTest::newRow("override moved, then the one cancelled skipped")
            << phone("DTSTART;TZID=America/Sao_Paulo:20261203T140000\nRRULE:FREQ=WEEKLY",
                     "BEGIN:VEVENT\nUID:f1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula\n"
                     "RECURRENCE-ID;TZID=America/Sao_Paulo:20270107T140000\n"
                     "DTSTART;TZID=America/Sao_Paulo:20270106T090000\nDURATION:PT1H\n"
                     "END:VEVENT\n"
                     "BEGIN:VEVENT\nUID:f1@telefone\nDTSTAMP:20260101T000000Z\nSUMMARY:Aula\n"
                     "RECURRENCE-ID;TZID=America/Sao_Paulo:20270114T140000\n"
                     "DTSTART;TZID=America/Sao_Paulo:20270114T140000\nDURATION:PT1H\n"
                     "STATUS:CANCELLED\nEND:VEVENT\n")
            << line(2027, 1, 6, 9, 0) << QDateTime(QDate(2027, 1, 6), QTime(9, 3))
            << line(2027, 1, 21, 14, 0);
        QTest::newRow("Lisbon across its clock change")
            << phone("DTSTART;TZID=Europe/Lisbon:20270322T100000\n"
                     "RRULE:FREQ=WEEKLY;UNTIL=20270405T000000Z")
            << line(2027, 3, 22, 7, 0) << QDateTime(QDate(2027, 3, 22), QTime(7, 1))
            << line(2027, 3, 29, 6, 0);
        QTest::newRow("trigger -PT15M, a one-off")
            << phone("DTSTART;TZID=America/Sao_Paulo:20270110T100000\nBEGIN:VALARM\n"
                     "ACTION:DISPLAY\nDESCRIPTION:Aula\nTRIGGER:-PT15M\nEND:VALARM")
            << line(2027, 1, 10, 9, 45) << QDateTime(QDate(2027, 1, 10), QTime(9, 46)) << QString();
        QTest::newRow("trigger -P1D, weekly")
            << phone("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY;BYDAY=TH\n"
                     "BEGIN:VALARM\nACTION:AUDIO\nTRIGGER:-P1D\nEND:VALARM")
            << line(2027, 1, 6, 10, 0, RepeatWeekly) << QDateTime(QDate(2027, 1, 6), QTime(10, 0))
            << line(2027, 1, 13, 10, 0, RepeatWeekly);
        QTest::newRow("absolute trigger")
            << phone("DTSTART;TZID=America/Sao_Paulo:20270110T100000\nBEGIN:VALARM\n"
                     "ACTION:DISPLAY\nDESCRIPTION:x\nTRIGGER;VALUE=DATE-TIME:20270109T120000Z\n"
                     "END:VALARM")
            << line(2027, 1, 9, 9, 0) << QDateTime(QDate(2027, 1, 9), QTime(9, 0)) << QString();
        QTest::newRow("all-day, yearly")
            << phone("DTSTART;VALUE=DATE:20250110\nRRULE:FREQ=YEARLY")
            << line(2027, 1, 10, 9, 0, RepeatYearly) << QDateTime(QDate(2027, 1, 10), QTime(9, 30))
            << line(2028, 1, 10, 9, 0, RepeatYearly);
        QTest::newRow("cancelled event") << phone("DTSTART;TZID=America/Sao_Paulo:20270110T100000\n"
                                                  "STATUS:CANCELLED")
                                         << QString() << QDateTime() << QString();
        QTest::newRow("completed to-do")
            << phone("DUE;TZID=America/Sao_Paulo:20270110T100000\nSTATUS:COMPLETED", {}, "VTODO")
            << QString() << QDateTime() << QString();
    }
    void dismissal() {
        QFETCH(QByteArray, ics);
        QFETCH(QString, first);
        QFETCH(QDateTime, dismissAt);
        QFETCH(QString, then);
        if (qstrcmp(QTest::currentDataTag(), "completed to-do") == 0)
            ics.replace("END:VTODO", "COMPLETED:20270101T100000Z\r\nEND:VTODO");
        auto m = machine();
        m->withStore([] { AddLembrete(Make(2027, 2, 1, 8, 0, RepeatNone, "Outro")); });
        QCOMPARE(server_->request("PUT", itemUrl(), ics, {{"If-None-Match", "*"}}).status, 201);
        QVERIFY(sync(*m, Now).ok());
        const QByteArray before = served();
        const QString other = line(2027, 2, 1, 8, 0, RepeatNone, "Outro");
        QCOMPARE(Lines(m->reminders()), sorted({first, other}));
        // Nothing changed: nothing written there.
        QVERIFY(sync(*m, Now).ok());
        QCOMPARE(served(), before);
        if (first.isEmpty()) return;

        // "Excluir" and "Sim" in the alarm window, as the window stores it.
        m->withStore([] {
            TLembrete r;
            QVERIFY(phoneReminder(r));
            if (r.Repeat != RepeatNone) {
                TLembrete next = r;
                next.DateTime = NextOccurrence(r.DateTime, r.Repeat);
                AlterLembrete(r, next);
                NoteDismissal(r, &next);
            } else {
                DeleteLembrete(r);
                NoteDismissal(r, nullptr);
            }
        });
        QVERIFY(sync(*m, dismissAt).ok());
        const QByteArray after = served();
        QVERIFY2(!after.isEmpty(), "the phone's item is still there");
        QCOMPARE(withoutAcks(after), withoutAcks(before));
        // Acknowledged from the alarm dismissed up to the dismissal, on the item and each alarm.
        const qint64 ack = davsync::AcknowledgedUntil(after);
        QVERIFY(ack >=
                QDateTime::fromString(first.left(16), u"yyyy-MM-dd HH:mm").toSecsSinceEpoch());
        QVERIFY(ack <= dismissAt.toSecsSinceEpoch());
        const QByteArray stamp = QDateTime::fromSecsSinceEpoch(ack, QTimeZone::utc())
                                     .toString(u"yyyyMMdd'T'HHmmss'Z'")
                                     .toLatin1();
        QVERIFY2(after.contains("X-MOZ-LASTACK:" + stamp), after.constData());
        QCOMPARE(after.count("ACKNOWLEDGED:" + stamp), after.count("BEGIN:VALARM"));
        QCOMPARE(Lines(m->reminders()), sorted({then, other}));
        // And settles: the next run changes nothing on either side.
        const QByteArray files = m->storeFiles();
        QVERIFY(sync(*m, dismissAt.addSecs(60)).ok());
        QCOMPARE(served(), after);
        QCOMPARE(m->storeFiles(), files);
    }

    // "Excluir" and "Sim" clicked in a real alarm window on another client's series, and OK
    // with a later moment on another client's one-off: the series is acknowledged, the one-off
    // untouched there, and the reminders move here only.
    void alarmWindow() {
        SetReminderScreenSize([] { return QSize(1024, 768); });
        auto m = machine();
        const QByteArray series =
            phone("DTSTART;TZID=America/Sao_Paulo:20250310T090000\nRRULE:FREQ=WEEKLY;INTERVAL=2");
        QByteArray single = phone("DTSTART;TZID=America/Sao_Paulo:20270120T100000");
        single.replace("UID:f1@telefone", "UID:f2@telefone")
            .replace("SUMMARY:Aula", "SUMMARY:Dentista");
        QCOMPARE(server_->request("PUT", itemUrl(), series, {{"If-None-Match", "*"}}).status, 201);
        const QUrl singleUrl = calendar_.resolved(QUrl(QStringLiteral("f2.ics")));
        QCOMPARE(server_->request("PUT", singleUrl, single, {{"If-None-Match", "*"}}).status, 201);
        QVERIFY(sync(*m, Now).ok());
        QCOMPARE(Lines(m->reminders()), sorted({line(2027, 1, 11, 9, 0),
                                                line(2027, 1, 20, 10, 0, RepeatNone, "Dentista")}));
        const QByteArray seriesBefore = served();
        const QByteArray singleBefore = served("f2.ics");

        const QDateTime at(QDate(2027, 1, 11), QTime(9, 1));
        platform::SetClock([at] { return at; });
        m->withStore([&] {
            testsupport::MessageBoxRecorder boxes;
            boxes.answers << platform::IDYES;
            TLembrete r;
            QVERIFY(phoneReminder(r));
            QPointer<TformLembrete> w = alarmWindow(r);
            auto* excluir = w->findChild<QPushButton*>(QStringLiteral("bAlternate"));
            QVERIFY(excluir);
            QCOMPARE(excluir->text(), QStringLiteral("Excluir"));
            QTest::mouseClick(excluir, Qt::LeftButton);
            QCOMPARE(boxes.seen.size(), 1);
            QTRY_VERIFY(closed(w));
            // The one-off: OK with a later time in its alarm window.
            TLembrete d;
            for (int i = 0; i < LembreteIndex.Count(); ++i) {
                ReadLembrete(i, d);
                if (d.Text == "Dentista") break;
            }
            QPointer<TformLembrete> w2 = alarmWindow(d);
            auto* hora = w2->findChild<TTimeEdit*>(QStringLiteral("eHora"));
            QVERIFY(hora);
            hora->SetText(QStringLiteral("1130"));
            w2->bOKClick();
            QTRY_VERIFY(closed(w2));
        });
        platform::SetClock({});
        // Here: the series' one-off went, the other moved.
        QCOMPARE(Lines(m->reminders()),
                 QStringList{line(2027, 1, 20, 11, 30, RepeatNone, "Dentista")});
        QVERIFY(sync(*m, at).ok());
        const QByteArray after = served();
        QCOMPARE(withoutAcks(after), withoutAcks(seriesBefore));
        QVERIFY2(after.contains("X-MOZ-LASTACK:20270111T1200"), after.constData());
        QCOMPARE(served("f2.ics"), singleBefore);
        QCOMPARE(
            Lines(m->reminders()),
            sorted({line(2027, 1, 25, 9, 0), line(2027, 1, 20, 11, 30, RepeatNone, "Dentista")}));
        SetReminderScreenSize({});
    }

    // Dismissed here while the phone changed the item: the phone's version wins, no conflict
    // copy, nothing sent.
    void dismissedWhileChangedThere() {
        auto m = machine();
        const QByteArray ics =
            phone("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY");
        QCOMPARE(server_->request("PUT", itemUrl(), ics, {{"If-None-Match", "*"}}).status, 201);
        QVERIFY(sync(*m, Now).ok());
        QCOMPARE(Lines(m->reminders()), QStringList{line(2027, 1, 7, 10, 0, RepeatWeekly)});
        m->withStore([] {
            TLembrete r;
            QVERIFY(phoneReminder(r));
            TLembrete next = r;
            next.DateTime = NextOccurrence(r.DateTime, r.Repeat);
            NoteDismissal(r, &next);
            AlterLembrete(r, next);
        });
        QByteArray changed = ics;
        changed.replace("SUMMARY:Aula", "SUMMARY:Aula de canto");
        QCOMPARE(server_->request("PUT", itemUrl(), changed).status / 100, 2);
        const QByteArray stored = served();
        QVERIFY(sync(*m, QDateTime(QDate(2027, 1, 7), QTime(10, 1))).ok());
        QCOMPARE(Lines(m->reminders()),
                 QStringList{line(2027, 1, 7, 10, 0, RepeatWeekly, "Aula de canto")});
        QCOMPARE(served(), stored);
    }

    // The phone cancels an event, or completes a to-do: its reminder goes here, the item
    // stays there as the phone wrote it; taken back, the reminder comes back.
    void cancelledThere_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<QByteArray>("ending");
        QTest::newRow("event cancelled") << QByteArray("VEVENT") << QByteArray("STATUS:CANCELLED");
        QTest::newRow("to-do completed")
            << QByteArray("VTODO") << QByteArray("STATUS:COMPLETED\nCOMPLETED:20270102T100000Z");
    }
    void cancelledThere() {
        QFETCH(QByteArray, kind);
        QFETCH(QByteArray, ending);
        auto m = machine();
        m->withStore([] { AddLembrete(Make(2027, 2, 1, 8, 0, RepeatNone, "Outro")); });
        const QByteArray start = kind == "VTODO" ? "DUE;TZID=America/Sao_Paulo:20270110T100000"
                                                 : "DTSTART;TZID=America/Sao_Paulo:20270110T100000";
        QCOMPARE(server_
                     ->request("PUT", itemUrl(), phone(start, {}, kind.constData()),
                               {{"If-None-Match", "*"}})
                     .status,
                 201);
        QVERIFY(sync(*m, Now).ok());
        const QString other = line(2027, 2, 1, 8, 0, RepeatNone, "Outro");
        QCOMPARE(Lines(m->reminders()), sorted({line(2027, 1, 10, 10, 0), other}));
        const QByteArray ended = phone(start + "\n" + ending, {}, kind.constData());
        QCOMPARE(server_->request("PUT", itemUrl(), ended).status / 100, 2);
        const QByteArray there = served();
        QVERIFY(sync(*m, Now).ok());
        QCOMPARE(Lines(m->reminders()), QStringList{other});
        QCOMPARE(served(), there);
        QVERIFY(sync(*m, Now.addSecs(60)).ok());
        QCOMPARE(Lines(m->reminders()), QStringList{other});
        QCOMPARE(served(), there);
        // Taken back there: the reminder comes back.
        QCOMPARE(
            server_->request("PUT", itemUrl(), phone(start, {}, kind.constData())).status / 100, 2);
        QVERIFY(sync(*m, Now.addSecs(120)).ok());
        QCOMPARE(Lines(m->reminders()), sorted({line(2027, 1, 10, 10, 0), other}));
    }

    // Dismissed on one copy: the other stops reminding of that occurrence at its next sync,
    // and reminds of the next one.
    void dismissedOnAnotherCopy() {
        auto a = machine("a");
        auto b = machine("b");
        QCOMPARE(server_
                     ->request("PUT", itemUrl(),
                               phone("DTSTART;TZID=America/Sao_Paulo:20250310T090000\n"
                                     "RRULE:FREQ=WEEKLY;INTERVAL=2\nBEGIN:VALARM\n"
                                     "ACTION:DISPLAY\nDESCRIPTION:Aula\nTRIGGER:-PT15M\n"
                                     "END:VALARM"),
                               {{"If-None-Match", "*"}})
                     .status,
                 201);
        QVERIFY(sync(*a, Now).ok());
        QVERIFY(sync(*b, Now).ok());
        QCOMPARE(Lines(b->reminders()), QStringList{line(2027, 1, 11, 8, 45)});
        a->withStore([] {
            TLembrete r;
            QVERIFY(phoneReminder(r));
            NoteDismissal(r, nullptr);
            DeleteLembrete(r);
        });
        const QDateTime at(QDate(2027, 1, 11), QTime(8, 50));
        QVERIFY(sync(*a, at).ok());
        QCOMPARE(Lines(a->reminders()), QStringList{line(2027, 1, 25, 8, 45)});
        QVERIFY(sync(*b, at.addSecs(60)).ok());
        QCOMPARE(Lines(b->reminders()), QStringList{line(2027, 1, 25, 8, 45)});
    }

    // A series' reminder that passed undismissed while no one acknowledged it moves on to
    // the next occurrence once that one is over, the server's item untouched; one still due
    // (the same day) stays.
    void overOccurrenceMovesOn() {
        auto m = machine();
        QCOMPARE(server_
                     ->request("PUT", itemUrl(),
                               phone("DTSTART;TZID=America/Sao_Paulo:20250310T090000\n"
                                     "RRULE:FREQ=WEEKLY;INTERVAL=2"),
                               {{"If-None-Match", "*"}})
                     .status,
                 201);
        QVERIFY(sync(*m, Now).ok());
        const QByteArray stored = served();
        QVERIFY(sync(*m, QDateTime(QDate(2027, 1, 11), QTime(20, 0))).ok());
        QCOMPARE(Lines(m->reminders()), QStringList{line(2027, 1, 11, 9, 0)});
        QVERIFY(sync(*m, QDateTime(QDate(2027, 1, 12), QTime(8, 0))).ok());
        QCOMPARE(Lines(m->reminders()), QStringList{line(2027, 1, 25, 9, 0)});
        QCOMPARE(served(), stored);
    }

    // Our own monthly reminder on the 31st, dismissed as the alarm window does: the store steps
    // it to the 28th of February and then, keeping no day, to the 28th of March; each sync
    // acknowledges the item without moving it and brings the reminder to the day a phone
    // reminds on (the rule's own: the 31st, or the month's last day).
    void ourMonthEnd() {
        auto m = machine();
        const TLembrete outro = Make(2027, 2, 1, 8, 0, RepeatNone, "Outro");
        m->withStore([&] {
            AddLembrete(Make(2027, 1, 31, 9, 0, RepeatMonthly, "Aula"));
            AddLembrete(outro);
        });
        QVERIFY(sync(*m, Now).ok());
        const QList<QByteArray> hrefs = server_->items(calendar_).keys();
        QByteArray href;
        for (const QByteArray& h : hrefs)
            if (server_->items(calendar_).value(h).contains("SUMMARY:Aula")) href = h;
        const QByteArray written = server_->items(calendar_).value(href);
        QVERIFY2(written.contains("RRULE:FREQ=MONTHLY;BYMONTHDAY=28,29,30,31;BYSETPOS=-1"),
                 written.constData());
        const QString other = Lines({outro}).value(0);
        const struct {
            QDateTime at;
            QString stepped, synced;
        } steps[] = {
            {QDateTime(QDate(2027, 1, 31), QTime(9, 1)), line(2027, 2, 28, 9, 0, RepeatMonthly),
             line(2027, 2, 28, 9, 0, RepeatMonthly)},
            {QDateTime(QDate(2027, 2, 28), QTime(9, 1)), line(2027, 3, 28, 9, 0, RepeatMonthly),
             line(2027, 3, 31, 9, 0, RepeatMonthly)},
            {QDateTime(QDate(2027, 3, 31), QTime(9, 1)), line(2027, 4, 30, 9, 0, RepeatMonthly),
             line(2027, 4, 30, 9, 0, RepeatMonthly)},
        };
        for (const auto& step : steps) {
            m->withStore([] {
                TLembrete r;
                QVERIFY(phoneReminder(r));
                TLembrete next = r;
                next.DateTime = NextOccurrence(r.DateTime, r.Repeat);
                AlterLembrete(r, next);
                NoteDismissal(r, &next);
            });
            QCOMPARE(Lines(m->reminders()), sorted({step.stepped, other}));
            QVERIFY(sync(*m, step.at).ok());
            QCOMPARE(Lines(m->reminders()), sorted({step.synced, other}));
            // (Our own item is written again as we write it: a new DTSTAMP.)
            const auto unstamped = [](const QByteArray& ics) {
                QStringList out = withoutAcks(ics);
                out.removeIf(
                    [](const QString& l) { return l.contains(QLatin1String("|DTSTAMP:")); });
                return out;
            };
            QCOMPARE(unstamped(server_->items(calendar_).value(href)), unstamped(written));
        }
    }

    // The alarm window of an event whose alarm comes before it shows the event's own start;
    // one whose alarm is its start shows none.
    void eventTime() {
        SetReminderScreenSize([] { return QSize(1024, 768); });
        SetEventStartProvider(davsync::EventStartOf);
        auto m = machine();
        const QByteArray early =
            phone("DTSTART;TZID=America/Sao_Paulo:20270110T100000\nBEGIN:VALARM\n"
                  "ACTION:DISPLAY\nDESCRIPTION:Aula\nTRIGGER:-PT15M\nEND:VALARM");
        QByteArray atStart = phone("DTSTART;TZID=America/Sao_Paulo:20270111T100000");
        atStart.replace("UID:f1@telefone", "UID:f2@telefone")
            .replace("SUMMARY:Aula", "SUMMARY:Aula 2");
        QCOMPARE(server_->request("PUT", itemUrl(), early, {{"If-None-Match", "*"}}).status, 201);
        QCOMPARE(server_
                     ->request("PUT", calendar_.resolved(QUrl(QStringLiteral("f2.ics"))), atStart,
                               {{"If-None-Match", "*"}})
                     .status,
                 201);
        QVERIFY(sync(*m, Now).ok());
        m->withStore([&] {
            for (int i = 0; i < LembreteIndex.Count(); ++i) {
                TLembrete r;
                ReadLembrete(i, r);
                QPointer<TformLembrete> w = alarmWindow(r);
                auto* info = w->findChild<QLabel*>(QStringLiteral("lEventos"));
                QVERIFY(info);
                const bool shown =
                    info->text().startsWith(QStringLiteral("Compromisso: 10/01/2027 às 10:00\n"));
                QCOMPARE(shown, r.Text == "Aula");
                QCOMPARE(info->text().contains(QStringLiteral("Compromisso")), r.Text == "Aula");
                delete w.data();
            }
        });
        SetEventStartProvider({});
        SetReminderScreenSize({});
    }

    // A deletion in the list (no dismissal noted) is a deletion there; an edit moves the
    // whole series, its exception with it.
    void deleteAndEdit() {
        auto m = machine();
        const QByteArray ics =
            phone("DTSTART;TZID=America/Sao_Paulo:20261203T100000\nRRULE:FREQ=WEEKLY\n"
                  "EXDATE;TZID=America/Sao_Paulo:20270114T100000");
        QCOMPARE(server_->request("PUT", itemUrl(), ics, {{"If-None-Match", "*"}}).status, 201);
        QVERIFY(sync(*m, Now).ok());
        QCOMPARE(Lines(m->reminders()), QStringList{line(2027, 1, 7, 10, 0)});
        m->withStore([] {
            TLembrete r;
            QVERIFY(phoneReminder(r));
            TLembrete moved = r;
            moved.DateTime += 1.0 + 1.0 / 24; // a day and an hour later
            AlterLembrete(r, moved);
        });
        QVERIFY(sync(*m, Now).ok());
        const QStringList edited = ItemLines(served());
        QVERIFY2(edited.contains(QStringLiteral(
                     "VCALENDAR/VEVENT|DTSTART;TZID=America/Sao_Paulo:20261204T110000")),
                 qPrintable(edited.join('\n')));
        QVERIFY(edited.contains(
            QStringLiteral("VCALENDAR/VEVENT|EXDATE;TZID=America/Sao_Paulo:20270115T110000")));
        QVERIFY(edited.contains(QStringLiteral("VCALENDAR/VEVENT|RRULE:FREQ=WEEKLY")));
        QCOMPARE(Lines(m->reminders()), QStringList{line(2027, 1, 8, 11, 0)});

        m->withStore([] {
            TLembrete r;
            QVERIFY(phoneReminder(r));
            // The whole series, as the user answered the list's question.
            NoteSeriesDeletion(r, true);
            DeleteLembrete(r);
        });
        QVERIFY(sync(*m, Now).ok());
        QVERIFY(served().isEmpty());
    }
    // Another client's event with emoji and CJK text, its text edited here: the server keeps
    // every character the store can't hold, and only the SUMMARY the user changed differs.
    void emojiTextEdited() {
        auto m = machine();
        QByteArray ics = phone("DTSTART;TZID=America/Sao_Paulo:20270110T100000\n"
                               "DESCRIPTION:Levar 🍰 e ☕\nBEGIN:VALARM\nACTION:DISPLAY\n"
                               "DESCRIPTION:Aula\nTRIGGER:-PT15M\nEND:VALARM");
        ics.replace("SUMMARY:Aula\r\n", "SUMMARY:Aula 🎉 会議 Ωmega\r\n");
        QCOMPARE(server_->request("PUT", itemUrl(), ics, {{"If-None-Match", "*"}}).status / 100, 2);
        QVERIFY(sync(*m, Now).ok());
        const QByteArray before = served();
        QCOMPARE(Lines(m->reminders()), QStringList{line(2027, 1, 10, 9, 45, RepeatNone,
                                                         "Aula ? ?? ?mega\r\nLevar ? e ?")});
        m->withStore([] {
            TLembrete r;
            QVERIFY(phoneReminder(r));
            TLembrete edited = r;
            edited.Text = "Aula ? ?? ?mega (sala 2)\r\nLevar ? e ?";
            edited.TextLength = uint16_t(edited.Text.size());
            AlterLembrete(r, edited);
        });
        QVERIFY(sync(*m, Now).ok());
        const QByteArray after = served();
        const QStringList lines = ItemLines(after);
        QVERIFY2(lines.contains(u"VCALENDAR/VEVENT|SUMMARY:Aula 🎉 会議 Ωmega (sala 2)"_qs),
                 after.constData());
        QVERIFY(lines.contains(u"VCALENDAR/VEVENT|DESCRIPTION:Levar 🍰 e ☕"_qs));
        const QString event = QStringLiteral("VCALENDAR/VEVENT");
        const QStringList changing = {QStringLiteral("SUMMARY"), QStringLiteral("DTSTAMP"),
                                      QStringLiteral("LAST-MODIFIED")};
        QCOMPARE(ItemLinesBut(after, event, changing), ItemLinesBut(before, event, changing));
        // Another copy reads it as this one does.
        auto other = machine("b");
        QVERIFY(sync(*other, Now).ok());
        QCOMPARE(Lines(other->reminders()), Lines(m->reminders()));
        QCOMPARE(Lines(m->reminders()),
                 QStringList{line(2027, 1, 10, 9, 45, RepeatNone,
                                  "Aula ? ?? ?mega (sala 2)\r\nLevar ? e ?")});
    }
};

QTEST_MAIN(TestPhone)
#include "tst_phone.moc"
