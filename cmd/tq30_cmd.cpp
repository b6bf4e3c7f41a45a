/*
 * Turns the words of a tq30-cmd command line into a request, a list of byte strings with the verb
 * first, and carries out such requests on the reminder store. ParseCommandLine either fills the
 * request and returns true, or fills the answer to print and returns false; RunRequest then picks
 * the function for the verb, which gives back an exit code with UTF-8 text. The request may be run
 * by another process than the one that parsed it, so dates, times, texts and paths are checked at
 * both ends with the same helpers. Paths stay bytes throughout, while reminder texts go from UTF-8
 * to the store's Windows-1252.
 */
#include "cmd/tq30_cmd.h"

#include "cmd/sync_commands.h"

#include "ical/importcheck.h"
#include "ical/tq30_ical.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/safefile.h"
#include "platform/syserror.h"
#include "store/tq30_data.h"
#include "sync/state.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace cmd {
namespace {

using remote::Fields;
using remote::TAnswer;

TAnswer answer(int code, const QString& text) {
    return {code, text.toUtf8()};
}

const QString BadDate = QStringLiteral("Data inválida: \"%1\" (use dd/mm/aaaa).");
const QString NoSuchDate = QStringLiteral("Data inválida: \"%1\" não existe no calendário.");

// dd/mm/aaaa, whatever the user's date order: scripts need one fixed form. Otherwise false with
// the reason in why: a wrong form, or a day the calendar lacks (31/02).
bool readDate(const QString& text, QDate& date, QString* why = nullptr) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})$"));
    const auto m = form.match(text.trimmed());
    // The groups are day, month, year, and QDate takes them the other way round: "5/3/2024" gives
    // QDate(2024, 3, 5). "31/02/2024" has the right form but gives an invalid date, so the reason
    // is NoSuchDate; "2024-03-05" does not match at all and gets BadDate. date is overwritten even
    // when the text is refused, so a caller's default does not survive a refusal.
    date = m.hasMatch() ? QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt())
                        : QDate();
    if (date.isValid() && date.year() >= 1) return true;
    if (why) *why = (m.hasMatch() ? NoSuchDate : BadDate).arg(text);
    return false;
}

// The reason readDate gives for a text it refused.
QString dateRefusal(const QString& text) {
    QDate unused;
    QString why;
    readDate(text, unused, &why);
    return why;
}

bool readTime(const QString& text, QTime& time) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    // The form lets "24:00" or "10:75" through, and QTime turns them down as invalid. The hour may
    // have one digit but the minutes need two: "9:05" is taken, "9:5" is not.
    time = QTime(m.captured(1).toInt(), m.captured(2).toInt());
    return time.isValid();
}

// "nenhuma", "diaria" (or "diária"), "semanal", "mensal", "anual", in any letter case.
int readRepeat(const QString& text) {
    // Lower case comes first, so that "DIÁRIA" becomes "diária" and the single replacement of "á"
    // is enough.
    const QString t = text.trimmed().toLower().replace(QStringLiteral("á"), QStringLiteral("a"));
    const QStringList names{QStringLiteral("nenhuma"), QStringLiteral("diaria"),
                            QStringLiteral("semanal"), QStringLiteral("mensal"),
                            QStringLiteral("anual")};
    // The position in the list is what runNovo stores as Repeat and what repeatName looks up in
    // RepeatNames, so the order of the names must stay that of RepeatNames. An unknown word gives
    // -1, which callers test as less than 0.
    return int(names.indexOf(t));
}

QString dateText(const QDate& d) {
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

QString dateText(TDateTime value) {
    return MomentText(value);
}

// Midnight at the start of the day. One day is 1.0 in a TDateTime, so callers add EncodeTime for a
// moment within the day, or 1 for the next midnight.
TDateTime dayOf(const QDate& d) {
    return EncodeDate(d.year(), d.month(), d.day());
}

QString repeatName(uint8_t repeat) {
    // A stored value outside the table is shown as "?" instead of reading past the end of
    // RepeatNames.
    return repeat < RepeatCount ? platform::FromAnsi(RepeatNames[repeat]) : QStringLiteral("?");
}

const QString BadTime = QStringLiteral("Hora inválida: \"%1\" (use hh:mm).");
const QString BadRepeat =
    QStringLiteral("Repetição inválida: \"%1\" (use nenhuma, diaria, semanal, mensal ou anual).");

// The reminder's text as stored: line breaks as CR LF, Windows-1252. Empty when refused.
bool readText(const QString& given, QByteArray& stored, QString& why) {
    QString t = given;
    // CR LF has to go before the lone CR: the other way round, "a\r\nb" would turn into two line
    // breaks. With every break a single LF, the later step can write each one as CR LF without
    // doubling a CR.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t = t.trimmed();
    if (t.isEmpty()) {
        why = QStringLiteral("O texto do lembrete está vazio.");
        return false;
    }
    stored = platform::ToAnsi(t.replace(QLatin1Char('\n'), QLatin1String("\r\n")));
    // Measured on the stored form, after the conversion, so each line break counts as two bytes
    // against MaxTextLength.
    if (stored.size() > MaxTextLength) {
        why = QStringLiteral("O texto do lembrete passa de %1 caracteres.").arg(MaxTextLength);
        return false;
    }
    return true;
}

// The file names travel as the user's own bytes, never through a text: a name that is not
// UTF-8 would come back with U+FFFD in it. Made absolute and clean ("." and ".." taken out).
QByteArray absolutePath(const QByteArray& given) {
    QByteArray whole = given;
    if (!given.startsWith('/')) {
        char cwd[4096];
        // The empty result of a failed getcwd is not reported here: validPath refuses it
        // afterwards in ParseCommandLine.
        if (!::getcwd(cwd, sizeof cwd)) return {};
        whole = QByteArray(cwd) + '/' + given;
    }
    QList<QByteArray> parts;
    for (const QByteArray& part : whole.split('/')) {
        if (part.isEmpty() || part == ".") continue;
        if (part == "..") {
            // Works on the text alone, without looking at the disk. From /home/u, "../x//./y.ics"
            // loses the "u" and becomes "/home/x/y.ics"; a ".." with nothing left to remove is
            // dropped, so "/../a" is "/a".
            if (!parts.isEmpty()) parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    QByteArray out;
    for (const QByteArray& part : parts)
        out += '/' + part;
    return out.isEmpty() ? QByteArray("/") : out;
}

// A text of the store shown on a terminal: control characters (ESC, BEL...) as ^[ and ^G, as
// cat -v does, so that none of them changes the terminal.
QString visible(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab and printable characters pass unchanged. Flipping bit 0x40 names the others: ESC
        // 0x1b becomes 0x5b, shown as "^[", and DEL 0x7f becomes 0x3f, shown as "^?". The range
        // 0x80 to 0x9f also holds terminal controls and gets the "M-" prefix: 0x85 becomes 0x45,
        // shown as "M-^E".
        if (u == u'\t' || (u >= 0x20 && u < 0x7f) || u > 0x9f)
            out += c;
        else if (u >= 0x80)
            out += QStringLiteral("M-^") + QChar(char16_t(u - 0x80 + 0x40));
        else
            out += QLatin1Char('^') + QChar(char16_t(u ^ 0x40));
    }
    return out;
}

bool validPath(const QByteArray& path) {
    // The path must be absolute because the process that opens it may have another current
    // directory. A NUL byte is refused because system calls end the name there, and a different
    // file would be opened.
    return !path.isEmpty() && path.startsWith('/') && !path.contains('\0');
}

// Opens a plain file named by the user's own bytes for reading; the system's reason on failure.
QString openNative(const QByteArray& path, QFile& file) {
    // Not blocking: a FIFO at the path must not stop the running copy.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return platform::SystemReason(errno);
    struct stat st;
    // Asked of the open descriptor and not of the path, so that the file checked is the one that
    // will be read even if the name is pointed elsewhere meanwhile. Directories, FIFOs and devices
    // are turned away here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return QStringLiteral("não é um arquivo comum");
    }
    // Once this succeeds the QFile owns the descriptor and closes it; until then every way out has
    // to close it by hand. An empty string returned means success.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file.errorString();
    }
    return {};
}

// ---- The work on the store -----------------------------------------------------------------

// The records of [first, last] in the index's order (the list window's), texts read.
std::vector<TLembrete> readRange(TDateTime first, TDateTime last) {
    WaitForBothFlags();
    // Held until the function returns, so that the two searches and the reads by position all fall
    // within one hold.
    IndexInUseGuard hold;
    std::vector<TLembrete> out;
    const int from = SearchIndex(first);
    const int to = SearchIndex(last);
    // The record at position to is not read, so callers give a bound beyond the last moment they
    // want: runListar the midnight after the final day, runExcluir half a minute past the minute.
    for (int i = from; i < to && i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out.push_back(std::move(r));
    }
    return out;
}

// Runs work on a thread of its own while this thread's events go on (the running copy's alarms
// and windows, other connections), and returns once it has ended.
template <typename Work> void offThisThread(Work work) {
    // Without an application object there are no events to keep going, so the work simply runs
    // here.
    if (!QCoreApplication::instance()) {
        work();
        return;
    }
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    QEventLoop loop;
    // Connected before the start. The signal comes from the other thread and is queued for this
    // one, so work that ends before loop.exec() begins still ends the loop.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    // The work may hold references to the caller's locals, as in runImportar, so returning before
    // the thread has ended would leave it writing to variables that are gone.
    thread->wait(); // the loop also ends when the program is asked to quit
}

TAnswer runNovo(const Fields& f) {
    QDate date;
    QTime time;
    // The fields are verb, date, time, repeat and text. They are all checked again, because this
    // may be a different process from the one that parsed them.
    if (f.size() != 5) return answer(ExitRefused, Usage());
    if (!readDate(QString::fromUtf8(f[1]), date))
        return answer(ExitRefused, dateRefusal(QString::fromUtf8(f[1])));
    if (!readTime(QString::fromUtf8(f[2]), time))
        return answer(ExitRefused, BadTime.arg(QString::fromUtf8(f[2])));
    const int repeat = readRepeat(QString::fromUtf8(f[3]));
    if (repeat < 0) return answer(ExitRefused, BadRepeat.arg(QString::fromUtf8(f[3])));
    TLembrete r;
    QString why;
    if (!readText(QString::fromUtf8(f[4]), r.Text, why)) return answer(ExitRefused, why);
    // The day plus a fraction of a day: 14:30 adds 14.5 / 24, about 0.604.
    r.DateTime = dayOf(date) + EncodeTime(time.hour(), time.minute());
    r.Repeat = uint8_t(repeat);
    AddLembrete(r);
    QString done = QStringLiteral("Lembrete incluído: %1 (%2).\n")
                       .arg(dateText(r.DateTime), repeatName(r.Repeat));
    // The reminder is already stored at this point. Characters that Windows-1252 lacks only add a
    // line to the answer, and the code stays ExitOk.
    const QString replaced = platform::Unstorable(QString::fromUtf8(f[4]));
    if (!replaced.isEmpty())
        done += QStringLiteral("Caracteres que o texto do lembrete não comporta, gravados como "
                               "\"?\": %1\n")
                    .arg(replaced);
    return answer(ExitOk, done);
}

TAnswer runListar(const Fields& f) {
    QDate from, to;
    if (f.size() != 3) return answer(ExitRefused, Usage());
    if (!readDate(QString::fromUtf8(f[1]), from))
        return answer(ExitRefused, dateRefusal(QString::fromUtf8(f[1])));
    if (!readDate(QString::fromUtf8(f[2]), to))
        return answer(ExitRefused, dateRefusal(QString::fromUtf8(f[2])));
    if (to < from)
        return answer(ExitRefused, QStringLiteral("A data final (%1) vem antes da inicial (%2).")
                                       .arg(dateText(to), dateText(from)));
    QString out;
    // The final day counts in full: with both dates 05/03/2024 the range goes from midnight of the
    // 5th to midnight of the 6th.
    for (const TLembrete& r : readRange(dayOf(from), dayOf(to) + 1)) {
        QString text = platform::FromAnsi(r.Text);
        // Keeps each reminder on one line of output. CR LF goes first so that it gives one
        // separator and not two, and all this comes before visible(), which would otherwise show
        // the breaks as "^M^J".
        text.replace(QLatin1String("\r\n"), QLatin1String(" | "));
        text.replace(QLatin1Char('\n'), QLatin1String(" | "))
            .replace(QLatin1Char('\r'), QLatin1String(" | "));
        out += QStringLiteral("%1  %2  %3\n")
                   .arg(dateText(r.DateTime), repeatName(r.Repeat), visible(text));
    }
    return answer(ExitOk, out);
}

// These words serve both as options on the command line and, byte for byte, as the optional fifth
// field of an "excluir" request.
const QByteArray WholeSeries = "--serie-inteira";
const QByteArray HereOnly = "--so-aqui";

TAnswer runExcluir(const Fields& f) {
    QDate date;
    QTime time;
    if ((f.size() != 4 && f.size() != 5) ||
        (f.size() == 5 && f[4] != WholeSeries && f[4] != HereOnly))
        return answer(ExitRefused, Usage());
    const QByteArray chosen = f.value(4);
    if (!readDate(QString::fromUtf8(f[1]), date))
        return answer(ExitRefused, dateRefusal(QString::fromUtf8(f[1])));
    if (!readTime(QString::fromUtf8(f[2]), time))
        return answer(ExitRefused, BadTime.arg(QString::fromUtf8(f[2])));
    QByteArray text;
    QString why;
    // An empty text field means that the date and time alone name the reminder. A given text goes
    // through readText as it does in runNovo, so that it can be compared byte for byte with the
    // stored one.
    const bool byText = !f[3].isEmpty();
    if (byText && !readText(QString::fromUtf8(f[3]), text, why)) return answer(ExitRefused, why);
    const TDateTime moment = dayOf(date) + EncodeTime(time.hour(), time.minute());
    std::vector<TLembrete> found;
    // The range, half a minute long (1/2880 of a day), only narrows the search; the comparison
    // with moment decides. Both sides are built from a day plus EncodeTime, so a reminder made by
    // runNovo for the same minute compares equal.
    for (TLembrete& r : readRange(moment, moment + 1.0 / (24 * 60 * 2)))
        if (r.DateTime == moment && (!byText || r.Text == text)) found.push_back(std::move(r));
    if (found.empty())
        return answer(ExitFailed, QStringLiteral("Nenhum lembrete em %1%2. Nada foi excluído.\n")
                                      .arg(dateText(moment),
                                           byText ? QStringLiteral(" com esse texto") : QString()));
    // Several reminders at one moment are refused only when no text was given. When a text was
    // given, those found share both moment and text, and just the first of them is deleted.
    if (found.size() > 1 && !byText) {
        QString out = QStringLiteral("Há %1 lembretes em %2; diga qual com o seu texto:\n")
                          .arg(found.size())
                          .arg(dateText(moment));
        for (const TLembrete& r : found)
            out += QStringLiteral("  %1\n").arg(
                platform::FromAnsi(r.Text).replace(QLatin1String("\r\n"), QLatin1String(" | ")));
        return answer(ExitRefused, out + QStringLiteral("Nada foi excluído.\n"));
    }
    // Another client's series: deleting it here would delete it from the shared calendar, on
    // every device, which the user must say.
    if (davsync::IsOthersSeries(found.front())) {
        if (chosen.isEmpty())
            return answer(
                ExitRefused,
                QStringLiteral(
                    "Este lembrete é de uma série de outro aplicativo no calendário "
                    "sincronizado: excluí-lo apagaria a série inteira do servidor, em todos os "
                    "aparelhos. Use --serie-inteira para excluir a série em todos os aparelhos, "
                    "ou --so-aqui para só parar os avisos neste computador (a série fica no "
                    "servidor e nos outros aparelhos). Nada foi excluído.\n"));
        // Noted while the reminder is still in the store, before the next line deletes it. The
        // flag tells the two choices apart: true for the whole series, false for stopping the
        // alarms on this computer alone.
        NoteSeriesDeletion(found.front(), chosen == WholeSeries);
        DeleteLembrete(found.front());
        return answer(ExitOk,
                      chosen == WholeSeries
                          ? QStringLiteral("Série excluída: %1 (%2). A próxima sincronização a "
                                           "apaga do servidor, em todos os aparelhos.\n")
                                .arg(dateText(moment), repeatName(found.front().Repeat))
                          : QStringLiteral("Avisos parados neste computador: %1 (%2). A série "
                                           "continua no servidor e nos outros aparelhos.\n")
                                .arg(dateText(moment), repeatName(found.front().Repeat)));
    }
    // A reminder that is not from another client's series ends up here whether or not one of the
    // two options was given; the option then changes nothing.
    DeleteLembrete(found.front());
    return answer(ExitOk, QStringLiteral("Lembrete excluído: %1 (%2).\n")
                              .arg(dateText(moment), repeatName(found.front().Repeat)));
}

TAnswer runExportar(const Fields& f) {
    if (f.size() != 2 || !validPath(f[1])) return answer(ExitRefused, Usage());
    const QString path = QFile::decodeName(f[1]); // for messages only: f[1] names the file
    // The bounds are in days, some 2.7 million years either side of day zero, so the whole store
    // is taken.
    const std::vector<TLembrete> all = readRange(-1e9, 1e9);
    const QByteArray bytes = ical::ExportCalendar(all, platform::Now());
    QString why;
    if (!platform::WriteNativeFileAtomically(f[1], bytes, &why))
        return answer(ExitFailed,
                      QStringLiteral("Não foi possível gravar o arquivo %1: %2.").arg(path, why));
    return answer(
        ExitOk, QStringLiteral("%1 lembrete(s) exportado(s) para %2.\n").arg(all.size()).arg(path));
}

const QByteArray IncludePast = "--incluir-passados";

TAnswer runImportar(const Fields& f) {
    // The path is the last field in both forms: verb and path, or verb, IncludePast and path.
    // Three fields with any other word in the middle are refused.
    const bool includePast = f.size() == 3 && f[1] == IncludePast;
    if ((f.size() != 2 && !includePast) || !validPath(f.last()))
        return answer(ExitRefused, Usage());
    const QString path = QFile::decodeName(f.last()); // for messages only: f.last() names the file
    ical::TReadOptions options;
    options.SkipPast = !includePast;
    options.Now = NowDateTime();
    // Reading and parsing a large file takes a while: not on the thread that runs tq30's
    // windows and alarms. The store is touched only afterwards, here.
    QString failed;
    ical::TImportedCalendar cal;
    // The lambda fills failed and cal by reference. This thread reads them only after
    // offThisThread has returned, when the other thread has ended, so they need no lock.
    offThisThread([&] {
        QFile file;
        const QString why = openNative(f.last(), file);
        if (!why.isEmpty())
            failed = QStringLiteral("Não foi possível ler o arquivo %1: %2.").arg(path, why);
        else if (file.size() > MaxImportBytes)
            failed = QStringLiteral("O arquivo %1 é grande demais para um calendário.").arg(path);
        else
            cal = ical::ReadCalendar(file.read(MaxImportBytes + 1), options);
    });
    if (!failed.isEmpty()) return answer(ExitFailed, failed);
    if (!cal.Ok) return answer(ExitFailed, cal.Error + QStringLiteral(" Nada foi importado."));
    // From the last to the first: the store puts a new reminder before the others of the same
    // moment, so reminders exported in the list's order come back in that order.
    std::reverse(cal.Items.begin(), cal.Items.end());
    int duplicates = 0, withoutRepeat = 0;
    std::vector<TLembrete> fresh;
    // Leaves only the items the store lacks and counts the others in duplicates. withoutRepeat
    // therefore counts among the reminders really added, not among the duplicates.
    for (ical::TImportedItem& item : ical::NotStoredYet(std::move(cal.Items), duplicates)) {
        TLembrete r;
        r.DateTime = item.DateTime;
        r.Repeat = item.Repeat;
        r.Text = std::move(item.Text);
        fresh.push_back(std::move(r));
        withoutRepeat += item.RepeatDropped;
    }
    AddLembretes(fresh); // one step: a kill leaves all of them or none
    QString summary = QStringLiteral("Importados: %1. Já existentes (ignorados): %2. "
                                     "Já passados (ignorados): %3. "
                                     "Importados sem a repetição: %4. "
                                     "Sem data ou sem texto (ignorados): %5. "
                                     "Ilegíveis (ignorados): %6. "
                                     "Com fuso horário desconhecido (lidos na hora local): %7.")
                          .arg(fresh.size())
                          .arg(duplicates)
                          .arg(cal.Past)
                          .arg(withoutRepeat)
                          .arg(cal.Ignored)
                          .arg(cal.Unreadable)
                          .arg(cal.UnknownZone);
    if (cal.Windows1252)
        summary += QStringLiteral(" O arquivo não está em UTF-8 e foi lido como Windows-1252.");
    summary += QLatin1Char('\n');
    for (const QString& refused : cal.RefusedZones)
        summary += refused + QLatin1Char('\n');
    if (!cal.Drifting.isEmpty()) summary += cal.Drifting + QLatin1Char('\n');
    return answer(ExitOk, summary);
}

// "notificacoes [ligar|desligar]": the desktop notifications beside the alarm windows.
TAnswer runNotificacoes(const Fields& request) {
    const QByteArray word = request.value(1);
    if (request.size() > 2 || (request.size() == 2 && word != "ligar" && word != "desligar"))
        return answer(ExitRefused, Usage());
    if (request.size() == 2 && !SaveDesktopNotifications(word == "ligar"))
        return answer(ExitFailed, QStringLiteral("As configurações não puderam ser gravadas.\n"));
    // Read back from the settings after any saving, so the same lines answer both the question and
    // the change, with the state as it now stands.
    return answer(ExitOk, LoadDesktopNotifications()
                              ? QStringLiteral("Notificações na área de trabalho: ligadas.\n")
                              : QStringLiteral("Notificações na área de trabalho: desligadas.\n"));
}

} // namespace

QString Usage() {
    return QStringLiteral(
        "Uso:\n"
        "  tq30-cmd novo DATA HORA [--repetir nenhuma|diaria|semanal|mensal|anual] TEXTO\n"
        "  tq30-cmd listar [DE [ATE]]\n"
        "  tq30-cmd exportar ARQUIVO.ics\n"
        "  tq30-cmd importar [--incluir-passados] ARQUIVO.ics\n"
        "  tq30-cmd excluir DATA HORA [--serie-inteira | --so-aqui] [TEXTO]\n"
        "  tq30-cmd sincronizar [--confirmar-exclusoes | --devolver-exclusoes]\n"
        "  tq30-cmd sincronizacao [configurar URL USUARIO [--calendario NOME] [--criar]\n"
        "                          [--certificado SHA256] | remover]\n"
        "  tq30-cmd notificacoes [ligar|desligar]\n"
        "  tq30-cmd --help | --version\n"
        "DATA, DE e ATE no formato dd/mm/aaaa; HORA no formato hh:mm.\n"
        "Em \"novo\" e \"excluir\", \"--\" encerra as opções: o que vem depois é o TEXTO.\n"
        "Sem datas, \"listar\" mostra de hoje até daqui a 7 dias.\n"
        "\"importar\" deixa de fora o que já passou (uma série que começou no passado vem na\n"
        "próxima ocorrência), a não ser com --incluir-passados.\n"
        "\"excluir\" de uma série de outro aplicativo (no calendário sincronizado) pede\n"
        "--serie-inteira (a série sai do servidor, em todos os aparelhos) ou --so-aqui\n"
        "(os avisos param só neste computador; a série fica no servidor).\n"
        "A senha do servidor vem de TQ30_SENHA ou é pedida (sem eco) na entrada padrão.\n"
        "\"notificacoes\" mostra, liga ou desliga os avisos dos lembretes vencidos nas\n"
        "notificações da área de trabalho (a janela do lembrete e o som continuam).\n");
}

QString UsageBecause(const QString& why) {
    return why + QStringLiteral("\n\n") + Usage();
}

QString Version() {
    // TQ_VERSION has to be a string literal: it is joined to its neighbours when compiled.
    return QStringLiteral("tq30-cmd (Tavolim Quenar) " TQ_VERSION "\n");
}

bool ParseCommandLine(const QList<QByteArray>& raw, Fields& request, TAnswer& refused) {
    // The same words in two forms under the same positions: arguments holds decoded text for
    // dates, options and reminder texts, raw the original bytes for file names.
    QStringList arguments;
    for (const QByteArray& word : raw)
        arguments << QString::fromLocal8Bit(word);
    // Always returns false, so that a branch can fill the answer and leave in one statement. False
    // from ParseCommandLine means only that there is nothing to send: --help and --version also
    // return it, with ExitOk in the answer.
    auto refuse = [&refused](const QString& text) {
        refused = answer(ExitRefused, text);
        return false;
    };
    const QString verb = arguments.value(0);
    const QString wrongArguments = QStringLiteral("Argumentos errados para \"%1\".").arg(verb);
    const QLatin1String endOfOptions("--");
    if (verb == QLatin1String("--help") || verb == QLatin1String("-h")) {
        refused = answer(ExitOk, Usage());
        return false;
    }
    if (verb == QLatin1String("--version")) {
        refused = answer(ExitOk, Version());
        return false;
    }
    if (verb == QLatin1String("novo")) {
        if (arguments.size() < 2)
            return refuse(
                UsageBecause(QStringLiteral("Faltam a data, a hora e o texto do lembrete.")));
        if (arguments.size() < 3)
            return refuse(UsageBecause(QStringLiteral("Faltam a hora e o texto do lembrete.")));
        QDate date;
        QTime time;
        QString why;
        if (!readDate(arguments[1], date, &why)) return refuse(why);
        if (!readTime(arguments[2], time)) return refuse(BadTime.arg(arguments[2]));
        if (arguments.size() < 4)
            return refuse(UsageBecause(QStringLiteral("Falta o texto do lembrete.")));
        // "--" ends the options: what follows is the text, even when it starts with "--".
        int next = 3;
        QString repeat = QStringLiteral("nenhuma");
        // A "--" right after the time makes everything behind it text: "novo 05/03/2024 14:30 --
        // --repetir hoje" stores "--repetir hoje" with no repetition.
        if (arguments[next] == endOfOptions) {
            ++next;
        } else {
            if (arguments[next].startsWith(QLatin1String("--repetir="))) {
                // "--repetir=" is 10 characters long, so "--repetir=anual" leaves "anual".
                repeat = arguments[next].mid(10);
                ++next;
            } else if (arguments[next] == QLatin1String("--repetir")) {
                if (arguments.size() < next + 2)
                    return refuse(
                        UsageBecause(QStringLiteral("Falta a repetição depois de --repetir.")));
                repeat = arguments[next + 1];
                next += 2;
            }
            // value() gives an empty string past the end, so this holds even when the repetition
            // was the last word. The text is then empty and readText refuses it below.
            if (arguments.value(next) == endOfOptions) ++next;
        }
        if (readRepeat(repeat) < 0) return refuse(BadRepeat.arg(repeat));
        const QString text = arguments.mid(next).join(QLatin1Char(' '));
        QByteArray stored;
        // Run only for its verdict, so that a bad text is refused before anything is sent; stored
        // is thrown away. The request carries the text as typed, and runNovo converts it again.
        if (!readText(text, stored, why)) return refuse(why);
        // Date and time are written anew from the parsed values, so "5/3/2024" and "9:05" travel
        // as "05/03/2024" and "09:05".
        request = {"novo", dateText(date).toUtf8(), time.toString(QStringLiteral("hh:mm")).toUtf8(),
                   repeat.toUtf8(), text.toUtf8()};
        return true;
    }
    if (verb == QLatin1String("listar")) {
        if (arguments.size() > 3)
            return refuse(UsageBecause(QStringLiteral("Argumentos demais para \"listar\".")));
        QDate from = platform::Now().date();
        QDate to = from.addDays(7);
        if (arguments.size() >= 2 && !readDate(arguments[1], from))
            return refuse(dateRefusal(arguments[1]));
        // With only DE given, the week is counted from it and not from today: 01/03/2024 lists up
        // to 08/03/2024, that day included.
        if (arguments.size() == 2) to = from.addDays(7);
        if (arguments.size() == 3 && !readDate(arguments[2], to))
            return refuse(dateRefusal(arguments[2]));
        if (to < from)
            return refuse(QStringLiteral("A data final (%1) vem antes da inicial (%2).")
                              .arg(dateText(to), dateText(from)));
        request = {"listar", dateText(from).toUtf8(), dateText(to).toUtf8()};
        return true;
    }
    if (verb == QLatin1String("importar")) {
        QList<QByteArray> rest = raw.mid(1);
        // Taken out wherever it stands, so the option may come before or after the file. Any other
        // word starting with "--" is refused as a file name; a file really named so can be given
        // as "./--nome.ics", and absolutePath removes the "./".
        const bool includePast = rest.removeAll(IncludePast) > 0;
        if (rest.size() != 1 || rest[0].isEmpty() || rest[0].startsWith("--"))
            return refuse(UsageBecause(wrongArguments));
        request = {verb.toUtf8(), absolutePath(rest[0])};
        if (!validPath(request[1])) return refuse(UsageBecause(wrongArguments));
        // Inserted only after the check above, which expects the path at position 1. This moves
        // the path to the end, where runImportar looks for it.
        if (includePast) request.insert(1, IncludePast);
        return true;
    }
    if (verb == QLatin1String("excluir")) {
        if (arguments.size() < 3)
            return refuse(UsageBecause(QStringLiteral("Faltam a data e a hora do lembrete.")));
        QDate date;
        QTime time;
        QString reason;
        if (!readDate(arguments[1], date, &reason)) return refuse(reason);
        if (!readTime(arguments[2], time)) return refuse(BadTime.arg(arguments[2]));
        int next = 3;
        QByteArray chosen;
        if (raw.value(next) == "--") {
            ++next;
        } else {
            // Holds whatever word follows the time, which may be the start of the text. That is
            // why it is compared with the two options both here and again before it is added to
            // the request.
            chosen = raw.value(next);
            if (chosen == WholeSeries || chosen == HereOnly) ++next;
            if (raw.value(next) == "--") ++next;
        }
        const QString text = arguments.mid(next).join(QLatin1Char(' '));
        QByteArray stored;
        QString why;
        // Unlike in "novo", no text is fine: the date and time may be enough to name the reminder,
        // and runExcluir asks for the text when they are not.
        if (!text.isEmpty() && !readText(text, stored, why)) return refuse(why);
        request = {"excluir", dateText(date).toUtf8(),
                   time.toString(QStringLiteral("hh:mm")).toUtf8(), text.toUtf8()};
        if (chosen == WholeSeries || chosen == HereOnly) request.push_back(chosen);
        return true;
    }
    if (IsSyncCommand(verb)) return ParseSyncCommand(arguments, request, refused);
    if (verb == QLatin1String("notificacoes")) {
        if (raw.size() > 2 || (raw.size() == 2 && raw[1] != "ligar" && raw[1] != "desligar"))
            return refuse(UsageBecause(wrongArguments));
        request = raw;
        return true;
    }
    if (verb == QLatin1String("exportar")) {
        if (raw.size() != 2 || raw[1].isEmpty()) return refuse(UsageBecause(wrongArguments));
        request = {verb.toUtf8(), absolutePath(raw[1])};
        // refuse() fills the answer and returns false, so the expression is true only for a usable
        // path. It also catches the empty path left by a failed getcwd.
        return validPath(request[1]) || refuse(UsageBecause(wrongArguments));
    }
    if (verb.isEmpty()) return refuse(UsageBecause(QStringLiteral("Falta o comando.")));
    return refuse(UsageBecause(QStringLiteral("Comando desconhecido: \"%1\".").arg(verb)));
}

bool ParseCommandLine(const QStringList& arguments, Fields& request, TAnswer& refused) {
    QList<QByteArray> raw;
    for (const QString& word : arguments)
        raw << QFile::encodeName(word);
    return ParseCommandLine(raw, request, refused);
}

bool ChangesStore(const Fields& request) {
    // Named by what only reads, so that a new verb counts as a change until it is listed here.
    const QByteArray verb = request.value(0);
    // "notificacoes" alone only shows the setting; with a word after it, it counts as a change. So
    // do an unknown verb and an empty request, whose verb is empty.
    return verb != "listar" && verb != "exportar" && verb != "sincronizacao" &&
           !(verb == "notificacoes" && request.size() == 1);
}

TAnswer RunRequest(const Fields& request, const remote::Progress& progress) {
    const QByteArray verb = request.value(0);
    if (verb == "novo") return runNovo(request);
    if (verb == "listar") return runListar(request);
    if (verb == "exportar") return runExportar(request);
    if (verb == "importar") return runImportar(request);
    if (verb == "excluir") return runExcluir(request);
    if (IsSyncRequest(verb)) return RunSyncRequest(request, progress);
    if (verb == "notificacoes") return runNotificacoes(request);
    // The answer to a verb this copy does not know, which can happen when the request comes from a
    // tq30-cmd that knows more verbs. It is an ordinary refusal, and the store is not touched.
    return answer(ExitRefused, QStringLiteral("Pedido desconhecido."));
}

} // namespace cmd
