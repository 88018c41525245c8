#pragma once

#include <cstdint>
#include <string_view>

namespace simroom
{

/** Seeded pseudo-random numbers that are the same on every machine and library version
    (xoshiro256** seeded through splitmix64). The standard library's distributions are not used
    because their output is implementation-defined. Not thread-safe: one generator per thread. */
class DeterministicRandom
{
public:
    explicit DeterministicRandom(std::uint64_t seed);

    /** A generator for one purpose, derived from a seed and a name, so that adding a new random
        choice elsewhere never changes the numbers drawn for this one. */
    DeterministicRandom(std::uint64_t seed, std::string_view purpose, std::uint64_t index = 0);

    std::uint64_t nextBits();

    /** Uniform in [0, 1). */
    double uniform();

    /** Uniform in [low, high). */
    double uniform(double low, double high);

    /** Standard normal (zero mean, unit variance), Box-Muller. */
    double gaussian();

private:
    std::uint64_t state[4];
    double spareGaussian = 0.0;
    bool hasSpareGaussian = false;
};

} // namespace simroom
