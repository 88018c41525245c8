/*
 * Turns a seed into a repeatable stream of 64-bit words, and that stream into uniform and normal
 * doubles. The constructors fill four state words, one of them also mixing in a name hash and an
 * index; each draw then advances that state, so a value depends on the order of calls as well as
 * on the seed.
 */
#include "simroom/DeterministicRandom.h"

#include <cmath>
#include <numbers>

namespace simroom
{
namespace
{
std::uint64_t splitMix64(std::uint64_t& x)
{
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

std::uint64_t rotateLeft(std::uint64_t x, int k)
{
    return (x << k) | (x >> (64 - k));
}

// FNV-1a: a stable hash of the purpose name.
std::uint64_t hashName(std::string_view name)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : name)
    {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}
} // namespace

DeterministicRandom::DeterministicRandom(std::uint64_t seed)
{
    std::uint64_t x = seed;
    for (auto& s : state)
        s = splitMix64(x);
}

DeterministicRandom::DeterministicRandom(std::uint64_t seed, std::string_view purpose, std::uint64_t index)
{
    std::uint64_t x = seed;
    // splitMix64 advances its argument in place, so the loop below carries on from the mixed value
    // and gets a new word each time.
    std::uint64_t mixed = splitMix64(x) ^ hashName(purpose);
    mixed = splitMix64(mixed) ^ index;
    for (auto& s : state)
        s = splitMix64(mixed);
}

std::uint64_t DeterministicRandom::nextBits()
{
    const std::uint64_t result = rotateLeft(state[1] * 5, 7) * 9;
    const std::uint64_t t = state[1] << 17;
    // Each step reads words already updated above it, so the order fixes the sequence; result and
    // t keep the old state[1].
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotateLeft(state[3], 45);
    return result;
}

double DeterministicRandom::uniform()
{
    // The top 53 bits fit a double exactly, giving multiples of 2^-53 from 0 up to 1 - 2^-53.
    return static_cast<double>(nextBits() >> 11) * 0x1.0p-53;
}

double DeterministicRandom::uniform(double low, double high)
{
    return low + (high - low) * uniform();
}

double DeterministicRandom::gaussian()
{
    if (hasSpareGaussian)
    {
        hasSpareGaussian = false;
        return spareGaussian;
    }
    // 1 - uniform() lies in (0, 1], so the logarithm is finite.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    const double angle = 2.0 * std::numbers::pi * uniform();
    // Two uniforms give two normals; the sine half waits for the next call, which then draws
    // nothing.
    spareGaussian = radius * std::sin(angle);
    hasSpareGaussian = true;
    return radius * std::cos(angle);
}

} // namespace simroom
