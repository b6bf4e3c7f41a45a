// Drives the store from outside, for the crash and full-disk tests:
//   store_driver DIR run     performs a fixed series of changes on the store in DIR/dados,
//                            printing the whole store after each one ("state N: ...")
//   store_driver DIR dump    opens the store and prints it ("state: ...")
//   store_driver DIR more    one alter that changes a text's size and one delete, then dump
//   store_driver DIR start   ends before touching the store (to count the calls of start-up)
//   store_driver DIR due     adds a weekly reminder due a minute ago (for the system test)
//   store_driver DIR pause K an add, an alter, a delete and two batches that stop before their
//                            K-th file step, print "paused" and go on when a line comes on standard
//                            input
//   store_driver DIR config  saves settings of its own; "configdump" prints the settings read
// A store error prints its message to standard error and ends with code 1, as the program does.
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "store/fileops.h"
#include "store/tq30_data.h"

#include <QCoreApplication>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
QByteArray dump() {
    QByteArray out;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out += QByteArray::number(r.DateTime, 'f', 6) + '|' + QByteArray::number(r.Repeat) + '|' +
               r.Text + ';';
    }
    return out;
}

// TQ_DRIVER_PAD=n makes every text n bytes longer (the full-disk test needs larger files).
QByteArray pad() {
    return QByteArray(qEnvironmentVariableIntValue("TQ_DRIVER_PAD"), '.');
}

TLembrete rec(double when, const QByteArray& text, uint8_t repeat) {
    TLembrete r;
    r.DateTime = when;
    r.Text = text + pad();
    r.Repeat = repeat;
    return r;
}

TLembrete at(int i) {
    TLembrete r;
    ReadLembrete(i, r);
    return r;
}

// Deletes the first reminder, alters the second (longer) and the last (to empty), adds one at
// the second one's moment.
bool applyMixedBatch() {
    TStoreBatch b;
    b.Deletes = {at(0)};
    b.Alters = {{at(1), rec(at(1).DateTime, "Lote alterado, mais longo", RepeatWeekly)},
                {at(LembreteIndex.Count() - 1), rec(45000.5, "", RepeatNone)}};
    b.Adds = {rec(at(1).DateTime, "Lote novo", RepeatYearly)};
    if (ApplyBatch(b)) return true;
    std::fprintf(stderr, "batch refused\n");
    return false;
}

QByteArray restoreIndex() {
    QByteArray idx;
    const TIndexEntry e[] = {{46000.25, 0, 0, 5, 1, 0},
                             {46001.5, 0, 5, 11, 2, 0},
                             {46002, 0, 16, 4, 4, 0},
                             {46004, 0, -1, 6, 3, 0}}; // a damaged offset: no text of its own
    idx.append(reinterpret_cast<const char*>(e), sizeof e);
    return idx;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGXFSZ, SIG_IGN); // past a file-size limit, writes fail as on a full disk
    if (argc < 3) {
        std::fprintf(stderr, "usage: store_driver DIR run|dump|more|due|start|pause K|config\n");
        return 2;
    }
    if (QByteArray(argv[2]) == "start") return 0;
    if (QByteArray(argv[2]) == "config") {
        SaveConfig(TConfig{0x112233, 0x445566, "/sons/meu som.wav", false});
        return 0;
    }
    if (QByteArray(argv[2]) == "configdump") {
        const TConfig c = LoadConfig();
        std::printf("config: %x|%x|%s|%d\n", unsigned(c.FrontColor), unsigned(c.BackColor),
                    c.WaveFile.constData(), int(c.ShowInfo));
        return 0;
    }
    platform::SetProgramDir(QString::fromLocal8Bit(argv[1]));
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
        std::fprintf(stderr, "message: %s\n", r.text.toUtf8().constData());
        return int(platform::IDOK);
    });
    OpenStore();
    const QByteArray mode = argv[2];
    if (mode == "due") {
        const TDateTime now = NowDateTime();
        int h, m;
        DecodeTime(now - 1.0 / 1440, h, m);
        AddLembrete(rec(std::floor(now - 1.0 / 1440) + EncodeTime(h, m),
                        "Lembrete do teste de sistema", RepeatWeekly));
    }
    if (mode == "more" && LembreteIndex.Count() > 0) {
        AlterLembrete(at(0), rec(47000, "depois", RepeatNone));
        DeleteLembrete(at(LembreteIndex.Count() - 1));
    }
    if (mode == "pause") {
        const long pauseAt = argc > 3 ? std::atol(argv[3]) : 0;
        storefs::ResetSteps();
        storefs::SetStepHook([pauseAt](long step) {
            if (step == pauseAt) {
                std::printf("paused\n");
                std::fflush(stdout);
                char line[16];
                if (!std::fgets(line, sizeof line, stdin)) std::exit(3);
            }
            return false;
        });
        AddLembrete(rec(47000, "novo", RepeatNone));
        AlterLembrete(at(0), rec(47001, "novo e maior", RepeatDaily));
        DeleteLembrete(at(0));
        AddLembretes({rec(47002, "lote", RepeatNone), rec(45000, "outro", RepeatDaily)});
        if (LembreteIndex.Count() >= 3 && !applyMixedBatch()) return 1;
    }
    if (mode == "dump" || mode == "more" || mode == "due" || mode == "pause") {
        std::printf("state: %s\n", dump().constData());
        return 0;
    }
    int n = 0;
    auto state = [&] {
        std::printf("state %d: %s\n", n++, dump().constData());
        std::fflush(stdout);
    };
    state();
    AddLembrete(rec(45000.25, "Consulta no dentista", RepeatNone));
    state();
    AddLembrete(rec(45000.5, "Reuni\xe3o semanal", RepeatWeekly));
    state();
    AddLembrete(rec(45000.25,
                    "Rem\xe9"
                    "dio",
                    RepeatDaily));
    state();
    AddLembrete(rec(45010, "Anivers\xe1rio da Ana", RepeatYearly));
    state();
    // An empty text shares its offset with the one added after it; growing it moves that one.
    AddLembrete(rec(45020, "", RepeatNone));
    state();
    AddLembrete(rec(45021, "Depois do vazio", RepeatWeekly));
    state();
    AlterLembrete(at(4), rec(45020, "Agora com texto", RepeatNone));
    state();
    AlterLembrete(at(1), rec(45002.75, "Consulta no DENTISTA", RepeatMonthly)); // same size
    state();
    AlterLembrete(at(0), rec(45000.25,
                             "Rem\xe9"
                             "dio das oito horas",
                             RepeatDaily)); // longer
    state();
    AlterLembrete(at(2), rec(45000.5, "Curta", RepeatNone)); // shorter
    state();
    DeleteLembrete(at(1));
    state();
    ReplaceStoreFiles(restoreIndex(), "PrimoSegundo txtFim!");
    ReloadIndex();
    state();
    AlterLembrete(at(1), rec(46003, "Segundo texto maior", RepeatWeekly));
    state();
    DeleteLembrete(at(0));
    state();
    // The entry restored with a damaged offset gets a text of its own, then goes.
    AlterLembrete(at(LembreteIndex.Count() - 1), rec(46004, "consertado", RepeatYearly));
    state();
    DeleteLembrete(at(LembreteIndex.Count() - 1));
    state();
    // Batches: adds at moments already taken, then deletes, alters and adds in one step.
    AddLembretes({rec(45000.25, "Lote um", RepeatDaily), rec(46003, "Lote dois", RepeatNone),
                  rec(45000.25, "", RepeatNone), rec(46500, "Lote quatro", RepeatMonthly)});
    state();
    if (!applyMixedBatch()) return 1;
    state();
    return 0;
}
