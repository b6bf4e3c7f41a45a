/*
 * Keeps the sync's state on disk and reads it back. SaveState builds the JSON by hand, after the
 * copies of other clients' items have gone to a side file that the JSON then names. LoadState goes
 * the other way: ReadStateText streams the JSON into entries and a parallel list of copy places,
 * and CopyAt then fills each entry's Raw from the side file. What an entry is gets stored as
 * separate marks, which entryOf joins again into one kind and Reachable judges, so a single
 * impossible entry refuses the whole file. The two lookups at the end load the state afresh at
 * each call and find a reminder by its look.
 */
#include "sync/state.h"

#include "platform/safefile.h"
#include "platform/syserror.h"
#include "sync/jsonread.h"
#include "sync/occurrence.h"
#include "sync/tq30_sync.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace davsync {
namespace {

// The form SaveState writes: 2 names each other client's item in the side file; 1 held it
// inline as base64 ("raw"), and still reads.
constexpr int Form = 2;

// The state is written by hand, as the compact JSON LoadState reads (QJsonObject's own building
// cost more than the rest of a first sync's writes at ten thousand entries).
void jsonString(QByteArray& out, const QByteArray& utf8) {
    out += '"';
    for (const char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uchar(c) < 0x20) {
            out += "\\u00";
            out += "0123456789abcdef"[uchar(c) >> 4];
            out += "0123456789abcdef"[uchar(c) & 15];
        } else {
            // Bytes from 0x80 up pass unchanged, so the caller must hand in UTF-8 already.
            out += c;
        }
    }
    out += '"';
}

// For bytes in no particular encoding: base64 has neither quotes nor backslashes, so nothing needs
// escaping.
void jsonBytes(QByteArray& out, const QByteArray& b) {
    out += '"';
    out += b.toBase64();
    out += '"';
}

// The shortest form that reads back as the very same double, so a look compares equal after a
// reload. JSON has no infinity or NaN: null stands for them, and look() takes that as a missing
// time.
void jsonNumber(QByteArray& out, double v) {
    out += std::isfinite(v) ? QByteArray::number(v, 'g', QLocale::FloatingPointShortest)
                            : QByteArray("null");
}

// Starts with a comma, so it must follow another member of an open object. Key "base", time 1.5,
// repetition 1, text "Oi" and offset 40 give ,"base":{"t":1.5,"r":1,"x":"T2k=","o":40}. Callers
// pass -1 where the look has no offset to keep.
void jsonLook(QByteArray& out, const char* key, const TLook& l, int32_t offset) {
    out += ",\"";
    out += key;
    out += "\":{\"t\":";
    jsonNumber(out, l.DateTime);
    out += ",\"r\":" + QByteArray::number(int(l.Repeat)) + ",\"x\":";
    jsonBytes(out, l.Text);
    out += ",\"o\":" + QByteArray::number(offset) + '}';
}

// The entry's marks as the file has them (each key present, or true).
struct TMarks {
    bool Base = false, Pushing = false, Deleting = false, Silent = false, Muted = false,
         Held = false, Pending = false, Prev = false;
};

// The entry the marks stand for, into e (its Base read already); false for a combination no
// run makes (see Reachable): a damaged file, or one written by hand.
bool entryOf(const TMarks& m, const TLook& pushed, const TEntry::TPrev& prev, TEntry& e) {
    using Kind = TEntry::Kind;
    // A held copy is a reminder with a base; a silent entry has none; muted is of silent ones.
    if (m.Held ? !m.Base || m.Silent || m.Muted : m.Silent ? m.Base : m.Muted) return false;
    // A push is either a put or a delete, never both, and Prev is stored inside Pending, so
    // without that mark it would have nowhere to go.
    if ((m.Pushing && m.Deleting) || (m.Prev && !m.Pending)) return false;
    // The order matters: a held entry also has the base mark and a muted one also the silent mark,
    // so the narrower kind is tested first. Silent with muted gives Muted, base alone gives
    // Agreed, no mark at all gives Unagreed.
    e.Is = m.Held     ? Kind::Held
           : m.Muted  ? Kind::Muted
           : m.Silent ? Kind::Silent
           : m.Base   ? Kind::Agreed
                      : Kind::Unagreed;
    if (m.Pushing) e.Push = TEntry::TPut{pushed};
    if (m.Deleting) e.Push = TEntry::TDelete{};
    if (m.Pending) e.Pending = TEntry::TPending{m.Prev ? std::optional(prev) : std::nullopt};
    // The marks alone don't show every bad mix, such as a deletion of a silent entry; the finished
    // entry is judged as a whole.
    return Reachable(e);
}

// ---- Reading ---------------------------------------------------------------------------------

// Bytes kept as base64 (texts are Windows-1252 bytes, hrefs server bytes), strictly.
bool base64(TJsonReader& r, QByteArray& out) {
    QByteArrayView text;
    if (!r.string(text)) return false;
    if (text.isEmpty()) {
        out.clear();
        return true;
    }
    // fromRawData wraps the reader's bytes without copying them, which holds because they are
    // decoded at once. The abort option makes one stray character fail the text, where Qt's
    // default would skip it and give other bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), text.size()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
}

// A JSON text as QJsonValue::toString().toLatin1() took it (the hash: hex).
bool latin1(TJsonReader& r, QByteArray& out) {
    QByteArrayView text;
    if (!r.string(text)) return false;
    // ASCII is the same in UTF-8 and Latin-1, so the usual hex hash is copied as it is and only
    // other text takes the way through QString.
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) < 0x80; });
    out = ascii ? text.toByteArray() : QString::fromUtf8(text).toLatin1();
    return true;
}

// A number as QJsonValue::toInt(fallback) took it: an integral one within int, else fallback.
bool integer(TJsonReader& r, int& out, int fallback) {
    // A value of another type is no error: it is passed over and the fallback stands. False means
    // only that the reader itself failed.
    if (r.peek() != TJsonReader::Type::Number) {
        out = fallback;
        return r.skip();
    }
    double d = 0;
    if (!r.number(d)) return false;
    // The range is tested before the cast, since converting a double outside int is undefined. 7
    // and 7.0 give 7; 2.5 and 3e9 give the fallback.
    out = d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX ? int(d) : fallback;
    return true;
}

// A mark: true only when the value is true (QJsonValue::toBool).
bool mark(TJsonReader& r, bool& out) {
    // Any other value, a 1 or "true" in quotes included, is skipped and reads as false.
    out = r.peek() == TJsonReader::Type::True;
    return r.skip();
}

// One look {"t","r","x","o"}; ok false for one no run writes (no time, another repetition).
bool look(TJsonReader& r, TLook& l, int32_t* offset, bool& ok) {
    // Two separate results: the return value says whether the JSON could be read on, ok whether
    // the look is one to accept. Time and repetition start as missing, so a look without "t" or
    // "r" reads through but ends with ok false.
    bool time = false;
    int repeat = -1, o = -1;
    if (!r.beginObject()) return false;
    for (QByteArrayView key; r.nextKey(key);) {
        bool read = true;
        if (key == "t") {
            time = r.peek() == TJsonReader::Type::Number;
            read = time ? r.number(l.DateTime) : r.skip();
        } else if (key == "r") {
            read = integer(r, repeat, -1);
        } else if (key == "x") {
            read = base64(r, l.Text);
        } else if (key == "o") {
            read = integer(r, o, -1);
        } else {
            read = r.skip();
        }
        if (!read) return false;
    }
    if (r.failed()) return false;
    ok = time && repeat >= 0 && repeat < RepeatCount;
    // A missing or negative repetition becomes 0 here so that the cast can't wrap it to a large
    // value; ok already tells the caller not to use it.
    l.Repeat = uint8_t(std::max(repeat, 0));
    if (offset) *offset = o;
    return true;
}

// Where the entry's copy lies {"o","n","h","r"}.
bool place(TJsonReader& r, TCopyPlace& p) {
    if (!r.beginObject()) return false;
    for (QByteArrayView key; r.nextKey(key);) {
        double d = 0;
        bool read = true;
        if (key == "o" || key == "n") {
            // Whole and above zero, so an offset of 0 is refused as well. The bound lies under
            // 2^53 (about 9.007e15), up to which a double holds every whole number exactly, so the
            // conversion to qint64 loses nothing.
            read = r.number(d) && d == std::trunc(d) && d > 0 && d < 9e15;
            (key == "o" ? p.Offset : p.Length) = qint64(d);
        } else if (key == "h") {
            read = latin1(r, p.Hash);
        } else if (key == "r") {
            read = mark(r, p.Reduced);
        } else {
            read = r.skip();
        }
        if (!read) return false;
    }
    // Length and hash are both required. A length above zero is also what the rest of the code
    // takes as "this entry has a copy".
    return !r.failed() && p.Length > 0 && !p.Hash.isEmpty();
}

// One entry of "itens" into e, its copy's place into p; ok false for one no run writes.
bool entry(TJsonReader& r, TEntry& e, TCopyPlace& p, bool& ok) {
    // As in look(), false stops the reading of the file while ok judges the content. The marks are
    // gathered first and turned into a kind at the end, because the keys may come in any order.
    TMarks m;
    TLook pushed;
    TEntry::TPrev prev;
    bool looks = true;
    QByteArray raw;
    if (!r.beginObject()) return false;
    for (QByteArrayView key; r.nextKey(key);) {
        bool read = true, fine = true;
        if (key == "href") {
            read = base64(r, e.Href);
        } else if (key == "uid") {
            read = base64(r, e.Uid);
        } else if (key == "etag") {
            read = base64(r, e.ETag);
        } else if (key == "hash") {
            read = latin1(r, e.Hash);
        } else if (key == "raw") {
            read = base64(r, raw);
        } else if (key == "copia") {
            read = place(r, p);
        } else if (key == "seq") {
            // The fallback of -1 serves as the error value: a fraction, a text or a number beyond
            // int turns into -1 and fails, as a negative one does.
            read = integer(r, e.Sequence, -1) && e.Sequence >= 0;
        } else if (key == "base") {
            read = look(r, e.Base, &e.Offset, fine);
            // The presence of an acceptable look is itself the mark; there is no separate key for
            // it. The same goes for "pushing" and "prev".
            m.Base = fine;
        } else if (key == "pushing") {
            read = look(r, pushed, nullptr, fine);
            m.Pushing = fine;
        } else if (key == "prev") {
            read = look(r, prev.Look, &prev.Offset, fine);
            m.Prev = fine;
        } else if (key == "deleting") {
            read = mark(r, m.Deleting);
        } else if (key == "silent") {
            read = mark(r, m.Silent);
        } else if (key == "unlisted") {
            // (Absent from files of before the mark: each entry read as listed, as it was taken.)
            read = mark(r, e.Unlisted);
        } else if (key == "muted") {
            read = mark(r, m.Muted);
        } else if (key == "held") {
            read = mark(r, m.Held);
        } else if (key == "pending") {
            read = mark(r, m.Pending);
        } else {
            read = r.skip();
        }
        if (!read) return false;
        // One bad look is remembered, not returned at once, so that the reader still gets to the
        // end of this entry.
        looks = looks && fine;
    }
    if (r.failed()) return false;
    if (!raw.isEmpty()) e.Raw = raw; // (inline, as files of before the side file had it)
    // A copy is either inline or in the side file; an entry with both is refused. entryOf comes
    // last, as it needs the base read above.
    ok = looks && !e.Href.isEmpty() && !(p.Length > 0 && !raw.isEmpty()) &&
         entryOf(m, pushed, prev, e);
    return true;
}

// "conflitos": each record whose two looks read (others are left out, as they always were).
bool conflict(TJsonReader& r, std::vector<TConflictRecord>& out) {
    TConflictRecord c;
    bool server = false, ours = false;
    if (!r.beginObject()) return false;
    for (QByteArrayView key; r.nextKey(key);) {
        bool read = true;
        if (key == "uid")
            read = base64(r, c.Uid);
        else if (key == "server")
            read = look(r, c.Server, nullptr, server);
        else if (key == "ours")
            read = look(r, c.Ours, nullptr, ours);
        else
            read = r.skip();
        if (!read) return false;
    }
    if (r.failed()) return false;
    if (server && ours) out.push_back(std::move(c));
    return true;
}

// "ilegiveis": each path with its ETag (one without either is left out).
bool unreadable(TJsonReader& r, std::map<QByteArray, QByteArray>& out) {
    QByteArray href, etag;
    if (!r.beginObject()) return false;
    for (QByteArrayView key; r.nextKey(key);) {
        const bool read = key == "href"   ? base64(r, href)
                          : key == "etag" ? base64(r, etag)
                                          : r.skip();
        if (!read) return false;
    }
    if (r.failed()) return false;
    // A path named twice keeps the later ETag.
    if (!href.isEmpty() && !etag.isEmpty()) out[href] = etag;
    return true;
}

} // namespace

// Whether the entry's kind, push and pending batch can occur together. entryOf relies on it to
// refuse a file, so a new combination made by a run must be allowed here too, or the state saved
// with it will not load again.
bool Reachable(const TEntry& e) {
    using Kind = TEntry::Kind;
    // Without a base the look must be blank: SaveState writes none for such an entry, so anything
    // left in it would be lost on reload.
    if (!e.HasBase() &&
        !(e.Base.DateTime == 0 && e.Base.Repeat == RepeatNone && e.Base.Text.isEmpty()))
        return false;
    const bool pushless = std::holds_alternative<std::monostate>(e.Push);
    // Only an agreed entry can be under deletion, and not while a store batch is pending for it.
    if (e.Deleting() && (e.Is != Kind::Agreed || e.Pending)) return false;
    switch (e.Is) {
    case Kind::Held:
        // A held entry may be pending, but only as one with no former look.
        return pushless && !e.Unlisted && !(e.Pending && e.Pending->Prev);
    case Kind::Muted:
        return pushless && !e.Pending;
    case Kind::Unagreed:
    case Kind::Silent:
        // With no base and no push allowed here, Prev is the only look a pending entry of these
        // kinds records; without it there would be nothing to go back to.
        return !e.Pending || (e.Pending->Prev && pushless);
    case Kind::Agreed:
        return true;
    }
    return false;
}

// Lets SaveState skip a write, so each saved field has to be compared here: one left out would
// stay unsaved when it alone changed. OlderForm is left to SaveState, being about the file and not
// its content.
bool SameState(const TState& a, const TState& b) {
    auto same = [](const TLook& x, const TLook& y) {
        return x.DateTime == y.DateTime && x.Repeat == y.Repeat && x.Text == y.Text;
    };
    auto samePush = [&same](const TEntry& x, const TEntry& y) {
        const TLook *px = x.Pushed(), *py = y.Pushed();
        // Equal indexes mean the same alternative on both sides, so py is set whenever px is. Two
        // deletions, or two entries without a push, are equal with no look to compare.
        return x.Push.index() == y.Push.index() && (!px || same(*px, *py));
    };
    auto samePending = [&same](const TEntry& x, const TEntry& y) {
        // If either side lacks the value, they are equal only when both lack it; past this line
        // both can be dereferenced. Prev follows the same pattern below.
        if (!x.Pending || !y.Pending) return !x.Pending && !y.Pending;
        const auto &px = x.Pending->Prev, &py = y.Pending->Prev;
        if (!px || !py) return !px && !py;
        return same(px->Look, py->Look) && px->Offset == py->Offset;
    };
    auto sameEntry = [&](const TEntry& x, const TEntry& y) {
        return x.Href == y.Href && x.Uid == y.Uid && x.ETag == y.ETag && x.Hash == y.Hash &&
               x.Sequence == y.Sequence && x.Is == y.Is && same(x.Base, y.Base) &&
               x.Offset == y.Offset && x.Unlisted == y.Unlisted && samePush(x, y) &&
               samePending(x, y) && x.Raw == y.Raw;
    };
    auto sameConflict = [&same](const TConflictRecord& x, const TConflictRecord& y) {
        return x.Uid == y.Uid && same(x.Server, y.Server) && same(x.Ours, y.Ours);
    };
    // std::equal with both ends given also compares the lengths. Order counts: the same entries in
    // another order are a change, and are written.
    return a.Collection == b.Collection && a.Token == b.Token && a.Zone == b.Zone &&
           std::equal(a.Entries.begin(), a.Entries.end(), b.Entries.begin(), b.Entries.end(),
                      sameEntry) &&
           std::equal(a.Conflicts.begin(), a.Conflicts.end(), b.Conflicts.begin(),
                      b.Conflicts.end(), sameConflict) &&
           a.Unreadable == b.Unreadable;
}

// onDisk is what the caller knows the file to hold: when it equals state nothing is written, and
// null forces a write. It is updated only after the file is written, so after a failure the next
// call tries again. why is filled only on failure.
bool SaveState(const QString& path, const TState& state, TState* onDisk, QString* why) {
    if (onDisk && !onDisk->OlderForm && SameState(state, *onDisk)) return true;
    // No state file: no side file is named, and one left (the sync removed, or set up for
    // another calendar) holds nothing of this state.
    if (!QFile::exists(path)) DropOtherCopies(path, {});
    // The copies first, where the JSON names them.
    std::vector<const TItemCopy*> copies;
    // One pointer per entry, in order and with none left out, because saved.Places[i] is later
    // read as the place of Entries[i]. The pointers lead into state itself.
    copies.reserve(state.Entries.size());
    for (const TEntry& e : state.Entries)
        copies.push_back(&e.Raw);
    TCopiesSaved saved;
    if (!SaveCopies(path, copies, saved)) {
        // errno is taken before anything else, as building the message could change it.
        const int error = errno;
        if (why)
            *why = QStringLiteral("%1: %2").arg(
                QFileInfo(path).absolutePath() + QLatin1Char('/') + CopiesName(path, 0).chopped(2),
                error ? platform::SystemReason(error) : QStringLiteral("erro de gravação"));
        return false;
    }
    QByteArray out = "{\"versao\":" + QByteArray::number(Form) + ",\"colecao\":";
    jsonString(out, state.Collection.toUtf8());
    out += ",\"token\":";
    jsonBytes(out, state.Token);
    out += ",\"fuso\":";
    jsonBytes(out, state.Zone);
    // Named only when there is a side file. ReadStateText refuses an entry with a place in a file
    // that names none.
    if (!saved.Name.isEmpty()) {
        out += ",\"copias\":";
        jsonString(out, saved.Name.toUtf8());
    }
    out += ",\"itens\":[";
    bool first = true;
    for (size_t i = 0; i < state.Entries.size(); ++i) {
        const TEntry& e = state.Entries[i];
        // Each object opens with its first member, so every later one can bring its own leading
        // comma, whichever optional ones are present.
        out += first ? "{\"href\":" : ",{\"href\":";
        first = false;
        jsonBytes(out, e.Href);
        out += ",\"uid\":";
        jsonBytes(out, e.Uid);
        out += ",\"etag\":";
        jsonBytes(out, e.ETag);
        out += ",\"hash\":";
        jsonString(out, e.Hash);
        // Length 0 means the entry has no copy, and the key is left out.
        if (const TCopyPlace& at = saved.Places[i]; at.Length > 0) {
            out += ",\"copia\":{\"o\":" + QByteArray::number(at.Offset) +
                   ",\"n\":" + QByteArray::number(at.Length) + ",\"h\":";
            jsonString(out, at.Hash);
            if (at.Reduced) out += ",\"r\":true";
            out += '}';
        }
        if (e.Sequence > 0) out += ",\"seq\":" + QByteArray::number(e.Sequence);
        if (e.HasBase()) jsonLook(out, "base", e.Base, e.Offset);
        // The offset is a mere filler here, as for the conflicts' looks: the reader drops it for
        // these.
        if (const TLook* pushed = e.Pushed()) jsonLook(out, "pushing", *pushed, -1);
        if (e.Deleting()) out += ",\"deleting\":true";
        if (e.Silent()) out += ",\"silent\":true";
        if (e.Unlisted) out += ",\"unlisted\":true";
        // Read back only together with "silent"; entryOf refuses "muted" alone.
        if (e.Muted()) out += ",\"muted\":true";
        if (e.Held()) out += ",\"held\":true";
        if (e.Pending) {
            out += ",\"pending\":true";
            if (const auto& prev = e.Pending->Prev) jsonLook(out, "prev", prev->Look, prev->Offset);
        }
        out += '}';
    }
    out += "],\"conflitos\":[";
    first = true;
    for (const TConflictRecord& c : state.Conflicts) {
        out += first ? "{\"uid\":" : ",{\"uid\":";
        first = false;
        jsonBytes(out, c.Uid);
        jsonLook(out, "server", c.Server, -1);
        jsonLook(out, "ours", c.Ours, -1);
        out += '}';
    }
    out += "],\"ilegiveis\":[";
    first = true;
    for (const auto& [href, etag] : state.Unreadable) {
        out += first ? "{\"href\":" : ",{\"href\":";
        first = false;
        jsonBytes(out, href);
        out += ",\"etag\":";
        jsonBytes(out, etag);
        out += '}';
    }
    out += "]}";
    QString reason;
    if (!platform::WriteFileAtomically(path, out, true, &reason)) {
        if (why) *why = QStringLiteral("%1: %2").arg(path, reason);
        return false;
    }
    // Only now, with the new JSON in place: until then the file on disk may still name the former
    // side file, and a failed write above must leave that one readable.
    DropOtherCopies(path, saved.Name);
    if (onDisk) {
        *onDisk = state;
        // Whatever form was read, the file now has the current one, so the next unchanged save can
        // be skipped.
        onDisk->OlderForm = false;
    }
    return true;
}

// Reads the JSON only: Raw stays empty for entries whose copy is in the side file, and places,
// parallel to state.Entries, tells where each lies. On false both state and places are empty,
// never half filled.
bool ReadStateText(QByteArrayView text, TState& state, QString& copies,
                   std::vector<TCopyPlace>& places) {
    state = {};
    copies.clear();
    places.clear();
    TJsonReader r(text);
    int form = 0;
    bool ok = true;
    if (!r.beginObject()) return false;
    // Keys may come in any order and unknown ones are skipped, so the form and the side file's
    // name are checked only after the loop.
    for (QByteArrayView key; ok && r.nextKey(key);) {
        if (key == "versao") {
            ok = integer(r, form, 0);
        } else if (key == "colecao") {
            QByteArrayView v;
            ok = r.string(v);
            state.Collection = QString::fromUtf8(v);
        } else if (key == "token") {
            ok = base64(r, state.Token);
        } else if (key == "fuso") {
            ok = base64(r, state.Zone);
        } else if (key == "copias") {
            QByteArrayView v;
            ok = r.string(v);
            copies = QString::fromUtf8(v);
        } else if (key == "itens") {
            // (Room for each at once: at tens of thousands, the growth of the array by steps
            // weighs more than the count.)
            qsizetype many = 0;
            // Only an estimate for reserve: the paths under "ilegiveis" have the same key and are
            // counted too. Three items and one unreadable path make room for four.
            for (const char* at = text.data();
                 (at = static_cast<const char*>(
                      memmem(at, size_t(text.data() + text.size() - at), "\"href\"", 6)));
                 at += 6)
                ++many;
            state.Entries.reserve(size_t(many));
            places.reserve(size_t(many));
            ok = r.beginArray();
            while (ok && r.nextElement()) {
                TEntry e;
                TCopyPlace p;
                bool reachable = false;
                // An entry that can't be accepted ends the reading, whereas a conflict record
                // without both looks is merely left out.
                ok = entry(r, e, p, reachable) && reachable;
                state.Entries.push_back(std::move(e));
                places.push_back(p);
            }
        } else if (key == "conflitos") {
            ok = r.beginArray();
            while (ok && r.nextElement())
                ok = conflict(r, state.Conflicts);
        } else if (key == "ilegiveis") {
            ok = r.beginArray();
            while (ok && r.nextElement())
                ok = unreadable(r, state.Unreadable);
        } else {
            ok = r.skip();
        }
    }
    const bool named =
        std::any_of(places.begin(), places.end(), [](const TCopyPlace& p) { return p.Length > 0; });
    // Text after the closing brace is refused, and so is a missing "versao", which leaves form at
    // 0.
    if (!ok || r.failed() || !r.atEnd() || (form != 1 && form != Form) ||
        (named && copies.isEmpty())) {
        state = {};
        places.clear();
        return false;
    }
    // True for form 1, which makes the next SaveState write even if nothing changed and so moves
    // the file to form 2.
    state.OlderForm = form < Form;
    return true;
}

QString DamagedStateMessage(const QString& path) {
    return QStringLiteral("O estado da sincronização (%1) está danificado. Remova a configuração "
                          "(tq30-cmd sincronizacao remover) e configure de novo; os lembretes "
                          "ficam como estão.")
        .arg(path);
}

// A missing file is no error: it gives an empty state and true, as before a first run. A file that
// can't be opened and a damaged one both give false with an empty state, but different messages.
// error may be null.
bool LoadState(const QString& path, TState& state, QString* error) {
    state = {};
    QFile f(path);
    if (!f.exists()) return true;
    auto damaged = [&] {
        // Cleared again because the JSON may have read well and filled state before a copy turned
        // out to be missing.
        state = {};
        if (error) *error = DamagedStateMessage(path);
        return false;
    };
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Não foi possível ler %1.").arg(path);
        return false;
    }
    // Mapped, not copied: read once, by pages, and let go.
    QString copies;
    std::vector<TCopyPlace> places;
    bool read = false;
    const qint64 size = f.size();
    // An empty file, or one that can't be mapped, goes through readAll instead; empty text then
    // fails as damaged, not as a first run.
    if (uchar* text = size > 0 ? f.map(0, size) : nullptr) {
        read = ReadStateText(QByteArrayView(text, size), state, copies, places);
        // Possible this early because the reading copied or decoded each value: nothing in state
        // or places points into the mapping.
        f.unmap(text);
    } else {
        read = ReadStateText(f.readAll(), state, copies, places);
    }
    if (!read) return damaged();
    // ReadStateText has already made sure that no entry has a place when no side file is named.
    if (copies.isEmpty()) return true;
    const std::shared_ptr<TCopyFile> file = OpenCopies(path, copies);
    if (!file) return damaged();
    // One copy that can't be had makes the whole state count as damaged; no entry is passed on
    // without the copy its JSON promised.
    for (size_t i = 0; i < places.size(); ++i)
        if (places[i].Length > 0 && !CopyAt(file, places[i], state.Entries[i].Raw))
            return damaged();
    return true;
}

// True also when there was no state file. If it can't be removed the side files stay, as it still
// names one of them.
bool RemoveState(const QString& path) {
    // The file first: side files it no longer names are garbage, never missing copies.
    if (QFile::exists(path) && !QFile::remove(path)) return false;
    DropOtherCopies(path, {});
    return true;
}

// The local start of the event behind a reminder, worked out from the kept copy of the server's
// item. Nothing comes back if the state can't be loaded, no entry with a copy has this look, the
// copy yields no alarm, or the event starts in the minute of the alarm. Of several entries with
// the same look, the first one with a copy decides.
std::optional<QDateTime> EventStartOf(const TLembrete& r) {
    TState state;
    if (!LoadState(StatePath(), state, nullptr)) return std::nullopt;
    const TLook look = LookOf(r);
    for (const TEntry& e : state.Entries) {
        if (!e.HasBase() || e.Base != look || e.Raw.isEmpty()) continue;
        const TNextAlarm at = AlarmAt(e.Raw.bytes(), SecondsOf(r.DateTime));
        // Whole minutes are compared, so seconds make no difference: 36000 and 36030 both give 600
        // and count as the same time, while an alarm at 35100 gives 585 and the start is returned.
        if (!at.Has || at.Start / 60 == at.Alarm / 60) return std::nullopt;
        return QDateTime::fromSecsSinceEpoch(at.Start, Qt::LocalTime);
    }
    return std::nullopt;
}

// Whether a reminder comes from a repeating item of which a copy is kept. Only agreed entries
// count, so a held copy doesn't, though EventStartOf would take it. A state that can't be loaded
// answers false.
bool IsOthersSeries(const TLembrete& r) {
    TState state;
    if (!LoadState(StatePath(), state, nullptr)) return false;
    const TLook look = LookOf(r);
    // (Read, not searched: a time zone's definition has rules of its own. A copy found damaged
    // may be one: the deletion asks, as for a series.)
    return std::any_of(state.Entries.begin(), state.Entries.end(), [&look](const TEntry& e) {
        // The cheap comparisons come first, so that only the copy of a matching entry is read and
        // parsed. damaged() is asked after ReadItem has been through the copy.
        return e.Is == TEntry::Kind::Agreed && e.Base == look && !e.Raw.isEmpty() &&
               (ReadItem(e.Raw).Series || e.Raw.damaged());
    });
}

} // namespace davsync
