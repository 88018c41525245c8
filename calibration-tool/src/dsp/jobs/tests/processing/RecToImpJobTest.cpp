// The deconvolution of one channel on recordings made of the sweep itself, delayed or advanced, so
// that the onset and cut rules can be checked sample by sample.

#include "dsp/jobs/RecToImpJob.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/LogSweep.h"
#include "dsp/toolbox/ToolboxVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr int rate = 48000;
// With these values a stretch holds 48000 + 12000 - 11520 = 48480 samples: one sweep period less
// the largest delay between channels.
constexpr int sweepLength = 48000, silence = 12000;
constexpr int maxInterChannelDelay = 11520; // 240 ms
constexpr int preRoll = 480;                // 10 ms

struct Sweep
{
    Sweep() { ovrintoolbox::generateLogSweep(&samples, sweepLength, 0, rate, 10.0, rate / 2.0, 300.0); }
    ~Sweep() { ovrintoolbox::releaseVector(samples); }
    ovrintoolbox::Vector<float> samples;
};

// Built on first use and kept until the program ends, because every job input made here points
// into its samples instead of holding a copy.
const Sweep& sweep()
{
    static const Sweep s;
    return s;
}

/** A channel's stretch in which the sweep arrives `shift` samples after the stretch starts
    (negative: it started before), at half amplitude. */
std::vector<float> stretchWithSweepAt(int shift)
{
    // Starts as silence, so whatever the shifted sweep does not cover stays zero. At shift 2000
    // the sweep would end at 50000, so its last 1520 samples fall outside the 48480.
    std::vector<float> stretch(sweepLength + silence - maxInterChannelDelay, 0.0f);
    for (int n = 0; n < static_cast<int>(stretch.size()); ++n)
    {
        // Index into the sweep for stretch sample n. With shift -100, n = 0 takes sweep sample
        // 100, so the first 100 sweep samples are lost as if they were played before the stretch
        // began.
        const int i = n - shift;
        if (i >= 0 && i < sweepLength)
            stretch[static_cast<size_t>(n)] = 0.5f * sweep().samples.items[i];
    }
    return stretch;
}

// The input only borrows the stretch and the shared sweep: the vector passed in must outlive every
// use of the result.
RecToImpJob::Input inputFor(const std::vector<float>& stretch, int channelDelay)
{
    RecToImpJob::Input in;
    in.channel = 2;
    in.sampleRate = rate;
    in.segment = stretch.data();
    in.segmentLength = static_cast<int>(stretch.size());
    in.channelDelay = channelDelay;
    in.stimulus = sweep().samples.items;
    in.stimulusCount = sweep().samples.size;
    in.stimulusParameters.start = 10.0;
    in.stimulusParameters.end = rate / 2.0;
    in.stimulusParameters.fadeOutWinStartHzFromEnd = 300.0;
    in.stimulusParameters.length = sweepLength;
    in.stimulusParameters.silence = silence;
    in.stimulusParameters.iterations = 1;
    return in;
}

// Gives -1 for an all-zero vector, which also fails the check for leading silence instead of
// passing it by accident.
int firstNonZero(const ovrintoolbox::Vector<float>& v)
{
    for (int i = 0; i < v.size; ++i)
        if (v.items[i] != 0.0f)
            return i;
    return -1;
}

// Compares magnitudes, so an inverted peak counts too; of equal peaks the first one wins.
int peakIndex(const ovrintoolbox::Vector<float>& v)
{
    int best = 0;
    for (int i = 1; i < v.size; ++i)
        if (std::fabs(v.items[i]) > std::fabs(v.items[best]))
            best = i;
    return best;
}

struct OnsetCase
{
    const char* name;
    int arrival;
    bool subwoofer;
};

class RecToImpOnset : public ::testing::TestWithParam<OnsetCase>
{
};

TEST_P(RecToImpOnset, CutsTheResponseWhereTheSweepArrived)
{
    const auto& c = GetParam();
    // Any non-zero value serves: it shows that the stored delay is the channel's delay plus the
    // onset found inside the stretch.
    const int channelDelay = 777;
    const auto stretch = stretchWithSweepAt(c.arrival);
    auto in = inputFor(stretch, channelDelay);
    in.isSubwoofer = c.subwoofer;
    std::unique_ptr<ovrin::ChannelMeasurement> record;
    ASSERT_EQ(RecToImpJob::process(in, {}, record), ovrintoolbox::OK);
    ASSERT_EQ(record->impresp.size, 24000);
    EXPECT_EQ(record->sr, static_cast<uint32_t>(rate));
    EXPECT_EQ(record->error, 0);
    // The peak of the stored response is where the sweep arrived.
    EXPECT_EQ(record->delay + peakIndex(record->impresp), channelDelay + c.arrival);
    // The sweep was played at half amplitude: a flat response of level 0.5.
    EXPECT_NEAR(record->gain, 0.5f, 0.01f);

    // Onset relative to the stretch. For arrival 100 the pre-roll of 480 puts it near -380, so the
    // window begins before the recorded data and about 380 leading samples must be zero.
    const int o = record->delay - channelDelay;
    // The three cases differ in tolerance: exact at time zero, 5 samples for a full-range channel,
    // and under 48000 / 500 = 96 samples (2 ms) for a subwoofer.
    if (c.arrival == 0)
        EXPECT_EQ(o, 0) << "a peak at time zero gets no pre-roll";
    else if (!c.subwoofer)
        EXPECT_NEAR(o, c.arrival - preRoll, 5)
            << "the rise of the band-limited peak begins a few samples early";
    else
        EXPECT_LT(std::abs(o - (c.arrival - preRoll)), rate / 500) << "onset on the low-passed response";
    if (o < 0)
    {
        EXPECT_GE(firstNonZero(record->impresp), -o) << "the time before the window start stays silent";
    }
    // A real signal's transform of length N has N / 2 + 1 distinct bins.
    EXPECT_EQ(record->spectrum.size, ovrintoolbox::nextFftSize(rate) / 2 + 1);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, RecToImpOnset,
                         ::testing::Values(OnsetCase{"AtTimeZero", 0, false},
                                           OnsetCase{"WithinThePreRoll", 100, false},
                                           OnsetCase{"Later", 2000, false},
                                           OnsetCase{"SubwooferLater", 2000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Failure still delivers a record: it carries the error code and otherwise neutral values, so a
// reader finds gain 1 and empty vectors rather than a null pointer.
TEST(RecToImpJob, AResponseBeforeTimeZeroFailsAndStoresAnEmptyRecord)
{
    const auto stretch = stretchWithSweepAt(-100);
    std::unique_ptr<ovrin::ChannelMeasurement> record;
    EXPECT_EQ(RecToImpJob::process(inputFor(stretch, 5), {}, record),
              ovrintoolbox::REC2IMP_IMP_START_IDX_IS_NEGATIVE);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->error, ovrintoolbox::REC2IMP_IMP_START_IDX_IS_NEGATIVE);
    EXPECT_EQ(record->impresp.size, 0);
    EXPECT_EQ(record->spectrum.size, 0);
    EXPECT_EQ(record->gain, 1.0f);
    EXPECT_EQ(record->delay, 0);
    EXPECT_EQ(record->sr, 0u);
}

TEST(RecToImpJob, RefusesInputItCannotProcess)
{
    const auto stretch = stretchWithSweepAt(0);
    // Applies one change to an otherwise usable input, so a refusal can only come from that
    // change. Both the returned code and the one stored in the record have to match.
    const auto refused = [&](auto change)
    {
        auto in = inputFor(stretch, 0);
        change(in);
        std::unique_ptr<ovrin::ChannelMeasurement> record;
        return RecToImpJob::process(in, {}, record) == ovrintoolbox::REC2IMP_INVALID_INPUT &&
               record->error == ovrintoolbox::REC2IMP_INVALID_INPUT && record->impresp.size == 0;
    };
    // A fade as wide as the end frequency would begin at 0 Hz, below the sweep's start of 10 Hz.
    EXPECT_TRUE(refused([](auto& in)
                        { in.stimulusParameters.fadeOutWinStartHzFromEnd = in.stimulusParameters.end; }));
    EXPECT_TRUE(refused([](auto& in) { in.stimulusParameters.fadeOutWinStartHzFromEnd = 1e6; }));
    // One sample under the 48480 that sweep, silence and largest delay call for is enough to be
    // refused.
    EXPECT_TRUE(refused([](auto& in) { in.segmentLength -= 1; }));
    EXPECT_TRUE(refused([](auto& in) { in.segment = nullptr; }));
    EXPECT_TRUE(refused([](auto& in) { in.stimulusCount = sweepLength - 1; }));
    EXPECT_TRUE(refused([](auto& in) { in.sampleRate = 32000; }));
    EXPECT_TRUE(refused([](auto& in) { in.stimulusParameters.silence = maxInterChannelDelay - 1; }));
    EXPECT_TRUE(refused([](auto& in) { in.stimulusParameters.iterations = 0; }));
}
} // namespace
