#include "ical/importcheck.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <cstdint>

namespace ical {
namespace {

constexpr uint32_t NoKey = UINT32_MAX;

size_t hashOf(TDateTime when, QByteArrayView text) {
    // (With a seed Qt hashes with the processor's AES instructions where it has them, several
    // times faster than its unseeded SipHash over a million texts.)
    constexpr size_t Seed = 0x5EED;
    uint64_t h = uint64_t(qHash(text, Seed)) ^ (uint64_t(qHash(when)) * 0x9E3779B97F4A7C15ull);
    // (A final mix, so that the slot's bits and the tag's both depend on every input bit.)
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return size_t(h);
}

// The distinct (moment, text) pairs the items ask about, each with a number. The table holds
// no text of its own: a slot has the number and 32 bits of the pair's hash, and the pair is
// read from the item that first asked (owner: 2 × item, + 1 for its FirstDateTime). So it
// stays small (4 MB for 100,000 items, within the processor's caches) however large the store
// is, and each stored text costs one hash and one probe.
class Keys {
public:
    explicit Keys(const std::vector<TImportedItem>& items) : items_(items) {
        slots_.assign(std::bit_ceil(std::max<size_t>(16, 2 * items.size() * 4 / 3 + 1)), 0);
        mask_ = slots_.size() - 1;
    }
    // The pair's number, given it when new.
    uint32_t add(TDateTime when, QByteArrayView text, uint32_t owner) {
        const size_t h = hashOf(when, text);
        size_t i = h & mask_;
        for (; slots_[i] != 0; i = (i + 1) & mask_)
            if (same(slots_[i], h, when, text)) return uint32_t(slots_[i]) - 1;
        owners_.push_back(owner);
        slots_[i] = (uint64_t(h >> 32) << 32) | owners_.size();
        return uint32_t(owners_.size() - 1);
    }
    // A pair's number, NoKey when no item asks about it; h: its hashOf.
    uint32_t find(size_t h, TDateTime when, QByteArrayView text) const {
        for (size_t i = h & mask_; slots_[i] != 0; i = (i + 1) & mask_)
            if (same(slots_[i], h, when, text)) return uint32_t(slots_[i]) - 1;
        return NoKey;
    }
    size_t count() const { return owners_.size(); }
    void prefetch(size_t h) const { __builtin_prefetch(&slots_[h & mask_]); }

private:
    bool same(uint64_t slot, size_t h, TDateTime when, QByteArrayView text) const {
        if ((slot >> 32) != (uint64_t(h) >> 32)) return false;
        const uint32_t owner = owners_[uint32_t(slot) - 1];
        const TImportedItem& item = items_[owner / 2];
        return (owner % 2 ? item.FirstDateTime : item.DateTime) == when && item.Text == text;
    }
    const std::vector<TImportedItem>& items_;
    std::vector<uint32_t> owners_;
    std::vector<uint64_t> slots_; // 0: empty
    size_t mask_ = 0;
};

} // namespace

std::vector<bool> AlreadyThere(const std::vector<TImportedItem>& items, const TIndexArray& index,
                               const TStoredTexts& stored) {
    // What each item asks: its moment, and the start a series was moved up from.
    Keys keys(items);
    std::vector<uint32_t> asks(2 * items.size(), NoKey);
    for (size_t i = 0; i < items.size(); ++i) {
        const TImportedItem& item = items[i];
        asks[2 * i] = keys.add(item.DateTime, item.Text, uint32_t(2 * i));
        if (item.FirstDateTime != item.DateTime)
            asks[2 * i + 1] = keys.add(item.FirstDateTime, item.Text, uint32_t(2 * i + 1));
    }
    // The stored texts, in the index's order. Their texts lie anywhere in the data file, and
    // their pairs' slots anywhere in the table: each is asked for some texts ahead (the text,
    // then the slot), so that the memory's answers overlap rather than come one after another.
    std::vector<char> inStore(keys.count(), 0), kept(keys.count(), 0);
    const std::vector<int32_t>& positions = stored.Positions;
    const size_t n = positions.size();
    const auto fetchText = [&](size_t k) {
        const QByteArrayView text = stored.TextOf(index[positions[k]]);
        for (qsizetype at = 0; at < text.size(); at += 64)
            __builtin_prefetch(text.data() + at);
    };
    constexpr size_t Ahead = 16;
    size_t hashes[Ahead];
    const auto hashAt = [&](size_t k) {
        const TIndexEntry& e = index[positions[k]];
        const size_t h = hashOf(e.DateTime, stored.TextOf(e));
        keys.prefetch(h);
        return h;
    };
    for (size_t k = 0; k < std::min(n, 2 * Ahead); ++k)
        fetchText(k);
    for (size_t k = 0; k < std::min(n, Ahead); ++k)
        hashes[k] = hashAt(k);
    for (size_t k = 0; k < n; ++k) {
        const size_t h = hashes[k % Ahead];
        if (k + 2 * Ahead < n) fetchText(k + 2 * Ahead);
        if (k + Ahead < n) hashes[k % Ahead] = hashAt(k + Ahead);
        const TIndexEntry& e = index[positions[k]];
        if (const uint32_t key = keys.find(h, e.DateTime, stored.TextOf(e)); key != NoKey)
            inStore[key] = 1;
    }
    // In the items' order: one kept earlier in the list counts as stored.
    std::vector<bool> there(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const uint32_t at = asks[2 * i], first = asks[2 * i + 1];
        there[i] = inStore[at] || kept[at] || (first != NoKey && (inStore[first] || kept[first]));
        if (!there[i]) kept[at] = 1;
    }
    return there;
}

std::vector<TImportedItem> NotStoredYet(std::vector<TImportedItem> items, int& duplicates) {
    WaitForBothFlags();
    IndexInUseGuard hold;
    std::vector<bool> there;
    {
        std::vector<TDateTime> moments;
        moments.reserve(items.size());
        for (const TImportedItem& item : items) {
            moments.push_back(item.DateTime);
            if (item.FirstDateTime != item.DateTime) moments.push_back(item.FirstDateTime);
        }
        const TStoredTexts stored = ReadTextsAt(std::move(moments));
        there = AlreadyThere(items, LembreteIndex, stored);
    } // (the store's texts are let go before the batch that follows needs its memory)
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (there[i]) {
            ++duplicates;
            continue;
        }
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
    return items;
}

} // namespace ical
