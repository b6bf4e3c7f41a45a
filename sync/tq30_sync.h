#pragma once
// Two-way sync of the store with one calendar collection on a CalDAV server (RFC 4791), through
// Qt Network, QXmlStreamReader and libical.
//
// Files, beside the reminder files (platform::FindDataFolders().storeDir), both written
// atomically and readable only by their user:
// - sincronizacao.json: the configuration (server, user, calendar, the accepted certificate's
//   fingerprint) and the last result. Never the password: the caller passes it in (the window
//   from the keyring, tq30-cmd from standard input or TQ30_SENHA).
// - sincronizacao.estado: the sync state, one entry per synced item (UID, href, ETag, the
//   server's normalised content, and what our reminder looked like at the last sync), the
//   collection's sync token and the open conflicts; other clients' items beside it in
//   sincronizacao.itens.N (append-only, mapped, N the generation the state names).
//
// Every function and run here works on the store of this process, which must be its one writer
// (HoldsStoreLock()): the running tq30, or tq30-cmd when no tq30 runs.
#include "store/tq30_data.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace davsync {

// ---- Configuration -----------------------------------------------------------------------
struct TAccount {
    QUrl Server; // as the user gave it: a server root, a principal or a collection
    QString User;
    // SHA-256 of the DER certificate the user accepted although it does not verify (hex, lower
    // case); empty when none. Only that exact certificate's errors are ignored.
    QByteArray AcceptedCertificate;
};

struct TConfig {
    TAccount Account;
    QUrl Calendar;        // the collection, absolute, ending in '/'
    QString CalendarName; // its display name
    bool isValid() const { return Calendar.isValid() && !Account.User.isEmpty(); }
};

QString ConfigPath(); // <storeDir>/sincronizacao.json
QString StatePath();  // <storeDir>/sincronizacao.estado

// false when there is no configuration (error empty) or it can't be read (error in Portuguese).
bool LoadConfig(TConfig& config, QString* error = nullptr);
bool SaveConfig(const TConfig& config, QString* error = nullptr);
// "Desligar a sincronização": forgets the configuration, the last result and the sync state;
// the store keeps every reminder. Refused while a run is under way.
bool TurnOff(QString* error = nullptr);

// ---- Results -------------------------------------------------------------------------------
enum class ErrorKind {
    None,
    NotConfigured,
    Auth,              // 401/403: "Usuário ou senha incorretos."
    Network,           // no connection, a time-out, the server stopped
    TlsUntrusted,      // the certificate does not verify; see Certificate*
    Server,            // 5xx, or an answer we can't read
    NeedsConfirmation, // most items would be deleted on one side; run again with ConfirmDeletions
    Insecure,          // a password over plain http to something other than loopback
    Store,             // the store could not be written, or another writer holds it
    Busy,              // a run is already under way
    // Items the server would not take (see Refusals); everything else went through: a partial
    // success, the refused items tried again at the next run.
    Refused,
    // The calendar is no longer on the server (404, 410 to its listing): nothing was changed
    // here; the user creates it again or chooses another.
    CalendarGone,
};

struct TResult {
    int Received = 0;  // new reminders from the server
    int Sent = 0;      // new items put on the server
    int Altered = 0;   // changes either way
    int Deleted = 0;   // deletions either way
    int Conflicts = 0; // new "[Conflito] " copies
    ErrorKind Error = ErrorKind::None;
    // Portuguese; on success empty, or a note (reminders left as they were, and why)
    QString Message;
    // TlsUntrusted: the presented certificate, to show and, once accepted, to keep in
    // TAccount::AcceptedCertificate.
    QByteArray CertificateSha256; // hex, lower case
    QString CertificateSubject;
    // NeedsConfirmation: how many deletions were held back on each side.
    int HeldServerDeletions = 0; // reminders here the server no longer has
    int HeldLocalDeletions = 0;  // server items whose reminders are gone here
    // One sentence per item the server refused this run, with its reason (Refused, or beside
    // a later failure); Message holds the first few.
    QStringList Refusals;
    QDateTime Finished; // UTC
    bool ok() const { return Error == ErrorKind::None; }
};

// The result of the last run (kept in the configuration file); Finished is null when none.
TResult LastResult();
// When the last run that went well ended (UTC), also after failures since; null when none.
QDateTime LastGoodRun();
// "recebidos 2, enviados 1, alterados 0, excluídos 0, conflitos 0" or the error message; a
// run with refusals both, the counts first.
QString Summary(const TResult& result);
// The counts alone, as Summary gives them.
QString Counts(const TResult& result);
// The sentence for a calendar gone from the server, naming the way to set up again: the
// window's buttons, or (commandLine) tq30-cmd's set-up command for the configured account.
QString CalendarGoneMessage(const TConfig& config, bool commandLine);
// The result of a run asked for while the sync is not set up.
TResult NotConfigured();
// Why no password may go to url (plain http to another machine, another scheme), in
// Portuguese, as set-up and sync say it; empty when it may.
QString UnsafeAddressReason(const QUrl& url);

// ---- Finding the calendar ------------------------------------------------------------------
struct TCalendar {
    QUrl Url;     // absolute, ending in '/'
    QString Name; // display name (the last path segment when it has none)
    bool TakesEvents = true;
};

struct TDiscovery {
    TResult Status; // Error and Message only
    QUrl Home;      // calendar-home-set, where "Lembretes" would be created
    std::vector<TCalendar> Calendars;
};

// Finds the calendar collections from the URL the user gave (/.well-known/caldav,
// current-user-principal, calendar-home-set; a collection URL lists just itself), or creates a
// calendar (MKCALENDAR, VEVENT) named name in home.
class TFinder : public QObject {
    Q_OBJECT
public:
    explicit TFinder(QObject* parent = nullptr);
    ~TFinder() override;
    void find(const TAccount& account, const QString& password);
    void create(const TAccount& account, const QString& password, const QUrl& home,
                const QString& name = QStringLiteral("Lembretes"));
signals:
    // find: the calendars found. create: Calendars holds the new one.
    void finished(const davsync::TDiscovery& result);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// ---- One sync run --------------------------------------------------------------------------
// What a server may send or take before the run stops with nothing stored: far past any real
// calendar, short of what a broken or hostile server could make this program swallow.
struct TLimits {
    qint64 RequestMs = 15 * 60 * 1000; // one request as a whole, however steadily it trickles
    // A request that moves fewer than SlowBytes (both ways) in a SlowMs ends as a silent one.
    qint64 SlowMs = 60 * 1000;
    qint64 SlowBytes = 4096;
    qint64 RunMs = 3 * 60 * 60 * 1000; // the whole run
    qint64 AnswerBytes = qint64(256) << 20;
    int Items = 250000;                 // responses in one answer
    qint64 ItemBytes = qint64(8) << 20; // one item's calendar data
};

struct TOptions {
    // Deletions held back by the mass-deletion guard go ahead (tq30-cmd --confirmar-exclusoes).
    bool ConfirmDeletions = false;
    // Or are undone (tq30-cmd --devolver-exclusoes): what the server lost goes back to it, what
    // was deleted here comes back from the server. Wins over ConfirmDeletions.
    bool RestoreDeletions = false;
    int TimeoutMs = 30000; // per request without progress
    // Requests in flight at once: 2, as fast as any on servers that take one write at a time
    // (Radicale, Xandikos), the next request ready while one is answered.
    int Parallel = 2;
    TLimits Limits;
};

// What the next run does with deletions the mass-deletion guard held back.
enum class HeldDeletions {
    Hold,    // held again
    Confirm, // TOptions::ConfirmDeletions
    Restore, // TOptions::RestoreDeletions
};

// TSyncRun::progress's total while the server prepares an answer, its count of items not known.
constexpr int PreparingTotal = -1;

// One run: pull (sync-collection with the last token, else PROPFIND + calendar-multiget), apply
// to the store as one batch, push (PUT If-None-Match / If-Match, DELETE If-Match). Events run
// meanwhile; the store is read and written only inside single event-loop turns, so changes the
// user makes during the run are seen by the next run. A failure leaves the store and the state
// as they were before the run (pushes that did complete are remembered).
class TSyncRun : public QObject {
    Q_OBJECT
public:
    TSyncRun(const TConfig& config, const QString& password, const TOptions& options = {},
             QObject* parent = nullptr);
    ~TSyncRun() override;
    void start(); // finished() is always emitted once, never from inside start()
    void abort(); // ends with ErrorKind::Network ("A sincronização foi interrompida.")
    bool isRunning() const;
signals:
    // Items pushed or fetched so far; (0, PreparingTotal) while the server prepares an answer
    // over the whole calendar (a cold server with many items may take minutes).
    void progress(int done, int total);
    void finished(const davsync::TResult& result);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// One run to its end, this thread's events running meanwhile (the command line's sync, the
// benchmarks); progress as TSyncRun::progress.
TResult RunToEnd(const TConfig& config, const QString& password, const TOptions& options,
                 const std::function<void(int, int)>& progress = {});

// Whether any TSyncRun is under way in this process.
bool RunInProgress();
// Whether a run is writing what it received into the store right now: the store-changed
// handler, called inside that write, tells the sync's own writes from the user's.
bool WritingReceived();

// The computer's zone changed since the sync state last knew it (it keeps the zone's id): every
// synced reminder moves to its item's moment on the new wall clock, as one store batch, without
// the server (every run does it first too). For the running program before its reminder checks.
// How many moved (0 also while a run is under way, or before a first run); -1 with error when a
// file could not be written or read.
int MoveToLocalZone(QString* error = nullptr);

// ---- Conflicts ------------------------------------------------------------------------------
// A reminder changed on both sides: the server's version is the reminder Server, ours came in
// as the new reminder Ours whose text begins with "[Conflito] ", here only until resolved.
struct TConflict {
    QByteArray Uid;
    TLembrete Server; // as in the store now (Id valid for this process)
    TLembrete Ours;
};
extern const QByteArray ConflictPrefix; // "[Conflito] "

// The open conflicts whose two reminders are both still in the store.
std::vector<TConflict> OpenConflicts();

enum class Keep {
    // "Manter os dois": both stay, and our copy (held here until now) goes to the server at the
    // next run, as a one-off when it has the server's repetition (never a second series)
    Both,
    Server, // "Manter o do servidor": our copy is deleted
    // "Manter o deste computador": the server's reminder takes our text, time and repetition
    // (without the prefix) and our copy is deleted; the next run sends it
    Ours,
};
// Changes the store and forgets the conflict. Refused (false) while a run is under way.
bool ResolveConflict(const TConflict& conflict, Keep keep, QString* error = nullptr);

} // namespace davsync
