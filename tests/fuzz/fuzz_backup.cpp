// A backup file of any content: it is checked, and only a file that passes is restored; every
// restored reminder then reads whole from the data part.
#include "app/backup/tq30_backupfile.h"
#include "fuzz_common.h"
#include "store/tq30_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString dir = fuzz::ProgramFolder();
    const QString path = dir + "backup.tkp";
    fuzz::WriteFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    QByteArray idx, dat;
    if (!ReadBackupFile(path, idx, dat)) return 0;
    // What passed the check makes the same file again.
    const QByteArray again = MakeBackup(idx, dat);
    if (QByteArray(reinterpret_cast<const char*>(data),
                   qsizetype(std::min<size_t>(size, again.size()))) != again)
        __builtin_trap();
    try {
        OpenStore();
        if (!ReplaceStoreFiles(idx, dat)) __builtin_trap();
        ReloadIndex();
        if (LembreteIndex.Count() != idx.size() / 20) __builtin_trap();
        for (int i = 0; i < LembreteIndex.Count(); ++i) {
            TLembrete r;
            ReadLembrete(i, r);
            if (r.Text.size() != r.TextLength) __builtin_trap();
        }
    } catch (const fuzz::Ended&) {
        __builtin_trap(); // a checked backup never ends the program
    }
    CloseStore();
    return 0;
}
