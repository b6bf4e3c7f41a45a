#include "cmd/tq30_cmd.h"

#include "cmd/sync_commands.h"

#include "ical/tq30_ical.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/safefile.h"
#include "store/tq30_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace cmd {
namespace {

using remote::Fields;
using remote::TAnswer;

TAnswer answer(int code, const QString& text) {
    return {code, text.toUtf8()};
}

// dd/mm/aaaa, whatever the user's date order: scripts need one fixed form.
bool readDate(const QString& text, QDate& date) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2})/(\\d{1,2})/(\\d{4})$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    date = QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
    return date.isValid() && date.year() >= 1;
}

bool readTime(const QString& text, QTime& time) {
    static const QRegularExpression form(QStringLiteral("^(\\d{1,2}):(\\d{2})$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch()) return false;
    time = QTime(m.captured(1).toInt(), m.captured(2).toInt());
    return time.isValid();
}

// "nenhuma", "diaria" (or "diária"), "semanal", "mensal", "anual", in any letter case.
int readRepeat(const QString& text) {
    const QString t = text.trimmed().toLower().replace(QStringLiteral("á"), QStringLiteral("a"));
    const QStringList names{QStringLiteral("nenhuma"), QStringLiteral("diaria"),
                            QStringLiteral("semanal"), QStringLiteral("mensal"),
                            QStringLiteral("anual")};
    return int(names.indexOf(t));
}

QString dateText(const QDate& d) {
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

QString dateText(TDateTime value) {
    int y = 0, m = 0, d = 0, hh = 0, mm = 0;
    DecodeDate(value, y, m, d);
    DecodeTime(value, hh, mm);
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(d, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(y, 4, 10, QLatin1Char('0'))
        .arg(hh, 2, 10, QLatin1Char('0'))
        .arg(mm, 2, 10, QLatin1Char('0'));
}

TDateTime dayOf(const QDate& d) {
    return EncodeDate(d.year(), d.month(), d.day());
}

QString repeatName(uint8_t repeat) {
    return repeat < RepeatCount ? platform::FromAnsi(RepeatNames[repeat]) : QStringLiteral("?");
}

const QString BadDate = QStringLiteral("Data inválida: \"%1\" (use dd/mm/aaaa).");
const QString BadTime = QStringLiteral("Hora inválida: \"%1\" (use hh:mm).");
const QString BadRepeat =
    QStringLiteral("Repetição inválida: \"%1\" (use nenhuma, diaria, semanal, mensal ou anual).");

// The reminder's text as stored: line breaks as CR LF, Windows-1252. Empty when refused.
bool readText(const QString& given, QByteArray& stored, QString& why) {
    QString t = given;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t = t.trimmed();
    if (t.isEmpty()) {
        why = QStringLiteral("O texto do lembrete está vazio.");
        return false;
    }
    stored = platform::ToAnsi(t.replace(QLatin1Char('\n'), QLatin1String("\r\n")));
    if (stored.size() > MaxTextLength) {
        why = QStringLiteral("O texto do lembrete passa de %1 caracteres.").arg(MaxTextLength);
        return false;
    }
    return true;
}

// The file names travel as the user's own bytes.
QByteArray absolutePath(const QString& given) {
    return QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(given)));
}

bool validPath(const QByteArray& path) {
    return !path.isEmpty() && path.startsWith('/') && !path.contains('\0');
}

// ---- The work on the store -----------------------------------------------------------------

// The records of [first, last] in the index's order (the list window's), texts read.
std::vector<TLembrete> readRange(TDateTime first, TDateTime last) {
    WaitForBothFlags();
    IndexInUseGuard hold;
    std::vector<TLembrete> out;
    const int from = SearchIndex(first);
    const int to = SearchIndex(last);
    for (int i = from; i < to && i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out.push_back(std::move(r));
    }
    return out;
}

// Stored already: a reminder at the same moment with the same text. Every reminder of that
// moment is compared, so that importing the same file again adds nothing.
bool alreadyStored(const TLembrete& novo) {
    WaitForBothFlags();
    IndexInUseGuard hold;
    for (int p = SearchIndex(novo.DateTime);
         p < LembreteIndex.Count() && LembreteIndex[p].DateTime == novo.DateTime; ++p) {
        if (LembreteIndex[p].TextLength != novo.Text.size()) continue;
        TLembrete stored;
        ReadLembrete(p, stored);
        if (stored.Text == novo.Text) return true;
    }
    return false;
}

TAnswer runNovo(const Fields& f) {
    QDate date;
    QTime time;
    if (f.size() != 5) return answer(ExitRefused, Usage());
    if (!readDate(QString::fromUtf8(f[1]), date))
        return answer(ExitRefused, BadDate.arg(QString::fromUtf8(f[1])));
    if (!readTime(QString::fromUtf8(f[2]), time))
        return answer(ExitRefused, BadTime.arg(QString::fromUtf8(f[2])));
    const int repeat = readRepeat(QString::fromUtf8(f[3]));
    if (repeat < 0) return answer(ExitRefused, BadRepeat.arg(QString::fromUtf8(f[3])));
    TLembrete r;
    QString why;
    if (!readText(QString::fromUtf8(f[4]), r.Text, why)) return answer(ExitRefused, why);
    r.DateTime = dayOf(date) + EncodeTime(time.hour(), time.minute());
    r.Repeat = uint8_t(repeat);
    AddLembrete(r);
    return answer(ExitOk, QStringLiteral("Lembrete incluído: %1 (%2).\n")
                              .arg(dateText(r.DateTime), repeatName(r.Repeat)));
}

TAnswer runListar(const Fields& f) {
    QDate from, to;
    if (f.size() != 3) return answer(ExitRefused, Usage());
    if (!readDate(QString::fromUtf8(f[1]), from))
        return answer(ExitRefused, BadDate.arg(QString::fromUtf8(f[1])));
    if (!readDate(QString::fromUtf8(f[2]), to))
        return answer(ExitRefused, BadDate.arg(QString::fromUtf8(f[2])));
    if (to < from)
        return answer(ExitRefused, QStringLiteral("A data final (%1) vem antes da inicial (%2).")
                                       .arg(dateText(to), dateText(from)));
    QString out;
    for (const TLembrete& r : readRange(dayOf(from), dayOf(to) + 1)) {
        QString text = platform::FromAnsi(r.Text);
        text.replace(QLatin1String("\r\n"), QLatin1String(" | "));
        text.replace(QLatin1Char('\n'), QLatin1String(" | "))
            .replace(QLatin1Char('\r'), QLatin1String(" | "));
        out += QStringLiteral("%1  %2  %3\n").arg(dateText(r.DateTime), repeatName(r.Repeat), text);
    }
    return answer(ExitOk, out);
}

TAnswer runExcluir(const Fields& f) {
    QDate date;
    QTime time;
    if (f.size() != 4) return answer(ExitRefused, Usage());
    if (!readDate(QString::fromUtf8(f[1]), date))
        return answer(ExitRefused, BadDate.arg(QString::fromUtf8(f[1])));
    if (!readTime(QString::fromUtf8(f[2]), time))
        return answer(ExitRefused, BadTime.arg(QString::fromUtf8(f[2])));
    QByteArray text;
    QString why;
    const bool byText = !f[3].isEmpty();
    if (byText && !readText(QString::fromUtf8(f[3]), text, why)) return answer(ExitRefused, why);
    const TDateTime moment = dayOf(date) + EncodeTime(time.hour(), time.minute());
    std::vector<TLembrete> found;
    for (TLembrete& r : readRange(moment, moment + 1.0 / (24 * 60 * 2)))
        if (r.DateTime == moment && (!byText || r.Text == text)) found.push_back(std::move(r));
    if (found.empty())
        return answer(ExitFailed, QStringLiteral("Nenhum lembrete em %1%2. Nada foi excluído.\n")
                                      .arg(dateText(moment),
                                           byText ? QStringLiteral(" com esse texto") : QString()));
    if (found.size() > 1 && !byText) {
        QString out = QStringLiteral("Há %1 lembretes em %2; diga qual com o seu texto:\n")
                          .arg(found.size())
                          .arg(dateText(moment));
        for (const TLembrete& r : found)
            out += QStringLiteral("  %1\n").arg(
                platform::FromAnsi(r.Text).replace(QLatin1String("\r\n"), QLatin1String(" | ")));
        return answer(ExitRefused, out + QStringLiteral("Nada foi excluído.\n"));
    }
    DeleteLembrete(found.front());
    return answer(ExitOk, QStringLiteral("Lembrete excluído: %1 (%2).\n")
                              .arg(dateText(moment), repeatName(found.front().Repeat)));
}

TAnswer runExportar(const Fields& f) {
    if (f.size() != 2 || !validPath(f[1])) return answer(ExitRefused, Usage());
    const QString path = QFile::decodeName(f[1]);
    const std::vector<TLembrete> all = readRange(-1e9, 1e9);
    const QByteArray bytes = ical::ExportCalendar(all, platform::Now());
    if (!platform::WriteFileAtomically(path, bytes))
        return answer(ExitFailed,
                      QStringLiteral("Não foi possível gravar o arquivo %1.").arg(path));
    return answer(
        ExitOk, QStringLiteral("%1 lembrete(s) exportado(s) para %2.\n").arg(all.size()).arg(path));
}

TAnswer runImportar(const Fields& f) {
    if (f.size() != 2 || !validPath(f[1])) return answer(ExitRefused, Usage());
    const QString path = QFile::decodeName(f[1]);
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return answer(ExitFailed, QStringLiteral("Não foi possível ler o arquivo %1.").arg(path));
    if (file.size() > MaxImportBytes)
        return answer(ExitFailed,
                      QStringLiteral("O arquivo %1 é grande demais para um calendário.").arg(path));
    const ical::TImportedCalendar cal = ical::ReadCalendar(file.read(MaxImportBytes + 1));
    if (!cal.Ok) return answer(ExitFailed, cal.Error + QStringLiteral(" Nada foi importado."));
    int imported = 0, duplicates = 0, withoutRepeat = 0;
    // From the last to the first: the store puts a new reminder before the others of the same
    // moment, so reminders exported in the list's order come back in that order.
    for (auto it = cal.Items.rbegin(); it != cal.Items.rend(); ++it) {
        const ical::TImportedItem& item = *it;
        TLembrete r;
        r.DateTime = item.DateTime;
        r.Repeat = item.Repeat;
        r.Text = item.Text;
        if (alreadyStored(r)) {
            ++duplicates;
            continue;
        }
        AddLembrete(r);
        ++imported;
        if (item.RepeatDropped) ++withoutRepeat;
    }
    return answer(ExitOk, QStringLiteral("Importados: %1. Já existentes (ignorados): %2. "
                                         "Importados sem a repetição: %3. "
                                         "Sem data ou sem texto (ignorados): %4.\n")
                              .arg(imported)
                              .arg(duplicates)
                              .arg(withoutRepeat)
                              .arg(cal.Ignored));
}

} // namespace

QString Usage() {
    return QStringLiteral(
        "Uso:\n"
        "  tq30-cmd novo DATA HORA [--repetir nenhuma|diaria|semanal|mensal|anual] TEXTO\n"
        "  tq30-cmd listar [DE [ATE]]\n"
        "  tq30-cmd exportar ARQUIVO.ics\n"
        "  tq30-cmd importar ARQUIVO.ics\n"
        "  tq30-cmd excluir DATA HORA [TEXTO]\n"
        "  tq30-cmd sincronizar [--confirmar-exclusoes]\n"
        "  tq30-cmd sincronizacao [configurar URL USUARIO [--calendario NOME] [--criar]\n"
        "                          [--certificado SHA256] | remover]\n"
        "DATA, DE e ATE no formato dd/mm/aaaa; HORA no formato hh:mm.\n"
        "Sem datas, \"listar\" mostra de hoje até daqui a 7 dias.\n"
        "A senha do servidor vem de TQ30_SENHA ou é pedida (sem eco) na entrada padrão.\n");
}

bool ParseCommandLine(const QStringList& arguments, Fields& request, TAnswer& refused) {
    auto refuse = [&refused](const QString& text) {
        refused = answer(ExitRefused, text);
        return false;
    };
    const QString verb = arguments.value(0);
    if (verb == QLatin1String("novo")) {
        if (arguments.size() < 4) return refuse(Usage());
        QDate date;
        QTime time;
        if (!readDate(arguments[1], date)) return refuse(BadDate.arg(arguments[1]));
        if (!readTime(arguments[2], time)) return refuse(BadTime.arg(arguments[2]));
        int next = 3;
        QString repeat = QStringLiteral("nenhuma");
        if (arguments[next].startsWith(QLatin1String("--repetir="))) {
            repeat = arguments[next].mid(10);
            ++next;
        } else if (arguments[next] == QLatin1String("--repetir")) {
            if (arguments.size() < next + 2) return refuse(Usage());
            repeat = arguments[next + 1];
            next += 2;
        }
        if (readRepeat(repeat) < 0) return refuse(BadRepeat.arg(repeat));
        const QString text = arguments.mid(next).join(QLatin1Char(' '));
        QByteArray stored;
        QString why;
        if (!readText(text, stored, why)) return refuse(why);
        request = {"novo", dateText(date).toUtf8(), time.toString(QStringLiteral("hh:mm")).toUtf8(),
                   repeat.toUtf8(), text.toUtf8()};
        return true;
    }
    if (verb == QLatin1String("listar")) {
        if (arguments.size() > 3) return refuse(Usage());
        QDate from = platform::Now().date();
        QDate to = from.addDays(7);
        if (arguments.size() >= 2 && !readDate(arguments[1], from))
            return refuse(BadDate.arg(arguments[1]));
        if (arguments.size() == 2) to = from.addDays(7);
        if (arguments.size() == 3 && !readDate(arguments[2], to))
            return refuse(BadDate.arg(arguments[2]));
        if (to < from)
            return refuse(QStringLiteral("A data final (%1) vem antes da inicial (%2).")
                              .arg(dateText(to), dateText(from)));
        request = {"listar", dateText(from).toUtf8(), dateText(to).toUtf8()};
        return true;
    }
    if (verb == QLatin1String("excluir")) {
        if (arguments.size() < 3) return refuse(Usage());
        QDate date;
        QTime time;
        if (!readDate(arguments[1], date)) return refuse(BadDate.arg(arguments[1]));
        if (!readTime(arguments[2], time)) return refuse(BadTime.arg(arguments[2]));
        const QString text = arguments.mid(3).join(QLatin1Char(' '));
        QByteArray stored;
        QString why;
        if (!text.isEmpty() && !readText(text, stored, why)) return refuse(why);
        request = {"excluir", dateText(date).toUtf8(),
                   time.toString(QStringLiteral("hh:mm")).toUtf8(), text.toUtf8()};
        return true;
    }
    if (IsSyncCommand(verb)) return ParseSyncCommand(arguments, request, refused);
    if (verb == QLatin1String("exportar") || verb == QLatin1String("importar")) {
        if (arguments.size() != 2 || arguments[1].isEmpty()) return refuse(Usage());
        request = {verb.toUtf8(), absolutePath(arguments[1])};
        return true;
    }
    return refuse(Usage());
}

TAnswer RunRequest(const Fields& request) {
    const QByteArray verb = request.value(0);
    if (verb == "novo") return runNovo(request);
    if (verb == "listar") return runListar(request);
    if (verb == "exportar") return runExportar(request);
    if (verb == "importar") return runImportar(request);
    if (verb == "excluir") return runExcluir(request);
    if (IsSyncRequest(verb)) return RunSyncRequest(request);
    return answer(ExitRefused, QStringLiteral("Pedido desconhecido."));
}

} // namespace cmd
