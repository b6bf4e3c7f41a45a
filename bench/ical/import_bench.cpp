// Importing 10,000 events (tq30-cmd importar's work on its own store: reading the file,
// checking what is already there, one batch add) against reading the same file with
// ReadCalendar in the same run (the baseline), and calendars of hostile shapes against an
// ordinary one of the same size.
//
//   import_bench     (from a folder on a real disk: the store syncs its writes)
#include "cmd/tq30_cmd.h"
#include "ical/tq30_ical.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "store/tq30_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {
constexpr int Events = 10000;

// Events as a calendar program writes them: zoned start, end, empty location, attendee, a
// weekly rule on some; all still to come, so every one is imported.
QByteArray calendar() {
    QByteArray out = "BEGIN:VCALENDAR\r\nPRODID:-//bench//EN\r\nVERSION:2.0\r\n";
    for (int i = 0; i < Events; ++i) {
        const QByteArray day = QByteArray::number(2099 - i / 365 % 50) + "0" +
                               QByteArray::number(1 + i % 9) + QByteArray::number(10 + i % 18);
        out += "BEGIN:VEVENT\r\nDTSTART;TZID=America/Sao_Paulo:" + day + "T09" +
               QByteArray::number(10 + i % 50) + "00\r\nDTEND:" + day +
               "T130000Z\r\nUID:" + QByteArray::number(i) +
               "@bench\r\nDTSTAMP:20240101T000000Z\r\nLOCATION:\r\n"
               "ATTENDEE;CN=Ana;ROLE=REQ-PARTICIPANT:mailto:ana@example.com\r\n"
               "SUMMARY:Compromisso n\xC3\xBAmero " +
               QByteArray::number(i) + "\r\nDESCRIPTION:Levar os documentos\\, a pasta e o " +
               "caderno de anota\xC3\xA7\xC3\xB5"
               "es.\r\n" +
               (i % 3 == 0 ? "RRULE:FREQ=WEEKLY\r\n" : "") + "END:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

struct File {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/import-bench-XXXXXX")};
    QString path;
    QByteArray bytes;
    explicit File(const QByteArray& content) : path(dir.filePath("agenda.ics")), bytes(content) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
};

const File& ordinary() {
    static const File f(calendar());
    return f;
}

void BM_Base_ReadCalendar(benchmark::State& s) {
    ical::TReadOptions options;
    options.SkipPast = true;
    options.Now = NowDateTime();
    for (auto _ : s) {
        const ical::TImportedCalendar cal = ical::ReadCalendar(ordinary().bytes, options);
        if (int(cal.Items.size()) != Events) s.SkipWithError("not every event was read");
        benchmark::DoNotOptimize(cal.Items.data());
    }
}

// Into an empty store each time: every event is new and written.
void BM_Import(benchmark::State& s) {
    for (auto _ : s) {
        s.PauseTiming();
        QTemporaryDir program(QDir::currentPath() + QStringLiteral("/import-store-XXXXXX"));
        QDir().mkpath(program.filePath("dados"));
        platform::SetProgramDir(program.path());
        OpenStore();
        s.ResumeTiming();
        const remote::TAnswer a = cmd::RunRequest({"importar", QFile::encodeName(ordinary().path)});
        s.PauseTiming();
        if (a.Code != 0 || LembreteIndex.Count() != Events) s.SkipWithError(a.Text.constData());
        CloseStore();
        s.ResumeTiming();
    }
}

// The same file a second time: every event is found already there.
void BM_ImportAgain(benchmark::State& s) {
    QTemporaryDir program(QDir::currentPath() + QStringLiteral("/import-store-XXXXXX"));
    QDir().mkpath(program.filePath("dados"));
    platform::SetProgramDir(program.path());
    OpenStore();
    cmd::RunRequest({"importar", QFile::encodeName(ordinary().path)});
    for (auto _ : s) {
        const remote::TAnswer a = cmd::RunRequest({"importar", QFile::encodeName(ordinary().path)});
        if (!a.Text.startsWith("Importados: 0.")) s.SkipWithError(a.Text.constData());
    }
    CloseStore();
}

// Hostile shapes of about the ordinary file's size, read with ReadCalendar: one unfolded line,
// parameters without end, value lists without end. Each must cost about what the ordinary
// file costs.
QByteArray hostile(int kind) {
    const int size = ordinary().bytes.size();
    const QByteArray head = "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20990101T000000\r\n";
    const QByteArray tail = "END:VEVENT\r\nEND:VCALENDAR\r\n";
    switch (kind) {
    case 0:
        return head + "DESCRIPTION:" + QByteArray(size, 'x') + "\r\n" + tail;
    case 1:
        return head + "SUMMARY" + QByteArray(";A=1").repeated(size / 4) + ":x\r\n" + tail;
    case 2:
        return head + "SUMMARY:x\r\nEXDATE:" + QByteArray("20990102T000000,").repeated(size / 16) +
               "20990103T000000\r\n" + tail;
    default:
        return head + "SUMMARY:x\r\nX-LISTA:" + QByteArray(size, ',') + "\r\n" + tail;
    }
}

void BM_Hostile(benchmark::State& s) {
    const QByteArray bytes = hostile(int(s.range(0)));
    for (auto _ : s) {
        const ical::TImportedCalendar cal = ical::ReadCalendar(bytes);
        if (!cal.Ok) s.SkipWithError("refused");
    }
}

BENCHMARK(BM_Base_ReadCalendar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Hostile)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::pair<double, int>> ms; // mean of the runs, by name
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto& [sum, n] = ms[r.benchmark_name()];
            sum += r.GetAdjustedRealTime();
            ++n;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
        std::fprintf(stderr, "import_bench: %s\n", qPrintable(r.text));
        std::exit(1);
        return 0;
    });
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto mean = [&](const std::string& prefix) {
        for (const auto& [name, v] : reporter.ms)
            if (name.rfind(prefix, 0) == 0) return v.first / v.second;
        return 0.0;
    };
    const double base = mean("BM_Base_ReadCalendar");
    std::printf("\n%d events (%.1f MB), ratio to ReadCalendar of the same file:\n", Events,
                ordinary().bytes.size() / 1e6);
    const char* names[] = {"BM_Import",    "BM_ImportAgain", "BM_Hostile/0",
                           "BM_Hostile/1", "BM_Hostile/2",   "BM_Hostile/3"};
    const char* what[] = {"import into an empty store", "import again (all there)",
                          "one unfolded line",          "endless parameters",
                          "endless date list",          "endless list in an X- property"};
    for (int i = 0; i < 6; ++i) {
        const double m = mean(names[i]);
        if (base <= 0 || m <= 0)
            std::printf("  %-32s -\n", what[i]);
        else
            std::printf("  %-32s %.2f\n", what[i], m / base);
    }
    benchmark::Shutdown();
    return 0;
}
