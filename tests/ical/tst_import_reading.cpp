// The import at scale: a calendar read an item at a time gives what reading the whole file at
// once gives, and the check of what is already there reads the store's texts once and finds
// what it always found.
#include "ical/importcheck.h"
#include "ical/tq30_ical.h"
#include "store/fileops.h"
#include "tests/store/storefixture.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace {

TDateTime at(int y, int mo, int d, int h, int mi) {
    return EncodeDate(y, mo, d) + EncodeTime(h, mi);
}

QByteArray wrap(const QByteArray& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//EN\r\n" + body + "END:VCALENDAR\r\n";
}

QByteArray ev(const QByteArray& lines) {
    return "BEGIN:VEVENT\r\n" + lines + "END:VEVENT\r\n";
}

QByteArray zone(const QByteArray& tzid, const QByteArray& offset,
                const QByteArray& rule = "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n") {
    return "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
           "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:" + offset +
           "\r\nTZOFFSETTO:" + offset + "\r\n" + rule + "END:STANDARD\r\nEND:VTIMEZONE\r\n";
}

// One item as text, for comparing two readings field by field.
QString describe(const ical::TImportedItem& i) {
    return QStringLiteral("%1 %2 %3 %4 %5 %6|%7")
        .arg(i.DateTime, 0, 'f', 8)
        .arg(i.FirstDateTime, 0, 'f', 8)
        .arg(i.Repeat)
        .arg(i.RepeatDropped)
        .arg(i.UnknownZone)
        .arg(i.Text.size())
        .arg(QString::fromLatin1(i.Text.toHex()));
}

struct Reading {
    bool ok = false;
    QString error;
    bool windows1252 = false;
    QStringList items;
    QList<int> counts; // past, no date or text, unreadable, unknown zone, refused zones
    bool operator==(const Reading&) const = default;
};

char* toString(const Reading& r) {
    return qstrdup(qPrintable(QStringLiteral("ok %1 error \"%2\" 1252 %3 counts %4 items:\n%5")
                                  .arg(r.ok)
                                  .arg(r.error)
                                  .arg(r.windows1252)
                                  .arg([&] {
                                      QStringList c;
                                      for (int n : r.counts)
                                          c << QString::number(n);
                                      return c.join(QLatin1Char(' '));
                                  }())
                                  .arg(r.items.join(QLatin1Char('\n')))));
}

Reading readByItems(const QByteArray& bytes, const ical::TReadOptions& options) {
    const ical::TImportedCalendar cal = ical::ReadCalendar(bytes, options);
    Reading r{cal.Ok, cal.Error, cal.Windows1252, {}, {}};
    for (const ical::TImportedItem& i : cal.Items)
        r.items << describe(i);
    r.counts = {cal.Past, cal.Ignored, cal.Unreadable, cal.UnknownZone,
                int(cal.RefusedZones.size())};
    return r;
}

// The whole file parsed at once, each of its items then read as the sync reads one.
Reading readWhole(const QByteArray& bytes, const ical::TReadOptions& options) {
    int year = 0, month = 0, day = 0;
    DecodeDate(options.Now, year, month, day);
    const ical::TParsedCalendar parsed = ical::ParseCalendar(bytes, year);
    Reading r{parsed.Ok, parsed.Error, parsed.Windows1252, {}, {0, 0, 0, 0, 0}};
    for (icalcomponent* c : parsed.Items) {
        if (ical::ZoneNamedBy(c, parsed.RefusedZones)) {
            ++r.counts[2];
            ++r.counts[4];
            continue;
        }
        ical::TImportedItem item;
        switch (ical::ReadItem(c, options, item)) {
        case ical::ItemStatus::Read:
            r.items << describe(item);
            r.counts[3] += item.UnknownZone;
            break;
        case ical::ItemStatus::Past:
            ++r.counts[0];
            break;
        case ical::ItemStatus::NoDateOrText:
            ++r.counts[1];
            break;
        case ical::ItemStatus::Unreadable:
        case ical::ItemStatus::RefusedZone:
            ++r.counts[2];
            break;
        }
    }
    return r;
}

// Calendars of the shapes where reading an item apart from its calendar could go wrong: zones
// defined before and after the items that name them, in several calendars under one name,
// refused, named in every way a line can name one; items closed by their calendar's end,
// holding components, damaged.
QList<std::pair<const char*, QByteArray>> shapes() {
    const QByteArray berlin = zone("Minha Zona", "+0100");
    const QByteArray rio = zone("Minha Zona", "-0300");
    const QByteArray secondly =
        zone("Zona Louca", "-0200", "RRULE:FREQ=SECONDLY\r\n"); // refused before it expands
    const QByteArray inZone = ev("DTSTART;TZID=Minha Zona:20300115T100000\r\nSUMMARY:na zona\r\n");
    const QByteArray plain = ev("DTSTART:20300116T120000\r\nSUMMARY:simples\r\n");
    const QByteArray series = ev("DTSTART;TZID=Minha Zona:20200106T080000\r\nSUMMARY:semanal\r\n"
                                 "RRULE:FREQ=WEEKLY;INTERVAL=2\r\n");
    QByteArray manyZones;
    for (int z = 0; z < 12; ++z) {
        const QByteArray id = "Zona " + QByteArray::number(z);
        manyZones +=
            zone(id, "-0300", "RRULE:FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYDAY=-1SU\r\n")
                .replace("19700101", "22000101") +
            ev("DTSTART;TZID=" + id + ":20300601T100000\r\nSUMMARY:Evento " +
               QByteArray::number(z) + "\r\n");
    }
    return {
        {"no zones", wrap(plain + ev("DTSTART:20240115T120000Z\r\nSUMMARY:utc\r\n"
                                     "RRULE:FREQ=DAILY\r\n"))},
        {"zone before its items", wrap(berlin + inZone + series + plain)},
        {"zone after its items", wrap(inZone + series + plain + berlin)},
        {"one name, two calendars", wrap(berlin + inZone + series) + wrap(inZone + rio + series)},
        {"zone only in the second calendar", wrap(inZone) + wrap(rio + inZone)},
        {"refused zone", wrap(secondly +
                              ev("DTSTART;TZID=Zona Louca:20300101T100000\r\n"
                                 "SUMMARY:Relógio\r\n") +
                              plain)},
        {"zones past the file's budget", wrap(manyZones)},
        {"zones past the budget, named in small letters, folded",
         wrap(QByteArray(manyZones).replace("DTSTART;TZID=", "dtstart;tz\r\n id="))},
        {"TZID folded, in small letters, in a DUE",
         wrap(berlin + "BEGIN:VEVENT\r\ndtstart;tz\r\n id=Minha Zona:20300115T100000\r\n"
                       "summary:dobrado\r\nEND:VEVENT\r\nBEGIN:VTODO\r\nDUE;TZID=Minha Zona:"
                       "20300117T100000\r\nSUMMARY:tarefa\r\nEND:VTODO\r\n")},
        {"zone named by dates only",
         wrap(ev("DTSTART:20300101T100000\r\nSUMMARY:datas\r\nRDATE;TZID=Minha Zona:"
                 "20310101T100000,21000101T100000\r\nEXDATE;TZID=Minha Zona:20300101T100000\r\n") +
              berlin)},
        {"text mentions a tzid", wrap(berlin + ev("DTSTART:20300101T100000\r\nSUMMARY:tzid=x\r\n"
                                                  "DESCRIPTION:TZID;TZID=Minha Zona:1\r\n"))},
        {"damaged lines",
         wrap(ev("DTSTART" + QByteArray(";X-A=1").repeated(17) +
                 ":20300116T120000\r\nSUMMARY:x\r\n") +
              ev(QByteArray("DTSTART:20300115T120000\r\nSUMMARY:r\0im\r\n", 39)) +
              ev("DTSTART:20300115T120000\r\nSUMMARY:regra\r\nRRULE:FREQ=QUANDO\r\n") +
              ev("DTSTART:2030-99-99\r\nSUMMARY:ruim\r\n") +
              ev("DTSTART:20300230T120000\r\nSUMMARY:impossível\r\n") + ev("SUMMARY:sem data\r\n") +
              ev("DTSTART:20300115T120000\r\n") +
              ev("DTSTART;TZID=Marte/Olympus:20300115T120000\r\nSUMMARY:marte\r\n") +
              ev("DTSTART;TZID=Pacific/Honolulu:99991231T230000\r\nSUMMARY:longe\r\n"))},
        {"components inside items",
         wrap(ev("DTSTART;TZID=Minha Zona:20300115T100000\r\nSUMMARY:com alarme\r\n"
                 "BEGIN:VALARM\r\nTRIGGER:-PT5M\r\nDESCRIPTION:x\r\nEND:VALARM\r\n"
                 "BEGIN:VTIMEZONE\r\nTZID:Minha Zona\r\nEND:VTIMEZONE\r\n") +
              "BEGIN:X-OUTRO\r\n" + plain + "END:X-OUTRO\r\n" + rio)},
        {"items closed by the calendar's end",
         "BEGIN:VCALENDAR\r\n" + berlin +
             "BEGIN:VEVENT\r\nDTSTART;TZID=Minha Zona:20300115T100000\r\nSUMMARY:aberto\r\n"
             "BEGIN:VALARM\r\nEND:VCALENDAR\r\n" +
             wrap(plain)},
        {"Windows-1252, a byte order mark, CR alone",
         QByteArray("\xEF\xBB\xBF") +
             wrap(berlin + ev("DTSTART;TZID=Minha Zona:20300115T100000\r\nSUMMARY:Reuni\xE3o\r\n"))
                 .replace("\r\n", "\r")},
        {"calendars of other programs' shapes",
         "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:sem prazo\r\nEND:VTODO\r\n"
         "BEGIN:VJOURNAL\r\nDTSTART:20300101T100000\r\nSUMMARY:diário\r\nEND:VJOURNAL\r\n"
         "END:VCALENDAR\r\nlixo\r\nBEGIN:VEVENT\r\nDTSTART:20300101T100000\r\nSUMMARY:fora\r\n"
         "END:VEVENT\r\n" +
             wrap(inZone + berlin)},
    };
}

// A test's user's store, with the fixture of the store tests.
struct Store : StoreFixture {
    std::vector<TLembrete> all() { return ReadLembretes(); }
};

ical::TImportedItem item(TDateTime when, const QByteArray& text, uint8_t repeat = RepeatNone,
                         TDateTime first = 0) {
    ical::TImportedItem i;
    i.DateTime = when;
    i.FirstDateTime = first != 0 ? first : when;
    i.Repeat = repeat;
    i.Text = text;
    return i;
}

QString dump(const std::vector<TLembrete>& records) {
    QStringList out;
    for (const TLembrete& r : records)
        out << QStringLiteral("%1|%2|%3")
                   .arg(r.DateTime, 0, 'f', 8)
                   .arg(r.Repeat)
                   .arg(QString::fromLatin1(r.Text.toHex()));
    return out.join(QLatin1Char('\n'));
}

} // namespace

Q_DECLARE_METATYPE(ical::TImportedItem)

class TestImportReading : public QObject {
    Q_OBJECT
private slots:
    // Every shape, and every shape with any one of its lines left out (cut short, unclosed,
    // a zone or an item without its start...), reads the same either way, past items kept
    // and left out.
    void itemAtATimeReadsAsTheWholeFile_data() {
        QTest::addColumn<QByteArray>("bytes");
        for (const auto& [name, bytes] : shapes())
            QTest::newRow(name) << bytes;
    }
    void itemAtATimeReadsAsTheWholeFile() {
        QFETCH(QByteArray, bytes);
        const QList<QByteArray> lines = bytes.split('\n');
        for (int without = -1; without < lines.size(); ++without) {
            QByteArray variant;
            for (int i = 0; i < lines.size(); ++i)
                if (i != without) variant += lines[i] + (i + 1 < lines.size() ? "\n" : "");
            for (bool skipPast : {false, true}) {
                ical::TReadOptions options;
                options.SkipPast = skipPast;
                options.Now = at(2027, 1, 4, 5, 0);
                const Reading whole = readWhole(variant, options);
                if (without < 0 && !skipPast) QVERIFY2(whole.ok, qPrintable(whole.error));
                QCOMPARE(readByItems(variant, options), whole);
            }
        }
    }

    // What is already there, against a store holding a reminder of each kind: the same moment
    // and text is there (whatever the repetition, as it always was); a moment a minute away, or
    // a text a byte apart, is not. A series moved up is there when the store has its start.
    void alreadyThere_data() {
        QTest::addColumn<ical::TImportedItem>("imported");
        QTest::addColumn<bool>("there");
        const TDateTime m = at(2030, 5, 10, 9, 30);
        const QByteArray t = "Reunião\r\ncom a equipe";
        QTest::newRow("same moment, text and repetition") << item(m, t, RepeatWeekly) << true;
        QTest::newRow("same moment and text, another repetition") << item(m, t) << true;
        QTest::newRow("a minute later") << item(m + EncodeTime(0, 1), t, RepeatWeekly) << false;
        QTest::newRow("a day later") << item(m + 1, t, RepeatWeekly) << false;
        QTest::newRow("the other text at that moment") << item(m, "outro") << true;
        QTest::newRow("one byte more") << item(m, t + ' ', RepeatWeekly) << false;
        QTest::newRow("one byte less") << item(m, t.chopped(1), RepeatWeekly) << false;
        QTest::newRow("one byte changed") << item(m, QByteArray(t).replace('R', 'r')) << false;
        QTest::newRow("LF for CR LF") << item(m, QByteArray(t).replace("\r\n", "\n")) << false;
        QTest::newRow("text of another moment") << item(m, "noutro dia") << false;
        QTest::newRow("series moved up from the stored start")
            << item(m + 14, t, RepeatWeekly, m) << true;
        QTest::newRow("series moved up, another text")
            << item(m + 14, "x", RepeatWeekly, m) << false;
        QTest::newRow("series moved up to the stored moment")
            << item(m, t, RepeatWeekly, m - 14) << true;
    }
    void alreadyThere() {
        QFETCH(ical::TImportedItem, imported);
        QFETCH(bool, there);
        Store store;
        const TDateTime m = at(2030, 5, 10, 9, 30);
        AddLembretes({Rec(m, "Reunião\r\ncom a equipe", RepeatWeekly), Rec(m, "outro"),
                      Rec(m + 3, "noutro dia")});
        const std::vector<TLembrete> before = store.all();
        int duplicates = 0;
        const std::vector<ical::TImportedItem> fresh = ical::NotStoredYet({imported}, duplicates);
        QCOMPARE(duplicates, there ? 1 : 0);
        QCOMPARE(fresh.size(), there ? size_t(0) : size_t(1));
        QCOMPARE(dump(store.all()), dump(before));
    }

    // Texts of every byte value, stored at one moment: each is found again, and none is taken
    // for another a byte apart. The store's texts are read with one step of the store's files
    // (one open and one read of the data file), however many there are, and the store is left
    // as it was.
    void everyByteValue() {
        Store store;
        const TDateTime m = at(2030, 5, 10, 9, 30);
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        std::vector<TLembrete> stored{Rec(m, all), Rec(m + 1, all)};
        for (int b = 0; b < 256; ++b)
            stored.push_back(Rec(m, QByteArray(1, char(b)) + QByteArray(1, char(255 - b))));
        AddLembretes(stored);
        const std::vector<TLembrete> before = store.all();

        std::vector<ical::TImportedItem> items{item(m, all), item(m + 1, all)};
        for (int b = 0; b < 256; ++b) {
            items.push_back(item(m, QByteArray(1, char(b)) + QByteArray(1, char(255 - b))));
            QByteArray changed = all;
            changed[b] = char(b ^ 0x80);
            items.push_back(item(m, changed));
            items.push_back(item(m, QByteArray(1, char(b)) + QByteArray(1, char(b)))); // never
        }
        std::vector<bool> expected(items.size(), false);
        expected[0] = expected[1] = true;
        for (int b = 0; b < 256; ++b)
            expected[size_t(2 + 3 * b)] = true;

        storefs::ResetSteps();
        int duplicates = 0;
        const std::vector<ical::TImportedItem> fresh = ical::NotStoredYet(items, duplicates);
        QCOMPARE(storefs::StepsTaken(), 1L);
        std::vector<bool> there(items.size(), true);
        for (const ical::TImportedItem& i : fresh)
            for (size_t k = 0; k < items.size(); ++k)
                if (items[k].DateTime == i.DateTime && items[k].Text == i.Text) there[k] = false;
        for (size_t k = 0; k < items.size(); ++k)
            QVERIFY2(there[k] == expected[k], qPrintable(QString::number(k)));
        QCOMPARE(duplicates, 2 + 256);
        QCOMPARE(dump(store.all()), dump(before));
    }

    // Against the check as it was made before (each moment's texts read with ReadLembrete into a
    // set, the kept ones added), on a store and a file crowded into a few moments with texts of
    // a few lengths, many the same up to their last byte: the same items are there.
    void sameAsReadingEachMoment() {
        Store store;
        QRandomGenerator random(20270104);
        std::vector<TDateTime> moments;
        for (int i = 0; i < 40; ++i)
            moments.push_back(at(2030, 1 + i % 12, 1 + i, 8, i));
        const auto text = [&] {
            QByteArray t = "Tarefa " + QByteArray::number(random.bounded(8));
            t += QByteArray(int(random.bounded(4)), 'x');
            return t + char('a' + random.bounded(8));
        };
        std::vector<TLembrete> records;
        for (int i = 0; i < 3000; ++i)
            records.push_back(Rec(moments[random.bounded(int(moments.size()))], text(),
                                  uint8_t(random.bounded(RepeatCount))));
        AddLembretes(records);
        std::vector<ical::TImportedItem> items;
        for (int i = 0; i < 2000; ++i) {
            const TDateTime when = moments[random.bounded(int(moments.size()))];
            const TDateTime first =
                random.bounded(4) == 0 ? moments[random.bounded(int(moments.size()))] : when;
            items.push_back(item(when, text(), RepeatNone, first));
        }
        std::vector<bool> expected;
        {
            IndexInUseGuard hold;
            QHash<TDateTime, QSet<QByteArray>> texts;
            auto textsAt = [&](TDateTime when) -> QSet<QByteArray>& {
                if (auto it = texts.find(when); it != texts.end()) return *it;
                QSet<QByteArray>& at = texts[when];
                for (int p = SearchIndex(when);
                     p < LembreteIndex.Count() && LembreteIndex[p].DateTime == when; ++p)
                    at.insert(ReadAt(p).Text);
                return at;
            };
            for (const ical::TImportedItem& i : items) {
                const bool there =
                    textsAt(i.DateTime).contains(i.Text) ||
                    (i.FirstDateTime != i.DateTime && textsAt(i.FirstDateTime).contains(i.Text));
                if (!there) texts[i.DateTime].insert(i.Text);
                expected.push_back(there);
            }
        }
        const std::vector<bool> there = [&] {
            IndexInUseGuard hold;
            std::vector<TDateTime> asked;
            for (const ical::TImportedItem& i : items)
                asked.insert(asked.end(), {i.DateTime, i.FirstDateTime});
            return ical::AlreadyThere(items, LembreteIndex, ReadTextsAt(asked));
        }();
        QCOMPARE(there, expected);
        const auto found = std::count(expected.begin(), expected.end(), true);
        QVERIFY2(found > 200 && found < 1800, qPrintable(QString::number(found))); // both kinds
    }

    // The same text twice in the file: the first is imported, the second is then there; and a
    // text the data file holds only in part (cut short) is what ReadLembrete reads of it.
    void withinTheFileAndCutShort() {
        Store store;
        const TDateTime m = at(2030, 5, 10, 9, 30);
        AddLembretes({Rec(m, "primeiro"), Rec(m + 1, "o último texto")});
        const qint64 size = store.size(QStringLiteral("tq2003.dat"));
        QVERIFY(storefs::Truncate(DatPath, size - 6)); // "o último texto" loses " texto"
        TLembrete cut;
        ReadLembrete(SearchIndex(m + 1), cut);
        QCOMPARE(cut.Text, QByteArray("o último"));
        int duplicates = 0;
        const std::vector<ical::TImportedItem> fresh =
            ical::NotStoredYet({item(m, "novo"), item(m, "novo"), item(m + 1, "o último"),
                                item(m + 1, "o último texto"), item(m, "primeiro")},
                               duplicates);
        QCOMPARE(duplicates, 3);
        QCOMPARE(fresh.size(), size_t(2));
        QCOMPARE(fresh[0].Text, QByteArray("novo"));
        QCOMPARE(fresh[1].Text, QByteArray("o último texto"));
    }
};

QTEST_GUILESS_MAIN(TestImportReading)
#include "tst_import_reading.moc"
