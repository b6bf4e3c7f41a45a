#include "platform/keyring.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QHash>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace platform {

namespace {

const QString Service = QStringLiteral("Tavolim Quenar 3.0");
const QString SecretsName = QStringLiteral("org.freedesktop.secrets");
// D-Bus's own limit is 25 s: a user who just typed a password should know sooner that it will
// not be kept. A Secret Service that is there starts and answers well within these.
constexpr int StartMs = 3000;
constexpr int JobMs = 8000;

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

TKeyringResult sessionOnly(const QString& password = {}) {
    TKeyringResult r{KeyringOutcome::SessionOnly, password, {}};
    r.NoKeyring = true;
    return r;
}

TKeyringResult noneKept() {
    TKeyringResult r{KeyringOutcome::NotFound, {}, {}};
    r.NoKeyring = true;
    return r;
}

// Asks the bus driver `method`, and calls `then` with whether it answered without an error within
// StartMs (and its first argument).
void askBus(QDBusConnection bus, const QString& method, const QVariantList& arguments,
            std::function<void(bool, const QVariant&)> then) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, StartMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [then](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusMessage reply = w->reply();
                         then(!w->isError(), reply.arguments().value(0));
                     });
}

// Calls `then` later with whether a Secret Service is there: on the bus already, or started on
// demand within StartMs. (StartServiceByName alone would not do: it refuses a name that has an
// owner but no .service file, as a password manager that offers the service while it runs.)
void whenKnown(std::function<void(bool)> then) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QTimer::singleShot(0, [then] { then(false); });
        return;
    }
    askBus(bus, QStringLiteral("NameHasOwner"), {SecretsName},
           [bus, then](bool answered, const QVariant& owned) {
               if (answered && owned.toBool()) {
                   then(true);
                   return;
               }
               askBus(bus, QStringLiteral("StartServiceByName"), {SecretsName, 0u},
                      [then](bool started, const QVariant&) { then(started); });
           });
}

QString failure(const QKeychain::Job& job) {
    switch (job.error()) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("O chaveiro do sistema recusou o acesso à senha.");
    default:
        // QtKeychain's text is English and about D-Bus: said in words instead.
        return QStringLiteral("O chaveiro do sistema não pôde guardar ou ler a senha.");
    }
}

// Runs a keychain job; `finish` turns its outcome into a result, `silent` stands for an answer
// that did not come within JobMs.
template <class Job>
void run(Job* job, const QString& account, std::function<TKeyringResult(const Job&)> finish,
         std::function<TKeyringResult()> silent, KeyringDone done) {
    auto answered = std::make_shared<bool>(false);
    job->setAutoDelete(true);
    job->setInsecureFallback(false); // never a file in the clear
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished,
                     [job, finish, done, answered](QKeychain::Job*) {
                         if (*answered) return;
                         *answered = true;
                         done(finish(*job));
                     });
    QTimer::singleShot(JobMs, [silent, done, answered] {
        if (*answered) return;
        *answered = true;
        done(silent());
    });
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
    whenKnown([account, password, done](bool there) {
        if (!there) {
            sessionPasswords().insert(account, password);
            done(sessionOnly());
            return;
        }
        auto* job = new QKeychain::WritePasswordJob(Service);
        job->setTextData(password);
        run<QKeychain::WritePasswordJob>(
            job, account,
            [account](const QKeychain::WritePasswordJob& j) -> TKeyringResult {
                if (j.error() != QKeychain::NoError)
                    return {KeyringOutcome::Failed, {}, failure(j)};
                sessionPasswords().remove(account);
                return {KeyringOutcome::Ok, {}, {}};
            },
            [account, password] {
                sessionPasswords().insert(account, password);
                return sessionOnly();
            },
            done);
    });
}

void KeyringRead(const QString& account, KeyringDone done) {
    const auto session = sessionPasswords().constFind(account);
    if (session != sessionPasswords().constEnd()) {
        later(std::move(done), sessionOnly(*session));
        return;
    }
    whenKnown([account, done](bool there) {
        if (!there) {
            done(noneKept());
            return;
        }
        auto* job = new QKeychain::ReadPasswordJob(Service);
        run<QKeychain::ReadPasswordJob>(
            job, account,
            [](const QKeychain::ReadPasswordJob& j) -> TKeyringResult {
                if (j.error() == QKeychain::EntryNotFound)
                    return {KeyringOutcome::NotFound, {}, {}};
                if (j.error() != QKeychain::NoError)
                    return {KeyringOutcome::Failed, {}, failure(j)};
                return {KeyringOutcome::Ok, j.textData(), {}};
            },
            noneKept, done);
    });
}

void KeyringDelete(const QString& account, KeyringDone done) {
    sessionPasswords().remove(account);
    whenKnown([account, done](bool there) {
        if (!there) {
            done(sessionOnly());
            return;
        }
        auto* job = new QKeychain::DeletePasswordJob(Service);
        run<QKeychain::DeletePasswordJob>(
            job, account,
            [](const QKeychain::DeletePasswordJob& j) -> TKeyringResult {
                if (j.error() == QKeychain::NoError || j.error() == QKeychain::EntryNotFound)
                    return {KeyringOutcome::Ok, {}, {}};
                return {KeyringOutcome::Failed, {}, failure(j)};
            },
            [] { return sessionOnly(); }, done);
    });
}

} // namespace platform
