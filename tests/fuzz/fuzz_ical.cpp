// Any bytes as an iCalendar file: refused, or items we can store.
#include "ical/tq30_ical.h"

#include <QCoreApplication>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    const ical::TImportedCalendar cal =
        ical::ReadCalendar(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!cal.Ok) {
        if (!cal.Items.empty() || cal.Error.isEmpty()) __builtin_trap();
        return 0;
    }
    for (const ical::TImportedItem& item : cal.Items) {
        if (item.Text.isEmpty() || item.Text.size() > MaxTextLength) __builtin_trap();
        if (item.Repeat >= RepeatCount) __builtin_trap();
        if (!(item.DateTime >= EncodeDate(1, 1, 1)) ||
            !(item.DateTime < EncodeDate(9999, 12, 31) + 1))
            __builtin_trap();
    }
    return 0;
}
