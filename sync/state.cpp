#include "sync/state.h"

#include "platform/safefile.h"
#include "sync/occurrence.h"
#include "sync/tq30_sync.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace davsync {
namespace {

// Texts are Windows-1252 bytes and hrefs server bytes: both kept as base64, exactly.
QString bytes(const QByteArray& b) {
    return QString::fromLatin1(b.toBase64());
}
QByteArray bytes(const QJsonValue& v) {
    return QByteArray::fromBase64(v.toString().toLatin1());
}

QJsonObject lookJson(const TLook& l, int32_t offset) {
    return {{QStringLiteral("t"), l.DateTime},
            {QStringLiteral("r"), int(l.Repeat)},
            {QStringLiteral("x"), bytes(l.Text)},
            {QStringLiteral("o"), offset}};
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
               same(x.Base, y.Base) && x.Offset == y.Offset && x.Pushing == y.Pushing &&
               x.Deleting == y.Deleting && same(x.Pushed, y.Pushed) && x.Pending == y.Pending &&
               x.HadPrev == y.HadPrev && same(x.Prev, y.Prev) && x.PrevOffset == y.PrevOffset;
    };
    auto sameConflict = [&same](const TConflictRecord& x, const TConflictRecord& y) {
        return x.Uid == y.Uid && same(x.Server, y.Server) && same(x.Ours, y.Ours);
    };
    return a.Collection == b.Collection && a.Token == b.Token &&
           std::equal(a.Entries.begin(), a.Entries.end(), b.Entries.begin(), b.Entries.end(),
                      sameEntry) &&
           std::equal(a.Conflicts.begin(), a.Conflicts.end(), b.Conflicts.begin(),
                      b.Conflicts.end(), sameConflict);
}

bool SaveState(const QString& path, const TState& state, TState* onDisk) {
    if (onDisk && SameState(state, *onDisk)) return true;
    QJsonArray entries;
    for (const TEntry& e : state.Entries) {
        QJsonObject o{{QStringLiteral("href"), bytes(e.Href)},
                      {QStringLiteral("uid"), bytes(e.Uid)},
                      {QStringLiteral("etag"), bytes(e.ETag)},
                      {QStringLiteral("hash"), QString::fromLatin1(e.Hash)}};
        if (!e.Raw.isEmpty()) o.insert(QStringLiteral("raw"), bytes(e.Raw));
        if (e.HasBase) o.insert(QStringLiteral("base"), lookJson(e.Base, e.Offset));
        if (e.Pushing) o.insert(QStringLiteral("pushing"), lookJson(e.Pushed, -1));
        if (e.Deleting) o.insert(QStringLiteral("deleting"), true);
        if (e.Silent) o.insert(QStringLiteral("silent"), true);
        if (e.Pending) {
            o.insert(QStringLiteral("pending"), true);
            if (e.HadPrev) o.insert(QStringLiteral("prev"), lookJson(e.Prev, e.PrevOffset));
        }
        entries.append(o);
    }
    QJsonArray conflicts;
    for (const TConflictRecord& c : state.Conflicts)
        conflicts.append(QJsonObject{{QStringLiteral("uid"), bytes(c.Uid)},
                                     {QStringLiteral("server"), lookJson(c.Server, -1)},
                                     {QStringLiteral("ours"), lookJson(c.Ours, -1)}});
    const QJsonObject root{{QStringLiteral("versao"), 1},
                           {QStringLiteral("colecao"), state.Collection},
                           {QStringLiteral("token"), bytes(state.Token)},
                           {QStringLiteral("itens"), entries},
                           {QStringLiteral("conflitos"), conflicts}};
    if (!platform::WriteFileAtomically(path, QJsonDocument(root).toJson(QJsonDocument::Compact),
                                       true))
        return false;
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

} // namespace davsync
