// The module feriados: week day, moon phase, season and holiday of a day.
//
// The moon phases come from a scan of the whole year in 86.4-second steps over a mean-month
// model of the illumination; the holidays from Easter. Both tables hold one year and are built
// again when a day of another year is asked for. Texts are Windows-1252 (split literals keep a
// hex escape from swallowing the letter after it).
#include "calendar/feriados.h"
#include "calendar/feriados_internal.h"

#include <algorithm>
#include <cmath>

namespace feriados {

namespace {

const char PhaseNova[] = "Nova";
const char PhaseCrescente[] = "Crescente";
const char PhaseCheia[] = "Cheia";
const char PhaseMinguante[] = "Minguante";

// Whole days below t (floor), without a library call for the values the scan uses.
inline double WholeDays(double t) {
    const double d = static_cast<double>(static_cast<int64_t>(t));
    return d > t ? d - 1.0 : d;
}

// Integer part toward zero.
inline double IntegerPart(double a) {
    return static_cast<double>(static_cast<int64_t>(a));
}

} // namespace

const char* const WeekDayNames[7] = {
    "Domingo",
    "Segunda-feira",
    "Ter\xE7"
    "a-feira",
    "Quarta-feira",
    "Quinta-feira",
    "Sexta-feira",
    "S\xE1"
    "bado",
};

TFeriado MoonPhases[MoonPhaseCapacity];
TFeriado Holidays[HolidayCount];
int32_t CachedYear = -1;

int32_t DayNumber(TDateTime t) {
    return static_cast<int32_t>(WholeDays(t));
}

int WeekDay(TDateTime date) {
    // Day 1, 31 December 1899, was a Sunday.
    const int w = (DayNumber(date) - 1) % 7;
    return w < 0 ? w + 7 : w;
}

namespace {

inline double Seconds(TDateTime t) {
    const double day = WholeDays(t);
    // Time of day to the nearest millisecond (never negative), then whole seconds.
    const int64_t ms = static_cast<int64_t>((t - day) * 86400000.0 + 0.5);
    return (day - 25569.0) * 86400.0 + static_cast<double>(ms / 1000);
}

inline double Age(TDateTime t) {
    // 811961700 s: the new moon of 24 September 1995 16:55 UTC; 2551442.9 s: the mean month.
    const double a = (Seconds(t) - 811961700.0) * 3.9193508896475795E-07;
    return (a - IntegerPart(a)) * 2551442.9 * 1.1574074074074073E-05;
}

inline double Illumination(TDateTime t) {
    return (1.0 - std::cos(Age(t) * 6.283185307179586 * 0.033863191686555084)) * 0.5;
}

// How many of the next 0.001-day steps surely find no phase, seen from an illumination that
// found none. The illumination, (1 - cos) / 2 of the angle 2 pi S / 2551442.9 s, moves at most
// pi / 2551442.9 per second of S, and S lags t by at most a second (the dropped part): at most
// 1.0639e-4 a step plus 1.24e-6. The bounds below are wider than that; the skipped steps would
// have given the same "no phase", so the table is the one of a scan that looks at every step.
inline int StepsWithoutPhase(double light) {
    constexpr double PerStep = 1.1e-4;
    constexpr double Slack = 4e-6;
    // The finds: e <= 4, 4998 <= e <= 5002, e >= 9996 (e = light x 10000 cut to an integer).
    double distance;
    if (light < 0.4998)
        distance = std::min(light - 0.0005, 0.4998 - light);
    else
        distance = std::min(light - 0.5003, 0.9996 - light);
    if (distance <= Slack) return 0;
    return static_cast<int>((distance - Slack) / PerStep);
}

} // namespace

double SecondsSince1970(TDateTime t) {
    return Seconds(t);
}
double MoonAge(TDateTime t) {
    return Age(t);
}
double MoonIllumination(TDateTime t) {
    return Illumination(t);
}

namespace {

// Scans month m of year, appending what it finds to out (up to capacity entries).
void ScanMonth(int year, int m, TFeriado* out, int& n, int capacity, TMoonScan& scan) {
    double t = EncodeDate(year, m, 1);
    // t only grows from the month's first day, so "still in month m" is "before the next
    // month's first day"; this also holds for 31 December 9999.
    const double nextMonth = t + DaysInMonth(year, m);
    int skip = 0; // steps known to find nothing, counted on from t
    while (t < nextMonth) {
        const double t0 = t;
        do {
            t += 0.001;
            ++scan.Steps;
            if (skip > 0) {
                --skip;
                continue;
            }
            const double light = Illumination(t);
            ++scan.Evaluations;
            const int e = static_cast<int>(light * 10000.0);
            const char* phase = nullptr;
            if (e >= 4998 && e <= 5002) {
                const double before = Illumination(t - 2.0);
                ++scan.WaxingChecks;
                ++scan.Evaluations;
                if (light > before)
                    phase = PhaseCrescente;
                else if (light < before)
                    phase = PhaseMinguante;
            }
            if (!phase) {
                if (e <= 4)
                    phase = PhaseNova;
                else if (e >= 9996)
                    phase = PhaseCheia;
            }
            if (phase) {
                // Found on UTC, recorded as the day at UTC-3 (Brasília).
                if (n < capacity) out[n++] = {phase, DayNumber(t - 0.125)};
                t = t0 + 5.0;
                skip = 0;
            } else if (e < 4998 || e > 5002) {
                skip = StepsWithoutPhase(light);
            }
        } while (t < t0 + 1.0);
    }
}

} // namespace

const char* PhaseBeforeYear = "";

TMoonScan BuildMoonTable(int year) {
    for (TFeriado& entry : MoonPhases)
        entry = {"", 0};
    TMoonScan scan{0, 0, 0};
    int n = 0;
    for (int m = 1; m <= 12; ++m)
        ScanMonth(year, m, MoonPhases, n, MoonPhaseCapacity, scan);
    // The days before the year's first phase are still in the phase the previous December
    // ended with; year 1 has no previous year and keeps its own last phase.
    PhaseBeforeYear = n > 0 ? MoonPhases[n - 1].Name : "";
    if (year > 1) {
        TFeriado december[MoonPhaseCapacity];
        int found = 0;
        ScanMonth(year - 1, 12, december, found, MoonPhaseCapacity, scan);
        if (found > 0) PhaseBeforeYear = december[found - 1].Name;
    }
    return scan;
}

const char* SeasonName(TDateTime date) {
    int y, m, d;
    DecodeDate(WholeDays(date), y, m, d);
    const int md = m * 100 + d;
    if (md < 321 || md >= 1221) return "Ver\xE3o";
    if (md < 621) return "Outono";
    if (md < 921) return "Inverno";
    return "Primavera";
}

TDateTime EasterSunday(int year) {
    // Oudin's computus; C++ division truncates toward zero as the method wants.
    const int g = year % 19;
    const int c = year / 100;
    const int h = (c - c / 4 - (c - (c - 17) / 25) / 3 + 19 * g + 15) % 30;
    const int i = h - (h / 28) * (1 - (29 / (h + 1)) * ((21 - g) / 11));
    const int j = (year + year / 4 + i + 2 - c + c / 4) % 7;
    const int l = i - j;
    const int month = 3 + (l + 40) / 44;
    const int day = l + 28 - 31 * (month / 4);
    return EncodeDate(year, month, day);
}

void BuildHolidayTable(int year) {
    const int32_t easter = DayNumber(EasterSunday(year));
    auto fixed = [year](int month, int day) { return DayNumber(EncodeDate(year, month, day)); };
    Holidays[0] = {"Carnaval", easter - 47};
    Holidays[1] = {"Paix\xE3o de Cristo", easter - 2};
    Holidays[2] = {"P\xE1"
                   "scoa",
                   easter};
    Holidays[3] = {"Corpus Christi", easter + 60};
    Holidays[4] = {"Dia Mundial da Paz", fixed(1, 1)};
    Holidays[5] = {"Tiradentes", fixed(4, 21)};
    Holidays[6] = {"Dia Mundial do Trabalho", fixed(5, 1)};
    Holidays[7] = {"Independ\xEA"
                   "ncia do Brasil",
                   fixed(9, 7)};
    Holidays[8] = {"Nossa Senhora Aparecida", fixed(10, 12)};
    Holidays[9] = {"Dia de Finados", fixed(11, 2)};
    Holidays[10] = {"Proclama\xE7\xE3o da Rep\xFA"
                    "blica no Brasil",
                    fixed(11, 15)};
    Holidays[11] = {"Natal", fixed(12, 25)};
}

void PrepareYear(int year) {
    if (year <= 0) return;
    if (year != CachedYear) {
        BuildMoonTable(year);
        BuildHolidayTable(year);
    }
    CachedYear = year;
}

namespace {

// The whole day of a caller's date, kept within years 1 to 9999.
TDateTime WholeDate(TDateTime date, int& year) {
    constexpr double first = -693593.0; // 1 January 0001
    constexpr double last = 2958465.0;  // 31 December 9999
    if (!(date >= first)) date = std::isnan(date) ? 0.0 : first;
    if (date > last) date = last;
    int m, d;
    DecodeDate(WholeDays(date), year, m, d);
    return WholeDays(date);
}

// Start-up: the tables hold 1900 until another year is asked for.
[[maybe_unused]] const bool started = [] {
    CachedYear = -1;
    PrepareYear(1900);
    return true;
}();

} // namespace

} // namespace feriados

using namespace feriados;

bool IsHoliday(TDateTime date) {
    int year;
    date = WholeDate(date, year);
    PrepareYear(year);
    const int32_t k = DayNumber(date);
    for (const TFeriado& h : Holidays)
        if (h.Day == k) return true;
    return false;
}

QByteArray CalendarText(TDateTime date) {
    int year;
    date = WholeDate(date, year);
    PrepareYear(year);
    const int32_t k = DayNumber(date);

    // The latest phase on or before k; before the first entry the one the previous year
    // ended with. A phase recorded twice in a row (at a month start) changes nothing.
    const char* phase = PhaseBeforeYear;
    for (int i = 0; i < MoonPhaseCapacity && MoonPhases[i].Day != 0 && MoonPhases[i].Day <= k; ++i)
        phase = MoonPhases[i].Name;

    QByteArray text;
    text.reserve(96);
    text += WeekDayNames[WeekDay(date)];
    text += " - Lua ";
    text += phase;
    text += " - ";
    text += SeasonName(date);
    for (const TFeriado& h : Holidays) {
        if (h.Day == k) {
            text += "\r\n";
            text += h.Name;
            break;
        }
    }
    return text;
}
