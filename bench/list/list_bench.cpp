// Listing 1,000 and 100,000 reminders out of a store of 1,000,000, from the click on
// "Mostrar Lembretes" to the grid's first paint (offscreen). The store's two files are written
// directly, 1,000 reminders a day for 1,000 days.
#include "controls/dateedit.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "shell/tq30_shell.h"
#include "store/tq30_data.h"
#include "windows/tq30_list/tq30_list.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Days * PerDay gives the million records; ids and text numbers run from 0 to 999,999.
constexpr int Days = 1000;
constexpr int PerDay = 1000;
const TDateTime FirstDay = 45292; // 1 January 2024

TformList* list = nullptr;
bool painted = false;

// Raises painted when the watched viewport gets a paint event. Returning false lets the event go
// on to be drawn, and the processEvents call that delivers it returns only afterwards, so the
// drawing counts in the measured time.
class PaintSpy : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted = true;
        return false;
    }
};

bool WriteStore(const QString& dados) {
    QByteArray idx, dat;
    idx.reserve(Days * PerDay * int(sizeof(TIndexEntry)));
    dat.reserve(Days * PerDay * 24);
    for (int d = 0; d < Days; ++d) {
        for (int k = 0; k < PerDay; ++k) {
            const QByteArray text = "Lembrete " + QByteArray::number(d * PerDay + k);
            TIndexEntry e{};
            // Minute k of the day: k = 999 gives 16:39, so no reminder runs into the next day and
            // the dates rise through the whole index.
            e.DateTime = FirstDay + d + EncodeTime(k / 60, k % 60);
            e.Id = d * PerDay + k;
            // Taken before the text is appended, so it is the position where this text will begin.
            e.TextOffset = int32_t(dat.size());
            e.TextLength = uint16_t(text.size());
            e.Repeat = uint8_t(k % RepeatCount);
            idx.append(reinterpret_cast<const char*>(&e), sizeof e);
            dat.append(text);
        }
    }
    QFile fi(dados + QStringLiteral("tq2003.idx")), fd(dados + QStringLiteral("tq2003.dat"));
    return fi.open(QIODevice::WriteOnly) && fi.write(idx) == idx.size() &&
           fd.open(QIODevice::WriteOnly) && fd.write(dat) == dat.size();
}

// From the click to the first paint of the grid; each round starts from an empty list.
void BM_ListReminders(benchmark::State& state) {
    const int days = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Untimed: a range ten days before the first stored reminder empties the grid, and
        // processEvents delivers the paint this causes, so that it is not taken for the one being
        // measured.
        list->eInicio->SetDate(FirstDay - 10);
        list->eFim->SetDate(FirstDay - 10);
        list->bListarClick();
        QCoreApplication::processEvents();
        list->eInicio->SetDate(FirstDay + 200);
        // Both ends count: days = 1 gives the same day twice, days = 100 gives days 200 to 299,
        // inside the 1,000 stored.
        list->eFim->SetDate(FirstDay + 200 + days - 1);
        painted = false;
        state.ResumeTiming();

        list->bListarClick();
        while (!painted)
            QCoreApplication::processEvents();
    }
    if (list->ListedEntries.Count() != days * PerDay) state.SkipWithError("wrong count listed");
    state.counters["listed"] = list->ListedEntries.Count();
}
BENCHMARK(BM_ListReminders)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while QApplication is built, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    platform::SetApplicationTitle(QStringLiteral("Tavolim Quenar 3.0"));
    platform::SetShortDatePattern(QStringLiteral("dd/MM/yyyy"));
    platform::SetClock([] { return QDateTime(QDate(2024, 1, 1), QTime(9, 0)); });
    // Answers OK at once, since a box waiting for a click would hold up the run.
    platform::SetMessageBoxHandler(
        [](const platform::MessageBoxRequest&) { return int(platform::IDOK); });
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + QStringLiteral("/dados"));
    if (!WriteStore(dir.path() + QStringLiteral("/dados/"))) return 1;
    platform::SetProgramDir(dir.path() + QLatin1Char('/'));
    OpenStore();
    CloseGuard = true;

    list = new TformList;
    list->show();
    if (!QTest::qWaitForWindowExposed(list)) return 1;
    PaintSpy spy;
    list->gridLembretes->viewport()->installEventFilter(&spy);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete list;
    CloseStore();
    return 0;
}
