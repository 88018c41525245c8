/*
 * Builds, resets and destroys the filter object that the processing routines run on. A caller
 * creates it, sets taps, adds sections and then groups them, because the vector routine reads the
 * groups while the reference routine reads the section records. A section added after the grouping
 * does not reach the vector routine until the grouping runs again. Section states therefore exist
 * in both places, and a reset clears both. The impulse response is worked out on a temporary
 * filter made with these same functions.
 */
#include "fiir/FiirFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
float* alignedFloats(size_t count)
{
    // At least one float is requested, so a count of 0 (a filter without taps) still gives a block
    // and null means failure alone.
    void* block = nullptr;
    if (posix_memalign(&block, 16, std::max<size_t>(count, 1) * sizeof(float)) != 0)
        return nullptr;
    std::memset(block, 0, std::max<size_t>(count, 1) * sizeof(float));
    return static_cast<float*>(block);
}

bool isValid(const FIIR_FILTER_tag* filter)
{
    return filter != nullptr && filter->magic == fiirMagicInUse;
}

void releaseTaps(FIIR_FILTER_tag* filter)
{
    for (float*& copy : filter->taps)
    {
        std::free(copy);
        copy = nullptr;
    }
    std::free(filter->delayLine);
    filter->delayLine = nullptr;
}

size_t delayLineLength(const FIIR_FILTER_tag* filter)
{
    // With 5 taps the padded length 8 decides, with 8 taps the result is 9. Allocation and reset
    // both use this length, so the reset stays inside the block.
    return std::max<size_t>(filter->firLength + 1, filter->paddedLength);
}
} // namespace

FIIR_FILTER_tag* fiirCreate()
{
    auto* filter = static_cast<FIIR_FILTER_tag*>(std::calloc(1, sizeof(FIIR_FILTER_tag)));
    if (filter == nullptr)
        return nullptr;
    filter->magic = fiirMagicInUse;
    filter->refCount = 1;
    filter->process = &ovrindsp::FIIR_SSE_DF2_Transposed; // every x86-64 processor has SSE
    return filter;
}

bool fiirSetFIR(FIIR_FILTER_tag* filter, const float* taps, unsigned n)
{
    constexpr unsigned maxTaps = 1u << 28; // keeps the padded and doubled lengths in range
    if (!isValid(filter) || taps == nullptr || n > maxTaps)
        return false;
    // The old copies are freed before the new taps are read, so taps must not point into this
    // filter's own copies.
    releaseTaps(filter);
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8, and 0 stays 0, which the routines take
    // as "no FIR part".
    const unsigned padded = (n + 3u) & ~3u;
    filter->firLength = n;
    filter->paddedLength = padded;
    filter->padCount = static_cast<int32_t>(padded - n);
    filter->writeIndex = 0;

    for (unsigned k = 0; k < 4; ++k)
    {
        filter->taps[k] = alignedFloats(2 * static_cast<size_t>(padded));
        if (filter->taps[k] == nullptr)
        {
            releaseTaps(filter);
            return false;
        }
    }
    // Tap i lands at (i + k) % padded in copy k, and the second half repeats the first, so the
    // vector routine can read padded floats in one run from a start within the first half. Without
    // taps the innermost loop never runs, so there is no remainder by 0.
    for (unsigned half = 0; half < 2; ++half)
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned i = 0; i < n; ++i)
                filter->taps[k][half * padded + (i + k) % padded] = taps[i];

    filter->delayLine = alignedFloats(delayLineLength(filter));
    if (filter->delayLine == nullptr)
    {
        releaseTaps(filter);
        return false;
    }
    return true;
}

bool fiirAddSection(FIIR_FILTER_tag* filter, float a1, float a2, float b0, float b1)
{
    if (!isValid(filter))
        return false;
    const size_t floats = (filter->sectionCount + 1) * static_cast<size_t>(fiirSectionFloats);
    // A failed realloc leaves the old block alone, so the result goes into its own pointer and the
    // filter keeps its sections and count.
    auto* grown = static_cast<float*>(std::realloc(filter->sections, floats * sizeof(float)));
    if (grown == nullptr)
        return false;
    filter->sections = grown;
    float* section = grown + filter->sectionCount * fiirSectionFloats;
    const float values[fiirSectionFloats] = {a1, a2, b0, b1, 0.0f, 0.0f};
    std::copy(values, values + fiirSectionFloats, section);
    ++filter->sectionCount;
    return true;
}

bool fiirPrepareSections(FIIR_FILTER_tag* filter)
{
    if (!isValid(filter))
        return false;
    if (filter->sectionCount == 0)
        return true;
    std::free(filter->groups);
    // Five sections need two groups, 48 floats. The block comes cleared, so unused lanes add
    // nothing, but regrouping in mid-signal also sets the vector routine's section states back to
    // 0.
    filter->groups = alignedFloats((filter->sectionCount + 3) / 4 * static_cast<size_t>(fiirGroupFloats));
    filter->groupCount = 0;
    if (filter->groups == nullptr)
        return false;
    unsigned kept = 0;
    for (unsigned s = 0; s < filter->sectionCount; ++s)
    {
        const float* section = filter->sections + s * fiirSectionFloats;
        const float a1 = section[0], a2 = section[1], b0 = section[2], b1 = section[3];
        if (a1 == 0.0f && a2 == 0.0f && b0 == 0.0f && b1 == 0.0f)
            continue;
        // Lanes follow the number of sections kept, not the record number: the fifth one kept goes
        // to lane 0 of the second group.
        float* group = filter->groups + (kept / 4) * fiirGroupFloats;
        const unsigned lane = kept % 4;
        group[lane] = b0;
        group[4 + lane] = b1;
        group[8 + lane] = -a1;
        group[12 + lane] = -a2;
        ++kept;
    }
    filter->groupCount = (kept + 3) / 4;
    return true;
}

bool fiirImpulseResponse(const FIIR_FILTER_tag* filter, float* out, unsigned length)
{
    if (!isValid(filter) || out == nullptr)
        return false;
    FIIR_FILTER_tag* sections = fiirCreate();
    if (sections == nullptr)
        return false;
    bool made = true;
    for (unsigned s = 0; s < filter->sectionCount && made; ++s)
    {
        const float* record = filter->sections + static_cast<size_t>(s) * fiirSectionFloats;
        made = fiirAddSection(sections, record[0], record[1], record[2], record[3]);
    }
    made = made && fiirPrepareSections(sections);
    if (made)
    {
        sections->process = filter->process;
        // The first copy of the taps holds them in order, the padding after them.
        const unsigned head = filter->taps[0] != nullptr ? std::min(filter->firLength, length) : 0u;
        std::copy(filter->taps[0], filter->taps[0] + head, out);
        std::fill(out + head, out + length, 0.0f);
        if (head < length)
        {
            // With 5 taps and a length of 8, the taps fill samples 0 to 4 and the sections get the
            // impulse at sample 5. The routine works in place and overwrites this 1, with 0 if
            // there are no sections. The pointer is advanced because the vector routine ignores
            // the offset at stride 1.
            out[head] = 1.0f;
            sections->process(sections, out + head, out + head, length - head, 0, 1);
        }
    }
    fiirRelease(sections);
    return made;
}

void fiirReset(FIIR_FILTER_tag* filter)
{
    if (filter == nullptr)
        return;
    if (filter->delayLine != nullptr)
        std::memset(filter->delayLine, 0, delayLineLength(filter) * sizeof(float));
    filter->writeIndex = 0;
    for (unsigned s = 0; s < filter->sectionCount; ++s)
    {
        filter->sections[s * fiirSectionFloats + 4] = 0.0f;
        filter->sections[s * fiirSectionFloats + 5] = 0.0f;
    }
    // Floats 16 to 23 of a group are the z1 and z2 states of its four lanes; the coefficients
    // before them stay.
    for (unsigned g = 0; g < filter->groupCount; ++g)
        std::memset(filter->groups + g * fiirGroupFloats + 16, 0, 8 * sizeof(float));
}

void fiirRelease(FIIR_FILTER_tag* filter)
{
    if (!isValid(filter))
        return;
    if (--filter->refCount > 0)
        return;
    filter->magic = fiirMagicReleased;
    releaseTaps(filter);
    std::free(filter->sections);
    std::free(filter->groups);
    std::free(filter);
}
