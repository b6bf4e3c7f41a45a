// An index file and a data file of any content: the store opens them and reads every reminder,
// shows its date and time, then deletes one and alters another. Every reminder the change is
// not about must read the same afterwards.
#include "fuzz_common.h"
#include "store/tq30_data.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
struct Seen {
    TDateTime when;
    uint8_t repeat;
    QByteArray text;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> readAll() {
    std::vector<Seen> all;
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        all.push_back({r.DateTime, r.Repeat, r.Text});
    }
    return all;
}

void expectSame(const std::vector<Seen>& expected, const char* after) {
    const std::vector<Seen> now = readAll();
    if (now.size() != expected.size()) {
        std::fprintf(stderr, "after %s: %zu reminders, %zu expected\n", after, now.size(),
                     expected.size());
        __builtin_trap();
    }
    for (size_t k = 0; k < now.size(); ++k) {
        // Dates compared by their bits: a date mended to day 0 stays day 0.
        if (std::memcmp(&now[k].when, &expected[k].when, sizeof(TDateTime)) != 0 ||
            now[k].repeat != expected[k].repeat || now[k].text != expected[k].text) {
            std::fprintf(stderr, "after %s: reminder %zu changed\n", after, k);
            __builtin_trap();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString dir = fuzz::ProgramFolder();
    const auto [idx, dat] = fuzz::Split(data, size);
    for (const char* leftover : {"tq2003.bkp", "tq2003.jnl", "tq2003.idx.tmp", "tq2003.dat.new"})
        QFile::remove(dir + "dados/" + leftover);
    fuzz::WriteFile(dir + "dados/tq2003.idx", idx);
    fuzz::WriteFile(dir + "dados/tq2003.dat", dat);
    try {
        OpenStore();
        std::vector<Seen> expected = readAll();
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            (void)DateToText(LembreteIndex[i].DateTime);
            (void)TimeToText(LembreteIndex[i].DateTime);
            if (expected[size_t(i)].text.size() > LembreteIndex[i].TextLength) __builtin_trap();
            if (i > 0 && LembreteIndex[i].DateTime < LembreteIndex[i - 1].DateTime)
                __builtin_trap();
            if (SearchIndex(LembreteIndex[i].DateTime) > i) __builtin_trap();
        }
        if (LembreteIndex.Count() > 0) {
            TLembrete r;
            ReadLembrete(0, r);
            DeleteLembrete(r);
            expected.erase(expected.begin());
            expectSame(expected, "the delete");
        }
        if (LembreteIndex.Count() > 0) {
            const int last = LembreteIndex.Count() - 1;
            TLembrete r, n;
            ReadLembrete(last, r);
            n.DateTime = r.DateTime;
            n.Text = r.Text + "x";
            AlterLembrete(r, n);
            // Moved in front of the reminders of the same moment, with its new text.
            expected.pop_back();
            const int at = SearchIndex(r.DateTime);
            expected.insert(expected.begin() + at, Seen{r.DateTime, 0, n.Text.left(MaxTextLength)});
            expectSame(expected, "the alter");
        }
    } catch (const fuzz::Ended&) {
    }
    CloseStore();
    return 0;
}
