/*
 * Each request goes to the Secret Service through a QtKeychain job or, when the session bus offers
 * none, to a hash in this process. Answers known at once reach the caller through later(), the
 * others through the job's finished signal, so both need an event loop running in the calling
 * thread. The three calls share the hash: reads look there before the keyring, so a write that
 * reaches the keyring and every delete must clear the account's entry in it.
 */
#include "platform/keyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QHash>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace platform {

namespace {

const QString Service = QStringLiteral("Tavolim Quenar 3.0");
const QString SecretsName = QStringLiteral("org.freedesktop.secrets");

// The session-only passwords (no Secret Service on this desktop).
QHash<QString, QString>& sessionPasswords() {
    // Built on first use and not locked, so the keyring functions must be called from one thread.
    static QHash<QString, QString> passwords;
    return passwords;
}

// A zero timer fires only once control is back in the event loop, so `done` can't run before the
// caller has finished its own work after the call.
void later(KeyringDone done, TKeyringResult result) {
    QTimer::singleShot(0, [done = std::move(done), result] { done(result); });
}

// Both kinds of refusal share one text; other errors carry the job's own words.
QString failure(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("O chaveiro do sistema recusou o acesso à senha.");
    default:
        return QStringLiteral("O chaveiro do sistema não pôde guardar ou ler a senha (%1).")
            .arg(job.errorString());
    }
}

// Runs a keychain job; `finish` turns its outcome into a result.
template <class Job>
void run(Job* job, const QString& account, std::function<TKeyringResult(const Job&)> finish,
         KeyringDone done) {
    // The job deletes itself after finished, so nobody keeps or frees the pointer; `finish` must
    // copy what it needs from the job while it runs.
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a file in the clear
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished,
                     [job, finish, done](QKeychain::Job*) { done(finish(*job)); });
    job->start();
}

} // namespace

bool SecretServiceAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(SecretsName)) return true;
    // A service that isn't running but that D-Bus can start on demand counts as available too.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(SecretsName);
}

void KeyringWrite(const QString& account, const QString& password, KeyringDone done) {
    if (!SecretServiceAvailable()) {
        sessionPasswords().insert(account, password);
        later(std::move(done), {KeyringOutcome::SessionOnly, {}, {}});
        return;
    }
    auto* job = new QKeychain::WritePasswordJob(Service);
    job->setTextData(password);
    run<QKeychain::WritePasswordJob>(
        job, account,
        [account](const QKeychain::WritePasswordJob& j) -> TKeyringResult {
            if (j.error() != QKeychain::NoError) return {KeyringOutcome::Failed, {}, failure(j)};
            // Without this, KeyringRead would go on finding the older session password before the
            // new one. A failed write leaves the session copy in place.
            sessionPasswords().remove(account);
            return {KeyringOutcome::Ok, {}, {}};
        },
        std::move(done));
}

void KeyringRead(const QString& account, KeyringDone done) {
    const auto session = sessionPasswords().constFind(account);
    // A hit here wins even if a Secret Service has started since the password was kept.
    if (session != sessionPasswords().constEnd()) {
        later(std::move(done), {KeyringOutcome::SessionOnly, *session, {}});
        return;
    }
    if (!SecretServiceAvailable()) {
        later(std::move(done), {KeyringOutcome::NotFound, {}, {}});
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(Service);
    run<QKeychain::ReadPasswordJob>(
        job, account,
        [](const QKeychain::ReadPasswordJob& j) -> TKeyringResult {
            // Tested before the general error, or an account with no password yet would be
            // reported as a failure.
            if (j.error() == QKeychain::EntryNotFound) return {KeyringOutcome::NotFound, {}, {}};
            if (j.error() != QKeychain::NoError) return {KeyringOutcome::Failed, {}, failure(j)};
            return {KeyringOutcome::Ok, j.textData(), {}};
        },
        std::move(done));
}

void KeyringDelete(const QString& account, KeyringDone done) {
    // Done before the service is looked for, so the copy in memory goes even if the keyring then
    // refuses.
    sessionPasswords().remove(account);
    if (!SecretServiceAvailable()) {
        later(std::move(done), {KeyringOutcome::SessionOnly, {}, {}});
        return;
    }
    auto* job = new QKeychain::DeletePasswordJob(Service);
    run<QKeychain::DeletePasswordJob>(
        job, account,
        [](const QKeychain::DeletePasswordJob& j) -> TKeyringResult {
            // An entry that was never there counts as deleted, so a delete can be repeated.
            if (j.error() == QKeychain::NoError || j.error() == QKeychain::EntryNotFound)
                return {KeyringOutcome::Ok, {}, {}};
            return {KeyringOutcome::Failed, {}, failure(j)};
        },
        std::move(done));
}

} // namespace platform
