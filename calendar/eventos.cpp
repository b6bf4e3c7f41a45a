// The day's events, from the two text files that ship in dados/datas.
#include "calendar/eventos.h"
#include "calendar/feriados_internal.h"

#include "platform/msgbox.h"

#include <QFile>

#include <cstdio>

QList<QByteArray> SantosList;
QList<QByteArray> DatasList;

namespace {

// On failure the target list keeps what it held, so LoadDayEvents clears both lists before the
// first call.
bool LoadLines(const QString& path, QList<QByteArray>& lines) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::ShowErrorReport(QStringLiteral("Cannot open file %1").arg(path));
        return false;
    }
    lines = SplitEventLines(file.readAll());
    return true;
}

// Codes 0 to 32 (blanks and control characters) go from both ends; Windows-1252 letters and
// the no-break space stay.
QByteArray TrimControls(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
        --end;
    return text.mid(begin, end - begin);
}

// Puts the separator only between two non-empty parts, so a day with a single event gets its text
// with no CR LF before or after it.
void AppendPart(QByteArray& result, const QByteArray& part) {
    if (part.isEmpty()) return;
    if (!result.isEmpty()) result += "\r\n";
    result += part;
}

} // namespace

QList<QByteArray> SplitEventLines(const QByteArray& bytes) {
    QList<QByteArray> lines;
    const qsizetype nul = bytes.indexOf('\0');
    const qsizetype size = nul < 0 ? bytes.size() : nul;
    const char* p = bytes.constData();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const char c = p[i];
        if (c == '\r' || c == '\n') {
            lines.append(QByteArray(p + start, i - start));
            // In CR LF the index moves onto the LF here and past it on the next line, so the pair
            // ends one line: in "a\r\nb" the CR is at 1 and the next line starts at 3.
            if (c == '\r' && i + 1 < size && p[i + 1] == '\n') ++i;
            start = ++i;
        } else {
            ++i;
        }
    }
    // Text that ends with a line end adds no empty item: "a\n" gives one line, "a\n\n" gives "a"
    // and an empty one.
    if (start < size) lines.append(QByteArray(p + start, size - start));
    return lines;
}

void LoadDayEvents() {
    SantosList.clear();
    DatasList.clear();
    const QString folder = ProgramPath + QStringLiteral("dados/datas/");
    if (!LoadLines(folder + QStringLiteral("santos.txt"), SantosList)) return;
    LoadLines(folder + QStringLiteral("datas.txt"), DatasList);
}

void ReleaseDayEvents() {
    SantosList.clear();
    // Clearing may keep the allocated capacity; squeeze gives it back.
    SantosList.squeeze();
    DatasList.clear();
    DatasList.squeeze();
}

QByteArray DayEvents(TDateTime date) {
    int year, month, day;
    DecodeDate(date, year, month, day);
    char key[16];
    // Day first, both padded to two digits: 5 March gives "05/03". The keys in both files must be
    // written that way to match.
    std::snprintf(key, sizeof key, "%2.2d/%2.2d", day, month);
    QByteArray result;

    // Commemorative dates: the first [DD/MM] section, up to the next "[" in the file.
    QByteArray all;
    // The lines are joined again because a section can run over several of them.
    for (const QByteArray& line : DatasList) {
        all += line;
        all += "\r\n";
    }
    const QByteArray marker = '[' + QByteArray(key) + ']';
    const qsizetype at = all.indexOf(marker);
    if (at >= 0) {
        QByteArray section = all.mid(at + marker.size());
        const qsizetype cut = section.indexOf('[');
        if (cut >= 0) section.truncate(cut);
        AppendPart(result, TrimControls(section));
    }

    // Mother's Day and Father's Day: the second Sunday of May and of August.
    if (feriados::WeekDay(EncodeDate(year, month, day)) == 0 && day > 7 && day < 15) {
        // The first Sunday falls on days 1 to 7, so the second is the Sunday from 8 to 14.
        if (month == 5)
            AppendPart(result, QByteArrayLiteral("Dia das M\xE3"
                                                 "es"));
        else if (month == 8)
            AppendPart(result, QByteArrayLiteral("Dia dos Pais"));
    }

    // Saints: the first DD/MM=TEXT line of the day.
    for (const QByteArray& line : SantosList) {
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        // The whole text before the first "=" must equal the key, with no blanks around it; a
        // later "=" belongs to the saint's text.
        if (QByteArrayView(line.constData(), eq)
                .compare(QByteArrayView(key), Qt::CaseInsensitive) == 0) {
            AppendPart(result, TrimControls(line.mid(eq + 1)));
            break;
        }
    }
    return result;
}
