/*
 * Declares a batch of store changes and the two calls that apply it.
 */
#pragma once
#include "store/tq30_data.h"
struct TStoreBatch {
    std::vector<TLembrete> Deletes;
    std::vector<std::pair<TLembrete, TLembrete>> Alters;
    std::vector<TLembrete> Adds;
};
bool ApplyBatch(const TStoreBatch&);
void AddLembretes(const std::vector<TLembrete>&);
