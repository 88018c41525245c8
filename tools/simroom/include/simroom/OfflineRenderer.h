#pragma once

#include "simroom/SimulatedRoom.h"

#include <memory>
#include <vector>

namespace simroom
{

/** Renders whole recordings at one listening position: the played signal of every output channel
    goes through its loudspeaker and the room into the microphone and the recording chain.
    Convolution is by FFT, so a 10 s sweep at 96 kHz renders in a small fraction of a second.

    The impulse responses are computed once, in the constructor. render() is const and may run on
    several threads at once; each call starts the recording chain afresh (same noise, same drops),
    so the same input always gives the same recording. */
class OfflineRenderer
{
public:
    /** Throws std::out_of_range for a bad position, std::invalid_argument for a bad rate. */
    OfflineRenderer(const SimulatedRoom& room, int position, double sampleRate);
    ~OfflineRenderer();
    OfflineRenderer(OfflineRenderer&&) noexcept;
    OfflineRenderer& operator=(OfflineRenderer&&) noexcept;

    int getNumChannels() const;
    int getPosition() const { return position; }
    double getSampleRate() const { return sampleRate; }

    /** The recording made while `played` plays and then `tailSamples` of silence follow.
        played[c] is the signal of output channel c (missing or short channels are silent). The
        recording covers the played duration plus the tail as the capture clock counts it:
        ceil((longest played length + tailSamples) * (1 + clock error)) samples, less any dropped
        blocks in DropMode::Skip. Throws std::invalid_argument if there are more signals than
        output channels. */
    std::vector<float> render(const std::vector<std::vector<float>>& played, int tailSamples = 0) const;

private:
    friend std::vector<float> render(const SimulatedRoom&, const std::vector<std::vector<float>>&, int,
                                     double, int);
    /** Prepares only the given channels; the others are silent. */
    OfflineRenderer(const SimulatedRoom& room, int position, double sampleRate,
                    const std::vector<int>& channels);

    struct Setup;
    std::unique_ptr<Setup> setup;
    int position;
    double sampleRate;
};

/** One-off form of OfflineRenderer: computes the impulse responses and renders once. */
std::vector<float> render(const SimulatedRoom& room, const std::vector<std::vector<float>>& played,
                          int position, double sampleRate, int tailSamples = 0);

} // namespace simroom
