// Any bytes as an iCalendar file: refused, or items we can store, every item accounted for.
//
// Structure-aware: two byte values the reader never needs act as repeat marks, so that short
// inputs reach the shapes that once hurt (hundreds of thousands of nested components, lines of
// megabytes) and the mutator can splice them into real calendars:
//   0xFE k  the next line (up to and with its '\n') 2^(k % 18) times
//   0xFD k  the next byte 2^(k % 22) times
// The whole is capped at 2 MiB: enough for a quadratic cost to pass the run's timeout, small
// enough for many runs a second.
#include "ical/tq30_ical.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace {

constexpr qsizetype MaxBytes = 2 * 1024 * 1024;

QByteArray expand(const uint8_t* data, size_t size) {
    QByteArray out;
    for (size_t i = 0; i < size && out.size() < MaxBytes;) {
        const uint8_t c = data[i];
        if ((c == 0xFE || c == 0xFD) && i + 2 < size) {
            const int k = data[i + 1];
            i += 2;
            QByteArray unit;
            if (c == 0xFD) {
                unit = QByteArray(1, char(data[i++]));
            } else {
                const uint8_t* end =
                    static_cast<const uint8_t*>(std::memchr(data + i, '\n', size - i));
                const size_t n = end ? size_t(end - (data + i)) + 1 : size - i;
                unit = QByteArray(reinterpret_cast<const char*>(data + i), qsizetype(n));
                i += n;
            }
            const qsizetype times = qsizetype(1) << (c == 0xFD ? k % 22 : k % 18);
            const qsizetype room = (MaxBytes - out.size()) / std::max<qsizetype>(1, unit.size());
            out += unit.repeated(std::min(times, room));
            continue;
        }
        out += char(c);
        ++i;
    }
    return out;
}

void check(bool ok) {
    if (!ok) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    const QByteArray bytes = expand(data, size);
    const ical::TImportedCalendar cal = ical::ReadCalendar(bytes);
    if (!cal.Ok) {
        check(cal.Items.empty() && !cal.Error.isEmpty() && cal.Ignored == 0 &&
              cal.Unreadable == 0 && cal.Past == 0);
        return 0;
    }
    for (const ical::TImportedItem& item : cal.Items) {
        check(!item.Text.isEmpty() && item.Text.size() <= MaxTextLength);
        check(item.Repeat < RepeatCount);
        check(!(item.Repeat != RepeatNone && item.RepeatDropped));
        check(item.DateTime >= EncodeDate(1, 1, 1) && item.DateTime < EncodeDate(9999, 12, 31) + 1);
    }
    check(cal.UnknownZone <= int(cal.Items.size()));
    // Every event and to-do of the calendars is read or counted, once.
    const ical::TParsedCalendar parsed = ical::ParseCalendar(bytes);
    check(parsed.Ok);
    check(int(parsed.Items.size()) ==
          int(cal.Items.size()) + cal.Ignored + cal.Unreadable + cal.Past);

    // Leaving the past out: nothing before the current minute, every other item as before.
    ical::TReadOptions options;
    options.SkipPast = true;
    options.Now = EncodeDate(2024, 3, 14) + EncodeTime(7, 30);
    const ical::TImportedCalendar future = ical::ReadCalendar(bytes, options);
    check(future.Ok && future.Ignored == cal.Ignored && future.Unreadable == cal.Unreadable);
    check(int(future.Items.size()) + future.Past == int(cal.Items.size()));
    for (const ical::TImportedItem& item : future.Items)
        check(item.DateTime >= options.Now - 0.5 / 1440 && item.Text.size() > 0);
    return 0;
}
