#pragma once
// tq30-cmd's sync commands: "sincronizar" and "sincronizacao [configurar|remover]".
#include "remote/tq30_remote.h"
#include "sync/tq30_sync.h"

#include <QStringList>

#include <functional>

namespace cmd {

// An answer of the process that runs the sync, never an exit code: it keeps no password, so
// tq30-cmd asks for one and sends the request again (AgainAfterAnswer).
constexpr int AnswerAskPassword = 3;

bool IsSyncCommand(const QString& verb);
bool IsSyncRequest(const QByteArray& verb);
// "configurar" reads the password (TQ30_SENHA, else standard input without echo). "sincronizar"
// takes TQ30_SENHA when it is set and otherwise goes without one: the running tq30 may keep it,
// and it is asked for only when not. The request carries it to whichever process runs the sync;
// it is never written to a file.
bool ParseSyncCommand(const QStringList& arguments, remote::Fields& request,
                      remote::TAnswer& refused);
// Runs the request on this process's store (through the host, when one is set), letting events
// run until it ends. A sync of many items reports its progress as lines, to requests that can
// show them.
remote::TAnswer RunSyncRequest(const remote::Fields& request, const remote::Progress& progress);
// After the answer to a request: true when the request, changed, is to be sent again: the
// password was asked for (the process that runs the sync keeps none), or an older tq30 that does
// not know the request gets the one it knows. Otherwise the answer is what to print.
bool AgainAfterAnswer(remote::Fields& request, remote::TAnswer& answer);

// In the running tq30 the program's own sync agent runs the syncs and keeps the password: the
// sync's commands go through it, so that its automatic runs use what a command set up and never
// run beside a command's run.
class TSyncHost {
public:
    virtual ~TSyncHost() = default;
    // Whether a password is kept for the configured account.
    virtual bool HasPassword() const = 0;
    // One run, right after the one under way if any, with password (the kept one when empty;
    // a given one that works is kept from then on). Returns when the run has ended.
    virtual davsync::TResult Sync(const QString& password, davsync::HeldDeletions held,
                                  const std::function<void(int done, int total)>& progress) = 0;
    // The account and calendar a command found: saved, and its password kept.
    virtual bool Configure(const davsync::TConfig& config, const QString& password,
                           QString* error) = 0;
    // Forgets the configuration, the sync state and the kept password (reminders stay).
    virtual bool Remove(QString* error) = 0;
};
void SetSyncHost(TSyncHost* host); // nullptr: this process runs the sync itself

} // namespace cmd
