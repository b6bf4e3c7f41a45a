#pragma once
// Which reminder of the store each sync entry stands for. Ids are renumbered at every start and
// the store keeps nothing else per reminder, so an entry is found by what the reminder looked
// like at the last sync:
// 1. the same look (a push under way first, then the agreed one);
// 1b. the look the store's notes of alterations lead to from it (every change since the last
//     sync, in order): the reminder the user altered, whatever was changed;
// 2. the same text and repetition moved on by whole repetitions ("Excluir" on a due repeating
//    reminder);
// 3. the same text, once on each side (its time or repetition altered);
// 4. the order of the texts in the data file, which alters and deletions keep (new texts go at
//    its end): between two reminders found above, one entry and one reminder left over are the
//    same reminder altered.
#include "sync/item.h"

#include <vector>

namespace davsync {

struct TEntryKey {
    bool HasBase = false;
    TLook Base;
    int32_t Offset = -1; // of the text at the last sync
    bool Pushing = false;
    TLook Pushed;
};

struct TMatch {
    std::vector<int> EntryToStore; // -1: gone here
    std::vector<int> StoreToEntry; // -1: new here
};

TMatch MatchStore(const std::vector<TEntryKey>& entries, const std::vector<TLembrete>& store,
                  const std::vector<TAlteration>& alterations = {});

// Whether `later` is `earlier` moved on by whole repetitions of `repeat`.
bool MovedOn(TDateTime earlier, TDateTime later, uint8_t repeat);

} // namespace davsync
