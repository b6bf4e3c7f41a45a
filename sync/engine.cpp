// One sync run: pull, one store batch, push.
//
// Order of the writes, so that a kill anywhere loses and doubles nothing: the state first,
// with the store batch's outcome marked pending (and what it replaced); then the batch (all or
// nothing on disk); then the state final, with the new sync token and the pushes about to go
// marked as under way. A later run settles pending entries by looking at the store, and pushes
// under way by comparing the server's item with what was sent.
#include "platform/clock.h"
#include "sync/dav.h"
#include "sync/errors.h"
#include "sync/plan.h"
#include "sync/push.h"
#include "sync/state.h"
#include "sync/store_access.h"

#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <map>
#include <set>

namespace davsync {

namespace {

int runsInProgress = 0;
bool writingReceived = false;

// The state and the store moved to the computer's zone now, when it changed since the state
// last knew it (MoveToZone): state (pending), store, state. How many reminders moved; -1 with
// error when a file could not be written (the store then as it was, the state too where it
// can be written; where not, its pending marks settle it at the next run).
int moveStateToZone(TState& state, TState& onDisk, QString* error) {
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (state.Zone == zone) return 0;
    const QString unsaved =
        QStringLiteral("Não foi possível gravar o estado da sincronização (%1).").arg(StatePath());
    if (!state.Zone.isEmpty()) {
        TZoneMove move = MoveToZone(state.Entries, ReadStore(), ReadAlterationNotes(), state.Zone,
                                    platform::Now().toSecsSinceEpoch());
        if (!CopiesIntact(state.Entries)) {
            if (error) *error = DamagedStateMessage(StatePath());
            return -1;
        }
        if (!move.Batch.Alters.empty()) {
            // The new zone goes to disk with the pending entries: a later run never moves the
            // same reminders a second time from the old one.
            const std::vector<TEntry> before = state.Entries;
            const QByteArray oldZone = state.Zone;
            state.Entries = std::move(move.Next);
            state.Zone = zone;
            if (!SaveState(StatePath(), state, &onDisk)) {
                state.Entries = before;
                state.Zone = oldZone;
                if (error) *error = unsaved;
                return -1;
            }
            bool written = false;
            QString why;
            {
                writingReceived = true;
                const auto done = qScopeGuard([] { writingReceived = false; });
                written = WriteStore(move.Batch, &why);
            }
            if (!written) {
                state.Entries = before;
                state.Zone = oldZone;
                SaveState(StatePath(), state, &onDisk);
                if (error) {
                    *error = QStringLiteral("Não foi possível mudar os lembretes para o novo fuso "
                                            "horário; nada foi alterado.");
                    if (!why.isEmpty()) *error += u' ' + why;
                }
                return -1;
            }
            for (TEntry& e : state.Entries)
                e.Pending.reset();
            if (SaveState(StatePath(), state, &onDisk)) return int(move.Batch.Alters.size());
            if (error) *error = unsaved;
            return -1;
        }
    }
    // Nothing moved: the zone is kept with the run's next write of the state (a run refused
    // before it writes anything leaves no file behind).
    state.Zone = zone;
    return 0;
}

// Every item's data is asked for one component we read at a time: a filter naming VCALENDAR
// alone gets an empty answer from SOGo 5.8, which answers one naming VEVENT or VTODO.
const char* const QueryComponents[] = {"VEVENT", "VTODO"};

QByteArray QueryBody(const char* component) {
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query "
                      "xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
                      "<d:getetag/><c:calendar-data/></d:prop><c:filter><c:comp-filter "
                      "name=\"VCALENDAR\"><c:comp-filter name=\"") +
           component + "\"/></c:comp-filter></c:filter></c:calendar-query>";
}
constexpr int MaxRounds = 3; // pull and push again after a 412, at most this often

// withData: every item's data as well (a first sync, where all of them are fetched); servers
// that don't give it in this report leave it out, and it is fetched as usual.
const QByteArray SyncBody(const QByteArray& token, bool withData = false) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<d:sync-collection xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
           "<d:sync-token>" +
           QString::fromUtf8(token).toHtmlEscaped().toUtf8() +
           "</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/>" +
           (withData ? QByteArray("<c:calendar-data/>") : QByteArray()) +
           "</d:prop></d:sync-collection>";
}

const QByteArray EtagsBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                             "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/><d:resourcetype/>"
                             "</d:prop></d:propfind>";

QByteArray encoded(const QByteArray& path) {
    return path.toPercentEncoding("/@:+,;=!$&'()*");
}

// An answer to a listing that ends the run: no way to the server, or it refused us or failed.
bool endsRun(const TReply& r) {
    return r.Status == 401 || r.TlsUntrusted || r.Insecure || r.NetworkFailed || r.Status == 0 ||
           r.Status >= 500;
}

// A weak ETag says nothing of the bytes: treated as none.
QByteArray strongETag(const QByteArray& etag) {
    return etag.startsWith("W/") ? QByteArray() : etag;
}

} // namespace

bool RunInProgress() {
    return runsInProgress > 0;
}

bool WritingReceived() {
    return writingReceived;
}

struct TSyncRun::Impl {
    TSyncRun* q = nullptr;
    TConfig config;
    QString password;
    TOptions options;
    TDav* dav = nullptr;
    bool running = false;
    bool aborted = false;
    int round = 0;
    QByteArray collectionPath; // decoded, ends with '/'

    TState state;
    TState stateOnDisk; // what the state file holds: an unchanged state is not written again
    TResult result;

    // The pull.
    TServerView server;
    QByteArray newToken;
    std::vector<QByteArray> toFetch;
    size_t fetchNext = 0;
    bool queried = false; // this pull asked for every item's data already

    // The push.
    std::vector<TPush> pushes;
    size_t pushNext = 0;
    int inFlight = 0;
    int pushed = 0;
    bool again = false; // a 412 or a UID conflict: another round
    // This round's uploads as the server answered them: path -> its ETag (empty when it gave
    // none), and the paths deleted.
    std::map<QByteArray, QByteArray> uploaded;
    QSet<QByteArray> deletedHere;
    bool pushFailed = false;
    TResult pushFailure;
    // What the server refused this run (see refusalKey): not asked again in a later round.
    std::set<QByteArray> refused;
    // Server items that could not be read this run: path -> how the user knows it.
    std::map<QByteArray, QString> unreadable;
    // Of state.Unreadable, those this pull's listing named unchanged (not fetched).
    std::set<QByteArray> unreadableKept;

    QUrl urlOf(const QByteArray& path) const {
        QUrl u = config.Calendar;
        u.setPath(QString::fromUtf8(path), QUrl::DecodedMode);
        return u;
    }

    void finish(TResult r) {
        if (!running) return;
        running = false;
        --runsInProgress;
        r.Finished = QDateTime::currentDateTimeUtc();
        // Items refused in a run that did the rest: a partial success.
        r.Refusals = result.Refusals;
        if (r.ok() && !r.Refusals.isEmpty()) {
            r.Error = ErrorKind::Refused;
            r.Message = RefusalsMessage(r.Refusals);
        }
        if ((r.ok() || r.Error == ErrorKind::Refused) && !unreadable.empty()) {
            QStringList names;
            for (const auto& [path, name] : unreadable)
                names << name;
            const QString note = UnreadableMessage(names);
            r.Message = r.Message.isEmpty() ? note : r.Message + u' ' + note;
        }
        if (r.ok() || r.Error != ErrorKind::NotConfigured) {
            // Counts of a failed run still tell what was done before it failed.
            if (!r.ok()) {
                r.Received = result.Received;
                r.Sent = result.Sent;
                r.Altered = result.Altered;
                r.Deleted = result.Deleted;
                r.Conflicts = result.Conflicts;
            }
            SaveLastResult(r);
        }
        QTimer::singleShot(0, q, [q = QPointer<TSyncRun>(q), r] {
            if (q) emit q->finished(r);
        });
    }

    void failWith(const TReply& reply) {
        // The calendar itself answers 404 or 410 (its items would answer one by one): gone
        // from the server. Nothing here is changed for it, nothing of the state lost.
        QByteArray answered = HrefPath(config.Calendar, reply.Url.toEncoded());
        if (!answered.endsWith('/')) answered += '/';
        if ((reply.Status == 404 || reply.Status == 410) && answered == collectionPath) {
            finish(Failure(ErrorKind::CalendarGone, CalendarGoneMessage(config, false)));
            return;
        }
        finish(FailureOf(reply));
    }

    // The multistatus of a 207 answer; false, with the run ended, for another answer or one
    // that can't be read.
    bool readMultistatus(const TReply& reply, TMultistatus& ms) {
        if (reply.Status != 207) {
            failWith(reply);
            return false;
        }
        ms = ReadMultistatus(reply.Body, options.Limits);
        if (ms.Ok) return true;
        finish(Failure(ErrorKind::Server,
                       !ms.Refused.isEmpty()
                           ? ms.Refused
                           : QStringLiteral("O servidor deu uma resposta que não pôde ser lida.")));
        return false;
    }

    bool saveState() {
        QString why;
        if (SaveState(StatePath(), state, &stateOnDisk, &why)) return true;
        finish(Failure(ErrorKind::Store,
                       QStringLiteral("Não foi possível gravar o estado da sincronização (%1).")
                           .arg(why.isEmpty() ? StatePath() : why)));
        return false;
    }

    // ---- Pull --------------------------------------------------------------------------------

    void begin() {
        if (!HoldsStoreLock()) {
            finish(Failure(ErrorKind::Store,
                           QStringLiteral("Os lembretes estão em uso por outro programa.")));
            return;
        }
        QString error;
        if (!LoadState(StatePath(), state, &error)) {
            finish(Failure(ErrorKind::Store, error));
            return;
        }
        stateOnDisk = state;
        if (state.Collection != config.Calendar.toString()) {
            state = {};
            state.Collection = config.Calendar.toString();
        }
        collectionPath =
            HrefPath(config.Calendar, config.Calendar.path(QUrl::FullyEncoded).toUtf8());
        if (!collectionPath.endsWith('/')) collectionPath += '/';
        // An entry outside the calendar (kept by an older run from a "../" href) is forgotten:
        // nothing there is ever fetched, changed or deleted.
        std::erase_if(state.Entries,
                      [this](const TEntry& e) { return !Inside(collectionPath, e.Href); });
        // Before the pull: an entry dropped here is new on the server again, and fetched.
        settlePending();
        if (!moveToZone()) return;
        pull();
    }

    // The computer's zone changed since the reminders were derived: each synced one moves to
    // its item's moment here, before (and without) the server.
    bool moveToZone() {
        QString error;
        const int moved = moveStateToZone(state, stateOnDisk, &error);
        if (moved < 0) {
            finish(Failure(ErrorKind::Store, error));
            return false;
        }
        result.Altered += moved;
        return true;
    }

    void pull() {
        server.Full = false;
        newToken.clear();
        server.Listed.clear();
        server.Removed.clear();
        server.Deleted.clear();
        server.Outside = 0;
        server.Fetched.clear();
        unreadableKept.clear();
        toFetch.clear();
        fetchNext = 0;
        queried = false;
        // A first sync fetches every item: a query (one per component) lists them with their
        // data, far cheaper on some servers than a listing with a token (Radicale weighs every
        // item's history for it). The token comes with the next run's listing, which compares
        // every ETag anyway.
        if (state.Token.isEmpty() && state.Entries.empty())
            firstQuery();
        else
            syncCollection(state.Token);
    }

    // One calendar-query per component we read, one after the other (at once, Radicale 3.1 at
    // 10,000 items answered both in half as long again), their items together; Ok false when
    // one was answered with something else than a multistatus (the others' items are still
    // there). The run ends at an answer `fatal` says ends it, or one past the limits.
    struct TQueried {
        bool Ok = true;
        std::vector<TDavResponse> Items;
    };
    void queryEach(const std::function<bool(const TReply&)>& fatal,
                   const std::function<void(const TQueried&)>& done,
                   std::shared_ptr<TQueried> got = std::make_shared<TQueried>(), size_t i = 0) {
        if (i == std::size(QueryComponents)) {
            done(*got);
            return;
        }
        dav->send("REPORT", config.Calendar, QueryBody(QueryComponents[i]), {{"Depth", "1"}},
                  [this, i, got, fatal, done](const TReply& r) {
                      if (!running) return;
                      if (fatal(r)) {
                          failWith(r);
                          return;
                      }
                      TMultistatus ms = r.Status == 207 ? ReadMultistatus(r.Body, options.Limits)
                                                        : TMultistatus{};
                      if (!ms.Refused.isEmpty()) {
                          finish(Failure(ErrorKind::Server, ms.Refused));
                          return;
                      }
                      got->Ok = got->Ok && ms.Ok;
                      for (TDavResponse& item : ms.Responses)
                          got->Items.push_back(std::move(item));
                      queryEach(fatal, done, got, i + 1);
                  });
    }

    void firstQuery() {
        queried = true;
        queryEach(endsRun, [this](const TQueried& got) {
            // No query here, or one that names nothing (an empty calendar, or a server that
            // filters out what it holds): the listing says what there is, as on any run.
            if (!got.Ok || got.Items.empty()) {
                syncCollection({});
                return;
            }
            TMultistatus ms;
            ms.Ok = true;
            ms.Responses = got.Items;
            server.Full = true;
            take(ms);
        });
    }

    void syncCollection(const QByteArray& token) {
        const bool withData = token.isEmpty() && state.Entries.empty();
        dav->send("REPORT", config.Calendar, SyncBody(token, withData), {{"Depth", "1"}},
                  [this, token](const TReply& r) {
                      if (!running) return;
                      if (r.Status == 207) {
                          TMultistatus ms;
                          if (!readMultistatus(r, ms)) return;
                          server.Full = token.isEmpty();
                          newToken = ms.SyncToken;
                          take(ms);
                          return;
                      }
                      if (endsRun(r)) {
                          failWith(r);
                          return;
                      }
                      if (!token.isEmpty() && NamesPrecondition(r.Body, "valid-sync-token")) {
                          syncCollection({}); // the token expired: the whole listing
                          return;
                      }
                      if (r.Status == 403 && !NamesPrecondition(r.Body, "supported-report")) {
                          failWith(r);
                          return;
                      }
                      propfindAll(); // no sync-collection here
                  });
    }

    void propfindAll() {
        dav->send("PROPFIND", config.Calendar, EtagsBody, {{"Depth", "1"}},
                  [this](const TReply& r) {
                      if (!running) return;
                      TMultistatus ms;
                      if (!readMultistatus(r, ms)) return;
                      server.Full = true;
                      newToken.clear();
                      take(ms);
                  });
    }

    void take(const TMultistatus& ms) {
        for (const TDavResponse& r : ms.Responses) {
            const QByteArray path = HrefPath(config.Calendar, r.Href);
            if (path.endsWith('/') || r.IsCollection) continue;
            if (!Inside(collectionPath, path)) {
                ++server.Outside; // never fetched nor changed, and no sign of a deletion
                continue;
            }
            if (r.Status == 404 || r.Status == 410) {
                server.Removed.insert(path);
                if (!server.Full) server.Deleted.insert(path);
                continue;
            }
            server.Listed[path] = {strongETag(r.ETag)};
            if (!r.CalendarData.isEmpty())
                server.Fetched[path] = {strongETag(r.ETag), r.CalendarData};
        }
        // An item that could not be read is not fetched (nor named) again while unchanged.
        QSet<QByteArray> known;
        for (const TEntry& e : state.Entries)
            known.insert(e.Href);
        for (const auto& [path, etag] : state.Unreadable) {
            const auto it = server.Listed.find(path);
            if (it == server.Listed.end() || it->second.ETag != etag || known.contains(path))
                continue;
            server.Listed.erase(it);
            server.Fetched.erase(path);
            unreadableKept.insert(path);
        }
        const TFetchChoice choice = ChooseFetches(state.Entries, server, queried);
        toFetch = choice.Fetch;
        if (!server.Fetched.empty())
            emit q->progress(int(server.Fetched.size()),
                             int(server.Fetched.size() + toFetch.size()));
        if (choice.QueryAll)
            queryAll();
        else
            fetchMore();
    }

    // Every item's data in one answer; what it leaves out (or a server that refuses the
    // query) goes through multigets.
    void queryAll() {
        queried = true;
        auto fatal = [](const TReply& r) {
            return r.Status == 401 || r.TlsUntrusted || r.Insecure || r.NetworkFailed;
        };
        queryEach(fatal, [this](const TQueried& got) {
            const std::set<QByteArray> wanted(toFetch.begin(), toFetch.end());
            for (const TDavResponse& item : got.Items) {
                const QByteArray path = HrefPath(config.Calendar, item.Href);
                if (Inside(collectionPath, path) && item.Status / 100 == 2 &&
                    !item.CalendarData.isEmpty() && wanted.count(path))
                    server.Fetched[path] = {strongETag(item.ETag), item.CalendarData};
            }
            std::erase_if(
                toFetch, [this](const QByteArray& path) { return server.Fetched.count(path) > 0; });
            emit q->progress(int(server.Fetched.size()),
                             int(server.Fetched.size() + toFetch.size()));
            fetchMore();
        });
    }

    void fetchMore() {
        if (fetchNext >= toFetch.size()) {
            QTimer::singleShot(0, q, [this] { reconcile(); });
            return;
        }
        QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<c:calendar-multiget xmlns:d=\"DAV:\" "
                          "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/>"
                          "<c:calendar-data/></d:prop>";
        const size_t end = std::min(toFetch.size(), fetchNext + MultigetBatch);
        for (size_t i = fetchNext; i < end; ++i)
            body += "<d:href>" + QString::fromUtf8(encoded(toFetch[i])).toHtmlEscaped().toUtf8() +
                    "</d:href>";
        body += "</c:calendar-multiget>";
        fetchNext = end;
        dav->send("REPORT", config.Calendar, body, {{"Depth", "1"}}, [this](const TReply& r) {
            if (!running) return;
            TMultistatus ms;
            if (!readMultistatus(r, ms)) return;
            for (const TDavResponse& item : ms.Responses) {
                const QByteArray path = HrefPath(config.Calendar, item.Href);
                if (!Inside(collectionPath, path)) continue;
                if (item.Status == 404 || item.Status == 410) {
                    server.Removed.insert(path);
                    server.Listed.erase(path);
                } else if (!item.CalendarData.isEmpty()) {
                    server.Fetched[path] = {strongETag(item.ETag), item.CalendarData};
                }
            }
            emit q->progress(int(fetchNext), int(toFetch.size()));
            fetchMore();
        });
    }

    // ---- The store batch ---------------------------------------------------------------------

    // The store batch of a run that ended between its two state writes (SettlePending).
    void settlePending() {
        if (std::none_of(state.Entries.begin(), state.Entries.end(),
                         [](const TEntry& e) { return e.Pending.has_value(); }))
            return; // the usual case: the store need not be read twice a run
        if (SettlePending(state.Entries, ReadStore(), ReadAlterationNotes())) state.Token.clear();
    }

    void reconcile() {
        if (!running) return;
        std::vector<TLembrete> store = ReadStore();
        const std::vector<TAlteration> notes = ReadAlterationNotes();
        TPlanOptions planOptions;
        planOptions.CollectionPath = collectionPath;
        planOptions.ConfirmDeletions = options.ConfirmDeletions;
        planOptions.RestoreDeletions = options.RestoreDeletions;
        planOptions.Now = platform::Now().toSecsSinceEpoch();
        TPlan plan = PlanRun(state.Entries, server, store, notes, planOptions);
        TStoreBatch& batch = plan.Batch;
        // A copy of another client's item the plan read and found damaged: nothing of a plan
        // made from it is carried out.
        if (!CopiesIntact(state.Entries)) {
            finish(Failure(ErrorKind::Store, DamagedStateMessage(StatePath())));
            return;
        }

        // A side that lost most of its items is reported, not mirrored.
        if (plan.Held) {
            const int localDeletes = plan.LocalDeletes, serverDeletes = plan.ServerDeletes;
            TResult r = Failure(
                ErrorKind::NeedsConfirmation,
                QStringLiteral("A sincronização excluiria %1 de %2 lembretes: %3 que o servidor "
                               "não tem mais e %4 que foram excluídos aqui. Nada foi alterado.")
                    .arg(localDeletes + serverDeletes)
                    .arg(plan.Synced)
                    .arg(localDeletes)
                    .arg(serverDeletes));
            r.HeldServerDeletions = localDeletes;
            r.HeldLocalDeletions = serverDeletes;
            finish(r);
            return;
        }

        // State (pending), store, state (final).
        const bool storeChanges =
            !batch.Deletes.empty() || !batch.Alters.empty() || !batch.Adds.empty();
        // (Kept only where a failed store batch would bring it back.)
        std::vector<TEntry> before;
        if (storeChanges) before = state.Entries;
        const size_t conflictsBefore = state.Conflicts.size();
        state.Entries = std::move(plan.Next);
        for (const TConflictRecord& c : plan.Conflicts)
            state.Conflicts.push_back(c);
        if (storeChanges) {
            if (!saveState()) return;
            bool written = false;
            QString why;
            {
                writingReceived = true;
                const auto done = qScopeGuard([] { writingReceived = false; });
                written = WriteStore(batch, &why);
            }
            if (!written) {
                // The store is as it was: so is the state, on disk too where it can be written
                // (where not, the pending marks settle it at the next run).
                state.Entries = before;
                state.Conflicts.erase(state.Conflicts.begin() + qsizetype(conflictsBefore),
                                      state.Conflicts.end());
                SaveState(StatePath(), state, &stateOnDisk);
                QString message = QStringLiteral("Não foi possível gravar os lembretes recebidos; "
                                                 "nada foi alterado.");
                if (!why.isEmpty()) message += u' ' + why;
                finish(Failure(ErrorKind::Store, message));
                return;
            }
            for (TEntry& e : state.Entries)
                e.Pending.reset();
            TakeTextOffsets(state.Entries, ReadStore());
            // (Those the batch took the reminder of.)
            std::erase_if(state.Entries, [](const TEntry& e) {
                return e.Is == TEntry::Kind::Unagreed && !e.Pushed();
            });
        }
        keepUnreadable(plan.Counts.Unreadable);
        // A listing that put items outside the calendar told nothing of them: its token would
        // hide their changes from every later listing.
        if (!newToken.isEmpty() && server.Outside == 0) state.Token = newToken;
        if (!saveState()) return;
        // The state now knows every reminder as it is: the notes start again from here.
        StartAlterationNotes();
        result.Received += plan.Counts.Received;
        result.Altered += plan.Counts.Altered;
        result.Deleted += plan.Counts.Deleted;
        result.Conflicts += plan.Counts.Conflicts;
        if (plan.Counts.Unlisted > 0)
            result.Message =
                QStringLiteral("%1 lembretes ficaram como estavam: o servidor os listou fora do "
                               "calendário.")
                    .arg(plan.Counts.Unlisted);
        pushes = std::move(plan.Pushes);
        pushNext = 0;
        pushed = 0;
        uploaded.clear();
        deletedHere.clear();
        again = false;
        pushFailed = false;
        pushMore();
    }

    // The items that could not be read, remembered with their ETag: those this pull fetched,
    // and those known before that it left alone (named unchanged, or not named by a listing of
    // changes).
    void keepUnreadable(const std::vector<QByteArray>& paths) {
        std::map<QByteArray, QByteArray> next;
        for (const auto& [path, etag] : state.Unreadable) {
            if (unreadableKept.count(path) ||
                (!server.Full && !server.Listed.count(path) && !server.Fetched.count(path) &&
                 !server.Removed.contains(path)))
                next[path] = etag;
        }
        for (const QByteArray& path : paths) {
            const auto f = server.Fetched.find(path);
            if (f == server.Fetched.end()) continue;
            unreadable[path] = UnreadableName(path, f->second.Ics);
            const bool entry = std::any_of(state.Entries.begin(), state.Entries.end(),
                                           [&](const TEntry& e) { return e.Href == path; });
            // (One with an entry keeps its ETag there.)
            if (!f->second.ETag.isEmpty() && !entry) next[path] = f->second.ETag;
        }
        state.Unreadable = std::move(next);
    }

    // ---- Push --------------------------------------------------------------------------------

    TEntry* entry(const QByteArray& href) {
        for (TEntry& e : state.Entries)
            if (e.Href == href) return &e;
        return nullptr;
    }

    void pushMore() {
        if (!running) return;
        while (!pushFailed && inFlight < std::max(1, options.Parallel) &&
               pushNext < pushes.size()) {
            const TPush p = pushes[pushNext++];
            if (refused.count(refusalKey(p))) {
                leaveUnpushed(p); // refused in an earlier round: not asked again
                continue;
            }
            ++inFlight;
            if (NeedsCheck(p) || p.Remake)
                check(p);
            else
                send(p);
        }
        if (inFlight == 0 && (pushNext >= pushes.size() || pushFailed)) endRound();
    }

    void send(const TPush& p) {
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray method = "PUT";
        if (p.What == TPush::New) {
            headers.append(qMakePair(QByteArray("If-None-Match"), QByteArray("*")));
        } else if (!p.IfMatch.isEmpty()) {
            headers.append(qMakePair(QByteArray("If-Match"), p.IfMatch));
        }
        if (p.What == TPush::Delete)
            method = "DELETE";
        else
            headers.append(
                qMakePair(QByteArray("Content-Type"), QByteArray("text/calendar; charset=utf-8")));
        dav->send(method, urlOf(p.Href), p.Body, headers,
                  [this, p](const TReply& r) { settle(p, AnswerOf(p.What, r), r); });
    }

    // No strong ETag to make the write conditional, or a body to make from the server's whole
    // item (Remake): the server's item is fetched first, and the write goes only when it is
    // still what both sides last agreed.
    void check(const TPush& p) {
        dav->send("GET", urlOf(p.Href), {}, {}, [this, p](const TReply& r) {
            if (!running) return;
            const TEntry* e = entry(p.Href);
            switch (CheckOf(r, e ? e->Hash : QByteArray())) {
            case CheckAnswer::Send: {
                TPush checked = Checked(p, r);
                if (p.Remake) {
                    checked.Body = p.Remake(r.Body);
                    checked.Remake = nullptr;
                    if (checked.Body.isEmpty()) {
                        settle(p, PushAnswer::Again, r);
                        return;
                    }
                }
                send(checked);
                return;
            }
            case CheckAnswer::Changed:
                settle(p, PushAnswer::Again, r);
                return;
            case CheckAnswer::Gone:
                settle(p, p.What == TPush::Delete ? PushAnswer::Gone : PushAnswer::Again, r);
                return;
            case CheckAnswer::Refused:
                settle(p, PushAnswer::Refused, r);
                return;
            case CheckAnswer::Fails:
                settle(p, PushAnswer::Fails, r);
                return;
            }
        });
    }

    // A refused push is known again in a later round by its href, or, for a new item (which
    // comes again under a fresh href), by its look.
    static QByteArray refusalKey(const TPush& p) {
        if (p.What == TPush::Delete) return "D " + p.Href;
        return (p.What == TPush::New ? QByteArray("N ") : "A " + p.Href + ' ') +
               QByteArray::number(Minutes(p.Look.DateTime)) + ' ' +
               QByteArray::number(p.Look.Repeat) + ' ' + p.Look.Text;
    }

    // The entry as if the push had not been made: tried again at the next run. A new item that
    // never reached the server is forgotten, its reminder new again then; an alteration stays
    // marked as under way, which is how the next run knows its reminder (the notes of
    // alterations start again after every pull).
    void leaveUnpushed(const TPush& p) {
        TEntry* e = entry(p.Href);
        if (!e) return;
        // No DELETE stays under way, nor a first PUT (never agreed); an alteration does.
        if (e->Deleting() || !e->HasBase()) e->Push = std::monostate{};
        if (p.What == TPush::New && !e->HasBase())
            std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
    }

    void settle(const TPush& p, PushAnswer answer, const TReply& r) {
        --inFlight;
        if (!running) return;
        TEntry* e = entry(p.Href);
        if (answer == PushAnswer::Fails) {
            if (!pushFailed) {
                pushFailed = true;
                pushFailure = FailureOf(r);
            }
        } else if (e && answer == PushAnswer::Done) {
            if (p.What == TPush::Delete) {
                std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
                deletedHere.insert(p.Href);
                ++result.Deleted;
            } else {
                uploaded[p.Href] = StrongETag(r.ETag);
                const bool foreign = !e->Raw.isEmpty() || p.KeepsServer;
                if (p.Silent)
                    e->Silence();
                else
                    e->Agree(p.Look);
                e->Push = std::monostate{};
                e->ETag = StrongETag(r.ETag);
                e->Hash = NormalisedHash(p.Body);
                e->Raw = foreign ? p.Body : QByteArray();
                e->Sequence = SequenceOf(p.Body);
                ++(p.What == TPush::New ? result.Sent : result.Altered);
            }
            ++pushed;
            emit q->progress(pushed, int(pushes.size()));
        } else if (e && answer == PushAnswer::Gone) {
            std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
            deletedHere.insert(p.Href);
        } else if (e && answer == PushAnswer::Again) {
            // Changed or gone there since the pull: pulled again in another round, where it
            // becomes a conflict or one item (still under way, its reminder known by what was
            // pushed).
            if (e->Deleting()) e->Push = std::monostate{};
            e->ETag.clear();
            if (!e->HasBase())
                std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
            again = true;
        } else if (e && answer == PushAnswer::NewUid) {
            // Its reminder, without an entry, goes again in the next round under a fresh UID.
            std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
            again = true;
        } else if (e && answer == PushAnswer::Refused) {
            const TLook look = p.What == TPush::Delete ? e->Base : p.Look;
            result.Refusals << RefusalSentence(p.What, look, r.Status, RefusalReason(r.Body));
            refused.insert(refusalKey(p));
            leaveUnpushed(p);
        }
        pushMore();
    }

    void endRound() {
        if (!running) return;
        if (!saveState()) return;
        if (pushFailed) {
            finish(pushFailure);
            return;
        }
        if (again && ++round < MaxRounds) {
            pull();
            return;
        }
        if (!state.Token.isEmpty() && !(uploaded.empty() && deletedHere.empty())) {
            tokenAfterUploads();
            return;
        }
        if (std::any_of(state.Entries.begin(), state.Entries.end(),
                        [this](const TEntry& e) { return e.Unlisted && uploaded.count(e.Href); })) {
            listAfterUploads();
            return;
        }
        finish(result);
    }

    // Without a token (a server that keeps none, or a first sync) nothing would show until the
    // next run whether the server kept what we just put there: one listing tells, so that an
    // item another client deletes before then is a deletion, not an item never kept (sent
    // again). Its failure costs nothing but that.
    void listAfterUploads() {
        dav->send(
            "PROPFIND", config.Calendar, EtagsBody, {{"Depth", "1"}}, [this](const TReply& r) {
                if (!running) return;
                const TMultistatus ms =
                    r.Status == 207 ? ReadMultistatus(r.Body, options.Limits) : TMultistatus{};
                if (ms.Ok) {
                    QHash<QByteArray, TEntry*> entries;
                    for (TEntry& e : state.Entries)
                        entries.insert(e.Href, &e);
                    for (const TDavResponse& item : ms.Responses) {
                        const QByteArray path = HrefPath(config.Calendar, item.Href);
                        if (item.Status / 100 != 2 || !uploaded.count(path)) continue;
                        if (TEntry* e = entries.value(path)) e->Unlisted = false;
                    }
                }
                if (saveState()) finish(result);
            });
    }

    // The token of the pull predates our own uploads, and a server may leave out of the
    // changes since a token an item created and deleted since then (RFC 6578 allows it): with
    // that token, another client's deletion of what we just uploaded would never be reported.
    // So the changes since it are asked for once more: when they are only our own uploads,
    // their new token is kept; when another client changed something meanwhile, the items it
    // changed that we know are fetched again (the listing since the old token may leave them
    // out for the same reason) in another round, which pulls the rest and takes a token after.
    void tokenAfterUploads() {
        dav->send("REPORT", config.Calendar, SyncBody(state.Token), {{"Depth", "1"}},
                  [this](const TReply& r) {
                      if (!running) return;
                      const TMultistatus ms = r.Status == 207
                                                  ? ReadMultistatus(r.Body, options.Limits)
                                                  : TMultistatus{};
                      if (!ms.Ok || ms.SyncToken.isEmpty()) {
                          // The old token stays, and what we uploaded is fetched at the next
                          // run, where a deletion of it shows whatever the listing says.
                          for (TEntry& e : state.Entries)
                              if (uploaded.count(e.Href)) e.ETag.clear();
                          if (saveState()) finish(result);
                          return;
                      }
                      const bool others = markOthersChanges(ms);
                      if (!others) state.Token = ms.SyncToken;
                      if (!saveState()) return;
                      if (others && ++round < MaxRounds)
                          pull();
                      else
                          finish(result);
                  });
    }

    // Whether the changes listed are more (or fewer) than our own uploads; the entries another
    // client changed or deleted lose their ETag, so that the next pull fetches them whatever
    // its listing says.
    bool markOthersChanges(const TMultistatus& ms) {
        QHash<QByteArray, TEntry*> entries;
        for (TEntry& e : state.Entries)
            entries.insert(e.Href, &e);
        bool others = false;
        QSet<QByteArray> seen;
        for (const TDavResponse& r : ms.Responses) {
            const QByteArray path = HrefPath(config.Calendar, r.Href);
            if (path.endsWith('/') || !Inside(collectionPath, path)) continue;
            const bool gone = r.Status == 404 || r.Status == 410;
            const auto it = uploaded.find(path);
            bool ours = false;
            if (gone) {
                ours = deletedHere.contains(path) || !entries.contains(path);
            } else if (it != uploaded.end()) {
                seen.insert(path);
                // Listed: the server kept it.
                if (TEntry* e = entries.value(path)) e->Unlisted = false;
                // An upload answered without an ETag is fetched at the next run anyway.
                ours = it->second.isEmpty() || it->second == strongETag(r.ETag);
            }
            if (ours) continue;
            others = true;
            if (TEntry* e = entries.value(path)) e->ETag.clear();
        }
        // Each upload is a change since the old token; one left out of the listing was
        // deleted since (the same leaving out that hides it from later listings).
        for (const auto& [path, etag] : uploaded)
            if (!seen.contains(path)) {
                others = true;
                if (TEntry* e = entries.value(path)) e->ETag.clear();
            }
        return others;
    }
};

TSyncRun::TSyncRun(const TConfig& config, const QString& password, const TOptions& options,
                   QObject* parent)
    : QObject(parent), d(new Impl) {
    d->q = this;
    d->config = config;
    d->password = password;
    d->options = options;
}

TSyncRun::~TSyncRun() {
    if (d->running) {
        d->running = false;
        --runsInProgress;
    }
    delete d->dav;
    d->dav = nullptr;
}

void TSyncRun::start() {
    if (d->running) return;
    if (RunInProgress()) {
        TResult r =
            Failure(ErrorKind::Busy, QStringLiteral("Uma sincronização já está em andamento."));
        QTimer::singleShot(0, this, [this, r] { emit finished(r); });
        return;
    }
    d->running = true;
    ++runsInProgress;
    d->result = {};
    d->refused.clear();
    d->unreadable.clear();
    d->round = 0;
    if (!d->config.isValid()) {
        d->finish(NotConfigured());
        return;
    }
    delete d->dav;
    d->dav = new TDav(d->config.Account, d->password, d->options.TimeoutMs, this);
    d->dav->setLimits(d->options.Limits);
    d->dav->setFence(d->config.Calendar);
    connect(d->dav, &TDav::preparing, this, [this] { emit progress(0, PreparingTotal); });
    QTimer::singleShot(0, this, [this] { d->begin(); });
}

void TSyncRun::abort() {
    if (!d->running) return;
    d->finish(Failure(ErrorKind::Network, QStringLiteral("A sincronização foi interrompida.")));
    d->dav->abortAll();
}

bool TSyncRun::isRunning() const {
    return d->running;
}

TResult RunToEnd(const TConfig& config, const QString& password, const TOptions& options,
                 const std::function<void(int, int)>& progress) {
    TSyncRun run(config, password, options);
    TResult result;
    QEventLoop loop;
    if (progress) QObject::connect(&run, &TSyncRun::progress, &loop, progress);
    QObject::connect(&run, &TSyncRun::finished, &loop, [&](const TResult& r) {
        result = r;
        loop.quit();
    });
    run.start();
    loop.exec();
    return result;
}

int MoveToLocalZone(QString* error) {
    if (RunInProgress() || !HoldsStoreLock() || !QFile::exists(StatePath())) return 0;
    TState state;
    if (!LoadState(StatePath(), state, error)) return -1;
    // A first run records the zone; a store batch left under way is the next run's to settle.
    if (state.Zone.isEmpty() || std::any_of(state.Entries.begin(), state.Entries.end(),
                                            [](const TEntry& e) { return e.Pending.has_value(); }))
        return 0;
    TState onDisk = state;
    return moveStateToZone(state, onDisk, error);
}

} // namespace davsync
