/*
 * Runs the filter sample by sample, in plain arithmetic or with SSE. Both routines fetch the input
 * of n samples ago while storing the new one, sum the FIR part over the delay line, feed the
 * delayed sample to the sections, add the results and then move the write index. They share the
 * delay line and write index but not the section states, which one keeps in the records and the
 * other in the groups, so changing the routine in mid-signal does not carry the sections' ringing
 * over.
 */
#include "fiir/FiirFilter.h"

#include <xmmintrin.h>

#include <algorithm>

namespace
{
// Delays the input by the FIR length: u is the input of n samples ago, read before the new sample
// is stored. Returns u and stores x; the caller moves the write index after the FIR sum.
inline float pushSample(FIIR_FILTER_tag* f, float x)
{
    if (f->paddedLength == 0)
        return x; // no FIR part: the sections see the input itself
    const unsigned length = f->paddedLength;
    // The index moves down, so the input of k samples ago sits k places above it. With 5 taps,
    // length 8 and write index 6 that is (6 + 5) % 8 = 3. With 8 taps it is the write position
    // itself, which the next line overwrites.
    const float u = f->delayLine[(static_cast<unsigned>(f->writeIndex) + f->firLength) % length];
    f->delayLine[f->writeIndex] = x;
    return u;
}

inline void moveWriteIndex(FIIR_FILTER_tag* f)
{
    if (f->paddedLength == 0)
        return;
    f->writeIndex = f->writeIndex == 0 ? static_cast<int32_t>(f->paddedLength) - 1 : f->writeIndex - 1;
}

float firReference(const FIIR_FILTER_tag* f)
{
    const unsigned length = f->paddedLength;
    const unsigned w = static_cast<unsigned>(f->writeIndex);
    const float* taps = f->taps[0];
    const float* line = f->delayLine;
    float y = 0.0f;
    // Walks from the newest sample to the end of the line, then goes on from its start. With
    // length 8 and write index 6, taps 0 and 1 meet line[6] and line[7], and taps 2 to 7 meet
    // line[0] to line[5]. The padding taps are 0 and add nothing.
    for (unsigned k = 0; k < length - w; ++k)
        y += taps[k] * line[w + k];
    for (unsigned k = length - w; k < length; ++k)
        y += taps[k] * line[k - (length - w)];
    return y;
}

float iirReference(FIIR_FILTER_tag* f, float u)
{
    float y = 0.0f;
    for (unsigned s = 0; s < f->sectionCount; ++s)
    {
        float* r = f->sections + s * fiirSectionFloats;
        const float a1 = r[0], a2 = r[1], b0 = r[2], b1 = r[3];
        const float v = b0 * u + r[4];
        // Uses the old r[5], so it must come before the line that replaces it.
        r[4] = b1 * u + r[5] - a1 * v;
        r[5] = -a2 * v;
        y += v;
    }
    return y;
}

inline float horizontalSum(__m128 v)
{
    // For lanes a, b, c, d this forms a + c and b + d, then adds those two in the lowest lane.
    __m128 shuffled = _mm_movehl_ps(v, v);
    __m128 sums = _mm_add_ps(v, shuffled);
    shuffled = _mm_shuffle_ps(sums, sums, 1);
    return _mm_cvtss_f32(_mm_add_ss(sums, shuffled));
}

// sum over j of line[j] * copy[start + j], j < L: the rotated copy that matches the write index
// keeps both loads aligned.
float firVector(const FIIR_FILTER_tag* f)
{
    const unsigned length = f->paddedLength;
    const unsigned w = static_cast<unsigned>(f->writeIndex);
    // Lines tap 0 up with the newest sample. With length 8 and write index 5, copy 1 is read from
    // float 4, so line[5] meets float 9, which holds tap 0. The start is a multiple of 4, as the
    // aligned loads require, and the remainder turns a start of length into 0.
    const float* taps = f->taps[w % 4] + (length - 4 * (w / 4)) % length;
    const float* line = f->delayLine;
    __m128 acc0 = _mm_setzero_ps(), acc1 = _mm_setzero_ps(), acc2 = _mm_setzero_ps(), acc3 = _mm_setzero_ps();
    unsigned j = 0;
    for (; j + 16 <= length; j += 16)
    {
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(line + j), _mm_load_ps(taps + j)));
        acc1 = _mm_add_ps(acc1, _mm_mul_ps(_mm_load_ps(line + j + 4), _mm_load_ps(taps + j + 4)));
        acc2 = _mm_add_ps(acc2, _mm_mul_ps(_mm_load_ps(line + j + 8), _mm_load_ps(taps + j + 8)));
        acc3 = _mm_add_ps(acc3, _mm_mul_ps(_mm_load_ps(line + j + 12), _mm_load_ps(taps + j + 12)));
    }
    // The length is a multiple of 4, so steps of four end exactly: for 24, one pass above and two
    // here.
    for (; j < length; j += 4)
        acc0 = _mm_add_ps(acc0, _mm_mul_ps(_mm_load_ps(line + j), _mm_load_ps(taps + j)));
    return horizontalSum(_mm_add_ps(_mm_add_ps(acc0, acc1), _mm_add_ps(acc2, acc3)));
}

float iirVector(FIIR_FILTER_tag* f, float u)
{
    const __m128 input = _mm_set1_ps(u);
    __m128 y = _mm_setzero_ps();
    for (unsigned g = 0; g < f->groupCount; ++g)
    {
        float* r = f->groups + g * fiirGroupFloats;
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_load_ps(r), input), _mm_load_ps(r + 16));
        const __m128 z1 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(r + 4), input), _mm_load_ps(r + 20)),
                                     _mm_mul_ps(_mm_load_ps(r + 8), v));
        // Both new states are computed from v, and z1 has already taken the old z2 from r + 20
        // before that is overwritten.
        _mm_store_ps(r + 16, z1);
        _mm_store_ps(r + 20, _mm_mul_ps(_mm_load_ps(r + 12), v));
        y = _mm_add_ps(y, v);
    }
    return horizontalSum(y);
}
} // namespace

namespace ovrindsp
{

void FIIR_Ref_DF2_Transposed(FIIR_FILTER_tag* f, const float* in, float* out, unsigned count, unsigned offset,
                             unsigned stride)
{
    for (unsigned i = 0; i < count; ++i)
    {
        // Computed as size_t, so a long interleaved block does not wrap at 32 bits. The input is
        // read before the output is written at the same place, which allows in and out to be one
        // block.
        const size_t at = offset + static_cast<size_t>(i) * stride;
        const float u = pushSample(f, in[at]);
        float y = f->paddedLength == 0 ? 0.0f : firReference(f);
        y += iirReference(f, u);
        out[at] = y;
        moveWriteIndex(f);
    }
}

void FIIR_SSE_DF2_Transposed(FIIR_FILTER_tag* f, const float* in, float* out, unsigned count, unsigned offset,
                             unsigned stride)
{
    if (stride == 1)
        offset = 0;
    for (unsigned i = 0; i < count; ++i)
    {
        const size_t at = offset + static_cast<size_t>(i) * stride;
        const float u = pushSample(f, in[at]);
        float y = f->paddedLength == 0 ? 0.0f : firVector(f);
        if (f->groupCount > 0)
            y += iirVector(f, u);
        out[at] = y;
        moveWriteIndex(f);
    }
}

} // namespace ovrindsp
