// The store's operations beside what the disk itself costs for the same bytes, measured in the
// same run. Prints a table of ratios (operation / baseline) after the usual output.
//
//   store_bench [--benchmark_filter=...]   (run it from a folder on a real disk)
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "store/fileops.h"
#include "store/tq30_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <random>
#include <unistd.h>

namespace {
// Length of the fixture's texts and of the records added later, so BM_AlterSameSize really
// replaces a text by one of equal length.
constexpr int TextSize = 60;

// A store folder with n reminders of about 60 bytes, written straight to the files.
struct Fixture {
    // Made under the current folder, not the system's temporary one, which may live in memory and
    // would make the syncs cost nothing.
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/store-bench-XXXXXX")};
    int n = 0;
    explicit Fixture(int count) : n(count) {
        QDir().mkpath(dir.path() + QStringLiteral("/dados"));
        write(QStringLiteral("/dados/tq2003.idx"), indexBytes());
        write(QStringLiteral("/dados/tq2003.dat"), QByteArray(qsizetype(count) * TextSize, 'x'));
        platform::SetProgramDir(dir.path());
    }
    // Entries in date order, 100 a day: entry 250 is dated 45002.5 and its text starts at byte
    // 15,000. The 20 bytes per entry must equal sizeof(TIndexEntry), because the buffer is filled
    // through a cast pointer; a change to that struct has to be carried over here and to the
    // baselines that multiply by 20.
    QByteArray indexBytes() const {
        QByteArray idx(qsizetype(n) * 20, 0);
        auto* e = reinterpret_cast<TIndexEntry*>(idx.data());
        for (int i = 0; i < n; ++i)
            e[i] = TIndexEntry{45000.0 + i / 100.0, i, i * TextSize, TextSize, uint8_t(i % 5), 0};
        return idx;
    }
    // Synced: a later sync of the file system must not pay for it.
    void write(const QString& rel, const QByteArray& b) {
        QFile f(dir.path() + rel);
        f.open(QIODevice::WriteOnly);
        f.write(b);
        // Hands Qt's own buffer to the system first; fsync covers only what the system already
        // has.
        f.flush();
        ::fsync(f.handle());
    }
    QString path(const char* rel) const { return dir.path() + QLatin1String(rel); }
};

// One fixture per size, made on first use and kept until main clears the map, so the big files are
// not written again for each benchmark.
std::map<int, std::unique_ptr<Fixture>>& fixtures() {
    static std::map<int, std::unique_ptr<Fixture>> f;
    return f;
}
// The program folder is set on every call, since another size may have been used in between. The
// files stay as the last benchmark left them: reminders added by BM_AddLembrete are still there
// for later benchmarks of the same size, until resetStore puts the files back.
Fixture& fixture(int n) {
    auto& f = fixtures()[n];
    if (!f) f = std::make_unique<Fixture>(n);
    platform::SetProgramDir(f->dir.path());
    return *f;
}
// The fixture comes first because it sets the folder that OpenStore then reads.
void openStore(int n) {
    fixture(n);
    CloseStore();
    OpenStore();
}

TLembrete text(TDateTime when, int size) {
    TLembrete r;
    r.DateTime = when;
    r.Text = QByteArray(size, 'y');
    return r;
}

// ---- The store ---------------------------------------------------------------------------
void BM_OpenStore(benchmark::State& s) {
    // Makes the files before the loop, so that writing them is not timed.
    fixture(int(s.range(0)));
    for (auto _ : s) {
        // Closing is timed together with opening. The first round closes whatever store the
        // previous benchmark left open.
        CloseStore();
        OpenStore();
    }
    // Counts capacity, not size, so room reserved for growth shows up too; a million entries with
    // no spare room are 20 MB.
    s.counters["index_MB"] = double(LembreteIndex.Items.capacity() * sizeof(TIndexEntry)) / 1e6;
}
void BM_SearchIndex(benchmark::State& s) {
    openStore(int(s.range(0)));
    // Seed and key range are the same as in BM_Base_LowerBound, so both search for the same
    // sequence of dates and both pay for drawing them.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> key(45000.0, 45000.0 + s.range(0) / 100.0);
    for (auto _ : s)
        benchmark::DoNotOptimize(SearchIndex(key(rng)));
}
void BM_AddLembrete(benchmark::State& s) {
    openStore(int(s.range(0)));
    // The first new date is 45000.501, just after the fixture's entry 50, so in a large store
    // nearly all the existing entries are dated later than the added one.
    double when = 45000.5;
    for (auto _ : s)
        AddLembrete(text(when += 0.001, TextSize));
    s.counters["index_MB"] = double(LembreteIndex.Items.capacity() * sizeof(TIndexEntry)) / 1e6;
}
void BM_AlterSameSize(benchmark::State& s) {
    openStore(int(s.range(0)));
    for (auto _ : s) {
        // Read anew each round, because the round before changed the record and AlterLembrete is
        // given the old one as it stands. The reading is part of the time.
        TLembrete old;
        ReadLembrete(LembreteIndex.Count() / 2, old);
        // Moves the date by 0.0001 day, about 9 seconds, while the fixture's entries lie 0.01 day
        // apart.
        AlterLembrete(old, text(old.DateTime + 0.0001, TextSize));
    }
}
void BM_AlterOtherSize(benchmark::State& s) {
    openStore(int(s.range(0)));
    int size = TextSize;
    for (auto _ : s) {
        TLembrete old;
        ReadLembrete(LembreteIndex.Count() / 2, old);
        // Alternates 61, 60, 61 and so on, so that successive rounds do not write the same length;
        // the date stays as it was.
        size = size == TextSize ? TextSize + 1 : TextSize;
        AlterLembrete(old, text(old.DateTime, size));
    }
}
void BM_DeleteLembrete(benchmark::State& s) {
    openStore(int(s.range(0)));
    for (auto _ : s) {
        TLembrete old;
        ReadLembrete(LembreteIndex.Count() / 2, old);
        DeleteLembrete(old);
        s.PauseTiming();
        AddLembrete(text(old.DateTime, TextSize)); // keep the size of the store
        s.ResumeTiming();
    }
}

// ---- Baselines: the same bytes, moved by hand ----------------------------------------------
void BM_Base_ReadIndex(benchmark::State& s) {
    Fixture& f = fixture(int(s.range(0)));
    for (auto _ : s) {
        QFile file(f.path("/dados/tq2003.idx"));
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll().size());
    }
}
// Searches bare doubles holding the same dates as the fixture's index, 8 bytes a key instead of 20
// bytes an entry.
void BM_Base_LowerBound(benchmark::State& s) {
    const int n = int(s.range(0));
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[size_t(i)] = 45000.0 + i / 100.0;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> key(45000.0, 45000.0 + n / 100.0);
    for (auto _ : s)
        benchmark::DoNotOptimize(std::lower_bound(v.begin(), v.end(), key(rng)));
}
// Replaces a file so that a crash leaves either the old or the new one: write a temporary file,
// sync it, rename it over the target. The base.* names lie beside the dados folder, so the store's
// own files are not touched.
void writeSyncRename(const QString& dir, const QByteArray& bytes) {
    const QByteArray tmp = QFile::encodeName(dir + QStringLiteral("/base.tmp"));
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.constData(), size_t(bytes.size())));
    ::fdatasync(fd);
    ::close(fd);
    ::rename(tmp.constData(), QFile::encodeName(dir + QStringLiteral("/base.idx")).constData());
    // The rename is a change to the directory, so the directory needs a sync of its own to make it
    // last.
    const int d = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY);
    ::fsync(d);
    ::close(d);
}
void BM_Base_WriteIndex(benchmark::State& s) {
    Fixture& f = fixture(int(s.range(0)));
    // The whole index, even though the operations compared with it change a single reminder: 1,000
    // reminders make 20,000 bytes.
    const QByteArray bytes(qsizetype(s.range(0)) * 20, 'i');
    for (auto _ : s)
        writeSyncRename(f.dir.path(), bytes);
}
void BM_Base_CopyDataWriteIndex(benchmark::State& s) {
    Fixture& f = fixture(int(s.range(0)));
    const QByteArray bytes(qsizetype(s.range(0)) * 20, 'i');
    const QString copy = f.dir.path() + QStringLiteral("/base.dat");
    for (auto _ : s) {
        QFile::remove(copy);
        // Copies the store's data file as it is now, including what earlier benchmarks added, in
        // pieces of 1 MiB; the index written after it has the fixture's nominal size.
        QFile in(f.path("/dados/tq2003.dat"));
        in.open(QIODevice::ReadOnly);
        const int out =
            ::open(QFile::encodeName(copy).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QByteArray buf;
        while (!(buf = in.read(1 << 20)).isEmpty())
            benchmark::DoNotOptimize(::write(out, buf.constData(), size_t(buf.size())));
        ::fdatasync(out);
        ::close(out);
        writeSyncRename(f.dir.path(), bytes);
    }
}

// ---- A batch: 10,000 reminders added as one step ----------------------------------------
constexpr int BatchSize = 10000;

// The fixed seed gives the same records on every call, with dates scattered over the fixture's
// whole span instead of gathered at one end. For an empty store the max keeps a span of 0.01 day,
// so the dates still differ.
std::vector<TLembrete> batchRecords(int storeSize) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> when(45000.0, 45000.0 + std::max(storeSize, 1) / 100.0);
    std::vector<TLembrete> records;
    records.reserve(BatchSize);
    for (int i = 0; i < BatchSize; ++i)
        records.push_back(text(when(rng), TextSize));
    return records;
}
// The fixture's files as they were made (a batch only appends to the data file and replaces
// the index).
void resetStore(Fixture& f) {
    // The store is closed before its files change beneath it and opened again to load them. Every
    // fixture text has the same length, so cutting the data file at n * 60 bytes, 6,000,000 for n
    // = 100,000, drops just what was appended.
    CloseStore();
    f.write(QStringLiteral("/dados/tq2003.idx"), f.indexBytes());
    const int dat = ::open(QFile::encodeName(f.path("/dados/tq2003.dat")).constData(), O_WRONLY);
    benchmark::DoNotOptimize(::ftruncate(dat, off_t(f.n) * TextSize));
    ::fsync(dat);
    ::close(dat);
    OpenStore();
}
void BM_AddLembretes10k(benchmark::State& s) {
    Fixture& f = fixture(int(s.range(0)));
    const std::vector<TLembrete> records = batchRecords(f.n);
    for (auto _ : s) {
        s.PauseTiming();
        // Without this each round would start with 10,000 more reminders than the one before.
        resetStore(f);
        s.ResumeTiming();
        AddLembretes(records);
    }
    s.counters["index_MB"] = double(LembreteIndex.Items.capacity() * sizeof(TIndexEntry)) / 1e6;
}
// The two files written once: the batch's texts appended to the data file and synced, the
// whole new index written, synced and renamed.
void BM_Base_WriteBothFiles(benchmark::State& s) {
    Fixture& f = fixture(int(s.range(0)));
    const QByteArray texts(qsizetype(BatchSize) * TextSize, 'y');
    // The index as it is after the batch: for n = 100,000 it has 110,000 entries, 2.2 MB, beside
    // 600,000 bytes of texts.
    const QByteArray index(qsizetype(f.n + BatchSize) * 20, 'i');
    const QByteArray dat = QFile::encodeName(f.dir.path() + QStringLiteral("/base.dat"));
    for (auto _ : s) {
        // Removed untimed, so each round appends to a new file and the file does not grow from
        // round to round.
        s.PauseTiming();
        ::unlink(dat.constData());
        s.ResumeTiming();
        const int fd = ::open(dat.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        benchmark::DoNotOptimize(::write(fd, texts.constData(), size_t(texts.size())));
        ::fdatasync(fd);
        ::close(fd);
        writeSyncRename(f.dir.path(), index);
    }
}

// Expands to calls chained onto what BENCHMARK returns, which is why a further Unit can follow it;
// the last one set wins.
#define SIZES ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)
// Benchmarks run in the order registered. These two come before those that add reminders, so both
// meet the index with the fixture's own count.
BENCHMARK(BM_Base_ReadIndex) SIZES;
BENCHMARK(BM_OpenStore) SIZES;
BENCHMARK(BM_Base_LowerBound) SIZES->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SearchIndex) SIZES->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Base_WriteIndex) SIZES;
BENCHMARK(BM_AddLembrete) SIZES;
BENCHMARK(BM_AlterSameSize) SIZES;
BENCHMARK(BM_Base_CopyDataWriteIndex) SIZES;
BENCHMARK(BM_AlterOtherSize) SIZES;
BENCHMARK(BM_DeleteLembrete) SIZES;
// Starts at 0 instead of 1000, to include a batch into an empty store.
#define BATCH_SIZES ->Arg(0)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Base_WriteBothFiles) BATCH_SIZES;
BENCHMARK(BM_AddLembretes10k) BATCH_SIZES;

// Collects the times so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Real time per iteration in nanoseconds, under keys such as "BM_OpenStore/1000"; one common
    // unit lets any two be divided.
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // With --benchmark_repetitions the mean stands for the benchmark.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
            // A later run with the same key overwrites the earlier, so with repetitions the mean,
            // reported after the single runs, is what remains.
            ns[r.run_name.function_name + "/" + r.run_name.args] =
                r.GetAdjustedRealTime() * unitNs(r.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    static double unitNs(benchmark::TimeUnit u) {
        switch (u) {
        case benchmark::kNanosecond:
            return 1;
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kSecond:
            return 1e9;
        }
        return 1;
    }
};
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A message box during the run ends it with status 1 and its text on stderr. The return after
    // exit only gives the lambda its int result.
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
        std::fprintf(stderr, "store_bench: %s\n", qPrintable(r.text));
        std::exit(1);
        return 0;
    });
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each operation with its baseline, by registered name; a new benchmark needs a line here to
    // appear in the table.
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_OpenStore", "BM_Base_ReadIndex"},
        {"BM_SearchIndex", "BM_Base_LowerBound"},
        {"BM_AddLembrete", "BM_Base_WriteIndex"},
        {"BM_AlterSameSize", "BM_Base_WriteIndex"},
        {"BM_AlterOtherSize", "BM_Base_CopyDataWriteIndex"},
        {"BM_DeleteLembrete", "BM_Base_CopyDataWriteIndex"},
        {"BM_AddLembretes10k", "BM_Base_WriteBothFiles"}};
    std::printf("\n%-20s %10s %10s %10s %10s\n", "ratio to baseline", "0", "1000", "100000",
                "1000000");
    for (auto [op, base] : pairs) {
        // Skips the "BM_" prefix.
        std::printf("%-20s", op + 3);
        // Sizes as text, since they complete the reporter's keys. A dash marks a pair not
        // measured: single operations have no size 0, the batch has no 1000, and a filter may
        // leave out either side.
        for (const char* n : {"0", "1000", "100000", "1000000"}) {
            const auto a = reporter.ns.find(std::string(op) + "/" + n);
            const auto b = reporter.ns.find(std::string(base) + "/" + n);
            if (a == reporter.ns.end() || b == reporter.ns.end() || b->second <= 0)
                std::printf(" %10s", "-");
            else
                std::printf(" %10.2f", a->second / b->second);
        }
        std::printf("\n");
    }
    // Destroying the fixtures removes their temporary folders, here while the application object
    // still exists and not at static destruction.
    fixtures().clear();
    benchmark::Shutdown();
    return 0;
}
