// Date and time texts of any content under the three date orders, at any "today".
#include "fuzz_common.h"
#include "platform/clock.h"
#include "store/tq30_data.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ProgramFolder();
    if (size < 3) return 0;
    const QDate today = QDate(1900, 1, 1).addDays((data[0] | data[1] << 8) * 3);
    platform::SetClock([today] { return QDateTime(today, QTime(13, 7)); });
    static const char* const patterns[] = {"dd/MM/yyyy", "M/d/yy", "yyyy-MM-dd", "", "ee"};
    platform::SetShortDatePattern(QString::fromLatin1(patterns[data[2] % 5]));
    const QString text =
        QString::fromLatin1(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    const TDateTime d = TextToDate(text);
    const TDateTime t = TextToTime(text);
    if (!std::isfinite(d) || !std::isfinite(t) || t < 0 || t >= 1) __builtin_trap();
    if (text.size() == 10) {
        // Whatever was typed, the date shown again reads back as the same day.
        if (TextToDate(DateToText(d)) != d) __builtin_trap();
        int y, m, dd;
        DecodeDate(d, y, m, dd);
        if (y < 1900 || y > 9999) __builtin_trap();
    }
    if (text.size() == 4 && TextToTime(TimeToText(t)) != t) __builtin_trap();
    // Any value at all can be shown.
    double v;
    if (size >= 11) {
        memcpy(&v, data + 3, sizeof v);
        if (DateToText(v).size() != 10 || TimeToText(v).size() != 4) __builtin_trap();
    }
    return 0;
}
