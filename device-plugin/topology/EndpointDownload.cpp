#include "EndpointDownload.h"

#include "FilterSetsImpl.h"

#include <client.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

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
        const FIIRCoefficients coefficients =
            source.getFIIRForChannel(channel, variantRate(info.samplerate(), info.variant()));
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

// Dual-rate cells take the split of each variant's response into a high-rate and a low-rate part,
// which this library does not make yet: such a cell ends the download before anything is sent for it.
void sendDualRateVariants(const ovi::client::client&, const IFIIRSource&, unsigned, const ep::CellInfo& cell,
                          float /*maxGain*/)
{
    if (cell.filter_variants_size() > 0)
        throw std::logic_error("Dual-rate transfer not implemented");
}

// The largest maximum gain of the set, and 0 when all are below.
float largestMaxGain(const IFIIRSource& source, unsigned count)
{
    float largest = 0.0f;
    for (unsigned i = 0; i < count; ++i)
        largest = std::max(largest, static_cast<float>(source.getMaxGain(i)));
    return largest;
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
            request.set_num_inputs(static_cast<std::int32_t>(count));
        });
    const float maxGain = largestMaxGain(*source, count);

    for (unsigned i = 0; i < count; ++i)
    {
        const auto selectCell = [i](ep::CellIndex& request)
        {
            request.set_input_idx(static_cast<std::int32_t>(i));
            request.set_output_idx(static_cast<std::int32_t>(i));
        };
        client.call_ep<ep::Void, ep::CellIndex>(selectCell);
        const auto cell = client.call_ep<ep::CellInfo, ep::CellIndex>(selectCell);
        client.call_ep<ep::Void, ep::GainDelay>(
            [&](ep::GainDelay& request)
            {
                request.set_input_idx(static_cast<std::int32_t>(i));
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
