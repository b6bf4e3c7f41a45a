// The plan over many runs: two copies of the program and a phone change one calendar at random
// (adds, alterations, deletions, dismissals), syncing in random order through an in-memory server
// that files new items under their UID, forgets some it acknowledged, sends weak ETags or lists
// part of the calendar outside it. Each run is the engine's steps (SettlePending, the listing,
// ChooseFetches, PlanRun, the batch, the pushes) without the network, some killed between the
// state writes. After a quiet round the stores and the server agree, no edit made anywhere is
// lost, nothing deleted comes back (but where no run could tell, see mayReturn_), and one more
// sync does nothing. Every entry on the way is one the state file reads back. Seeded: a failure
// names its seed, TQ_PLAN_SEED=N runs that seed alone (with TQ_PLAN_TRACE set, every step and run
// printed), TQ_PLAN_SEEDS=M runs M seeds (from N).
#include "sync/item.h"
#include "sync/occurrence.h"
#include "sync/plan.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTest>
#include <QTimeZone>

#include <map>
#include <set>

#include "tests/support/testsupport.h"

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace davsync;

namespace {

const QByteArray Cal = "/cal/";
const QByteArray Prefix = "[Conflito] ";

qint64 at(int y, int mo, int d, int h) {
    return QDateTime(QDate(y, mo, d), QTime(h, 0), QTimeZone("America/Sao_Paulo"))
        .toSecsSinceEpoch();
}

const qint64 Now = at(2027, 3, 1, 12);

QByteArray strong(const QByteArray& etag) {
    return etag.startsWith("W/") ? QByteArray() : etag;
}

QByteArray bare(QByteArray text) {
    while (text.startsWith(Prefix))
        text = text.mid(Prefix.size());
    return text;
}

// Another client's one-off event, as a phone writes it.
QByteArray phoneItem(const QByteArray& uid, const QByteArray& text, qint64 when) {
    const QByteArray start = QDateTime::fromSecsSinceEpoch(when, QTimeZone::utc())
                                 .toString("yyyyMMddThhmmssZ")
                                 .toLatin1();
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\nUID:" +
           uid + "\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:" + start + "\r\nSUMMARY:" + text +
           "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:" + text +
           "\r\nTRIGGER:PT0S\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

struct TBehaviour {
    bool ByUid = false;    // a new item is filed under its UID, not the name it was put at
    bool Forgets = false;  // some new items are acknowledged (201, an ETag) and never kept
    bool Weak = false;     // every ETag weak
    bool Outside = false;  // a whole listing names some items outside the calendar
    bool NoTokens = false; // no sync-collection: every listing whole
};

struct TAnswer {
    int Status = 0;
    QByteArray ETag;
};

struct TModelServer {
    struct TItem {
        QByteArray Ics;
        QByteArray Uid;
        int Version = 0;
    };
    std::map<QByteArray, TItem> Items;
    std::vector<std::pair<int, QByteArray>> Log; // change number, href written or deleted
    int Seq = 0;
    TBehaviour How;
    bool Quiet = false; // nothing forgotten nor listed elsewhere
    QRandomGenerator* Rng = nullptr;
    // A new item acknowledged and not kept, by href: its writer and text. Another writer's
    // item landing there before the writer sends it again takes its place unseen, as on any
    // server that lost it; the writer can't tell that from an edit made there.
    std::map<QByteArray, std::pair<QByteArray, QByteArray>> Forgotten;
    std::set<QByteArray> Lost;

    QByteArray etag(int version) const {
        const QByteArray e = '"' + QByteArray::number(version) + '"';
        return How.Weak ? "W/" + e : e;
    }
    void write(const QByteArray& href, const QByteArray& ics, const QByteArray& who = "tel") {
        const auto f = Forgotten.find(href);
        if (f != Forgotten.end()) {
            if (f->second.first != who) Lost.insert(f->second.second);
            Forgotten.erase(f);
        }
        Items[href] = {ics, ReadItem(ics, Now).Uid, ++Seq};
        Log.push_back({Seq, href});
    }
    void remove(const QByteArray& href) {
        Items.erase(href);
        Log.push_back({++Seq, href});
    }
    TAnswer put(const TPush& p, const QByteArray& who) {
        const auto it = Items.find(p.Href);
        if (p.What == TPush::New) {
            if (it != Items.end()) return {412, {}};
            const QByteArray uid = ReadItem(p.Body, Now).Uid;
            for (const auto& [href, item] : Items)
                if (item.Uid == uid) return {409, {}};
            const QByteArray href = How.ByUid ? Cal + uid : p.Href;
            if (How.Forgets && !Quiet && Rng->bounded(4) == 0) {
                Forgotten[href] = {who, p.Look.Text};
                return {201, etag(++Seq)};
            }
            write(href, p.Body, who);
            return {201, etag(Items[href].Version)};
        }
        if (it == Items.end()) return {412, {}};
        if (!p.IfMatch.isEmpty() && p.IfMatch != etag(it->second.Version)) return {412, {}};
        if (p.What == TPush::Delete) {
            remove(p.Href);
            return {204, {}};
        }
        write(p.Href, p.Body, who);
        return {204, etag(Items[p.Href].Version)};
    }
    // A whole listing (token < 0) or the changes since token.
    TServerView list(int token) {
        TServerView v;
        v.Full = token < 0 || How.NoTokens;
        if (v.Full) {
            for (const auto& [href, item] : Items) {
                if (How.Outside && !Quiet && Rng->bounded(5) == 0) {
                    ++v.Outside;
                    continue;
                }
                v.Listed[href] = {strong(etag(item.Version))};
            }
            return v;
        }
        std::set<QByteArray> changed;
        for (const auto& [seq, href] : Log)
            if (seq > token) changed.insert(href);
        for (const QByteArray& href : changed) {
            const auto it = Items.find(href);
            if (it != Items.end()) {
                v.Listed[href] = {strong(etag(it->second.Version))};
            } else {
                v.Removed.insert(href);
                v.Deleted.insert(href);
            }
        }
        return v;
    }
};

struct TClient {
    QByteArray Name;
    std::vector<TEntry> Entries;
    int Token = -1;
    std::vector<TLembrete> Store;
    std::vector<TAlteration> Notes;
    int32_t NextId = 1;
    int32_t NextOffset = 0;
    int Uids = 0;

    void add(const TLook& l) {
        TLembrete r = LembreteOf(l);
        r.Id = NextId++;
        r.TextOffset = NextOffset += 10;
        Store.push_back(r);
    }
    TLembrete* byId(int32_t id) {
        for (TLembrete& r : Store)
            if (r.Id == id) return &r;
        return nullptr;
    }
};

QStringList lines(const std::vector<TLembrete>& store) {
    QStringList out;
    for (const TLembrete& r : store)
        out << QStringLiteral("%1|%2|%3")
                   .arg(Minutes(r.DateTime))
                   .arg(r.Repeat)
                   .arg(QString::fromLatin1(r.Text));
    out.sort();
    return out;
}

class TWorld {
public:
    explicit TWorld(quint32 seed) : rng_(seed) {
        server_.Rng = &rng_;
        server_.How = {rng_.bounded(2) == 0, rng_.bounded(2) == 0, rng_.bounded(3) == 0,
                       rng_.bounded(3) == 0, rng_.bounded(4) == 0};
        a_.Name = "a";
        b_.Name = "b";
    }

    // Chaos rounds, each ended by a quiet one and the checks; false with why on a fault.
    bool run(int rounds, QString& why) {
        for (int round = 0; round < rounds; ++round) {
            server_.Quiet = false;
            for (int step = 0, n = 4 + int(rng_.bounded(8)); step < n; ++step) {
                switch (rng_.bounded(6)) {
                case 0:
                case 1:
                    change(a_);
                    break;
                case 2:
                case 3:
                    change(b_);
                    break;
                case 4:
                    phone();
                    break;
                default:
                    if (!sync(rng_.bounded(2) ? a_ : b_, why)) return false;
                }
            }
            server_.Quiet = true;
            for (int i = 0; i < 3; ++i)
                if (!sync(a_, why) || !sync(b_, why)) return false;
            resolveConflicts(a_);
            resolveConflicts(b_);
            for (int i = 0; i < 2; ++i)
                if (!sync(a_, why) || !sync(b_, why)) return false;
            if (!agreed(why) || !idle(a_, why) || !idle(b_, why)) {
                why = QStringLiteral("round %1: %2").arg(round).arg(why);
                return false;
            }
        }
        return true;
    }

    QString behaviour() const {
        const TBehaviour& h = server_.How;
        return QStringLiteral("byUid=%1 forgets=%2 weak=%3 outside=%4 noTokens=%5")
            .arg(h.ByUid)
            .arg(h.Forgets)
            .arg(h.Weak)
            .arg(h.Outside)
            .arg(h.NoTokens);
    }

private:
    QRandomGenerator rng_;
    TModelServer server_;
    TClient a_, b_;
    int texts_ = 0;
    std::set<QByteArray> made_;       // every text an add or an alteration made
    std::set<QByteArray> superseded_; // texts someone who saw them altered, deleted, dismissed
    // Deleted there (by the phone or the other copy) before any listing named them to the
    // copy that put them there: that copy can't tell them from items the server acknowledged
    // and never kept, and sends them again.
    std::set<QByteArray> mayReturn_;
    void deleting(const QByteArray& href) {
        const auto it = server_.Items.find(href);
        if (it == server_.Items.end()) return;
        for (const TClient* c : {&a_, &b_})
            for (const TEntry& e : c->Entries)
                if ((e.Href == href || e.Uid == it->second.Uid) && e.Unlisted)
                    mayReturn_.insert(bare(ReadItem(it->second.Ics, Now).Look.Text));
    }
    bool trace_ = qEnvironmentVariableIsSet("TQ_PLAN_TRACE");
    void log(const QString& s) {
        if (trace_) qInfo().noquote() << s;
    }

    QByteArray newText(const QByteArray& who) {
        const QByteArray t = who + "-" + QByteArray::number(++texts_);
        made_.insert(t);
        return t;
    }
    // One-offs anywhere from a month before now to two after; series ahead of now only.
    qint64 when(bool series) {
        const qint64 from = series ? at(2027, 3, 2, 0) : at(2027, 2, 1, 0);
        return from + qint64(rng_.bounded(24 * 60)) * 3600;
    }

    void change(TClient& c) {
        const int what = int(rng_.bounded(c.Store.empty() ? 1 : 4));
        log(QStringLiteral("change %1 %2").arg(QString(c.Name)).arg(what));
        if (what == 0) {
            const bool series = rng_.bounded(5) == 0;
            c.add(
                {LocalDateTime(when(series)), series ? RepeatWeekly : RepeatNone, newText(c.Name)});
            return;
        }
        TLembrete& r = c.Store[rng_.bounded(int(c.Store.size()))];
        superseded_.insert(bare(r.Text));
        if (what == 1) { // "Alterar Lembrete"
            TAlteration note;
            note.Before = r;
            r.Text = newText(c.Name);
            r.TextLength = uint16_t(r.Text.size());
            if (rng_.bounded(2)) r.DateTime = LocalDateTime(when(r.Repeat != RepeatNone));
            note.After = r;
            c.Notes.push_back(note);
            return;
        }
        const TLembrete was = r;
        // Received by a batch that a kill left pending: with nothing else of that batch in the
        // store, the next run can't tell it from a batch never written, and receives it again.
        for (const TEntry& e : c.Entries)
            if (e.Pending && e.HasBase() && e.Base == LookOf(was))
                mayReturn_.insert(bare(was.Text));
        std::erase_if(c.Store, [&](const TLembrete& x) { return x.Id == was.Id; });
        if (what == 3 && was.Repeat == RepeatNone && SecondsOf(was.DateTime) < Now) {
            // "Excluir" in the alarm window, when it was due.
            TAlteration note;
            note.Before = was;
            note.Dismissal = true;
            c.Notes.push_back(note);
        }
    }

    // The user chooses for each conflict's copy held here (until then it is on no other side):
    // "Manter os dois" leaves it for the next run to send, "Manter o do servidor" deletes it.
    void resolveConflicts(TClient& c) {
        std::erase_if(c.Entries, [&](const TEntry& e) {
            if (!e.Held()) return false;
            if (rng_.bounded(2)) {
                superseded_.insert(bare(e.Base.Text)); // given up by the user
                std::erase_if(c.Store, [&](const TLembrete& r) { return LookOf(r) == e.Base; });
            }
            return true;
        });
    }

    void phone() {
        std::vector<QByteArray> loud;
        for (const auto& [href, item] : server_.Items) {
            const TServerItem read = ReadItem(item.Ics, Now);
            if (read.Ok && !read.Silent && read.Look.Repeat == RepeatNone) loud.push_back(href);
        }
        const int what = int(rng_.bounded(loud.empty() ? 1 : 3));
        log(QStringLiteral("phone %1").arg(what));
        if (what == 0) {
            const QByteArray text = newText("tel");
            server_.write(Cal + text + ".ics", phoneItem(text, text, when(false)));
            return;
        }
        const QByteArray href = loud[rng_.bounded(int(loud.size()))];
        const QByteArray ics = server_.Items[href].Ics;
        const TServerItem read = ReadItem(ics, Now);
        superseded_.insert(bare(read.Look.Text));
        if (what == 1) {
            TLook to = read.Look;
            to.Text = newText("tel");
            if (rng_.bounded(2)) to.DateTime = LocalDateTime(when(false));
            const QByteArray changed = ChangedItem(ics, read.Look, to);
            if (!changed.isEmpty()) server_.write(href, changed);
            return;
        }
        deleting(href);
        server_.remove(href);
    }

    // One run as the engine makes it, up to three rounds; false with why on a fault.
    bool sync(TClient& c, QString& why) {
        // A run killed between its state writes left its batch pending (engine.cpp, begin).
        if (std::any_of(c.Entries.begin(), c.Entries.end(),
                        [](const TEntry& e) { return e.Pending.has_value(); }) &&
            SettlePending(c.Entries, c.Store, c.Notes))
            c.Token = -1;
        if (!reachable(c.Entries, "settled", why)) return false;
        bool confirm = false;
        for (int round = 0; round < 3; ++round) {
            TServerView v = server_.list(c.Token);
            const int token = server_.Seq;
            const TFetchChoice choice = ChooseFetches(c.Entries, v, false);
            for (const QByteArray& path : choice.Fetch) {
                const auto it = server_.Items.find(path);
                if (it == server_.Items.end()) {
                    v.Removed.insert(path);
                    v.Listed.erase(path);
                } else {
                    v.Fetched[path] = {strong(server_.etag(it->second.Version)), it->second.Ics};
                }
            }
            TPlanOptions options;
            options.CollectionPath = Cal;
            options.Now = Now;
            options.ConfirmDeletions = confirm;
            options.NewUid = [&c] { return c.Name + "-uid-" + QByteArray::number(++c.Uids); };
            TPlan plan = PlanRun(c.Entries, v, c.Store, c.Notes, options);
            if (!reachable(plan.Next, "planned", why)) return false;
            if (trace_) {
                log("sync " + c.Name +
                    QStringLiteral(" round %1 full=%2 token=%3")
                        .arg(round)
                        .arg(v.Full)
                        .arg(c.Token));
                for (const auto& [path, l] : v.Listed)
                    log("  listed " + path + " " + l.ETag);
                for (const QByteArray& path : v.Removed)
                    log("  removed " + path);
                for (const TLembrete& r : plan.Batch.Deletes)
                    log("  store delete " + r.Text);
                for (const auto& [o, n] : plan.Batch.Alters)
                    log("  store alter " + o.Text + " -> " + n.Text);
                for (const TLembrete& r : plan.Batch.Adds)
                    log("  store add " + r.Text);
                for (const TPush& p : plan.Pushes)
                    log(QStringLiteral("  push %1 ").arg(p.What) + p.Href + " " + p.Look.Text);
            }
            if (plan.Held) {
                // The user confirms, as the window would have them.
                confirm = true;
                --round;
                continue;
            }
            const bool storeChanges = !plan.Batch.Deletes.empty() || !plan.Batch.Alters.empty() ||
                                      !plan.Batch.Adds.empty();
            // Killed after the state with the batch pending was written: before the batch, or
            // after it and before the final state. (Not where an acknowledgement leaves nothing
            // to remind of: its entry is silent already, and nothing sends it again.)
            const bool silencing = std::any_of(plan.Pushes.begin(), plan.Pushes.end(),
                                               [](const TPush& p) { return p.Silent; });
            const int kill =
                storeChanges && !server_.Quiet && !silencing ? int(rng_.bounded(12)) : 9;
            if (kill == 0) {
                log("  killed before the batch");
                c.Entries = std::move(plan.Next);
                return true;
            }
            if (!apply(c, plan.Batch, why)) return false;
            c.Entries = std::move(plan.Next);
            if (kill == 1) {
                log("  killed after the batch");
                return true;
            }
            if (storeChanges) {
                for (TEntry& e : c.Entries)
                    e.Pending.reset();
                TakeTextOffsets(c.Entries, c.Store);
                std::erase_if(c.Entries, [](const TEntry& e) {
                    return e.Is == TEntry::Kind::Unagreed && !e.Pushed();
                });
            }
            if (v.Outside == 0 && !server_.How.NoTokens) c.Token = token;
            c.Notes.clear();
            bool again = false;
            for (const TPush& p : plan.Pushes) {
                if (p.What == TPush::Delete) deleting(p.Href);
                const TAnswer r = server_.put(p, c.Name);
                log(QStringLiteral("  answer %1 ").arg(r.Status) + p.Href);
                again |= pushed(c, p, r);
            }
            if (!reachable(c.Entries, "pushed", why)) return false;
            if (!again) return true;
        }
        return true;
    }

    // The engine's pushDone; true when another round is due.
    bool pushed(TClient& c, const TPush& p, const TAnswer& r) {
        auto it = std::find_if(c.Entries.begin(), c.Entries.end(),
                               [&](const TEntry& e) { return e.Href == p.Href; });
        if (it == c.Entries.end()) return false;
        TEntry& e = *it;
        const bool ok = r.Status / 100 == 2;
        if (ok && p.What == TPush::Delete) {
            c.Entries.erase(it);
            return false;
        }
        if (ok) {
            const bool foreign = !e.Raw.isEmpty() || p.KeepsServer;
            if (p.Silent)
                e.Silence();
            else
                e.Agree(p.Look);
            e.Push = std::monostate{};
            e.ETag = strong(r.ETag);
            e.Hash = NormalisedHash(p.Body);
            e.Raw = foreign ? p.Body : QByteArray();
            // The listing of changes after the uploads does not name it where it was put:
            // fetched again in another round.
            if (!server_.Items.count(p.Href)) {
                e.ETag.clear();
                return true;
            }
            return false;
        }
        if (p.What == TPush::Delete && r.Status == 404) {
            c.Entries.erase(it);
            return false;
        }
        e.Push = std::monostate{};
        e.ETag.clear();
        if (r.Status == 409 || !e.HasBase()) c.Entries.erase(it);
        return true;
    }

    // Every entry one the state file would read back (a combination a run makes).
    static bool reachable(const std::vector<TEntry>& entries, const char* when, QString& why) {
        for (const TEntry& e : entries)
            if (!Reachable(e)) {
                why = QStringLiteral("%1: an entry no state file would read: %2")
                          .arg(when, QString::fromLatin1(e.Href));
                return false;
            }
        return true;
    }

    bool apply(TClient& c, const TStoreBatch& batch, QString& why) {
        for (const TLembrete& d : batch.Deletes)
            if (!c.byId(d.Id)) {
                why = "the batch deletes a reminder that is not there: " + QString(d.Text);
                return false;
            }
        for (const auto& [old, now] : batch.Alters)
            if (!c.byId(old.Id)) {
                why = "the batch alters a reminder that is not there: " + QString(old.Text);
                return false;
            }
        for (const TLembrete& d : batch.Deletes)
            std::erase_if(c.Store, [&](const TLembrete& r) { return r.Id == d.Id; });
        for (const auto& [old, now] : batch.Alters) {
            TLembrete* r = c.byId(old.Id);
            r->DateTime = now.DateTime;
            r->Repeat = now.Repeat;
            r->Text = now.Text;
            r->TextLength = uint16_t(now.Text.size());
        }
        for (const TLembrete& r : batch.Adds)
            c.add(LookOf(r));
        return true;
    }

    bool agreed(QString& why) {
        std::vector<TLembrete> there;
        for (const auto& [href, item] : server_.Items) {
            const TServerItem read = ReadItem(item.Ics, Now);
            if (read.Ok && !read.Silent) there.push_back(LembreteOf(read.Look));
        }
        const QStringList a = lines(a_.Store), b = lines(b_.Store), s = lines(there);
        if (a != b || a != s) {
            why = QStringLiteral("the sides differ\n a: %1\n b: %2\n server: %3")
                      .arg(a.join(' '), b.join(' '), s.join(' '));
            return false;
        }
        std::set<QByteArray> present;
        for (const TLembrete& r : a_.Store) {
            if (!present.insert(r.Text).second) {
                why = "doubled: " + QString(r.Text);
                return false;
            }
            if (superseded_.count(bare(r.Text)) && !mayReturn_.count(bare(r.Text))) {
                why = "came back after it was changed or deleted: " + QString(r.Text);
                return false;
            }
        }
        std::set<QByteArray> kept;
        for (const QByteArray& t : present)
            kept.insert(bare(t));
        for (const QByteArray& t : made_)
            if (!t.startsWith(Prefix) && !superseded_.count(t) && !kept.count(t) &&
                !server_.Lost.count(t)) {
                why = "lost: " + QString(t);
                return false;
            }
        return true;
    }

    // One more sync changes nothing anywhere.
    bool idle(TClient& c, QString& why) {
        const std::vector<TEntry> before = c.Entries;
        const std::vector<TLembrete> store = c.Store;
        const int seq = server_.Seq;
        if (!sync(c, why)) return false;
        TState x, y;
        x.Entries = before;
        y.Entries = c.Entries;
        if (seq != server_.Seq || lines(store) != lines(c.Store) || !SameState(x, y)) {
            why = "one more sync of " + QString(c.Name) + " changed something";
            return false;
        }
        return true;
    }
};

} // namespace

class TestPlanRandom : public QObject {
    Q_OBJECT
private slots:
    void quietRoundsAgree() {
        const QByteArray only = qgetenv("TQ_PLAN_SEED");
        const quint32 first = only.isEmpty() ? 1 : only.toUInt();
        const quint32 seeds = qEnvironmentVariableIsSet("TQ_PLAN_SEEDS")
                                  ? quint32(qEnvironmentVariableIntValue("TQ_PLAN_SEEDS"))
                              : only.isEmpty() ? 200
                                               : 1;
        for (quint32 seed = first; seed < first + seeds; ++seed) {
            TWorld world(seed);
            QString why;
            if (!world.run(6, why))
                QFAIL(qPrintable(
                    QStringLiteral("seed %1 (%2): %3").arg(seed).arg(world.behaviour(), why)));
        }
    }
};

QTEST_GUILESS_MAIN(TestPlanRandom)
#include "tst_plan_random.moc"
