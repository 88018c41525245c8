/*
 * Codes dual-rate filter records into one big-endian block: a 12-byte header, a descriptor per
 * record, then the taps. fillFilterBlock prepares a record that merely points at its tap arrays,
 * and writeDualRateBlock checks the records, sizes the buffer once and fills it with two writers,
 * one for descriptors and one for taps. Each descriptor takes its offsets from the tap writer's
 * current position, so it has to be written before that record's taps. Gains and taps become
 * saturated fixed-point words, and the number of saturations reaches the caller only on success.
 */
#include "DualRateBlock.h"

#include <cmath>
#include <new>

namespace ovrin::topology
{

namespace
{
// Copied byte by byte rather than as a word, so it appears in the block in exactly this order.
constexpr uint8_t blockMagic[4] = {0xBA, 0xBA, 0xCE, 0xCA};
// Magic, sample rate and channel count, four bytes each.
constexpr uint32_t headerBytes = 12;

int32_t saturate(float value, int& clipped)
{
    if (std::isnan(value))
    {
        ++clipped;
        return 0;
    }
    // The limits are compared in double because float cannot hold 2147483647: it would round to
    // 2147483648, and a value of 2^31 would slip through to a cast with undefined behaviour.
    const double v = value;
    if (v < -2147483648.0)
    {
        ++clipped;
        return INT32_MIN;
    }
    if (v > 2147483647.0)
    {
        ++clipped;
        return INT32_MAX;
    }
    // Callers pass floored values, so the cast drops no fraction.
    return static_cast<int32_t>(v);
}

/** Appends big-endian words to a buffer sized once. */
class WordWriter
{
public:
    // Keeps a reference and never grows or checks the buffer. It must already have the full block
    // size, which also lets two writers work on it at different positions.
    explicit WordWriter(std::vector<uint8_t>& bytes) : bytes(bytes) {}

    void put(uint32_t word)
    {
        bytes[position] = static_cast<uint8_t>(word >> 24);
        bytes[position + 1] = static_cast<uint8_t>(word >> 16);
        bytes[position + 2] = static_cast<uint8_t>(word >> 8);
        bytes[position + 3] = static_cast<uint8_t>(word);
        position += 4;
    }
    // The cast keeps the two's complement bits: -1 is written as FF FF FF FF.
    void put(int32_t word) { put(static_cast<uint32_t>(word)); }

    void putTaps(const Eigen_DSP::FloatArray& taps, uint32_t count, int& clipped)
    {
        for (uint32_t i = 0; i < count; ++i)
            put(tapWord(taps[i], clipped));
    }

    size_t getPosition() const { return position; }
    void skip(size_t count) { position += count; }

private:
    std::vector<uint8_t>& bytes;
    size_t position = 0;
};

void putDescriptor(WordWriter& out, const DFIIR::SFilterBlock& r, uint32_t highOffset, int& clipped)
{
    // A cell id that is no multiple of the stride keeps gain, delay and reserved word at zero,
    // while its tap counts and offsets are still written. For physical index 2 the id is 18, and
    // 18 % 9 is 0.
    const bool active = r.cellId % DualRateFormat<DFIIR::SFilterBlock>::cellStride == 0;
    DFIIR::SFilter d;
    d.cellId = r.cellId;
    if (active)
    {
        d.gain = gainWord(r.gainDb, clipped);
        d.highRateDelay = r.highRateDelay;
        d.reserved = r.reserved;
    }
    d.highTapCount = r.highTapCount;
    d.highTapOffset = highOffset;
    d.lowTapCount = r.lowTapCount;
    // Low-rate taps follow the high-rate ones directly: 100 high taps at byte 76 put the low ones
    // at 76 + 400 = 476.
    d.lowTapOffset = highOffset + 4 * r.highTapCount;
    // This list fixes the word order in the block, which differs from the member order of the
    // record. The number of words must match descriptorBytes: 8 * 4 = 32.
    for (const uint32_t word :
         {d.cellId, static_cast<uint32_t>(d.gain), static_cast<uint32_t>(d.highRateDelay), d.highTapCount,
          d.highTapOffset, d.reserved, d.lowTapCount, d.lowTapOffset})
        out.put(word);
}

void putDescriptor(WordWriter& out, const DFIIR2::SFilterBlock& r, uint32_t highOffset, int& clipped)
{
    const bool active = r.cellId % DualRateFormat<DFIIR2::SFilterBlock>::cellStride == 0;
    DFIIR2::SFilter d;
    d.cellId = r.cellId;
    if (active)
    {
        d.gain = gainWord(r.gainDb, clipped);
        // The extra gains are decibels too, so their 0 becomes 0x800000, a factor of one, and not
        // a zero word.
        d.extraGain2 = gainWord(r.extraGain2Db, clipped);
        d.extraGain3 = gainWord(r.extraGain3Db, clipped);
        d.extraGain4 = gainWord(r.extraGain4Db, clipped);
        d.extraGain5 = gainWord(r.extraGain5Db, clipped);
        d.highRateDelay = r.highRateDelay;
        d.reserved = r.reserved;
    }
    d.highTapCount = r.highTapCount;
    d.highTapOffset = highOffset;
    d.lowTapCount = r.lowTapCount;
    d.lowTapOffset = highOffset + 4 * r.highTapCount;
    // Twelve words, matching the 48 descriptorBytes of this format.
    for (const uint32_t word : {d.cellId, static_cast<uint32_t>(d.gain), static_cast<uint32_t>(d.extraGain2),
                                static_cast<uint32_t>(d.extraGain3), static_cast<uint32_t>(d.extraGain4),
                                static_cast<uint32_t>(d.extraGain5), static_cast<uint32_t>(d.highRateDelay),
                                d.highTapCount, d.highTapOffset, d.reserved, d.lowTapCount, d.lowTapOffset})
        out.put(word);
}

template <typename Record>
void fillCommon(Record& record, const Eigen_DSP::FloatArray& high, const Eigen_DSP::FloatArray& low,
                int highRateDelay, int physicalIndex, float attenuation)
{
    // Only addresses are stored, so passing a temporary array would leave the record dangling.
    record.lowTaps = &low;
    record.lowTapCount = static_cast<uint32_t>(low.size());
    record.reserved = 0;
    record.highTaps = &high;
    record.highTapCount = static_cast<uint32_t>(high.size());
    record.highRateDelay = highRateDelay;
    record.cellId = static_cast<uint32_t>(physicalIndex) * DualRateFormat<Record>::cellStride;
    // Attenuation is positive downwards: 6 dB of it gives a gain of -6 dB.
    record.gainDb = -static_cast<double>(attenuation);
}

template <typename Record> bool countsFitArrays(const Record& r)
{
    // A count of zero needs no array, so a null pointer is fine there; otherwise putTaps would
    // read past the end or through null.
    return (r.highTapCount == 0 || (r.highTaps != nullptr && r.highTaps->size() >= r.highTapCount)) &&
           (r.lowTapCount == 0 || (r.lowTaps != nullptr && r.lowTaps->size() >= r.lowTapCount));
}
} // namespace

int32_t tapWord(float tap, int& clipped)
{
    // 1.0 becomes 0x20000000; 4.0 reaches 2^31 and is clipped, while -4.0 just fits. The sum must
    // stay in float: from 2^23 upwards it rounds by itself, so a product of 8388609 gives 8388610,
    // where double would give 8388609.
    return saturate(std::floor(tap * 536870912.0f + 0.5f), clipped);
}

int32_t gainWord(double gainDb, int& clipped)
{
    // 20 dB gives 10.0 and the word 83886080. A factor of 256, about 48.2 dB, is the first to
    // saturate.
    const auto linear = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    return saturate(std::floor(linear * 8388608.0f + 0.5f), clipped);
}

void fillFilterBlock(DFIIR::SFilterBlock& record, const Eigen_DSP::FloatArray& high,
                     const Eigen_DSP::FloatArray& low, int highRateDelay, int physicalIndex,
                     float attenuation)
{
    fillCommon(record, high, low, highRateDelay, physicalIndex, attenuation);
}

void fillFilterBlock(DFIIR2::SFilterBlock& record, const Eigen_DSP::FloatArray& high,
                     const Eigen_DSP::FloatArray& low, int highRateDelay, int physicalIndex,
                     float attenuation)
{
    fillCommon(record, high, low, highRateDelay, physicalIndex, attenuation);
    record.extraGain2Db = record.extraGain3Db = record.extraGain4Db = record.extraGain5Db = 0;
}

template <typename Record> uint64_t dualRateBlockSize(const std::vector<Record>& records)
{
    // Summed in 64 bits so that large tap counts cannot wrap and pass the capacity check.
    uint64_t size = headerBytes + uint64_t{DualRateFormat<Record>::descriptorBytes} * records.size();
    for (const Record& r : records)
        size += 4 * (uint64_t{r.highTapCount} + r.lowTapCount);
    return size;
}

template <typename Record>
juce::Result writeDualRateBlock(const std::vector<Record>& records, uint32_t fs, juce::MemoryBlock& block,
                                int& clipped)
{
    // Runs before anything is sized or allocated, because the writing loop trusts the counts.
    for (const Record& r : records)
        if (!countsFitArrays(r))
            return juce::Result::fail("OVFIR: Filter record counts more taps than it holds");
    const uint64_t size = dualRateBlockSize(records);
    // For the 9-stride format this is 132364 * 4 = 529456 bytes, and a block of exactly that size
    // is accepted. Staying below the limit also guarantees that the offsets fit their 32-bit
    // words.
    const uint64_t capacity = uint64_t{DualRateFormat<Record>::capacityWords} * 4;
    if (size > capacity)
        return juce::Result::fail("OVFIR: Filter block of " + juce::String(static_cast<juce::int64>(size)) +
                                  " bytes exceeds the device's capacity of " +
                                  juce::String(static_cast<juce::int64>(capacity)) + " bytes");
    std::vector<uint8_t> bytes;
    try
    {
        bytes.assign(static_cast<size_t>(size), 0);
    }
    catch (const std::bad_alloc&)
    {
        return juce::Result::fail("Out of memory");
    }

    // Counted locally so that a failure further down leaves the caller's total unchanged.
    int blockClipped = 0;
    std::copy(std::begin(blockMagic), std::end(blockMagic), bytes.begin());
    WordWriter out(bytes);
    out.skip(4);
    out.put(fs);
    out.put(static_cast<uint32_t>(records.size()));
    // Descriptors and taps are written in one pass: the taps go behind all descriptors.
    WordWriter taps(bytes);
    // With two 32-byte descriptors the taps start at 12 + 64 = 76.
    taps.skip(headerBytes + DualRateFormat<Record>::descriptorBytes * records.size());
    for (const Record& r : records)
    {
        // The position is read before putTaps advances it; swapped, the descriptor would point
        // behind its own taps.
        putDescriptor(out, r, static_cast<uint32_t>(taps.getPosition()), blockClipped);
        if (r.highTapCount > 0)
            taps.putTaps(*r.highTaps, r.highTapCount, blockClipped);
        if (r.lowTapCount > 0)
            taps.putTaps(*r.lowTaps, r.lowTapCount, blockClipped);
    }

    juce::MemoryBlock written(bytes.data(), bytes.size());
    // A size that differs means the copy could not be allocated, so it is reported before the
    // caller's block is touched.
    if (written.getSize() != bytes.size())
        return juce::Result::fail("Out of memory");
    block.swapWith(written);
    clipped += blockClipped;
    return juce::Result::ok();
}

// The templates are defined here and not in the header, so other code can link against these two
// record types alone. Another format needs its own DualRateFormat, putDescriptor overload and
// instantiations.
template uint64_t dualRateBlockSize(const std::vector<DFIIR::SFilterBlock>&);
template uint64_t dualRateBlockSize(const std::vector<DFIIR2::SFilterBlock>&);
template juce::Result writeDualRateBlock(const std::vector<DFIIR::SFilterBlock>&, uint32_t,
                                         juce::MemoryBlock&, int&);
template juce::Result writeDualRateBlock(const std::vector<DFIIR2::SFilterBlock>&, uint32_t,
                                         juce::MemoryBlock&, int&);

} // namespace ovrin::topology
