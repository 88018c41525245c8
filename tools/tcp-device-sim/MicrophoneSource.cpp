#include "MicrophoneSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velumo::tcpsim
{

std::vector<float> makeStimulus(int kind, const StimulusShape& shape, double sampleRate)
{
    const auto n = std::size_t(std::max(0.0, shape.seconds * sampleRate));
    std::vector<float> signal(n);
    if (kind == 1)
    {
        std::uint32_t state = 0x9E3779B9u; // fixed seed: the same noise every run
        for (auto& s : signal)
        {
            state = state * 1664525u + 1013904223u;
            s = shape.amplitude * (float(state >> 8) / float(1u << 24) * 2.0f - 1.0f);
        }
        return signal;
    }
    if (kind == 2)
    {
        for (std::size_t i = 0; i < n; ++i)
            signal[i] =
                shape.amplitude * float(std::sin(2.0 * std::numbers::pi * 50.0 * double(i) / sampleRate));
        return signal;
    }
    // Exponential sweep: phase = 2 pi f1 T / ln(f2/f1) * (exp(t/T ln(f2/f1)) - 1).
    const double rate = std::log(shape.endHz / shape.startHz);
    const double duration = shape.seconds;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = double(i) / sampleRate;
        const double phase =
            2.0 * std::numbers::pi * shape.startHz * duration / rate * (std::exp(t / duration * rate) - 1.0);
        signal[i] = shape.amplitude * float(std::sin(phase));
    }
    return signal;
}

} // namespace velumo::tcpsim
