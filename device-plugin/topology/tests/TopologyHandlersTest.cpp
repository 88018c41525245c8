/*
 * Tests the FIR and FIIR handlers that turn per-channel filter data into one flat block of floats
 * for a device. A test builds a source, passes it with parsed parameters to createMemoryBlock and
 * checks both the returned result and the block. The FIIR tests cover two routes into the block:
 * ready coefficients copied into place, and FIR responses split by a conversion callback that the
 * test supplies. Several tests fill the block with "old" first, so that a success has to replace
 * the content and a refusal has to leave it.
 */
#include "TopologyImpl.h"

#include "ParseString.h"
#include "TestSources.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace ovrin::topology;
using Eigen_DSP::FloatArray;

namespace
{
// The ramp makes a value tell its own place: counting(2, 100) is 100, 101. With a different offset
// per channel, a swapped channel or a shifted tap shows up in the compared floats.
FloatArray counting(int n, float offset)
{
    FloatArray x(n);
    for (int i = 0; i < n; ++i)
        x[i] = offset + static_cast<float>(i);
    return x;
}

std::vector<float> floatsOf(const juce::MemoryBlock& block)
{
    // The division drops bytes after the last whole float, so a wrong block size can go unnoticed
    // here and has to be checked on the block itself.
    std::vector<float> values(block.getSize() / sizeof(float));
    // Copying the bytes avoids reading the block through a float pointer, which would depend on
    // its alignment.
    std::memcpy(values.data(), block.getData(), values.size() * sizeof(float));
    return values;
}

// Only the first value of a section varies: fiir(4, 2, 10) has taps 10 to 13 and sections that
// start with 10.0 and 10.1, which keeps the sections distinguishable in the block.
FIIRCoefficients fiir(int taps, int sections, float offset)
{
    FIIRCoefficients c;
    c.taps = counting(taps, offset);
    for (int s = 0; s < sections; ++s)
        c.sections.push_back({offset + 0.1f * s, 0.2f, 0.3f, 0.4f});
    return c;
}

const juce::PropertySet noSettings;

struct RegistryCase
{
    const char* name;
    const char* handler; // "FIR", "FIIR" or "" for none
};

// GoogleTest finds this overload through the argument's namespace and prints the name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const RegistryCase& value, std::ostream* out)
{
    *out << value.name;
}

class RegistryTest : public ::testing::TestWithParam<RegistryCase>
{
};

TEST_P(RegistryTest, FindsHandlersByNameIgnoringCase)
{
    const auto handler = createTopology(GetParam().name, {});
    const std::string expected = GetParam().handler;
    // A dynamic_cast of a null pointer gives null, so the two casts below also hold for names that
    // must find no handler.
    EXPECT_EQ(handler == nullptr, expected.empty());
    EXPECT_EQ(dynamic_cast<FIRHandler*>(handler.get()) != nullptr, expected == "FIR");
    EXPECT_EQ(dynamic_cast<FIIRHandler*>(handler.get()) != nullptr, expected == "FIIR");
}

// Besides mixed case, the names pin that a trailing space is not trimmed and that a mere prefix
// such as "FI" finds nothing.
INSTANTIATE_TEST_SUITE_P(Names, RegistryTest,
                         ::testing::Values(RegistryCase{"fiir", "FIIR"}, RegistryCase{"FIIR", "FIIR"},
                                           RegistryCase{"Fir", "FIR"}, RegistryCase{"FIIR ", ""},
                                           RegistryCase{"", ""}, RegistryCase{"FI", ""}),
                         [](const auto& info)
                         {
                             std::string name = info.param.name;
                             // A test name may hold letters, digits and underscores, so "FIIR "
                             // becomes Name_FIIR_. The prefix below keeps the suffix from being
                             // empty for the empty name.
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return "Name_" + name;
                         });

TEST(FIRHandlerTest, WritesTheTapsOfEveryChannelInOrder)
{
    // The second channel's response is shorter than the block asks for, the third is empty.
    test_sources::FirSource source({counting(6, 0.0f), counting(2, 100.0f), FloatArray()});
    FIRHandler handler;
    // Three bytes of old content show that the handler replaces the block rather than appending to
    // it.
    juce::MemoryBlock block("old", 3);
    const auto result = handler.createMemoryBlock(&source, utility::text::parseString("NbrOfFIRTaps=4"),
                                                  48000, &block, noSettings);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // 3 channels of 4 taps at 4 bytes each make 48 bytes; the empty third channel still takes its
    // full share.
    EXPECT_EQ(block.getSize(), 48u);
    // Channel 0 is cut from 6 values to 4, channel 1 is filled up with two zeros, and channel 2 is
    // zeros throughout.
    EXPECT_THAT(floatsOf(block), ::testing::ElementsAre(0, 1, 2, 3, 100, 101, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(handler.numOfFIRtapsNeeded(utility::text::parseString("NbrOfFIRTaps=4"), 48000), 4);
    // Without the parameter the count is 0 here, whereas createMemoryBlock reports a missing
    // parameter as an error.
    EXPECT_EQ(handler.numOfFIRtapsNeeded({}, 48000), 0);
    EXPECT_EQ(handler.latencyInMilliseconds(utility::text::parseString("NbrOfFIRTaps=4"), 96000), 0.0f);
}

TEST(FIRHandlerTest, RefusesMissingAndOversizedCounts)
{
    test_sources::FirSource source({counting(6, 0.0f)});
    FIRHandler handler;
    juce::MemoryBlock block("old", 3);
    auto result = handler.createMemoryBlock(&source, utility::text::parseString("NbrOfFirTaps=4"), 48000,
                                            &block, noSettings);
    EXPECT_EQ(result.getErrorMessage(), "Required topology parameter not found") << "keys are case-sensitive";
    // At 4 bytes a tap this asks for 8,000,000,000 bytes for the single channel, more than a
    // 32-bit size can hold. The handler has to refuse it before touching the block.
    result = handler.createMemoryBlock(&source, utility::text::parseString("NbrOfFIRTaps=2000000000"), 48000,
                                       &block, noSettings);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(block, juce::MemoryBlock("old", 3)) << "a refusal leaves the block alone";

    // The key is present but its text is not a number. That counts as a request for 0 taps, so the
    // call succeeds and this time the old content is gone.
    result = handler.createMemoryBlock(&source, utility::text::parseString("NbrOfFIRTaps=x"), 48000, &block,
                                       noSettings);
    EXPECT_TRUE(result.wasOk());
    EXPECT_EQ(block.getSize(), 0u) << "text that is no number reads as 0 taps";
}

TEST(FIIRHandlerTest, CopiesReadyCoefficientsIntoFixedWindows)
{
    // Channel 1 has fewer taps and sections than the device takes: the rest of its window is zero.
    test_sources::FiirSource source({fiir(4, 2, 10.0f), fiir(3, 1, 20.0f)});
    // The source delivers finished coefficients, so no conversion callback is needed for this
    // handler.
    FIIRHandler handler({});
    juce::MemoryBlock block;
    const auto result = handler.createMemoryBlock(
        &source, utility::text::parseString("NbrOfFIRTaps=4;NbrOfIIRSections=2"), 48000, &block, noSettings);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // A window holds 4 taps and 2 sections of 4 floats, which is 12 floats or 48 bytes per
    // channel.
    ASSERT_EQ(block.getSize(), 2u * 48u);
    // Sections start at a fixed place after the taps: channel 1 has 3 taps, yet its section still
    // begins at the fifth float of its window. FloatEq allows for rounding in values such as 10.0f
    // + 0.1f.
    EXPECT_THAT(floatsOf(block),
                ::testing::Pointwise(::testing::FloatEq(),
                                     std::vector<float>{10,    11,   12,   13,   10.0f, 0.2f, 0.3f, 0.4f,
                                                        10.1f, 0.2f, 0.3f, 0.4f, 20,    21,   22,   0,
                                                        20.0f, 0.2f, 0.3f, 0.4f, 0,     0,    0,    0}));
}

TEST(FIIRHandlerTest, RefusesCoefficientsLargerThanTheDevice)
{
    juce::MemoryBlock block("old", 3);
    const auto parameters = utility::text::parseString("NbrOfFIRTaps=4096;NbrOfIIRSections=30");
    // One tap too many on the first channel, with the section count exactly at the limit, shows
    // that reaching the limit is accepted and passing it is not.
    test_sources::FiirSource first({fiir(4097, 30, 0.0f), fiir(10, 1, 0.0f)});
    auto result = FIIRHandler({}).createMemoryBlock(&first, parameters, 48000, &block, noSettings);
    EXPECT_EQ(result.getErrorMessage(), "FIIR taps/sections mismatch: FIIR(4097/30) vs. Device (4096/30)");

    // Here the first channel fits and the second has one section too many, so the message must
    // carry the second channel's counts.
    test_sources::FiirSource later({fiir(10, 1, 0.0f), fiir(100, 31, 0.0f)});
    result = FIIRHandler({}).createMemoryBlock(&later, parameters, 48000, &block, noSettings);
    EXPECT_EQ(result.getErrorMessage(), "FIIR taps/sections mismatch: FIIR(100/31) vs. Device (4096/30)")
        << "every channel is compared, not only the first";
    EXPECT_EQ(block, juce::MemoryBlock("old", 3));

    // The tap count alone is not enough; leaving out the section count gives its own message,
    // before any comparison of sizes is reported.
    result = FIIRHandler({}).createMemoryBlock(&later, utility::text::parseString("NbrOfFIRTaps=4096"), 48000,
                                               &block, noSettings);
    EXPECT_EQ(result.getErrorMessage(), "Required topology parameters not found");
    result = FIIRHandler({}).createMemoryBlock(
        &later, utility::text::parseString("NbrOfFIRTaps=4;NbrOfIIRSections=-1"), 48000, &block, noSettings);
    EXPECT_TRUE(result.failed());
    EXPECT_EQ(block, juce::MemoryBlock("old", 3));
}

// A channel's response is longer than the 4 taps except for channel 3, so four of the five
// channels go through the conversion callback while channel 3 bypasses it.
TEST(FIIRHandlerTest, ConvertsFirOnlySourcesOnAPoolWithProgress)
{
    constexpr int channels = 5;
    std::vector<FloatArray> responses;
    for (int c = 0; c < channels; ++c)
        responses.push_back(counting(100, 100.0f * c));
    responses[3] = counting(3, 300.0f); // no longer than the taps: sent as taps alone
    test_sources::FirSource source(responses);

    // The conversions may run on several threads at once, hence the atomic counter. The progress
    // variables below are plain because progress is expected on the calling thread.
    std::atomic<int> conversions = 0;
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<float> fractions;
    bool progressOnCaller = true;
    FIIRHandler handler(
        [&](float fraction, const juce::String&)
        {
            progressOnCaller = progressOnCaller && std::this_thread::get_id() == caller;
            fractions.push_back(fraction);
            return false; // a conversion cannot be cancelled
        },
        [&](const FloatArray& fir, int taps, int sections, double rate)
        {
            ++conversions;
            EXPECT_EQ(rate, 96000.0);
            FIIRCoefficients c;
            c.taps = fir.head(taps);
            // The first value after the taps goes into the section, which proves that the callback
            // received the whole response: for channel 2, fir[4] is 204.
            c.sections.assign(static_cast<std::size_t>(sections), {fir[taps], 0.5f, 1.0f, 0.0f});
            return c;
        });
    juce::MemoryBlock block;
    const auto result = handler.createMemoryBlock(
        &source, utility::text::parseString("NbrOfFIRTaps=4;NbrOfIIRSections=1"), 96000, &block, noSettings);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(conversions, channels - 1);
    // A window is 4 taps plus one section of 4 floats, 32 bytes, so channel 2 occupies floats 16
    // to 23 and channel 3 floats 24 to 31.
    ASSERT_EQ(block.getSize(), channels * 32u);
    const auto values = floatsOf(block);
    EXPECT_THAT(std::vector<float>(values.begin() + 16, values.begin() + 24),
                ::testing::ElementsAre(200, 201, 202, 203, 204, 0.5f, 1.0f, 0.0f));
    EXPECT_THAT(std::vector<float>(values.begin() + 24, values.begin() + 32),
                ::testing::ElementsAre(300, 301, 302, 0, 0, 0, 0, 0));

    EXPECT_TRUE(progressOnCaller);
    // An assertion rather than an expectation, since front() and back() below must not be called
    // on an empty vector.
    ASSERT_GE(fractions.size(), 2u);
    EXPECT_EQ(fractions.front(), 0.0f);
    EXPECT_EQ(fractions.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // The need follows from the sample rate, not from the parameters: 22050 taps are half a second
    // at 44100.
    EXPECT_EQ(handler.numOfFIRtapsNeeded({}, 44100), 22050);
}

TEST(FIIRHandlerTest, ConversionFailuresAndAbsentConversionAreReported)
{
    test_sources::FirSource source({counting(100, 0.0f), counting(100, 0.0f)});
    const auto parameters = utility::text::parseString("NbrOfFIRTaps=4;NbrOfIIRSections=1");
    juce::MemoryBlock block("old", 3);
    auto result = FIIRHandler({}, {}).createMemoryBlock(&source, parameters, 48000, &block, noSettings);
    EXPECT_EQ(result.getErrorMessage(), "FIR to FIIR conversion is not available");

    // An exception thrown inside the callback has to come back as a failed result instead of
    // leaving createMemoryBlock.
    FIIRHandler failing(
        {}, [](const FloatArray&, int, int, double) -> FIIRCoefficients { throw std::bad_alloc(); });
    result = failing.createMemoryBlock(&source, parameters, 48000, &block, noSettings);
    // Both channels fail, so the comparison stops before the channel number and does not depend on
    // which one is reported.
    EXPECT_THAT(result.getErrorMessage().toStdString(),
                ::testing::StartsWith("FIR to FIIR conversion of channel"));
    EXPECT_EQ(block, juce::MemoryBlock("old", 3));

    // Without channels the block is empty and progress hears 0 once.
    test_sources::FirSource none({});
    std::vector<float> fractions;
    // push_back returns nothing, so the comma expression supplies the true that the callback must
    // return.
    FIIRHandler handler([&](float f, const juce::String&) { return fractions.push_back(f), true; },
                        [](const FloatArray&, int, int, double) { return FIIRCoefficients{}; });
    result = handler.createMemoryBlock(&none, parameters, 48000, &block, noSettings);
    EXPECT_TRUE(result.wasOk());
    EXPECT_EQ(block.getSize(), 0u);
    EXPECT_THAT(fractions, ::testing::ElementsAre(0.0f));
}

// Channel 0 works and channel 1 throws, so a handler meets the failure after it has already
// fetched one good response.
class ThrowingSource : public test_sources::FirSource
{
public:
    ThrowingSource() : FirSource({FloatArray::Zero(100), FloatArray::Zero(100)}) {}
    const FloatArray& getFIRForChannel(unsigned channel, unsigned rate) const override
    {
        if (channel == 1)
            throw std::logic_error("Not implemented!!");
        return FirSource::getFIRForChannel(channel, rate);
    }
};

// The exception's text must arrive unchanged as the error message, for the plain FIR path as well
// as for the one with a conversion.
TEST(TopologyHandlersTest, SourceFailuresBecomeTheResult)
{
    ThrowingSource source;
    juce::MemoryBlock block("old", 3);
    EXPECT_EQ(FIRHandler()
                  .createMemoryBlock(&source, utility::text::parseString("NbrOfFIRTaps=4"), 48000, &block,
                                     noSettings)
                  .getErrorMessage(),
              "Not implemented!!");
    FIIRHandler converting({},
                           [](const FloatArray& fir, int taps, int, double) {
                               return FIIRCoefficients{fir.head(taps), {}};
                           });
    EXPECT_EQ(converting
                  .createMemoryBlock(&source, utility::text::parseString("NbrOfFIRTaps=4;NbrOfIIRSections=1"),
                                     48000, &block, noSettings)
                  .getErrorMessage(),
              "Not implemented!!");
    EXPECT_EQ(block, juce::MemoryBlock("old", 3));
    EXPECT_TRUE(FIRHandler().createMemoryBlock(nullptr, {}, 48000, &block, noSettings).failed());
}

// Channel 1's response fails only after channel 0's could have been converted: no conversion
// starts, so none is still running while the failure leaves the handler.
TEST(FIIRHandlerTest, ASourceFailureComesBeforeAnyConversion)
{
    // The delay gives a conversion of channel 0 time to start if the handler were to launch it
    // before all responses are fetched; without it the count below could be 0 by luck.
    class LateFailure : public ThrowingSource
    {
    public:
        const FloatArray& getFIRForChannel(unsigned channel, unsigned rate) const override
        {
            if (channel == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return ThrowingSource::getFIRForChannel(channel, rate);
        }
    } source;
    std::atomic<int> conversions = 0;
    FIIRHandler converting({},
                           [&conversions](const FloatArray& fir, int taps, int, double)
                           {
                               ++conversions;
                               return FIIRCoefficients{fir.head(taps), {}};
                           });
    juce::MemoryBlock block("old", 3);
    EXPECT_EQ(converting
                  .createMemoryBlock(&source, utility::text::parseString("NbrOfFIRTaps=4;NbrOfIIRSections=1"),
                                     48000, &block, noSettings)
                  .getErrorMessage(),
              "Not implemented!!");
    EXPECT_EQ(conversions, 0);
    EXPECT_EQ(block, juce::MemoryBlock("old", 3));
}

} // namespace
