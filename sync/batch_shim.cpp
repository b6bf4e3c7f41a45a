// Stand-in for the store's batch until it lands: the same calls, one change at a time.
#include "sync/batch_shim.h"

bool ApplyBatch(const TStoreBatch& batch) {
    for (const TLembrete& r : batch.Deletes) DeleteLembrete(r);
    for (const auto& [o, n] : batch.Alters) AlterLembrete(o, n);
    AddLembretes(batch.Adds);
    return true;
}

void AddLembretes(const std::vector<TLembrete>& records) {
    for (const TLembrete& r : records) AddLembrete(r);
}
