/*
 * Keeps one chain of load limits per thread: constructing a budget makes it current, destroying it
 * restores the previous one, and the static checks consult only the innermost. Scopes must
 * therefore end in reverse order of creation, on the thread that created them.
 */
#include "dsp/toolbox/archive/RecordArchive.h"

#include <algorithm>

namespace ovrintoolbox
{
namespace
{
thread_local ArchiveLoadBudget* currentBudget = nullptr;
}

ArchiveLoadBudget::ArchiveLoadBudget(uint64_t bytes, uint64_t collectionItems)
    : remaining(bytes), maxItems(collectionItems), outer(currentBudget)
{
    currentBudget = this;
}

ArchiveLoadBudget::~ArchiveLoadBudget()
{
    currentBudget = outer;
}

void ArchiveLoadBudget::take(int64_t samples)
{
    if (samples > maxArchivedVectorSamples)
        throw std::length_error("vector of " + std::to_string(samples) + " samples exceeds the limit");
    if (currentBudget == nullptr)
        return;
    // A positive count that passed the ceiling of 2^27 samples gives at most 2^29 bytes.
    const auto bytes = static_cast<uint64_t>(samples) * sizeof(float);
    if (bytes > currentBudget->remaining)
        throw std::length_error("vector of " + std::to_string(samples) + " samples exceeds the data");
    // Nothing is given back, so the budget bounds the sum of the vectors loaded.
    currentBudget->remaining -= bytes;
}

void ArchiveLoadBudget::checkCount(uint64_t items)
{
    const uint64_t limit = currentBudget != nullptr
                               ? std::min(currentBudget->maxItems, maxArchivedCollectionItems)
                               : maxArchivedCollectionItems;
    if (items > limit)
        throw std::length_error("a collection of " + std::to_string(items) + " items exceeds the data");
}
} // namespace ovrintoolbox
