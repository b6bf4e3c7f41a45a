// The sync against a real CalDAV server on loopback (Radicale 3; Xandikos for the downloads),
// as ratios to baselines measured in the same run:
// - the first sync of N reminders (every one a PUT) against a plain loop of the same PUTs (the
//   engine's bodies, through the same HTTP client, with as many in flight as the engine sends,
//   and one at a time), each side on a fresh collection of its own: Radicale's PUT slows as
//   its collection grows;
// - a sync with nothing changed, with a sync token, at 10 and at M reminders (the server's
//   items written straight into its storage while it is stopped, then linked by one first sync
//   without PUTs), beside the server's own answer to the same sync-collection request and our
//   own CPU time.
//
// - the first sync of a store with no reminders from a collection of D items another client
//   wrote (straight into the server's storage), against curl fetching the same items the
//   fastest way the server offers (one calendar-query with every item's data), on Radicale and
//   on Xandikos; then syncs with nothing changed, the same collection with a tenth of its
//   items series (RRULEs) against one without. And the processor time of turning Radicale's
//   answer to the first sync's query of those D items (recorded once) into the store's
//   reminders, the items read on one thread and read ahead on several, against libical
//   parsing each item once.
// - a sync with nothing changed on each of the five servers the fixture starts (Radicale,
//   Xandikos, Cyrus, SabreDAV, SOGo), a collection of E phone items each, against curl's one
//   plain listing of the same collection (sync-collection with the token; PROPFIND of ETags on
//   SabreDAV, which has no sync-collection).
//
// - LoadState of the state of 10,000 and 50,000 entries (a first sync of as many phone items)
//   against reading the store of as many reminders; and a sync with nothing changed of U phone
//   items run by tq30-cmd (its peak memory, its time, LoadState's share of it).
//
//   sync_bench [--first=N] [--unchanged=M] [--download=D] [--each=E] [--memory=U]
//              [Google Benchmark's options]
//
// The defaults (N = 100, M = 1000, D = 1000, E = 1000, U = 1000) take a few minutes; N = 2000 and M
// = D = 10000 take about an hour, almost all of it the servers'.
#include "platform/paths.h"
#include "store/tq30_data.h"
#include "sync/dav.h"
#include "sync/item.h"
#include "sync/plan.h"
#include "sync/state.h"
#include "sync/store_access.h"
#include "sync/tq30_sync.h"
#include "tests/sync/radicale.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libical/ical.h>

namespace {

int firstCount = 100;
int unchangedCount = 1000;
int downloadCount = 1000;
int eachCount = 1000;
int memoryCount = 1000;

// Mean seconds of what each benchmark timed, for the table of ratios at the end.
std::map<std::string, double> figures;

using synctest::DavServer;

// Each kind started at its first use, and stopped (by PID) before main returns.
std::map<DavServer::Kind, std::unique_ptr<DavServer>> started;

DavServer& server(DavServer::Kind kind = DavServer::Kind::Radicale) {
    std::unique_ptr<DavServer>& s = started[kind];
    if (!s) s = std::make_unique<DavServer>(DavServer::Tls::Off, kind);
    return *s;
}

int calendars = 0;

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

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

davsync::TAccount account(DavServer& on = server()) {
    davsync::TAccount a;
    a.Server = QUrl(on.root());
    a.User = synctest::Radicale::User;
    return a;
}

// A store of its own in this process, with the reminders, configured for a new calendar.
struct Machine {
    QTemporaryDir dir;
    QUrl calendar;
    explicit Machine(const std::vector<TLembrete>& records, DavServer& on = server(),
                     const QUrl& existing = {}) {
        QDir(dir.path()).mkpath(QStringLiteral("dados"));
        platform::SetProgramDir(dir.path() + QLatin1Char('/'));
        OpenStore();
        AddLembretes(records);
        calendar = existing.isEmpty() ? on.makeCalendar(QStringLiteral("bench%1").arg(++calendars))
                                      : existing;
        davsync::TConfig config;
        config.Account = account(on);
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
        return davsync::RunToEnd(config, synctest::Radicale::Password, options);
    }
};

void BM_FirstSync(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Machine m(reminders(n));
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        const davsync::TResult r = m.sync();
        figures["FirstSync"] = double(t.nsecsElapsed()) * 1e-9;
        if (!r.ok() || r.Sent != n) state.SkipWithError(qPrintable(davsync::Summary(r)));
    }
}

// The PUTs of a first sync without the sync: a new UID each and its href made from it, the
// bodies made beforehand, sent through the engine's HTTP client with `parallel` in flight.
void BM_PlainPuts(benchmark::State& state) {
    const int n = int(state.range(0));
    const int parallel = int(state.range(1));
    const std::vector<TLembrete> records = reminders(n);
    for (auto _ : state) {
        state.PauseTiming();
        const QUrl calendar = server().makeCalendar(QStringLiteral("bench%1").arg(++calendars));
        std::vector<std::pair<QUrl, QByteArray>> puts;
        for (const TLembrete& r : records) {
            const QByteArray uid = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
            puts.emplace_back(calendar.resolved(QUrl(QString::fromLatin1(uid + ".ics"))),
                              davsync::NewItem(uid, davsync::LookOf(r)));
        }
        davsync::TDav dav(account(), synctest::Radicale::Password, 600000, nullptr);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        size_t next = 0;
        int inFlight = 0;
        int failed = 0;
        QEventLoop loop;
        std::function<void()> more = [&] {
            while (inFlight < parallel && next < puts.size()) {
                const auto& p = puts[next++];
                ++inFlight;
                dav.send("PUT", p.first, p.second,
                         {{"If-None-Match", "*"}, {"Content-Type", "text/calendar; charset=utf-8"}},
                         [&](const davsync::TReply& r) {
                             --inFlight;
                             if (r.Status != 201) ++failed;
                             more();
                         });
            }
            if (inFlight == 0 && next >= puts.size()) loop.quit();
        };
        more();
        loop.exec();
        figures["PlainPuts/" + std::to_string(parallel)] = double(t.nsecsElapsed()) * 1e-9;
        if (failed) state.SkipWithError("PUT");
    }
}

const QByteArray syncBody(const QByteArray& token) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<d:sync-collection xmlns:d=\"DAV:\"><d:sync-token>" +
           token +
           "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>"
           "</d:sync-collection>";
}

// Each iteration: the sync (timed), then the server's answer alone to the sync-collection
// request the sync sends (counter server_ms).
void BM_NothingChanged(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<TLembrete> records = reminders(n);
    Machine m(records);
    // The same items straight into the server's storage: the first sync links them, no PUTs.
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < n; ++i)
        files.emplace_back(
            QStringLiteral("item%1.ics").arg(i),
            davsync::NewItem("item-" + QByteArray::number(i), davsync::LookOf(records[size_t(i)])));
    if (!server().seed(m.calendar, files)) {
        state.SkipWithError("Radicale did not start again");
        return;
    }
    const davsync::TResult first = m.sync();
    if (!first.ok() || first.Sent != 0 || first.Received != 0)
        state.SkipWithError(qPrintable(davsync::Summary(first)));
    davsync::TState synced;
    davsync::LoadState(davsync::StatePath(), synced, nullptr);

    double wall = 0, cpu = 0, report = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpuSeconds();
        const davsync::TResult r = m.sync();
        cpu += threadCpuSeconds() - cpu0;
        wall += double(t.nsecsElapsed()) * 1e-9;
        if (!r.ok() || r.Sent + r.Received + r.Altered + r.Deleted != 0)
            state.SkipWithError(qPrintable(davsync::Summary(r)));
        state.PauseTiming();
        t.restart();
        const auto answer =
            server().request("REPORT", m.calendar, syncBody(synced.Token), {{"Depth", "1"}});
        report += double(t.nsecsElapsed()) * 1e-9;
        if (answer.status != 207) state.SkipWithError("REPORT");
        state.ResumeTiming();
    }
    const double k = double(state.iterations());
    state.counters["ours_cpu_ms"] = cpu / k * 1e3;
    state.counters["server_ms"] = report / k * 1e3;
    const std::string size = n == 10 ? "10" : "M";
    figures["NothingChanged/" + size] = wall / k;
    figures["OursCpu/" + size] = cpu / k;
    figures["Report/" + size] = report / k;
}

// An item as a phone writes it (its start in its zone, the zone's definition with it, an alarm);
// every tenth of `series` of them a series the store can't repeat by (every other week, the
// last Friday of the month).
QByteArray phoneItem(int i, bool series) {
    QByteArray rule;
    if (series)
        rule = i % 2 ? "RRULE:FREQ=WEEKLY;INTERVAL=2\r\n" : "RRULE:FREQ=MONTHLY;BYDAY=-1FR\r\n";
    const QByteArray n = QByteArray::number(i);
    const QByteArray start = QStringLiteral("%1%2%3T%4%5%6")
                                 .arg(series ? 2025 : 2027)
                                 .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                 .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                 .arg(i % 24, 2, 10, QLatin1Char('0'))
                                 .arg(i % 60, 2, 10, QLatin1Char('0'))
                                 .arg(0, 2, 10, QLatin1Char('0'))
                                 .toLatin1();
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\n"
           "BEGIN:VTIMEZONE\r\nTZID:America/Sao_Paulo\r\nBEGIN:STANDARD\r\n"
           "DTSTART:19700101T000000\r\nTZOFFSETFROM:-0300\r\nTZOFFSETTO:-0300\r\nTZNAME:-03\r\n"
           "END:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:telefone-" +
           n + "@exemplo\r\nDTSTAMP:20261201T000000Z\r\nDTSTART;TZID=America/Sao_Paulo:" + start +
           "\r\nDURATION:PT1H\r\n" + rule + "SUMMARY:Compromisso " + n +
           "\r\nDESCRIPTION:Levar os papéis do número " + n +
           "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Compromisso\r\n"
           "TRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

const QByteArray QueryAll =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query xmlns:d=\"DAV:\" "
    "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/><c:calendar-data/></d:prop>"
    "<c:filter><c:comp-filter name=\"VCALENDAR\"/></c:filter></c:calendar-query>";

// curl's fastest fetch of every item of the collection: one calendar-query with their data
// (faster than multigets and GETs on both servers), after the listing with a sync token a
// syncing client needs as well when `listing`; seconds, the answers to /dev/null.
double curlFetch(const QUrl& calendar, bool listing) {
    QStringList args;
    auto report = [&](const QByteArray& body) {
        if (!args.isEmpty()) args << QStringLiteral("--next");
        args << QStringLiteral("-sf") << QStringLiteral("-o") << QStringLiteral("/dev/null")
             << QStringLiteral("-u")
             << synctest::Radicale::User + QLatin1Char(':') + synctest::Radicale::Password
             << QStringLiteral("-X") << QStringLiteral("REPORT") << QStringLiteral("-H")
             << QStringLiteral("Depth: 1") << QStringLiteral("-H")
             << QStringLiteral("Content-Type: application/xml; charset=utf-8")
             << QStringLiteral("--data-binary") << QString::fromUtf8(body) << calendar.toString();
    };
    if (listing) report(syncBody({}));
    report(QueryAll);
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(3600000) || curl.exitCode() != 0) return -1;
    return double(t.nsecsElapsed()) * 1e-9;
}

// One collection of D phone items (a tenth of them series when range(1) is 1) on the server
// range(0) names (0 Radicale, 1 Xandikos): curl's fetches, the first sync of an empty store
// from it (timed: the benchmark's own figure), curl's fetches again (the mean of both is the
// baseline), then 5 syncs with nothing changed.
void BM_Download(benchmark::State& state) {
    const auto kind = state.range(0) ? DavServer::Kind::Xandikos : DavServer::Kind::Radicale;
    const int series = state.range(1) ? downloadCount / 10 : 0;
    DavServer& on = server(kind);
    if (!on.running()) {
        state.SkipWithError("the server did not start");
        return;
    }
    const std::string key = std::string(on.name()) + (series ? "/series" : "/plain");
    const QUrl calendar = on.makeCalendar(QStringLiteral("bench%1").arg(++calendars));
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < downloadCount; ++i)
        files.emplace_back(QStringLiteral("telefone-%1.ics").arg(i), phoneItem(i, i < series));
    if (!on.seed(calendar, files)) {
        state.SkipWithError("seeding the collection");
        return;
    }
    // The server's first look at items written behind its back (Radicale builds its cache
    // and, at the first listing with a token, its history of every item) is counted by
    // neither side.
    curlFetch(calendar, true);
    double curl = curlFetch(calendar, false), curlListing = curlFetch(calendar, true);
    for (auto _ : state) {
        Machine m({}, on, calendar);
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpuSeconds();
        const davsync::TResult first = m.sync();
        const double seconds = double(t.nsecsElapsed()) * 1e-9;
        state.counters["first_cpu_s"] = threadCpuSeconds() - cpu0;
        state.SetIterationTime(seconds);
        if (!first.ok() || first.Received != downloadCount)
            state.SkipWithError(qPrintable(davsync::Summary(first)));
        figures["Download/" + key] = seconds;
        curl = (curl + curlFetch(calendar, false)) / 2;
        curlListing = (curlListing + curlFetch(calendar, true)) / 2;
        double wall = 0;
        for (int i = 0; i < 5; ++i) {
            t.restart();
            const davsync::TResult r = m.sync();
            wall += double(t.nsecsElapsed()) * 1e-9;
            if (!r.ok() || r.Sent + r.Received + r.Altered + r.Deleted != 0)
                state.SkipWithError(qPrintable(davsync::Summary(r)));
        }
        figures["Unchanged/" + key] = wall / 5;
        state.counters["unchanged_ms"] = wall / 5 * 1e3;
    }
    figures["Curl/" + key] = curl;
    figures["CurlListing/" + key] = curlListing;
    state.counters["curl_s"] = curl;
    state.counters["curl_listing_s"] = curlListing;
}

// ---- A first download's processor time ------------------------------------------------------

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Radicale's answer to the first sync's query of a collection of D phone items (a tenth of
// them series, as BM_Download writes them), recorded once: the bytes the engine reads.
const QByteArray& recordedAnswer() {
    static QByteArray answer;
    if (!answer.isEmpty()) return answer;
    DavServer& on = server();
    const QUrl calendar = on.makeCalendar(QStringLiteral("gravada%1").arg(++calendars));
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < downloadCount; ++i)
        files.emplace_back(QStringLiteral("telefone-%1.ics").arg(i),
                           phoneItem(i, i < downloadCount / 10));
    if (!on.seed(calendar, files)) return answer;
    curlFetch(calendar, true); // (Radicale's first look at what was written behind its back)
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("resposta.xml"));
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sf"), QStringLiteral("-o"), file, QStringLiteral("-u"),
                synctest::Radicale::User + QLatin1Char(':') + synctest::Radicale::Password,
                QStringLiteral("-X"), QStringLiteral("REPORT"), QStringLiteral("-H"),
                QStringLiteral("Depth: 1"), QStringLiteral("-H"),
                QStringLiteral("Content-Type: application/xml; charset=utf-8"),
                QStringLiteral("--data-binary"),
                // (The engine's query of the events.)
                QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query "
                               "xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                               "<d:prop><d:getetag/><c:calendar-data/></d:prop><c:filter>"
                               "<c:comp-filter name=\"VCALENDAR\"><c:comp-filter "
                               "name=\"VEVENT\"/></c:comp-filter></c:filter></c:calendar-query>"),
                calendar.toString()});
    QFile read(file);
    if (curl.waitForFinished(3600000) && curl.exitCode() == 0 && read.open(QIODevice::ReadOnly))
        answer = read.readAll();
    return answer;
}

// The recorded answer turned into the store's reminders as a first sync does it (the
// multistatus read, its items by path, the plan, with the items read ahead on the cores there
// are when range(0) is 1, one by one when 0), against libical parsing each item once. Counters:
// the processor time of every thread and the wall time, in ms, of each.
void BM_FirstDownloadCpu(benchmark::State& state) {
    const QByteArray& answer = recordedAnswer();
    if (answer.isEmpty()) {
        state.SkipWithError("recording Radicale's answer");
        return;
    }
    const bool ahead = state.range(0) != 0;
    const QUrl calendar(QStringLiteral("http://127.0.0.1:5232/usuario/telefone/"));
    const QByteArray collection = davsync::HrefPath(calendar, "/usuario/telefone/");
    double cpu = 0, wall = 0, parseCpu = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = processCpuSeconds();
        const davsync::TMultistatus ms = davsync::ReadMultistatus(answer);
        davsync::TServerView view;
        view.Full = true;
        for (const davsync::TDavResponse& r : ms.Responses) {
            const QByteArray path = davsync::HrefPath(calendar, r.Href);
            view.Listed[path] = {r.ETag};
            if (!r.CalendarData.isEmpty()) view.Fetched[path] = {r.ETag, r.CalendarData};
        }
        davsync::TPlanOptions options;
        options.CollectionPath = collection;
        options.Now = QDateTime::currentSecsSinceEpoch();
        std::optional<davsync::TReadAhead> readAhead;
        if (ahead) readAhead.emplace(std::vector<davsync::TEntry>{}, view, options.Now);
        const davsync::TPlan plan = davsync::PlanRun({}, view, {}, {}, options);
        cpu += processCpuSeconds() - cpu0;
        wall += double(t.nsecsElapsed()) * 1e-9;
        if (!ms.Ok || int(plan.Batch.Adds.size()) != downloadCount)
            state.SkipWithError("the answer did not read as every item");
        // The least any reading costs: one parse of each item.
        const double parse0 = processCpuSeconds();
        icalerror_set_errors_are_fatal(0);
        for (const auto& [path, fetched] : view.Fetched)
            icalcomponent_free(icalparser_parse_string(fetched.Ics.constData()));
        parseCpu += processCpuSeconds() - parse0;
    }
    const double k = double(state.iterations());
    state.counters["cpu_ms"] = cpu / k * 1e3;
    state.counters["wall_ms"] = wall / k * 1e3;
    state.counters["parse_ms"] = parseCpu / k * 1e3;
    const std::string key = ahead ? "ahead" : "one";
    figures["DownloadCpu/" + key] = cpu / k;
    figures["DownloadWall/" + key] = wall / k;
    figures["ParseOnce/" + key] = parseCpu / k;
}

// The five servers the sync meets, in the order of DavServer::Kind.
const DavServer::Kind Servers[] = {DavServer::Kind::Radicale, DavServer::Kind::Xandikos,
                                   DavServer::Kind::Cyrus, DavServer::Kind::Sabre,
                                   DavServer::Kind::Sogo};

const QByteArray EtagsPropfind = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                                 "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop>"
                                 "</d:propfind>";

// curl's one plain listing, the least a client asks each time: a sync-collection with the
// token where the server keeps tokens, else (SabreDAV) a PROPFIND Depth 1 of ETags, with the
// login the server asks for; gzip offered as Qt offers it. Seconds; -1 unless answered 207.
double curlListing(DavServer& on, const QUrl& calendar, const QByteArray& token) {
    const bool digest = on.kind() == DavServer::Kind::Sabre;
    QStringList args{
        QStringLiteral("-s"), QStringLiteral("--compressed"),
        QStringLiteral("-o"), QStringLiteral("/dev/null"),
        QStringLiteral("-w"), QStringLiteral("%{http_code}"),
        QStringLiteral("-u"), DavServer::User + QLatin1Char(':') + DavServer::Password,
        QStringLiteral("-H"), QStringLiteral("Depth: 1"),
        QStringLiteral("-H"), QStringLiteral("Content-Type: application/xml; charset=utf-8")};
    if (digest) args << QStringLiteral("--digest");
    args << QStringLiteral("-X")
         << (token.isEmpty() ? QStringLiteral("PROPFIND") : QStringLiteral("REPORT"))
         << QStringLiteral("--data-binary")
         << QString::fromUtf8(token.isEmpty()
                                  ? EtagsPropfind
                                  : syncBody(QString::fromUtf8(token).toHtmlEscaped().toUtf8()))
         << calendar.toString();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0) return -1;
    const double seconds = double(t.nsecsElapsed()) * 1e-9;
    return curl.readAllStandardOutput() == "207" ? seconds : -1;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// Every sample of every repetition, for the medians of the table at the end.
struct Samples {
    std::vector<double> sync, curl, cpu;
};
std::map<std::string, Samples> samples;

// A sync with nothing changed on each server, beside curl's plain listing of it: one
// collection of `eachCount` phone items per server, seeded once a run (a PUT each on the
// servers that keep items in a database), a store linked to it by a first sync and two more
// (the first sync's query brings no token; the next listing does), then per iteration the
// sync (timed) and curl's listing with the token the sync keeps.
void BM_EachServer(benchmark::State& state) {
    DavServer& on = server(Servers[state.range(0)]);
    if (!on.running()) {
        state.SkipWithError("the server did not start");
        return;
    }
    static std::map<DavServer::Kind, QUrl> seeded;
    QUrl& calendar = seeded[on.kind()];
    if (calendar.isEmpty()) {
        const QUrl made = on.makeCalendar(QStringLiteral("cada%1").arg(++calendars));
        std::vector<std::pair<QString, QByteArray>> files;
        for (int i = 0; i < eachCount; ++i)
            files.emplace_back(QStringLiteral("telefone-%1.ics").arg(i), phoneItem(i, false));
        QElapsedTimer t;
        t.start();
        if (!on.seed(made, files)) {
            state.SkipWithError("seeding the collection");
            return;
        }
        std::fprintf(stderr, "%s: %d items seeded in %.1f s\n", on.name(), eachCount,
                     double(t.nsecsElapsed()) * 1e-9);
        calendar = made;
    }
    Machine m({}, on, calendar);
    const davsync::TResult first = m.sync();
    if (!first.ok() || first.Received != eachCount) {
        state.SkipWithError(qPrintable(davsync::Summary(first)));
        return;
    }
    auto unchanged = [](const davsync::TResult& r) {
        return r.ok() && r.Sent + r.Received + r.Altered + r.Deleted == 0;
    };
    for (int i = 0; i < 2; ++i) {
        const davsync::TResult r = m.sync();
        if (!unchanged(r)) {
            state.SkipWithError(qPrintable(davsync::Summary(r)));
            return;
        }
    }
    Samples& s = samples[on.name()];
    const size_t from = s.sync.size();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpuSeconds();
        const davsync::TResult r = m.sync();
        s.cpu.push_back(threadCpuSeconds() - cpu0);
        s.sync.push_back(double(t.nsecsElapsed()) * 1e-9);
        state.SetIterationTime(s.sync.back());
        if (!unchanged(r)) {
            state.SkipWithError(qPrintable(davsync::Summary(r)));
            return;
        }
        davsync::TState kept;
        davsync::LoadState(davsync::StatePath(), kept, nullptr);
        if (kept.Token.isEmpty() != (on.kind() == DavServer::Kind::Sabre)) {
            state.SkipWithError("a sync token where none was expected, or none");
            return;
        }
        s.curl.push_back(curlListing(on, calendar, kept.Token));
        if (s.curl.back() < 0) {
            state.SkipWithError("curl's listing");
            return;
        }
    }
    // This repetition's medians (Google Benchmark's own time is the mean of the syncs).
    auto mid = [from](const std::vector<double>& v) {
        return median(std::vector<double>(v.begin() + std::ptrdiff_t(from), v.end())) * 1e3;
    };
    state.counters["sync_ms"] = mid(s.sync);
    state.counters["curl_ms"] = mid(s.curl);
    state.counters["cpu_ms"] = mid(s.cpu);
    state.counters["ratio"] = mid(s.sync) / mid(s.curl);
}

// ---- The sync state's own cost ---------------------------------------------------------------

// Heap bytes in use (the allocator's count: what a load keeps, without the file's pages).
double heapBytes() {
    return double(mallinfo2().uordblks);
}

// A store of n reminders and the state a first sync of n phone items leaves (every entry
// another client's item, its copy kept), in a folder of their own, made once per size.
struct StateFixture {
    QTemporaryDir dir;
    QString statePath;
    double stateBytes = 0; // the state's files on disk
    double jsonBytes = 0;  // of which the state file itself
};

StateFixture& stateFixture(int n) {
    static std::map<int, std::unique_ptr<StateFixture>> made;
    std::unique_ptr<StateFixture>& f = made[n];
    if (f) return *f;
    f = std::make_unique<StateFixture>();
    QDir(f->dir.path()).mkpath(QStringLiteral("dados"));
    platform::SetProgramDir(f->dir.path() + QLatin1Char('/'));
    OpenStore();
    davsync::TState s;
    s.Collection = QStringLiteral("http://127.0.0.1:5232/usuario/telefone/");
    s.Token = "http://radicale.org/ns/sync/" + QByteArray(64, 'f');
    s.Zone = "America/Sao_Paulo";
    std::vector<TLembrete> records;
    const qint64 now = QDateTime(QDate(2027, 1, 1), QTime(12, 0)).toSecsSinceEpoch();
    for (int i = 0; i < n; ++i) {
        const QByteArray ics = phoneItem(i, false);
        const davsync::TServerItem item = davsync::ReadItem(ics, now);
        davsync::TEntry e;
        e.Href = "/usuario/telefone/telefone-" + QByteArray::number(i) + ".ics";
        e.Uid = item.Uid;
        e.ETag = '"' + QCryptographicHash::hash(ics, QCryptographicHash::Sha256).toHex() + '"';
        e.Hash = item.Hash;
        e.Raw = ics;
        e.Agree(item.Look);
        records.push_back(davsync::LembreteOf(item.Look));
        s.Entries.push_back(std::move(e));
    }
    AddLembretes(records);
    const std::vector<TLembrete> stored = davsync::ReadStore();
    for (size_t i = 0; i < s.Entries.size() && i < stored.size(); ++i)
        s.Entries[i].Offset = stored[i].TextOffset;
    CloseStore();
    f->statePath = davsync::StatePath();
    davsync::SaveState(f->statePath, s);
    for (const QFileInfo& file : QDir(f->dir.path() + QStringLiteral("/dados"))
                                     .entryInfoList({QStringLiteral("sincronizacao.*")}))
        f->stateBytes += double(file.size());
    f->jsonBytes = double(QFileInfo(f->statePath).size());
    platform::SetProgramDir({});
    return *f;
}

// LoadState of the state of n entries (counters: its files on disk and the heap the loaded
// state holds, in MB), and the baseline: the store of n reminders read as a run reads it.
void BM_StateLoad(benchmark::State& state) {
    const int n = int(state.range(0));
    StateFixture& f = stateFixture(n);
    double heap = 0, wall = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double before = heapBytes();
        davsync::TState s;
        QString error;
        if (!davsync::LoadState(f.statePath, s, &error) || int(s.Entries.size()) != n)
            state.SkipWithError(qPrintable(error));
        heap = heapBytes() - before;
        wall += double(t.nsecsElapsed()) * 1e-9;
    }
    state.counters["file_MB"] = f.stateBytes / 1e6;
    state.counters["json_MB"] = f.jsonBytes / 1e6;
    state.counters["heap_MB"] = heap / 1e6;
    figures["StateLoad/" + std::to_string(n)] = wall / double(state.iterations());
}

void BM_StoreRead(benchmark::State& state) {
    const int n = int(state.range(0));
    StateFixture& f = stateFixture(n);
    platform::SetProgramDir(f.dir.path() + QLatin1Char('/'));
    OpenStore();
    double wall = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const std::vector<TLembrete> all = davsync::ReadStore();
        wall += double(t.nsecsElapsed()) * 1e-9;
        if (int(all.size()) != n) state.SkipWithError("the store");
    }
    CloseStore();
    platform::SetProgramDir({});
    figures["StoreRead/" + std::to_string(n)] = wall / double(state.iterations());
}

// A sync with nothing changed of a store linked to a collection of `memoryCount` phone items on
// Radicale, run by tq30-cmd as a user runs it, under /usr/bin/time: its peak memory (maximum
// resident set) and its time, beside what LoadState alone takes of the same state in this
// process. A first sync downloads them, one more takes the token.
void BM_UnchangedRun(benchmark::State& state) {
    DavServer& on = server();
    const QUrl calendar = on.makeCalendar(QStringLiteral("memoria%1").arg(++calendars));
    std::vector<std::pair<QString, QByteArray>> files;
    for (int i = 0; i < memoryCount; ++i)
        files.emplace_back(QStringLiteral("telefone-%1.ics").arg(i), phoneItem(i, false));
    if (!on.seed(calendar, files)) {
        state.SkipWithError("seeding the collection");
        return;
    }
    files.clear();
    files.shrink_to_fit();
    const std::unique_ptr<synctest::Machine> m =
        synctest::ConfiguredMachine(QStringLiteral("memoria"), calendar);
    // Peak kB of one tq30-cmd sincronizar (-1 when it failed), its wall and CPU seconds.
    auto run = [&m](double& seconds, double& cpu) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TQ30_SENHA"), DavServer::Password);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m->folder() + QStringLiteral("run"));
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        // (SYNC_BENCH_WRAP, e.g. "heaptrack -o /tmp/run": a profiler around each run.)
        const QStringList wrap = QString::fromLocal8Bit(qgetenv("SYNC_BENCH_WRAP"))
                                     .split(QLatin1Char(' '), Qt::SkipEmptyParts);
        p.start(QStringLiteral("/usr/bin/time"),
                QStringList{QStringLiteral("-f"), QStringLiteral("maxrss %M cpu %U %S")} + wrap +
                    QStringList{m->folder() + QStringLiteral("tq30-cmd"),
                                QStringLiteral("sincronizar")});
        if (!p.waitForFinished(3600000) || p.exitCode() != 0) return -1.0;
        seconds = double(t.nsecsElapsed()) * 1e-9;
        const QByteArray err = p.readAllStandardError();
        const qsizetype at = err.lastIndexOf("maxrss ");
        if (at < 0) return -1.0;
        const QList<QByteArray> f = err.mid(at).simplified().split(' ');
        cpu = f.size() >= 5 ? f[3].toDouble() + f[4].toDouble() : 0;
        return f.value(1).toDouble();
    };
    double seconds = 0, cpu = 0;
    for (int i = 0; i < 2; ++i)
        if (run(seconds, cpu) < 0) {
            state.SkipWithError("tq30-cmd sincronizar");
            return;
        }
    std::fprintf(stderr, "the first sync of %d items: %.1f s\n", memoryCount, seconds);
    double kb = 0, wall = 0, cpuAll = 0;
    for (auto _ : state) {
        const double k = run(seconds, cpu);
        if (k < 0) state.SkipWithError("tq30-cmd sincronizar");
        kb = std::max(kb, k);
        wall += seconds;
        cpuAll += cpu;
    }
    const double k = double(state.iterations());
    // LoadState of that state alone, in this process.
    double load = 0;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        davsync::TState s;
        davsync::LoadState(m->folder() + QStringLiteral("dados/sincronizacao.estado"), s, nullptr);
        load += double(t.nsecsElapsed()) * 1e-9 / 3;
    }
    state.counters["maxrss_MB"] = kb / 1024;
    state.counters["run_ms"] = wall / k * 1e3;
    state.counters["cpu_ms"] = cpuAll / k * 1e3;
    state.counters["load_ms"] = load * 1e3;
    figures["UnchangedRun"] = wall / k;
    figures["UnchangedRunCpu"] = cpuAll / k;
    figures["UnchangedRunLoad"] = load;
}

void printRatio(const char* what, const std::string& a, const std::string& b) {
    if (!figures.count(a) || !figures.count(b) || figures[b] <= 0) return;
    std::printf("%-58s %10.3f s / %8.3f s = %6.2f\n", what, figures[a], figures[b],
                figures[a] / figures[b]);
}

bool takeOption(const char* arg, const char* name, int& value) {
    const size_t len = std::strlen(name);
    if (std::strncmp(arg, name, len) != 0) return false;
    value = std::max(1, std::atoi(arg + len));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int kept = 1;
    for (int i = 1; i < argc; ++i)
        if (!takeOption(argv[i], "--first=", firstCount) &&
            !takeOption(argv[i], "--unchanged=", unchangedCount) &&
            !takeOption(argv[i], "--download=", downloadCount) &&
            !takeOption(argv[i], "--each=", eachCount) &&
            !takeOption(argv[i], "--memory=", memoryCount))
            argv[kept++] = argv[i];
    argc = kept;
    if (qEnvironmentVariableIsEmpty("TQ30_CMD_EXE"))
        qputenv("TQ30_CMD_EXE",
                QFile::encodeName(QCoreApplication::applicationDirPath() + "/tq30-cmd"));
    const int parallel = davsync::TOptions{}.Parallel;
    benchmark::RegisterBenchmark("PlainPuts", BM_PlainPuts)
        ->Args({firstCount, parallel})
        ->Args({firstCount, 1})
        ->ArgNames({"n", "parallel"})
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("FirstSync", BM_FirstSync)
        ->Arg(firstCount)
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("NothingChanged", BM_NothingChanged)
        ->Arg(10)
        ->Arg(unchangedCount)
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Download", BM_Download)
        ->Args({0, 0})
        ->Args({0, 1})
        ->Args({1, 0})
        ->Args({1, 1})
        ->ArgNames({"xandikos", "series"})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("FirstDownloadCpu", BM_FirstDownloadCpu)
        ->Arg(0)
        ->Arg(1)
        ->ArgName("ahead")
        ->Iterations(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("EachServer", BM_EachServer)
        ->DenseRange(0, int(std::size(Servers)) - 1)
        ->ArgName("server")
        ->Iterations(15)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StateLoad", BM_StateLoad)
        ->Arg(10000)
        ->Arg(50000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("StoreRead", BM_StoreRead)
        ->Arg(10000)
        ->Arg(50000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("UnchangedRun", BM_UnchangedRun)
        ->Iterations(3)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    const std::string p = std::to_string(parallel);
    std::printf("\nRatios (wall time, same run):\n");
    printRatio(("first sync / plain PUTs, " + p + " at once").c_str(), "FirstSync",
               "PlainPuts/" + p);
    printRatio("first sync / plain PUTs, one at a time", "FirstSync", "PlainPuts/1");
    printRatio("nothing changed, M / 10", "NothingChanged/M", "NothingChanged/10");
    printRatio("  our CPU time, M / 10", "OursCpu/M", "OursCpu/10");
    printRatio("  the server's sync-collection answer, M / 10", "Report/M", "Report/10");
    for (const char* name : {"Radicale", "Xandikos"}) {
        const std::string n = name;
        printRatio(("first download / curl's calendar-query, " + n).c_str(),
                   "Download/" + n + "/plain", "Curl/" + n + "/plain");
        printRatio(("  the same, against curl's listing and query, " + n).c_str(),
                   "Download/" + n + "/plain", "CurlListing/" + n + "/plain");
        printRatio(("  a tenth series, against curl's query, " + n).c_str(),
                   "Download/" + n + "/series", "Curl/" + n + "/series");
        printRatio(("nothing changed, a tenth series / none, " + n).c_str(),
                   "Unchanged/" + n + "/series", "Unchanged/" + n + "/plain");
    }
    for (const char* key : {"one", "ahead"}) {
        const std::string k = key;
        printRatio(("first download's reading / one libical parse an item, CPU, " + k).c_str(),
                   "DownloadCpu/" + k, "ParseOnce/" + k);
        printRatio(("  the same, wall time, " + k).c_str(), "DownloadWall/" + k, "ParseOnce/" + k);
    }
    for (const char* n : {"10000", "50000"})
        printRatio(("state load / store read, " + std::string(n) + " entries").c_str(),
                   std::string("StateLoad/") + n, std::string("StoreRead/") + n);
    printRatio("  LoadState / the whole unchanged run (tq30-cmd)", "UnchangedRunLoad",
               "UnchangedRun");
    printRatio("  LoadState / the run's CPU time (tq30-cmd)", "UnchangedRunLoad",
               "UnchangedRunCpu");
    if (!samples.empty())
        std::printf("\nNothing changed at %d items / curl's listing (medians of %s):\n", eachCount,
                    "every iteration of every repetition");
    for (const auto& [name, s] : samples)
        std::printf("%-10s sync %8.1f ms (our CPU %6.1f ms) / curl %8.1f ms = %6.2f  (%zu)\n",
                    name.c_str(), median(s.sync) * 1e3, median(s.cpu) * 1e3, median(s.curl) * 1e3,
                    median(s.sync) / median(s.curl), s.sync.size());
    started.clear();
    return 0;
}
