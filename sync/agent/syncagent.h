#pragma once
// The running program's sync: the configuration and the password (from the keyring), the
// automatic runs of TSyncSchedule, one TSyncRun at a time, and what the window and the tray
// show. It never opens a message box and never blocks: everything it starts answers later.
#include "sync/agent/schedule.h"
#include "sync/tq30_sync.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <memory>

class QTimer;

class TSyncAgent : public QObject {
    Q_OBJECT
public:
    // Loads the configuration and asks the keyring for its password. One per program.
    explicit TSyncAgent(QObject* parent = nullptr);
    ~TSyncAgent() override;
    static TSyncAgent* Instance(); // the program's agent, or none

    // ---- What the program tells it
    void ProgramStarted(); // the first reminder check has run
    void LocalChange();    // the store changed
    void NetworkBack();    // the network is reachable again

    // ---- What the window asks
    bool Configured() const { return config_.isValid(); }
    const davsync::TConfig& Config() const { return config_; }
    bool HasPassword() const { return !password_.isEmpty(); }
    // The sync is set up, the keyring has answered, and there is no password to use.
    bool NeedsPassword() const {
        return config_.isValid() && passwordAsked_ && password_.isEmpty();
    }
    // The password is kept for this session only: there is no Secret Service.
    bool PasswordSessionOnly() const { return sessionOnly_; }
    QString KeyringError() const { return keyringError_; }

    // Finds the calendars of an account (answers with discovered). A certificate accepted
    // before for the same server is kept.
    void Connect(const QUrl& server, const QString& user, const QString& password);
    // "Lembretes" for the account of the last Connect, in one step: the one found there already
    // (never a second of that name), else created in the home Connect found; then chosen as
    // ChooseCalendar does. Answers with discovered; a failure is in Discovery().Status.
    void CreateCalendar();
    // The calendar named "Lembretes" that Connect or CreateCalendar found, if any.
    const davsync::TCalendar* Reminders() const;
    // Forgets what the last Connect found or failed with: the user typed another address.
    void ForgetDiscovery();
    // The calendar to sync with, for the account of the last Connect: saved, the password
    // goes to the keyring, and a first run starts.
    bool ChooseCalendar(const davsync::TCalendar& calendar, QString* error);
    // tq30-cmd's set-up through this copy: the configuration saved and its password kept as
    // ChooseCalendar does; the first run comes with the schedule (a change, the period, or
    // the command's own "sincronizar"). Refused while a run is under way.
    bool UseConfiguration(const davsync::TConfig& config, const QString& password, QString* error);
    // tq30-cmd's "sincronizar" through this copy, when no run is under way: one run at once,
    // with password for this run when given (kept from then on if it works), else the kept
    // one. runEnded tells its end. False when sync is off.
    bool SyncForCommand(const QString& password, davsync::HeldDeletions held);
    // Runs started so far, the one under way included: a command knows its run by it.
    quint64 RunsStarted() const { return runs_; }
    // A new password for the configured account (after "Usuário ou senha incorretos."): kept
    // in the keyring, and a run starts.
    void UsePassword(const QString& password);
    // Accepts the certificate of the last untrusted answer (a run's or Connect's) and tries
    // again with it.
    void TrustCertificate();
    // "Sincronizar agora"; held says what becomes of deletions held back by the last run.
    void SyncNow(davsync::HeldDeletions held = davsync::HeldDeletions::Hold);
    // "Desligar a sincronização": the configuration and the sync state are forgotten, the
    // password leaves the keyring, every reminder stays. A run under way is stopped first.
    void TurnOff();
    bool ResolveConflict(const davsync::TConflict& conflict, davsync::Keep keep, QString* error);

    bool Running() const { return run_ != nullptr; }
    // The run under way waits for a server that said it is preparing a long answer (a first
    // sync of a big calendar): the window says so rather than seem stuck.
    bool Preparing() const { return run_ != nullptr && preparing_; }
    bool Connecting() const { return finder_ != nullptr; }
    davsync::TResult LastResult() const { return last_; }
    // When the last run that went well ended (UTC); null when none since the set-up.
    QDateTime LastGoodRun() const { return lastGood_; }
    const davsync::TDiscovery& Discovery() const { return discovery_; }
    const davsync::TAccount& PendingAccount() const { return pending_; }
    // The error to show (the schedule's: once, not at every retry), empty when none.
    QString Error() const { return schedule_.Error(); }
    // The certificate waiting for the user's trust (fingerprint), if any.
    QByteArray UntrustedCertificate() const { return untrusted_; }
    QString UntrustedSubject() const { return untrustedSubject_; }
    // One line for the tray icon's tooltip; empty when sync is off.
    QString StatusLine() const;

    TSyncSchedule& Schedule() { return schedule_; }
    // Tests: the timing of the automatic runs and of a run's requests.
    void SetTiming(const TSyncSchedule::Timing& timing);
    void SetRunOptions(const davsync::TOptions& options) { options_ = options; }

signals:
    void changed();                                        // anything the window shows
    void discovered(const davsync::TDiscovery& discovery); // after Connect or CreateCalendar
    void runProgress(int done, int total);                 // of the run under way
    void runEnded(const davsync::TResult& result);         // of every run started
    void conflictsFound(int count);                        // once per run that left new conflicts

private:
    void startRun();
    void runFinished(const davsync::TResult& result);
    void endWithoutRun(const davsync::TResult& result);
    void readPassword();
    void storePassword();
    void enableIfReady();
    QString account() const;

    davsync::TConfig config_;
    QString password_;
    QString commandPassword_; // given by tq30-cmd for the next run
    QString runPassword_;     // the run under way's
    quint64 runs_ = 0;
    bool preparing_ = false;
    bool sessionOnly_ = false;
    bool passwordAsked_ = false;
    QString keyringError_;
    davsync::TResult last_;
    davsync::TDiscovery discovery_;
    davsync::TAccount pending_; // the account of the last Connect
    QString pendingPassword_;
    QByteArray untrusted_;
    QString untrustedSubject_;
    davsync::TOptions options_;
    davsync::HeldDeletions heldNext_ = davsync::HeldDeletions::Hold;
    QDateTime lastGood_;
    bool turnOffAfterRun_ = false;

    QElapsedTimer clock_;
    QTimer* wake_ = nullptr;
    TSyncSchedule schedule_;
    QPointer<davsync::TSyncRun> run_;
    QPointer<davsync::TFinder> finder_;
};
