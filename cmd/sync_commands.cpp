/*
 * Turns the terminal's sync commands into requests and carries such requests out. The parsing half
 * makes a list of byte fields with the verb first; the executing half picks sync, configure,
 * remove or show by that verb and answers with an exit code and UTF-8 text. The two halves agree
 * on field positions alone, so a change to one needs the same change in the other. A shared host
 * pointer decides whether the work goes through the host or straight to davsync. A sync that is
 * answered with a demand for the password is filled in and sent again.
 */
#include "cmd/sync_commands.h"

#include "cmd/tq30_cmd.h"
#include "platform/terminal.h"
#include "sync/address.h"
#include "sync/tq30_sync.h"

#include <QEventLoop>

#include <memory>

namespace cmd {
namespace {

using remote::Fields;
using remote::TAnswer;

// Null unless SetSyncHost was called; the functions below then call davsync themselves. Not owned
// here, so whoever sets it must keep it alive, or set null again, while requests can still arrive.
TSyncHost* host = nullptr;

// "sincronizar" of a client that shows progress lines and may leave the password out; the
// older "sincronizar" always carries one and gets no progress.
const QByteArray SyncVerb = "sincronizar";
// The verb tells the executing side what the client can handle, so both spellings have to stay
// recognised.
const QByteArray SyncWithProgressVerb = "sincronizar-com-progresso";
// What an older tq30 answers to a request it does not know.
const QByteArray UnknownRequest = "Pedido desconhecido.";

TAnswer answer(int code, const QString& text) {
    return {code, text.toUtf8()};
}

const QString NoPassword = QStringLiteral("Sem senha: defina TQ30_SENHA ou digite-a.\n");

QString givenPassword() {
    return QString::fromUtf8(qgetenv("TQ30_SENHA"));
}

// The environment comes first, so a script is not stopped by a prompt. A variable set to nothing
// counts as unset, and an empty line typed at the prompt counts as no password.
bool readPassword(QString& password) {
    password = givenPassword();
    if (!password.isEmpty()) return true;
    return platform::ReadSecretLine(QStringLiteral("Senha: "), password) && !password.isEmpty();
}

// "N de M..." at each tenth of a phase (fetching, then sending) of at least 20 items: a few
// lines whatever the size, the same whichever process runs the sync.
std::function<void(int, int)> progressLines(const remote::Progress& progress) {
    // An empty function, not one that does nothing, tells the sync that nobody is listening.
    if (!progress) return {};
    struct Phase {
        int total = -1, done = 0, tenth = 0;
    };
    // Shared because std::function copies its callable: with the state held by value, each copy
    // would count its own tenths and lines could come twice.
    auto phase = std::make_shared<Phase>();
    return [progress, phase](int done, int total) {
        // PreparingTotal is a marker and not a count, so it is dealt with before total is used as
        // a number, and it leaves the current phase as it was.
        if (total == davsync::PreparingTotal) {
            progress("O servidor está preparando a resposta (com muitos itens, pode levar alguns "
                     "minutos)...");
            return;
        }
        // Besides keeping small syncs quiet, this keeps a zero total away from the division below.
        if (total < 20) return;
        // A new total or a count that falls back means the next phase has begun; the second test
        // catches a sending phase with the same total as the fetching one.
        if (total != phase->total || done < phase->done) *phase = {total, 0, 0};
        phase->done = done;
        // With total 50, done 5 gives tenth 1 and a line, done 7 is still 1 and gives none, done
        // 10 gives 2. The cap holds tenth at 10 if done overshoots, and the 64-bit product can't
        // overflow for large counts.
        const int tenth = int(qint64(std::min(done, total)) * 10 / total);
        if (tenth <= phase->tenth) return;
        phase->tenth = tenth;
        progress(QStringLiteral("%1 de %2...").arg(done).arg(total).toUtf8());
    };
}

// ExitRefused is for what the user must settle first: configure, confirm, or change an insecure
// setup. ErrorKind::Refused is not among them: it falls to the default and ends as ExitFailed.
int exitOf(const davsync::TResult& r) {
    switch (r.Error) {
    case davsync::ErrorKind::None:
        return ExitOk;
    case davsync::ErrorKind::NotConfigured:
    case davsync::ErrorKind::NeedsConfirmation:
    case davsync::ErrorKind::Insecure:
        return ExitRefused;
    default:
        return ExitFailed;
    }
}

// Despite the name it also serves held deletions. Other errors give an empty text, so callers
// append the result without testing the error.
QString tlsHint(const davsync::TResult& r) {
    if (r.Error == davsync::ErrorKind::NeedsConfirmation)
        return QStringLiteral("Se elas forem mesmo desejadas: tq30-cmd sincronizar "
                              "--confirmar-exclusoes. Para desfazê-las (devolver ao servidor o que "
                              "ele perdeu e trazer de volta o que foi excluído aqui): tq30-cmd "
                              "sincronizar --devolver-exclusoes.\n");
    if (r.Error != davsync::ErrorKind::TlsUntrusted) return {};
    return QStringLiteral("\nSe você confia neste certificado (%1), configure de novo com "
                          "--certificado %2.\n")
        .arg(r.CertificateSubject, QString::fromLatin1(r.CertificateSha256));
}

// Hold leaves both options false, and since held has a single value they are never both true.
davsync::TResult runHere(const davsync::TConfig& config, const QString& password,
                         davsync::HeldDeletions held,
                         const std::function<void(int, int)>& progress) {
    davsync::TOptions options;
    options.ConfirmDeletions = held == davsync::HeldDeletions::Confirm;
    options.RestoreDeletions = held == davsync::HeldDeletions::Restore;
    return davsync::RunToEnd(config, password, options, progress);
}

// Expects the verb, the held-deletions digit and the password, which may be empty. The
// configuration is checked before the password, so nobody is asked for one when there is nothing
// to sync with.
TAnswer runSync(const Fields& f, const remote::Progress& progress) {
    if (f.size() != 3) return answer(ExitRefused, Usage());
    davsync::TConfig config;
    QString error;
    if (!davsync::LoadConfig(config, &error))
        return answer(ExitRefused, error.isEmpty()
                                       ? QStringLiteral("A sincronização não está configurada "
                                                        "(tq30-cmd sincronizacao configurar URL "
                                                        "USUARIO).\n")
                                       : error);
    // Only a client that asked for them gets the progress lines and the question for the
    // password: an older one reads neither.
    const bool newer = f[0] == SyncWithProgressVerb;
    const QString password = QString::fromUtf8(f[2]);
    // "1": --confirmar-exclusoes, "2": --devolver-exclusoes (an older tq30 holds them again).
    const davsync::HeldDeletions held = f[1] == "1"   ? davsync::HeldDeletions::Confirm
                                        : f[1] == "2" ? davsync::HeldDeletions::Restore
                                                      : davsync::HeldDeletions::Hold;
    // An empty password is good enough when the host already has one. Otherwise a newer client
    // gets AnswerAskPassword, which AgainAfterAnswer turns into a prompt and a second request,
    // while an older client gets a plain refusal.
    if (password.isEmpty() && !(host && host->HasPassword()))
        return newer ? TAnswer{AnswerAskPassword, {}} : answer(ExitRefused, NoPassword);
    const auto lines = progressLines(newer ? progress : remote::Progress());
    const davsync::TResult result =
        host ? host->Sync(password, held, lines) : runHere(config, password, held, lines);
    // Answered ahead of the general failure so that the user also sees the counts of what did go
    // through.
    if (result.Error == davsync::ErrorKind::Refused)
        return answer(exitOf(result), QStringLiteral("Sincronizado em parte: %1.\n%2\n")
                                          .arg(davsync::Counts(result), result.Message));
    if (result.Error == davsync::ErrorKind::CalendarGone)
        return answer(exitOf(result),
                      davsync::CalendarGoneMessage(config, true) + QLatin1Char('\n'));
    if (!result.ok())
        return answer(exitOf(result), result.Message + QLatin1Char('\n') + tlsHint(result));
    return answer(ExitOk, QStringLiteral("Sincronizado: %1.\n").arg(davsync::Summary(result)));
}

// Finds the calendars, or (create) makes the calendar name in home.
davsync::TDiscovery discover(const davsync::TAccount& account, const QString& password,
                             const QUrl& home, bool create, const QString& name = {}) {
    // The local event loop turns the finder's signal into a return value. The lambda may hold
    // found and loop by reference because this frame stays alive until quit ends exec; other
    // events of the thread are handled during the wait.
    davsync::TFinder finder;
    davsync::TDiscovery found;
    QEventLoop loop;
    QObject::connect(&finder, &davsync::TFinder::finished, &loop,
                     [&](const davsync::TDiscovery& d) {
                         found = d;
                         loop.quit();
                     });
    if (create)
        finder.create(account, password, home, name);
    else
        finder.find(account, password);
    loop.exec();
    return found;
}

QString calendarList(const std::vector<davsync::TCalendar>& calendars) {
    QString out;
    for (const davsync::TCalendar& c : calendars)
        if (c.TakesEvents)
            out += QStringLiteral("  %1  (%2)\n").arg(c.Name, c.Url.toDisplayString());
    return out;
}

// Fields after the verb: address, user, calendar name, "1" to create, accepted certificate,
// password. Nothing is saved until the server has answered and one calendar is settled on, so a
// failure before that leaves the previous configuration alone.
TAnswer runConfigure(const Fields& f) {
    if (f.size() != 7) return answer(ExitRefused, Usage());
    const davsync::TAddress address = davsync::CompleteAddress(QString::fromUtf8(f[1]));
    if (!address.Problem.isEmpty()) return answer(ExitRefused, address.Problem + QLatin1Char('\n'));
    davsync::TAccount account;
    account.Server = address.Url;
    account.User = QString::fromUtf8(f[2]);
    account.AcceptedCertificate = f[5].toLower();
    const QString wanted = QString::fromUtf8(f[3]);
    const bool create = f[4] == "1";
    const QString password = QString::fromUtf8(f[6]);
    davsync::TDiscovery found = discover(account, password, {}, false);
    if (!found.Status.ok())
        return answer(exitOf(found.Status),
                      found.Status.Message + QLatin1Char('\n') + tlsHint(found.Status));
    // Points into found.Calendars, so found must not be replaced while this is set. The second
    // discover below runs only when it is still null.
    const davsync::TCalendar* chosen = nullptr;
    // Creating without a name means "Lembretes". The search below comes first, so an existing
    // calendar of that name is used again instead of a second one being made.
    const QString name = create && wanted.isEmpty() ? QStringLiteral("Lembretes") : wanted;
    for (const davsync::TCalendar& c : found.Calendars) {
        // For a path such as /dav/ana/trabalho/ the piece after the last slash is empty and the
        // one before it is "trabalho", so a calendar can be named by its title or by its folder.
        // With several matches the last one wins.
        const QString last = c.Url.path().section(QLatin1Char('/'), -2, -2);
        if (c.TakesEvents && !name.isEmpty() && (c.Name == name || last == name)) chosen = &c;
    }
    if (!chosen && create) {
        if (found.Home.isEmpty())
            return answer(ExitFailed, QStringLiteral("O servidor não informou onde criar o "
                                                     "calendário.\n"));
        found = discover(account, password, found.Home, true, name);
        if (!found.Status.ok() || found.Calendars.empty())
            return answer(ExitFailed, QStringLiteral("Não foi possível criar o calendário %1: %2\n")
                                          .arg(name, found.Status.Message));
        chosen = &found.Calendars.front();
    }
    // No name and no --criar: the choice is made for the user only when exactly one calendar takes
    // events. With two, chosen goes back to null and the list below is shown.
    if (!chosen && name.isEmpty()) {
        int events = 0;
        for (const davsync::TCalendar& c : found.Calendars)
            if (c.TakesEvents) {
                ++events;
                chosen = &c;
            }
        if (events != 1) chosen = nullptr;
        if (events == 0)
            return answer(ExitFailed, QStringLiteral("Nenhum calendário de eventos foi encontrado "
                                                     "nesta conta. Use --criar para criar o "
                                                     "calendário \"Lembretes\".\n"));
    }
    if (!chosen)
        return answer(ExitRefused,
                      (name.isEmpty() ? QStringLiteral("Escolha um dos calendários com "
                                                       "--calendario NOME (ou crie \"Lembretes\" "
                                                       "com --criar):\n")
                                      : QStringLiteral("O calendário \"%1\" não foi encontrado. "
                                                       "Calendários desta conta:\n")
                                            .arg(name)) +
                          calendarList(found.Calendars));
    davsync::TConfig config;
    config.Account = account;
    config.Calendar = chosen->Url;
    config.CalendarName = chosen->Name;
    QString error;
    // Only the host is handed the password. SaveConfig gets none, so a later sync without a host
    // needs it given again.
    if (!(host ? host->Configure(config, password, &error) : davsync::SaveConfig(config, &error)))
        return answer(ExitFailed, error + QLatin1Char('\n'));
    return answer(ExitOk,
                  QStringLiteral("Sincronização configurada com o calendário \"%1\" (%2).\n")
                      .arg(config.CalendarName, config.Calendar.toDisplayString()));
}

TAnswer runShow() {
    davsync::TConfig config;
    QString error;
    if (!davsync::LoadConfig(config, &error))
        return answer(ExitOk, error.isEmpty()
                                  ? QStringLiteral("A sincronização não está configurada.\n")
                                  : error + QLatin1Char('\n'));
    QString out = QStringLiteral("Servidor: %1\nUsuário: %2\nCalendário: %3 (%4)\n")
                      .arg(config.Account.Server.toDisplayString(), config.Account.User,
                           config.CalendarName, config.Calendar.toDisplayString());
    if (!config.Account.AcceptedCertificate.isEmpty())
        out += QStringLiteral("Certificado aceito: %1\n")
                   .arg(QString::fromLatin1(config.Account.AcceptedCertificate));
    const davsync::TResult last = davsync::LastResult();
    // An invalid time means that no sync has finished yet.
    if (last.Finished.isValid())
        out += QStringLiteral("Última sincronização: %1 — %2\n")
                   .arg(last.Finished.toLocalTime().toString(QStringLiteral("dd/MM/yyyy hh:mm")),
                        last.Error == davsync::ErrorKind::CalendarGone
                            ? davsync::CalendarGoneMessage(config, true)
                            : davsync::Summary(last));
    else
        out += QStringLiteral("Ainda não sincronizado.\n");
    const auto conflicts = davsync::OpenConflicts();
    if (!conflicts.empty())
        out += QStringLiteral("Conflitos em aberto: %1\n").arg(conflicts.size());
    return answer(ExitOk, out);
}

} // namespace

bool IsSyncCommand(const QString& verb) {
    return verb == QLatin1String("sincronizar") || verb == QLatin1String("sincronizacao");
}

// These are verbs of requests, not the words typed by the user, which IsSyncCommand knows. The
// client picks its waiting time by this test, so a new sync verb must be added here too.
bool IsSyncRequest(const QByteArray& verb) {
    return verb == SyncVerb || verb == SyncWithProgressVerb || verb == "sincronizacao" ||
           verb == "sincronizacao-remover" || verb == "sincronizacao-configurar";
}

// On true request is filled and refused is untouched; on false it is the other way round, and
// refused holds the text and exit code to end with.
bool ParseSyncCommand(const QStringList& arguments, Fields& request, TAnswer& refused) {
    auto refuse = [&refused](const QString& text, int code = ExitRefused) {
        refused = answer(code, text);
        return false;
    };
    if (arguments.value(0) == QLatin1String("sincronizar")) {
        const QStringList rest = arguments.mid(1);
        // Travels as "0", "1" or "2"; cleared, it marks bad arguments. The two options exclude
        // each other, since more than one argument is refused.
        QByteArray held = "0";
        if (rest.size() == 1 && rest[0] == QLatin1String("--confirmar-exclusoes"))
            held = "1";
        else if (rest.size() == 1 && rest[0] == QLatin1String("--devolver-exclusoes"))
            held = "2";
        else if (!rest.isEmpty())
            held.clear();
        if (held.isEmpty()) return refuse(Usage());
        // Takes the password from the environment alone and does not prompt: the running copy may
        // already have it, and asks if not.
        request = {SyncWithProgressVerb, held, givenPassword().toUtf8()};
        return true;
    }
    if (arguments.size() == 1) {
        request = {"sincronizacao"};
        return true;
    }
    if (arguments.size() == 2 && arguments[1] == QLatin1String("remover")) {
        request = {"sincronizacao-remover"};
        return true;
    }
    if (arguments.value(1) != QLatin1String("configurar") || arguments.size() < 4)
        return refuse(Usage());
    QString calendar, certificate;
    bool create = false;
    // An option that needs a value but comes last falls through to the usage text. Certificate
    // fingerprints may be typed with colons and capitals: "AB:CD" is sent as "abcd".
    for (int i = 4; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--criar"))
            create = true;
        else if (arguments[i] == QLatin1String("--calendario") && i + 1 < arguments.size())
            calendar = arguments[++i];
        else if (arguments[i] == QLatin1String("--certificado") && i + 1 < arguments.size())
            certificate = QString(arguments[++i]).remove(QLatin1Char(0x3a)).toLower();
        else
            return refuse(Usage());
    }
    // The sync window's rule: a missing scheme is https, or http for this computer.
    const davsync::TAddress address = davsync::CompleteAddress(arguments[2]);
    // Checked before the prompt, so a mistyped address is reported without a password having been
    // asked for.
    if (!address.Problem.isEmpty())
        return refuse(QStringLiteral("Endereço de servidor inválido: %1. %2\n")
                          .arg(arguments[2], address.Problem));
    const QUrl& url = address.Url;
    QString password;
    if (!readPassword(password)) return refuse(NoPassword);
    // The order is the one runConfigure reads by index, and it insists on exactly seven fields.
    request = {"sincronizacao-configurar", url.toString().toUtf8(), arguments[3].toUtf8(),
               calendar.toUtf8(),          create ? "1" : "0",      certificate.toLatin1(),
               password.toUtf8()};
    return true;
}

TAnswer RunSyncRequest(const Fields& request, const remote::Progress& progress) {
    const QByteArray verb = request.value(0);
    if (verb == SyncVerb || verb == SyncWithProgressVerb) return runSync(request, progress);
    if (verb == "sincronizacao-configurar") return runConfigure(request);
    if (verb == "sincronizacao-remover") {
        QString error;
        if (!(host ? host->Remove(&error) : davsync::TurnOff(&error)))
            return answer(ExitFailed, error + QLatin1Char('\n'));
        return answer(ExitOk, QStringLiteral("Sincronização desligada; os lembretes continuam "
                                             "aqui.\n"));
    }
    // Any other verb ends here, so callers should pass only what IsSyncRequest accepts.
    return runShow();
}

// True means that request was changed and must be sent again; false means that answer is final. It
// can't go on forever: falling back to the older verb fails the first test next time, and a demand
// for a password that was already sent becomes an error.
bool AgainAfterAnswer(Fields& request, TAnswer& answer) {
    if (request.value(0) != SyncWithProgressVerb || request.size() != 3) return false;
    const bool older = answer.Code == ExitRefused && answer.Text == UnknownRequest;
    if (answer.Code != AnswerAskPassword && !older) return false;
    if (answer.Code == AnswerAskPassword && !request[2].isEmpty()) {
        // Asked again although it has one: not an answer of ours.
        answer = cmd::answer(ExitFailed, QStringLiteral("Resposta inválida do Tavolim Quenar."));
        return false;
    }
    if (older) request[0] = SyncVerb; // which always carries the password
    // Reached for both reasons to repeat. A password from the environment is already in the
    // request and is kept, so the older verb then goes out without a prompt.
    if (request[2].isEmpty()) {
        QString password;
        if (!readPassword(password)) {
            answer = cmd::answer(ExitRefused, NoPassword);
            return false;
        }
        request[2] = password.toUtf8();
    }
    return true;
}

void SetSyncHost(TSyncHost* h) {
    host = h;
}

} // namespace cmd
