#pragma once
// Calendar of a day: week day, moon phase, season (southern hemisphere) and the Brazilian
// holiday, as one text, and whether the day is a holiday.
#include "store/tq30_data.h"

#include <QByteArray>

// "<week day> - Lua <phase> - <season>", then CR LF and the holiday's name when the day is one
// of the twelve holidays. Windows-1252 text. Takes whole days.
QByteArray CalendarText(TDateTime date);
// True on the twelve holidays of the date's year (Sundays are not holidays here).
bool IsHoliday(TDateTime date);
