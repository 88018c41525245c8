/*
 * Builds filter blocks through the topology handlers and checks their layout, their failures and
 * the conversion from FIR to FIIR behind FIIRHandler. The responses come from decaying, wrapped in
 * a FirSource, and the options from a short text split by parameters. createMemoryBlock reports
 * through its juce::Result and fills the caller's block on success; the tests then read that block
 * as big-endian words or as floats.
 */
#include "DualRateHandlers.h"
#include "TestSources.h"
#include "TopologyImpl.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ovrin::topology;

namespace
{

// The envelope counts from start but the cosine from sample 0, so the first non-zero sample
// depends on start: for start 10 it is 0.4 * cos(0.5), about 0.351.
Eigen_DSP::FloatArray decaying(int length, int start)
{
    Eigen_DSP::FloatArray h = Eigen_DSP::FloatArray::Zero(length);
    for (int i = start; i < length; ++i)
        h[i] =
            0.4f * std::pow(0.995f, static_cast<float>(i - start)) * std::cos(0.05f * static_cast<float>(i));
    return h;
}

// Takes text such as "NbrOfFIRTaps=64;NbrOfIIRSections=4". A token without "=" becomes a key with
// an empty value.
juce::StringPairArray parameters(const juce::String& text)
{
    juce::StringPairArray result;
    for (const auto& pair : juce::StringArray::fromTokens(text, ";", ""))
        result.set(pair.upToFirstOccurrenceOf("=", false, false),
                   pair.fromFirstOccurrenceOf("=", false, false));
    return result;
}

// Reads four bytes, highest first, so 00 00 00 03 gives 3. The caller must keep offset + 4 within
// the block, as nothing is checked here.
uint32_t wordAt(const juce::MemoryBlock& block, size_t offset)
{
    const auto* b = static_cast<const uint8_t*>(block.getData()) + offset;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

const juce::PropertySet noSettings;

} // namespace

TEST(DualRateHandlers, RegisteredUnderTheirNames)
{
    using OVFIR = OVFIRHandler<DFIIR::SFilterBlock, DFIIR::SFilter>;
    const auto first = createTopology("OVFIR", {});
    const auto second = createTopology("ovfir2", {});
    EXPECT_NE(dynamic_cast<OVFIR*>(first.get()), nullptr);
    // The cast above would also accept a class derived from OVFIR, so the second form is ruled out
    // separately.
    EXPECT_EQ(dynamic_cast<OVFIR2Handler*>(first.get()), nullptr);
    EXPECT_NE(dynamic_cast<OVFIR2Handler*>(second.get()), nullptr);
}

TEST(DualRateHandlers, BuildBothBlockFormsFromASource)
{
    const test_sources::FirSource source({decaying(6000, 500), decaying(6000, 700), decaying(6000, 300)});
    // The stride is one more than the descriptor's length in 4-byte words: 32 / 4 + 1 = 9 and 48 /
    // 4 + 1 = 13. The descriptors' first words are therefore 0, 9, 18 or 0, 13, 26.
    for (const auto& [name, descriptorBytes, stride] :
         {std::tuple{"OVFIR", 32u, 9u}, std::tuple{"OVFIR2", 48u, 13u}})
    {
        const auto handler = createTopology(name, {});
        juce::MemoryBlock block;
        const auto result =
            handler->createMemoryBlock(&source, parameters("NbrOfFIRTaps=256"), 48000, &block, noSettings);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        // A 12-byte header, then a descriptor and eight bytes per tap for each of the three
        // channels: 6252 bytes for OVFIR and 6300 for OVFIR2.
        ASSERT_EQ(block.getSize(), 12u + 3u * (descriptorBytes + 8u * 256u)) << name;
        EXPECT_EQ(wordAt(block, 8), 3u);
        for (unsigned k = 0; k < 3; ++k)
            EXPECT_EQ(wordAt(block, 12 + k * descriptorBytes), k * stride) << name;
        EXPECT_EQ(handler->numOfFIRtapsNeeded({}, 44101), 22050);
        // Without a latency parameter the answer is 256 samples, 256 / 48000 s; latency=480 gives
        // 480 / 48000 s, or 10 ms.
        EXPECT_NEAR(handler->latencyInMilliseconds({}, 48000), 5.3333, 1e-4);
        EXPECT_FLOAT_EQ(handler->latencyInMilliseconds(parameters("latency=480"), 48000), 10.0f);

        juce::MemoryBlock untouched("old", 3);
        EXPECT_TRUE(
            handler->createMemoryBlock(nullptr, parameters("NbrOfFIRTaps=256"), 48000, &untouched, noSettings)
                .failed());
        // StringPairArray ignores the case of keys by default, so it is the handler that insists
        // on the exact spelling. A failed call must leave the caller's block as it was.
        EXPECT_TRUE(
            handler->createMemoryBlock(&source, parameters("nbroffirtaps=256"), 48000, &untouched, noSettings)
                .failed());
        EXPECT_EQ(untouched, juce::MemoryBlock("old", 3));
    }
}

/** A source whose responses cannot be had. */
class FailingSource : public test_sources::FirSource
{
public:
    FailingSource() : FirSource({Eigen_DSP::FloatArray::Zero(100)}) {}
    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned, unsigned) const override
    {
        throw std::runtime_error("response not available");
    }
};

// The exception must not leave createMemoryBlock: its text becomes the error message and the old
// block stays.
TEST(DualRateHandlers, SourceFailuresBecomeTheResult)
{
    const FailingSource source;
    juce::MemoryBlock block("old", 3);
    const auto result =
        createTopology("OVFIR2", {})
            ->createMemoryBlock(&source, parameters("NbrOfFIRTaps=64"), 48000, &block, noSettings);
    EXPECT_EQ(result.getErrorMessage(), "response not available");
    EXPECT_EQ(block, juce::MemoryBlock("old", 3));
}

TEST(Fir2FiirConversion, FiirHandlerConvertsFirOnlySources)
{
    const test_sources::FirSource source({decaying(4800, 10)});
    FIIRHandler handler({});
    juce::MemoryBlock block;
    const auto result = handler.createMemoryBlock(&source, parameters("NbrOfFIRTaps=64;NbrOfIIRSections=4"),
                                                  48000, &block, noSettings);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    ASSERT_EQ(block.getSize(), (64u + 16u) * 4u);
    const auto* values = static_cast<const float*>(block.getData());
    // The FIR taps open the block as exact copies of the response. Index 10 is the first non-zero
    // sample, so the comparison is not just zero against zero.
    EXPECT_EQ(values[10], source.getFIRForChannel(0, 0)[10]);
    bool anySection = false;
    for (int i = 64; i < 80; ++i)
        anySection = anySection || values[i] != 0.0f;
    EXPECT_TRUE(anySection);
}

TEST(Fir2FiirConversion, RefusesCountsOutsideItsRange)
{
    const auto conversion = fir2fiirConversion();
    ASSERT_TRUE(conversion);
    const Eigen_DSP::FloatArray fir = decaying(2000, 0);
    EXPECT_THROW(conversion(fir, 64, 0, 48000.0), std::invalid_argument);
    EXPECT_THROW(conversion(fir, 64, 257, 48000.0), std::invalid_argument);
    // A tap count equal to the response length is refused, as nothing would be left for the
    // sections to model.
    EXPECT_THROW(conversion(fir, 2000, 4, 48000.0), std::invalid_argument);
    EXPECT_THROW(conversion(fir, 1500, 4, 1000.0), std::invalid_argument);
    EXPECT_THROW(conversion(fir, -1, 4, 48000.0), std::invalid_argument);
}
