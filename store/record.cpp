// The reminder record's date and time texts and the search of the index.
#include "store/tq30_data.h"

#include "platform/clock.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Converts between a date-time number (whole days from 1899-12-30 plus a fraction of a day) and
// the text a user reads or types, and finds positions in a sorted reminder index. Decoding passes
// through splitValue, which keeps the result within years 1 to 9999; encoding does no checking, so
// TextToDate and TextToTime bring each field into range first. Date text is written and read in
// the order userDateOrder takes from the platform's pattern, so that order must not change between
// the two.
const QByteArray RepeatNames[RepeatCount] = {"Nenhuma", "Di\xE1ria", "Semanal", "Mensal", "Anual"};

namespace {
constexpr qint64 MSecsPerDay = 86400000;

// Days from 0001-01-01 (counted from 0) to 1899-12-30, the date-time value's day 0.
constexpr qint64 DateDelta = 693593;

// Leap days are counted over the completed years only, hence y - 1. For 1900 this gives 693595,
// and subtracting DateDelta makes 1900-01-01 day 2.
qint64 daysBeforeYear(qint64 y) { // days from 0001-01-01 to y-01-01
    const qint64 p = y - 1;
    return p * 365 + p / 4 - p / 100 + p / 400;
}

// Valid date-time range: 0001-01-01 .. 9999-12-31 23:59:59.999.
constexpr double MinDay = -DateDelta;
constexpr double MaxDay = 2958465.0;

enum class DateOrder { DMY, MDY, YMD };

// The first day, month or year letter in the pattern decides, whatever its case; a pattern with
// none of them, even an empty one, means day first.
DateOrder userDateOrder() {
    const QString p = platform::ShortDatePattern();
    for (QChar c : p) {
        switch (c.toLower().unicode()) {
        case 'd':
            return DateOrder::DMY;
        case 'm':
            return DateOrder::MDY;
        case 'y':
        case 'e':
            return DateOrder::YMD;
        default:
            break;
        }
    }
    return DateOrder::DMY;
}

// Whole milliseconds of a date-time, split into day and time of day the way the classic
// runtime does it (the day truncates toward zero, the time is taken from the magnitude).
// A day outside years 1..9999 is clamped to that range; its time of day is kept.
void splitValue(TDateTime v, qint64& day, qint64& msOfDay) {
    // NaN and infinities become day 0 at midnight, since llround has no usable result for them.
    if (!std::isfinite(v)) v = 0;
    const double whole = std::trunc(v);
    if (whole < MinDay || whole > MaxDay) v = std::clamp(whole, MinDay, MaxDay) + (v - whole);
    qint64 ms = std::llround(v * double(MSecsPerDay));
    // Rounding the last millisecond of the range must not carry into a day outside it.
    const qint64 last = qint64(MaxDay) * MSecsPerDay + MSecsPerDay - 1;
    // Below zero the time of day moves the number further down, so the lower limit lies almost a
    // whole day under MinDay.
    ms = std::clamp(ms, qint64(MinDay) * MSecsPerDay - (MSecsPerDay - 1), last);
    day = ms / MSecsPerDay;
    // The sign belongs to the day alone: -1.25 gives day -1 and 21600000 ms, which is 06:00 on
    // 1899-12-29.
    msOfDay = (ms < 0 ? -ms : ms) % MSecsPerDay;
}

// A field trimmed of blanks and control characters (DEL among them); Bad when what is left is
// not a whole number.
enum class Field { Empty, Number, Bad };
bool blankOrControl(QChar c) {
    return c.unicode() <= 32 || c.unicode() == 127;
}
Field parseField(const QString& text, quint16& value) {
    qsizetype b = 0, e = text.size();
    while (b < e && blankOrControl(text[b]))
        ++b;
    while (e > b && blankOrControl(text[e - 1]))
        --e;
    if (b == e) return Field::Empty;
    // The number conversion stops at a NUL: "20\0" + "4" must not read as 20.
    if (text.mid(b, e - b).contains(QChar(0))) return Field::Bad;
    bool ok = false;
    const qlonglong n = text.mid(b, e - b).toLongLong(&ok, 10);
    if (!ok || n > std::numeric_limits<qint32>::max() || n < std::numeric_limits<qint32>::min())
        return Field::Bad;
    // For example, "-1" becomes 65535, which the callers then cut to their upper limit.
    value = static_cast<quint16>(static_cast<quint32>(n) & 0xFFFF); // negatives wrap, as before
    return Field::Number;
}
} // namespace

bool IsLeapYear(int y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

// The month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

TDateTime EncodeDate(int y, int m, int d) {
    qint64 n = daysBeforeYear(y);
    for (int k = 1; k < m; ++k)
        n += DaysInMonth(y, k);
    n += d - 1;
    return double(n - DateDelta);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    qint64 d = 0, ms = 0;
    splitValue(value, d, ms);
    qint64 n = d + DateDelta; // days since 0001-01-01
    qint64 y = n / 146097 * 400 + 1;
    n %= 146097;
    // The last day of a 400-year cycle would give a fifth century (146096 / 36524 = 4), so the
    // quotient stops at 3. The cap on yy does the same for 31 December of a leap year. Both apply
    // to 2000-12-31.
    qint64 c = std::min<qint64>(n / 36524, 3);
    y += c * 100;
    n -= c * 36524;
    y += n / 1461 * 4;
    n %= 1461;
    qint64 yy = std::min<qint64>(n / 365, 3);
    y += yy;
    n -= yy * 365;
    year = int(y);
    month = 1;
    while (n >= DaysInMonth(year, month))
        n -= DaysInMonth(year, month++);
    day = int(n) + 1;
}

void DecodeTime(TDateTime value, int& hour, int& minute) {
    qint64 d = 0, ms = 0;
    splitValue(value, d, ms);
    hour = int(ms / 3600000);
    minute = int(ms / 60000 % 60);
}

TDateTime EncodeTime(int hour, int minute) {
    return double(hour * 3600000LL + minute * 60000LL) / double(MSecsPerDay);
}

TDateTime NowDateTime() {
    // Date and time come from one clock reading, so midnight cannot fall between them.
    const QDateTime now = platform::Now();
    const QDate d = now.date();
    const QTime t = now.time();
    return EncodeDate(d.year(), d.month(), d.day()) +
           double(t.msecsSinceStartOfDay()) / double(MSecsPerDay);
}

TDateTime Today() {
    const QDate d = platform::Now().date();
    return EncodeDate(d.year(), d.month(), d.day());
}

// The result has ten characters, zero-padded, which is the length TextToDate demands.
QString DateToText(TDateTime value) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    auto two = [](int n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    const QString yyyy = QString::number(y).rightJustified(4, QLatin1Char('0'));
    switch (userDateOrder()) {
    case DateOrder::MDY:
        return two(m) + QLatin1Char('/') + two(d) + QLatin1Char('/') + yyyy;
    case DateOrder::YMD:
        return yyyy + QLatin1Char('/') + two(m) + QLatin1Char('/') + two(d);
    case DateOrder::DMY:
        break;
    }
    return two(d) + QLatin1Char('/') + two(m) + QLatin1Char('/') + yyyy;
}

QString TimeToText(TDateTime value) {
    int h, m;
    DecodeTime(value, h, m);
    return QString::number(h).rightJustified(2, QLatin1Char('0')) +
           QString::number(m).rightJustified(2, QLatin1Char('0'));
}

// Text of another length gives 0, which is day 1899-12-30. Separators are skipped without being
// checked, and a blank or unreadable field takes today's value.
TDateTime TextToDate(const QString& text) {
    if (text.size() != 10) return 0;
    const QDate today = platform::Now().date();
    int dayPos = 0, monthPos = 3, yearPos = 6; // 0-based character positions
    switch (userDateOrder()) {
    case DateOrder::MDY:
        dayPos = 3, monthPos = 0, yearPos = 6;
        break;
    case DateOrder::YMD:
        dayPos = 8, monthPos = 5, yearPos = 0;
        break;
    case DateOrder::DMY:
        break;
    }
    auto field = [&](int pos, int len, int todays) -> int {
        quint16 v = 0;
        return parseField(text.mid(pos, len), v) == Field::Number ? int(v) : todays;
    };
    int y = field(yearPos, 4, today.year());
    int m = field(monthPos, 2, today.month());
    int d = field(dayPos, 2, today.day());

    // Short years are expanded: 25 becomes 2025 and 985 becomes 1985, while 1000 to 1899 are
    // replaced by the current year. Only a wrapped negative can exceed 9999 here.
    if (y < 900)
        y += 2000;
    else if (y < 1000)
        y += 1000;
    else if (y < 1900)
        y = today.year();
    else if (y > 9999)
        y = 9999;

    if (m == 0)
        m = 1;
    else if (m > 12)
        m = 12;

    // The day is limited last because its maximum depends on the final year and month: 31/02/2024
    // becomes 29 February.
    if (d == 0)
        d = 1;
    else if (d > DaysInMonth(y, m))
        d = DaysInMonth(y, m);
    return EncodeDate(y, m, d);
}

// Reads the four digits TimeToText writes. Unlike in dates, a blank field means 0, so "18" and two
// spaces is 18:00; an unreadable one takes the current hour or minute.
TDateTime TextToTime(const QString& text) {
    if (text.size() != 4) return 0;
    const QTime now = platform::Now().time();
    auto field = [&](int pos, int current) -> int {
        quint16 v = 0;
        switch (parseField(text.mid(pos, 2), v)) {
        case Field::Empty:
            return 0;
        case Field::Bad:
            return current;
        case Field::Number:
            return v;
        }
        return 0;
    };
    int h = field(0, now.hour());
    int m = field(2, now.minute());
    if (h > 23) h = 23;
    if (m > 59) m = 59;
    return EncodeTime(h, m);
}

// Returns the first position whose DateTime is not below the key, which is also where the key
// would be inserted. The entries must be in ascending order. With 10, 20, 20, 30 and key 20 the
// result is 1, the first duplicate; an empty index gives 0.
int SearchIndexIn(const TIndexArray& index, TDateTime key) {
    int lo = 0, hi = index.Count() - 1, mid = 0;
    const TIndexEntry* items = index.Items.data();
    while (lo <= hi) {
        mid = lo + (hi - lo) / 2;
        if (key > items[mid].DateTime) {
            // Moving mid as well leaves it on the insertion position if the loop ends here.
            mid = mid + 1;
            lo = mid;
        } else if (lo == hi) {
            // With one entry left, hi = mid would change nothing and the loop would never end.
            hi = mid - 1;
        } else {
            hi = mid;
        }
    }
    return mid;
}

// A key later than every entry gives Count(), so check the result before using it as a subscript.
int SearchIndex(TDateTime key) {
    return SearchIndexIn(LembreteIndex, key);
}
