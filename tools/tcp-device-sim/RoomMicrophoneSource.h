#pragma once

#include "MicrophoneSource.h"

#include "simroom/SimulatedRoom.h"

#include <atomic>
#include <memory>

namespace velumo::tcpsim
{

/** The microphone at one listening position of a simulated room. Device output channel n drives
    the room's loudspeaker n; channels the room has no loudspeaker for stay silent. The recording
    runs on until the room has decayed. The microphone can be moved to another of the room's
    positions while the device runs (from any thread); a recording under way keeps its position. */
class RoomMicrophoneSource : public MicrophoneSource
{
public:
    explicit RoomMicrophoneSource(std::shared_ptr<const simroom::SimulatedRoom> room,
                                  int listeningPosition = 0);

    std::vector<float> record(const std::vector<float>& stimulus,
                              const std::vector<std::uint32_t>& outputChannels, double sampleRate) override;
    bool moveTo(int position) override;
    int position() const noexcept { return listeningPosition.load(); }

private:
    std::shared_ptr<const simroom::SimulatedRoom> room;
    std::atomic<int> listeningPosition;
};

} // namespace velumo::tcpsim
