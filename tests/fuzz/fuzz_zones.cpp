// Time zone definitions of every shape, read by the import and by the sync: every input is read
// within MaxMs (libical expands a zone's observances into each of its clock changes, so a zone
// it would expand into millions is refused first), and every item is read or counted.
//
// An input that begins with "BEGIN:VCALENDAR" is a calendar as it is. Any other builds one
// zone: its first byte gives the observances (1 to 4) and the zone's name, then each observance
// takes 6 bytes: frequency (all of RFC 5545's, or none) and RDATEs, its start year, INTERVAL
// and its end (COUNT or UNTIL), which BY parts, their values, the event's year. What is left is
// one more RRULE line of the last observance, as written, so that the mutator reaches rules the
// builder never writes. An event in the zone (a series, with an alarm) and one without follow.
#include "ical/tq30_ical.h"
#include "sync/item.h"
#include "sync/occurrence.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The zones' budgets (ical/zonecheck.h) allow about 0.4 s for the readings below; the sanitizers
// make them about four times slower.
constexpr qint64 MaxMs = 2000;

qint64 steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// When the input under way began (0: none): a reading that never ends is stopped after MaxMs
// too, not only one that ends late.
std::atomic<qint64> started{0};

void watch() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const qint64 at = started.load();
        if (at != 0 && steadyMs() - at > MaxMs) {
            std::fprintf(stderr, "fuzz_zones: one input took more than %lld ms\n",
                         static_cast<long long>(MaxMs));
            std::abort();
        }
    }
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
};

QByteArray number(int n, int width) {
    return QByteArray::number(n).rightJustified(width, '0');
}

QByteArray observance(Input& in, int& eventYear) {
    static const char* const freqs[] = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY",
                                        "WEEKLY",   "MONTHLY",  "YEARLY", nullptr};
    static const char* const days[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
    const uint8_t f = in.next(), y = in.next(), e = in.next(), parts = in.next(), v = in.next(),
                  when = in.next();
    const QByteArray kind = f & 0x80 ? "DAYLIGHT" : "STANDARD";
    const int year = 1 + (y * 11 + (e >> 4)) % 2700;
    QByteArray out = "BEGIN:" + kind + "\r\nDTSTART:" + number(year, 4) +
                     "0101T020000\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0200\r\n";
    if (const char* freq = freqs[f & 7]) {
        QByteArray rule = "RRULE:FREQ=" + QByteArray(freq);
        if (e & 1) rule += ";INTERVAL=" + QByteArray::number(1 + (e >> 1) % 12);
        if (e & 0x08)
            rule += ";COUNT=" + QByteArray::number(1 + v * 40);
        else if (f & 0x40)
            rule += ";UNTIL=" + number(std::min(9999, year + v * 4), 4) + "0101T000000Z";
        if (parts & 0x01) {
            QByteArray months;
            for (int m = 0; m < 12; ++m)
                if ((v | (when << 8)) >> m & 1) months += QByteArray::number(m + 1) + ',';
            if (!months.isEmpty()) rule += ";BYMONTH=" + months.chopped(1);
        }
        if (parts & 0x02) {
            const int position = (v % 13) - 6; // -6 to 6, 0: every
            rule += ";BYDAY=" + (position ? QByteArray::number(position) : QByteArray()) +
                    days[when % 7];
        }
        if (parts & 0x04) {
            const int day = 1 + v % 31;
            rule += ";BYMONTHDAY=" + QByteArray::number(when & 1 ? -day : day);
            if (when & 2) rule += ",8,9,10,11,12,13,14";
        }
        if (parts & 0x08) rule += ";BYHOUR=" + QByteArray(when & 4 ? "1,2,3" : "2");
        if (parts & 0x10) rule += ";BYMINUTE=" + QByteArray(when & 8 ? "0,15,30,45" : "0");
        if (parts & 0x20) rule += ";BYSECOND=" + QByteArray(when & 16 ? "0,1,2" : "0");
        if (parts & 0x40) rule += ";BYSETPOS=" + QByteArray::number((v % 9) - 4);
        if (parts & 0x80) rule += ";BYYEARDAY=" + QByteArray::number(1 + v % 366);
        out += rule + "\r\n";
    }
    for (int i = 0; i < ((f >> 3) & 7); ++i)
        out += "RDATE:" + number(1900 + (y + i * 37) % 700, 4) + "0401T020000\r\n";
    eventYear = 1990 + (when * 7) % 700;
    return out + "END:" + kind + "\r\n";
}

QByteArray built(Input in) {
    const uint8_t head = in.next();
    const QByteArray tzid = head & 0x80 ? "America/Sao_Paulo" : "Fuzz/Zona";
    QByteArray zone = "BEGIN:VTIMEZONE\r\nTZID:" + tzid + "\r\n";
    int eventYear = 2030;
    for (int i = 0; i <= (head & 3); ++i)
        zone += observance(in, eventYear);
    if (in.at < in.size) {
        QByteArray rest(reinterpret_cast<const char*>(in.data + in.at), qsizetype(in.size - in.at));
        rest.replace('\r', ' ').replace('\n', ' ');
        zone.insert(zone.lastIndexOf("END:"), "RRULE:" + rest + "\r\n");
    }
    zone += "END:VTIMEZONE\r\n";
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//fuzz//PT\r\n" + zone +
           "BEGIN:VEVENT\r\nUID:z1@fuzz\r\nDTSTART;TZID=" + tzid + ":" + number(eventYear, 4) +
           "0601T100000\r\nRRULE:FREQ=WEEKLY;INTERVAL=3\r\nSUMMARY:Aula\r\nBEGIN:VALARM\r\n"
           "ACTION:DISPLAY\r\nDESCRIPTION:Aula\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:z2@fuzz\r\nDTSTART:20300102T100000\r\nSUMMARY:Consulta\r\n"
           "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    static std::thread* watchdog = new std::thread(watch);
    (void)watchdog;
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray ics = raw.startsWith("BEGIN:VCALENDAR") ? raw : built({data, size});

    started = steadyMs();
    ical::TReadOptions options;
    options.SkipPast = true;
    options.Now = EncodeDate(2027, 1, 4) + EncodeTime(5, 30);
    const ical::TImportedCalendar future = ical::ReadCalendar(ics, options);
    const qint64 now = 1799999999; // 2027
    const davsync::TServerItem item = davsync::ReadItem(ics, now);
    const davsync::TNextAlarm next = davsync::NextAlarm(ics, now);
    const qint64 spent = steadyMs() - started.exchange(0);
    if (spent > MaxMs) {
        std::fprintf(stderr, "fuzz_zones: one input took %lld ms\n", static_cast<long long>(spent));
        std::abort();
    }

    const ical::TImportedCalendar all = ical::ReadCalendar(ics);
    check(future.Ok == all.Ok);
    if (all.Ok) {
        // Every event read or counted once; each one left out for its zone said so.
        const ical::TParsedCalendar parsed = ical::ParseCalendar(ics, 2027);
        check(int(parsed.Items.size()) ==
              int(all.Items.size()) + all.Ignored + all.Unreadable + all.Past);
        check(int(parsed.Items.size()) ==
              int(future.Items.size()) + future.Ignored + future.Unreadable + future.Past);
        check(all.RefusedZones.size() <= qsizetype(all.Unreadable));
        for (const QString& sentence : all.RefusedZones)
            check(sentence.contains(QStringLiteral("fuso horário")));
    }
    if (item.Ok && !item.Silent)
        check(item.Look.DateTime > -700000 && item.Look.DateTime < 3000000);
    (void)next;
    return 0;
}
