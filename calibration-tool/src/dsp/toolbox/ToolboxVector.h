#pragma once

#include "dsp/toolbox/ToolboxTypes.h"

#include <cstdint>
#include <memory>

/** The copy and ownership rules of ovrintoolbox::Vector<float>, whose items always come from
    otb_alloc. Plain functions on the record; none of them locks, any thread but the audio thread. */
namespace ovrintoolbox
{

/** Frees the vector's items and leaves it empty. */
void releaseVector(Vector<float>& vector);

/** Copies count samples into the vector: the old block is freed first; null data with a count
    above 0 gives count zeros; null data with count below 1, a count below 1 or a failed allocation
    leaves the vector empty. */
void assignVector(Vector<float>& vector, const float* data, int32_t count);

/** assignVector from another vector; a null source empties the vector. */
void assignVector(Vector<float>& vector, const Vector<float>* source);

/** Frees the old block and stores the caller's otb_alloc block and count as they are. */
void adoptVector(Vector<float>& vector, float* data, int32_t count);

/** True when both hold the same number of samples with the same bits. */
bool sameSamples(const Vector<float>& a, const Vector<float>& b);

/** Deletes a heap vector together with its items. */
struct VectorDeleter
{
    void operator()(Vector<float>* vector) const;
};
using OwnedVector = std::unique_ptr<Vector<float>, VectorDeleter>;

} // namespace ovrintoolbox
