#pragma once
// The workings of the calendar module, for its tests and benchmark. The tables belong to one
// year at a time (CachedYear) and are rebuilt when another year is asked for.
#include "store/tq30_data.h"

#include <cstdint>

namespace feriados {

// Names point at constant Windows-1252 strings; an unused entry has "" and Day 0.
struct TFeriado {
    const char* Name;
    int32_t Day;
};

constexpr int MoonPhaseCapacity = 60;
constexpr int HolidayCount = 12;

extern const char* const WeekDayNames[7]; // Sunday first
extern TFeriado MoonPhases[MoonPhaseCapacity];
extern TFeriado Holidays[HolidayCount];
extern int32_t CachedYear; // -1 before the first build
// The phase in effect on 1 January before the year's first entry: the previous year's last.
extern const char* PhaseBeforeYear;

// Day number: days since 30 December 1899, rounded down (so a time of day never moves a
// value before 1899 to the following day).
int32_t DayNumber(TDateTime t);
int WeekDay(TDateTime date); // 0 = Sunday

double SecondsSince1970(TDateTime t);
double MoonAge(TDateTime t);
double MoonIllumination(TDateTime t);
// What a build computed. A scan that evaluates every step makes Steps + WaxingChecks
// illuminations; this one skips the steps far from every phase and makes Evaluations.
struct TMoonScan {
    int Steps;        // 0.001-day steps scanned
    int WaxingChecks; // illuminations two days back, at the quarter steps
    int Evaluations;  // illuminations computed, the waxing checks included
};
// Also scans the previous December for PhaseBeforeYear.
TMoonScan BuildMoonTable(int year);
const char* SeasonName(TDateTime date);
TDateTime EasterSunday(int year);
void BuildHolidayTable(int year);
void PrepareYear(int year);

} // namespace feriados
