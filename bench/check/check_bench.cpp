// The first reminder check after a start with 10 and with 10,000 overdue reminders (what an
// import of years of old reminders, or an old backup, leaves due at once): from the tick to
// the alarm windows on screen. The check opens at most MaxAlarmWindows of them, so the
// flood should cost little more than the 10. Reported as a ratio to the 10 of the same run.
#include "app/tq30_main.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/sound.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {

const TDateTime FirstDay = 43831; // 1 January 2020, years before the clock's day

// The two store files written directly: `count` one-off reminders, one an hour.
bool WriteStore(const QString& dados, int count) {
    QByteArray idx, dat;
    for (int i = 0; i < count; ++i) {
        const QByteArray text = "Lembrete antigo " + QByteArray::number(i);
        TIndexEntry e{};
        e.DateTime = FirstDay + i / 24 + EncodeTime(i % 24, 0);
        e.Id = i;
        e.TextOffset = int32_t(dat.size());
        e.TextLength = uint16_t(text.size());
        idx.append(reinterpret_cast<const char*>(&e), sizeof e);
        dat.append(text);
    }
    QFile fi(dados + QStringLiteral("tq2003.idx")), fd(dados + QStringLiteral("tq2003.dat"));
    return fi.open(QIODevice::WriteOnly) && fi.write(idx) == idx.size() &&
           fd.open(QIODevice::WriteOnly) && fd.write(dat) == dat.size();
}

// One round: a fresh start of the main window, the first tick, the windows closed again.
void BM_FirstCheck(benchmark::State& state) {
    const int overdue = int(state.range(0));
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + QStringLiteral("/dados"));
    if (!WriteStore(dir.path() + QStringLiteral("/dados/"), overdue)) {
        state.SkipWithError("store not written");
        return;
    }
    platform::SetProgramDir(dir.path() + QLatin1Char('/'));
    int opened = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!StartProgram({})) {
            state.SkipWithError("did not start");
            return;
        }
        QCoreApplication::processEvents();
        LastCheckedMinute = -1;
        state.ResumeTiming();

        formTQ30->timerChecaTimer();
        QCoreApplication::processEvents();

        state.PauseTiming();
        opened = int(WindowInventory().size()) - 1;
        FinishProgram();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["windows"] = opened;
    platform::SetProgramDir({});
}
BENCHMARK(BM_FirstCheck)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Prints each size's mean against the mean at 10 reminders.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.aggregate_name == "mean") means_[r.run_name.args] = r.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = means_.find("10");
        if (base == means_.end() || base->second <= 0) return;
        for (const auto& [args, t] : means_)
            std::printf("first check, %s overdue: %.2f times the 10\n", args.c_str(),
                        t / base->second);
    }

private:
    std::map<std::string, double> means_;
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and the one-copy lock of its own, never the user's.
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.filePath(QStringLiteral("run"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    // The offscreen platform's notes (no masks, no tray) would drown the figures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtFatalMsg || type == QtCriticalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });
    QApplication app(argc, argv);
    platform::SetShortDatePattern(QStringLiteral("dd/MM/yyyy"));
    platform::SetClock([] { return QDateTime(QDate(2024, 3, 14), QTime(9, 0, 5)); });
    platform::SetMessageBoxHandler(
        [](const platform::MessageBoxRequest&) { return int(platform::IDOK); });
    platform::SetPlayWaveHook([](const QString&) {});
    SetTrayAvailableProbe([] { return true; });

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
