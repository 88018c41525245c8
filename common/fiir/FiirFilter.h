#pragma once

#include <cstdint>

/** A FIIR filter: FIR taps and a bank of IIR sections side by side. The FIR part filters the
    input, every IIR section filters the input delayed by the FIR length, and the outputs are
    added. Plain record shared by the application and the plug-in library; one thread at a time
    uses an object (the reference count is a plain integer). */
struct FIIR_FILTER_tag;

/** Filters count samples in[offset + i * stride] into out[offset + i * stride]; in and out may be
    the same block. The delay line and the section states carry over between calls. */
using FiirProcessFunction = void (*)(FIIR_FILTER_tag* filter, const float* in, float* out, unsigned count,
                                     unsigned offset, unsigned stride);

inline constexpr uint64_t fiirMagicInUse = 0xCAFEBABE;
inline constexpr uint64_t fiirMagicReleased = 0xDEADC0DE;

/** Floats per IIR section record: a1, a2, b0, b1, z1, z2 for (b0 + b1 z^-1) / (1 + a1 z^-1 + a2 z^-2). */
inline constexpr unsigned fiirSectionFloats = 6;
/** Floats per group of four sections: b0 x4, b1 x4, -a1 x4, -a2 x4, z1 x4, z2 x4. */
inline constexpr unsigned fiirGroupFloats = 24;

struct FIIR_FILTER_tag
{
    uint64_t magic;
    int32_t refCount;
    uint32_t firLength;    // n taps
    uint32_t paddedLength; // L: n rounded up to a multiple of 4
    int32_t padCount;      // L - n
    float* taps[4];        // 2L floats each: the padded taps twice; copy k rotated by k in each half
    float* delayLine;      // max(n + 1, L) floats, circular over the last L inputs
    int32_t writeIndex;    // position of the newest sample; moves down, wraps from 0 to L - 1
    uint32_t sectionCount;
    float* sections; // sectionCount records of fiirSectionFloats
    float* groups;   // groupCount records of fiirGroupFloats, 16-byte aligned
    uint32_t groupCount;
    FiirProcessFunction process;
};

/** A new object (cleared, magic set, one reference, the vector routine), or null. */
FIIR_FILTER_tag* fiirCreate();

/** Stores n taps (copies and delay line). false for a null or invalid object, null taps or a
    missing block; the object stays valid for fiirRelease. A length of 0 leaves only the IIR part. */
bool fiirSetFIR(FIIR_FILTER_tag* filter, const float* taps, unsigned n);

/** Appends one section (states 0). false for an invalid object or a missing block. */
bool fiirAddSection(FIIR_FILTER_tag* filter, float a1, float a2, float b0, float b1);

/** Groups the sections by four for the vector routine, leaving out all-zero sections. */
bool fiirPrepareSections(FIIR_FILTER_tag* filter);

/** The filter's response to a unit impulse, length samples, sample for sample what its routine gives
    from silence, without running or changing the filter: the FIR part's response is its taps, and
    the sections, which see the input once the FIR length has passed, run on a copy of them from
    that sample on. That spares the FIR part's convolution over the whole length. false for an
    invalid object, a null out or a failed allocation. */
bool fiirImpulseResponse(const FIIR_FILTER_tag* filter, float* out, unsigned length);

/** Returns the filter to silence (delay line, write index, all section states). */
void fiirReset(FIIR_FILTER_tag* filter);

/** Gives up one reference; the last one destroys the object. */
void fiirRelease(FIIR_FILTER_tag* filter);

namespace ovrindsp
{
/** The filter computed literally, one section after another. */
void FIIR_Ref_DF2_Transposed(FIIR_FILTER_tag* filter, const float* in, float* out, unsigned count,
                             unsigned offset, unsigned stride);
/** The same filter with four-lane vector arithmetic; with stride 1 the offset is not used. */
void FIIR_SSE_DF2_Transposed(FIIR_FILTER_tag* filter, const float* in, float* out, unsigned count,
                             unsigned offset, unsigned stride);
} // namespace ovrindsp
