// The configuration and last result file, turning sync off, and the conflicts.
#include "sync/tq30_sync.h"

#include "platform/paths.h"
#include "platform/safefile.h"
#include "sync/state.h"
#include "sync/store_access.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace davsync {
namespace {

// The result must end with a slash, since the callers append a file name directly. From
// "/dados/x.idx" the cut after the last slash, at index 6, keeps 7 characters: "/dados/".
QString storeDir() {
    // IdxPath is set once the store is open; before that, where it will be.
    if (!IdxPath.isEmpty()) return IdxPath.left(IdxPath.lastIndexOf(QLatin1Char('/')) + 1);
    return platform::FindDataFolders().storeDir;
}

// A file that cannot be opened gives an empty object and is not damaged: sync is simply not set
// up. One that opens but holds no JSON object, an empty file included, is damaged.
QJsonObject readFile(bool* damaged) {
    *damaged = false;
    QFile f(ConfigPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    if (!doc.isObject()) *damaged = true;
    return doc.object();
}

// LastResult reads these same keys, so the two must change together. The error is stored as its
// number: inserting a kind in the middle of ErrorKind would change the meaning of files already
// written.
QJsonObject resultJson(const TResult& r) {
    return {{QStringLiteral("recebidos"), r.Received},
            {QStringLiteral("enviados"), r.Sent},
            {QStringLiteral("alterados"), r.Altered},
            {QStringLiteral("excluidos"), r.Deleted},
            {QStringLiteral("conflitos"), r.Conflicts},
            {QStringLiteral("erro"), int(r.Error)},
            {QStringLiteral("mensagem"), r.Message},
            {QStringLiteral("certificado"), QString::fromLatin1(r.CertificateSha256)},
            {QStringLiteral("exclusoesServidor"), r.HeldServerDeletions},
            {QStringLiteral("exclusoesAqui"), r.HeldLocalDeletions},
            {QStringLiteral("recusas"), QJsonArray::fromStringList(r.Refusals)},
            {QStringLiteral("fim"), r.Finished.toUTC().toString(Qt::ISODate)}};
}

} // namespace

QString ConfigPath() {
    return storeDir() + QStringLiteral("sincronizacao.json");
}

QString StatePath() {
    return storeDir() + QStringLiteral("sincronizacao.estado");
}

// False with an empty error means not configured, or a readable file with fields missing; an error
// text comes only for a damaged file. config holds whatever was read even then, so callers go by
// the return value.
bool LoadConfig(TConfig& config, QString* error) {
    config = {};
    if (error) error->clear();
    bool damaged = false;
    const QJsonObject o = readFile(&damaged);
    if (damaged && error)
        *error = QStringLiteral("A configuração da sincronização (%1) está danificada.")
                     .arg(ConfigPath());
    config.Account.Server = QUrl(o.value(QStringLiteral("servidor")).toString());
    config.Account.User = o.value(QStringLiteral("usuario")).toString();
    config.Account.AcceptedCertificate =
        o.value(QStringLiteral("certificadoAceito")).toString().toLatin1();
    config.Calendar = QUrl(o.value(QStringLiteral("calendario")).toString());
    config.CalendarName = o.value(QStringLiteral("nomeCalendario")).toString();
    return config.isValid();
}

bool SaveConfig(const TConfig& config, QString* error) {
    bool damaged = false;
    // Starts from what the file holds, so saving the same calendar with, say, a newly accepted
    // certificate keeps the last results. A missing or damaged file gives no calendar, which
    // counts as another one and removes the state too.
    QJsonObject o = readFile(&damaged);
    // Another calendar: the state of the old one means nothing there.
    if (o.value(QStringLiteral("calendario")).toString() != config.Calendar.toString()) {
        QFile::remove(StatePath());
        o.remove(QStringLiteral("ultimo"));
        o.remove(QStringLiteral("ultimoBom"));
    }
    o.insert(QStringLiteral("servidor"), config.Account.Server.toString());
    o.insert(QStringLiteral("usuario"), config.Account.User);
    o.insert(QStringLiteral("certificadoAceito"),
             QString::fromLatin1(config.Account.AcceptedCertificate));
    o.insert(QStringLiteral("calendario"), config.Calendar.toString());
    o.insert(QStringLiteral("nomeCalendario"), config.CalendarName);
    if (!platform::WriteFileAtomically(ConfigPath(), QJsonDocument(o).toJson(), true)) {
        if (error) *error = QStringLiteral("Não foi possível gravar %1.").arg(ConfigPath());
        return false;
    }
    return true;
}

void SaveLastResult(const TResult& result) {
    bool damaged = false;
    QJsonObject o = readFile(&damaged);
    // With no configuration there is nothing to add to; writing would bring back a file that
    // turning off has removed.
    if (o.isEmpty()) return;
    o.insert(QStringLiteral("ultimo"), resultJson(result));
    // Only a good run moves this time: after one at 10:00 and a failure at 10:05, "ultimo" tells
    // of 10:05 and "ultimoBom" still says 10:00.
    if (result.ok())
        o.insert(QStringLiteral("ultimoBom"), result.Finished.toUTC().toString(Qt::ISODate));
    platform::WriteFileAtomically(ConfigPath(), QJsonDocument(o).toJson(), true);
}

TResult LastResult() {
    bool damaged = false;
    const QJsonObject o = readFile(&damaged).value(QStringLiteral("ultimo")).toObject();
    TResult r;
    // No run stored: the default result, whose Finished is not valid, which StatusLine takes as
    // nothing to show.
    if (o.isEmpty()) return r;
    r.Received = o.value(QStringLiteral("recebidos")).toInt();
    r.Sent = o.value(QStringLiteral("enviados")).toInt();
    r.Altered = o.value(QStringLiteral("alterados")).toInt();
    r.Deleted = o.value(QStringLiteral("excluidos")).toInt();
    r.Conflicts = o.value(QStringLiteral("conflitos")).toInt();
    const int e = o.value(QStringLiteral("erro")).toInt();
    // A number outside the enum, such as -1 or one above CalendarGone, is read as a Server error
    // rather than cast to a kind that does not exist.
    r.Error = e >= 0 && e <= int(ErrorKind::CalendarGone) ? ErrorKind(e) : ErrorKind::Server;
    for (const QJsonValue& v : o.value(QStringLiteral("recusas")).toArray())
        r.Refusals << v.toString();
    r.Message = o.value(QStringLiteral("mensagem")).toString();
    r.CertificateSha256 = o.value(QStringLiteral("certificado")).toString().toLatin1();
    r.HeldServerDeletions = o.value(QStringLiteral("exclusoesServidor")).toInt();
    r.HeldLocalDeletions = o.value(QStringLiteral("exclusoesAqui")).toInt();
    r.Finished = QDateTime::fromString(o.value(QStringLiteral("fim")).toString(), Qt::ISODate);
    return r;
}

// Gives an invalid date when there is no file, no good run yet or an unreadable time.
QDateTime LastGoodRun() {
    bool damaged = false;
    return QDateTime::fromString(readFile(&damaged).value(QStringLiteral("ultimoBom")).toString(),
                                 Qt::ISODate);
}

QString Counts(const TResult& r) {
    return QStringLiteral("recebidos %1, enviados %2, alterados %3, excluídos %4, conflitos %5")
        .arg(r.Received)
        .arg(r.Sent)
        .arg(r.Altered)
        .arg(r.Deleted)
        .arg(r.Conflicts);
}

QString Summary(const TResult& r) {
    // Refused still shows the counts, because the rest of the run went through; any other failure
    // shows its message alone.
    if (r.Error == ErrorKind::Refused) return Counts(r) + QStringLiteral(". ") + r.Message;
    if (!r.ok()) return r.Message;
    // A run that went well may still have something to say (reminders it left as they were).
    return r.Message.isEmpty() ? Counts(r) : Counts(r) + QStringLiteral(". ") + r.Message;
}

// The advice depends on who reads it: the window's buttons, or a command line to type. A calendar
// named "Lembretes" is the one created by default, so its command needs no name.
QString CalendarGoneMessage(const TConfig& config, bool commandLine) {
    const QString name = config.CalendarName;
    const bool reminders = name == QLatin1String("Lembretes");
    const QString gone =
        QStringLiteral("O calendário \"%1\" não existe mais no servidor.").arg(name);
    if (!commandLine)
        return gone + (reminders ? QStringLiteral(" Em \"Sincronização...\", crie-o de novo com "
                                                  "\"Criar calendário Lembretes\" ou escolha "
                                                  "outro.")
                                 : QStringLiteral(" Em \"Sincronização...\", escolha outro ou "
                                                  "crie um com \"Criar calendário Lembretes\"."));
    // toDisplayString leaves out a password written in the URL, so it does not end up in the
    // message.
    const QString setUp = QStringLiteral("tq30-cmd sincronizacao configurar %1 %2")
                              .arg(config.Account.Server.toDisplayString(), config.Account.User);
    // Both values go in one arg call, so a percent sign inside the first is not taken for a place
    // to fill. A name with a space is quoted for the shell: Trabalho stays bare, Minha Agenda
    // becomes 'Minha Agenda'.
    return gone + QStringLiteral(" Crie-o de novo com \"%1 --criar%2\" ou escolha outro com "
                                 "\"%1 --calendario NOME\".")
                      .arg(setUp, reminders
                                      ? QString()
                                      : QStringLiteral(" --calendario ") +
                                            (name.contains(QLatin1Char(' '))
                                                 ? QLatin1Char('\'') + name + QLatin1Char('\'')
                                                 : name));
}

bool TurnOff(QString* error) {
    // A run reads and writes the files removed below, so turning off has to wait for its end.
    if (RunInProgress()) {
        if (error) *error = QStringLiteral("Uma sincronização está em andamento.");
        return false;
    }
    // The state goes before the configuration: if it cannot be removed, the function stops with
    // the configuration still in place and sync still set up.
    if (!RemoveState(StatePath())) {
        if (error) *error = QStringLiteral("Não foi possível remover %1.").arg(StatePath());
        return false;
    }
    // A configuration that is already gone is no error, so a call that failed halfway can be
    // repeated.
    if (QFile::exists(ConfigPath()) && !QFile::remove(ConfigPath())) {
        if (error) *error = QStringLiteral("Não foi possível remover %1.").arg(ConfigPath());
        return false;
    }
    StopAlterationNotes();
    platform::SyncFolderOf(ConfigPath());
    return true;
}

const QByteArray ConflictPrefix = "[Conflito] ";

// The state keeps only looks, not the reminders themselves, so each side is searched for in the
// store by its look. An unreadable state gives an empty list.
std::vector<TConflict> OpenConflicts() {
    TState state;
    std::vector<TConflict> out;
    if (!LoadState(StatePath(), state, nullptr)) return out;
    const std::vector<TLembrete> all = ReadStore();
    // Returns the first reminder with that look, so of two identical ones the earlier in the store
    // is taken.
    auto find = [&all](const TLook& look, TLembrete& found) {
        for (const TLembrete& r : all)
            if (LookOf(r) == look) {
                found = r;
                return true;
            }
        return false;
    };
    for (const TConflictRecord& c : state.Conflicts) {
        TConflict open;
        open.Uid = c.Uid;
        // Both sides must still be there. If either was edited or deleted since, there is no pair
        // left to choose from and the conflict is not listed, though its record stays in the
        // state.
        if (find(c.Server, open.Server) && find(c.Ours, open.Ours)) out.push_back(open);
    }
    return out;
}

// Turns the choice into one batch for the store, then removes the conflict from the state. Keeping
// both copies of a reminder that does not share a repetition leaves the batch empty, so only the
// state changes.
bool ResolveConflict(const TConflict& conflict, Keep keep, QString* error) {
    if (RunInProgress()) {
        if (error) *error = QStringLiteral("Uma sincronização está em andamento.");
        return false;
    }
    // Loaded before the store is touched, so an unreadable state stops the choice with no reminder
    // changed.
    TState state;
    if (!LoadState(StatePath(), state, error)) return false;
    TStoreBatch batch;
    if (keep == Keep::Server) {
        batch.Deletes.push_back(conflict.Ours);
    } else if (keep == Keep::Ours) {
        // Our content goes into the server's reminder, under that one's Id, and the separate copy
        // is deleted, so one reminder is left.
        TLembrete mine = conflict.Ours;
        // The mark is 11 bytes: "[Conflito] Dentista", 19 bytes, becomes "Dentista" with
        // TextLength 8. The length is a field of its own and must be set again after the cut.
        if (mine.Text.startsWith(ConflictPrefix)) mine.Text.remove(0, ConflictPrefix.size());
        mine.TextLength = uint16_t(mine.Text.size());
        mine.Id = conflict.Server.Id;
        batch.Alters.emplace_back(conflict.Server, mine);
        batch.Deletes.push_back(conflict.Ours);
    } else if (conflict.Ours.Repeat != RepeatNone &&
               conflict.Ours.Repeat == conflict.Server.Repeat) {
        // Both kept: ours goes to the server as a reminder of its own, once (the series' rule
        // it shares with the server's would make it a second series on every device).
        TLembrete once = conflict.Ours;
        once.Repeat = RepeatNone;
        batch.Alters.emplace_back(conflict.Ours, once);
    }
    // The store comes before the state: if this write fails, the conflict is still recorded and
    // can be resolved again.
    if ((!batch.Deletes.empty() || !batch.Alters.empty()) && !WriteStore(batch)) {
        if (error) *error = QStringLiteral("Não foi possível gravar os lembretes.");
        return false;
    }
    // Taken from the conflict as it was given, not from the altered copies in the batch, because
    // the state recorded the looks from before the choice.
    const TLook server = LookOf(conflict.Server), ours = LookOf(conflict.Ours);
    std::erase_if(state.Conflicts, [&](const TConflictRecord& c) {
        return c.Uid == conflict.Uid && c.Server == server && c.Ours == ours;
    });
    // The copy held here is no longer held: gone with the choice, or (both kept) a reminder with
    // no entry, which the next run sends as new.
    std::erase_if(state.Entries, [&](const TEntry& e) { return e.Held() && e.Base == ours; });
    // The reminders are already changed at this point, so a failure here means the choice was
    // applied but the state file still has the conflict.
    if (!SaveState(StatePath(), state)) {
        if (error) *error = QStringLiteral("Não foi possível gravar %1.").arg(StatePath());
        return false;
    }
    return true;
}

} // namespace davsync
