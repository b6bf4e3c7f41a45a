// The first upload of N reminders (every one a PUT) to an empty calendar on Radicale 3 and
// Xandikos on loopback, with 1, 2 and 4 requests in flight (TOptions::Parallel), each through a
// relay that counts the connections the run opened; the baseline is one curl process sending
// the same kind of bodies one after the other (on one connection where the server keeps it).
//
//   net_bench [--puts=N] [Google Benchmark's options]     (N = 500 by default: about 2 minutes)
#include "platform/paths.h"
#include "store/tq30_data.h"
#include "sync/item.h"
#include "sync/tq30_sync.h"
#include "tests/hostile/fake_caldav.h"
#include "tests/sync/radicale.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Two benchmarks upload the same number of items, one through the sync engine and one through
// curl, and main prints their times side by side. Each run picks a server by index, makes a new
// calendar on it, and pushes its seconds into figures under a key such as "Radicale/2" or
// "Radicale/curl". After the runs, main looks those keys up again to print the ratios. putCount is
// shared by both benchmarks and by the table, so main sets it before anything runs.
int putCount = 500;

using synctest::DavServer;

// The benchmarks' first argument indexes both this array and KindNames, so the two must keep the
// same order.
const DavServer::Kind Kinds[] = {DavServer::Kind::Radicale, DavServer::Kind::Xandikos};
const char* const KindNames[] = {"Radicale", "Xandikos"};

std::map<int, std::unique_ptr<DavServer>> started;

// Starts a server the first time its kind is asked for and hands the same one to later runs, so
// start-up falls outside the measured uploads. The index is not checked: kind must be 0 or 1.
DavServer& server(int kind) {
    std::unique_ptr<DavServer>& s = started[kind];
    if (!s) s = std::make_unique<DavServer>(DavServer::Tls::Off, Kinds[kind]);
    return *s;
}

// Shared by both benchmarks: the servers outlive a run, so each run needs a calendar name not used
// before (net1, net2 and so on) to start empty.
int calendars = 0;

// Seconds of each figure, summed over repetitions, for the table at the end.
std::map<std::string, std::vector<double>> figures;

// The day stays within 1 to 28, so the date exists in every month. For i = 30 this gives 3 July
// 2027, 06:30. Date and time repeat from i = 840, but the number in the text still tells the
// records apart.
std::vector<TLembrete> reminders(int n) {
    std::vector<TLembrete> out;
    for (int i = 0; i < n; ++i) {
        TLembrete r;
        r.DateTime = EncodeDate(2027, 1 + i % 12, 1 + i % 28) + EncodeTime(i % 24, i % 60);
        r.Text = "Lembrete de teste número " + QByteArray::number(i);
        r.TextLength = uint16_t(r.Text.size());
        out.push_back(r);
    }
    return out;
}

// The calendar's URL as reached through the relay.
QUrl throughRelay(QUrl calendar, const fake::TRelay& relay) {
    // Only the port changes; host and path stay as the server gave them. The relay must outlive
    // the requests made to this URL.
    calendar.setPort(QUrl(QString::fromUtf8(relay.root())).port());
    return calendar;
}

// range(0): the server (0 Radicale, 1 Xandikos); range(1): requests in flight.
void BM_FirstUpload(benchmark::State& state) {
    const int kind = int(state.range(0));
    const int parallel = int(state.range(1));
    DavServer& on = server(kind);
    for (auto _ : state) {
        state.PauseTiming();
        fake::TRelay relay(on.port());
        // A new directory for each iteration gives the store no records from an earlier run. It
        // must be set before OpenStore, and the store is closed before the directory goes.
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("dados"));
        platform::SetProgramDir(dir.path() + QLatin1Char('/'));
        OpenStore();
        AddLembretes(reminders(putCount));
        const QUrl calendar =
            throughRelay(on.makeCalendar(QStringLiteral("net%1").arg(++calendars)), relay);
        davsync::TConfig config;
        config.Account.Server = calendar;
        config.Account.User = DavServer::User;
        config.Calendar = calendar;
        config.CalendarName = QStringLiteral("net");
        davsync::SaveConfig(config);
        davsync::TOptions options;
        options.Parallel = parallel;
        state.ResumeTiming();
        // The table needs its own clock: relay and dir are destroyed after ResumeTiming, so the
        // library's time includes their cleanup and s does not.
        QElapsedTimer t;
        t.start();
        const davsync::TResult r = davsync::RunToEnd(config, DavServer::Password, options);
        const double s = double(t.nsecsElapsed()) * 1e-9;
        state.PauseTiming();
        CloseStore();
        platform::SetProgramDir({});
        figures[std::string(KindNames[kind]) + "/" + std::to_string(parallel)].push_back(s);
        // Two seconds for 500 uploads gives 4 ms.
        state.counters["ms_per_put"] = s * 1e3 / putCount;
        state.counters["connections"] = relay.accepted();
        if (!r.ok() || r.Sent != putCount) state.SkipWithError(qPrintable(davsync::Summary(r)));
        state.ResumeTiming();
    }
}

// One curl process PUTting N items of the same shape (If-None-Match: *), one after the other.
void BM_CurlUpload(benchmark::State& state) {
    const int kind = int(state.range(0));
    DavServer& on = server(kind);
    const std::vector<TLembrete> records = reminders(putCount);
    for (auto _ : state) {
        state.PauseTiming();
        fake::TRelay relay(on.port());
        const QUrl calendar =
            throughRelay(on.makeCalendar(QStringLiteral("net%1").arg(++calendars)), relay);
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("curl.conf")));
        config.open(QIODevice::WriteOnly);
        config.write("silent\nfail\nuser = \"" + DavServer::User.toUtf8() + ':' +
                     DavServer::Password.toUtf8() +
                     "\"\nheader = \"If-None-Match: *\"\n"
                     // Not waiting a second for a "100 Continue" Radicale never sends.
                     "header = \"Expect:\"\n"
                     "header = \"Content-Type: text/calendar; charset=utf-8\"\n");
        int n = 0;
        for (const TLembrete& r : records) {
            // Fresh ids keep If-None-Match: * from refusing an item as already present.
            const QByteArray uid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            const QString file = dir.filePath(QString::number(++n) + QStringLiteral(".ics"));
            QFile item(file);
            item.open(QIODevice::WriteOnly);
            item.write(davsync::NewItem(uid, davsync::LookOf(r)));
            item.close();
            // resolved() replaces whatever follows the last slash, so the calendar's URL has to
            // end in one for the item to land inside it.
            config.write("url = \"" +
                         calendar.resolved(QUrl(QString::fromLatin1(uid + ".ics"))).toEncoded() +
                         "\"\nupload-file = \"" + file.toUtf8() + "\"\noutput = \"/dev/null\"\n");
        }
        // Closing flushes the buffered lines to disk before curl reads them.
        config.close();
        QProcess curl;
        curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-K"), config.fileName()});
        // waitForFinished also returns false when curl could not be started, so a missing program
        // counts as a failure. The limit is one hour.
        const bool ok = curl.waitForFinished(3600000) && curl.exitCode() == 0;
        const double s = double(t.nsecsElapsed()) * 1e-9;
        state.PauseTiming();
        figures[std::string(KindNames[kind]) + "/curl"].push_back(s);
        state.counters["ms_per_put"] = s * 1e3 / putCount;
        state.counters["connections"] = relay.accepted();
        if (!ok) state.SkipWithError("curl");
        state.ResumeTiming();
    }
}

bool takeOption(const char* arg, const char* name, int& value) {
    const size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) != 0) return false;
    // Zero or text that is not a number becomes 1, since ms_per_put divides by this value.
    value = std::max(1, std::atoi(arg + len));
    return true;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v)
        sum += x;
    // A benchmark left out by a filter has no figures and shows as 0.
    return v.empty() ? 0 : sum / double(v.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int kept = 1;
    // Our option is taken out and the rest moved down in place, before the library reads argv.
    // kept never passes i, so no unread argument is overwritten.
    for (int i = 1; i < argc; ++i)
        if (!takeOption(argv[i], "--puts=", putCount)) argv[kept++] = argv[i];
    argc = kept;
    // One iteration is already a whole upload of putCount items.
    benchmark::RegisterBenchmark("FirstUpload", BM_FirstUpload)
        ->ArgsProduct({{0, 1}, {1, 2, 4}})
        ->ArgNames({"xandikos", "parallel"})
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("CurlUpload", BM_CurlUpload)
        ->DenseRange(0, 1)
        ->ArgName("xandikos")
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\nFirst upload of %d reminders, mean seconds (ratio to curl's one process):\n",
                putCount);
    for (const char* name : KindNames) {
        const double curl = mean(figures[std::string(name) + "/curl"]);
        std::printf("%-9s curl %7.2f", name, curl);
        // These strings must match the parallel values registered above, or their columns read 0.
        for (const char* p : {"1", "2", "4"}) {
            const double s = mean(figures[std::string(name) + "/" + p]);
            std::printf("   %s in flight %7.2f (%.2f)", p, s, curl > 0 ? s / curl : 0.0);
        }
        std::printf("\n");
    }
    // Destroys the servers while the QCoreApplication still exists, rather than during static
    // destruction after main.
    started.clear();
    return 0;
}
