#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace velumo::tcpsim
{

/** What the simulated device's microphone hears while it plays a stimulus: the room between its
    loudspeakers and the microphone. */
class MicrophoneSource
{
public:
    virtual ~MicrophoneSource() = default;

    /** The microphone signal, from the start of the stimulus until the room has decayed, while
        `stimulus` plays on the given output channels at sampleRate. Called by one thread at a time, on
        behalf of the streaming thread. */
    virtual std::vector<float> record(const std::vector<float>& stimulus,
                                      const std::vector<std::uint32_t>& outputChannels,
                                      double sampleRate) = 0;

    /** Moves the microphone to another listening position for the recordings that follow; false
        (nothing moved) for a position the source does not have or a source that cannot move. */
    virtual bool moveTo(int /*listeningPosition*/) { return false; }
};

/** The device's test signals. Its stimulus texts give the same lengths and frequencies. */
struct StimulusShape
{
    double seconds = 0.5;
    /** Between two channels of a sweep sequence. */
    double silenceSeconds = 0.1;
    double startHz = 20.0;
    double endHz = 20000.0;
    float amplitude = 0.5f;

    /** Whole samples of signal and of silence at sampleRate. */
    std::size_t samples(double sampleRate) const;
    std::size_t silenceSamples(double sampleRate) const;
};

/** Logarithmic sine sweep (kind 0), seeded white noise (kind 1) or a band-limited low tone for the
    subwoofer level (kind 2), at the given rate. The sweep's frequency rises from startHz at its first
    sample to endHz at its last, as the host makes the sweep it deconvolves with. */
std::vector<float> makeStimulus(int kind, const StimulusShape& shape, double sampleRate);

} // namespace velumo::tcpsim
