// Event files of any content: both lists load and every day of a leap year gets its text.
#include "calendar/eventos.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString dir = fuzz::ProgramFolder();
    ProgramPath = dir;
    const auto [santos, datas] = fuzz::Split(data, size);
    fuzz::WriteFile(dir + "dados/datas/santos.txt", santos);
    fuzz::WriteFile(dir + "dados/datas/datas.txt", datas);
    LoadDayEvents();
    const TDateTime first = EncodeDate(2024, 1, 1);
    for (int d = 0; d < 366; ++d) {
        const QByteArray text = DayEvents(first + d);
        if (!text.isEmpty() && (uint8_t(text.front()) <= 32 || uint8_t(text.back()) <= 32))
            __builtin_trap();
    }
    ReleaseDayEvents();
    return 0;
}
