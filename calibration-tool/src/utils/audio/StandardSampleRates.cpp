/*
 * Cuts a fixed table of sample rates at a limit, given by the caller or taken from the feature
 * table.
 */
#include "utils/audio/StandardSampleRates.h"

#include "utils/features/FeatureHolder.h"

#include <array>

namespace utility
{
std::vector<uint32_t> standardSampleRatesUpTo(int64_t highestRate)
{
    static constexpr std::array<uint32_t, 7> kStandardRates{44100, 48000, 96000, 176400, 192000, 352800, 384000};
    std::vector<uint32_t> rates;
    for (const auto rate : kStandardRates)
    {
        // Stopping here relies on the table being ascending. A limit of 100000 gives 44100, 48000
        // and 96000; one below 44100 gives an empty list.
        if (static_cast<int64_t>(rate) > highestRate)
            break;
        rates.push_back(rate);
    }
    return rates;
}

std::vector<uint32_t> standardSampleRates()
{
    const auto highest = static_cast<juce::int64>(FeatureHolder::get(featurekey::highestStandardRate, 96000));
    return standardSampleRatesUpTo(highest);
}
} // namespace utility
