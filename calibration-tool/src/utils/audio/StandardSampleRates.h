#pragma once

#include <cstdint>
#include <vector>

namespace utility
{
/** The standard sample rates offered by the application, in their fixed order (44100, 48000,
    96000, 176400, 192000, 352800, 384000 Hz; 88200 is not among them), up to and including the
    last one not above the feature table's highest standard rate. With the built-in table: 44100,
    48000 and 96000. Safe from any thread. */
std::vector<uint32_t> standardSampleRates();

/** The same list cut at highestRate instead of the feature table's value. */
std::vector<uint32_t> standardSampleRatesUpTo(int64_t highestRate);
} // namespace utility
