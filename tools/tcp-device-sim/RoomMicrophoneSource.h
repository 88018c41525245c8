#pragma once

#include "MicrophoneSource.h"

#include "simroom/SimulatedRoom.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace velumo::tcpsim
{

/** The microphone at one listening position of a simulated room. Device output channel n drives
    the room's loudspeaker n; channels the room has no loudspeaker for stay silent. The recording
    runs on until the room has decayed. The microphone can be moved to another of the room's
    positions while the device runs (from any thread); a recording under way keeps its position.

    The room gives the same recording every time the same stimulus plays on the same channels at the
    same position and rate (its noise is seeded by the position), so the microphone keeps what it
    heard, up to a limit of samples (the oldest going first): a take repeated there streams what
    the room gave the first time instead of working it out again while the stream runs. */
class RoomMicrophoneSource : public MicrophoneSource
{
public:
    /** The most samples kept of recordings and their stimuli by default (256 MB). */
    static constexpr std::size_t kKeptSampleLimit = std::size_t(64) << 20;

    explicit RoomMicrophoneSource(std::shared_ptr<const simroom::SimulatedRoom> room,
                                  int listeningPosition = 0, std::size_t keptSampleLimit = kKeptSampleLimit);

    std::vector<float> record(const std::vector<float>& stimulus,
                              const std::vector<std::uint32_t>& outputChannels, double sampleRate) override;
    bool moveTo(int position) override;
    int position() const noexcept { return listeningPosition.load(); }

    /** The recordings the room was asked to work out, those taken from what was kept not counted. */
    std::size_t roomRecordings() const noexcept { return rendered.load(); }

private:
    struct Heard
    {
        int position = 0;
        double sampleRate = 0.0;
        std::vector<std::uint32_t> channels;
        std::shared_ptr<const std::vector<float>> stimulus; // shared by the recordings of one stimulus
        std::vector<float> recording;
    };
    const Heard* findKept(int position, double sampleRate, const std::vector<std::uint32_t>& channels,
                          const std::vector<float>& stimulus) const;
    void keep(Heard heard, const std::vector<float>& stimulus);

    std::shared_ptr<const simroom::SimulatedRoom> room;
    std::atomic<int> listeningPosition;
    const std::size_t keptSampleLimit;
    std::atomic<std::size_t> rendered{0};
    mutable std::mutex keptLock;
    std::deque<Heard> kept; // oldest first
    std::size_t keptSamples = 0;
};

} // namespace velumo::tcpsim
