#pragma once
// Calendar of a day: week day, moon phase, season (southern hemisphere) and the Brazilian
// holiday, as one text, and whether the day is a holiday.
#include "store/tq30_data.h"

#include <QByteArray>

// Week day, moon phase and season on one line each; the holiday, if any, on a fourth.
// Windows-1252 text with CR LF between lines. Takes whole days.
QByteArray CalendarText(TDateTime date);
bool IsHoliday(TDateTime date);
