#include "sync/state.h"

#include "platform/safefile.h"
#include "sync/occurrence.h"
#include "sync/tq30_sync.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace davsync {
namespace {

// Texts are Windows-1252 bytes and hrefs server bytes: both kept as base64, exactly.
QByteArray bytes(const QJsonValue& v) {
    return QByteArray::fromBase64(v.toString().toLatin1());
}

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
            out += c;
        }
    }
    out += '"';
}

void jsonBytes(QByteArray& out, const QByteArray& b) {
    out += '"';
    out += b.toBase64();
    out += '"';
}

void jsonNumber(QByteArray& out, double v) {
    out += std::isfinite(v) ? QByteArray::number(v, 'g', QLocale::FloatingPointShortest)
                            : QByteArray("null");
}

void jsonLook(QByteArray& out, const char* key, const TLook& l, int32_t offset) {
    out += ",\"";
    out += key;
    out += "\":{\"t\":";
    jsonNumber(out, l.DateTime);
    out += ",\"r\":" + QByteArray::number(int(l.Repeat)) + ",\"x\":";
    jsonBytes(out, l.Text);
    out += ",\"o\":" + QByteArray::number(offset) + '}';
}

bool lookOf(const QJsonValue& v, TLook& l, int32_t* offset) {
    const QJsonObject o = v.toObject();
    if (!o.value(QStringLiteral("t")).isDouble()) return false;
    l.DateTime = o.value(QStringLiteral("t")).toDouble();
    const int r = o.value(QStringLiteral("r")).toInt(-1);
    if (r < 0 || r >= RepeatCount) return false;
    l.Repeat = uint8_t(r);
    l.Text = bytes(o.value(QStringLiteral("x")));
    if (offset) *offset = o.value(QStringLiteral("o")).toInt(-1);
    return true;
}

} // namespace

bool SameState(const TState& a, const TState& b) {
    auto same = [](const TLook& x, const TLook& y) {
        return x.DateTime == y.DateTime && x.Repeat == y.Repeat && x.Text == y.Text;
    };
    auto sameEntry = [&same](const TEntry& x, const TEntry& y) {
        return x.Href == y.Href && x.Uid == y.Uid && x.ETag == y.ETag && x.Hash == y.Hash &&
               x.Raw == y.Raw && x.HasBase == y.HasBase && x.Silent == y.Silent &&
               x.Unlisted == y.Unlisted && x.Muted == y.Muted && x.Held == y.Held &&
               same(x.Base, y.Base) && x.Offset == y.Offset && x.Pushing == y.Pushing &&
               x.Deleting == y.Deleting && same(x.Pushed, y.Pushed) && x.Pending == y.Pending &&
               x.HadPrev == y.HadPrev && same(x.Prev, y.Prev) && x.PrevOffset == y.PrevOffset;
    };
    auto sameConflict = [&same](const TConflictRecord& x, const TConflictRecord& y) {
        return x.Uid == y.Uid && same(x.Server, y.Server) && same(x.Ours, y.Ours);
    };
    return a.Collection == b.Collection && a.Token == b.Token && a.Zone == b.Zone &&
           std::equal(a.Entries.begin(), a.Entries.end(), b.Entries.begin(), b.Entries.end(),
                      sameEntry) &&
           std::equal(a.Conflicts.begin(), a.Conflicts.end(), b.Conflicts.begin(),
                      b.Conflicts.end(), sameConflict) &&
           a.Unreadable == b.Unreadable;
}

bool SaveState(const QString& path, const TState& state, TState* onDisk) {
    if (onDisk && SameState(state, *onDisk)) return true;
    QByteArray out = "{\"versao\":1,\"colecao\":";
    jsonString(out, state.Collection.toUtf8());
    out += ",\"token\":";
    jsonBytes(out, state.Token);
    out += ",\"fuso\":";
    jsonBytes(out, state.Zone);
    out += ",\"itens\":[";
    bool first = true;
    for (const TEntry& e : state.Entries) {
        out += first ? "{\"href\":" : ",{\"href\":";
        first = false;
        jsonBytes(out, e.Href);
        out += ",\"uid\":";
        jsonBytes(out, e.Uid);
        out += ",\"etag\":";
        jsonBytes(out, e.ETag);
        out += ",\"hash\":";
        jsonString(out, e.Hash);
        if (!e.Raw.isEmpty()) {
            out += ",\"raw\":";
            jsonBytes(out, e.Raw);
        }
        if (e.HasBase) jsonLook(out, "base", e.Base, e.Offset);
        if (e.Pushing) jsonLook(out, "pushing", e.Pushed, -1);
        if (e.Deleting) out += ",\"deleting\":true";
        if (e.Silent) out += ",\"silent\":true";
        if (e.Unlisted) out += ",\"unlisted\":true";
        if (e.Muted) out += ",\"muted\":true";
        if (e.Held) out += ",\"held\":true";
        if (e.Pending) {
            out += ",\"pending\":true";
            if (e.HadPrev) jsonLook(out, "prev", e.Prev, e.PrevOffset);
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
    if (!platform::WriteFileAtomically(path, out, true)) return false;
    if (onDisk) *onDisk = state;
    return true;
}

bool LoadState(const QString& path, TState& state, QString* error) {
    state = {};
    QFile f(path);
    if (!f.exists()) return true;
    const QString damaged =
        QStringLiteral("O estado da sincronização (%1) está danificado. Remova a configuração "
                       "(tq30-cmd sincronizacao remover) e configure de novo; os lembretes "
                       "ficam como estão.")
            .arg(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Não foi possível ler %1.").arg(path);
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value(QStringLiteral("versao")).toInt() != 1) {
        if (error) *error = damaged;
        return false;
    }
    state.Collection = root.value(QStringLiteral("colecao")).toString();
    state.Token = bytes(root.value(QStringLiteral("token")));
    state.Zone = bytes(root.value(QStringLiteral("fuso")));
    for (const QJsonValue& v : root.value(QStringLiteral("itens")).toArray()) {
        const QJsonObject o = v.toObject();
        TEntry e;
        e.Href = bytes(o.value(QStringLiteral("href")));
        e.Uid = bytes(o.value(QStringLiteral("uid")));
        e.ETag = bytes(o.value(QStringLiteral("etag")));
        e.Hash = o.value(QStringLiteral("hash")).toString().toLatin1();
        e.Raw = bytes(o.value(QStringLiteral("raw")));
        bool ok = !e.Href.isEmpty();
        if (o.contains(QStringLiteral("base")))
            ok = ok && (e.HasBase = lookOf(o.value(QStringLiteral("base")), e.Base, &e.Offset));
        if (o.contains(QStringLiteral("pushing")))
            ok = ok && (e.Pushing = lookOf(o.value(QStringLiteral("pushing")), e.Pushed, nullptr));
        e.Deleting = o.value(QStringLiteral("deleting")).toBool();
        e.Silent = o.value(QStringLiteral("silent")).toBool();
        // (Absent from files of before the mark: each entry read as listed, as it was taken.)
        e.Unlisted = o.value(QStringLiteral("unlisted")).toBool();
        e.Muted = o.value(QStringLiteral("muted")).toBool();
        e.Held = o.value(QStringLiteral("held")).toBool();
        e.Pending = o.value(QStringLiteral("pending")).toBool();
        if (o.contains(QStringLiteral("prev")))
            ok = ok && (e.HadPrev = lookOf(o.value(QStringLiteral("prev")), e.Prev, &e.PrevOffset));
        if (!ok) {
            if (error) *error = damaged;
            return false;
        }
        state.Entries.push_back(std::move(e));
    }
    for (const QJsonValue& v : root.value(QStringLiteral("conflitos")).toArray()) {
        const QJsonObject o = v.toObject();
        TConflictRecord c;
        c.Uid = bytes(o.value(QStringLiteral("uid")));
        if (lookOf(o.value(QStringLiteral("server")), c.Server, nullptr) &&
            lookOf(o.value(QStringLiteral("ours")), c.Ours, nullptr))
            state.Conflicts.push_back(std::move(c));
    }
    for (const QJsonValue& v : root.value(QStringLiteral("ilegiveis")).toArray()) {
        const QJsonObject o = v.toObject();
        const QByteArray href = bytes(o.value(QStringLiteral("href")));
        const QByteArray etag = bytes(o.value(QStringLiteral("etag")));
        if (!href.isEmpty() && !etag.isEmpty()) state.Unreadable[href] = etag;
    }
    return true;
}

std::optional<QDateTime> EventStartOf(const TLembrete& r) {
    TState state;
    if (!LoadState(StatePath(), state, nullptr)) return std::nullopt;
    const TLook look = LookOf(r);
    for (const TEntry& e : state.Entries) {
        if (!e.HasBase || e.Base != look || e.Raw.isEmpty()) continue;
        const TNextAlarm at = AlarmAt(e.Raw, SecondsOf(r.DateTime));
        if (!at.Has || at.Start / 60 == at.Alarm / 60) return std::nullopt;
        return QDateTime::fromSecsSinceEpoch(at.Start, Qt::LocalTime);
    }
    return std::nullopt;
}

bool IsOthersSeries(const TLembrete& r) {
    TState state;
    if (!LoadState(StatePath(), state, nullptr)) return false;
    const TLook look = LookOf(r);
    // (Read, not searched: a time zone's definition has rules of its own.)
    return std::any_of(state.Entries.begin(), state.Entries.end(), [&look](const TEntry& e) {
        return e.HasBase && !e.Held && e.Base == look && !e.Raw.isEmpty() && ReadItem(e.Raw).Series;
    });
}

} // namespace davsync
