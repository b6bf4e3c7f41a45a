/*
 * Supplies the current time and the short date pattern, each from a function-local static that a
 * setter can override; while the override is empty, every call asks the system afresh.
 */
#include "platform/clock.h"

#include <QLocale>

namespace platform {
namespace {
std::function<QDateTime()>& clock() {
    static std::function<QDateTime()> c;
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

QString ShortDatePattern() {
    if (!pattern().isEmpty()) return pattern();
    return QLocale::system().dateFormat(QLocale::ShortFormat);
}
void SetShortDatePattern(const QString& p) {
    pattern() = p;
}

} // namespace platform
