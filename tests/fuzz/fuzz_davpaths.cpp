// What the sync reads of a server's words before trusting them: hrefs judged inside or outside
// the calendar (percent-decoding, dot-segments, other servers), a multistatus read within
// limits, and an item read by libical after its long lines are folded.
#include "sync/dav.h"
#include "sync/item.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QUrl>

#include <cstdlib>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool hasDotSegment(const QByteArray& path) {
    for (const QByteArray& seg : path.split('/'))
        if (seg == "." || seg == "..") return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int what = in.ConsumeIntegralInRange(0, 2);
    if (what == 0) {
        static const QUrl base(QStringLiteral("https://cal.example:8443/dav/ana/cal/"));
        const QByteArray collection = "/dav/ana/cal/";
        const std::string s = in.ConsumeRemainingBytesAsString();
        const QByteArray href(s.data(), qsizetype(s.size()));
        const QByteArray path = davsync::HrefPath(base, href);
        if (!path.isEmpty()) {
            check(path.startsWith('/'));
            check(!hasDotSegment(path));
            check(davsync::WithoutDotSegments(path) == path);
        }
        const QByteArray plain = davsync::WithoutDotSegments(href);
        check(davsync::WithoutDotSegments(plain) == plain);
        // Inside the collection means below it, as the server resolves it too.
        if (davsync::Inside(collection, path)) {
            check(path.startsWith(collection) && path.size() > collection.size());
            check(!hasDotSegment(path));
        }
        return 0;
    }
    if (what == 1) {
        davsync::TLimits limits;
        limits.Items = in.ConsumeIntegralInRange(0, 8);
        limits.ItemBytes = in.ConsumeIntegralInRange(0, 256);
        const std::string s = in.ConsumeRemainingBytesAsString();
        const davsync::TMultistatus m =
            davsync::ReadMultistatus(QByteArray(s.data(), qsizetype(s.size())), limits);
        if (m.Ok) {
            check(m.Refused.isEmpty());
            check(qsizetype(m.Responses.size()) <= limits.Items);
            for (const davsync::TDavResponse& r : m.Responses)
                check(r.CalendarData.size() <= limits.ItemBytes);
        }
        return 0;
    }
    const std::string s = in.ConsumeRemainingBytesAsString();
    const davsync::TServerItem item = davsync::ReadItem(QByteArray(s.data(), qsizetype(s.size())));
    (void)item;
    return 0;
}
