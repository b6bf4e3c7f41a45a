#pragma once
#include <QDateTime>
#include <QString>
#include <functional>

namespace platform {

// The local date and time. Tests install their own clock.
QDateTime Now();
void SetClock(std::function<QDateTime()> clock); // empty: the real clock again

// Milliseconds on a clock that no setting of the date and time moves (Linux's CLOCK_BOOTTIME,
// which also goes on through a suspend; callers must not count on that). Tests install their
// own.
qint64 SteadyMs();
void SetSteadyClock(std::function<qint64()> clock); // empty: the real clock again

// The user's short date pattern (QLocale's notation, e.g. "dd/MM/yyyy").
QString ShortDatePattern();
void SetShortDatePattern(const QString& pattern); // empty: the system locale's again

} // namespace platform
