/*
 * Converts a FIIR filter to text and back through a memory block with two counts, the taps and the
 * section coefficients. Reading checks the text's length prefix first, then the counts against the
 * decoded block, and only then creates a filter. Taps go in before sections, and the sections are
 * prepared last.
 */
#include "model/records/FiirText.h"

#include <cstring>

namespace ovrin
{
namespace
{
constexpr size_t headerBytes = 8;
constexpr size_t sectionBytes = 4 * sizeof(float);

/** The byte count of a JUCE base-64 text, when its prefix is plain digits and the characters
    after the "." can hold that many bytes; -1 otherwise. */
int64_t checkedBase64Length(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    // Rejects a missing dot, an empty prefix and one of more than ten digits.
    if (dot <= 0 || dot > 10)
        return -1;
    const auto digits = text.substring(0, dot);
    if (!digits.containsOnly("0123456789"))
        return -1;
    const int64_t count = digits.getLargeIntValue();
    const int64_t payloadChars = text.length() - dot - 1;
    // Each character carries 6 bits, rounded up to whole bytes: 11 characters give (66 + 7) / 8 =
    // 9, so a count of 8 passes and 10 fails.
    if (count > (payloadChars * 6 + 7) / 8)
        return -1;
    return count;
}

void appendUint32(juce::MemoryBlock& block, uint32_t value)
{
    const uint32_t le = juce::ByteOrder::swapIfBigEndian(value);
    block.append(&le, sizeof le);
}

uint32_t readUint32(const char* bytes)
{
    // memcpy avoids a misaligned read, since the bytes need not be aligned for a uint32_t.
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return juce::ByteOrder::swapIfBigEndian(value);
}
} // namespace

juce::String fiirToText(const FiirFilterState* filter)
{
    if (filter == nullptr || filter->magic != fiirMagicInUse)
        return {};
    const uint32_t taps = filter->firLength;
    const uint32_t sections = filter->sectionCount;
    if (taps == 0 && sections == 0)
        return {};

    juce::MemoryBlock block;
    appendUint32(block, taps);
    appendUint32(block, sections);
    if (taps > 0)
        block.append(filter->taps[0], taps * sizeof(float));
    // Sections lie fiirSectionFloats apart in memory, but only the first four floats of each are
    // written.
    for (uint32_t s = 0; s < sections; ++s)
        block.append(filter->sections + s * fiirSectionFloats, sectionBytes);
    return block.toBase64Encoding();
}

FiirFilterState* fiirFromText(const juce::String& text)
{
    if (text.isEmpty())
        return nullptr;
    const int64_t length = checkedBase64Length(text);
    // A shorter block could not hold both counts, which are read below without another check.
    if (length < static_cast<int64_t>(headerBytes))
        return nullptr;

    juce::MemoryBlock block;
    if (!block.fromBase64Encoding(text))
        return nullptr;
    const auto* bytes = static_cast<const char*>(block.getData());
    // The counts are widened to 64 bits so that the size sum cannot wrap. Two taps and one section
    // need 8 + 8 + 16 = 32 bytes.
    const uint64_t taps = readUint32(bytes);
    const uint64_t sections = readUint32(bytes + 4);
    // Bytes after what the counts need are not part of the filter and are not read.
    if (headerBytes + taps * sizeof(float) + sections * sectionBytes > block.getSize())
        return nullptr;

    FiirFilterState* filter = fiirCreate();
    if (filter == nullptr)
        return nullptr;

    std::vector<float> tapValues(taps);
    if (taps > 0)
        std::memcpy(tapValues.data(), bytes + headerBytes, taps * sizeof(float));
    const float none = 0.0f;
    // data() of an empty vector may be null, so with no taps the address of a real float is passed
    // along with count 0.
    bool ok = fiirSetFIR(filter, taps > 0 ? tapValues.data() : &none, static_cast<unsigned>(taps));

    const char* sectionData = bytes + headerBytes + taps * sizeof(float);
    for (uint64_t s = 0; ok && s < sections; ++s)
    {
        float c[4];
        std::memcpy(c, sectionData + s * sectionBytes, sectionBytes);
        ok = fiirAddSection(filter, c[0], c[1], c[2], c[3]);
    }
    if (ok)
        ok = fiirPrepareSections(filter);
    if (!ok)
    {
        // Drops the reference from fiirCreate, so a failed set-up leaves no filter behind.
        fiirRelease(filter);
        return nullptr;
    }
    return filter;
}
} // namespace ovrin
