/*
 * Gives the recording of a stimulus at one position of a simulated room, rendering it only when no
 * kept recording matches. record looks for a match, renders on a miss and passes the result to
 * keep, which shares equal stimuli between entries and drops the oldest ones to make room. The
 * lock is held for the lookup and for the store but not for the render, so a long render holds up
 * no other caller's lookup.
 */
#include "RoomMicrophoneSource.h"

#include "simroom/OfflineRenderer.h"

#include <algorithm>
#include <cstring>

namespace velumo::tcpsim
{
namespace
{
/** Bit for bit: a stimulus kept for one that differs only in a zero's sign would still be another. */
bool sameSamples(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}
} // namespace

RoomMicrophoneSource::RoomMicrophoneSource(std::shared_ptr<const simroom::SimulatedRoom> r, int position,
                                           std::size_t limit)
    : room(std::move(r)), listeningPosition(position), keptSampleLimit(limit)
{
}

std::vector<float> RoomMicrophoneSource::record(const std::vector<float>& stimulus,
                                                const std::vector<std::uint32_t>& outputChannels,
                                                double sampleRate)
{
    // Read once: the lookup, the render and the kept entry must agree on the position even if
    // moveTo runs meanwhile.
    const auto position = listeningPosition.load();
    {
        // findKept returns a pointer into kept, so the recording is copied out before the lock is
        // released.
        const std::lock_guard guard(keptLock);
        if (const auto* heard = findKept(position, sampleRate, outputChannels, stimulus))
            return heard->recording;
    }
    std::vector<std::vector<float>> played(std::size_t(room->getNumChannels()));
    // Assigned, not mixed: a channel listed twice still plays the stimulus once.
    for (const auto channel : outputChannels)
        if (channel < played.size())
            played[channel] = stimulus;
    auto recording =
        simroom::render(*room, played, position, sampleRate, room->getImpulseResponseLength(sampleRate));
    ++rendered;
    // The null stimulus tells keep to find an equal one already kept, or to copy this one.
    keep({position, sampleRate, outputChannels, nullptr, recording}, stimulus);
    return recording;
}

const RoomMicrophoneSource::Heard* RoomMicrophoneSource::findKept(int position, double sampleRate,
                                                                  const std::vector<std::uint32_t>& channels,
                                                                  const std::vector<float>& stimulus) const
{
    // The sample comparison comes last, as it is the costly one. The caller must hold keptLock.
    for (const auto& heard : kept)
        if (heard.position == position && heard.sampleRate == sampleRate && heard.channels == channels &&
            sameSamples(*heard.stimulus, stimulus))
            return &heard;
    return nullptr;
}

void RoomMicrophoneSource::keep(Heard heard, const std::vector<float>& stimulus)
{
    const std::lock_guard guard(keptLock);
    for (const auto& other : kept)
        if (sameSamples(*other.stimulus, stimulus))
        {
            heard.stimulus = other.stimulus;
            break;
        }
    std::size_t samples = heard.recording.size();
    if (heard.stimulus == nullptr)
        samples += stimulus.size();
    // A recording that could never fit is turned away before it pushes out others.
    if (samples > keptSampleLimit)
        return;
    if (heard.stimulus == nullptr)
        heard.stimulus = std::make_shared<const std::vector<float>>(stimulus);
    // With a limit of 100 and 90 kept, adding 35 drops an oldest entry of 30 + 20 samples, leaving
    // 40 + 35 = 75. The new entry already holds its shared stimulus, so that stimulus stays
    // counted here.
    while (!kept.empty() && keptSamples + samples > keptSampleLimit)
    {
        // A stimulus still shared by a later recording stays counted with it.
        const auto& oldest = kept.front();
        keptSamples -= oldest.recording.size();
        if (oldest.stimulus.use_count() == 1)
            keptSamples -= oldest.stimulus->size();
        kept.pop_front();
    }
    kept.push_back(std::move(heard));
    keptSamples += samples;
}

bool RoomMicrophoneSource::moveTo(int position)
{
    // A refused position leaves the microphone where it was.
    if (position < 0 || position >= room->getNumPositions())
        return false;
    listeningPosition.store(position);
    return true;
}

} // namespace velumo::tcpsim
