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
#include "sync/state.h"
#include "sync/store_access.h"

#include <QEventLoop>
#include <QHash>
#include <QPointer>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <map>
#include <set>

namespace davsync {

namespace {

int runsInProgress = 0;
bool writingReceived = false;

constexpr int MultigetBatch = 100;
// Fetching at least this share of a collection, and more than one multiget's worth, one
// calendar-query for every item's data costs less than naming them: a server may look up each
// named item through the whole collection (Xandikos 0.2.8 at 10,000 items: 9 s a multiget of
// 100, 3 s a query of all 10,000).
constexpr int QueryShareDivisor = 4;

const QByteArray QueryAllBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><c:calendar-query xmlns:d=\"DAV:\" "
    "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop><d:getetag/><c:calendar-data/></d:prop>"
    "<c:filter><c:comp-filter name=\"VCALENDAR\"/></c:filter></c:calendar-query>";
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

    void failWith(const TReply& reply) { finish(FailureOf(reply)); }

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
        if (SaveState(StatePath(), state, &stateOnDisk)) return true;
        finish(Failure(ErrorKind::Store,
                       QStringLiteral("Não foi possível gravar o estado da sincronização (%1).")
                           .arg(StatePath())));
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
        pull();
    }

    void pull() {
        server.Full = false;
        newToken.clear();
        server.Listed.clear();
        server.Removed.clear();
        server.Fetched.clear();
        toFetch.clear();
        fetchNext = 0;
        queried = false;
        // A first sync fetches every item: one query lists them with their data, far cheaper
        // on some servers than a listing with a token (Radicale weighs every item's history for
        // it). The token comes with the next run's listing, which compares every ETag anyway.
        if (state.Token.isEmpty() && state.Entries.empty())
            firstQuery();
        else
            syncCollection(state.Token);
    }

    void firstQuery() {
        queried = true;
        dav->send(
            "REPORT", config.Calendar, QueryAllBody, {{"Depth", "1"}}, [this](const TReply& r) {
                if (!running) return;
                if (endsRun(r)) {
                    failWith(r);
                    return;
                }
                const TMultistatus ms =
                    r.Status == 207 ? ReadMultistatus(r.Body, options.Limits) : TMultistatus{};
                if (!ms.Refused.isEmpty()) {
                    finish(Failure(ErrorKind::Server, ms.Refused));
                    return;
                }
                if (!ms.Ok) {
                    syncCollection({}); // no query here: the listing, as on any run
                    return;
                }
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
            if (path.endsWith('/') || !Inside(collectionPath, path)) continue;
            if (r.Status == 404 || r.Status == 410) {
                server.Removed.insert(path);
                continue;
            }
            if (r.IsCollection) continue;
            server.Listed[path] = {strongETag(r.ETag)};
            if (!r.CalendarData.isEmpty())
                server.Fetched[path] = {strongETag(r.ETag), r.CalendarData};
        }
        QHash<QByteArray, const TEntry*> byHref;
        for (const TEntry& e : state.Entries)
            byHref.insert(e.Href, &e);
        for (const auto& [path, l] : server.Listed) {
            const TEntry* e = byHref.value(path);
            if ((!e || l.ETag.isEmpty() || e->ETag != l.ETag) && !server.Fetched.count(path))
                toFetch.push_back(path);
        }
        // An entry whose ETag is unknown (a push refused with 412, an answer without one, a first
        // push whose outcome is unknown: the token may postdate it) is
        // fetched even when the listing of changes does not name it.
        if (!server.Full)
            for (const TEntry& e : state.Entries)
                if (e.ETag.isEmpty() && (e.HasBase || e.Pushing) && !server.Listed.count(e.Href) &&
                    !server.Removed.contains(e.Href)) {
                    server.Listed[e.Href] = {};
                    toFetch.push_back(e.Href);
                }
        if (!server.Fetched.empty())
            emit q->progress(int(server.Fetched.size()),
                             int(server.Fetched.size() + toFetch.size()));
        const size_t collection = std::max(server.Listed.size(), state.Entries.size());
        if (!queried && toFetch.size() > size_t(MultigetBatch) &&
            toFetch.size() * QueryShareDivisor >= collection)
            queryAll();
        else
            fetchMore();
    }

    // Every item's data in one answer; what it leaves out (or a server that refuses the
    // query) goes through multigets.
    void queryAll() {
        queried = true;
        dav->send(
            "REPORT", config.Calendar, QueryAllBody, {{"Depth", "1"}}, [this](const TReply& r) {
                if (!running) return;
                const TMultistatus ms =
                    r.Status == 207 ? ReadMultistatus(r.Body, options.Limits) : TMultistatus{};
                if (r.Status == 401 || r.TlsUntrusted || r.Insecure || r.NetworkFailed) {
                    failWith(r);
                    return;
                }
                if (!ms.Refused.isEmpty()) {
                    finish(Failure(ErrorKind::Server, ms.Refused));
                    return;
                }
                if (ms.Ok) {
                    const std::set<QByteArray> wanted(toFetch.begin(), toFetch.end());
                    for (const TDavResponse& item : ms.Responses) {
                        const QByteArray path = HrefPath(config.Calendar, item.Href);
                        if (Inside(collectionPath, path) && item.Status / 100 == 2 &&
                            !item.CalendarData.isEmpty() && wanted.count(path))
                            server.Fetched[path] = {strongETag(item.ETag), item.CalendarData};
                    }
                    std::erase_if(toFetch, [this](const QByteArray& path) {
                        return server.Fetched.count(path) > 0;
                    });
                    emit q->progress(int(server.Fetched.size()),
                                     int(server.Fetched.size() + toFetch.size()));
                }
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

    // Settles the store batch of a run that ended between its two state writes, entry by
    // entry: the batch's outcome in the store means it was written; otherwise the entry goes
    // back to what it was, and its item is fetched and compared again.
    void settlePending() {
        if (std::none_of(state.Entries.begin(), state.Entries.end(),
                         [](const TEntry& e) { return e.Pending; }))
            return; // the usual case: the store need not be read twice a run
        std::multiset<std::tuple<qint64, int, QByteArray>> have;
        for (const TLembrete& r : ReadStore())
            have.insert({Minutes(r.DateTime), r.Repeat, r.Text});
        auto take = [&have](const TLook& l) {
            auto it = have.find({Minutes(l.DateTime), int(l.Repeat), l.Text});
            if (it == have.end()) return false;
            have.erase(it);
            return true;
        };
        std::vector<TEntry> kept;
        bool reverted = false;
        for (TEntry& e : state.Entries) {
            if (e.Pending) {
                e.Pending = false;
                const bool written = e.HasBase ? take(e.Base) : !(e.HadPrev && take(e.Prev));
                if (written) {
                    if (!e.HasBase && !e.Silent) continue; // deleted with the batch
                } else {
                    reverted = true;
                    if (!e.HadPrev) continue; // new with the batch: fetched again
                    e.Silent = false;
                    e.HasBase = true;
                    e.Base = e.Prev;
                    e.Offset = e.PrevOffset;
                    e.ETag.clear();
                    e.Hash.clear();
                }
                e.HadPrev = false;
            }
            kept.push_back(std::move(e));
        }
        state.Entries = std::move(kept);
        if (reverted) state.Token.clear();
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
        std::vector<TEntry> before = state.Entries;
        state.Entries = std::move(plan.Next);
        for (const TConflictRecord& c : plan.Conflicts)
            state.Conflicts.push_back(c);
        if (storeChanges) {
            if (!saveState()) return;
            bool written = false;
            {
                writingReceived = true;
                const auto done = qScopeGuard([] { writingReceived = false; });
                written = WriteStore(batch);
            }
            if (!written) {
                state.Entries = before; // the pending marks settle it at the next run as well
                finish(Failure(ErrorKind::Store,
                               QStringLiteral("Não foi possível gravar os lembretes recebidos; "
                                              "nada foi alterado.")));
                return;
            }
            // Where the texts now lie (the order the next run matches by).
            const std::vector<TLembrete> after = ReadStore();
            std::multimap<std::tuple<qint64, int, QByteArray>, int32_t> offsets;
            for (const TLembrete& r : after)
                offsets.insert({{Minutes(r.DateTime), r.Repeat, r.Text}, r.TextOffset});
            for (TEntry& e : state.Entries) {
                if (e.Pending) {
                    e.Pending = false;
                    e.HadPrev = false;
                }
                const TLook& l = e.Pushing ? e.Pushed : e.Base;
                auto it = offsets.find({Minutes(l.DateTime), l.Repeat, l.Text});
                if (it != offsets.end()) {
                    e.Offset = it->second;
                    offsets.erase(it);
                }
            }
            std::erase_if(state.Entries,
                          [](const TEntry& e) { return !e.HasBase && !e.Pushing && !e.Silent; });
        }
        if (!newToken.isEmpty()) state.Token = newToken;
        if (!saveState()) return;
        // The state now knows every reminder as it is: the notes start again from here.
        StartAlterationNotes();
        result.Received += plan.Counts.Received;
        result.Altered += plan.Counts.Altered;
        result.Deleted += plan.Counts.Deleted;
        result.Conflicts += plan.Counts.Conflicts;
        pushes = std::move(plan.Pushes);
        pushNext = 0;
        pushed = 0;
        uploaded.clear();
        deletedHere.clear();
        again = false;
        pushFailed = false;
        pushMore();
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
            ++inFlight;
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
                headers.append(qMakePair(QByteArray("Content-Type"),
                                         QByteArray("text/calendar; charset=utf-8")));
            dav->send(method, urlOf(p.Href), p.Body, headers,
                      [this, p](const TReply& r) { pushDone(p, r); });
        }
        if (inFlight == 0 && (pushNext >= pushes.size() || pushFailed)) endRound();
    }

    void pushDone(const TPush& p, const TReply& r) {
        --inFlight;
        if (!running) return;
        TEntry* e = entry(p.Href);
        const bool ok = r.Status >= 200 && r.Status < 300;
        if (e && ok) {
            if (p.What == TPush::Delete) {
                std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
                deletedHere.insert(p.Href);
                ++result.Deleted;
            } else {
                uploaded[p.Href] = strongETag(r.ETag);
                const bool foreign = !e->Raw.isEmpty() || p.KeepsServer;
                e->HasBase = !p.Silent;
                e->Silent = p.Silent;
                e->Base = p.Look;
                e->Pushing = false;
                e->ETag = strongETag(r.ETag);
                e->Hash = NormalisedHash(p.Body);
                e->Raw = foreign ? p.Body : QByteArray();
                ++(p.What == TPush::New ? result.Sent : result.Altered);
            }
            ++pushed;
            emit q->progress(pushed, int(pushes.size()));
        } else if (e && p.What == TPush::Delete && (r.Status == 404 || r.Status == 410)) {
            std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
            deletedHere.insert(p.Href);
        } else if (e && (r.Status == 412 || r.Status == 409)) {
            // Changed there since the pull (or the UID lives at another href): pulled again in
            // another round, where it becomes a conflict or one item.
            e->Pushing = false;
            e->Deleting = false;
            e->ETag.clear();
            if (r.Status == 409 || !e->HasBase)
                std::erase_if(state.Entries, [&](const TEntry& x) { return x.Href == p.Href; });
            again = true;
        } else if (!pushFailed) {
            pushFailed = true;
            pushFailure = FailureOf(r);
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
        finish(result);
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
    d->round = 0;
    if (!d->config.isValid()) {
        d->finish(NotConfigured());
        return;
    }
    delete d->dav;
    d->dav = new TDav(d->config.Account, d->password, d->options.TimeoutMs, this);
    d->dav->setLimits(d->options.Limits);
    d->dav->setFence(d->config.Calendar);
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

} // namespace davsync
