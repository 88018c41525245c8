// Stimulus sound: the signals, the player that feeds the simulated room, the speaker wiring, and
// the whole path through a private JACK server (skipped when jackd cannot start).
#include "client.h"
#include "endpoint_control.h"
#include "endpoint_simulator.h"
#include "endpoint_test_support.h"
#include "room_stimulus_sink.h"
#include "stimulus_signal.h"
#include "velumo_test/JackTestServer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

namespace ep = ovi::endpoint;
namespace sim = velumo::endpoint_sim;

namespace
{

// Length and silence are sample counts at the nominal 48000 Hz set here, so they stand for
// durations: a render at another rate has to scale both.
sim::StimulusPlayback sweepPlayback(int length, int silence, int periods)
{
    ep::LogSweepInfo sweep;
    sweep.set_samplerate(48000.0f);
    sweep.set_start_freq(20.0f);
    sweep.set_end_freq(20000.0f);
    sweep.set_length(length);
    sweep.set_silence(silence);
    sweep.set_num_periods(periods);
    sweep.set_fade_out_tail_hz(1000.0);
    sim::StimulusPlayback playback;
    playback.parameters = sweep;
    return playback;
}

// Gives the largest magnitude in the half-open range [begin, end), and 0 for an empty one. The
// silence check can therefore compare with exactly 0.0f.
float peak(const float* begin, const float* end)
{
    float result = 0.0f;
    for (auto it = begin; it != end; ++it)
        result = std::max(result, std::abs(*it));
    return result;
}

TEST(StimulusSignal, SweepPeriodsAreSweepThenSilence)
{
    const auto signal = sim::renderStimulus(sweepPlayback(4800, 1200, 2), 48000.0);
    // Two periods of 6000 samples make 12000. This is an ASSERT because the pointer ranges below
    // reach that far and would run off a shorter buffer.
    ASSERT_EQ(signal.size(), 2u * (4800 + 1200));
    EXPECT_GT(peak(signal.data(), signal.data() + 4800), 0.4f);
    // Together with the check above this brackets the level: the first sweep must exceed 0.4 and
    // no sample of either period may pass 0.5.
    EXPECT_LE(peak(signal.data(), signal.data() + signal.size()), 0.5f);
    EXPECT_EQ(peak(signal.data() + 4800, signal.data() + 6000), 0.0f);
    // This form of std::equal reads 6000 samples from its third argument without an end check, so
    // it relies on the size asserted above.
    EXPECT_TRUE(std::equal(signal.begin(), signal.begin() + 6000, signal.begin() + 6000));
    // 6000 samples at 48000 Hz last 0.125 s, which is 12000 samples at 96000 Hz.
    EXPECT_EQ(sim::renderStimulus(sweepPlayback(4800, 1200, 1), 96000.0).size(), 12000u) << "same duration";
}

TEST(StimulusSignal, PinkNoiseIsDeterministicAndOfItsLength)
{
    ep::PinkNoiseInfo noise;
    noise.set_samplerate(48000.0f);
    noise.set_length(48000);
    sim::StimulusPlayback playback;
    playback.parameters = noise;
    const auto first = sim::renderStimulus(playback, 48000.0);
    ASSERT_EQ(first.size(), 48000u);
    // Exact equality means the noise may not depend on a seed or state that changes between two
    // renders.
    EXPECT_EQ(first, sim::renderStimulus(playback, 48000.0));
    double sumSquares = 0.0;
    for (const float x : first)
        sumSquares += double(x) * x;
    // The level is fixed as an RMS value, about -18 dB relative to 1.0. Summing in double keeps
    // rounding over 48000 samples well under the tolerance.
    EXPECT_NEAR(std::sqrt(sumSquares / first.size()), 0.125, 1e-6);
}

TEST(StimulusPlayer, PlaysOnItsTargetsWithGainThenSilence)
{
    sim::StimulusPlayer player;
    player.play({1.0f, 2.0f, 3.0f}, {{1, 0.5f}});
    std::vector<float> left(2), right(2);
    float* channels[] = {left.data(), right.data()};
    // Three samples are read in blocks of two, so the signal ends in the middle of the second
    // block. There 3.0 * 0.5 gives 1.5, and the next frame must be overwritten with 0, since the
    // buffer still holds 1.0 from the first read.
    player.readPlayed(channels, 2, 2);
    EXPECT_EQ(left, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(right, (std::vector<float>{0.5f, 1.0f}));
    EXPECT_TRUE(player.isPlaying());
    player.readPlayed(channels, 2, 2);
    EXPECT_EQ(right, (std::vector<float>{1.5f, 0.0f}));
    // Playback counts as over once the block holding the last sample has been read; no further
    // read is needed.
    EXPECT_FALSE(player.isPlaying());

    player.play({4.0f, 4.0f}, {{0, 1.0f}});
    player.stop();
    player.readPlayed(channels, 2, 2);
    EXPECT_EQ(left, (std::vector<float>{0.0f, 0.0f})) << "stopped before it was heard";
}

TEST(StimulusPlayer, TargetsWithOffsetsPlayInTurn)
{
    sim::StimulusPlayer player;
    // The third value of a target is its start offset in samples, and a channel may appear more
    // than once. Channel 1 plays at 0 and again at 4 with half gain, channel 0 at 2. The whole
    // therefore lasts 4 + 2 = 6 samples.
    player.play({1.0f, 2.0f}, {{1, 1.0f, 0}, {0, 1.0f, 2}, {1, 0.5f, 4}});
    std::vector<float> left(6), right(6);
    float* channels[] = {left.data(), right.data()};
    player.readPlayed(channels, 2, 6);
    EXPECT_EQ(left, (std::vector<float>{0.0f, 0.0f, 1.0f, 2.0f, 0.0f, 0.0f}));
    EXPECT_EQ(right, (std::vector<float>{1.0f, 2.0f, 0.0f, 0.0f, 0.5f, 1.0f}));
    EXPECT_FALSE(player.isPlaying()) << "the last target's signal has ended";
}

TEST(RoomWiring, SubwoofersGoToTheRoomsSubwoofer)
{
    const auto config = sim::defaultDeviceConfig(); // Left, Right, Sub
    const auto wiring = sim::wireSpeakers(config.speakers());
    EXPECT_EQ(wiring.layout, simroom::SpeakerLayout::Surround51);
    // The index is the speaker's, the value its room channel. The third speaker goes to channel 3
    // and not 2, so numbering the speakers in order would fail here.
    EXPECT_EQ(wiring.roomChannelOfSpeaker, (std::vector<int>{0, 1, 3}));

    google::protobuf::RepeatedPtrField<ep::SpeakerInfo> stereo;
    stereo.Add()->set_name("L");
    stereo.Add()->set_name("R");
    EXPECT_EQ(sim::wireSpeakers(stereo).layout, simroom::SpeakerLayout::Stereo);
}

TEST(RoomStimulusSink, PlaysAStimulusThroughTheRoomIntoJack)
{
    velumo::test::JackTestServer server(48000, 256);
    if (!server.isRunning())
        GTEST_SKIP() << "no JACK server: " << server.getFailure();

    auto config = sim::defaultDeviceConfig();
    config.mutable_log_sweeps(1)->set_length(4800); // the 48 kHz sweep: 0.1 s, then 0.05 s of silence
    config.mutable_log_sweeps(1)->set_silence(2400);
    simroom::JackMicrophoneOptions options;
    options.serverName = server.getName();
    auto sink = std::make_shared<sim::RoomStimulusSink>(simroom::RoomSettings{}, 0,
                                                        sim::wireSpeakers(config.speakers()), options);
    // The sink is shared: the simulator plays into it while the test reads its player and
    // microphone. The sweep is shortened before the simulator receives the configuration.
    sim::EndpointSimulator simulator(config, sink);
    simulator.start();
    const auto endpoint = endpoint_test::connectedClient(simulator.host(), simulator.port());

    endpoint.call_ep<ep::Void, ep::StimuliPrepare>(
        [](ep::StimuliPrepare& prepare)
        {
            prepare.mutable_stimulus()->set_type(ep::LOG_SWEEP_STIMULUS);
            // Variant 2 has to select the sweep edited at index 1 above; the position expected
            // below, 7200, is that sweep's length with its silence.
            prepare.mutable_stimulus()->set_variant(2);
            prepare.add_speaker_idxs(0);
        });
    endpoint.call_ep<ep::Void, ep::StimuliStart>({});
    // The JACK cycles consume the stimulus in real time; wait (bounded) until they have.
    for (int wait = 0; wait < 500 && sink->player().isPlaying(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(sink->player().isPlaying());
    // The position counts the trailing silence too. The microphone count is only a lower bound,
    // because JACK runs in cycles of 256 frames and 7200 is not a multiple of that: 28 cycles give
    // 7168, so a 29th is needed.
    EXPECT_EQ(sink->player().getPosition(), 4800 + 2400);
    EXPECT_GE(sink->microphone().getRecordedSampleCount(), 4800 + 2400);

    // The control pipe's "position N" carries the microphone to another listening position of the room.
    EXPECT_TRUE(sim::EndpointControl::apply(simulator, sink.get(), "position 2"));
    EXPECT_EQ(sink->microphone().getPosition(), 2);
    EXPECT_FALSE(sim::EndpointControl::apply(simulator, sink.get(), "position 9"));
    EXPECT_FALSE(sim::EndpointControl::apply(simulator, sink.get(), "position -1"));
    // A refused command must leave the last accepted position in place.
    EXPECT_EQ(sink->microphone().getPosition(), 2);
}

} // namespace
