#include "RoomMicrophoneSource.h"

#include "simroom/OfflineRenderer.h"

namespace velumo::tcpsim
{

RoomMicrophoneSource::RoomMicrophoneSource(std::shared_ptr<const simroom::SimulatedRoom> r, int position)
    : room(std::move(r)), listeningPosition(position)
{
}

std::vector<float> RoomMicrophoneSource::record(const std::vector<float>& stimulus,
                                                const std::vector<std::uint32_t>& outputChannels,
                                                double sampleRate)
{
    std::vector<std::vector<float>> played(std::size_t(room->getNumChannels()));
    for (const auto channel : outputChannels)
        if (channel < played.size())
            played[channel] = stimulus;
    return simroom::render(*room, played, listeningPosition.load(), sampleRate,
                           room->getImpulseResponseLength(sampleRate));
}

bool RoomMicrophoneSource::moveTo(int position)
{
    if (position < 0 || position >= room->getNumPositions())
        return false;
    listeningPosition.store(position);
    return true;
}

} // namespace velumo::tcpsim
