// 1,000 reminders added through tq30-cmd while tq30 runs, beside 1,000 added straight through
// the store in this process (the baseline, same run). A middle line sends the same requests
// over the socket from this process, which tells the socket's share from the start of 1,000
// processes.
//
//   cmd_bench     (from a folder on a real disk; tq30 and tq30-cmd sit beside it)
#include "platform/localsocket.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "remote/tq30_remote.h"
#include "store/tq30_data.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <map>
#include <memory>

namespace {
constexpr int Adds = 1000;

void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo& f :
         source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (f.isDir())
            copyTree(f.filePath(), to + '/' + f.fileName());
        else
            QFile::copy(f.filePath(), to + '/' + f.fileName());
    }
}

// A folder with tq30, tq30-cmd and the shipped dados/ (event files, sounds), no reminders.
struct Install {
    QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/cmd-bench-XXXXXX")};
    Install() {
        copyTree(QCoreApplication::applicationDirPath() + QStringLiteral("/dados/datas"),
                 dir.path() + QStringLiteral("/dados/datas"));
        for (const char* exe : {"tq30", "tq30-cmd"}) {
            const QString from = QCoreApplication::applicationDirPath() + '/' + exe;
            const QString to = dir.path() + '/' + exe;
            QFile::copy(from, to);
            QFile::setPermissions(to, QFile::permissions(from));
        }
    }
    QString path(const char* name) const { return dir.path() + '/' + QLatin1String(name); }
    QString socket() const { return platform::CommandSocketPath(path("dados")); }
};

// tq30 running offscreen in its own folder, ready for commands.
struct RunningTq30 {
    Install install;
    QProcess process;
    bool ok = false;
    RunningTq30() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        // Nobody reads what it prints: a full pipe would stop it.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(install.path("tq30"), {QStringLiteral("MINIMIZE")});
        for (int i = 0; i < 300 && !ok; ++i) {
            QLocalSocket probe;
            probe.connectToServer(install.socket());
            ok = probe.waitForConnected(100);
            if (!ok) QThread::msleep(100);
        }
    }
    ~RunningTq30() {
        process.terminate();
        process.waitForFinished(20000);
    }
};

QByteArray dateOf(int i) {
    return QStringLiteral("%1/01/2025").arg(1 + i % 28, 2, 10, QLatin1Char('0')).toUtf8();
}
QByteArray timeOf(int i) {
    return QStringLiteral("%1:%2")
        .arg(i / 60 % 24, 2, 10, QLatin1Char('0'))
        .arg(i % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

void BM_Base_AddInProcess(benchmark::State& s) {
    Install install;
    platform::SetProgramDir(install.dir.path());
    OpenStore();
    for (auto _ : s) {
        for (int i = 0; i < Adds; ++i) {
            TLembrete r;
            r.DateTime = EncodeDate(2025, 1, 1 + i % 28) + EncodeTime(i / 60 % 24, i % 60);
            r.Text = "Lembrete de teste " + QByteArray::number(i);
            AddLembrete(r);
        }
    }
    CloseStore();
}

// The adds against a running tq30; add(i) returns an error text, empty when stored.
template <class Add> void addsToRunningCopy(benchmark::State& s, Add add) {
    RunningTq30 tq30;
    if (!tq30.ok) {
        s.SkipWithError("tq30 did not start");
        return;
    }
    for (auto _ : s) {
        for (int i = 0; i < Adds; ++i) {
            if (const QByteArray error = add(tq30, i); !error.isEmpty()) {
                s.SkipWithError(error.constData());
                break;
            }
        }
    }
}

void BM_AddThroughSocket(benchmark::State& s) {
    addsToRunningCopy(s, [](RunningTq30& tq30, int i) -> QByteArray {
        remote::TAnswer a;
        const remote::Sent sent = remote::SendRequest(
            tq30.install.socket(),
            {"novo", dateOf(i), timeOf(i), "nenhuma", "Lembrete de teste " + QByteArray::number(i)},
            a, 60000);
        return sent == remote::Sent::Answered && a.Code == 0 ? QByteArray() : a.Text + " ";
    });
}

void BM_AddThroughCmd(benchmark::State& s) {
    addsToRunningCopy(s, [](RunningTq30& tq30, int i) -> QByteArray {
        QProcess p;
        p.start(tq30.install.path("tq30-cmd"),
                {QStringLiteral("novo"), QString::fromUtf8(dateOf(i)), QString::fromUtf8(timeOf(i)),
                 QStringLiteral("Lembrete de teste %1").arg(i)});
        const bool ok = p.waitForFinished(60000) && p.exitCode() == 0;
        return ok ? QByteArray() : "tq30-cmd failed: " + p.readAllStandardError();
    });
}

// One round of 1,000 adds each; --benchmark_repetitions=N for more.
BENCHMARK(BM_Base_AddInProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AddThroughSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AddThroughCmd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Mean of the repetitions, by the benchmark's own name.
    std::map<std::string, std::pair<double, int>> ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto& [sum, n] = ms[r.run_name.function_name];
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
        std::fprintf(stderr, "cmd_bench: %s\n", qPrintable(r.text));
        std::exit(1);
        return 0;
    });
    // A runtime folder of its own: never the user's running tq30.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto mean = [&](const char* name) {
        const auto it = reporter.ms.find(name);
        return it == reporter.ms.end() ? 0.0 : it->second.first / it->second.second;
    };
    const double base = mean("BM_Base_AddInProcess");
    std::printf("\n1,000 adds, ratio to AddLembrete in this process:\n");
    for (const char* name : {"BM_AddThroughSocket", "BM_AddThroughCmd"}) {
        if (base <= 0 || mean(name) <= 0)
            std::printf("  %-22s -\n", name + 3);
        else
            std::printf("  %-22s %.2f\n", name + 3, mean(name) / base);
    }
    benchmark::Shutdown();
    return 0;
}
