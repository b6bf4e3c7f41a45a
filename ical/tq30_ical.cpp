#include "ical/tq30_ical.h"

#include "platform/clock.h"
#include "platform/codepage.h"

#include <QCryptographicHash>
#include <QDate>
#include <QHash>
#include <QStringDecoder>
#include <QTime>

#include <libical/ical.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace ical {

void ComponentFree::operator()(icalcomponent* c) const {
    icalcomponent_free(c);
}

namespace {

// libical must report a bad file, never abort on one.
void quietErrors() {
    icalerror_set_errors_are_fatal(0);
}

icaltimetype floatingTime(TDateTime value) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(value, y, m, d);
    DecodeTime(value, hh, mm);
    icaltimetype t = icaltime_null_time();
    t.year = y;
    t.month = m;
    t.day = d;
    t.hour = hh;
    t.minute = mm;
    t.second = 0;
    t.is_date = 0;
    t.zone = nullptr;
    return t;
}

icaltimetype utcTime(const QDateTime& moment) {
    const QDateTime u = moment.toUTC();
    icaltimetype t = icaltime_null_time();
    t.year = u.date().year();
    t.month = u.date().month();
    t.day = u.date().day();
    t.hour = u.time().hour();
    t.minute = u.time().minute();
    t.second = u.time().second();
    t.zone = icaltimezone_get_utc_timezone();
    return t;
}

icalrecurrencetype_frequency frequencyOf(uint8_t repeat) {
    switch (repeat) {
    case RepeatDaily:
        return ICAL_DAILY_RECURRENCE;
    case RepeatWeekly:
        return ICAL_WEEKLY_RECURRENCE;
    case RepeatMonthly:
        return ICAL_MONTHLY_RECURRENCE;
    case RepeatYearly:
        return ICAL_YEARLY_RECURRENCE;
    default:
        return ICAL_NO_RECURRENCE;
    }
}

// A UID that stays the same for the same reminder from one export to the next (Ids are
// renumbered at every start, so they can't serve).
QByteArray uidOf(const TLembrete& r, QHash<QByteArray, int>& seen) {
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(QByteArray::number(r.DateTime, 'g', 17));
    h.addData(QByteArray(1, char(r.Repeat)));
    h.addData(r.Text);
    QByteArray base = h.result().toHex().left(24);
    const int n = seen[base]++;
    if (n > 0) base += '-' + QByteArray::number(n);
    return base + "@tavolim-quenar";
}

// ---- Content lines ------------------------------------------------------------------------------
//
// The file is unfolded here, one content line at a time, and only what ReadItem reads is handed
// to libical's parser, line by line: the calendar, its events, to-dos and time zones, with the
// properties below. Whatever else a file holds (attendees, alarms, images, components of other
// programs) never reaches libical, so its errors can't cost an item, and hostile shapes of it
// (deep nesting, huge lines, endless parameter or value lists) cost one linear pass.

// Set by this reader in an item whose start, due date or text it could not read, and in one
// whose rule (RRULE, EXRULE, RDATE, EXDATE) it could not read.
const char* const UnreadableMark = "X-TQ30-ILEGIVEL";
const char* const RuleUnreadableMark = "X-TQ30-REGRA-ILEGIVEL";

// Past this many ';' before the value, a line is not read: libical scans to the value once per
// parameter.
constexpr int MaxParameters = 16;
// Lines other than texts are short; a longer one is not read.
constexpr size_t MaxShortLine = 4096;

enum class Kind { Text, Own, Rule, List, Other, Skipped };

// What becomes of a property: Own (start, due date) and Text lines that can't be read make the
// item unreadable, Rule and List lines its repetition; List values are split one per line (each
// is a property of its own in libical too, which otherwise rescans the line for every value).
Kind kindOf(std::string_view name) {
    if (name == "SUMMARY" || name == "DESCRIPTION") return Kind::Text;
    if (name == "DTSTART" || name == "DUE") return Kind::Own;
    if (name == "RRULE" || name == "EXRULE") return Kind::Rule;
    if (name == "RDATE" || name == "EXDATE") return Kind::List;
    if (name == "UID" || name == "RECURRENCE-ID" || name == "TZID" || name == "TZOFFSETFROM" ||
        name == "TZOFFSETTO")
        return Kind::Other;
    return Kind::Skipped;
}

// Where libical's parser finds the separator c in line from position from (its own rule: not
// the first character, not after a backslash, not inside double quotes when quotes count).
size_t separatorAt(std::string_view line, size_t from, char c, bool quotes) {
    bool quoted = false;
    char prev = 0;
    for (size_t i = from; i < line.size(); ++i) {
        const char next = line[i];
        if (prev != 0 && prev != '\\') {
            if (quotes && next == '"')
                quoted = !quoted;
            else if (!quoted && next == c)
                return i;
        }
        prev = next;
    }
    return std::string_view::npos;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return out;
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

const QString NotIcal = QStringLiteral("O arquivo não é um calendário iCalendar (.ics).");
const QString CutShort = QStringLiteral(
    "O arquivo iCalendar está incompleto: termina antes do fim do calendário (END:VCALENDAR).");
const QString TooDeep = QStringLiteral("O arquivo iCalendar tem componentes aninhados em mais de "
                                       "%1 níveis (BEGIN: dentro de BEGIN:), o que nenhum "
                                       "calendário tem; ele foi recusado.")
                            .arg(MaxNesting);

// One VEVENT or VTODO of a calendar as the reader hands it to libical, for parsing it on its
// own: its lines in order, each with the mark to add after it when libical refuses it.
struct ItemLines {
    std::string name;
    std::vector<std::pair<std::string, const char*>> lines;
};

// Parses an item apart from its calendar (nullptr when libical makes nothing of it).
icalcomponent* parseItem(const ItemLines& item) {
    icalparser* parser = icalparser_new();
    std::string text = "BEGIN:" + item.name;
    icalparser_add_line(parser, text.data());
    for (const auto& [line, markIfBad] : item.lines) {
        text = line;
        icalparser_add_line(parser, text.data());
        if (markIfBad && icalparser_get_state(parser) == ICALPARSER_ERROR) {
            text = std::string(markIfBad) + ":1";
            icalparser_add_line(parser, text.data());
        }
    }
    text = "END:" + item.name;
    icalcomponent* done = icalparser_add_line(parser, text.data());
    icalparser_free(parser);
    return done;
}

// Where the items go. A whole file parsed at once holds every item's components in memory
// (libical's take about 1.4 KB an event), so a calendar being imported is read twice instead,
// each item apart from the others: first the calendars with their zones, and of each item only
// the lines that may name a zone or make it a series (what the zones' check and expansion ask
// of it); then the items whole, one at a time, with nothing else.
enum class Mode {
    Whole,     // everything in roots_
    Zones,     // the calendars and their zones in roots_; each item's zone lines to onItem
    ItemsOnly, // nothing in roots_; each item whole to onItem
};

class Reader {
public:
    // onItem(calendar, item): with Zones and ItemsOnly, at each item's END; calendar is the
    // ordinal of its VCALENDAR in the file (its place in roots_ in the Zones reading).
    using OnItem = std::function<void(int, const ItemLines&)>;
    explicit Reader(Mode mode = Mode::Whole, OnItem onItem = {})
        : parser_(icalparser_new()), mode_(mode), onItem_(std::move(onItem)) {}
    ~Reader() {
        icalparser_free(parser_);
        for (icalcomponent* c : roots_)
            icalcomponent_free(c);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // False once the file is refused (error_ says why).
    bool line(std::string_view text);
    bool finish();
    QString error_;
    std::vector<icalcomponent*> roots_; // closed VCALENDARs

private:
    struct Open {
        std::string name;
        bool passed;
    };
    void begin(std::string name);
    void end(std::string_view name);
    void property(std::string_view text, std::string_view name, size_t valueAt);
    // A property line, and the mark to add when libical refuses it.
    void hand(std::string_view name, std::string text, const char* markIfBad);
    void pass(std::string text);
    void mark(const char* name) { hand({}, std::string(name) + ":1", nullptr); }

    icalparser* parser_;
    const Mode mode_;
    const OnItem onItem_;
    std::vector<Open> open_;
    int calendar_ = -1;   // the current VCALENDAR's ordinal
    bool inItem_ = false; // an item handed apart is open (its lines go to item_)
    ItemLines item_;
};

bool Reader::line(std::string_view text) {
    if (trimmed(text).empty()) return true;
    // The name ends at the first ';' or ':' (libical's rule, so both agree on what it is).
    const size_t semicolon = separatorAt(text, 0, ';', true);
    const size_t colon = separatorAt(text, 0, ':', true);
    if (colon == std::string_view::npos) return true; // no value: nothing of ours
    const size_t nameEnd = std::min(semicolon, colon);
    const std::string name = upper(trimmed(text.substr(0, nameEnd)));
    if (name == "BEGIN" || name == "END") {
        const std::string value = upper(trimmed(text.substr(colon + 1)));
        if (name == "END") {
            end(value);
        } else if (int(open_.size()) >= MaxNesting) {
            error_ = TooDeep;
            return false;
        } else {
            begin(value);
        }
        return true;
    }
    if (!open_.empty() && open_.back().passed) property(text, name, colon + 1);
    return true;
}

void Reader::begin(std::string name) {
    bool passed = false, item = false;
    if (open_.empty()) {
        passed = name == "VCALENDAR";
        calendar_ += passed;
    } else if (open_.back().passed) {
        const std::string& parent = open_.back().name;
        if (parent == "VCALENDAR") {
            item = name == "VEVENT" || name == "VTODO";
            passed = item || name == "VTIMEZONE";
        } else if (parent == "VTIMEZONE") {
            passed = name == "STANDARD" || name == "DAYLIGHT";
        }
    }
    if (item && mode_ != Mode::Whole) {
        inItem_ = true;
        item_.name = name;
        item_.lines.clear();
    } else if (passed) {
        pass("BEGIN:" + name);
    }
    open_.push_back({std::move(name), passed});
}

// An END closes the innermost open component of its name, with whatever was left open inside
// it; an END that names no open component is passed over.
void Reader::end(std::string_view name) {
    auto it =
        std::find_if(open_.rbegin(), open_.rend(), [&](const Open& o) { return o.name == name; });
    if (it == open_.rend()) return;
    const size_t keep = size_t(open_.rend() - it) - 1;
    while (open_.size() > keep) {
        const Open closed = std::move(open_.back());
        open_.pop_back();
        if (!closed.passed) continue;
        if (inItem_) { // (only the item itself is passed inside it)
            inItem_ = false;
            onItem_(calendar_, item_);
            continue;
        }
        pass("END:" + closed.name);
    }
}

void Reader::property(std::string_view text, std::string_view name, size_t valueAt) {
    const Kind kind = kindOf(name);
    if (kind == Kind::Skipped) return;
    const std::string_view head = text.substr(0, valueAt);
    const std::string_view value = text.substr(valueAt);
    const bool readable = text.find('\0') == std::string_view::npos &&
                          std::count(head.begin(), head.end(), ';') <= MaxParameters &&
                          (kind == Kind::Text || kind == Kind::List || text.size() <= MaxShortLine);
    const char* const markIfBad = kind == Kind::Own || kind == Kind::Text    ? UnreadableMark
                                  : kind == Kind::Rule || kind == Kind::List ? RuleUnreadableMark
                                                                             : nullptr;
    if (!readable) {
        if (markIfBad) mark(markIfBad);
        return;
    }
    if (kind == Kind::Text && trimmed(value).empty()) return; // an empty text, not damage
    auto add = [&](std::string line) { hand(name, std::move(line), markIfBad); };
    if (kind != Kind::List) {
        add(std::string(text));
        return;
    }
    for (size_t from = 0; from <= value.size();) {
        size_t comma = value.find(',', from);
        if (comma == std::string_view::npos) comma = value.size();
        const std::string_view one = value.substr(from, comma - from);
        if (head.size() + one.size() > MaxShortLine) {
            mark(markIfBad);
            return;
        }
        add(std::string(head).append(one));
        from = comma + 1;
    }
}

// Whether a line may name a zone (a TZID parameter, found as libical finds it or not).
bool mayNameZone(std::string_view line) {
    for (size_t i = 0; i + 4 <= line.size(); ++i)
        if ((line[i] | 0x20) == 't' && (line[i + 1] | 0x20) == 'z' && (line[i + 2] | 0x20) == 'i' &&
            (line[i + 3] | 0x20) == 'd')
            return true;
    return false;
}

void Reader::hand(std::string_view name, std::string text, const char* markIfBad) {
    if (inItem_) {
        // What the zones' check and expansion read of an item: its zoned times, and whether it
        // is a series.
        if (mode_ == Mode::Zones && name != "RRULE" && name != "RDATE" && !mayNameZone(text))
            return;
        item_.lines.emplace_back(std::move(text), markIfBad);
        return;
    }
    if (mode_ == Mode::ItemsOnly) return;
    pass(std::move(text));
    if (markIfBad && icalparser_get_state(parser_) == ICALPARSER_ERROR)
        pass(std::string(markIfBad) + ":1");
}

void Reader::pass(std::string text) {
    if (mode_ == Mode::ItemsOnly) return;
    icalcomponent* done = icalparser_add_line(parser_, text.data());
    if (done) roots_.push_back(done); // only an END returns a component
}

bool Reader::finish() {
    if (!open_.empty()) {
        error_ = CutShort;
        return false;
    }
    return true;
}

// ---- Reading one item -------------------------------------------------------------------------

bool emptyList(const short* list) {
    return list[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

bool oneValue(const short* list, int value) {
    return list[0] == value && list[1] == ICAL_RECURRENCE_ARRAY_MAX;
}

// Our repetition for a rule, or RepeatNone with *plain false when the rule says more than a
// frequency (an interval, an end, BY parts...). BY parts that only restate the start (what
// other programs write: FREQ=WEEKLY;BYDAY=WE for an event on a Wednesday, BYMONTHDAY=15 for
// one on the 15th) say nothing more. start: the start's date in its own zone, as the rule's.
uint8_t repeatOf(const icalrecurrencetype& r, const QDate& start, bool& plain) {
    const bool startDay =
        emptyList(r.by_day) || (r.freq == ICAL_WEEKLY_RECURRENCE &&
                                oneValue(r.by_day, start.dayOfWeek() % 7 + 1)); // SU is 1
    const bool startMonthDay =
        emptyList(r.by_month_day) ||
        ((r.freq == ICAL_MONTHLY_RECURRENCE || r.freq == ICAL_YEARLY_RECURRENCE) &&
         oneValue(r.by_month_day, start.day()));
    const bool startMonth = emptyList(r.by_month) || (r.freq == ICAL_YEARLY_RECURRENCE &&
                                                      oneValue(r.by_month, start.month()));
    plain = r.interval <= 1 && r.count == 0 && icaltime_is_null_time(r.until) &&
            emptyList(r.by_second) && emptyList(r.by_minute) && emptyList(r.by_hour) && startDay &&
            startMonthDay && emptyList(r.by_year_day) && emptyList(r.by_week_no) && startMonth &&
            emptyList(r.by_set_pos) && (r.rscale == nullptr || r.rscale[0] == '\0');
    uint8_t repeat = RepeatNone;
    switch (r.freq) {
    case ICAL_DAILY_RECURRENCE:
        repeat = RepeatDaily;
        break;
    case ICAL_WEEKLY_RECURRENCE:
        repeat = RepeatWeekly;
        break;
    case ICAL_MONTHLY_RECURRENCE:
        repeat = RepeatMonthly;
        break;
    case ICAL_YEARLY_RECURRENCE:
        repeat = RepeatYearly;
        break;
    default:
        plain = false;
    }
    return plain ? repeat : uint8_t(RepeatNone);
}

enum class Start { Stored, None, Impossible };

// The local date and time of a start. None: no date to store (a year out of range, also once
// its zone has moved it); Impossible: a date or time that can't exist (a damaged value the
// parser let through).
Start localStart(const icaltimetype& t, QDate& date, QTime& time) {
    if (icaltime_is_null_time(t)) return Start::None;
    if (!QDate::isValid(t.year, t.month, t.day) ||
        (!t.is_date && !QTime::isValid(t.hour, t.minute, std::min(t.second, 59))))
        return Start::Impossible;
    if (t.is_date) {
        date = QDate(t.year, t.month, t.day);
        time = QTime(0, 0);
    } else if (icaltime_is_utc(t) || t.zone) {
        const QDateTime local = QDateTime::fromSecsSinceEpoch(MomentOf(t), Qt::LocalTime);
        date = local.date();
        time = local.time();
    } else {
        date = QDate(t.year, t.month, t.day);
        time = QTime(t.hour, t.minute);
    }
    return date.isValid() && time.isValid() && date.year() >= 1 && date.year() <= 9999
               ? Start::Stored
               : Start::None;
}

QString propertyText(icalcomponent* c, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(c, kind);
    if (!p) return {};
    const char* v = kind == ICAL_SUMMARY_PROPERTY ? icalproperty_get_summary(p)
                                                  : icalproperty_get_description(p);
    return PlainLines(QString::fromUtf8(v ? v : "")).trimmed();
}

// SUMMARY and DESCRIPTION as one text: a description that begins with the summary (as ours
// do) is the whole text; otherwise the summary is its first line.
QString itemText(icalcomponent* c) {
    const QString summary = propertyText(c, ICAL_SUMMARY_PROPERTY);
    const QString description = propertyText(c, ICAL_DESCRIPTION_PROPERTY);
    if (description.isEmpty()) return summary;
    if (summary.isEmpty() || FirstLine(description) == summary) return description;
    return summary + QLatin1Char('\n') + description;
}

bool hasMark(icalcomponent* c, const char* mark) {
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY))
        if (const char* name = icalproperty_get_x_name(p); name && qstricmp(name, mark) == 0)
            return true;
    return false;
}

struct Moment {
    QDate date;
    int minute = 0;     // of the day
    qint64 instant = 0; // of an occurrence: its moment (MomentOf)
    bool operator<(const Moment& o) const {
        return date != o.date ? date < o.date : minute < o.minute;
    }
};

Moment momentOf(TDateTime value) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(value, y, m, d);
    DecodeTime(value, hh, mm);
    return {QDate(y, m, d), hh * 60 + mm};
}

// ---- Walking a rule we can't repeat by ----------------------------------------------------------
//
// libical's iterator may spin inside one step through every second, minute or day until a
// rule's BY parts match (FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30 never does), so a walk is held
// to a window: an UNTIL of our own, no further from where it begins than the walk's budget
// allows. Costs are in units of a day's spin of a DAILY rule (about 5 us); a month of a
// MONTHLY rule or a year of a YEARLY one spins through a few hundred or a thousand of them,
// and a step that yields an occurrence costs 2. A MONTHLY or YEARLY rule whose BY parts match
// no date any more spins inside libical whatever UNTIL says (measured: 0.1 to 0.5 s), so a
// walk of one that ends without an occurrence, not by its COUNT, costs NoMatchCost.

// Per item and per calendar: a hostile file costs a few seconds at most, a real one never
// comes near.
constexpr qint64 ItemWalkBudget = 50000;
constexpr qint64 CalendarWalkBudget = 300000;
constexpr qint64 NoMatchCost = 150000;

qint64 spinCost(icalrecurrencetype_frequency f) {
    switch (f) {
    case ICAL_WEEKLY_RECURRENCE:
        return 7;
    case ICAL_MONTHLY_RECURRENCE:
        return 300;
    case ICAL_YEARLY_RECURRENCE:
        return 1500;
    default:
        return 1;
    }
}

// Seconds of one period of a frequency of fixed length (0 for months and years).
qint64 periodSeconds(icalrecurrencetype_frequency f) {
    switch (f) {
    case ICAL_SECONDLY_RECURRENCE:
        return 1;
    case ICAL_MINUTELY_RECURRENCE:
        return 60;
    case ICAL_HOURLY_RECURRENCE:
        return 3600;
    case ICAL_DAILY_RECURRENCE:
        return 86400;
    case ICAL_WEEKLY_RECURRENCE:
        return 7 * 86400;
    default:
        return 0;
    }
}

// Wall-clock seconds of a time in its own zone (a date at its midnight): what the iterator
// counts in.
qint64 wallSeconds(const icaltimetype& t) {
    icaltimetype w = t;
    w.zone = nullptr;
    if (w.is_date) {
        w.is_date = 0;
        w.hour = w.minute = w.second = 0;
    }
    return qint64(icaltime_as_timet(w));
}

// The moment a time names, for comparing an occurrence with an EXDATE: zoned and UTC times as
// instants, floating ones and dates by their wall clock.
qint64 instantOf(const icaltimetype& t) {
    if (!t.is_date && (t.zone || icaltime_is_utc(t)))
        return qint64(icaltime_as_timet_with_zone(t, t.zone));
    return wallSeconds(t);
}

// t moved by whole seconds on its own wall clock (whole days for a date).
icaltimetype shifted(icaltimetype t, qint64 seconds) {
    const qint64 days = seconds / 86400;
    icaltime_adjust(&t, int(std::clamp<qint64>(days, -4000000, 4000000)), 0, 0,
                    t.is_date ? 0 : int(seconds % 86400));
    return t;
}

// now (the current local minute) on the wall clock of start's zone, in start's form.
icaltimetype nowLike(const icaltimetype& start, const Moment& now) {
    icaltimetype t = icaltime_null_time();
    if (!start.is_date && (start.zone || icaltime_is_utc(start))) {
        const qint64 local = LocalMoment(now.date, QTime(now.minute / 60, now.minute % 60));
        const icaltimezone* zone = start.zone ? start.zone : icaltimezone_get_utc_timezone();
        t = icaltime_from_timet_with_zone(time_t(local), 0, zone);
        t.zone = zone; // (libical 3.0 labels the zone's wall time UTC)
    } else {
        t.year = now.date.year();
        t.month = now.date.month();
        t.day = now.date.day();
        t.hour = now.minute / 60;
        t.minute = now.minute % 60;
    }
    t.is_date = start.is_date;
    if (t.is_date) t.hour = t.minute = t.second = 0;
    return t;
}

struct Series {
    const icaltimetype start; // DTSTART, in its own zone
    const Moment now;
    std::vector<qint64> excluded; // EXDATEs as instantOf, sorted
    qint64& budget;

    // The occurrence's local moment, when it is one to keep: not before now, not excluded.
    bool keep(icaltimetype o, Moment& m) const {
        if (!o.zone && !icaltime_is_utc(o)) o.zone = start.zone;
        QDate date;
        QTime time;
        if (localStart(o, date, time) != Start::Stored) return false;
        m = {date, time.hour() * 60 + time.minute(), MomentOf(o)};
        return !(m < now) && !std::binary_search(excluded.begin(), excluded.end(), instantOf(o));
    }
    bool walk(icalrecurrencetype rule, Moment& out);
};

// The first occurrence of rule that is not before now, walked within the budget; false when
// there is none there (the rule ended, or the budget ran out first).
bool Series::walk(icalrecurrencetype rule, Moment& out) {
    const qint64 available = std::min(budget, ItemWalkBudget);
    const qint64 interval = std::max<qint64>(1, rule.interval);
    const qint64 period = periodSeconds(rule.freq);
    const qint64 cost = spinCost(rule.freq);
    const icaltimetype nowThere = nowLike(start, now);
    if (available <= 0 || (period == 0 && rule.freq != ICAL_MONTHLY_RECURRENCE &&
                           rule.freq != ICAL_YEARLY_RECURRENCE))
        return false;

    // Without a COUNT the walk may begin near now: a fixed-length period is skipped whole
    // (the phase of an INTERVAL kept), months and years by libical's own set_start.
    icaltimetype from = start;
    bool setStart = false;
    if (rule.count == 0 && period > 0 && !(start.is_date && period < 86400)) {
        const qint64 k = (wallSeconds(nowThere) - wallSeconds(start)) / (interval * period) - 1;
        if (k > 0) from = shifted(start, k * interval * period);
    } else if (rule.count == 0 && period == 0) {
        setStart = true;
    }
    const icaltimetype walkFrom = setStart ? shifted(nowThere, -86400) : from;

    // The window: as many periods as the budget pays for if each spins, no further than the
    // rule's own UNTIL nor past the last day we can store.
    const qint64 periods = available / cost;
    icaltimetype limit = walkFrom;
    if (period > 0) {
        limit = shifted(walkFrom, std::min<qint64>(periods * interval * period, 4000000LL * 86400));
    } else {
        const qint64 months = std::min<qint64>(
            periods * interval * (rule.freq == ICAL_YEARLY_RECURRENCE ? 12 : 1), 12 * 10000);
        const qint64 to = qint64(walkFrom.year) * 12 + (walkFrom.month - 1) + months;
        limit.year = int(std::min<qint64>(to / 12, 10000));
        limit.month = int(to % 12) + 1;
        limit.day = std::min(limit.day, 28);
    }
    // In a zone, not past the changes libical keeps: a later time expands the zone again at
    // every reading.
    const int lastYear = start.zone && !icaltime_is_utc(start) ? ZoneLastYear : 9999;
    if (limit.year > lastYear) {
        limit.year = lastYear;
        limit.month = 12;
        limit.day = 31;
        limit.hour = 23;
        limit.minute = limit.second = 59;
    }
    if (icaltime_is_null_time(rule.until) || icaltime_compare(limit, rule.until) < 0)
        rule.until = limit;
    if (icaltime_compare(rule.until, nowThere) < 0) return false; // ended before now

    // libical moves an occurrence the clock skips (02:30 to 03:30) and keeps the moved time for
    // the one after: the rule is walked on its zone's wall clock, floating, and each occurrence
    // read in the zone afterwards (keep), as RFC 5545 computes them.
    icaltimetype walkStart = from, walkSetStart = walkFrom;
    if (start.zone && !icaltime_is_utc(start)) {
        if (icaltime_is_utc(rule.until))
            rule.until =
                icaltime_convert_to_zone(rule.until, const_cast<icaltimezone*>(start.zone));
        rule.until.zone = walkStart.zone = walkSetStart.zone = nullptr;
    }

    const bool monthsOrYears = period == 0;
    icalrecur_iterator* it = icalrecur_iterator_new(rule, walkStart);
    if (!it) {
        if (monthsOrYears) budget -= NoMatchCost;
        return false;
    }
    if (setStart && !icalrecur_iterator_set_start(it, walkSetStart)) {
        icalrecur_iterator_free(it);
        if (monthsOrYears) budget -= NoMatchCost;
        return false;
    }
    qint64 steps = 0;
    bool found = false;
    icaltimetype last = rule.until;
    while (!found && 2 * steps < available) {
        const icaltimetype o = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(o)) break;
        ++steps;
        last = o;
        found = keep(o, out);
    }
    icalrecur_iterator_free(it);
    // What the walk cost: its steps, and the periods it spun through without one.
    const qint64 span = std::max<qint64>(0, wallSeconds(last) - wallSeconds(walkFrom));
    const qint64 walked =
        period > 0 ? span / (interval * period)
                   : span / (interval * (rule.freq == ICAL_YEARLY_RECURRENCE ? 31556952 : 2629746));
    budget -= 2 * steps + cost * std::max<qint64>(0, walked - steps);
    if (!found && monthsOrYears && (rule.count == 0 || steps < rule.count)) budget -= NoMatchCost;
    return found;
}

// The first occurrence not before now of an item's RRULEs and RDATEs less its EXDATEs, or
// false when it has none left (or one we can't tell: an EXRULE, a rule we could not read).
bool nextOfSeries(icalcomponent* c, const icaltimetype& start, const Moment& now, qint64& budget,
                  Moment& out) {
    if (hasMark(c, RuleUnreadableMark) || icalcomponent_count_properties(c, ICAL_EXRULE_PROPERTY))
        return false;
    Series series{start, now, {}, budget};
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype t = icalproperty_get_datetime_with_component(p, c);
        if (!icaltime_is_null_time(t)) series.excluded.push_back(instantOf(t));
    }
    std::sort(series.excluded.begin(), series.excluded.end());
    bool found = false;
    Moment m;
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype d = icalproperty_get_rdate(p);
        icaltimetype t = icaltime_is_null_time(d.time) ? d.period.start : d.time;
        if (!t.is_date && !icaltime_is_utc(t) && !icaltime_is_null_time(t))
            t.zone = icalproperty_get_datetime_with_component(p, c).zone;
        if (!icaltime_is_null_time(t) && series.keep(t, m) && (!found || m < out)) {
            out = m;
            found = true;
        }
    }
    for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY))
        if (series.walk(icalproperty_get_rrule(p), m) && (!found || m < out)) {
            out = m;
            found = true;
        }
    return found;
}

} // namespace

namespace {

// Seconds since the epoch of a wall time read as UTC.
qint64 wallOf(const QDate& date, int seconds) {
    return (date.toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + seconds;
}

// The moment of `wall` (wallOf) on a clock whose UTC offset at a moment offsetAt gives. A
// zone changes its offset at most once within a day and a half either side (zonecheck.h refuses
// one that changes daily or more often), so the offsets there are the two the wall time may
// have.
template <class OffsetAt> qint64 wallMoment(qint64 wall, OffsetAt offsetAt) {
    constexpr qint64 Reach = 36 * 3600;
    const int before = offsetAt(wall - Reach), after = offsetAt(wall + Reach);
    const qint64 first = wall - before;
    if (before == after) return first;
    const qint64 second = wall - after;
    const bool firstHolds = offsetAt(first) == before, secondHolds = offsetAt(second) == after;
    if (firstHolds && secondHolds) return std::min(first, second); // passed twice: the first
    if (!firstHolds && secondHolds) return second;
    return first; // skipped: the offset from before the gap
}

int localOffset(qint64 moment) {
    return QDateTime::fromSecsSinceEpoch(moment, Qt::LocalTime).offsetFromUtc();
}

} // namespace

qint64 LocalMoment(const QDate& date, const QTime& time) {
    return wallMoment(wallOf(date, time.msecsSinceStartOfDay() / 1000), localOffset);
}

qint64 ZoneMoment(const QDate& date, const QTime& time, const QTimeZone& zone) {
    return wallMoment(wallOf(date, time.msecsSinceStartOfDay() / 1000), [&zone](qint64 moment) {
        return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(moment, QTimeZone::utc()));
    });
}

qint64 MomentOf(const icaltimetype& t) {
    const QDate date(t.year, t.month, t.day);
    const qint64 wall =
        wallOf(date, t.is_date ? 0 : t.hour * 3600 + t.minute * 60 + std::clamp(t.second, 0, 59));
    if (t.is_date || (!t.zone && !icaltime_is_utc(t))) return wallMoment(wall, localOffset);
    if (icaltime_is_utc(t)) return wall;
    icaltimezone* zone = const_cast<icaltimezone*>(t.zone);
    return wallMoment(wall, [zone](qint64 moment) {
        icaltimetype utc =
            icaltime_from_timet_with_zone(time_t(moment), 0, icaltimezone_get_utc_timezone());
        int daylight = 0;
        return icaltimezone_get_utc_offset_of_utc_time(zone, &utc, &daylight);
    });
}

bool NextOccurrence(icalcomponent* item, TDateTime from, qint64& budget, TDateTime& out,
                    qint64* moment) {
    quietErrors();
    const icaltimetype start = icalcomponent_get_dtstart(item);
    if (icaltime_is_null_time(start)) return false;
    Moment next;
    if (!nextOfSeries(item, start, momentOf(from), budget, next)) return false;
    out = EncodeDate(next.date.year(), next.date.month(), next.date.day()) +
          EncodeTime(next.minute / 60, next.minute % 60);
    if (moment) *moment = next.instant;
    return true;
}

QString PlainLines(QString s) {
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return s;
}

// RFC 5545 allows no control characters in a value but TAB (line breaks become "\n"); the C1
// range goes too, since a terminal obeys those as well.
QString WithoutControls(QString s) {
    s.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != '\t' && u != '\n') || (u >= 0x7F && u < 0xA0);
    });
    return s;
}

QString FirstLine(const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (!t.isEmpty()) return t;
    }
    return {};
}

void AddStamp(icalcomponent* item, const QDateTime& moment) {
    icalcomponent_add_property(item, icalproperty_new_dtstamp(utcTime(moment)));
}

void AddRepeatRule(icalcomponent* item, uint8_t repeat) {
    const icalrecurrencetype_frequency f = frequencyOf(repeat);
    if (f == ICAL_NO_RECURRENCE) return;
    icalrecurrencetype rule;
    icalrecurrencetype_clear(&rule);
    rule.freq = f;
    icalcomponent_add_property(item, icalproperty_new_rrule(rule));
}

void AddDisplayAlarm(icalcomponent* item, const QByteArray& description) {
    icalcomponent* alarm = icalcomponent_new_valarm();
    icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(alarm, icalproperty_new_description(description.constData()));
    icaltriggertype trigger;
    trigger.time = icaltime_null_time();
    trigger.duration = icaldurationtype_null_duration();
    icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
    icalcomponent_add_component(item, alarm);
}

QByteArray ExportCalendar(const std::vector<TLembrete>& lembretes, const QDateTime& stamp) {
    quietErrors();
    ComponentPtr cal(icalcomponent_new_vcalendar());
    icalcomponent_add_property(cal.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(cal.get(),
                               icalproperty_new_prodid("-//Ostrel//Tavolim Quenar 3.0//PT-BR"));
    QHash<QByteArray, int> uids;
    for (const TLembrete& r : lembretes) {
        const QString text = WithoutControls(PlainLines(platform::FromAnsi(r.Text)));
        const QByteArray summary = FirstLine(text).toUtf8();
        const QByteArray description = text.toUtf8();
        icalcomponent* ev = icalcomponent_new_vevent();
        icalcomponent_add_property(ev, icalproperty_new_uid(uidOf(r, uids).constData()));
        AddStamp(ev, stamp);
        icalcomponent_add_property(ev, icalproperty_new_dtstart(floatingTime(r.DateTime)));
        icalcomponent_add_property(ev, icalproperty_new_summary(summary.constData()));
        icalcomponent_add_property(ev, icalproperty_new_description(description.constData()));
        AddRepeatRule(ev, r.Repeat);
        AddDisplayAlarm(ev, summary);
        icalcomponent_add_component(cal.get(), ev);
    }
    char* s = icalcomponent_as_ical_string_r(cal.get());
    QByteArray out(s ? s : "");
    icalmemory_free_buffer(s);
    return out;
}

namespace {

// A file's text as the reader takes it: without a byte order mark, in UTF-8.
struct Text {
    std::string_view all;
    QByteArray converted; // holds all when the file was read as Windows-1252
    bool windows1252 = false;
};

// False when the bytes are not iCalendar.
bool textOf(const QByteArray& bytes, Text& text) {
    std::string_view all(bytes.constData(), size_t(bytes.size()));
    if (all.substr(0, 3) == "\xEF\xBB\xBF") all.remove_prefix(3);
    const size_t first = all.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos || upper(all.substr(first, 15)) != "BEGIN:VCALENDAR")
        return false;
    // Older programs on Windows wrote their code page. (Checked a piece at a time: the whole
    // file decoded at once took twice its size again.)
    QStringDecoder utf8(QStringDecoder::Utf8);
    constexpr size_t Piece = 64 * 1024;
    for (size_t at = 0; at < all.size() && !utf8.hasError(); at += Piece)
        (void)QString(
            utf8(QByteArrayView(all.data() + at, qsizetype(std::min(Piece, all.size() - at)))));
    text.windows1252 = utf8.hasError();
    if (text.windows1252) {
        text.converted = platform::FromAnsi(QByteArray(all.data(), qsizetype(all.size()))).toUtf8();
        all = std::string_view(text.converted.constData(), size_t(text.converted.size()));
    }
    text.all = all;
    return true;
}

// Hands the text's content lines to the reader, unfolded; false once it refuses the file.
bool readLines(std::string_view all, Reader& reader) {
    const icalerrorstate es = icalerror_get_error_state(ICAL_MALFORMEDDATA_ERROR);
    icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, ICAL_ERROR_NONFATAL);
    // Lines end in LF (CR LF), or in CR alone when the file has no LF at all; a line that
    // begins with a blank continues the one before.
    const char eol = all.find('\n') == std::string_view::npos ? '\r' : '\n';
    std::string logical;
    bool ok = true;
    for (size_t at = 0; ok && at < all.size();) {
        size_t next = all.find(eol, at);
        if (next == std::string_view::npos) next = all.size();
        std::string_view physical = all.substr(at, next - at);
        at = next + 1;
        if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
        if (!physical.empty() && (physical.front() == ' ' || physical.front() == '\t')) {
            logical.append(physical.substr(1));
            continue;
        }
        ok = reader.line(logical);
        logical.assign(physical);
    }
    ok = ok && reader.line(logical) && reader.finish();
    icalerror_set_error_state(ICAL_MALFORMEDDATA_ERROR, es);
    return ok;
}

// The reader's calendars as one tree: the VCALENDAR, or an XROOT of several.
ComponentPtr treeOf(const std::vector<icalcomponent*>& calendars) {
    if (calendars.size() == 1) return ComponentPtr(calendars.front());
    ComponentPtr root(icalcomponent_new(ICAL_XROOT_COMPONENT));
    for (icalcomponent* c : calendars)
        icalcomponent_add_component(root.get(), c);
    return root;
}

} // namespace

TParsedCalendar ParseCalendar(const QByteArray& bytes) {
    return ParseCalendar(bytes, platform::Now().date().year());
}

TParsedCalendar ParseCalendar(const QByteArray& bytes, int year) {
    quietErrors();
    TParsedCalendar out;
    Text text;
    if (!textOf(bytes, text)) {
        out.Error = NotIcal;
        return out;
    }
    Reader reader;
    if (!readLines(text.all, reader)) {
        out.Error = reader.error_;
        return out;
    }
    if (reader.roots_.empty()) {
        out.Error = NotIcal;
        return out;
    }
    out.Windows1252 = text.windows1252;
    out.Root = treeOf(reader.roots_);
    for (icalcomponent* cal : reader.roots_)
        for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_ANY_COMPONENT); c;
             c = icalcomponent_get_next_component(cal, ICAL_ANY_COMPONENT)) {
            const icalcomponent_kind kind = icalcomponent_isa(c);
            if (kind == ICAL_VEVENT_COMPONENT || kind == ICAL_VTODO_COMPONENT)
                out.Items.push_back(c);
        }
    reader.roots_.clear(); // owned by Root now
    // Before any time of it is read: libical expands a zone at its first reading.
    out.RefusedZones = CheckZones(out.Root.get(), FileZoneChanges);
    ExpandZones(out.Root.get(), year);
    out.Ok = true;
    return out;
}

namespace {

// "O evento "Reunião" foi ignorado: o fuso horário ..."
QString refusedSentence(icalcomponent* c, const TRefusedZone& zone) {
    QString title = FirstLine(WithoutControls(itemText(c)));
    if (title.size() > 60) title = title.left(57) + QStringLiteral("...");
    const bool todo = icalcomponent_isa(c) == ICAL_VTODO_COMPONENT;
    const QString what = title.isEmpty()
                             ? (todo ? QStringLiteral("Uma tarefa sem título foi ignorada")
                                     : QStringLiteral("Um evento sem título foi ignorado"))
                             : (todo ? QStringLiteral("A tarefa \"%1\" foi ignorada")
                                     : QStringLiteral("O evento \"%1\" foi ignorado"))
                                   .arg(title);
    return what + QStringLiteral(": ") + zone.Why + QLatin1Char('.');
}

ItemStatus readItem(icalcomponent* c, const TReadOptions& options, qint64& budget,
                    TImportedItem& item) {
    if (hasMark(c, UnreadableMark)) return ItemStatus::Unreadable;
    if (ZonedPastLastYear(c)) return ItemStatus::NoDateOrText; // (before libical reads one)
    const icalcomponent_kind kind = icalcomponent_isa(c);
    icalproperty* startProperty = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY);
    icaltimetype start = icaltime_null_time();
    if (startProperty) {
        start = icalcomponent_get_dtstart(c);
    } else if (kind == ICAL_VTODO_COMPONENT) {
        startProperty = icalcomponent_get_first_property(c, ICAL_DUE_PROPERTY);
        if (startProperty) start = icalcomponent_get_due(c);
    }
    QDate date;
    QTime time;
    const Start found = localStart(start, date, time);
    if (found == Start::Impossible) return ItemStatus::Unreadable;
    const QString text = itemText(c);
    if (found == Start::None || text.isEmpty()) return ItemStatus::NoDateOrText;

    // An all-day item reminds at the hour the sync gives one (its day is its time).
    if (start.is_date) time = QTime(AllDayHour, 0);
    TImportedItem out;
    // A TZID the calendar defines no zone for and libical does not know: the time is floating.
    out.UnknownZone = startProperty && !start.is_date && !start.zone && !icaltime_is_utc(start) &&
                      icalproperty_get_first_parameter(startProperty, ICAL_TZID_PARAMETER);
    out.DateTime =
        EncodeDate(date.year(), date.month(), date.day()) + EncodeTime(time.hour(), time.minute());
    out.Text = platform::ToAnsi(QString(text).replace(QLatin1Char('\n'), QLatin1String("\r\n")));
    if (out.Text.size() > MaxTextLength) out.Text.truncate(MaxTextLength);
    out.FirstDateTime = out.DateTime;

    const int rules = icalcomponent_count_properties(c, ICAL_RRULE_PROPERTY);
    const bool extraDates = icalcomponent_count_properties(c, ICAL_RDATE_PROPERTY) > 0 ||
                            icalcomponent_count_properties(c, ICAL_EXDATE_PROPERTY) > 0 ||
                            icalcomponent_count_properties(c, ICAL_EXRULE_PROPERTY) > 0 ||
                            hasMark(c, RuleUnreadableMark);
    if (rules == 1 && !extraDates) {
        bool plain = false;
        out.Repeat = repeatOf(
            icalproperty_get_rrule(icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY)),
            QDate(start.year, start.month, start.day), plain);
        out.RepeatDropped = !plain;
    } else {
        out.RepeatDropped = rules > 0 || extraDates;
    }

    if (options.SkipPast) {
        // An all-day item is past once its day is, as the sync reads one.
        Moment now = momentOf(options.Now);
        if (start.is_date) now.minute = 0;
        const Moment first{date, time.hour() * 60 + time.minute()};
        if (first < now) {
            if (out.RepeatDropped) {
                // A rule we can't repeat by still brings its next occurrence, without repetition.
                Moment next;
                if (!nextOfSeries(c, start, now, budget, next)) return ItemStatus::Past;
                if (start.is_date) next.minute = AllDayHour * 60;
                out.DateTime = EncodeDate(next.date.year(), next.date.month(), next.date.day()) +
                               EncodeTime(next.minute / 60, next.minute % 60);
            } else {
                // Counted from the start itself; one of the current minute is still to come, so
                // the first one not due at the minute before.
                const TDateTime before =
                    EncodeDate(now.date.year(), now.date.month(), now.date.day()) +
                    EncodeTime(now.minute / 60, now.minute % 60) - EncodeTime(0, 1);
                const auto next = SeriesOccurrenceAfter(out.DateTime, out.Repeat, before);
                if (!next) return ItemStatus::Past;
                out.DateTime = *next;
            }
        }
    }
    item = std::move(out);
    return ItemStatus::Read;
}

// The wall clock of an occurrence's zone less ours at its moment (seconds): the store's
// repetition keeps the start's on our wall clock.
qint64 zoneLead(const icaltimetype& o) {
    const qint64 moment = MomentOf(o);
    const qint64 wall = wallOf(QDate(o.year, o.month, o.day),
                               o.hour * 3600 + o.minute * 60 + std::clamp(o.second, 0, 59));
    return wall - (moment + localOffset(moment));
}

// What the drift of a series is reckoned from: its start, rule and zone, the start's lead
// (zoneLead) and the moment of its first reminder.
struct DriftSeries {
    icaltimetype start;
    icalrecurrencetype rule;
    const char* name = nullptr; // the zone's
    qint64 lead = 0;
    qint64 from = 0;
};

// False for an item that can't drift: not repeated by the store, floating, all-day, or on our
// own clock.
bool driftSeries(icalcomponent* c, const TImportedItem& item, DriftSeries& s) {
    s.start = icalcomponent_get_dtstart(c);
    icalproperty* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY);
    if (item.Repeat == RepeatNone || !p || icaltime_is_null_time(s.start) || s.start.is_date ||
        (!s.start.zone && !icaltime_is_utc(s.start)))
        return false;
    s.name = icaltime_is_utc(s.start)
                 ? "UTC"
                 : icaltimezone_get_location(const_cast<icaltimezone*>(s.start.zone));
    if (!s.name) s.name = icaltimezone_get_tzid(const_cast<icaltimezone*>(s.start.zone));
    if (s.name && QTimeZone::systemTimeZoneId() == s.name) return false; // our own clock
    s.rule = icalproperty_get_rrule(p);
    s.lead = zoneLead(s.start);
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(item.DateTime, y, m, d);
    DecodeTime(item.DateTime, hh, mm);
    s.from = LocalMoment(QDate(y, m, d), QTime(hh, mm));
    return true;
}

// The walk of a series' occurrences from near `at` (a moment), on the wall clock of its zone:
// whole periods of a daily or weekly rule skipped, months and years by libical's own set_start
// (a plain rule has no COUNT). Null when libical can't begin there.
icalrecur_iterator* walkNear(const DriftSeries& s, qint64 at) {
    icaltimetype near = icaltime_from_timet_with_zone(time_t(at - 86400), 0,
                                                      const_cast<icaltimezone*>(s.start.zone));
    near.zone = s.start.zone;
    icaltimetype first = s.start;
    const qint64 period = periodSeconds(s.rule.freq);
    if (period > 0) {
        const qint64 k = (wallSeconds(near) - wallSeconds(s.start)) / period - 1;
        if (k > 0) first = shifted(s.start, k * period);
    }
    // (On the zone's wall clock, floating: see Series::walk.)
    if (!icaltime_is_utc(s.start)) first.zone = near.zone = nullptr;
    icalrecur_iterator* it = icalrecur_iterator_new(s.rule, first);
    if (it && period == 0 && !icalrecur_iterator_set_start(it, near)) {
        icalrecur_iterator_free(it);
        return nullptr;
    }
    return it;
}

// The drift an occurrence of s at moment `at` (MomentOf) shows, filled into item; false when
// none. (zoneLead of o, its moment known.)
bool drifted(const DriftSeries& s, const icaltimetype& o, qint64 at, TImportedItem& item) {
    const qint64 wall = wallOf(QDate(o.year, o.month, o.day),
                               o.hour * 3600 + o.minute * 60 + std::clamp(o.second, 0, 59));
    const qint64 off = wall - (at + localOffset(at)) - s.lead;
    if (off == 0) return false;
    item.DriftFrom = QDateTime::fromSecsSinceEpoch(at, Qt::LocalTime).date();
    item.DriftMinutes = int(off / 60);
    item.DriftZone = QString::fromUtf8(s.name ? s.name : "");
    return true;
}

// The drift of a series walked with libical occurrence by occurrence for a year from its first
// reminder: bounded by the year's occurrences of a daily rule.
void driftByWalk(const DriftSeries& s, TImportedItem& item) {
    icalrecur_iterator* it = walkNear(s, s.from);
    if (!it) return;
    // (Its occurrence may lie up to the drift before the reminder, never half a day.)
    for (int n = 0; n < 400; ++n) {
        icaltimetype o = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(o)) break;
        if (!icaltime_is_utc(o)) o.zone = s.start.zone;
        const qint64 at = MomentOf(o);
        if (at < s.from - 12 * 3600) continue;
        if (at > s.from + 366 * 86400) break;
        if (drifted(s, o, at, item)) break;
    }
    icalrecur_iterator_free(it);
}

// A UTC offset change of a clock: the first second of the new offset.
struct ClockChange {
    qint64 at = 0;
    int after = 0;
};

// A clock's offsets over a calendar year (UTC): at its first second, and its changes after
// that up to the next year's first second. covered: one change a day and a half at most, as
// MomentOf reads a zone (else the walk decides).
struct ClockYear {
    int first = 0;
    std::vector<ClockChange> changes;
    bool covered = true;
};

int zoneOffsetAt(icaltimezone* zone, qint64 moment) {
    icaltimetype utc =
        icaltime_from_timet_with_zone(time_t(moment), 0, icaltimezone_get_utc_timezone());
    int daylight = 0;
    return icaltimezone_get_utc_offset_of_utc_time(zone, &utc, &daylight);
}

int yearOfMoment(qint64 moment) {
    const qint64 days = moment >= 0 ? moment / 86400 : -((-moment + 86399) / 86400);
    return QDate(1970, 1, 1).addDays(days).year();
}

// Probed daily, each change bisected to the second.
template <class OffsetAt> ClockYear clockYear(int year, OffsetAt offsetAt) {
    ClockYear out;
    const qint64 begin = wallOf(QDate(year, 1, 1), 0), end = wallOf(QDate(year + 1, 1, 1), 0);
    int offset = out.first = offsetAt(begin);
    for (qint64 t = begin; t < end; t += 86400) {
        const qint64 next = std::min(t + 86400, end);
        const int there = offsetAt(next);
        if (there == offset) continue;
        qint64 a = t, b = next; // offset at a, another at b
        while (b - a > 1) {
            const qint64 mid = a + (b - a) / 2;
            (offsetAt(mid) == offset ? a : b) = mid;
        }
        if (!out.changes.empty() && b - out.changes.back().at < 3 * 86400) out.covered = false;
        out.changes.push_back({b, there});
        if (offsetAt(b) != there) out.covered = false; // two changes within the day
        offset = there;
    }
    return out;
}

// The offsets of the clocks an import's series are reckoned on, by zone and year, for the
// length of one ReadCalendar (its zones stay in memory as long).
struct DriftClocks {
    std::map<std::pair<const icaltimezone*, int>, ClockYear> years; // zone null: the local clock
};

// A clock's offset at `lo` and its changes in (lo, hi]; false where the years cached can't
// tell (the walk decides there).
bool clockSpan(DriftClocks& clocks, const icaltimezone* zone, qint64 lo, qint64 hi, int& atLo,
               std::vector<ClockChange>& changes) {
    const int first = yearOfMoment(lo), last = yearOfMoment(hi);
    if (first < 1 || last > 9998) return false;
    qint64 previous = std::numeric_limits<qint64>::min() / 2;
    for (int y = first; y <= last; ++y) {
        auto [at, made] = clocks.years.try_emplace({zone, y});
        if (made)
            at->second = zone ? clockYear(y, [z = const_cast<icaltimezone*>(zone)](
                                                 qint64 moment) { return zoneOffsetAt(z, moment); })
                              : clockYear(y, localOffset);
        const ClockYear& year = at->second;
        if (!year.covered) return false;
        if (y == first) atLo = year.first;
        for (const ClockChange& change : year.changes) {
            // (MomentOf reads a zone by its offsets a day and a half either side.)
            if (std::abs(change.after) >= 86400 || change.at - previous < 3 * 86400) return false;
            previous = change.at;
            if (change.at <= lo)
                atLo = change.after;
            else if (change.at <= hi)
                changes.push_back(change);
        }
    }
    return std::abs(atLo) < 86400;
}

// The spans [from, to) of moments of s's year where an occurrence may drift: where its zone's
// offset less ours differs from its start's, and where the zone's clock springs forward (an
// occurrence in the skipped hour is read with the offset from before it). False where the
// clocks cached can't tell.
bool driftSpans(DriftClocks& clocks, const DriftSeries& s,
                std::vector<std::pair<qint64, qint64>>& spans) {
    const qint64 lo = s.from - 12 * 3600, hi = s.from + 366 * 86400;
    const qint64 base = lo - 2 * 86400; // (a skipped hour begun before lo)
    const icaltimezone* zone =
        icaltime_is_utc(s.start) ? icaltimezone_get_utc_timezone() : s.start.zone;
    int z = 0, l = 0;
    std::vector<ClockChange> zoneChanges, localChanges;
    if (!clockSpan(clocks, zone, base, hi + 2 * 86400, z, zoneChanges) ||
        !clockSpan(clocks, nullptr, base, hi + 2 * 86400, l, localChanges))
        return false;
    const auto add = [&](qint64 a, qint64 b) {
        a = std::max(a, lo);
        b = std::min(b, hi + 1);
        if (a < b) spans.emplace_back(a, b);
    };
    constexpr qint64 Never = std::numeric_limits<qint64>::max();
    qint64 since = base;
    size_t i = 0, j = 0;
    while (i < zoneChanges.size() || j < localChanges.size()) {
        const qint64 t = std::min(i < zoneChanges.size() ? zoneChanges[i].at : Never,
                                  j < localChanges.size() ? localChanges[j].at : Never);
        if (z - l != s.lead) add(since, t);
        for (; i < zoneChanges.size() && zoneChanges[i].at == t; ++i) {
            if (zoneChanges[i].after > z) add(t, t + zoneChanges[i].after - z);
            z = zoneChanges[i].after;
        }
        for (; j < localChanges.size() && localChanges[j].at == t; ++j)
            l = localChanges[j].after;
        since = t;
    }
    if (z - l != s.lead) add(since, hi + 1);
    std::sort(spans.begin(), spans.end());
    return true;
}

// Fills in item's drift (TImportedItem::DriftFrom) for a series the store repeats (item.Repeat),
// from its first reminder (item.DateTime) on, for a year: only the occurrences in the spans
// where one may drift are walked (driftSpans), with libical, as driftByWalk walks them all.
void noteDrift(icalcomponent* c, TImportedItem& item, DriftClocks& clocks) {
    DriftSeries s;
    if (!driftSeries(c, item, s)) return;
    std::vector<std::pair<qint64, qint64>> spans;
    if (!driftSpans(clocks, s, spans)) return driftByWalk(s, item);
    if (spans.empty()) return;
    const qint64 period = periodSeconds(s.rule.freq);
    icalrecur_iterator* it = walkNear(s, period > 0 ? spans[0].first : s.from);
    if (!it) return;
    qint64 last = spans[0].first; // about the moment of the last occurrence taken
    size_t begun = 0;             // the span the walk last began near
    for (size_t k = 0; k < spans.size();) {
        const qint64 a = spans[k].first;
        // A daily or weekly walk begins afresh near a span more than a few periods ahead.
        if (period > 0 && k != begun && a - last > 4 * period + 4 * 86400) {
            icalrecur_iterator_free(it);
            it = walkNear(s, a);
            if (!it) return;
            begun = k;
        }
        icaltimetype o = icalrecur_iterator_next(it);
        if (icaltime_is_null_time(o)) break;
        if (!icaltime_is_utc(o)) o.zone = s.start.zone;
        // (A moment is within 2 days of its wall clock read as UTC.)
        const qint64 wall = wallSeconds(o);
        if (wall + 2 * 86400 < a) {
            last = wall - 2 * 86400;
            continue;
        }
        const qint64 at = last = MomentOf(o);
        while (k < spans.size() && at >= spans[k].second)
            ++k;
        if (k == spans.size() || at < spans[k].first) continue;
        if (drifted(s, o, at, item)) break;
    }
    icalrecur_iterator_free(it);
}

// "1 hora", "30 minutos", "2 horas e 30 minutos".
QString spanOf(int minutes) {
    const int h = minutes / 60, m = minutes % 60;
    const QString hours = h == 1 ? QStringLiteral("1 hora") : QStringLiteral("%1 horas").arg(h);
    const QString rest = m == 1 ? QStringLiteral("1 minuto") : QStringLiteral("%1 minutos").arg(m);
    return h == 0 ? rest : m == 0 ? hours : hours + QStringLiteral(" e ") + rest;
}

// The import's one sentence on the series that will ring off their events' time.
QString driftSentence(const std::vector<TImportedItem>& items) {
    constexpr int Named = 10;
    QStringList named;
    int drifting = 0;
    for (const TImportedItem& item : items) {
        if (!item.DriftFrom.isValid()) continue;
        if (++drifting > Named) continue;
        QString title = FirstLine(platform::FromAnsi(item.Text));
        if (title.size() > 60) title = title.left(57) + QStringLiteral("...");
        named << QStringLiteral("\"%1\" (%2) a partir de %3 toca %4 %5 do evento")
                     .arg(title, item.DriftZone, item.DriftFrom.toString(u"dd/MM/yyyy"),
                          spanOf(std::abs(item.DriftMinutes)),
                          item.DriftMinutes > 0 ? QStringLiteral("depois")
                                                : QStringLiteral("antes"));
    }
    if (drifting == 0) return {};
    QString list = named.join(QStringLiteral("; "));
    if (drifting > Named) list += QStringLiteral("; e mais %1").arg(drifting - Named);
    return (drifting == 1
                ? QStringLiteral("Atenção: esta série de outro fuso horário vai tocar fora da hora "
                                 "do evento quando a diferença de horário mudar (horário de "
                                 "verão), pois o lembrete repete a hora daqui: ")
                : QStringLiteral("Atenção: estas %1 séries de outro fuso horário vão tocar fora da "
                                 "hora do evento quando a diferença de horário mudar (horário de "
                                 "verão), pois o lembrete repete a hora daqui: ")
                      .arg(drifting)) +
           list +
           (drifting == 1 ? QStringLiteral(". Acerte esse lembrete nessa data.")
                          : QStringLiteral(". Acerte esses lembretes nessas datas."));
}

} // namespace

void DriftByWalk(icalcomponent* c, TImportedItem& item) {
    DriftSeries s;
    if (driftSeries(c, item, s)) driftByWalk(s, item);
}

ItemStatus ReadItem(icalcomponent* c, const TReadOptions& options, TImportedItem& item) {
    quietErrors();
    // The zones of its calendar, unless ParseCalendar's (or the sync's) check took them out.
    if (icalcomponent* cal = icalcomponent_get_parent(c)) {
        std::vector<TRefusedZone> refused;
        for (icalcomponent* z = icalcomponent_get_first_component(cal, ICAL_VTIMEZONE_COMPONENT); z;
             z = icalcomponent_get_next_component(cal, ICAL_VTIMEZONE_COMPONENT))
            if (QString why = ZoneRefusal(z); !why.isEmpty()) {
                icalproperty* id = icalcomponent_get_first_property(z, ICAL_TZID_PROPERTY);
                const char* tzid = id ? icalproperty_get_tzid(id) : nullptr;
                refused.push_back({QByteArray(tzid ? tzid : ""), why});
            }
        if (ZoneNamedBy(c, refused)) return ItemStatus::RefusedZone;
    }
    qint64 budget = ItemWalkBudget;
    return readItem(c, options, budget, item);
}

// As ParseCalendar and then readItem of each item in the file's order, but with one item's
// components in memory at a time (Mode).
TImportedCalendar ReadCalendar(const QByteArray& bytes, const TReadOptions& options) {
    quietErrors();
    TImportedCalendar out;
    const int year =
        options.Now != 0 ? momentOf(options.Now).date.year() : platform::Now().date().year();
    Text text;
    if (!textOf(bytes, text)) {
        out.Error = NotIcal;
        return out;
    }
    // The calendars with their zones, and what the items of each ask of the zones.
    std::vector<TZoneYears> named;
    size_t count = 0;
    Reader zones(Mode::Zones, [&](int calendar, const ItemLines& item) {
        ++count;
        if (std::none_of(item.lines.begin(), item.lines.end(),
                         [](const auto& line) { return mayNameZone(line.first); }))
            return;
        const ComponentPtr c(parseItem(item));
        if (!c) return;
        if (named.size() <= size_t(calendar)) named.resize(size_t(calendar) + 1);
        AddNamedYears(c.get(), year, named[size_t(calendar)]);
    });
    if (!readLines(text.all, zones)) {
        out.Error = zones.error_;
        return out;
    }
    if (zones.roots_.empty()) {
        out.Error = NotIcal;
        return out;
    }
    const std::vector<icalcomponent*> calendars = zones.roots_;
    const ComponentPtr root = treeOf(calendars);
    zones.roots_.clear(); // owned by root now
    // Before any time of it is read: libical expands a zone at its first reading.
    const std::vector<TRefusedZone> refused = CheckZones(root.get(), FileZoneChanges, named);
    ExpandZones(root.get(), named);

    // Then each item in its calendar, read and let go.
    // (No more than the text can hold of items that are read: a start, a text, BEGIN and END
    // take some 48 bytes, so a file of millions of empty ones does not reserve for them all.)
    out.Items.reserve(std::min(count, text.all.size() / 48));
    qint64 budget = CalendarWalkBudget;
    DriftClocks clocks;
    Reader items(Mode::ItemsOnly, [&](int calendar, const ItemLines& lines) {
        if (size_t(calendar) >= calendars.size()) return; // (the same text as above: never)
        icalcomponent* const cal = calendars[size_t(calendar)];
        const ComponentPtr c(parseItem(lines));
        if (!c) return;
        icalcomponent_add_component(cal, c.get());
        TImportedItem item;
        if (const TRefusedZone* zone = ZoneNamedBy(c.get(), refused)) {
            ++out.Unreadable;
            out.RefusedZones << refusedSentence(c.get(), *zone);
        } else {
            switch (readItem(c.get(), options, budget, item)) {
            case ItemStatus::Read:
                out.UnknownZone += item.UnknownZone;
                noteDrift(c.get(), item, clocks);
                out.Items.push_back(std::move(item));
                break;
            case ItemStatus::Past:
                ++out.Past;
                break;
            case ItemStatus::NoDateOrText:
                ++out.Ignored;
                break;
            case ItemStatus::Unreadable:
            case ItemStatus::RefusedZone:
                ++out.Unreadable;
                break;
            }
        }
        icalcomponent_remove_component(cal, c.get());
    });
    readLines(text.all, items);
    out.Windows1252 = text.windows1252;
    out.Drifting = driftSentence(out.Items);
    out.Ok = true;
    return out;
}

} // namespace ical
