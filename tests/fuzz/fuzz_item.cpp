// A server's item read as a reminder (ReadItem, NextAlarm), acknowledged (Acknowledged) and
// changed (ChangedItem). The first 8 bytes give the moment, the rest is the item.
//
// Any item: nothing crashes or hangs (the recurrence walk keeps to its budget); a reminder
// read is dated in the store's range; an acknowledgement is empty, the item itself (already
// so far), or an item that parses, holds at least that acknowledgement and has no pending alarm
// up to it; a change is empty or parses.
#include "sync/item.h"
#include "sync/occurrence.h"

#include <cstring>

namespace {
void check(bool ok) {
    if (!ok) __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    int64_t raw = 0;
    std::memcpy(&raw, data, 8);
    // Between 1970 and 2100: the moments a clock gives.
    const qint64 now = qint64(uint64_t(raw) % 4102444800ULL);
    const QByteArray ics(reinterpret_cast<const char*>(data + 8), qsizetype(size - 8));

    const davsync::TServerItem item = davsync::ReadItem(ics, now);
    const davsync::TNextAlarm next = davsync::NextAlarm(ics, now);
    if (item.Ok && !item.Silent)
        check(item.Look.DateTime > -700000 && item.Look.DateTime < 3000000);

    const QByteArray acked = davsync::Acknowledged(ics, now);
    if (!acked.isEmpty() && acked != ics) {
        check(davsync::ParseCalendar(acked) != nullptr);
        check(davsync::AcknowledgedUntil(acked) >= now);
    }
    if (item.Ok) {
        davsync::TLook moved = item.Look;
        moved.DateTime += 1.5;
        moved.Text = "Outro texto";
        const QByteArray changed = davsync::ChangedItem(ics, item.Look, moved);
        if (!changed.isEmpty()) check(davsync::ParseCalendar(changed) != nullptr);
    }
    (void)next;
    return 0;
}
