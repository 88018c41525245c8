#include "dsp/toolbox/archive/RecordArchive.h"

namespace ovrintoolbox
{
namespace
{
thread_local ArchiveLoadBudget* currentBudget = nullptr;
}

ArchiveLoadBudget::ArchiveLoadBudget(uint64_t bytes) : remaining(bytes), outer(currentBudget)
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
    const auto bytes = static_cast<uint64_t>(samples) * sizeof(float);
    if (bytes > currentBudget->remaining)
        throw std::length_error("vector of " + std::to_string(samples) + " samples exceeds the data");
    currentBudget->remaining -= bytes;
}
} // namespace ovrintoolbox
