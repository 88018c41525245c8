#pragma once

#include <cstddef>
#include <vector>

struct soxr;

/** Resamples one block of samples (a filter's impulse response) by a fixed rate ratio with libsoxr
    at very high quality with a linear-phase filter. The converter's own delay is removed: output
    sample 0 lies at input sample 0. One object per conversion, used on one thread; objects on
    different threads are independent. */
class Resampler
{
public:
    /** ratio = output rate / input rate, 1/64 to 64. Throws std::invalid_argument outside that
        range and std::runtime_error when the converter cannot be made. */
    explicit Resampler(double ratio);
    ~Resampler();

    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    /** Resamples count input samples and returns exactly outputLength output samples: the input is
        followed by silence as far as the output needs it, and output beyond the converter's tail
        is zero. Call once per object. */
    std::vector<float> process(const float* input, std::size_t count, std::size_t outputLength);

private:
    soxr* converter_;
};
