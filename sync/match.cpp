#include "sync/match.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

namespace davsync {

namespace {
using Key = std::tuple<qint64, int, QByteArray>;
Key keyOf(const TLook& l) {
    return {Minutes(l.DateTime), l.Repeat, l.Text};
}
} // namespace

bool MovedOn(TDateTime earlier, TDateTime later, uint8_t repeat) {
    if (later <= earlier || repeat == RepeatNone) return false;
    int h1 = 0, m1 = 0, h2 = 0, m2 = 0;
    DecodeTime(earlier, h1, m1);
    DecodeTime(later, h2, m2);
    if (h1 != h2 || m1 != m2) return false;
    int y1 = 0, mo1 = 0, d1 = 0, y2 = 0, mo2 = 0, d2 = 0;
    DecodeDate(earlier, y1, mo1, d1);
    DecodeDate(later, y2, mo2, d2);
    const long days = std::lround(std::floor(later) - std::floor(earlier));
    switch (repeat) {
    case RepeatDaily:
        return days > 0;
    case RepeatWeekly:
        return days > 0 && days % 7 == 0;
    case RepeatMonthly:
        // The 31st moves to shorter months' last day; "Excluir" past several periods at once
        // keeps a day that shortened on the way (31/12, then 29/03).
        return d2 == d1 || (d2 < d1 && d2 == DaysInMonth(y2, mo2)) ||
               IsLaterStep(earlier, later, repeat);
    case RepeatYearly:
        return mo2 == mo1 && (d2 == d1 || (d2 < d1 && d2 == DaysInMonth(y2, mo2)) ||
                              IsLaterStep(earlier, later, repeat));
    default:
        return false;
    }
}

TMatch MatchStore(const std::vector<TEntryKey>& entries, const std::vector<TLembrete>& store,
                  const std::vector<TAlteration>& alterations) {
    TMatch m;
    m.EntryToStore.assign(entries.size(), -1);
    m.StoreToEntry.assign(store.size(), -1);
    auto link = [&m](size_t e, int s) {
        m.EntryToStore[e] = s;
        m.StoreToEntry[size_t(s)] = int(e);
    };

    // 1. The same look.
    std::multimap<Key, int> byLook;
    for (int s = 0; s < int(store.size()); ++s)
        byLook.insert(
            {keyOf({store[size_t(s)].DateTime, store[size_t(s)].Repeat, store[size_t(s)].Text}),
             s});
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t e = 0; e < entries.size(); ++e) {
            if (m.EntryToStore[e] >= 0) continue;
            const TEntryKey& k = entries[e];
            const bool has = pass == 0 ? k.Pushing : k.HasBase;
            if (!has) continue;
            auto it = byLook.find(keyOf(pass == 0 ? k.Pushed : k.Base));
            if (it == byLook.end()) continue;
            link(e, it->second);
            byLook.erase(it);
        }
    }

    // 1b. Where the notes of alterations lead from the latest look an entry knows.
    if (!alterations.empty()) {
        for (size_t e = 0; e < entries.size(); ++e) {
            if (m.EntryToStore[e] >= 0) continue;
            const TEntryKey& k = entries[e];
            if (!k.Pushing && !k.HasBase) continue;
            TLook look = k.Pushing ? k.Pushed : k.Base;
            bool moved = false;
            for (const TAlteration& a : alterations)
                if (!a.Dismissal && LookOf(a.Before) == look) {
                    look = LookOf(a.After);
                    moved = true;
                }
            if (!moved) continue;
            auto it = byLook.find(keyOf(look));
            if (it == byLook.end()) continue;
            link(e, it->second);
            byLook.erase(it);
        }
    }

    auto looks = [&entries](size_t e) {
        std::vector<TLook> out;
        if (entries[e].Pushing) out.push_back(entries[e].Pushed);
        if (entries[e].HasBase) out.push_back(entries[e].Base);
        return out;
    };

    // 2. Moved on by whole repetitions.
    for (size_t e = 0; e < entries.size(); ++e) {
        if (m.EntryToStore[e] >= 0) continue;
        for (const TLook& l : looks(e)) {
            if (l.Repeat == RepeatNone || m.EntryToStore[e] >= 0) continue;
            for (int s = 0; s < int(store.size()); ++s) {
                const TLembrete& r = store[size_t(s)];
                if (m.StoreToEntry[size_t(s)] < 0 && r.Repeat == l.Repeat && r.Text == l.Text &&
                    MovedOn(l.DateTime, r.DateTime, l.Repeat)) {
                    link(e, s);
                    break;
                }
            }
        }
    }

    // The latest look an entry knows: a push under way, else the agreed one.
    auto identity = [&entries](size_t e) -> const TLook* {
        return entries[e].Pushing   ? &entries[e].Pushed
               : entries[e].HasBase ? &entries[e].Base
                                    : nullptr;
    };

    // 3. The same text, once on each side.
    QHash<QByteArray, int> entryTexts, storeTexts;
    QHash<QByteArray, size_t> entryOfText;
    QHash<QByteArray, int> storeOfText;
    for (size_t e = 0; e < entries.size(); ++e) {
        if (m.EntryToStore[e] >= 0 || !identity(e)) continue;
        ++entryTexts[identity(e)->Text];
        entryOfText.insert(identity(e)->Text, e);
    }
    for (int s = 0; s < int(store.size()); ++s) {
        if (m.StoreToEntry[size_t(s)] >= 0) continue;
        ++storeTexts[store[size_t(s)].Text];
        storeOfText.insert(store[size_t(s)].Text, s);
    }
    for (auto it = entryTexts.cbegin(); it != entryTexts.cend(); ++it)
        if (it.value() == 1 && storeTexts.value(it.key()) == 1 && !it.key().isEmpty())
            link(entryOfText.value(it.key()), storeOfText.value(it.key()));

    // 4. The order of the texts between reminders already found.
    std::vector<std::pair<int32_t, int32_t>> anchors; // entry offset, store offset
    for (size_t e = 0; e < entries.size(); ++e)
        if (m.EntryToStore[e] >= 0 && entries[e].Offset >= 0)
            anchors.push_back({entries[e].Offset, store[size_t(m.EntryToStore[e])].TextOffset});
    std::sort(anchors.begin(), anchors.end());
    for (size_t i = 1; i < anchors.size(); ++i)
        if (anchors[i].second < anchors[i - 1].second) return m; // the order did not hold
    auto gapOf = [&anchors](int32_t offset, bool entrySide) {
        int g = 0;
        for (const auto& a : anchors)
            if ((entrySide ? a.first : a.second) < offset) ++g;
        return g;
    };
    std::map<int, std::vector<size_t>> entryGaps;
    std::map<int, std::vector<int>> storeGaps;
    for (size_t e = 0; e < entries.size(); ++e)
        if (m.EntryToStore[e] < 0 && identity(e) && entries[e].Offset >= 0)
            entryGaps[gapOf(entries[e].Offset, true)].push_back(e);
    for (int s = 0; s < int(store.size()); ++s)
        if (m.StoreToEntry[size_t(s)] < 0)
            storeGaps[gapOf(store[size_t(s)].TextOffset, false)].push_back(s);
    // The same number on each side of a gap between two reminders found: each one altered in
    // place, in order. After the last one found new reminders lie too: see below. Wherever the
    // numbers differ nothing is paired: an alter read as a deletion and an addition loses no
    // reminder, a wrong pairing would overwrite one.
    const int last = int(anchors.size());
    for (auto& [gap, es] : entryGaps) {
        auto sg = storeGaps.find(gap);
        if (sg == storeGaps.end()) continue;
        const std::vector<int>& ss = sg->second;
        if (es.size() != ss.size()) continue;
        if (gap == last) {
            // After the last one found only one of each, that kept its moment (a text edited),
            // or its repetition and text length (a time moved), is taken for an alter.
            if (es.size() != 1) continue;
            const TLook& b = *identity(es.front());
            const TLembrete& r = store[size_t(ss.front())];
            if (Minutes(r.DateTime) != Minutes(b.DateTime) &&
                !(r.Repeat == b.Repeat && r.Text.size() == b.Text.size()))
                continue;
        }
        std::sort(es.begin(), es.end(),
                  [&entries](size_t x, size_t y) { return entries[x].Offset < entries[y].Offset; });
        std::vector<int> sorted = ss;
        std::sort(sorted.begin(), sorted.end(), [&store](int x, int y) {
            return store[size_t(x)].TextOffset < store[size_t(y)].TextOffset;
        });
        for (size_t i = 0; i < es.size(); ++i)
            link(es[i], sorted[i]);
    }
    return m;
}

} // namespace davsync
