// An index file and a data file of any content: the store opens them and reads every reminder,
// shows its date and time, then deletes and alters one.
#include "fuzz_common.h"
#include "store/tq30_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString dir = fuzz::ProgramFolder();
    const auto [idx, dat] = fuzz::Split(data, size);
    for (const char* leftover : {"tq2003.bkp", "tq2003.jnl", "tq2003.idx.tmp", "tq2003.dat.new"})
        QFile::remove(dir + "dados/" + leftover);
    fuzz::WriteFile(dir + "dados/tq2003.idx", idx);
    fuzz::WriteFile(dir + "dados/tq2003.dat", dat);
    try {
        OpenStore();
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            TLembrete r;
            ReadLembrete(i, r);
            if (r.Text.size() > r.TextLength) __builtin_trap();
            (void)DateToText(r.DateTime);
            (void)TimeToText(r.DateTime);
            if (i > 0 && LembreteIndex[i].DateTime < LembreteIndex[i - 1].DateTime)
                __builtin_trap();
            if (SearchIndex(LembreteIndex[i].DateTime) > i) __builtin_trap();
        }
        if (LembreteIndex.Count() > 0) {
            TLembrete r;
            ReadLembrete(0, r);
            DeleteLembrete(r);
        }
        if (LembreteIndex.Count() > 0) {
            TLembrete r, n;
            ReadLembrete(LembreteIndex.Count() - 1, r);
            n.DateTime = r.DateTime;
            n.Text = r.Text + "x";
            AlterLembrete(r, n);
        }
    } catch (const fuzz::Ended&) {
    }
    CloseStore();
    return 0;
}
