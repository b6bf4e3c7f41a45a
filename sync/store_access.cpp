/*
 * Reads wait for both flags, then hold the index guard; writes need the store lock even for an
 * empty batch.
 */
#include "sync/store_access.h"

namespace davsync {

std::vector<TLembrete> ReadStore() {
    WaitForBothFlags();
    IndexInUseGuard hold;
    return ReadLembretes();
}

bool WriteStore(const TStoreBatch& batch) {
    if (!HoldsStoreLock()) return false;
    if (batch.Deletes.empty() && batch.Alters.empty() && batch.Adds.empty()) return true;
    return ApplyBatch(batch);
}

} // namespace davsync
