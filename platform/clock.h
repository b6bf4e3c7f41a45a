#pragma once
#include <QDateTime>
#include <QString>
#include <functional>

namespace platform {

// The local date and time. Tests install their own clock.
QDateTime Now();
void SetClock(std::function<QDateTime()> clock); // empty: the real clock again

// The user's short date pattern (QLocale's notation, e.g. "dd/MM/yyyy").
QString ShortDatePattern();
void SetShortDatePattern(const QString& pattern); // empty: the system locale's again

} // namespace platform
