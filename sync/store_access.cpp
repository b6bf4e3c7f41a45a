#include "sync/store_access.h"

namespace davsync {

std::vector<TLembrete> ReadStore() {
    WaitForBothFlags();
    IndexInUseGuard hold;
    return ReadLembretes();
}

bool WriteStore(const TStoreBatch& batch, QString* error) {
    if (!HoldsStoreLock()) return false;
    if (batch.Deletes.empty() && batch.Alters.empty() && batch.Adds.empty()) return true;
    // A full disk fails the run, which is tried again later; the program goes on.
    return TryApplyBatch(batch, error) == TBatchResult::Applied;
}

} // namespace davsync
