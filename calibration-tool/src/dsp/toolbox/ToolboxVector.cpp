/*
 * Implements copying, adopting, comparing and freeing for a record that has no destructor of its
 * own, so each replacement path here frees the old items first.
 */
#include "dsp/toolbox/ToolboxVector.h"

#include "dsp/toolbox/ToolboxAlloc.h"

#include <cstring>

namespace ovrintoolbox
{

void releaseVector(Vector<float>& vector)
{
    otb_free(vector.items);
    vector.items = nullptr;
    vector.size = 0;
}

void assignVector(Vector<float>& vector, const float* data, int32_t count)
{
    // The old block is gone before data is read, so data must not point into it; the overload
    // below skips self-assignment for that reason.
    releaseVector(vector);
    if (count < 1)
        return;
    auto* block = allocArray<float>(count);
    if (block == nullptr)
        return;
    if (data != nullptr)
        std::memcpy(block, data, static_cast<size_t>(count) * sizeof(float));
    else
        std::memset(block, 0, static_cast<size_t>(count) * sizeof(float));
    vector.items = block;
    vector.size = count;
}

void assignVector(Vector<float>& vector, const Vector<float>* source)
{
    if (source == nullptr)
        releaseVector(vector);
    else if (source != &vector)
        assignVector(vector, source->items, source->size);
}

void adoptVector(Vector<float>& vector, float* data, int32_t count)
{
    // data must not be the block the vector already holds, which is freed here.
    otb_free(vector.items);
    vector.items = data;
    vector.size = count;
}

bool sameSamples(const Vector<float>& a, const Vector<float>& b)
{
    if (a.size != b.size)
        return false;
    if (a.size <= 0)
        return true;
    if (a.items == nullptr || b.items == nullptr)
        return a.items == b.items;
    // Bitwise, so 0.0 and -0.0 differ while identical NaNs match.
    return std::memcmp(a.items, b.items, static_cast<size_t>(a.size) * sizeof(float)) == 0;
}

void VectorDeleter::operator()(Vector<float>* vector) const
{
    if (vector == nullptr)
        return;
    releaseVector(*vector);
    delete vector;
}

SingleChannelServerComputationOutputData::~SingleChannelServerComputationOutputData()
{
    clear();
}

void SingleChannelServerComputationOutputData::clear()
{
    // Erasing the map entries alone would leak their items.
    for (auto& entry : timeCorrFilterMap)
        releaseVector(entry.second);
    timeCorrFilterMap.clear();
}

} // namespace ovrintoolbox
