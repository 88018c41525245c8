#pragma once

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
        `stimulus` plays on the given output channels at sampleRate. Called on the streaming thread. */
    virtual std::vector<float> record(const std::vector<float>& stimulus,
                                      const std::vector<std::uint32_t>& outputChannels,
                                      double sampleRate) = 0;
};

/** The device's test signals. */
struct StimulusShape
{
    double seconds = 0.5;
    double startHz = 20.0;
    double endHz = 20000.0;
    float amplitude = 0.5f;
};

/** Logarithmic sine sweep (kind 0), seeded white noise (kind 1) or a band-limited low tone for the
    subwoofer level (kind 2), at the given rate. */
std::vector<float> makeStimulus(int kind, const StimulusShape& shape, double sampleRate);

} // namespace velumo::tcpsim
