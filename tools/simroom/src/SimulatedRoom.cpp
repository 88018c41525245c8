/*
 * Answers questions about one simulated room: where things stand, when sound arrives, and the
 * impulse response from a loudspeaker to a listening position. The constructor checks the settings
 * and the model, and the const getters then read both without changing them. A response runs from
 * the room computation through the driver filter, then through the microphone filter and gains as
 * far as the requested kind asks. Channel and position numbers are checked before they index the
 * model, so bad ones throw std::out_of_range.
 */
#include "simroom/SimulatedRoom.h"

#include "simroom/DeterministicRandom.h"
#include "simroom/ImageSourceModel.h"
#include "simroom/TransducerFilters.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>
#include <string>

namespace simroom
{

SimulatedRoom::SimulatedRoom(const RoomSettings& roomSettings)
    : SimulatedRoom(roomSettings, RoomModel::generate(roomSettings))
{
}

// The parameter has been moved from by the time the body runs, so the checks must read the member
// model.
SimulatedRoom::SimulatedRoom(const RoomSettings& roomSettings, RoomModel roomModel)
    : settings(roomSettings), model(std::move(roomModel))
{
    settings.validate();
    if (model.loudspeakers.size() != channelsOf(settings.layout).size())
        throw std::invalid_argument("the room model has a different number of loudspeakers than the layout");
    if (model.listeningPositions.empty() || model.listeningPositions.size() > 9)
        throw std::invalid_argument("the room model needs 1 to 9 listening positions");
    for (const auto& speaker : model.loudspeakers)
        if (!model.room.contains(speaker.position))
            throw std::invalid_argument("loudspeaker " + speaker.channel.name + " stands outside the room");
    for (const auto& position : model.listeningPositions)
        if (!model.room.contains(position))
            throw std::invalid_argument("a listening position lies outside the room");
}

void SimulatedRoom::checkChannel(int channel) const
{
    if (channel < 0 || channel >= getNumChannels())
        throw std::out_of_range("no output channel " + std::to_string(channel));
}

void SimulatedRoom::checkPosition(int position) const
{
    if (position < 0 || position >= getNumPositions())
        throw std::out_of_range("no listening position " + std::to_string(position));
}

const Loudspeaker& SimulatedRoom::getLoudspeaker(int channel) const
{
    checkChannel(channel);
    return model.loudspeakers[static_cast<std::size_t>(channel)];
}

Vec3 SimulatedRoom::getListeningPosition(int position) const
{
    checkPosition(position);
    return model.listeningPositions[static_cast<std::size_t>(position)];
}

double SimulatedRoom::getDistance(int channel, int position) const
{
    return distanceBetween(getLoudspeaker(channel).position, getListeningPosition(position));
}

double SimulatedRoom::getArrivalTime(int channel, int position) const
{
    return getDistance(channel, position) / kSpeedOfSound;
}

int SimulatedRoom::getImpulseResponseLength(double sampleRate) const
{
    const auto times = getReverberationTimes();
    const double longest = *std::max_element(times.begin(), times.end());
    // A longest reverberation time of 0.4 s gives 1.25 * 0.4 + 0.05 = 0.55 s, about 26400 samples
    // at 48 kHz. The fixed 0.05 s keeps the response from shrinking to nothing when the times are
    // very short.
    return static_cast<int>(std::ceil((1.25 * longest + 0.05) * sampleRate));
}

std::vector<float> SimulatedRoom::getImpulseResponse(int channel, int position, double sampleRate,
                                                     ResponseKind kind) const
{
    const auto& speaker = getLoudspeaker(channel);
    const Vec3 listener = getListeningPosition(position);
    const auto rateKey = static_cast<std::uint64_t>(std::llround(sampleRate));
    // The tail depends only on the room's seed, the rate, the channel and the position, so
    // repeated or parallel calls get the same noise seed. The three numbers sit in separate bits:
    // 48000 Hz, channel 1 and position 2 give 48000 * 65536 + 256 + 2 = 3145728258.
    const std::uint64_t noiseSeed =
        DeterministicRandom(settings.seed, "diffuse tail",
                            (rateKey << 16) | (static_cast<std::uint64_t>(channel) << 8) |
                                static_cast<std::uint64_t>(position))
            .nextBits();

    auto response = computeRoomResponse(model.room, speaker.position, listener, sampleRate,
                                        getImpulseResponseLength(sampleRate), noiseSeed);
    makeDriverFilter(speaker.driver, sampleRate).process(response);
    double gainDb = 0.0;
    if (kind != ResponseKind::Acoustic)
    {
        makeMicrophoneFilter(model.microphone, sampleRate).process(response);
        gainDb += settings.microphone.sensitivityDb;
    }
    if (kind == ResponseKind::Recorded)
        gainDb += settings.microphone.inputGainDb;
    // The decibels were summed first, so one factor covers them: 6 dB sensitivity and 14 dB input
    // gain make 20 dB, a factor of 10.
    const double gain = std::pow(10.0, gainDb / 20.0);
    std::vector<float> result(response.size());
    std::transform(response.begin(), response.end(), result.begin(),
                   [gain](double x) { return static_cast<float>(x * gain); });
    return result;
}

// The result is indexed by channel number. An empty onlyChannels means every channel; otherwise
// the channels not listed keep an empty vector. A channel listed twice is still computed once, as
// the loop runs over the channels and not over the list.
std::vector<std::vector<float>> SimulatedRoom::getImpulseResponses(int position, double sampleRate,
                                                                   ResponseKind kind,
                                                                   const std::vector<int>& onlyChannels) const
{
    checkPosition(position);
    for (int channel : onlyChannels)
        checkChannel(channel);
    std::vector<std::future<std::vector<float>>> pending(static_cast<std::size_t>(getNumChannels()));
    for (int channel = 0; channel < getNumChannels(); ++channel)
    {
        const bool wanted = onlyChannels.empty() || std::find(onlyChannels.begin(), onlyChannels.end(),
                                                              channel) != onlyChannels.end();
        // The tasks use this object from other threads. A future from std::async waits in its
        // destructor, so no task is still running when this method leaves, even by an exception.
        if (wanted)
            pending[static_cast<std::size_t>(channel)] =
                std::async(std::launch::async,
                           [=, this] { return getImpulseResponse(channel, position, sampleRate, kind); });
    }
    std::vector<std::vector<float>> responses(pending.size());
    // Channels that were not wanted hold a default-constructed future, on which get() must not be
    // called. For the others get() waits and rethrows whatever the task threw.
    for (std::size_t c = 0; c < pending.size(); ++c)
        if (pending[c].valid())
            responses[c] = pending[c].get();
    return responses;
}

// The sensitivity and input gain in settings.microphone are not added here.
double SimulatedRoom::getMicrophoneResponseDb(double frequencyHz, double sampleRate) const
{
    return makeMicrophoneFilter(model.microphone, sampleRate).magnitudeDb(frequencyHz, sampleRate);
}

} // namespace simroom
