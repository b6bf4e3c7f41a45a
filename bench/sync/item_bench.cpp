// A server's item read by the sync (ReadItem, through libical): one text of 8 MB written on a
// single unfolded line against the same item folded at 75 octets (the baseline, in the same
// run), and both against an item of an eighth of the size, so that a reading that grows faster
// than the item shows as a ratio far from 8.
//
//   item_bench
#include "sync/item.h"

#include <benchmark/benchmark.h>
#include <libical/ical.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

QByteArray item(qsizetype textBytes, bool folded) {
    QByteArray line = "DESCRIPTION:" + QByteArray(textBytes, 'y');
    if (folded) {
        QByteArray out;
        for (qsizetype at = 0; at < line.size(); at += 74)
            out += (at ? " " : "") + line.mid(at, 74) + "\r\n";
        line = out;
    } else {
        line += "\r\n";
    }
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:u\r\n"
           "DTSTAMP:20270101T000000Z\r\nDTSTART:20270210T110000Z\r\nSUMMARY:Grande\r\n" +
           line + "END:VEVENT\r\nEND:VCALENDAR\r\n";
}

void read(benchmark::State& state, qsizetype bytes, bool folded) {
    const QByteArray ics = item(bytes, folded);
    for (auto _ : state) {
        const davsync::TServerItem r = davsync::ReadItem(ics);
        if (!r.Ok) state.SkipWithError("not read");
        benchmark::DoNotOptimize(r);
    }
}

constexpr qsizetype Big = qsizetype(8) << 20;

void BM_Base_Folded(benchmark::State& s) {
    read(s, Big, true);
}
void BM_OneLine(benchmark::State& s) {
    read(s, Big, false);
}
void BM_OneLineEighth(benchmark::State& s) {
    read(s, Big / 8, false);
}
// A phone's event with an alarm, as a first sync reads ten thousand of them, against one
// parse of its text by libical (the least any reading costs).
const QByteArray Phone =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:America/Sao_Paulo\r\nBEGIN:STANDARD\r\n"
    "DTSTART:19700101T000000\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0300\r\nTZNAME:-03\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\n"
    "UID:telefone-7@exemplo\r\nDTSTAMP:20261201T000000Z\r\n"
    "DTSTART;TZID=America/Sao_Paulo:20270308T070700\r\n"
    "DURATION:PT1H\r\nSUMMARY:Compromisso 7\r\nDESCRIPTION:Levar os pap\xc3\xa9is do n\xc3\xbamero "
    "7\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Compromisso\r\nTRIGGER:-PT15M\r\n"
    "END:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
constexpr qint64 PhoneNow = 1798761600; // 2027-01-01 00:00 UTC

void BM_Base_PhoneParse(benchmark::State& state) {
    for (auto _ : state) {
        icalcomponent* c = icalparser_parse_string(Phone.constData());
        if (!c) state.SkipWithError("not parsed");
        icalcomponent_free(c);
    }
}
void BM_PhoneItem(benchmark::State& state) {
    for (auto _ : state) {
        const davsync::TServerItem r = davsync::ReadItem(Phone, PhoneNow);
        if (!r.Ok || r.Ours) state.SkipWithError("not read");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Base_PhoneParse);
BENCHMARK(BM_PhoneItem);

BENCHMARK(BM_Base_Folded)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLineEighth)->Unit(benchmark::kMillisecond)->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                ms[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] =
                    r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.ms["BM_Base_Folded"];
    const double line = reporter.ms["BM_OneLine"];
    const double eighth = reporter.ms["BM_OneLineEighth"];
    if (base > 0 && eighth > 0) {
        std::printf("\nan 8 MB text on one line, ratio to the same text folded: %.2f\n",
                    line / base);
        std::printf("an 8 MB line against a 1 MB one (8 when linear): %.1f\n", line / eighth);
    }
    benchmark::Shutdown();
    return 0;
}
