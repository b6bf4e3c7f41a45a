// Importing 10,000 events (tq30-cmd importar's work on its own store: reading the file,
// checking what is already there, one batch add) against reading the same file with
// ReadCalendar in the same run (the baseline), and calendars of hostile shapes against an
// ordinary one of the same size. Then 100,000 events imported by tq30-cmd itself (a process
// of its own, whose peak resident size wait4 gives) into an empty store and into one of
// 1,000,000 reminders, 10 at each moment the file has: the second within 1.3 times the
// first, both under 150 MB.
//
//   import_bench     (from a folder on a real disk: the store syncs its writes)
#include "cmd/tq30_cmd.h"
#include "ical/tq30_ical.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "store/tq30_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int Events = 10000;
constexpr int BigEvents = 100000;
constexpr int BigStore = 1000000;

// Events as a calendar program writes them: zoned start, end, empty location, attendee, a
// weekly rule on some; all still to come, so every one is imported.
QByteArray calendar(int events = Events) {
    QByteArray out = "BEGIN:VCALENDAR\r\nPRODID:-//bench//EN\r\nVERSION:2.0\r\n";
    for (int i = 0; i < events; ++i) {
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
    static const File f(calendar(Events));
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

// ---- 100,000 events by tq30-cmd, into an empty store and a store of a million -------------

// A plain export of another program (as tests/bigimport imports): floating starts 37 minutes
// apart, a summary and a description; about 230 bytes an event.
QByteArray plainExport(int events) {
    QByteArray out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Outro//Calendario//PT\r\n";
    out.reserve(qsizetype(events) * 240);
    const QDateTime first(QDate(2030, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < events; ++i) {
        const QByteArray when = first.addSecs(qint64(i) * 37 * 60)
                                    .toString(QStringLiteral("yyyyMMddTHHmm00"))
                                    .toLatin1();
        const QByteArray n = QByteArray::number(i);
        out += "BEGIN:VEVENT\r\nUID:evento-" + n +
               "@exemplo.com.br\r\nDTSTAMP:20261201T120000Z\r\n" + "DTSTART:" + when +
               "\r\nDTEND:" + when + "\r\nSUMMARY:Compromisso de teste n\xC3\xBAmero " + n +
               " com a equipe\r\nDESCRIPTION:Descri\xC3\xA7\xC3\xA3o do evento " + n +
               "\r\nEND:VEVENT\r\n";
    }
    return out + "END:VCALENDAR\r\n";
}

const File& big() {
    static const File f(plainExport(BigEvents));
    return f;
}

// The store of BigStore reminders, made once: 10 at each moment of the big file's events, each
// the event's own text with its last letter changed (same length, the same up to the last
// byte), so that the check of what is already there compares every stored text in full.
struct StoreFiles {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/import-million-XXXXXX")};
    QString idx, dat;
};
const StoreFiles& million() {
    static const StoreFiles* files = [] {
        auto* f = new StoreFiles;
        QDir().mkpath(f->dir.filePath("dados"));
        platform::SetProgramDir(f->dir.path());
        OpenStore();
        ical::TReadOptions options;
        const ical::TImportedCalendar cal = ical::ReadCalendar(big().bytes, options);
        std::vector<TLembrete> records;
        records.reserve(BigStore);
        for (int k = 0; int(records.size()) < BigStore; ++k)
            for (size_t i = 0; i < cal.Items.size() && int(records.size()) < BigStore; ++i) {
                TLembrete r;
                r.DateTime = cal.Items[i].DateTime;
                r.Text = cal.Items[i].Text;
                r.Text.back() = char('a' + k % 26);
                records.push_back(std::move(r));
            }
        AddLembretes(records);
        CloseStore();
        f->idx = f->dir.filePath("dados/tq2003.idx");
        f->dat = f->dir.filePath("dados/tq2003.dat");
        return f;
    }();
    return *files;
}

struct ChildRun {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
    QByteArray out;
};

// tq30-cmd importar --incluir-passados FILE, started from the copy of it in folder (whose dados/
// is its store), with a runtime folder of its own: the wall time from its start to its end, its
// peak resident size, its exit. Run by this program started afresh (--medir): Linux counts in a
// child's peak the memory of the process it was forked from, and this one holds the calendars
// and the million reminders it made.
int measuredImport(const char* folder, const char* file) {
    const QByteArray exe = QByteArray(folder) + "/tq30-cmd";
    const QByteArray outFile = QByteArray(folder) + "/saida.txt";
    const QByteArray runtime = QByteArray(folder) + "/run";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        ::execl(exe.constData(), "tq30-cmd", "importar", "--incluir-passados", file,
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %ld %d\n", seconds, usage.ru_maxrss,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

ChildRun importByCmd(const QString& folder, const QString& file) {
    ChildRun run;
    QProcess measure;
    measure.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--medir"), folder, file});
    if (!measure.waitForFinished(600000)) {
        measure.kill();
        measure.waitForFinished();
        return run;
    }
    const QList<QByteArray> fields = measure.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3) return run;
    run.seconds = fields[0].toDouble();
    run.peakKb = fields[1].toLong();
    run.ok = fields[2] == "0";
    QFile out(folder + QStringLiteral("/saida.txt"));
    if (out.open(QIODevice::ReadOnly)) run.out = out.readAll();
    return run;
}

// A copy on disk, as a store at rest is: the import's own syncs must not write out the copy.
bool copySynced(const QString& from, const QString& to) {
    if (!QFile::copy(from, to)) return false;
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDONLY);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return synced;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Each iteration imports the big file into an empty store and then into the million (a fresh
// copy each time), so that the two see the machine alike; the ratio is the median of the
// iterations' ratios. The time reported is the second import's.
void BM_BigImport(benchmark::State& s) {
    million(); // (made before the first timing)
    QTemporaryDir program(QDir::currentPath() + QStringLiteral("/import-cmd-XXXXXX"));
    const QString folder = program.path();
    QDir().mkpath(folder + QStringLiteral("/dados"));
    QDir().mkpath(folder + QStringLiteral("/run"));
    QFile::setPermissions(folder + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!QFile::copy(QStringLiteral(TQ30_CMD_EXE), folder + QStringLiteral("/tq30-cmd"))) {
        s.SkipWithError("tq30-cmd could not be copied");
        return;
    }
    const auto importInto = [&](bool full, ChildRun& run) {
        QDir dados(folder + QStringLiteral("/dados"));
        for (const QString& name : dados.entryList(QDir::Files))
            dados.remove(name);
        if (full && (!copySynced(million().idx, dados.filePath("tq2003.idx")) ||
                     !copySynced(million().dat, dados.filePath("tq2003.dat")))) {
            s.SkipWithError("the store could not be copied");
            return false;
        }
        run = importByCmd(folder, big().path);
        if (!run.ok || !run.out.startsWith("Importados: " + QByteArray::number(BigEvents) + ".")) {
            s.SkipWithError(run.out.isEmpty() ? "tq30-cmd failed" : run.out.constData());
            return false;
        }
        return true;
    };
    std::vector<double> empty, full, ratios;
    long emptyPeak = 0, fullPeak = 0;
    for (auto _ : s) {
        ChildRun a, b;
        if (!importInto(false, a) || !importInto(true, b)) break;
        s.SetIterationTime(b.seconds);
        empty.push_back(a.seconds * 1000);
        full.push_back(b.seconds * 1000);
        ratios.push_back(b.seconds / a.seconds);
        emptyPeak = std::max(emptyPeak, a.peakKb);
        fullPeak = std::max(fullPeak, b.peakKb);
    }
    s.counters["empty_ms"] = median(empty);
    s.counters["full_ms"] = median(full);
    s.counters["ratio"] = median(ratios);
    s.counters["empty_MB"] = double(emptyPeak) / 1024.0;
    s.counters["full_MB"] = double(fullPeak) / 1024.0;
}

BENCHMARK(BM_Base_ReadCalendar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ImportAgain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Hostile)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_BigImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::pair<double, int>> ms;              // mean of the runs, by name
    std::map<std::string, std::map<std::string, double>> counters; // of the last run, by name
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto& [sum, n] = ms[r.benchmark_name()];
            sum += r.GetAdjustedRealTime();
            ++n;
            for (const auto& [key, counter] : r.counters)
                counters[r.benchmark_name()][key] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--medir") == 0) return measuredImport(argv[2], argv[3]);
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
    for (const auto& [name, c] : reporter.counters) {
        if (name.rfind("BM_BigImport", 0) != 0 || !c.count("ratio")) continue;
        std::printf("\n%d events (%.1f MB) by tq30-cmd, medians of the runs (goal: within 1.3, "
                    "under 150 MB):\n",
                    BigEvents, big().bytes.size() / 1e6);
        std::printf("  into an empty store             %.0f ms, peak %.0f MB\n", c.at("empty_ms"),
                    c.at("empty_MB"));
        std::printf("  into a store of %d        %.0f ms, peak %.0f MB (data file %.0f MB)\n",
                    BigStore, c.at("full_ms"), c.at("full_MB"),
                    QFileInfo(million().dat).size() / 1e6);
        std::printf("  ratio                           %.2f\n", c.at("ratio"));
    }
    benchmark::Shutdown();
    return 0;
}
