// The sync against a real Radicale 3 on loopback, as ratios to baselines measured in the same
// run:
// - the first sync of N reminders (every one a PUT) against a plain loop of the same PUTs, one
//   at a time (Radicale's own limit: its PUT slows as the collection grows);
// - a sync with nothing changed, with a sync token, at 10 and at M reminders (the server's
//   items written straight into its storage, then linked by one first sync without PUTs).
//
//   TQ_SYNC_BENCH_N=2000 TQ_SYNC_BENCH_M=10000 sync_bench   (defaults: 200 and 2000)
#include "platform/paths.h"
#include "store/tq30_data.h"
#include "sync/item.h"
#include "sync/tq30_sync.h"
#include "tests/sync/radicale.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace {

int envCount(const char* name, int fallback) {
    const int n = qEnvironmentVariableIntValue(name);
    return n > 0 ? n : fallback;
}

synctest::Radicale& server() {
    static synctest::Radicale s;
    return s;
}

int calendars = 0;

std::vector<TLembrete> reminders(int n) {
    std::vector<TLembrete> out;
    for (int i = 0; i < n; ++i) {
        TLembrete r;
        r.DateTime = EncodeDate(2027, 1 + i % 12, 1 + i % 28) + EncodeTime(i % 24, i % 60);
        r.Repeat = uint8_t(i % RepeatCount);
        r.Text = "Lembrete de teste número " + QByteArray::number(i);
        r.TextLength = uint16_t(r.Text.size());
        out.push_back(r);
    }
    return out;
}

// A store of its own in this process, with the reminders, configured for a new calendar.
struct Machine {
    QTemporaryDir dir;
    QUrl calendar;
    explicit Machine(const std::vector<TLembrete>& records) {
        QDir(dir.path()).mkpath(QStringLiteral("dados"));
        platform::SetProgramDir(dir.path() + QLatin1Char('/'));
        OpenStore();
        AddLembretes(records);
        calendar = server().makeCalendar(QStringLiteral("bench%1").arg(++calendars));
        davsync::TConfig config;
        config.Account.Server = QUrl(server().root());
        config.Account.User = synctest::Radicale::User;
        config.Calendar = calendar;
        config.CalendarName = QStringLiteral("bench");
        davsync::SaveConfig(config);
    }
    ~Machine() {
        CloseStore();
        platform::SetProgramDir({});
    }
    davsync::TResult sync() {
        davsync::TConfig config;
        davsync::LoadConfig(config);
        davsync::TOptions options;
        options.TimeoutMs = 600000; // Radicale reads a collection written behind its back slowly
        davsync::TSyncRun run(config, synctest::Radicale::Password, options);
        davsync::TResult result;
        QEventLoop loop;
        QObject::connect(&run, &davsync::TSyncRun::finished, &loop, [&](const davsync::TResult& r) {
            result = r;
            loop.quit();
        });
        run.start();
        loop.exec();
        return result;
    }
};

void BM_FirstSync(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Machine m(reminders(n));
        state.ResumeTiming();
        const davsync::TResult r = m.sync();
        if (!r.ok() || r.Sent != n) state.SkipWithError(qPrintable(davsync::Summary(r)));
    }
}

void BM_PlainPuts(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<TLembrete> records = reminders(n);
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl calendar = server().makeCalendar(QStringLiteral("bench%1").arg(++calendars));
        state.ResumeTiming();
        for (int i = 0; i < n; ++i) {
            const QByteArray uid = "plain-" + QByteArray::number(i);
            const auto r =
                server().request("PUT", calendar.resolved(QUrl(QString::fromLatin1(uid + ".ics"))),
                                 davsync::NewItem(uid, davsync::LookOf(records[size_t(i)])),
                                 {{"If-None-Match", "*"}});
            if (r.status != 201) state.SkipWithError("PUT");
        }
    }
}

void BM_NothingChanged(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<TLembrete> records = reminders(n);
    Machine m(records);
    // The same items straight into the server's storage: the first sync links them, no PUTs.
    const QString folder = server().storage() + m.calendar.path().section(QLatin1Char('/'), -2, -2);
    for (int i = 0; i < n; ++i) {
        QFile f(folder + QStringLiteral("/item%1.ics").arg(i));
        f.open(QIODevice::WriteOnly);
        f.write(
            davsync::NewItem("item-" + QByteArray::number(i), davsync::LookOf(records[size_t(i)])));
    }
    const davsync::TResult first = m.sync();
    if (!first.ok() || first.Sent != 0 || first.Received != 0)
        state.SkipWithError(qPrintable(davsync::Summary(first)));
    for (auto _ : state) {
        const davsync::TResult r = m.sync();
        if (!r.ok() || r.Sent + r.Received + r.Altered + r.Deleted != 0)
            state.SkipWithError(qPrintable(davsync::Summary(r)));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int n = envCount("TQ_SYNC_BENCH_N", 200);
    const int m = envCount("TQ_SYNC_BENCH_M", 2000);
    benchmark::RegisterBenchmark("PlainPuts", BM_PlainPuts)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("FirstSync", BM_FirstSync)
        ->Arg(n)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("NothingChanged", BM_NothingChanged)
        ->Arg(10)
        ->Arg(m)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
