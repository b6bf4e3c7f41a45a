/*
 * Runs the calendar sync inside the program and holds what the window and the tray show about it.
 * TSyncSchedule decides when to run and calls startRun, which reads the configuration file again,
 * picks a password and creates one TSyncRun; its end reaches runFinished, which stores the result
 * and gives the schedule an outcome. Setting up takes another path: Connect fills pending_ and
 * discovery_, then ChooseCalendar turns them into the configuration in use. Keyring answers come
 * through callbacks, and the schedule is not enabled before passwordAsked_ is set. Changes of
 * state are announced with changed().
 */
#include "sync/agent/syncagent.h"

#include "platform/keyring.h"
#include "sync/errors.h"

#include <QTimer>

namespace {

// Set by the constructor and cleared by the destructor of the same agent, so Instance() gives null
// outside that span.
TSyncAgent* instance = nullptr;

// A failure the next try may not have: retried after a pause. The others wait for the user.
bool Transient(davsync::ErrorKind kind) {
    // Kinds not listed fall to the default and wait for the user, so a new ErrorKind gets no
    // automatic retry until it is added here.
    switch (kind) {
    case davsync::ErrorKind::Network:
    case davsync::ErrorKind::Server:
    case davsync::ErrorKind::Store:
    case davsync::ErrorKind::Busy:
        return true;
    default:
        return false;
    }
}

// Also the tray's tooltip: it names where to type it.
const QString NoPassword = QStringLiteral("Falta a senha: digite-a em \"Senha\" na janela "
                                          "Sincronização e clique em \"Sincronizar agora\".");
// Reminders() compares this with the server's calendar name exactly, capitals included.
const QString RemindersName = QStringLiteral("Lembretes");

} // namespace

// The hooks given to schedule_ use clock_ and wake_, which are set up in the constructor's body,
// so nothing may drive the schedule before that body has run.
TSyncAgent::TSyncAgent(QObject* parent)
    : QObject(parent),
      schedule_({[this] { return clock_.elapsed(); }, [this] { startRun(); },
                 [this](qint64 ms) {
                     // A negative wait means no wake at all. Longer waits are cut to one day,
                     // 86,400,000 ms, which fits the int that QTimer takes.
                     if (ms < 0)
                         wake_->stop();
                     else
                         wake_->start(int(std::min<qint64>(ms, 24LL * 3600 * 1000)));
                 },
                 [this] { emit changed(); }}) {
    instance = this;
    clock_.start();
    wake_ = new QTimer(this);
    wake_->setSingleShot(true);
    connect(wake_, &QTimer::timeout, this, [this] { schedule_.Tick(); });

    QString error;
    // The schedule is not enabled here: that happens in the keyring's answer, so no automatic run
    // starts before it is known whether there is a password.
    if (davsync::LoadConfig(config_, &error)) {
        last_ = davsync::LastResult();
        lastGood_ = davsync::LastGoodRun();
        readPassword();
    } else {
        // LoadConfig fills in what it could read even when it returns false, so the partial values
        // are dropped.
        config_ = {};
    }
}

TSyncAgent::~TSyncAgent() {
    // Disconnected before the abort, so that a finished signal cannot call runFinished on an agent
    // being destroyed. Deleted here rather than left to ~QObject, which would do it after the
    // members are gone.
    if (run_) {
        run_->disconnect(this);
        run_->abort();
        delete run_;
    }
    if (instance == this) instance = nullptr;
}

TSyncAgent* TSyncAgent::Instance() {
    return instance;
}

// The keyring key: user, "@" and the server's URL. It is computed from config_, so code that
// replaces config_ must take the old key first.
QString TSyncAgent::account() const {
    return config_.Account.User + QLatin1Char('@') + config_.Account.Server.toString();
}

void TSyncAgent::SetTiming(const TSyncSchedule::Timing& timing) {
    schedule_.SetTiming(timing);
}

// ---- The password --------------------------------------------------------------------------

void TSyncAgent::readPassword() {
    const QString key = account();
    QPointer<TSyncAgent> self(this);
    // The answer may come after the agent is gone or after the account changed; the QPointer and
    // the comparison of keys drop it in both cases. passwordAsked_ is set even when the read
    // failed: the schedule is then enabled without a password, and the run it starts ends by
    // asking for one.
    platform::KeyringRead(key, [self, key](const platform::TKeyringResult& r) {
        if (!self || key != self->account()) return;
        self->passwordAsked_ = true;
        self->sessionOnly_ = r.NoKeyring;
        self->keyringError_ = r.Error;
        if (r.Outcome == platform::KeyringOutcome::Ok ||
            r.Outcome == platform::KeyringOutcome::SessionOnly)
            self->password_ = r.Password;
        self->enableIfReady();
        emit self->changed();
    });
}

void TSyncAgent::storePassword() {
    const QString key = account();
    QPointer<TSyncAgent> self(this);
    // The key is taken before the call, and an answer about an account no longer in use changes
    // nothing here. A failed write leaves password_ as it is, so the runs of this session still
    // have it.
    platform::KeyringWrite(key, password_, [self, key](const platform::TKeyringResult& r) {
        if (!self || key != self->account()) return;
        self->sessionOnly_ = r.NoKeyring || r.Outcome == platform::KeyringOutcome::SessionOnly;
        self->keyringError_ = r.Error;
        emit self->changed();
    });
}

void TSyncAgent::enableIfReady() {
    schedule_.SetEnabled(config_.isValid() && passwordAsked_);
}

// ---- What the program tells ----------------------------------------------------------------

void TSyncAgent::ProgramStarted() {
    schedule_.ProgramStarted();
}

void TSyncAgent::LocalChange() {
    // What a run received is on the server already: no run again for it.
    if (davsync::WritingReceived()) return;
    schedule_.LocalChange();
}

void TSyncAgent::NetworkBack() {
    schedule_.NetworkBack();
}

// ---- Runs ----------------------------------------------------------------------------------

void TSyncAgent::startRun() {
    // Counted before the early returns, so that a run ending for lack of a configuration or a
    // password has its number too, and its runEnded through endWithoutRun.
    ++runs_;
    // tq30-cmd may have set the sync up again, or turned it off, through this copy.
    davsync::TConfig now;
    if (!davsync::LoadConfig(now)) {
        config_ = {};
        // The schedule started this run and waits for its end, so Finished is called even though
        // nothing ran; then it is turned off.
        schedule_.Finished(TSyncSchedule::Outcome::Ok);
        schedule_.SetEnabled(false);
        endWithoutRun(davsync::NotConfigured());
        return;
    }
    if (now.Account.User != config_.Account.User || now.Account.Server != config_.Account.Server) {
        config_ = now;
        // The password of the old account must not be sent to the new one. readPassword asks the
        // keyring under the new key, so config_ is replaced first.
        password_.clear();
        readPassword();
    } else {
        config_ = now;
    }
    // A command's password goes before the kept one and is cleared at once, so it serves a single
    // run. runPassword_ remembers what was used until runFinished decides whether to keep it.
    runPassword_ = commandPassword_.isEmpty() ? password_ : commandPassword_;
    commandPassword_.clear();
    if (runPassword_.isEmpty()) {
        davsync::TResult r;
        // Stored as an Auth failure on purpose: Connect looks for that kind in last_ to know that
        // a password that works should be taken for the sync as well.
        r.Error = davsync::ErrorKind::Auth;
        r.Message = NoPassword;
        r.Finished = QDateTime::currentDateTimeUtc();
        last_ = r;
        schedule_.Finished(TSyncSchedule::Outcome::NeedsUser, NoPassword);
        endWithoutRun(r);
        return;
    }
    davsync::TOptions options = options_;
    // At most one of the two flags is true, and Hold leaves both false. heldNext_ goes back to
    // Hold right after, so a confirmation given for one set of deletions does not reach the
    // following run.
    options.ConfirmDeletions = heldNext_ == davsync::HeldDeletions::Confirm;
    options.RestoreDeletions = heldNext_ == davsync::HeldDeletions::Restore;
    heldNext_ = davsync::HeldDeletions::Hold;
    run_ = new davsync::TSyncRun(config_, runPassword_, options, this);
    connect(run_, &davsync::TSyncRun::finished, this, &TSyncAgent::runFinished);
    connect(run_, &davsync::TSyncRun::progress, this, &TSyncAgent::runProgress);
    preparing_ = false;
    // A total equal to PreparingTotal is a marker, not a count. changed() is emitted just when the
    // state flips, not at every step of the progress.
    connect(run_, &davsync::TSyncRun::progress, this, [this](int, int total) {
        const bool preparing = total == davsync::PreparingTotal;
        if (preparing == preparing_) return;
        preparing_ = preparing;
        emit changed();
    });
    run_->start();
    emit changed();
}

void TSyncAgent::endWithoutRun(const davsync::TResult& result) {
    emit changed();
    emit runEnded(result);
}

void TSyncAgent::runFinished(const davsync::TResult& result) {
    // The run is the sender of the signal being handled, so it is deleted later, from the event
    // loop. run_ is cleared now because TurnOff below would otherwise take the run as still under
    // way and only abort it again.
    if (run_) run_->deleteLater();
    run_ = nullptr;
    last_ = result;
    // A password a command gave that the server took is the one to keep.
    const bool accepted = result.ok() || result.Error == davsync::ErrorKind::NeedsConfirmation ||
                          result.Error == davsync::ErrorKind::Refused;
    // For example, a command's new password is kept after a run that ended Ok or Refused, but
    // dropped after a Network failure, which says nothing about whether the password is right.
    if (accepted && !runPassword_.isEmpty() && runPassword_ != password_) {
        password_ = runPassword_;
        passwordAsked_ = true;
        storePassword();
    }
    runPassword_.clear();
    if (result.ok()) lastGood_ = result.Finished;
    if (result.Error == davsync::ErrorKind::TlsUntrusted) {
        untrusted_ = result.CertificateSha256;
        untrustedSubject_ = result.CertificateSubject;
    }
    // TurnOff was asked during the run and only aborted it. The schedule is told of the end first,
    // then TurnOff is called again and, with run_ null, goes through. runEnded is still emitted
    // for whoever waits for this run.
    if (turnOffAfterRun_) {
        turnOffAfterRun_ = false;
        schedule_.Finished(TSyncSchedule::Outcome::Failed);
        TurnOff();
        emit runEnded(result);
        return;
    }
    // A Network error becomes Failed and is retried after a pause; an Auth error becomes NeedsUser
    // and stops the automatic runs; Refused becomes Partial, so its message shows while the runs
    // go on.
    if (result.ok())
        schedule_.Finished(TSyncSchedule::Outcome::Ok);
    else if (result.Error == davsync::ErrorKind::Refused) // one item, not the account
        schedule_.Finished(TSyncSchedule::Outcome::Partial, result.Message);
    else
        schedule_.Finished(Transient(result.Error) ? TSyncSchedule::Outcome::Failed
                                                   : TSyncSchedule::Outcome::NeedsUser,
                           result.Message);
    emit changed();
    if (result.Conflicts > 0) emit conflictsFound(result.Conflicts);
    emit runEnded(result);
}

bool TSyncAgent::SyncForCommand(const QString& password, davsync::HeldDeletions held) {
    // Refused while a run is under way, since the password and the choice about deletions would
    // otherwise wait for some later run instead of this command's.
    if (!config_.isValid() || run_) return false;
    if (!password.isEmpty()) {
        commandPassword_ = password;
        passwordAsked_ = true; // a keyring still to answer does not hold the command up
        enableIfReady();
    }
    if (held != davsync::HeldDeletions::Hold) heldNext_ = held;
    const bool started = schedule_.RunNow();
    // Nothing started, so both are taken back: a later automatic run must not use a password or a
    // confirmation meant for this command.
    if (!started) {
        commandPassword_.clear();
        heldNext_ = davsync::HeldDeletions::Hold; // for this run only
    }
    emit changed();
    return started;
}

void TSyncAgent::SyncNow(davsync::HeldDeletions held) {
    if (!config_.isValid()) return;
    // Allowed during a run, unlike SyncForCommand: the run under way took its own value when it
    // started, so this one waits for the run that follows.
    if (held != davsync::HeldDeletions::Hold) heldNext_ = held;
    if (!schedule_.RunNow()) heldNext_ = davsync::HeldDeletions::Hold; // for this run only
    emit changed();
}

// The first case that applies wins: a run under way hides the last error, and an error hides the
// last result.
QString TSyncAgent::StatusLine() const {
    if (!config_.isValid()) return {};
    if (run_ && preparing_)
        return QStringLiteral("Sincronizando com %1: o servidor está preparando a resposta...")
            .arg(config_.CalendarName);
    if (run_) return QStringLiteral("Sincronizando com %1...").arg(config_.CalendarName);
    if (!schedule_.Error().isEmpty())
        return QStringLiteral("Sincronização: %1").arg(schedule_.Error());
    // The time is kept in UTC and shown in local time: a run ended at 14:05 UTC reads 11:05 where
    // the clock is three hours behind.
    if (last_.Finished.isValid())
        return QStringLiteral("Sincronizado às %1 (%2)")
            .arg(last_.Finished.toLocalTime().toString(QStringLiteral("HH:mm")),
                 davsync::Summary(last_));
    return QStringLiteral("Sincronização com %1").arg(config_.CalendarName);
}

// ---- Setting up ----------------------------------------------------------------------------

void TSyncAgent::Connect(const QUrl& server, const QString& user, const QString& password) {
    // One search at a time: a second call is ignored until the first has answered.
    if (finder_) return;
    // Built in a local first, because the old pending_ is still needed for its certificate. Host
    // and port must both match for the acceptance to carry over; the path and the user do not
    // count. port() is -1 when the URL names none, so two URLs without a port match.
    davsync::TAccount account;
    account.Server = server;
    account.User = user;
    // A certificate the user accepted stays accepted for the same server.
    if (pending_.Server.host() == server.host() && pending_.Server.port() == server.port())
        account.AcceptedCertificate = pending_.AcceptedCertificate;
    else if (config_.Account.Server.host() == server.host() &&
             config_.Account.Server.port() == server.port())
        account.AcceptedCertificate = config_.Account.AcceptedCertificate;
    pending_ = account;
    pendingPassword_ = password;
    discovery_ = {};
    finder_ = new davsync::TFinder(this);
    connect(finder_, &davsync::TFinder::finished, this, [this](const davsync::TDiscovery& d) {
        if (finder_) finder_->deleteLater();
        finder_ = nullptr;
        discovery_ = d;
        if (d.Status.Error == davsync::ErrorKind::TlsUntrusted) {
            untrusted_ = d.Status.CertificateSha256;
            untrustedSubject_ = d.Status.CertificateSubject;
        }
        // The account in use, connected with a password other than the one that failed: the
        // user's new password, for the sync too.
        const bool sameAccount = config_.isValid() && pending_.User == config_.Account.User &&
                                 pending_.Server == config_.Account.Server;
        // A search that went well proves the password. It replaces the sync's own only if the last
        // run failed with Auth or there is none to use; otherwise the sync keeps its password
        // until a calendar is chosen.
        if (d.Status.ok() && sameAccount && pendingPassword_ != password_ &&
            (last_.Error == davsync::ErrorKind::Auth || NeedsPassword()))
            UsePassword(pendingPassword_);
        else if (d.Status.ok() && sameAccount && pendingPassword_ == password_ && sessionOnly_)
            storePassword(); // a keyring opened since may keep it now
        emit discovered(discovery_);
        emit changed();
    });
    finder_->find(pending_, pendingPassword_);
    emit changed();
}

// The pointer leads into discovery_, so it holds only until discovery_ is next assigned or its
// list grows.
const davsync::TCalendar* TSyncAgent::Reminders() const {
    for (const davsync::TCalendar& c : discovery_.Calendars)
        if (c.TakesEvents && c.Name == RemindersName) return &c;
    return nullptr;
}

// pending_ stays, so a certificate accepted for that host still counts at the next Connect.
void TSyncAgent::ForgetDiscovery() {
    if (finder_) return;
    discovery_ = {};
    emit discovered(discovery_);
    emit changed();
}

void TSyncAgent::CreateCalendar() {
    if (finder_ || run_) return;
    if (const davsync::TCalendar* there = Reminders()) {
        // Copied because ChooseCalendar emits changed(), and a slot that alters discovery_ would
        // leave the pointer dangling.
        const davsync::TCalendar chosen = *there;
        QString error;
        if (!ChooseCalendar(chosen, &error))
            discovery_.Status = davsync::Failure(davsync::ErrorKind::Store, error);
        emit discovered(discovery_);
        emit changed();
        return;
    }
    if (discovery_.Home.isEmpty()) return;
    // The answer to create replaces only the status and adds to the list. The home and the
    // calendars found by Connect are put back from this copy, so they are still there to choose
    // after a failure.
    const davsync::TDiscovery before = discovery_;
    finder_ = new davsync::TFinder(this);
    connect(finder_, &davsync::TFinder::finished, this,
            [this, before](const davsync::TDiscovery& d) {
                if (finder_) finder_->deleteLater();
                finder_ = nullptr;
                discovery_ = before;
                discovery_.Status = d.Status;
                if (d.Status.ok())
                    for (const davsync::TCalendar& c : d.Calendars)
                        discovery_.Calendars.push_back(c);
                QString error;
                // ChooseCalendar is called inside the condition, so it runs only when the server
                // created the calendar. If saving the choice fails, that failure takes the place
                // of the good status.
                if (d.Status.ok() && !d.Calendars.empty() &&
                    !ChooseCalendar(d.Calendars.front(), &error))
                    discovery_.Status = davsync::Failure(davsync::ErrorKind::Store, error);
                emit discovered(discovery_);
                emit changed();
            });
    finder_->create(pending_, pendingPassword_, discovery_.Home);
    emit changed();
}

// The account and password are those of the last Connect, so calendar has to come from that same
// search. UseConfiguration leaves the first run for later; RunNow brings it forward.
bool TSyncAgent::ChooseCalendar(const davsync::TCalendar& calendar, QString* error) {
    davsync::TConfig config;
    config.Account = pending_;
    config.Calendar = calendar.Url;
    config.CalendarName = calendar.Name;
    if (!UseConfiguration(config, pendingPassword_, error)) return false;
    schedule_.RunNow();
    emit changed();
    return true;
}

bool TSyncAgent::UseConfiguration(const davsync::TConfig& config, const QString& password,
                                  QString* error) {
    if (run_) {
        if (error) *error = QStringLiteral("Uma sincronização está em andamento.");
        return false;
    }
    // Another account or calendar starts from nothing: the old state belongs to the old one.
    const bool other = config_.isValid() && (config.Calendar != config_.Calendar ||
                                             config.Account.User != config_.Account.User);
    if (other && !davsync::TurnOff(error)) return false;
    // account() still names the old account here, so this must stay ahead of the assignment to
    // config_. When only the calendar changed the key is the same, and storePassword below writes
    // it again.
    if (other) platform::KeyringDelete(account(), [](const platform::TKeyringResult&) {});
    if (!davsync::SaveConfig(config, error)) return false;
    config_ = config;
    password_ = password;
    passwordAsked_ = true;
    storePassword();
    untrusted_.clear();
    // Read after SaveConfig, which drops the stored results when the calendar differs: a new
    // calendar starts blank, the same one keeps its last result.
    last_ = davsync::LastResult();
    lastGood_ = davsync::LastGoodRun();
    schedule_.SetEnabled(false); // forgets the old account's failures
    // Without a run at once, the first comes one period later, five minutes by default, unless a
    // change or a request comes sooner.
    schedule_.SetEnabled(config_.isValid(), false);
    emit changed();
    return true;
}

void TSyncAgent::UsePassword(const QString& password) {
    if (!config_.isValid() || password.isEmpty()) return;
    password_ = password;
    passwordAsked_ = true;
    storePassword();
    // Before RunNow, which does nothing while the schedule is off, as it is if the keyring has not
    // answered yet.
    enableIfReady();
    schedule_.RunNow();
    emit changed();
}

void TSyncAgent::TrustCertificate() {
    if (untrusted_.isEmpty()) return;
    const QByteArray fingerprint = untrusted_;
    untrusted_.clear();
    untrustedSubject_.clear();
    // The certificate came from a run if the last one failed for it, otherwise from Connect. For a
    // run it has to be written to the file, because startRun loads the configuration from there
    // again.
    if (config_.isValid() && last_.Error == davsync::ErrorKind::TlsUntrusted) {
        config_.Account.AcceptedCertificate = fingerprint;
        QString error;
        davsync::SaveConfig(config_, &error);
        schedule_.RunNow();
    } else {
        pending_.AcceptedCertificate = fingerprint;
        // The arguments refer to members that Connect itself assigns; it copies them to its local
        // account before replacing pending_.
        Connect(pending_.Server, pending_.User, pendingPassword_);
    }
    emit changed();
}

void TSyncAgent::TurnOff() {
    if (run_) {
        // Only marks the wish and aborts; runFinished calls this method again once the run has
        // ended.
        turnOffAfterRun_ = true;
        run_->abort();
        return;
    }
    QString error;
    const QString key = account();
    // On failure the account, the password and the schedule stay as they were, and the text shows
    // through KeyringError().
    if (!davsync::TurnOff(&error)) {
        keyringError_ = error;
        emit changed();
        return;
    }
    platform::KeyringDelete(key, [](const platform::TKeyringResult&) {});
    config_ = {};
    password_.clear();
    passwordAsked_ = false;
    last_ = {};
    lastGood_ = {};
    untrusted_.clear();
    schedule_.SetEnabled(false);
    emit changed();
}

bool TSyncAgent::ResolveConflict(const davsync::TConflict& conflict, davsync::Keep keep,
                                 QString* error) {
    const bool done = davsync::ResolveConflict(conflict, keep, error);
    emit changed();
    return done;
}
