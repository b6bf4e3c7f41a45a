// The next pending alarm of a phone's series (NextAlarm: parse, walk the rule within its cost
// budget, weigh overrides and exceptions), for a table of series shapes begun two years before
// the moment asked and twenty-two years before it, against the same item with no rule (the
// baseline, in the same run). Each benchmark's label is the alarm found (local time), or
// "none" when the walk found nothing within its budget.
//
//   occurrence_bench
#include "store/tq30_data.h"
#include "sync/occurrence.h"
#include "tests/sync/radicale.h"

#include <benchmark/benchmark.h>

#include <QDateTime>
#include <QTimeZone>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// The moment asked: 01/01/2027 12:00 in São Paulo.
const qint64 Now =
    QDateTime(QDate(2027, 1, 1), QTime(12, 0), QTimeZone("America/Sao_Paulo")).toSecsSinceEpoch();

enum Shape {
    OneOff,
    Weekly,
    Fortnightly,
    LastFriday,
    DailyCount,
    Exceptions,
    InLisbon,
    OneOffLisbon
};

// A phone's item of the shape, its series begun on 10/03 (a Monday) of `year`, with a
// 15-minute alarm as phones write them.
QByteArray item(Shape shape, int year) {
    const QByteArray y = QByteArray::number(year);
    QByteArray zone = "America/Sao_Paulo";
    QByteArray rule, more, extra;
    switch (shape) {
    case OneOff:
        break;
    case Weekly:
        rule = "RRULE:FREQ=WEEKLY\r\n";
        break;
    case Fortnightly:
        rule = "RRULE:FREQ=WEEKLY;INTERVAL=2\r\n";
        break;
    case LastFriday:
        rule = "RRULE:FREQ=MONTHLY;BYDAY=-1FR\r\n";
        break;
    case DailyCount:
        // Still running at the moment asked: about 1.8 and 21.8 years' worth.
        rule = "RRULE:FREQ=DAILY;COUNT=" + QByteArray(year >= 2025 ? "1000" : "10000") + "\r\n";
        break;
    case Exceptions:
        rule = "RRULE:FREQ=WEEKLY\r\n";
        for (const char* d : {"20261214", "20261221", "20261228", "20270104"})
            rule += "EXDATE;TZID=America/Sao_Paulo:" + QByteArray(d) + "T090000\r\n";
        // One moved, one cancelled, around the moment asked.
        more = "BEGIN:VEVENT\r\nUID:s@telefone\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Aula\r\n"
               "RECURRENCE-ID;TZID=America/Sao_Paulo:20270111T090000\r\n"
               "DTSTART;TZID=America/Sao_Paulo:20270112T140000\r\n"
               "DTEND;TZID=America/Sao_Paulo:20270112T150000\r\nEND:VEVENT\r\n"
               "BEGIN:VEVENT\r\nUID:s@telefone\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Aula\r\n"
               "RECURRENCE-ID;TZID=America/Sao_Paulo:20270118T090000\r\n"
               "DTSTART;TZID=America/Sao_Paulo:20270118T090000\r\nSTATUS:CANCELLED\r\n"
               "END:VEVENT\r\n";
        break;
    case InLisbon:
    case OneOffLisbon:
        zone = "Europe/Lisbon";
        if (shape == InLisbon) rule = "RRULE:FREQ=WEEKLY\r\n";
        extra = synctest::LisbonZone;
        break;
    }
    // The one-off lies ahead of the moment asked, as a series' next occurrence does.
    const QByteArray start =
        shape == OneOff || shape == OneOffLisbon ? QByteArray("20270111") : y + "0310";
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n" + extra +
           "BEGIN:VEVENT\r\nUID:s@telefone\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Aula\r\n"
           "DTSTART;TZID=" +
           zone + ":" + start + "T090000\r\nDTEND;TZID=" + zone + ":" + start + "T100000\r\n" +
           rule + "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Aula\r\nTRIGGER:-PT15M\r\n" +
           "END:VALARM\r\nEND:VEVENT\r\n" + more + "END:VCALENDAR\r\n";
}

void next(benchmark::State& state, Shape shape) {
    const QByteArray ics = item(shape, int(state.range(0)));
    davsync::TNextAlarm r;
    for (auto _ : state) {
        r = davsync::NextAlarm(ics, Now);
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(r.Has ? QDateTime::fromSecsSinceEpoch(r.Alarm)
                               .toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                               .toStdString()
                         : std::string("none"));
}

// name, shape, the years its series begins
const struct {
    const char* name;
    Shape shape;
    std::vector<int> years;
} Table[] = {
    {"BM_Base_OneOff", OneOff, {2025}},
    {"BM_Weekly", Weekly, {2025, 2005}},
    {"BM_WeeklyInterval2", Fortnightly, {2025, 2005}},
    {"BM_MonthlyLastFriday", LastFriday, {2025, 2005}},
    {"BM_DailyCount", DailyCount, {2025, 2005}},
    {"BM_ExdatesOverrides", Exceptions, {2025, 2005}},
    {"BM_WeeklyLisbon", InLisbon, {2025, 2005}},
    {"BM_OneOffLisbon", OneOffLisbon, {2025}}, // what the zone alone costs
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> us; // name/arg -> mean real time
    std::map<std::string, std::string> labels;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                us[r.benchmark_name()] = r.GetAdjustedRealTime();
                labels[r.benchmark_name()] = r.report_label;
            }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    // The store's local time, as the tests have it.
    setenv("TZ", "America/Sao_Paulo", 1);
    for (const auto& row : Table) {
        auto* b = benchmark::RegisterBenchmark(
            row.name, [shape = row.shape](benchmark::State& s) { next(s, shape); });
        for (int year : row.years)
            b->Arg(year);
        b->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.us["BM_Base_OneOff/2025"];
    if (base <= 0) return 0;
    std::printf("\nratio to the same item with no rule (%.1f us):\n", base);
    for (const auto& [name, time] : reporter.us)
        if (name.rfind("BM_Base", 0) != 0)
            std::printf("  %-28s %7.2f  %s\n", name.c_str(), time / base,
                        reporter.labels[name].c_str());
    return 0;
}
