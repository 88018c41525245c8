#pragma once

#include <juce_core/juce_core.h>

#include "EigenDsp.h"

#include <cstdint>
#include <vector>

namespace ovrin::topology
{

namespace DFIIR
{
/** One channel of an OVFIR block before coding. The tap arrays are not owned: the caller keeps them
    alive until the block is written. */
struct SFilterBlock
{
    const Eigen_DSP::FloatArray* lowTaps = nullptr;
    uint32_t lowTapCount = 0;
    uint32_t reserved = 0;
    const Eigen_DSP::FloatArray* highTaps = nullptr;
    uint32_t highTapCount = 0;
    int32_t highRateDelay = 0;
    uint32_t cellId = 0; ///< physical channel index times 9
    double gainDb = 0.0; ///< the negated common attenuation
};

/** Descriptor of one channel in an OVFIR block, in word order (8 big-endian words). */
struct SFilter
{
    uint32_t cellId = 0;
    int32_t gain = 0; ///< Q8.23
    int32_t highRateDelay = 0;
    uint32_t highTapCount = 0;
    uint32_t highTapOffset = 0; ///< bytes from the start of the block
    uint32_t reserved = 0;
    uint32_t lowTapCount = 0;
    uint32_t lowTapOffset = 0;
};
} // namespace DFIIR

namespace DFIIR2
{
/** One channel of an OVFIR2 block before coding; the tap arrays are not owned. The extra gains are
    in dB and always 0. */
struct SFilterBlock
{
    const Eigen_DSP::FloatArray* lowTaps = nullptr;
    uint32_t lowTapCount = 0;
    uint32_t reserved = 0;
    uint32_t extraGain3Db = 0;
    uint32_t extraGain5Db = 0;
    const Eigen_DSP::FloatArray* highTaps = nullptr;
    uint32_t highTapCount = 0;
    int32_t highRateDelay = 0;
    uint32_t extraGain2Db = 0;
    uint32_t extraGain4Db = 0;
    uint32_t cellId = 0; ///< physical channel index times 13
    double gainDb = 0.0;
};

/** Descriptor of one channel in an OVFIR2 block, in word order (12 big-endian words). */
struct SFilter
{
    uint32_t cellId = 0;
    int32_t gain = 0;
    int32_t extraGain2 = 0;
    int32_t extraGain3 = 0;
    int32_t extraGain4 = 0;
    int32_t extraGain5 = 0;
    int32_t highRateDelay = 0;
    uint32_t highTapCount = 0;
    uint32_t highTapOffset = 0;
    uint32_t reserved = 0;
    uint32_t lowTapCount = 0;
    uint32_t lowTapOffset = 0;
};
} // namespace DFIIR2

/** Layout facts of a block format, by filter record type. */
template <typename Record> struct DualRateFormat;

template <> struct DualRateFormat<DFIIR::SFilterBlock>
{
    static constexpr uint32_t cellStride = 9;
    static constexpr uint32_t descriptorBytes = 32;
    static constexpr uint32_t capacityWords = 132364;
};

template <> struct DualRateFormat<DFIIR2::SFilterBlock>
{
    static constexpr uint32_t cellStride = 13;
    static constexpr uint32_t descriptorBytes = 48;
    static constexpr uint32_t capacityWords = 198220;
};

/** Tap t as signed Q2.29: floor(t * 2^29 + 0.5) in single precision, saturated to 32 bits. Each
    saturation (and a NaN, written as 0) adds one to clipped. */
int32_t tapWord(float tap, int& clipped);

/** Gain of gainDb dB as signed Q8.23: 10^(gainDb/20) in double, narrowed to single, then
    floor(v * 2^23 + 0.5) in single precision, saturated like tapWord. 0 dB is 0x800000. */
int32_t gainWord(double gainDb, int& clipped);

/** Fills a record: tap references and counts from the arrays, the delay, the cell id (the physical
    index times the format's stride, modulo 2^32), the gain -attenuation dB, the reserved word and the
    extra gains 0. The arrays must outlive the record's use. */
void fillFilterBlock(DFIIR::SFilterBlock& record, const Eigen_DSP::FloatArray& high,
                     const Eigen_DSP::FloatArray& low, int highRateDelay, int physicalIndex,
                     float attenuation);
void fillFilterBlock(DFIIR2::SFilterBlock& record, const Eigen_DSP::FloatArray& high,
                     const Eigen_DSP::FloatArray& low, int highRateDelay, int physicalIndex,
                     float attenuation);

/** Size in bytes of the block for these records (header, descriptors, taps). */
template <typename Record> uint64_t dualRateBlockSize(const std::vector<Record>& records);

/** Writes the data block of records at sample rate fs: the magic BA BA CE CA, fs and the channel
    count, one descriptor per record, then each record's high-rate and low-rate taps, all as
    big-endian words. On success replaces the content of block and adds the number of saturated
    coefficients to clipped. Fails, leaving block unchanged, when the block would exceed the format's
    capacity, a record's counts exceed its arrays, or memory runs out. Caller's thread. */
template <typename Record>
juce::Result writeDualRateBlock(const std::vector<Record>& records, uint32_t fs, juce::MemoryBlock& block,
                                int& clipped);

} // namespace ovrin::topology
