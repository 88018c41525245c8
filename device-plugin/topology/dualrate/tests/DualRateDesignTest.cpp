/*
 * Drives createDualRateBlock from a fake filter source through to the bytes of the block, with
 * impulses as channel responses so that the position of each peak is known exactly. The fake
 * records what the design logs, and tests look messages up by level and opening text beside the
 * returned result. Numbers are read back from the block as big-endian words at fixed offsets. The
 * cases cover finished blocks, refusals that leave the block alone, the start limit, dump files
 * and the latency.
 */
#include "DualRateDesign.h"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

using namespace ovrin::topology;

namespace
{

/** A filter source with the operations the dual-rate design reads, recording its log. */
struct FakeSource
{
    // The tests pass levels to logged as plain numbers, so the order counts: info is 2, warning 3
    // and error 4.
    enum LogLevel
    {
        trace,
        debug,
        info,
        warning,
        error
    };
    struct Channel
    {
        unsigned physicalIndex;
        double maxGain;
        Eigen_DSP::FloatArray response;
        juce::String name;
    };

    std::vector<Channel> channels;
    // Mutable because log is const: a source held as const must still record its lines.
    mutable std::vector<std::pair<int, juce::String>> lines;

    unsigned noOfChannels() const { return static_cast<unsigned>(channels.size()); }
    unsigned getPhysicalChannelIndex(unsigned k) const { return channels[k].physicalIndex; }
    double getMaxGain(unsigned k) const { return channels[k].maxGain; }
    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned k, unsigned) const { return channels[k].response; }
    juce::String getChannelName(unsigned k) const { return channels[k].name; }
    void log(LogLevel level, const juce::String& text) const
    {
        lines.emplace_back(static_cast<int>(level), text);
    }

    bool logged(int level, const juce::String& start) const
    {
        // The level must match exactly but the text only in its opening, so a test can leave out
        // the part that varies.
        for (const auto& [l, text] : lines)
            if (l == level && text.startsWith(start))
                return true;
        return false;
    }
};

// One nonzero sample at index at, which must lie in 0 to length - 1.
Eigen_DSP::FloatArray impulseAt(int length, int at, float value = 0.5f)
{
    Eigen_DSP::FloatArray h = Eigen_DSP::FloatArray::Zero(length);
    h[at] = value;
    return h;
}

/** Two channels that peak early enough for 512 taps (from sample 86 at the latest, the limit on
    the high-rate start of 512 taps, to 597); the second peaks at lateSecond when given. */
FakeSource twoChannels(double gain0, double gain1, int lateSecond = 400)
{
    FakeSource source;
    source.channels.push_back({2, gain0, impulseAt(8000, 300), "Left"});
    source.channels.push_back({5, gain1, impulseAt(8000, lateSecond), "Right"});
    return source;
}

juce::StringPairArray tapsParameter(const juce::String& value, const juce::String& key = "NbrOfFIRTaps")
{
    juce::StringPairArray parameters;
    parameters.set(key, value);
    return parameters;
}

// Joins four bytes, most significant first; offset + 4 must not pass the block's end.
uint32_t wordAt(const juce::MemoryBlock& block, size_t offset)
{
    const auto* b = static_cast<const uint8_t*>(block.getData()) + offset;
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

} // namespace

TEST(DualRateDesign, BuildsAnOvfir2BlockWithTheCommonAttenuation)
{
    const FakeSource source = twoChannels(6.0, 2.0);
    juce::MemoryBlock block;
    const juce::Result result = createDualRateBlock<DFIIR2::SFilterBlock>(
        source, tapsParameter("512"), 48000, block, juce::PropertySet(), nullptr);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // A 12-byte header, then for each of the two channels a 48-byte record and 8 bytes per
    // requested tap: 12 + 2 x 4144 = 8300.
    ASSERT_EQ(block.getSize(), 12u + 2u * (48u + 8u * 512u));
    EXPECT_EQ(wordAt(block, 4), 48000u);
    EXPECT_EQ(wordAt(block, 8), 2u);
    EXPECT_EQ(wordAt(block, 12), 26u);      // cell id of physical index 2
    EXPECT_EQ(wordAt(block, 16), 4204263u); // -6 dB
    for (size_t word = 2; word <= 5; ++word)
        EXPECT_EQ(wordAt(block, 12 + 4 * word), 0x800000u);
    // The second record follows straight after the first one's 48 bytes, not after its taps; its
    // cell id is 5 x 13 = 65.
    EXPECT_EQ(wordAt(block, 12 + 48), 65u);
    EXPECT_TRUE(source.logged(2, "OVFIR: SR = 48000, Channels = 2 (2,5), FIR length = 512"));
    EXPECT_FALSE(source.logged(2, "OVFIR: Dumping files to path '"));
}

// An empty source is no error: with a valid tap count the result is the header alone.
TEST(DualRateDesign, NoChannelsGiveTheHeader)
{
    const FakeSource source;
    juce::MemoryBlock block;
    ASSERT_TRUE(createDualRateBlock<DFIIR::SFilterBlock>(source, tapsParameter("1024"), 44100, block,
                                                         juce::PropertySet(), nullptr)
                    .wasOk());
    EXPECT_EQ(block.getSize(), 12u);
}

TEST(DualRateDesign, AttenuationFollowsTheSetting)
{
    // The largest gain is 6 dB, so a setting of 3 limits the attenuation to 3 dB: 0.707946 x 2^23
    // is about 5938680. A setting of -6 makes the attenuation negative, which turns the gain word
    // into a boost, 1.995262 x 2^23.
    for (const auto& [setting, expected] : {std::pair{juce::String("3"), 5938680u},    // -3 dB
                                            std::pair{juce::String("-6"), 16737474u}}) // +6 dB
    {
        const FakeSource source = twoChannels(6.0, 2.0);
        juce::PropertySet settings;
        settings.setValue("MaxFilterAttenuation", setting);
        juce::MemoryBlock block;
        ASSERT_TRUE(createDualRateBlock<DFIIR::SFilterBlock>(source, tapsParameter("512"), 48000, block,
                                                             settings, nullptr)
                        .wasOk());
        EXPECT_EQ(wordAt(block, 16), expected) << setting;
    }
}

struct RefusalCase
{
    const char* name;
    juce::StringPairArray parameters;
    const char* message;
};

class DualRateDesignRefuses : public ::testing::TestWithParam<RefusalCase>
{
};

// The block starts with known bytes, so a write made before the refusal would show; the failure
// must also be logged as an error, not just returned.
TEST_P(DualRateDesignRefuses, LeavingTheBlockUnchanged)
{
    const FakeSource source = twoChannels(0.0, 0.0);
    const juce::MemoryBlock before("untouched", 9);
    juce::MemoryBlock block = before;
    const juce::Result result = createDualRateBlock<DFIIR::SFilterBlock>(source, GetParam().parameters, 48000,
                                                                         block, juce::PropertySet(), nullptr);
    EXPECT_TRUE(result.failed());
    EXPECT_TRUE(result.getErrorMessage().startsWith(GetParam().message)) << result.getErrorMessage();
    EXPECT_EQ(block, before);
    EXPECT_TRUE(source.logged(4, "OVFIR:"));
}

// A default juce::StringPairArray compares keys without regard to case, yet nbrOfFIRTaps must
// count as missing: the exact spelling decides. Zero, a negative number and text that is no number
// share one message.
INSTANTIATE_TEST_SUITE_P(
    Cases, DualRateDesignRefuses,
    ::testing::Values(
        RefusalCase{"missing", juce::StringPairArray(), "Required topology parameter not found"},
        RefusalCase{"otherCase", tapsParameter("1024", "nbrOfFIRTaps"),
                    "Required topology parameter not found"},
        RefusalCase{"zero", tapsParameter("0"), "OVFIR: NbrOfFIRTaps must be a positive number"},
        RefusalCase{"notANumber", tapsParameter("many"), "OVFIR: NbrOfFIRTaps must be"},
        RefusalCase{"negative", tapsParameter("-5"), "OVFIR: NbrOfFIRTaps must be"},
        RefusalCase{"beyondCapacity", tapsParameter("100000000"), "OVFIR: 2 channels of 100000000"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DualRateDesign, WarnsAboutTheCutLimitAndClippedTaps)
{
    // The impulse of 5.0 lies beyond the tap range of -4 to just under 4, which brings on the
    // clipping warning, and its late peak brings on the limit warning. Neither stops the block
    // from being built.
    FakeSource source;
    // From 1200 the stretch would start at 791; held at 470, its 1024 taps still hold the peak.
    source.channels.push_back({0, 0.0, impulseAt(8000, 1200, 5.0f), "Loud"});
    juce::MemoryBlock block;
    ASSERT_TRUE(createDualRateBlock<DFIIR::SFilterBlock>(source, tapsParameter("1024"), 48000, block,
                                                         juce::PropertySet(), nullptr)
                    .wasOk());
    EXPECT_TRUE(source.logged(3, "OVFIR: Offset == maxoffset, HR filter cutout possibly failed"));
    EXPECT_TRUE(source.logged(3, "Total no of clipped coefficients: "));
    EXPECT_EQ(wordAt(block, 12 + 8), 470u + 298u); // delay at the cut limit
}

// A channel peaking after the last high-rate tap the limited start reaches (sample 597 for 512
// taps) would be played without its high band: the block is refused, in both formats, and says
// which channel at which rate.
TEST(DualRateDesign, RefusesAChannelTheCutLimitWouldCutOff)
{
    // The first channel's peak at 300 lies within samples 86 to 597, but 900 does not, so the
    // message must name 'Right'. Left free, that channel's stretch would start at 696 and run to
    // 1207.
    const FakeSource source = twoChannels(0.0, 0.0, 900);
    for (const bool second : {false, true})
    {
        const juce::MemoryBlock before("untouched", 9);
        juce::MemoryBlock block = before;
        const juce::Result result =
            second ? createDualRateBlock<DFIIR2::SFilterBlock>(source, tapsParameter("512"), 48000, block,
                                                               juce::PropertySet(), nullptr)
                   : createDualRateBlock<DFIIR::SFilterBlock>(source, tapsParameter("512"), 48000, block,
                                                              juce::PropertySet(), nullptr);
        ASSERT_TRUE(result.failed()) << second;
        EXPECT_EQ(result.getErrorMessage(),
                  "OVFIR: channel 'Right' (output 5) at 48000 Hz peaks too late for the device's 512 "
                  "high-rate taps: its high band needs them from sample 696, the device takes them from "
                  "sample 86 at the latest, and would play the filter cut off above about 1 kHz");
        EXPECT_EQ(block, before);
        EXPECT_TRUE(source.logged(4, result.getErrorMessage()));
    }
}

TEST(DualRateDesign, DumpsEveryChannelIntoBlobPath)
{
    // The process id and the search for an unused name keep parallel runs apart. The folder does
    // not exist yet, so the dump has to create it.
    const juce::File folder =
        juce::File::getSpecialLocation(juce::File::tempDirectory)
            .getNonexistentChildFile("velumo-dualrate-design-" + juce::String(::getpid()), "", false);
    juce::PropertySet settings;
    settings.setValue("BlobPath", folder.getFullPathName());
    const FakeSource source = twoChannels(0.0, 0.0);
    juce::MemoryBlock block;
    const auto sweep = [](uint32_t)
    {
        // Constant is a lazy Eigen expression; eval makes it an array that the lambda can return
        // by value.
        return Eigen_DSP::FloatArray::Constant(3000, 0.1f).eval();
    };
    ASSERT_TRUE(
        createDualRateBlock<DFIIR::SFilterBlock>(source, tapsParameter("512"), 48000, block, settings, sweep)
            .wasOk());
    EXPECT_TRUE(source.logged(2, "OVFIR: Dumping files to path '" + folder.getFullPathName() + "'"));
    // Six files for each channel, named by rate and channel; the input signal checked below
    // carries no channel name.
    for (const char* prefix : {"FIR_LR", "FIR_HR", "sigOut", "sigOutMIMO", "FIR_full", "FIR_OVFIR"})
        for (const char* name : {"Left", "Right"})
            EXPECT_TRUE(folder.getChildFile(juce::String(prefix) + "_48000_" + name + ".txt").existsAsFile())
                << prefix << " " << name;
    EXPECT_TRUE(folder.getChildFile("sigIn_48000.txt").existsAsFile());
    juce::MemoryBlock dumped;
    ASSERT_TRUE(folder.getChildFile("blob_48000_512.bin").loadFileAsData(dumped));
    EXPECT_EQ(dumped, block);
    folder.deleteRecursively();
}

// A relative BlobPath costs the dump, not the block: creation still succeeds, a warning is logged
// and no folder appears under the working directory.
TEST(DualRateDesign, RelativeBlobPathDumpsNothing)
{
    juce::PropertySet settings;
    settings.setValue("BlobPath", "dumps/here");
    const FakeSource source = twoChannels(0.0, 0.0);
    juce::MemoryBlock block;
    ASSERT_TRUE(createDualRateBlock<DFIIR::SFilterBlock>(source, tapsParameter("256"), 48000, block, settings,
                                                         nullptr)
                    .wasOk());
    EXPECT_TRUE(source.logged(3, "OVFIR: BlobPath 'dumps/here' is not an absolute path"));
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("dumps").exists());
}

// The result is 1000 x samples / rate: 256 samples at 48000 Hz are 5.3333 ms and 480 are 10 ms. A
// value that is present but not a number gives 0, not the default, while the key Latency counts as
// absent and does give the default.
TEST(DualRateDesign, LatencyComesFromTheParameterOr256Samples)
{
    EXPECT_NEAR(dualRateLatencyMs(juce::StringPairArray(), 48000), 5.3333, 1e-4);
    EXPECT_NEAR(dualRateLatencyMs(juce::StringPairArray(), 44100), 5.805, 1e-3);
    EXPECT_FLOAT_EQ(dualRateLatencyMs(tapsParameter("480", "latency"), 48000), 10.0f);
    EXPECT_FLOAT_EQ(dualRateLatencyMs(tapsParameter("soon", "latency"), 48000), 0.0f);
    EXPECT_NEAR(dualRateLatencyMs(tapsParameter("480", "Latency"), 48000), 5.3333, 1e-4);
}
