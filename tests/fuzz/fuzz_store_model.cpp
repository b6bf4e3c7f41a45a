// The store against the model of tests/store/store_model.h, the fuzzer choosing the
// operations: any mismatch between what is stored and what the user meant is a finding.
#include "fuzz_common.h"
#include "tests/store/store_model.h"

#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString dir = fuzz::ProgramFolder();
    const QString dados = dir + QStringLiteral("dados/");
    for (const QString& f : QDir(dados).entryList(QDir::Files))
        QFile::remove(dados + f);
    OpenStore();
    size_t at = 0;
    storemodel::Runner runner(dados, [&](int n) {
        if (at >= size) return -1;
        return int(data[at++]) % n;
    });
    const QString error = runner.Run(200);
    CloseStore();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "store differs from the model: %s\n", qPrintable(error));
        __builtin_trap();
    }
    return 0;
}
