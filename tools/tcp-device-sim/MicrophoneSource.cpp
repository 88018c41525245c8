#include "MicrophoneSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velumo::tcpsim
{

std::size_t StimulusShape::samples(double sampleRate) const
{
    return std::size_t(std::max(0.0, std::round(seconds * sampleRate)));
}

std::size_t StimulusShape::silenceSamples(double sampleRate) const
{
    return std::size_t(std::max(0.0, std::round(silenceSeconds * sampleRate)));
}

std::vector<float> makeStimulus(int kind, const StimulusShape& shape, double sampleRate)
{
    const auto n = shape.samples(sampleRate);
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
    // Exponential sweep of n samples: phase = 2 pi f1 T / ln(f2/f1) * (exp(i / (n - 1) ln(f2/f1)) - 1)
    // with T = n / rate, so that sample n - 1 has the frequency f2.
    const double rate = std::log(shape.endHz / shape.startHz);
    const double duration = double(n) / sampleRate;
    const double steps = std::max(1.0, double(n) - 1.0);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * shape.startHz * duration / rate *
                             (std::exp(double(i) / steps * rate) - 1.0);
        signal[i] = shape.amplitude * float(std::sin(phase));
    }
    return signal;
}

} // namespace velumo::tcpsim
