#pragma once
// The sync password in the desktop's keyring (the Secret Service, through QtKeychain). Where the
// desktop has no Secret Service the password is kept in this process's memory only, for the
// running session, and the caller is told so: it is never written to a file of ours.
#include <QString>

#include <functional>

namespace platform {

enum class KeyringOutcome {
    Ok,          // stored / found / deleted in the keyring
    NotFound,    // nothing stored under that account
    SessionOnly, // no Secret Service: kept (or found) in memory for this session only
    Failed,      // the keyring refused (locked, access denied, ...): see Error
};

struct TKeyringResult {
    KeyringOutcome Outcome = KeyringOutcome::Failed;
    QString Password; // what a read found
    QString Error;    // Portuguese, for Failed
    // No Secret Service answered (none on the bus, or it did not start or answer within a few
    // seconds): what was written is kept in memory until the program ends.
    bool NoKeyring = false;
};

using KeyringDone = std::function<void(const TKeyringResult&)>;

// Asynchronous: `done` runs later on the calling thread, never inside the call, and within a
// few seconds even when a Secret Service is named on the bus but never answers. `account`
// names the entry (the user and the server).
void KeyringWrite(const QString& account, const QString& password, KeyringDone done);
void KeyringRead(const QString& account, KeyringDone done);
void KeyringDelete(const QString& account, KeyringDone done);

// Whether a Secret Service answers (or can be started) on the session bus right now.
bool SecretServiceAvailable();

} // namespace platform
