// The room sounds like a furnished living room: reverberation times of about 0.3 to 0.6 s, and
// the bass rings longer than the treble.

#include "TestSupport.h"
#include "simroom/DecayAnalysis.h"
#include "simroom/SimulatedRoom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace simroom
{
namespace
{
struct RoomCase
{
    std::uint64_t seed;
    int channel;
    int position;
};

class ReverberationTest : public ::testing::TestWithParam<RoomCase>
{
};

TEST_P(ReverberationTest, DecayTimesFallInRangeAndBassRingsLonger)
{
    const RoomCase c = GetParam();
    const SimulatedRoom room(test::quietSettings(c.seed));
    const double fs = 48000.0;
    const auto response = room.getImpulseResponse(c.channel, c.position, fs, ResponseKind::Acoustic);

    // Schroeder integration of the response (T20) per octave band. The room's reverberation time
    // is the mean of the 500 Hz and 1 kHz bands.
    std::map<double, double> times;
    for (double centre : {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0})
    {
        times[centre] = reverberationTime(response, fs, centre);
        EXPECT_GE(times[centre], 0.2) << centre << " Hz";
        EXPECT_LE(times[centre], 0.8) << centre << " Hz";
    }
    const double midBand = (times[500.0] + times[1000.0]) / 2.0;
    EXPECT_GE(midBand, 0.3);
    EXPECT_LE(midBand, 0.6);
    EXPECT_GT(times[125.0], 1.3 * times[4000.0]) << "the bass must ring longer than the treble";

    // The decay follows the room's own reverberation time where the field is diffuse.
    const auto eyring = room.getReverberationTimes();
    EXPECT_NEAR(reverberationTime(response, fs, 2000.0), eyring[5], 0.1 * eyring[5]);
}

INSTANTIATE_TEST_SUITE_P(Rooms, ReverberationTest,
                         ::testing::Values(RoomCase{1, 0, 0}, RoomCase{2, 2, 4}, RoomCase{3, 4, 8},
                                           RoomCase{4, 1, 1}));

TEST(DecayAnalysisTest, ReadsTheDecayOfADecayingTone)
{
    // Closed form: a tone at the band centre that falls by 60 dB in 0.45 s.
    const double fs = 48000.0;
    for (double centre : {125.0, 1000.0, 8000.0})
    {
        std::vector<float> tone(static_cast<std::size_t>(fs));
        for (std::size_t i = 0; i < tone.size(); ++i)
        {
            const double t = static_cast<double>(i) / fs;
            tone[i] = static_cast<float>(std::pow(10.0, -3.0 * t / 0.45) *
                                         std::sin(2.0 * std::numbers::pi * centre * t));
        }
        EXPECT_NEAR(reverberationTime(tone, fs, centre), 0.45, 0.005) << centre << " Hz";
    }
}

} // namespace
} // namespace simroom
