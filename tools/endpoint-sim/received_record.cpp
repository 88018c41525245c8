/*
 * Flattens a committed filter set into a plain record of channels and filters. It walks the cells
 * once: a cell's gain and delay become a channel entry, then each of its FIIR and dual-rate
 * filters becomes a filter entry. Sample rates are not in the filters themselves but are looked up
 * in the configuration by variant number.
 */
#include "received_record.h"

#include <algorithm>
#include <cmath>

namespace velumo::endpoint_sim
{
namespace
{
// A template because the FIIR and dual-rate variant lists hold different message types. The first
// match counts, its rate rounded to whole hertz; an unknown variant gives 0.
template <class Info>
std::uint32_t rateOfVariant(const google::protobuf::RepeatedPtrField<Info>& variants, int variant)
{
    const auto found = std::find_if(variants.begin(), variants.end(),
                                    [variant](const Info& info) { return info.variant() == variant; });
    return found == variants.end() ? 0u : static_cast<std::uint32_t>(std::lround(found->samplerate()));
}

std::vector<float> tapsOf(const ovi::endpoint::FIR& fir)
{
    return {fir.fir_taps().begin(), fir.fir_taps().end()};
}
} // namespace

tcpsim::ReceivedFilterSet receivedFilterSet(const DeviceConfig& config, int slot, const FilterSet& set)
{
    tcpsim::ReceivedFilterSet received;
    received.slot = static_cast<std::uint32_t>(slot);
    received.name = set.slotInfo.name();
    for (const auto& [key, cell] : set.cells)
    {
        // Not every cell carries gain and delay, so there can be fewer channels than cells.
        if (cell.gainDelay)
            received.channels.push_back(
                {cell.gainDelay->input_idx(), {}, cell.gainDelay->gain_db(), cell.gainDelay->delay_ms(), {}});
        for (const auto& fiir : cell.fiirs)
        {
            tcpsim::ReceivedFilter filter;
            filter.output = key.second;
            filter.cell = key.first;
            filter.sampleRate = rateOfVariant(config.fiir_variants(), fiir.info().variant());
            filter.taps = tapsOf(fiir.fir());
            // The order a1, a2, b0, b1 matters, as the section is filled by position.
            for (const auto& biquad : fiir.iir().biquads())
                filter.sections.push_back({biquad.a1(), biquad.a2(), biquad.b0(), biquad.b1()});
            received.filters.push_back(std::move(filter));
        }
        for (const auto& ovfir : cell.ovfirs)
        {
            tcpsim::ReceivedFilter filter;
            filter.output = key.second;
            filter.cell = key.first;
            filter.sampleRate = rateOfVariant(config.ovfir_variants(), ovfir.info().variant());
            filter.taps = tapsOf(ovfir.fir_hi());
            filter.lowTaps = tapsOf(ovfir.fir_lo());
            filter.highRateDelay = ovfir.delay_hi();
            received.filters.push_back(std::move(filter));
            // The gainDelay test ensures that back() is the channel added for this same cell and
            // not an earlier one. With several dual-rate filters the last one's maximum gain
            // remains.
            if (cell.gainDelay && !received.channels.empty())
                received.channels.back().maxGainDb = ovfir.max_gain();
        }
    }
    return received;
}

} // namespace velumo::endpoint_sim
