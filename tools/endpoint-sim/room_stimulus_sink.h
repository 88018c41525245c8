#pragma once

#include "sim_config.pb.h"
#include "stimulus_sink.h"

#include "simroom/JackMicrophoneClient.h"
#include "simroom/PlaybackSource.h"
#include "simroom/SimulatedRoom.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velumo::endpoint_sim
{

/** Which loudspeaker of the simulated room each device speaker drives. */
struct RoomWiring
{
    simroom::SpeakerLayout layout = simroom::SpeakerLayout::Stereo;
    std::vector<int> roomChannelOfSpeaker; ///< -1: the room has no loudspeaker for it
};

/** The smallest room layout that holds the device's speakers: subwoofers go to the room's
    subwoofer, the others fill the room's other channels in order. */
RoomWiring wireSpeakers(const google::protobuf::RepeatedPtrField<ovi::endpoint::SpeakerInfo>& speakers);

/** Plays one stimulus at a time into the room's loudspeaker channels, each target from its own
    offset (the channels of a stimulus sound in turn). play() and stop() run on
    the device's thread, readPlayed() on the rendering thread (lock-free: the signal of a
    stimulus is published whole and kept until the player is destroyed). */
class StimulusPlayer final : public simroom::PlaybackSource
{
public:
    struct Target
    {
        int channel;
        float gain;
        std::int64_t offset = 0; ///< samples of the program before this channel's signal starts
    };

    void play(std::vector<float> signal, std::vector<Target> targets);
    void stop();

    /** Samples of the current stimulus read so far, and whether it still plays. */
    std::int64_t getPosition() const noexcept { return position_.load(std::memory_order_acquire); }
    bool isPlaying() const noexcept;

    void readPlayed(float* const* channels, int numChannels, int numSamples) noexcept override;

private:
    struct Program
    {
        std::vector<float> signal;
        std::vector<Target> targets;
        std::int64_t length = 0; ///< the last target's offset plus the signal
    };

    std::mutex retainedMutex_;
    std::vector<std::unique_ptr<Program>> retained_; // every program published, alive until the end
    std::atomic<const Program*> current_{nullptr};
    const Program* lastProgram_ = nullptr; // rendering thread only
    std::atomic<std::int64_t> position_{0};
};

/** Starts a device's stimulus on player, rendered at sampleRate: the speakers sound one after the
    other, each the whole signal (its periods and silences), at its stimulus gain plus the device's
    speaker gain, on the room channel wiring gives it; speakers the room lacks are left out. */
void playThroughWiring(StimulusPlayer& player, const StimulusPlayback& playback, const RoomWiring& wiring,
                       double sampleRate);

/** Plays stimuli through the simulated room into a JACK output port, in real time: a device's
    sound as its microphone at one listening position records it. */
class RoomStimulusSink final : public StimulusSink
{
public:
    /** Joins the JACK server named in options (never starts one); throws simroom::JackError when
        there is none. */
    RoomStimulusSink(const simroom::RoomSettings& room, int position, RoomWiring wiring,
                     simroom::JackMicrophoneOptions options);
    ~RoomStimulusSink() override;

    void play(const StimulusPlayback& playback) override;
    void stop() override;

    /** Moves the microphone to another listening position of the room (JackMicrophoneClient::moveTo);
        false for a position the room does not have. */
    bool moveMicrophone(int position);

    const StimulusPlayer& player() const { return player_; }
    const simroom::JackMicrophoneClient& microphone() const { return *microphone_; }

private:
    RoomWiring wiring_;
    simroom::SimulatedRoom room_;
    StimulusPlayer player_;
    std::unique_ptr<simroom::JackMicrophoneClient> microphone_;
};

} // namespace velumo::endpoint_sim
