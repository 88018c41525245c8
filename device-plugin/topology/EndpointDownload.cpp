#include "EndpointDownload.h"

#include "DualRateSplit.h"
#include "DualRateTables.h"
#include "FilterSetsImpl.h"

#include <client.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin::topology
{
namespace
{
namespace ep = ovi::endpoint;

// The variant's rate as the source is asked for it: the device's float cut to whole Hz.
unsigned variantRate(float samplerate, std::int32_t variant)
{
    if (!(samplerate >= static_cast<float>(FilterSetsImpl::minSampleRate) &&
          samplerate < static_cast<float>(FilterSetsImpl::maxSampleRate) + 1.0f))
        throw std::runtime_error("filter variant " + std::to_string(variant) + " has the sample rate " +
                                 std::to_string(samplerate) + " Hz, outside " +
                                 std::to_string(FilterSetsImpl::minSampleRate) + " to " +
                                 std::to_string(FilterSetsImpl::maxSampleRate) + " Hz");
    return static_cast<unsigned>(samplerate);
}

void sendFiirVariants(const ovi::client::client& client, const IFIIRSource& source, unsigned channel,
                      const ep::CellInfo& cell)
{
    for (const std::int32_t variant : cell.filter_variants())
    {
        const auto info = client.call_ep_variant<ep::FIIRInfo>(variant);
        const auto rate = variantRate(info.samplerate(), info.variant());
        const FIIRCoefficients coefficients = source.getFIIRForChannel(channel, rate);
        // A cell takes a filter of its variant's size at most: a larger one is not cut down here.
        if (static_cast<long long>(coefficients.taps.size()) > info.num_fir_taps() ||
            static_cast<long long>(coefficients.sections.size()) > info.num_biquads())
            throw std::runtime_error(
                "the FIIR filter of " + source.getChannelName(channel).toStdString() + " at " +
                std::to_string(rate) + " Hz has " + std::to_string(coefficients.taps.size()) +
                " FIR taps and " + std::to_string(coefficients.sections.size()) +
                " IIR sections; the device's cell takes " + std::to_string(info.num_fir_taps()) + " and " +
                std::to_string(info.num_biquads()));
        client.call_ep<ep::Void, ep::FIIR>(
            [&](ep::FIIR& request)
            {
                *request.mutable_info() = info;
                auto& taps = *request.mutable_fir()->mutable_fir_taps();
                taps.Add(coefficients.taps.data(), coefficients.taps.data() + coefficients.taps.size());
                auto& biquads = *request.mutable_iir()->mutable_biquads();
                biquads.Reserve(static_cast<int>(coefficients.sections.size()));
                for (const auto& section : coefficients.sections)
                {
                    auto& biquad = *biquads.Add();
                    biquad.set_a1(section.a1);
                    biquad.set_a2(section.a2);
                    biquad.set_b0(section.b0);
                    biquad.set_b1(section.b1);
                    biquad.set_b2(0.0f);
                }
            });
    }
}

// The split's start limit that sets none.
constexpr int noStartLimit = 0;

// Largest tap count a dual-rate variant may ask for: one second at the highest accepted rate.
constexpr std::int32_t maxDualRateTaps = static_cast<std::int32_t>(FilterSetsImpl::maxSampleRate);

std::int32_t dualRateTaps(std::int32_t count, const char* branch, std::int32_t variant)
{
    if (count < 0 || count > maxDualRateTaps)
        throw std::runtime_error("dual-rate variant " + std::to_string(variant) + " asks for " +
                                 std::to_string(count) + " " + branch + " taps, outside 0 to " +
                                 std::to_string(maxDualRateTaps));
    return count;
}

// Each variant gets the split of the channel's response at the variant's rate into high-rate taps
// with their delay and fs/16 taps. The low-pass tables serve a sub-sampling factor of 16 only.
// The high-rate stretch starts where the response's high band lies, however late: the device takes
// the stretch's start as its high-rate delay. The first-generation block's cap on that start (three
// quarters of the taps less 298) would keep a device with 512 high-rate taps below sample 86, while
// a designed filter's peak lies some 700 samples in (its mixed-phase latency): the stretch would
// hold none of the high band, and the device would play the filter cut off above about 1 kHz.
void sendDualRateVariants(const ovi::client::client& client, const IFIIRSource& source, unsigned channel,
                          const ep::CellInfo& cell, float maxGain)
{
    for (const std::int32_t variant : cell.filter_variants())
    {
        const auto info = client.call_ep_variant<ep::OVFIRInfo>(variant);
        if (info.sub_sampling_factor() != dualRateSubSampling)
            throw std::runtime_error("dual-rate variant " + std::to_string(info.variant()) +
                                     " has the sub-sampling factor " +
                                     std::to_string(info.sub_sampling_factor()) + "; only " +
                                     std::to_string(dualRateSubSampling) + " is supported");
        const std::int32_t highTaps = dualRateTaps(info.num_fir_taps_hi(), "high-rate", info.variant());
        const std::int32_t lowTaps = dualRateTaps(info.num_fir_taps_lo(), "low-rate", info.variant());
        const Eigen_DSP::FloatArray response =
            source.getFIRForChannel(channel, variantRate(info.samplerate(), info.variant()));
        const DualRateTaps split = splitDualRate(response, highTaps, lowTaps, noStartLimit);
        client.call_ep<ep::Void, ep::OVFIR>(
            [&](ep::OVFIR& request)
            {
                *request.mutable_info() = info;
                auto& high = *request.mutable_fir_hi()->mutable_fir_taps();
                high.Add(split.high.data(), split.high.data() + split.high.size());
                auto& low = *request.mutable_fir_lo()->mutable_fir_taps();
                low.Add(split.low.data(), split.low.data() + split.low.size());
                request.set_delay_hi(split.highRateDelay());
                request.set_max_gain(maxGain);
            });
    }
}

// The largest maximum gain of the set, and 0 when all are below.
float largestMaxGain(const IFIIRSource& source, unsigned count)
{
    float largest = 0.0f;
    for (unsigned i = 0; i < count; ++i)
        largest = std::max(largest, static_cast<float>(source.getMaxGain(i)));
    return largest;
}

// The device cell of each source channel: its own channel index, so that a set whose channels are
// not 0..n-1 in order still reaches the right outputs. Two channels for one cell would overwrite
// each other there, and an index without a cell (a channel without a number) has nowhere to go.
std::vector<std::int32_t> deviceChannels(const IFIIRSource& source, unsigned count)
{
    std::vector<std::int32_t> cells;
    cells.reserve(count);
    for (unsigned i = 0; i < count; ++i)
    {
        const unsigned physical = source.getPhysicalChannelIndex(i);
        if (physical > static_cast<unsigned>(INT_MAX))
            throw std::out_of_range("filter '" + source.getChannelName(i).toStdString() +
                                    "' has no channel number");
        const auto cell = static_cast<std::int32_t>(physical);
        if (std::find(cells.begin(), cells.end(), cell) != cells.end())
            throw std::invalid_argument("the filter set holds two filters for channel " +
                                        std::to_string(physical + 1));
        cells.push_back(cell);
    }
    return cells;
}

void download(const ovi::client::client& client, unsigned slot, const juce::String& name,
              const juce::String& filterTypeName, const IFIIRSource* source, const ProgressFunction& progress)
{
    if (!source)
        throw std::invalid_argument("no filter set to download");
    if (slot > static_cast<unsigned>(INT_MAX))
        throw std::out_of_range("filter slot " + std::to_string(slot) + " does not exist");
    const unsigned count = source->noOfChannels();
    if (count > static_cast<unsigned>(INT_MAX))
        throw std::out_of_range("too many channels");
    const std::vector<std::int32_t> cells = deviceChannels(*source, count);
    // The inputs the set uses run up to its highest channel, whichever channels it leaves out.
    const std::int32_t inputs = cells.empty() ? 0 : *std::max_element(cells.begin(), cells.end()) + 1;
    const auto report = [&progress](float fraction)
    {
        return progress ? progress(fraction, juce::String()) : true;
    };

    if (!report(0.0f))
        throw std::runtime_error("interrupted");

    client.call_ep<ep::Void, ep::SlotInfo>(
        [&](ep::SlotInfo& request)
        {
            request.set_slot_index(static_cast<std::int32_t>(slot));
            request.set_name(name.toStdString());
            request.set_filter_type_name(filterTypeName.toStdString());
            request.set_num_inputs(inputs);
        });
    const float maxGain = largestMaxGain(*source, count);

    for (unsigned i = 0; i < count; ++i)
    {
        const std::int32_t channel = cells[i];
        const auto selectCell = [channel](ep::CellIndex& request)
        {
            request.set_input_idx(channel);
            request.set_output_idx(channel);
        };
        client.call_ep<ep::Void, ep::CellIndex>(selectCell);
        const auto cell = client.call_ep<ep::CellInfo, ep::CellIndex>(selectCell);
        checkVariantCount(cell.filter_variants_size(), "the cell of channel " + std::to_string(channel + 1));
        client.call_ep<ep::Void, ep::GainDelay>(
            [&](ep::GainDelay& request)
            {
                request.set_input_idx(channel);
                request.set_gain_db(source->getGain(i));
                request.set_delay_ms(source->getDelay(i));
            });
        switch (cell.filter_type())
        {
        case ep::FIR_FILTER:
            throw std::logic_error("FIR transfer not implemented");
        case ep::IIR_FILTER:
            throw std::logic_error("IIR transfer not implemented");
        case ep::FIIR_FILTER:
            sendFiirVariants(client, *source, i, cell);
            break;
        case ep::DUAL_RATE_FILTER:
            sendDualRateVariants(client, *source, i, cell, maxGain);
            break;
        default:
            throw std::runtime_error("filter type download not implemented");
        }
        report(static_cast<float>(i) / static_cast<float>(count) * 0.5f);
    }

    client.call_ep_with_progress<ep::Index>([slot](ep::Index& request)
                                            { request.set_i(static_cast<std::int32_t>(slot)); },
                                            [&report](float fraction) { report(0.5f + 0.5f * fraction); });
}
} // namespace

void checkVariantCount(int count, const std::string& cell)
{
    if (count > maxCellVariants)
        throw std::out_of_range(cell + " lists " + std::to_string(count) + " filter variants; at most " +
                                std::to_string(maxCellVariants) + " are accepted");
}

juce::Result downloadFilterToEndpoint(ovi::client::client& client, unsigned slot, const juce::String& name,
                                      const juce::String& filterTypeName, const IFIIRSource* source,
                                      ProgressFunction progress)
{
    try
    {
        download(client, slot, name, filterTypeName, source, progress);
        return juce::Result::ok();
    }
    catch (const std::exception& error)
    {
        return juce::Result::fail(juce::String::fromUTF8(error.what()));
    }
    catch (...)
    {
        return juce::Result::fail("unknown failure");
    }
}

} // namespace ovrin::topology
