// The calendar text of a day of a year not yet in the tables (the moon scan runs) and of the
// year already there, beside a baseline of as many bare cos calls as a scan that evaluates the
// illumination at every step makes.
#include "calendar/feriados.h"
#include "calendar/feriados_internal.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr int FirstYear = 2000;
constexpr int Years = 100;

struct YearCost {
    int plainEvaluations; // one per step, and the waxing checks
    int evaluations;      // what the build computes
};

const std::vector<YearCost>& Costs() {
    static const std::vector<YearCost> costs = [] {
        std::vector<YearCost> c;
        for (int y = FirstYear; y < FirstYear + Years; ++y) {
            const feriados::TMoonScan scan = feriados::BuildMoonTable(y);
            c.push_back({scan.Steps + scan.WaxingChecks, scan.Evaluations});
        }
        feriados::CachedYear = -1; // the tables no longer match any year
        return c;
    }();
    return costs;
}

void SetCounters(benchmark::State& state) {
    double plain = 0, evaluations = 0;
    for (const YearCost& c : Costs()) {
        plain += c.plainEvaluations;
        evaluations += c.evaluations;
    }
    state.counters["cos_per_build"] = plain / Years;
    state.counters["evaluated"] = evaluations / Years;
}

void BM_CalendarTextNewYear(benchmark::State& state) {
    Costs();
    int i = 0;
    for (auto _ : state) {
        // Consecutive calls never share a year, so each one builds the tables.
        benchmark::DoNotOptimize(CalendarText(EncodeDate(FirstYear + i, 6, 15)));
        i = (i + 1) % Years;
    }
    SetCounters(state);
}
BENCHMARK(BM_CalendarTextNewYear)->Unit(benchmark::kMillisecond);

void BM_CosBaseline(benchmark::State& state) {
    const std::vector<YearCost>& costs = Costs();
    int i = 0;
    double x = 0.1;
    for (auto _ : state) {
        double sum = 0;
        for (int n = costs[static_cast<size_t>(i)].plainEvaluations; n > 0; --n) {
            sum += std::cos(x);
            x += 0.0021;
            if (x > 6.283185307179586) x -= 6.283185307179586;
        }
        benchmark::DoNotOptimize(sum);
        i = (i + 1) % Years;
    }
    SetCounters(state);
}
BENCHMARK(BM_CosBaseline)->Unit(benchmark::kMillisecond);

void BM_CalendarTextCachedYear(benchmark::State& state) {
    const TDateTime first = EncodeDate(2003, 1, 1);
    CalendarText(first);
    int day = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CalendarText(first + day));
        day = (day + 1) % 365;
    }
}
BENCHMARK(BM_CalendarTextCachedYear);

} // namespace

BENCHMARK_MAIN();
