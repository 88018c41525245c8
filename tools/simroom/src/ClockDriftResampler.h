#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace simroom
{

/** Samples a played-clock signal with a capture clock that runs at `ratio` times the playback rate:
    recorded sample k is the band-limited value of the played signal at played time k / ratio
    (windowed-sinc interpolation over 48 samples from a finely sampled kernel table). Recorded
    sample 0 is played sample 0; played samples before 0 count as silence.

    Streaming, one played sample at a time; no allocation after construction. One thread at a time. */
class ClockDriftResampler
{
public:
    /** `ratio` within 1 +- 0.01. Throws std::invalid_argument. */
    explicit ClockDriftResampler(double ratio);

    /** Takes the next played sample and writes the recorded samples that have become computable
        (0, 1 or 2) to `out`; returns how many. */
    int push(float played, float* out) noexcept;

    /** How many more played samples must be pushed before `numRecorded` more recorded samples have
        come out. */
    std::int64_t playedSamplesNeededFor(std::int64_t numRecorded) const noexcept;

    /** Played samples a recorded sample waits for beyond its own instant. */
    static constexpr int kLookAhead = 24;

    void reset() noexcept;

private:
    static constexpr int kTaps = 2 * kLookAhead;
    static constexpr int kPhases = 1024;
    static constexpr int kRingSize = 128; // power of two, at least kTaps + 2

    float interpolate(std::int64_t whole, double fraction) const noexcept;

    double ratio;
    std::vector<float> kernel;               // (kPhases + 1) rows of kTaps
    std::array<float, 2 * kRingSize> ring{}; // each sample twice, so a window is always contiguous
    std::int64_t playedCount = 0;
    std::int64_t recordedCount = 0;
};

} // namespace simroom
