/*
 * Plays a device's stimuli through a simulated room into a JACK microphone. wireSpeakers maps
 * device speakers to room channels; playThroughWiring renders the stimulus once and schedules it
 * for one speaker after another; StimulusPlayer mixes that schedule into blocks of samples. play
 * and stop hand programs over through an atomic pointer, so readPlayed can run on another thread
 * without taking a lock. The microphone client reads from the player and must therefore go first.
 */
#include "room_stimulus_sink.h"

#include "stimulus_signal.h"

#include <algorithm>
#include <cmath>

namespace velumo::endpoint_sim
{

// Gives each speaker the first free room channel of its kind, subwoofer or not, and -1 when none
// is left. The result has one entry per speaker, in the same order, so a speaker's index can be
// used directly.
RoomWiring wireSpeakers(const google::protobuf::RepeatedPtrField<ovi::endpoint::SpeakerInfo>& speakers)
{
    const auto isSub = [](const ovi::endpoint::SpeakerInfo& s)
    {
        return s.type() == ovi::endpoint::SUBWOOFER_SPEAKER;
    };
    const auto subs = std::count_if(speakers.begin(), speakers.end(), isSub);
    const auto others = speakers.size() - subs;
    RoomWiring wiring;
    // Two speakers without a subwoofer give stereo. A 2.1 set already needs 5.1 for its subwoofer,
    // and more than five full-range speakers give 7.1.
    wiring.layout = subs == 0 && others <= 2 ? simroom::SpeakerLayout::Stereo
                    : others <= 5            ? simroom::SpeakerLayout::Surround51
                                             : simroom::SpeakerLayout::Surround71;
    const auto channels = simroom::channelsOf(wiring.layout);
    std::vector<bool> taken(channels.size(), false);
    for (const auto& speaker : speakers)
    {
        int chosen = -1;
        for (std::size_t c = 0; c < channels.size() && chosen < 0; ++c)
            if (!taken[c] && channels[c].isSubwoofer == isSub(speaker))
                chosen = static_cast<int>(c);
        if (chosen >= 0)
            taken[static_cast<std::size_t>(chosen)] = true;
        wiring.roomChannelOfSpeaker.push_back(chosen);
    }
    return wiring;
}

void StimulusPlayer::play(std::vector<float> signal, std::vector<Target> targets)
{
    std::int64_t length = 0;
    // The program ends with its latest target: a signal of 48000 samples at offsets 0 and 48000
    // makes a length of 96000. This must be worked out before signal is moved away.
    for (const auto& target : targets)
        length = std::max(length, target.offset + static_cast<std::int64_t>(signal.size()));
    auto program = std::make_unique<Program>(Program{std::move(signal), std::move(targets), length});
    const Program* published = program.get();
    {
        std::lock_guard lock(retainedMutex_);
        // Keeps the program alive for a readPlayed that may still be using it after a later play
        // or stop. It also keeps its address from being reused, on which the pointer comparison in
        // readPlayed depends.
        retained_.push_back(std::move(program));
    }
    // The release store pairs with the acquire loads, so a reader that sees the pointer also sees
    // the finished program.
    current_.store(published, std::memory_order_release);
}

void StimulusPlayer::stop()
{
    current_.store(nullptr, std::memory_order_release);
}

bool StimulusPlayer::isPlaying() const noexcept
{
    const Program* program = current_.load(std::memory_order_acquire);
    return program && getPosition() < program->length;
}

void StimulusPlayer::readPlayed(float* const* channels, int numChannels, int numSamples) noexcept
{
    // Clearing comes first because targets are added on top, and because a block with no program,
    // or the rest of a block after its end, must be silent.
    for (int c = 0; c < numChannels; ++c)
        std::fill(channels[c], channels[c] + numSamples, 0.0f);
    const Program* program = current_.load(std::memory_order_acquire);
    if (program != lastProgram_)
    {
        // Every play publishes a new program, so a new pointer means: start from the beginning.
        lastProgram_ = program;
        position_.store(0, std::memory_order_release);
    }
    if (!program)
        return;
    const std::int64_t start = position_.load(std::memory_order_relaxed);
    // Samples left, at most one block: with length 96000 and start 95900 a block of 256 gets 100.
    // Past the end it is 0 and the position stays at length.
    const auto count = static_cast<int>(std::clamp<std::int64_t>(program->length - start, 0, numSamples));
    const auto size = static_cast<std::int64_t>(program->signal.size());
    for (const auto& target : program->targets)
        if (target.channel >= 0 && target.channel < numChannels)
            for (int i = 0; i < count; ++i)
                if (const auto k = start + i - target.offset; k >= 0 && k < size)
                    channels[target.channel][i] += target.gain * program->signal[static_cast<std::size_t>(k)];
    position_.store(start + count, std::memory_order_release);
}

// The lambda reads wiring_, so wiring_ has to be initialised before room_; the layout in the
// caller's settings is replaced by the one the wiring was made for.
RoomStimulusSink::RoomStimulusSink(const simroom::RoomSettings& room, int position, RoomWiring wiring,
                                   simroom::JackMicrophoneOptions options)
    : wiring_(std::move(wiring)), room_(
                                      [&]
                                      {
                                          auto settings = room;
                                          settings.layout = wiring_.layout;
                                          return settings;
                                      }()),
      microphone_(
          std::make_unique<simroom::JackMicrophoneClient>(room_, position, player_, std::move(options)))
{
}

RoomStimulusSink::~RoomStimulusSink()
{
    microphone_.reset(); // stop rendering before the player goes
}

// Entry k starts k periods in, so the speakers sound in turn. playback must hold a gain for every
// listed speaker.
void playThroughWiring(StimulusPlayer& player, const StimulusPlayback& playback, const RoomWiring& wiring,
                       double sampleRate)
{
    auto signal = renderStimulus(playback, sampleRate);
    const auto period = static_cast<std::int64_t>(signal.size());
    std::vector<StimulusPlayer::Target> targets;
    for (std::size_t k = 0; k < playback.speakers.size(); ++k)
    {
        const auto speaker = static_cast<std::size_t>(playback.speakers[k]);
        // Also catches negative indexes, which the cast turns into huge values. The time slot of a
        // skipped speaker stays empty, as k still advances.
        if (speaker >= wiring.roomChannelOfSpeaker.size())
            continue;
        const double gainDb = playback.speakerGainsDb[k] + playback.masterGainDb;
        // Gains add in decibels and are then converted to a factor: -4 dB and -16 dB make -20 dB,
        // a factor of 0.1.
        targets.push_back({wiring.roomChannelOfSpeaker[speaker], float(std::pow(10.0, gainDb / 20.0)),
                           static_cast<std::int64_t>(k) * period});
    }
    player.play(std::move(signal), std::move(targets));
}

void RoomStimulusSink::play(const StimulusPlayback& playback)
{
    playThroughWiring(player_, playback, wiring_, microphone_->getSampleRate());
}

void RoomStimulusSink::stop()
{
    player_.stop();
}

bool RoomStimulusSink::moveMicrophone(int position)
{
    // An unknown position leaves the microphone where it is.
    if (position < 0 || position >= room_.getNumPositions())
        return false;
    microphone_->moveTo(position);
    return true;
}

} // namespace velumo::endpoint_sim
