/*
 * Supplies the local time, a steady millisecond count and the short date pattern, each from an
 * override if one is set and otherwise from the system. The overrides are function-local statics,
 * so they are constructed on first use, whatever the order of static initialisation elsewhere.
 */
#include "platform/clock.h"

#include <QLocale>

#include <time.h>

namespace platform {
namespace {
std::function<QDateTime()>& clock() {
    static std::function<QDateTime()> c;
    return c;
}
std::function<qint64()>& steady() {
    static std::function<qint64()> c;
    return c;
}
QString& pattern() {
    static QString p;
    return p;
}
} // namespace

QDateTime Now() {
    return clock() ? clock()() : QDateTime::currentDateTime();
}
void SetClock(std::function<QDateTime()> c) {
    clock() = std::move(c);
}

qint64 SteadyMs() {
    if (steady()) return steady()();
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345; the rest of the millisecond is cut off.
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
void SetSteadyClock(std::function<qint64()> c) {
    steady() = std::move(c);
}

QString ShortDatePattern() {
    if (!pattern().isEmpty()) return pattern();
    return QLocale::system().dateFormat(QLocale::ShortFormat);
}
void SetShortDatePattern(const QString& p) {
    pattern() = p;
}

} // namespace platform
