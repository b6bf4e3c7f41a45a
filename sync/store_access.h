#pragma once
// The sync's reads and writes of this process's store.
#include "store/tq30_data.h"

#include <vector>

namespace davsync {

// Every reminder with its text, in the index's order (Ids valid until the store changes).
std::vector<TLembrete> ReadStore();
// All the batch's changes as one step on disk; false when the store refused or failed, with
// the store as it was and, for a failure of its files, error naming the file and the reason.
bool WriteStore(const TStoreBatch& batch, QString* error = nullptr);

} // namespace davsync
