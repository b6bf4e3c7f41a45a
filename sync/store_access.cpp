#include "sync/store_access.h"

namespace davsync {

std::vector<TLembrete> ReadStore() {
    WaitForBothFlags();
    IndexInUseGuard hold;
    std::vector<TLembrete> out;
    out.reserve(size_t(LembreteIndex.Count()));
    for (int i = 0; i < LembreteIndex.Count(); ++i) {
        TLembrete r;
        ReadLembrete(i, r);
        out.push_back(std::move(r));
    }
    return out;
}

bool WriteStore(const TStoreBatch& batch) {
    if (!HoldsInstanceLock()) return false;
    if (batch.Deletes.empty() && batch.Alters.empty() && batch.Adds.empty()) return true;
    return ApplyBatch(batch);
}

} // namespace davsync
