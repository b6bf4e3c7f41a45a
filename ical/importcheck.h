#pragma once
// What of an imported calendar the store holds already, so that importing the same file again
// adds nothing.
#include "ical/tq30_ical.h"
#include "store/tq30_data.h"

#include <vector>

namespace ical {

// Of the items, in the order they are to be added, which are there already: a reminder at the
// same moment with the same text, in the store or earlier in the list. A series moved up to
// its next occurrence is also there when the store has it at the start the file gives
// (FirstDateTime). The repetition plays no part. stored: ReadTextsAt of every DateTime and
// FirstDateTime of the items, with the index it was read from.
std::vector<bool> AlreadyThere(const std::vector<TImportedItem>& items, const TIndexArray& index,
                               const TStoredTexts& stored);

// Keeps, of the items, those not stored yet (AlreadyThere), counting the others in duplicates.
// The store's texts are read once (ReadTextsAt), with the index held.
std::vector<TImportedItem> NotStoredYet(std::vector<TImportedItem> items, int& duplicates);

} // namespace ical
