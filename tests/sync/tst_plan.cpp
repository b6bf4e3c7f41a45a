// A run's decisions without a server: the state's entries, what the pull got and the store's
// reminders in, the actions out. Each row starts from three reminders agreed on both sides
// (a, b, c), changes some of them, and lists every action and every changed entry: what it
// does not list must stay as it was.
#include "sync/item.h"
#include "sync/occurrence.h"
#include "sync/plan.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <functional>

#include "tests/support/testsupport.h"

// The zone the expected wall times are in, also when the program is run by hand.
[[maybe_unused]] const bool ZoneSet = testsupport::UseZone("America/Sao_Paulo");

using namespace davsync;

namespace {

// Every href in the cases starts with this path, and the options get it as CollectionPath. name()
// strips it again, so expected lines can say "a" instead of "/cal/a.ics".
const QByteArray Cal = "/cal/";

// Epoch seconds of a wall time in São Paulo, which is UTC-3 on the dates used here: 11:00 on 1
// January 2027 is 14:00Z, the DTSTART of PhoneSeries.
qint64 at(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), QTimeZone("America/Sao_Paulo"))
        .toSecsSinceEpoch();
}

// The fixed clock of each plan. It stands one hour after the first occurrence of PhoneSeries, so
// that one is due, and a month before the reminders a, b and c, so none of them is.
const qint64 Now = at(2027, 1, 1, 12, 0);

// The time goes through LocalDateTime and describe() brings it back with SecondsOf, so the
// expected wall times also depend on the two being inverse to each other.
TLook look(const QByteArray& text, qint64 when, uint8_t repeat = RepeatNone) {
    return {LocalDateTime(when), repeat, text};
}

// Another client's weekly series at 11:00, first seen today: its first occurrence is due.
const QByteArray PhoneSeries =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Telefone//PT\r\nBEGIN:VEVENT\r\n"
    "UID:f1@telefone\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:20270101T140000Z\r\n"
    "RRULE:FREQ=WEEKLY\r\nSUMMARY:Aula\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
    "DESCRIPTION:Aula\r\nTRIGGER:PT0S\r\nEND:VALARM\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The same item with a cancelled status as the first property of its event. Text without an event
// comes back unchanged.
QByteArray cancelled(QByteArray ics) {
    const int at = ics.indexOf("BEGIN:VEVENT\r\n");
    // 14 is the length of "BEGIN:VEVENT\r\n", so the new line lands just after it and inside the
    // event.
    if (at >= 0) ics.insert(at + 14, "STATUS:CANCELLED\r\n");
    return ics;
}

// All that PlanRun takes, in one place. A new world is a run in which nothing happened: entries
// and store agree, and the server view is empty, which for a listing of changes means no change. A
// case then disturbs only what it is about.
struct TWorld {
    std::vector<TEntry> Entries;
    TServerView Server;
    std::vector<TLembrete> Store;
    std::vector<TAlteration> Notes;
    TPlanOptions Options;

    TWorld() {
        const QByteArray names[] = {"a", "b", "c"};
        // For i = 1 this gives "Lembrete b" on 2 February at 10:00, with href /cal/b.ics, UID b
        // and offset 10. Different days and texts keep the three from being taken for one another.
        for (int i = 0; i < 3; ++i) {
            const TLook l = look("Lembrete " + names[i], at(2027, 2, 1 + i, 10, 0));
            TEntry e;
            e.Href = Cal + names[i] + ".ics";
            e.Uid = names[i];
            e.ETag = "e1";
            // The hash is taken from what NewItem writes for this look, the same function the
            // cases use to make server bodies.
            e.Hash = NormalisedHash(NewItem(e.Uid, l));
            e.Agree(l);
            e.Offset = 10 * i;
            Entries.push_back(e);
            // The store gets the same look and the same offset as the entry, so neither can be
            // read as a local change.
            addStore(l, 10 * i);
        }
        Options.CollectionPath = Cal;
        Options.Now = Now;
        // Predictable UIDs: the first new item of a world is novo1, the next novo2. The counter
        // lives in the lambda, so each world starts again from novo1 and the expected lines can
        // name it.
        Options.NewUid = [n = 0]() mutable { return "novo" + QByteArray::number(++n); };
    }
    void addStore(const TLook& l, int32_t offset) {
        TLembrete r = LembreteOf(l);
        // Ids follow the size of the store: 1, 2 and 3 for the first reminders, 4 for the next.
        // They stay unique only while a case adds its reminders before it drops any.
        r.Id = int32_t(Store.size()) + 1;
        r.TextOffset = offset;
        Store.push_back(r);
    }
    // Finds a reminder by the text it has now. Once a case has changed the Text, the same name
    // gives nullptr, so other fields must be changed first. The pointer goes into the vector and
    // does not outlive an addStore() or a dropStore().
    TLembrete* stored(const QByteArray& name) {
        for (TLembrete& r : Store)
            if (r.Text == "Lembrete " + name) return &r;
        return nullptr;
    }
    // Deletes without leaving a note, so the plan can learn of the deletion only from the
    // reminder's absence. A name that is not there changes nothing.
    void dropStore(const QByteArray& name) {
        std::erase_if(Store, [&](const TLembrete& r) { return r.Text == "Lembrete " + name; });
    }
    // An item both listed and fetched in this run, under one ETag. The name makes only the href;
    // the UID is the one inside ics, which lets a case file UID d under srv-d. Cases that need a
    // listing without data write to Listed themselves.
    void serverHas(const QByteArray& name, const QByteArray& ics, const QByteArray& etag) {
        Server.Listed[Cal + name + ".ics"] = {etag};
        Server.Fetched[Cal + name + ".ics"] = {etag, ics};
    }
};

QString name(const QByteArray& href) {
    // "/cal/srv-a.ics" becomes "srv-a". A path outside the collection keeps its full directory, so
    // it would stand out in the output.
    QByteArray n = href.startsWith(Cal) ? href.mid(Cal.size()) : href;
    if (n.endsWith(".ics")) n.chop(4);
    return QString::fromLatin1(n);
}

// Gives text such as "Lembrete a@01/02 10:00". Neither the year nor the repeat rule is in it, so
// two looks that differ only there read the same in an expected line.
QString describe(const TLook& l) {
    return QString::fromLatin1(l.Text) + "@" +
           QDateTime::fromSecsSinceEpoch(SecondsOf(l.DateTime), QTimeZone("America/Sao_Paulo"))
               .toString("dd/MM hh:mm");
}

// One line per entry, its words in a fixed order that the expected strings must follow exactly. A
// flag appears only when set, so a line without it also asserts that it is off. The ETag is
// printed even when empty, hence the lines that end in "etag=".
QString describe(const TEntry& e) {
    QStringList s{"entry " + name(e.Href)};
    if (e.HasBase()) s << "base=" + describe(e.Base);
    // A pending entry with a Prev shows the look it had before the batch; one without Prev came
    // into being with the batch, so there is nothing to go back to.
    if (e.Pending)
        s << (e.Pending->Prev ? "pending(was " + describe(e.Pending->Prev->Look) + ")"
                              : "pending(new)");
    if (const TLook* pushed = e.Pushed()) s << "pushing=" + describe(*pushed);
    if (e.Deleting()) s << "deleting";
    if (e.Silent()) s << "silent";
    if (e.Muted()) s << "muted";
    if (e.Held()) s << "held";
    if (!e.Raw.isEmpty()) s << "raw";
    if (e.Sequence) s << QString("seq=%1").arg(e.Sequence);
    if (e.Unlisted) s << "unlisted";
    s << "etag=" + QString::fromLatin1(e.ETag);
    return s.join(' ');
}

// Each entry is wrapped in a state of its own so that SameState decides what counts as a
// difference. A change it sees in a field that describe() does not print still brings the entry's
// line into the output.
bool same(const TEntry& a, const TEntry& b) {
    TState x, y;
    x.Entries = {a};
    y.Entries = {b};
    return SameState(x, y);
}

// Every action and every entry that differs from the one it came from.
QStringList describe(const TPlan& p, const std::vector<TEntry>& before) {
    // Turns a plan into lines to compare with a case: store batch, pushes, conflicts, changed
    // entries, forgotten entries, then counts. What is left unchanged gives no line, so an
    // unexpected line means an unexpected change.
    QStringList s;
    for (const TLembrete& r : p.Batch.Deletes)
        s << "store delete " + describe(LookOf(r));
    for (const auto& [old, now] : p.Batch.Alters)
        s << "store alter " + describe(LookOf(old)) + " -> " + describe(LookOf(now));
    for (const TLembrete& r : p.Batch.Adds)
        s << "store add " + describe(LookOf(r));
    for (const TPush& push : p.Pushes) {
        // Indexed by the value of push.What, so the order of these words must follow that of the
        // enumerators.
        static const char* kinds[] = {"PUT new", "PUT", "DELETE"};
        QString line = QString(kinds[push.What]) + " " + name(push.Href);
        if (!push.IfMatch.isEmpty()) line += " if " + QString::fromLatin1(push.IfMatch);
        // A deletion carries no reminder worth showing; its href and ETag condition say it all.
        if (push.What != TPush::Delete) line += " " + describe(push.Look);
        if (push.KeepsServer) line += " ack";
        if (push.Silent) line += " silent";
        s << line;
    }
    for (const TConflictRecord& c : p.Conflicts)
        s << "conflict " + QString::fromLatin1(c.Uid) + " server=" + describe(c.Server) +
                 " ours=" + describe(c.Ours);
    // Entries are matched by href, not by UID. One that moves from d.ics to srv-d.ics therefore
    // gives two lines: "entry srv-d" here and "forgotten d" below.
    for (const TEntry& e : p.Next) {
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&](const TEntry& b) { return b.Href == e.Href; });
        if (was == before.end() || !same(*was, e)) s << describe(e);
    }
    for (const TEntry& b : before)
        if (std::none_of(p.Next.begin(), p.Next.end(),
                         [&](const TEntry& e) { return e.Href == b.Href; }))
            s << "forgotten " + name(b.Href);
    // A count is printed only when it is not zero, so a case that lists none also asserts that
    // nothing was counted.
    const TPlanCounts& c = p.Counts;
    if (c.Received) s << QString("received %1").arg(c.Received);
    if (c.Altered) s << QString("altered %1").arg(c.Altered);
    if (c.Deleted) s << QString("deleted %1").arg(c.Deleted);
    if (c.Conflicts) s << QString("conflicts %1").arg(c.Conflicts);
    if (c.Unlisted) s << QString("unlisted %1").arg(c.Unlisted);
    // "Here" counts deletions the plan would make in the store, "there" those it would send to the
    // server. Three items removed by the server read "held 3 here, 0 there".
    if (p.Held) s << QString("held %1 here, %2 there").arg(p.LocalDeletes).arg(p.ServerDeletes);
    return s;
}

// Change is applied to a fresh TWorld and Expected holds the lines of describe() for the plan.
// Their order is free, since plan() sorts both lists. Name is also the key by which row() finds a
// case.
struct TCase {
    const char* Name;
    std::function<void(TWorld&)> Change;
    QStringList Expected;
};

// The three starting reminders as describe() prints them; they must match the texts and dates the
// TWorld constructor gives.
const QString A = "Lembrete a@01/02 10:00", B = "Lembrete b@02/02 10:00",
              C = "Lembrete c@03/02 10:00";

// The table is built anew at each call, and plan_data() and plan() meet only through a position in
// it. It must therefore come out in the same order each time. The lambdas that outlive this
// function capture by value for the same reason.
std::vector<TCase> cases() {
    // The local edit changes only the text, the server's changes text and hour. A conflict line
    // thus shows which side each look came from.
    const TLook edited = look("Lembrete a editado", at(2027, 2, 1, 10, 0));
    const TLook other = look("Lembrete a de la", at(2027, 2, 1, 11, 0));
    const TLook d = look("Lembrete d", at(2027, 3, 1, 8, 30));
    const QString Ed = "Lembrete a editado@01/02 10:00", Ot = "Lembrete a de la@01/02 11:00",
                  D = "Lembrete d@01/03 08:30";
    // A first push of d whose outcome is unknown: its reminder is here, the server's unknown.
    auto firstPush = [=](TWorld& w) {
        // The entry has a push but no agreed base and no ETag: nothing was ever confirmed. Its
        // offset equals that of the reminder added below, so the two belong together.
        TEntry e;
        e.Href = Cal + "d.ics";
        e.Uid = "d";
        e.Push = TEntry::TPut{d};
        e.Offset = 30;
        w.Entries.push_back(e);
        w.addStore(d, 30);
    };
    // All three of three are gone, which the plan holds until it is told what to do. The cases
    // that remove only a go through without being held.
    auto removeAll = [](TWorld& w) {
        for (const char* n : {"a", "b", "c"})
            w.Server.Removed.insert(Cal + n + ".ics");
    };
    auto dropAll = [](TWorld& w) {
        for (const char* n : {"a", "b", "c"})
            w.dropStore(n);
    };
    // Another client's weekly series agreed, its reminder deleted here with the choice noted.
    auto deletedSeries = [](TWorld& w, TAlteration::Series chosen) {
        // The look comes from reading the phone's item at Now, so it is the due occurrence, 1
        // January at 11:00. No reminder is added to the store: its absence beside an agreed entry
        // is the deletion.
        const TServerItem item = ReadItem(PhoneSeries, Now);
        TEntry e;
        e.Href = Cal + "f1.ics";
        e.Uid = item.Uid;
        e.ETag = "e3";
        e.Hash = item.Hash;
        e.Raw = PhoneSeries;
        e.Agree(item.Look);
        e.Offset = 30;
        w.Entries.push_back(e);
        // Unsaid stands for a deletion with no note at all, so nothing is put in Notes. The plan
        // then mutes the series here, as it does for HereOnly, and sends no DELETE.
        if (chosen == TAlteration::Series::Unsaid) return;
        TAlteration note;
        // Before is the reminder as it was agreed, which ties the note to this entry.
        note.Before = LembreteOf(item.Look);
        note.SeriesDeletion = chosen;
        w.Notes.push_back(note);
    };
    // A conflict's copy of ours kept here, as a run of before left it.
    auto heldCopy = [=](TWorld& w) {
        // Held entries have no ETag, since they were never sent. The UID is the one NewUid would
        // give first, yet here it belongs to the entry: an edit is pushed under this same novo1.
        TEntry e;
        e.Href = Cal + "novo1.ics";
        e.Uid = "novo1";
        e.Hold(look("[Conflito] d", at(2027, 3, 1, 8, 30), RepeatWeekly));
        e.Offset = 30;
        w.Entries.push_back(e);
        // The store's reminder is made from the entry's own base, so the two agree and the copy
        // counts as untouched until a case edits it.
        w.addStore(e.Base, 30);
    };
    return {
        {"unchanged, listing of changes", [](TWorld&) {}, {}},
        {"unchanged, whole listing",
         [](TWorld& w) {
             // In a whole listing an item left out counts as gone, so all three have to be listed,
             // with the ETag the entries know, for nothing to happen.
             w.Server.Full = true;
             for (const char* n : {"a", "b", "c"})
                 w.Server.Listed[Cal + n + ".ics"] = {"e1"};
         },
         {}},
        {"changed here",
         [=](TWorld& w) { w.stored("a")->Text = edited.Text; },
         {"PUT a if e1 " + Ed, "entry a base=" + A + " pushing=" + Ed + " etag=e1"}},
        {"changed there",
         [=](TWorld& w) { w.serverHas("a", NewItem("a", other), "e2"); },
         {"store alter " + A + " -> " + Ot,
          "entry a base=" + Ot + " pending(was " + A + ") etag=e2", "altered 1"}},
        {"changed both: the server's stays, ours a copy",
         [=](TWorld& w) {
             // Three looks meet here: the agreed 10:00, our new text and the server's 11:00. The
             // reminder takes the server's look and ours becomes novo1. The pending entry
             // remembers the agreed look, not our edit.
             w.stored("a")->Text = edited.Text;
             w.serverHas("a", NewItem("a", other), "e2");
         },
         {"store alter " + Ed + " -> " + Ot, "store add [Conflito] " + Ed,
          "conflict a server=" + Ot + " ours=[Conflito] " + Ed,
          "entry a base=" + Ot + " pending(was " + A + ") etag=e2",
          "entry novo1 base=[Conflito] " + Ed + " pending(new) held etag=", "conflicts 1"}},
        {"a conflict's copy held: not pushed", heldCopy, {}},
        {"a conflict's copy held, edited: the user's own reminder now, pushed",
         [=](TWorld& w) {
             // heldCopy() must come first, because Store.back() is the copy only after it. The
             // text still starts with the conflict mark; it is the difference from the base that
             // makes it the user's own.
             heldCopy(w);
             w.Store.back().Text = "[Conflito] meu";
         },
         {"PUT new novo1 [Conflito] meu@01/03 08:30",
          "entry novo1 pushing=[Conflito] meu@01/03 08:30 unlisted etag="}},
        {"a conflict's copy held, deleted here: forgotten, nothing sent",
         [=](TWorld& w) {
             heldCopy(w);
             w.Store.pop_back();
         },
         {"forgotten novo1"}},
        {"a conflict's copy held, a listing of every item without it: still held",
         [=](TWorld& w) {
             // a, b and c are listed and novo1 is not. For an entry that was pushed this would be
             // a reason to act; a held one was never on the server, so its absence says nothing.
             heldCopy(w);
             w.Server.Full = true;
             for (const char* n : {"a", "b", "c"})
                 w.Server.Listed[Cal + n + ".ics"] = {"e1"};
         },
         {}},
        {"deleted here",
         [](TWorld& w) { w.dropStore("a"); },
         {"DELETE a if e1", "entry a base=" + A + " deleting etag=e1"}},
        {"deleted there",
         [](TWorld& w) { w.Server.Removed.insert(Cal + "a.ics"); },
         {"store delete " + A, "entry a pending(was " + A + ") etag=e1", "deleted 1"}},
        {"deleted on both sides",
         [](TWorld& w) {
             w.dropStore("a");
             w.Server.Removed.insert(Cal + "a.ics");
         },
         {"forgotten a"}},
        {"new here",
         [=](TWorld& w) { w.addStore(d, 30); },
         {"PUT new novo1 " + D, "entry novo1 pushing=" + D + " unlisted etag="}},
        {"new there",
         [=](TWorld& w) { w.serverHas("d", NewItem("d", d), "e7"); },
         {"store add " + D, "entry d base=" + D + " pending(new) etag=e7", "received 1"}},
        {"new on both sides alike: one item",
         [=](TWorld& w) {
             // The store's reminder has no entry and the server's item has none either, but their
             // looks are equal. They are joined into one agreed entry: no PUT, no store add and no
             // count.
             w.addStore(d, 30);
             w.serverHas("d", NewItem("d", d), "e7");
         },
         {"entry d base=" + D + " etag=e7"}},
        {"first push of unknown outcome, not listed: sent again",
         [=](TWorld& w) { firstPush(w); },
         {"PUT new d " + D, "entry d pushing=" + D + " unlisted etag="}},
        {"first push of unknown outcome, fetched: it arrived",
         [=](TWorld& w) {
             // The fetched item has the same href and UID as the pending push, so the push is
             // known to have arrived. The entry takes ETag e7 and is not sent again.
             firstPush(w);
             w.serverHas("d", NewItem("d", d), "e7");
         },
         {"entry d base=" + D + " etag=e7"}},
        // A server that files what we put under a name of its own (its UID): the same item.
        {"first push filed by the server under another name: the entry moves there",
         [=](TWorld& w) {
             // The href differs, so only the UID in the body, d, links the item to the entry.
             firstPush(w);
             w.Entries.back().Unlisted = true;
             w.serverHas("srv-d", NewItem("d", d), "e7");
         },
         {"entry srv-d base=" + D + " etag=e7", "forgotten d"}},
        {"filed under another name, the old one gone: an edit goes to the new one",
         [=](TWorld& w) {
             w.Entries[0].Unlisted = true;
             // The old href is reported gone while the same UID appears under a new one. Taken
             // together this is a move: no reminder is deleted, and the edit is sent to srv-a on
             // condition of its ETag, e5.
             w.Server.Removed.insert(Cal + "a.ics");
             w.serverHas("srv-a", NewItem("a", w.Entries[0].Base), "e5");
             w.stored("a")->Text = edited.Text;
         },
         {"PUT srv-a if e5 " + Ed, "entry srv-a base=" + A + " pushing=" + Ed + " etag=e5",
          "forgotten a"}},
        {"filed under another name, deleted here: the deletion goes to the new one",
         [=](TWorld& w) {
             // Here the entry was not marked unlisted, and it still moves by its UID. The DELETE
             // must name the new href and e5, since the old ones no longer exist there.
             w.Server.Removed.insert(Cal + "a.ics");
             w.serverHas("srv-a", NewItem("a", w.Entries[0].Base), "e5");
             w.dropStore("a");
         },
         {"DELETE srv-a if e5", "entry srv-a base=" + A + " deleting etag=e5", "forgotten a"}},
        // Acknowledged (201 and an ETag) and never listed since: perhaps never kept there.
        {"ours never listed, missing from a whole listing: sent again",
         [=](TWorld& w) {
             // The mark changes what an absence means: the item is put again as new, without an
             // ETag condition, and its reminder stays.
             w.Entries[0].Unlisted = true;
             w.Server.Full = true;
             for (const char* n : {"b", "c"})
                 w.Server.Listed[Cal + n + ".ics"] = {"e1"};
         },
         {"PUT new a " + A, "entry a pushing=" + A + " unlisted etag="}},
        {"ours never listed, not found when fetched: sent again",
         [=](TWorld& w) {
             // The same removal without this mark is the case "deleted there", where the reminder
             // goes. With it, not being found is read as never having been kept.
             w.Entries[0].Unlisted = true;
             w.Server.Removed.insert(Cal + "a.ics");
         },
         {"PUT new a " + A, "entry a pushing=" + A + " unlisted etag="}},
        {"ours never listed, its deletion in the listing of changes: deleted here",
         [=](TWorld& w) {
             w.Entries[0].Unlisted = true;
             w.Server.Removed.insert(Cal + "a.ics");
             // Being in Deleted as well as Removed makes the difference from the case before: the
             // server itself reports a deletion, so the item did exist and the reminder is deleted
             // despite the mark.
             w.Server.Deleted.insert(Cal + "a.ics");
         },
         {"store delete " + A, "entry a pending(was " + A + ") unlisted etag=e1", "deleted 1"}},
        {"ours listed at last: no longer unlisted",
         [=](TWorld& w) {
             w.Entries[0].Unlisted = true;
             w.Server.Listed[Cal + "a.ics"] = {"e1"};
         },
         {"entry a base=" + A + " etag=e1"}},
        {"a whole listing with hrefs outside the calendar: what it leaves out is kept",
         [=](TWorld& w) {
             w.Server.Full = true;
             // c is in the whole listing's gap, but one href lay outside the collection, so the
             // listing is not taken as proof. c keeps its entry and its reminder and is only
             // counted, as "unlisted 1".
             w.Server.Outside = 1;
             for (const char* n : {"a", "b"})
                 w.Server.Listed[Cal + n + ".ics"] = {"e1"};
         },
         {"unlisted 1"}},
        {"set up again: the server's items are the reminders here, none doubled",
         [=](TWorld& w) {
             w.Server.Full = true;
             for (const TEntry& e : w.Entries)
                 w.serverHas(e.Uid, NewItem(e.Uid, e.Base), "e1");
             // Ours as it reads back: the blank the item could not keep.
             const TLook blank = look("Lembrete d ", at(2027, 3, 1, 8, 30));
             w.addStore(blank, 30);
             w.serverHas("d", NewItem("d", blank), "e7");
             // The loop above makes the server's items from the entries, so they can be cleared
             // only now. What remains is a store and a server with no memory of each other, which
             // the plan must pair up by what the reminders say.
             w.Entries.clear();
         },
         {"entry a base=" + A + " etag=e1", "entry b base=" + B + " etag=e1",
          "entry c base=" + C + " etag=e1", "entry d base=Lembrete d @01/03 08:30 etag=e7"}},
        {"cancelled there: the reminder goes here only",
         [](TWorld& w) { w.serverHas("a", cancelled(NewItem("a", w.Entries[0].Base)), "e2"); },
         {"store delete " + A, "entry a pending(was " + A + ") silent raw etag=e2", "deleted 1"}},
        {"cancelled there, edited here: the edit stays, as a new item",
         [=](TWorld& w) {
             // Two facts part ways: the server's item stays cancelled, kept by entry a without a
             // reminder, while the edited reminder gets an item of its own, novo1. The edit is
             // neither lost nor written over the cancellation.
             w.serverHas("a", cancelled(NewItem("a", w.Entries[0].Base)), "e2");
             w.stored("a")->Text = edited.Text;
         },
         {"PUT new novo1 " + Ed,
          "entry novo1 pushing=" + Ed + " unlisted etag=", "entry a silent raw etag=e2"}},
        {"cancelled there, postponed here: the reminder goes",
         [=](TWorld& w) {
             w.serverHas("a", cancelled(NewItem("a", w.Entries[0].Base)), "e2");
             TAlteration note;
             // Before is copied ahead of the new time and After behind it; in another order the
             // note would hold the same reminder twice. The lookup still works in between because
             // the text does not change.
             note.Before = *w.stored("a");
             w.stored("a")->DateTime = LocalDateTime(at(2027, 2, 1, 11, 0));
             note.After = *w.stored("a");
             note.Dismissal = true;
             // The time differs from the agreed one, as it would after an edit, but the note says
             // it is only a postponement. So no new item is made, and the reminder is deleted at
             // its postponed hour, 11:00.
             note.Postponed = true;
             w.Notes.push_back(note);
         },
         {"store delete Lembrete a@01/02 11:00",
          "entry a pending(was " + A + ") silent raw etag=e2", "deleted 1"}},
        {"new there, cancelled: no reminder",
         [=](TWorld& w) { w.serverHas("d", cancelled(NewItem("d", d)), "e7"); },
         {"entry d silent raw etag=e7"}},
        {"a series dismissed here: acknowledged, not deleted",
         [](TWorld& w) {
             // The series reads as due on 1 January at 11:00. Dismissing that occurrence moves it
             // one week on, so the store gets 8 January at 11:00 and the server an
             // acknowledgement.
             const TServerItem item = ReadItem(PhoneSeries, Now);
             TEntry e;
             e.Href = Cal + "f1.ics";
             e.Uid = item.Uid;
             e.ETag = "e3";
             e.Hash = item.Hash;
             e.Raw = PhoneSeries;
             e.Agree(item.Look);
             e.Offset = 30;
             w.Entries.push_back(e);
             TAlteration note;
             note.Before = LembreteOf(item.Look);
             // The reminder is absent from the store just as in a deletion. Only this note makes
             // the plan go on with the series instead of muting it.
             note.Dismissal = true;
             w.Notes.push_back(note);
         },
         {"store add Aula@08/01 11:00", "PUT f1 if e3 Aula@08/01 11:00 ack",
          "entry f1 base=Aula@08/01 11:00 pending(new) pushing=Aula@08/01 11:00 raw etag=e3"}},
        {"another client's series deleted here only: stays there, no reminder here",
         [=](TWorld& w) { deletedSeries(w, TAlteration::Series::HereOnly); },
         {"entry f1 silent muted raw etag=e3"}},
        {"another client's series deleted here, no note: stops here only",
         [=](TWorld& w) { deletedSeries(w, TAlteration::Series::Unsaid); },
         {"entry f1 silent muted raw etag=e3"}},
        {"another client's series deleted here, the whole series: deleted there",
         [=](TWorld& w) { deletedSeries(w, TAlteration::Series::Everywhere); },
         {"DELETE f1 if e3", "entry f1 base=Aula@01/01 11:00 deleting raw etag=e3"}},
        {"another client's series stopped here, changed there: still no reminder here",
         [=](TWorld& w) {
             // Mute() puts the entry in the state an earlier run would have left. The changed item
             // then brings only its new ETag, e4, and its text into the entry, and no reminder
             // comes back.
             deletedSeries(w, TAlteration::Series::Unsaid);
             TEntry& e = w.Entries.back();
             e.Mute();
             QByteArray changed = PhoneSeries;
             changed.replace("SUMMARY:Aula", "SUMMARY:Aula nova");
             w.serverHas("f1", changed, "e4");
         },
         {"entry f1 silent muted raw etag=e4"}},
        {"mass deletion there, held",
         removeAll,
         {"store delete " + A, "store delete " + B, "store delete " + C,
          "entry a pending(was " + A + ") etag=e1", "entry b pending(was " + B + ") etag=e1",
          "entry c pending(was " + C + ") etag=e1", "held 3 here, 0 there"}},
        {"mass deletion there, confirmed",
         [=](TWorld& w) {
             removeAll(w);
             // The actions are the same as when held. What changes is the outcome around them: the
             // plan is no longer held and counts "deleted 3".
             w.Options.ConfirmDeletions = true;
         },
         {"store delete " + A, "store delete " + B, "store delete " + C,
          "entry a pending(was " + A + ") etag=e1", "entry b pending(was " + B + ") etag=e1",
          "entry c pending(was " + C + ") etag=e1", "deleted 3"}},
        {"mass deletion there, restored",
         [=](TWorld& w) {
             removeAll(w);
             // Restoring turns the deletions round: the reminders stay and are put again as new
             // items, with no ETag condition, because the old items are gone.
             w.Options.RestoreDeletions = true;
         },
         {"PUT new a " + A, "PUT new b " + B, "PUT new c " + C,
          "entry a pushing=" + A + " unlisted etag=", "entry b pushing=" + B + " unlisted etag=",
          "entry c pushing=" + C + " unlisted etag="}},
        {"mass deletion here, held",
         dropAll,
         {"DELETE a if e1", "DELETE b if e1", "DELETE c if e1",
          "entry a base=" + A + " deleting etag=e1", "entry b base=" + B + " deleting etag=e1",
          "entry c base=" + C + " deleting etag=e1", "held 0 here, 3 there"}},
        {"mass deletion here, confirmed",
         [=](TWorld& w) {
             dropAll(w);
             w.Options.ConfirmDeletions = true;
         },
         {"DELETE a if e1", "DELETE b if e1", "DELETE c if e1",
          "entry a base=" + A + " deleting etag=e1", "entry b base=" + B + " deleting etag=e1",
          "entry c base=" + C + " deleting etag=e1"}},
        {"mass deletion here, restored",
         [=](TWorld& w) {
             dropAll(w);
             // The items are still on the server under e1, so nothing is sent. The reminders are
             // added back to the store from the agreed looks and count as received.
             w.Options.RestoreDeletions = true;
         },
         {"store add " + A, "store add " + B, "store add " + C,
          "entry a base=" + A + " pending(new) etag=e1",
          "entry b base=" + B + " pending(new) etag=e1",
          "entry c base=" + C + " pending(new) etag=e1", "received 3"}},
    };
}

// A store batch of a run that ended between its two state writes, as the next run finds it: the
// batch's outcome for entry a marked pending, the store as the case leaves it.
struct TSettleCase {
    const char* Name;
    std::function<void(TWorld&)> Change;
    QStringList Expected; // as describe() of the entries after, the changed ones
    // What SettlePending must return: true when the batch turns out never to have reached the
    // store, so that its outcomes were taken back.
    bool Reverted;
};

// The cases build on three marks made by the lambdas below, which touch the entries only. Whether
// the batch "was written" is then decided by what each case does to the store.
std::vector<TSettleCase> settleCases() {
    const TLook other = look("Lembrete a de la", at(2027, 2, 1, 11, 0));
    const TLook d = look("Lembrete d", at(2027, 3, 1, 8, 30));
    const QString Ot = "Lembrete a de la@01/02 11:00";
    // Marks the new look as pending and leaves the store at the old one. Used alone it is a batch
    // that was not written: the entry goes back to its old base with an empty ETag, which makes
    // ChooseFetches ask for the item again.
    auto altered = [=](TWorld& w) { PendingOutcome(w.Entries[0], other); };
    // The pending result is having no reminder. If the reminder is still in the store the removal
    // did not happen, and the entry gets its base back.
    auto removed = [](TWorld& w) { PendingRemoval(w.Entries[0]); };
    auto added = [=](TWorld& w) {
        TEntry e;
        e.Href = Cal + "d.ics";
        e.Uid = "d";
        e.ETag = "e7";
        PendingOutcome(e, d); // (never agreed: new with the batch)
        w.Entries.push_back(e);
    };
    return {
        {"alteration written",
         [=](TWorld& w) {
             // The time is set before the text because stored() looks for the old text.
             altered(w);
             w.stored("a")->DateTime = LocalDateTime(at(2027, 2, 1, 11, 0));
             w.stored("a")->Text = other.Text;
         },
         {"entry a base=" + Ot + " etag=e1"},
         false},
        {"alteration not written: back, fetched again",
         altered,
         {"entry a base=" + A + " etag="},
         true},
        {"deletion written: forgotten",
         [=](TWorld& w) {
             removed(w);
             w.dropStore("a");
         },
         {"forgotten a"},
         false},
        {"deletion not written: back", removed, {"entry a base=" + A + " etag="}, true},
        {"silenced, written: kept silent",
         [=](TWorld& w) {
             removed(w);
             // Silenced, the entry outlives the removal of its reminder and keeps its ETag;
             // without this call it would be forgotten, as in the case of a plain deletion.
             w.Entries[0].Silence();
             w.dropStore("a");
         },
         {"entry a silent etag=e1"},
         false},
        {"addition written",
         [=](TWorld& w) {
             added(w);
             w.addStore(d, 30);
         },
         {"entry d base=Lembrete d@01/03 08:30 etag=e7"},
         false},
        {"addition not written: forgotten, fetched as new", added, {}, true},
        {"one outcome found: all written, the other deleted here since",
         [=](TWorld& w) {
             // A batch is written whole or not at all. Finding a's new look proves that d was
             // added too, so d's absence is a later deletion by the user. The entry keeps its
             // base, and the next plan can see that deletion.
             altered(w);
             added(w);
             w.stored("a")->DateTime = LocalDateTime(at(2027, 2, 1, 11, 0));
             w.stored("a")->Text = other.Text;
         },
         {"entry a base=" + Ot + " etag=e1", "entry d base=Lembrete d@01/03 08:30 etag=e7"},
         false},
        {"altered here since: written, by the notes",
         [=](TWorld& w) {
             added(w);
             w.addStore(look("Lembrete d alterado", at(2027, 3, 1, 8, 30)), 30);
             TAlteration note;
             note.Before = LembreteOf(d);
             // After must equal the reminder now in the store, so it is read once that has been
             // added. The note leads from the look the batch wrote to the one found, which proves
             // the batch was written although its own look is nowhere in the store.
             note.After = w.Store.back();
             w.Notes.push_back(note);
         },
         {"entry d base=Lembrete d@01/03 08:30 etag=e7"},
         false},
    };
}

// The copy of ics a state keeps once written and read back (reduced over MaxWholeCopy).
TItemCopy keptCopy(const QByteArray& ics) {
    // Going through a real save and load gives the copy the form the next run would work with. If
    // either fails, the result is an empty copy.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sincronizacao.estado"));
    TState state;
    TEntry e;
    e.Href = Cal + "x.ics";
    e.Raw = ics;
    state.Entries = {e};
    TState read;
    if (!SaveState(path, state) || !LoadState(path, read, nullptr)) return {};
    return read.Entries[0].Raw; // (its side file stays mapped with it)
}

// Gives a copy of a case by its exact title, so that bodies() can reuse it. Renaming the case
// means changing the call too; an unknown title ends the program instead of testing nothing.
TCase row(const char* name) {
    for (const TCase& c : cases())
        if (QByteArray(c.Name) == name) return c;
    qFatal("no row %s", name);
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// and "_data". The class has no members, and each test builds its own world, so they may run alone
// or in any order.
class TestPlan : public QObject {
    Q_OBJECT
private slots:
    // The table carries only a position, under the case's title; plan() builds the list again and
    // takes the case from there.
    void plan_data() {
        QTest::addColumn<int>("row");
        const std::vector<TCase> all = cases();
        for (int i = 0; i < int(all.size()); ++i)
            QTest::newRow(all[size_t(i)].Name) << i;
    }
    // Applies one case to a fresh world, plans it and compares the plan's description with the
    // expected lines. It then checks that planning left its inputs alone.
    void plan() {
        QFETCH(int, row);
        const TCase c = cases()[size_t(row)];
        TWorld w;
        c.Change(w);
        // Copied after Change, so that describe() reports what the plan did and not what the case
        // set up.
        const std::vector<TEntry> before = w.Entries;
        const std::vector<TLembrete> store = w.Store;
        const TPlan p = PlanRun(w.Entries, w.Server, w.Store, w.Notes, w.Options);
        QStringList got = describe(p, before), expected = c.Expected;
        // Sorting makes the order of actions irrelevant, while a line too many, too few or doubled
        // still fails.
        got.sort();
        expected.sort();
        if (got != expected) qWarning().noquote() << got.join("\n");
        QCOMPARE(got, expected);
        // A plan is made of copies: its inputs stay as they were.
        QCOMPARE(w.Entries.size(), before.size());
        // The sizes were compared first, so the same index is valid in both lists.
        for (size_t i = 0; i < before.size(); ++i)
            QVERIFY(same(w.Entries[i], before[i]));
        QCOMPARE(w.Store.size(), store.size());
    }

    // Settling a pending batch entry by entry, by the store alone.
    void settle_data() {
        QTest::addColumn<int>("row");
        const std::vector<TSettleCase> all = settleCases();
        for (int i = 0; i < int(all.size()); ++i)
            QTest::newRow(all[size_t(i)].Name) << i;
    }
    // Marks a batch as pending, settles it and compares the entries with the agreed ones. No plan
    // is made here.
    void settle() {
        QFETCH(int, row);
        const TSettleCase c = settleCases()[size_t(row)];
        TWorld w;
        // Taken before Change, unlike in plan(): the settled entries are measured against the
        // agreed state, so the pending marks themselves are not the reference.
        const std::vector<TEntry> agreed = w.Entries;
        c.Change(w);
        // SettlePending changes the entries it is given, so it works on a copy.
        std::vector<TEntry> entries = w.Entries;
        const bool reverted = SettlePending(entries, w.Store, w.Notes);
        QCOMPARE(reverted, c.Reverted);
        QStringList got;
        for (const TEntry& e : entries) {
            // Settling must decide each entry one way or the other. One left pending would mean
            // the batch was settled only in part.
            QVERIFY(!e.Pending);
            const auto was = std::find_if(agreed.begin(), agreed.end(),
                                          [&](const TEntry& b) { return b.Href == e.Href; });
            if (was == agreed.end() || !same(*was, e)) got << describe(e);
        }
        for (const TEntry& b : agreed)
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const TEntry& e) { return e.Href == b.Href; }))
                got << "forgotten " + name(b.Href);
        QStringList expected = c.Expected;
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
    }

    // What a listing leads the pull to fetch.
    void fetches_data() {
        QTest::addColumn<int>("row");
        // The row numbers are the labels of the switch in fetches(). A new case needs a higher
        // bound here, and rows from 6 on are expected to fetch exactly 150 items.
        for (int i = 0; i < 9; ++i)
            QTest::newRow(QByteArray::number(i).constData()) << i;
    }
    // Each case prepares a listing and names the items that must be fetched; the big ones check
    // only how many, and whether a single query is made for all.
    void fetches() {
        QFETCH(int, row);
        TWorld w;
        TServerView& v = w.Server;
        bool queried = false;
        QStringList expected;
        bool query = false;
        // Adds n items that no entry knows, named n0, n1 and so on. Each has to be fetched, and
        // the "/n" in the path lets the check below leave them out of the names.
        auto many = [&](int n) {
            for (int i = 0; i < n; ++i)
                v.Listed[Cal + "n" + QByteArray::number(i) + ".ics"] = {"x"};
        };
        switch (row) {
        case 0: // changed there: its new ETag
            v.Listed[Cal + "a.ics"] = {"e2"};
            expected = {"a"};
            break;
        case 1: // listed as we know it
            v.Listed[Cal + "a.ics"] = {"e1"};
            break;
        case 2: // without an ETag (none, or a weak one), new with and without its data
            v.Listed[Cal + "a.ics"] = {};
            v.Listed[Cal + "d.ics"] = {"e7"};
            v.Listed[Cal + "f.ics"] = {"e8"};
            // f is already here with the ETag it was listed with, so it is not asked for again. d
            // is new without its data, and a cannot be compared without an ETag, so both are.
            v.Fetched[Cal + "f.ics"] = {"e8", "x"};
            expected = {"a", "d"};
            break;
        case 3: // an entry of unknown ETag the listing of changes leaves out: fetched, listed
            w.Entries[1].ETag.clear();
            expected = {"b"};
            break;
        case 4: // the same, in a whole listing: it is gone
            w.Entries[1].ETag.clear();
            // A whole listing would have named b if it existed, so asking for it would be of no
            // use.
            v.Full = true;
            break;
        case 5: // the same, reported gone
            w.Entries[1].ETag.clear();
            v.Removed.insert(Cal + "b.ics");
            break;
        case 6: // most of the collection: one query for it all
            many(150);
            query = true;
            break;
        case 7: // the same, after a query that left them out
            many(150);
            queried = true;
            break;
        case 8: // a small share of a big one: named
            many(150);
            // With 1003 entries in the state, 150 items are a small part, and a query for
            // everything would bring back mostly what is known. The added entries are copies of a,
            // since only their number matters.
            for (int i = 0; i < 1000; ++i)
                w.Entries.push_back(w.Entries[0]);
            break;
        }
        // The call may also add to the view: in case 3 the test never lists b, and the last loop
        // still requires it to be in Listed.
        const TFetchChoice c = ChooseFetches(w.Entries, v, queried);
        QStringList got;
        for (const QByteArray& path : c.Fetch)
            if (!path.contains("/n")) got << name(path);
        QCOMPARE(got, expected);
        QCOMPARE(c.QueryAll, query);
        // The 150 items are named in Fetch even when one query for all is chosen.
        if (row >= 6) QCOMPARE(int(c.Fetch.size()), 150);
        for (const QByteArray& path : c.Fetch)
            QVERIFY(v.Listed.count(path)); // what is fetched is listed, to be taken as there
    }

    // Our item written again over the server's: its SEQUENCE the server's last, one more for a
    // new time or rule, never back to none (Cyrus keeps a SEQUENCE:0 on what we put there);
    // edited, it says it was modified now. The server's SEQUENCE is taken at each fetch.
    void sequences_data() {
        // The first column is the SEQUENCE the entry remembers from the server, not the one to be
        // sent.
        QTest::addColumn<int>("server");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("sent"); // SEQUENCE line of the body, empty: none
        QTest::newRow("a new text, none there") << 0 << "text" << QByteArray();
        QTest::newRow("a new text, kept") << 3 << "text" << QByteArray("SEQUENCE:3");
        QTest::newRow("a new time, over Cyrus's 0") << 0 << "time" << QByteArray("SEQUENCE:1");
        QTest::newRow("a new time, one more") << 3 << "time" << QByteArray("SEQUENCE:4");
        QTest::newRow("a new rule, one more") << 7 << "repeat" << QByteArray("SEQUENCE:8");
    }
    // First half: one change to a, planned, and the body of its PUT examined. Second half: the
    // same item comes back from the server with only its SEQUENCE different.
    void sequences() {
        QFETCH(int, server);
        QFETCH(QString, change);
        QFETCH(QByteArray, sent);
        TWorld w;
        w.Entries[0].Sequence = server;
        // The reference is used again after planning, to compare the body with the reminder; this
        // holds because nothing is added to or dropped from the store.
        TLembrete& a = *w.stored("a");
        if (change == "text") a.Text += " editado";
        // DateTime counts in days, so this is one hour later.
        if (change == "time") a.DateTime += 1.0 / 24;
        if (change == "repeat") a.Repeat = RepeatDaily;
        const TPlan p = PlanRun(w.Entries, w.Server, w.Store, w.Notes, w.Options);
        QCOMPARE(p.Pushes.size(), size_t(1));
        const QByteArray body = p.Pushes[0].Body;
        // With nothing to send the line must be absent altogether; SEQUENCE:0 would fail here.
        QCOMPARE(body.count("SEQUENCE:"), sent.isEmpty() ? 0 : 1);
        if (!sent.isEmpty()) QVERIFY2(body.contains(sent + "\r\n"), body.constData());
        QVERIFY(body.contains("LAST-MODIFIED:"));
        QCOMPARE(ReadItem(body, Now).Look, LookOf(a));
        // Skips the nine characters of "SEQUENCE:", so "SEQUENCE:4" is compared as 4. A body
        // without the line must read as 0.
        QCOMPARE(SequenceOf(body), sent.isEmpty() ? 0 : sent.mid(9).toInt());
        // The others stay as they were.
        QCOMPARE(p.Next[1].Sequence, 0);

        // Fetched as a server keeps it, unchanged but for its SEQUENCE: that one is kept.
        TWorld again;
        // Same look as the agreed one, but with SEQUENCE 5 and a new ETag. Neither side has
        // anything to change, yet both values must reach the entry, as the next PUT depends on
        // them.
        again.serverHas("a", NewItem("a", again.Entries[0].Base, 5), "e2");
        const TPlan q =
            PlanRun(again.Entries, again.Server, again.Store, again.Notes, again.Options);
        QVERIFY(q.Pushes.empty() && q.Batch.Alters.empty());
        QCOMPARE(q.Next[0].Sequence, 5);
        QCOMPARE(q.Next[0].ETag, QByteArray("e2"));
    }

    // Another client's item kept reduced (over 1 MB, its attachment left out): an edit or an
    // acknowledgement is made again from the server's whole item fetched before it is sent,
    // so the attachment stays there; an item kept whole goes as it is.
    void reducedCopies_data() {
        QTest::addColumn<bool>("big");
        QTest::addColumn<bool>("dismissed"); // else edited
        QTest::newRow("edited, kept reduced") << true << false;
        QTest::newRow("dismissed, kept reduced") << true << true;
        QTest::newRow("edited, kept whole") << false << false;
    }
    // Sets up a phone's item, with or without a large attachment, changes its reminder here and
    // looks at the push: its Body, and the Remake function that repeats the change on the whole
    // item.
    void reducedCopies() {
        QFETCH(bool, big);
        QFETCH(bool, dismissed);
        QByteArray ics = PhoneSeries;
        if (big) {
            QByteArray attachment;
            // Each line is a blank, 74 characters and a line break, 77 bytes, so 15000 of them
            // make 1,155,000 bytes, over the 1 MB limit. The leading blank makes it a continuation
            // of the ATTACH line, as iCalendar folds long lines.
            for (int i = 0; i < 15000; ++i)
                attachment += " " + QByteArray(74, 'Q') + "\r\n";
            ics.replace("SUMMARY:Aula\r\n",
                        "SUMMARY:Aula\r\nATTACH;VALUE=BINARY;ENCODING=BASE64:QQ\r\n" + attachment);
        }
        // Hash and look are taken from the whole item, as at a fetch; only the kept copy is
        // reduced.
        const TServerItem item = ReadItem(ics, Now);
        TWorld w;
        TEntry e;
        e.Href = Cal + "f1.ics";
        e.Uid = item.Uid;
        e.ETag = "e3";
        e.Hash = item.Hash;
        e.Raw = keptCopy(ics);
        // Checks the setup itself: were the big item kept whole, the rest would not test a reduced
        // copy.
        QCOMPARE(e.Raw.reduced(), big);
        e.Agree(item.Look);
        e.Offset = 30;
        w.Entries.push_back(e);
        w.addStore(item.Look, 30);
        TLembrete& here = w.Store.back();
        if (dismissed) {
            TAlteration note;
            // The note copies the reminder before pop_back() takes it away; here must not be used
            // after that.
            note.Before = here;
            note.Dismissal = true;
            w.Notes.push_back(note);
            w.Store.pop_back();
        } else {
            here.Text = "Aula de piano";
        }
        const TPlan p = PlanRun(w.Entries, w.Server, w.Store, w.Notes, w.Options);
        QCOMPARE(p.Pushes.size(), size_t(1));
        const TPush& push = p.Pushes[0];
        // Remake is there only when the kept copy lacks something. For an item kept whole the Body
        // is complete, and the test ends with that.
        QCOMPARE(bool(push.Remake), big);
        if (!big) {
            QVERIFY(push.Body.contains("SUMMARY:Aula de piano"));
            return;
        }
        QVERIFY(!push.Body.contains("ATTACH"));
        // The test plays the part of the fetch: it hands over the original item, from which the
        // final body is made.
        const QByteArray sent = push.Remake(ics);
        QCOMPARE(sent.count("ATTACH;"), 1);
        // One ATTACH line could also come without its data. The size shows that the data went
        // along.
        QVERIFY(sent.size() > MaxWholeCopy);
        QVERIFY(sent.contains(dismissed ? QByteArray("ACKNOWLEDGED:")
                                        : QByteArray("SUMMARY:Aula de piano")));
        // What the copy had, the whole item has too: the same change.
        QCOMPARE(ReducedCopy(sent).size() < sent.size(), true);
        // The remade item must read as the look the plan announced, so the change is the same on
        // the reduced copy and on the whole item.
        QCOMPARE(ReadItem(sent, Now).Look, push.Look);
    }

    // The acknowledgement sent for a dismissed series is the server's item with only the
    // acknowledgement added; a list reminder's edit is our item written again.
    void bodies() {
        // Uses the setup of two cases whose plans are checked elsewhere and looks inside the
        // bodies, which describe() does not print.
        TWorld w;
        row("a series dismissed here: acknowledged, not deleted").Change(w);
        const TPlan p = PlanRun(w.Entries, w.Server, w.Store, w.Notes, w.Options);
        QCOMPARE(p.Pushes.size(), size_t(1));
        const QByteArray body = p.Pushes[0].Body;
        QVERIFY(body.contains("ACKNOWLEDGED:"));
        // UID, rule and PRODID are the phone's own. They show that its item was kept and added to,
        // not replaced by one written here.
        QVERIFY(body.contains("UID:f1@telefone"));
        QVERIFY(body.contains("RRULE:FREQ=WEEKLY"));
        QVERIFY(body.contains("PRODID:-//Telefone//PT"));

        TWorld edit;
        row("changed here").Change(edit);
        const TPlan q = PlanRun(edit.Entries, edit.Server, edit.Store, edit.Notes, edit.Options);
        QCOMPARE(q.Pushes.size(), size_t(1));
        // Store[0] is reminder a with the edited text. Reading the body back must give the same
        // look, time and repeat rule included, which the lines of describe() do not fully show.
        QCOMPARE(ReadItem(q.Pushes[0].Body, Now).Look, LookOf(edit.Store[0]));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPlan)
#include "tst_plan.moc"
