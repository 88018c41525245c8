// The drawn world: layouts, positions inside the room, listening positions around the main one,
// band-limited loudspeakers, polarity, the microphone's calibration curve and bad settings.

#include "TestSupport.h"
#include "simroom/SimulatedRoom.h"
#include "simroom/TransducerFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <span>

namespace simroom
{
namespace
{
// Builds simulated rooms from seeded settings and checks what they report: geometry, driver
// filters, impulse responses and the exceptions for bad input. Several tests compare two signals
// from the same world, either two rooms that differ in one setting or two kinds of response from
// one room. That works because an equal seed must draw equal positions and drivers, so any further
// difference is an error. Index 0 is the main listening position throughout, and the parameterised
// fixtures are empty because their cases carry all the data.
struct LayoutCase
{
    SpeakerLayout layout;
    std::vector<std::string> shortNames;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayoutTest, LoudspeakersStandInsideTheRoomAroundTheListener)
{
    const LayoutCase& c = GetParam();
    // Each layout is drawn with five seeds, since the distance limits have to hold for the random
    // draw in general and not for one lucky room.
    for (std::uint64_t seed : {1u, 2u, 3u, 4u, 5u})
    {
        RoomSettings settings = test::quietSettings(seed, c.layout);
        const SimulatedRoom room(settings);
        // This has to stop the test on a mismatch, because the loop below uses the room's channel
        // number as an index into shortNames.
        ASSERT_EQ(room.getNumChannels(), static_cast<int>(c.shortNames.size()));
        for (int ch = 0; ch < room.getNumChannels(); ++ch)
        {
            const auto& speaker = room.getLoudspeaker(ch);
            EXPECT_EQ(speaker.channel.shortName, c.shortNames[static_cast<std::size_t>(ch)]);
            EXPECT_TRUE(room.getModel().room.contains(speaker.position));
            EXPECT_GT(room.getDistance(ch, 0), 1.2) << speaker.channel.name;
            EXPECT_LT(room.getDistance(ch, 0), 5.0) << speaker.channel.name;
        }
    }
}

// The short names are listed in channel order, so these cases also fix the numbering: in both
// surround layouts the LFE is channel 3, between the centre and the left surround.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{SpeakerLayout::Mono, {"C"}}, LayoutCase{SpeakerLayout::Stereo, {"L", "R"}},
                      LayoutCase{SpeakerLayout::Surround51, {"L", "R", "C", "LFE", "Ls", "Rs"}},
                      LayoutCase{SpeakerLayout::Surround71, {"L", "R", "C", "LFE", "Ls", "Rs", "Lb", "Rb"}}));

TEST(RoomModelTest, ListeningPositionsSurroundTheMainOneAtTheSpacing)
{
    // The three spacings lie inside the accepted range; the bad-settings cases further down try
    // 0.05 and 0.6, just outside it.
    for (double spacing : {0.1, 0.3, 0.5})
    {
        RoomSettings settings = test::quietSettings(6);
        settings.positionSpacingMetres = spacing;
        const SimulatedRoom room(settings);
        ASSERT_EQ(room.getNumPositions(), 9);
        const Vec3 main = room.getListeningPosition(0);
        for (int p = 1; p < 9; ++p)
        {
            // Positions 1 to 4 count as side neighbours and 5 to 8 as diagonal ones, so the order
            // of the positions is part of what is checked. At a spacing of 0.3 m the first four
            // should lie 0.3 m from the main position and the rest about 0.424 m, each within 3
            // cm.
            const double distance = distanceBetween(main, room.getListeningPosition(p));
            // Side neighbours at the spacing, diagonal ones at sqrt 2 times it; a few cm of jitter.
            const double nominal = p <= 4 ? spacing : spacing * std::sqrt(2.0);
            EXPECT_NEAR(distance, nominal, 0.03) << "position " << p << " spacing " << spacing;
        }
    }
}

TEST(RoomModelTest, DriversAreBandLimited)
{
    const SimulatedRoom room(test::quietSettings(2));
    const double fs = 48000.0;
    for (int ch = 0; ch < room.getNumChannels(); ++ch)
    {
        const auto& speaker = room.getLoudspeaker(ch);
        const auto driver = makeDriverFilter(speaker.driver, fs);
        // The level at 1 kHz is the reference for the checks below. Taking differences cancels the
        // driver's overall gain, which leaves the shape of its response.
        const double at1k = driver.magnitudeDb(1000.0, fs);
        if (speaker.channel.isSubwoofer)
        {
            EXPECT_GT(driver.magnitudeDb(60.0, fs) - at1k, 40.0) << "the subwoofer is low-passed near 120 Hz";
            // The subwoofer must also fall off below its band: 10 Hz has to lie more than 6 dB
            // under 60 Hz.
            EXPECT_GT(driver.magnitudeDb(60.0, fs) - driver.magnitudeDb(10.0, fs), 6.0);
        }
        else
        {
            EXPECT_GT(at1k - driver.magnitudeDb(20.0, fs), 12.0) << speaker.channel.name << " is high-passed";
            // The two limits at 18 kHz form a window: the treble must drop by more than 1 dB, so
            // that a roll-off exists, yet by less than 9 dB.
            EXPECT_GT(at1k - driver.magnitudeDb(18000.0, fs), 1.0) << speaker.channel.name << " rolls off";
            EXPECT_LT(at1k - driver.magnitudeDb(18000.0, fs), 9.0)
                << speaker.channel.name << " rolls off gently";
        }
    }
}

TEST(RoomModelTest, InvertedChannelIsTheExactNegative)
{
    RoomSettings settings = test::quietSettings(12);
    const SimulatedRoom normal(settings);
    settings.invertedChannel = 2;
    const SimulatedRoom inverted(settings);
    const auto a = normal.getImpulseResponse(2, 0, 44100.0);
    const auto b = inverted.getImpulseResponse(2, 0, 44100.0);
    ASSERT_EQ(a.size(), b.size());
    // Exact equality is fair here because changing the sign of a float loses no precision. It also
    // shows that the inversion setting leaves the random draw alone, since another draw would
    // change more than the sign.
    for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(b[i], -a[i]);
    // A neighbouring channel must stay identical bit for bit, so the inversion may not leak beyond
    // the chosen channel.
    EXPECT_EQ(normal.getImpulseResponse(1, 0, 44100.0), inverted.getImpulseResponse(1, 0, 44100.0));
}

TEST(RoomModelTest, MicrophoneCalibrationCurveIsWhatTheCapsuleAdds)
{
    // The curve a calibration file carries must be exactly the difference between what the
    // capsule delivers and the sound pressure, so that applying it recovers the acoustic truth.
    const SimulatedRoom room(test::quietSettings(14));
    const double fs = 48000.0;
    const auto acoustic = room.getImpulseResponse(0, 0, fs, ResponseKind::Acoustic);
    const auto capsule = room.getImpulseResponse(0, 0, fs, ResponseKind::Microphone);
    // Twice the response length, rounded up to a power of two, pads both signals with zeros to one
    // common size, so bin k means the same frequency in both spectra.
    const int fftSize = test::nextPowerOfTwo(acoustic.size() * 2);
    const auto a = test::spectrumOf(acoustic, fftSize);
    const auto m = test::spectrumOf(capsule, fftSize);
    const double nominal = room.getSettings().microphone.sensitivityDb;
    for (double f : {20.0, 100.0, 1000.0, 8000.0, 12000.0, 20000.0})
    {
        // The wanted frequency seldom falls on a bin, so the nearest one is used, and the curve is
        // then asked for at that bin's own frequency. With an fftSize of 65536, 20 Hz gives 27.3,
        // hence bin 27 at about 19.78 Hz. Asking for 20 Hz instead would add an error wherever the
        // curve is steep.
        const auto k = static_cast<std::size_t>(std::lround(f * fftSize / fs));
        // The ratio of the two spectra removes the room and the loudspeaker, which both responses
        // share. Subtracting the nominal sensitivity leaves the deviation that the calibration
        // curve describes.
        const double measured = 20.0 * std::log10(std::abs(m[k]) / std::abs(a[k])) - nominal;
        EXPECT_NEAR(measured, room.getMicrophoneResponseDb(static_cast<double>(k) * fs / fftSize, fs), 0.05)
            << f << " Hz";
    }
    // Without this, a capsule with no colouration at all and a curve of zeros would pass the
    // comparison above.
    EXPECT_GT(std::abs(room.getMicrophoneResponseDb(9000.0, fs)), 0.5) << "a real capsule is not flat";
}

/** A fourth-order Linkwitz-Riley crossover as two drivers play it: each path two Butterworth
    sections (the audio-EQ cookbook's, written out here apart from the library's), the paths added. */
std::vector<double> throughCrossover(std::span<const float> x, double hz, double fs)
{
    const double w0 = 2.0 * std::numbers::pi * hz / fs;
    // The cookbook's alpha is sin(w0) / (2Q). A Butterworth section has Q = 1 / sqrt 2, which
    // gives the division by sqrt 2.
    const double c = std::cos(w0), alpha = std::sin(w0) / std::sqrt(2.0), a0 = 1.0 + alpha;
    const auto section = [&](const std::vector<double>& in, bool highPass)
    {
        // g is the outer feed-forward coefficient, already divided by a0; the middle one is twice
        // that, negative for the high-pass. At 0 Hz the low-pass numerator sums to 4g = 2(1 - c) /
        // a0, and the denominator 1 + a1 + a2 comes to the same, so the gain is 1. The high-pass
        // numerator sums to g - 2g + g = 0.
        const double g = (highPass ? 1.0 + c : 1.0 - c) / (2.0 * a0);
        const double b[3] = {g, (highPass ? -2.0 : 2.0) * g, g}, a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
        std::vector<double> out(in.size());
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            out[i] = b[0] * in[i] + b[1] * x1 + b[2] * x2 - a1 * y1 - a2 * y2;
            // The older sample must be moved before the newer one overwrites it. The comma
            // operator runs from left to right, so x2 receives the previous x1 and y2 the previous
            // y1.
            x2 = x1, x1 = in[i], y2 = y1, y1 = out[i];
        }
        return out;
    };
    const std::vector<double> input(x.begin(), x.end());
    const auto woofer = section(section(input, false), false);
    const auto tweeter = section(section(input, true), true);
    std::vector<double> sum(input.size());
    // The two paths of this crossover stay in phase with each other, so their sum has a flat
    // magnitude and differs from the input only in phase. A check of levels alone would therefore
    // miss the crossover, which is why the caller compares samples.
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] = woofer[i] + tweeter[i];
    return sum;
}

TEST(RoomModelTest, TwoWayLoudspeakersAddTheirCrossoverAndNothingElse)
{
    RoomSettings settings = test::quietSettings(1);
    // Both rooms share the seed, so the checks below also prove that turning on two-way
    // loudspeakers does not shift the draw of positions, high-pass corners or gains.
    const SimulatedRoom oneWay(settings);
    settings.twoWayLoudspeakers = true;
    const SimulatedRoom twoWay(settings);
    const double fs = 48000.0;
    EXPECT_EQ(oneWay.getModel().listeningPositions.size(), twoWay.getModel().listeningPositions.size());
    for (int ch = 0; ch < twoWay.getNumChannels(); ++ch)
    {
        const auto& before = oneWay.getLoudspeaker(ch);
        const auto& after = twoWay.getLoudspeaker(ch);
        EXPECT_EQ(before.driver.crossoverHz, 0.0);
        EXPECT_EQ(distanceBetween(before.position, after.position), 0.0) << after.channel.name;
        EXPECT_EQ(before.driver.highPassHz, after.driver.highPassHz) << after.channel.name;
        EXPECT_EQ(before.driver.gainDb, after.driver.gainDb) << after.channel.name;
        const auto single = oneWay.getImpulseResponse(ch, 0, fs, ResponseKind::Acoustic);
        const auto played = twoWay.getImpulseResponse(ch, 0, fs, ResponseKind::Acoustic);
        ASSERT_EQ(single.size(), played.size());
        if (after.channel.isSubwoofer)
        {
            // A crossover frequency of 0 stands for a single driver. The subwoofer keeps it, and
            // its response must not change by a single bit.
            EXPECT_EQ(after.driver.crossoverHz, 0.0) << "the subwoofer stays a single driver";
            EXPECT_EQ(single, played);
            continue;
        }
        EXPECT_GE(after.driver.crossoverHz, 1600.0) << after.channel.name;
        EXPECT_LE(after.driver.crossoverHz, 2600.0) << after.channel.name;
        // The crossover belongs to the loudspeaker, before the room, yet it can be applied to the
        // finished response because linear, time-invariant filters may be swapped in order. The
        // equal lengths do no harm: the filter is causal, so its first N outputs depend on nothing
        // beyond the first N inputs.
        const auto expected = throughCrossover(single, after.driver.crossoverHz, fs);
        double peak = 0.0, largestError = 0.0;
        for (std::size_t i = 0; i < expected.size(); ++i)
        {
            peak = std::max(peak, std::abs(expected[i]));
            largestError = std::max(largestError, std::abs(expected[i] - played[i]));
        }
        // The limit is relative to the response's peak, 100 dB below it, so quiet and loud
        // channels are judged alike.
        EXPECT_LT(largestError, 1e-5 * peak) << after.channel.name;
    }
}

// One way to spoil otherwise default settings. The name becomes part of the test's name, so it has
// to be unique and made of letters, digits and underscores.
struct BadSetting
{
    const char* name;
    std::function<void(RoomSettings&)> change;
};

class BadSettingsTest : public ::testing::TestWithParam<BadSetting>
{
};

TEST_P(BadSettingsTest, AreRefusedWithAReason)
{
    RoomSettings settings;
    GetParam().change(settings);
    // The braces matter: with parentheses the statement would declare a new variable called
    // settings instead of building a room from the existing one.
    EXPECT_THROW(SimulatedRoom{settings}, std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Settings, BadSettingsTest,
                         ::testing::Values(BadSetting{"no_positions",
                                                      [](RoomSettings& s)
                                                      {
                                                          s.numListeningPositions = 0;
                                                      }},
                                           BadSetting{"ten_positions",
                                                      [](RoomSettings& s)
                                                      {
                                                          // One more than the nine positions that the spacing
                                                          // test gets.
                                                          s.numListeningPositions = 10;
                                                      }},
                                           BadSetting{"spacing_too_small",
                                                      [](RoomSettings& s)
                                                      {
                                                          s.positionSpacingMetres = 0.05;
                                                      }},
                                           BadSetting{"spacing_too_large",
                                                      [](RoomSettings& s)
                                                      {
                                                          s.positionSpacingMetres = 0.6;
                                                      }},
                                           BadSetting{"inverted_channel_missing",
                                                      [](RoomSettings& s)
                                                      {
                                                          // Index 2 would be a third channel, so this case
                                                          // relies on the default layout having fewer than
                                                          // three.
                                                          s.invertedChannel = 2;
                                                      }},
                                           BadSetting{"clock_error_too_large",
                                                      [](RoomSettings& s)
                                                      {
                                                          // 2000 ppm is 0.2 %, or 96 samples of drift per
                                                          // second at 48 kHz.
                                                          s.recording.clockErrorPpm = 2000.0;
                                                      }},
                                           BadSetting{"negative_latency",
                                                      [](RoomSettings& s)
                                                      {
                                                          s.recording.extraLatencySamples = -1;
                                                      }},
                                           BadSetting{"zero_block_size",
                                                      [](RoomSettings& s)
                                                      {
                                                          s.recording.blockSize = 0;
                                                      }},
                                           BadSetting{"negative_dropped_block",
                                                      [](RoomSettings& s)
                                                      {
                                                          // Block numbers start at 0, which the streaming
                                                          // tests use as a valid entry, so -1 is the first
                                                          // value outside the range.
                                                          s.recording.droppedBlocks = {-1};
                                                      }},
                                           BadSetting{"zero_clip_level",
                                                      [](RoomSettings& s)
                                                      {
                                                          s.microphone.clipLevel = 0.0;
                                                      }},
                                           BadSetting{"nan_gain",
                                                      [](RoomSettings& s)
                                                      {
                                                          // NaN makes every ordered comparison false, so a
                                                          // check of the form "below the minimum or above the
                                                          // maximum" would let it through. This case requires
                                                          // that it is caught all the same.
                                                          s.microphone.inputGainDb = std::nan("");
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RoomModelTest, BadChannelPositionOrRateIsRefused)
{
    // Stereo has channels 0 and 1 and the positions run from 0 to 8, so 2 and 9 are each the first
    // index past the end. Bad indices raise out_of_range, while an unsupported rate raises
    // invalid_argument.
    const SimulatedRoom room(test::quietSettings(1, SpeakerLayout::Stereo));
    EXPECT_THROW(room.getImpulseResponse(2, 0, 48000.0), std::out_of_range);
    EXPECT_THROW(room.getImpulseResponse(0, 9, 48000.0), std::out_of_range);
    EXPECT_THROW(room.getImpulseResponse(0, 0, 1000.0), std::invalid_argument);
}

} // namespace
} // namespace simroom
