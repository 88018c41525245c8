/*
 * Collects the remarks attached to the project's FIIR conversions and words them for the user.
 * describeFiirConversionRemarks builds its notice from the lines of listFiirConversionRemarks,
 * which reads channel count, filters and labels under one hold of the document's lock, so the
 * lines describe a single state.
 */
#include "model/FiirConversionRemarks.h"

#include "model/FilterSetXml.h"

#include <algorithm>
#include <cmath>

namespace ovrin
{
namespace
{
juce::String remarkLine(const juce::String& channel, uint32_t rate, const juce::String& kind,
                        const FiltersForSampleRate::FiirConversionRemark& remark)
{
    return channel + " at " + juce::String(rate) + " Hz (" + kind +
           "): " + juce::String(remark.departureDb, 1) + " dB at " + juce::String(std::lround(remark.atHz)) +
           " Hz, with the device's " + juce::String(remark.sections) + " IIR sections and " +
           juce::String(remark.taps) + " FIR taps";
}
} // namespace

juce::StringArray listFiirConversionRemarks(OvrinDocument& document, const std::vector<uint32_t>& rates)
{
    // Several output rates can share one design: 96000 and 192000 both map to 96000, which is then
    // reported once. The order of first appearance is kept.
    std::vector<uint32_t> designRates;
    for (const auto rate : rates)
        if (const auto designRate = filterDesignRate(rate);
            std::find(designRates.begin(), designRates.end(), designRate) == designRates.end())
            designRates.push_back(designRate);

    juce::StringArray lines;
    // The lock is re-entrant, so document calls below may take it again on this thread.
    const juce::ScopedLock sl(document.mutex);
    const auto channels = document.channels.get();
    for (uint32_t c = 0; c < channels; ++c)
    {
        const auto& filters = document.getChannelFilters(c).filters;
        for (const auto rate : designRates)
        {
            const auto entry = filters.find(rate);
            if (entry == filters.end() || entry->second == nullptr)
                continue;
            const auto& record = *entry->second;
            // A remark counts only while the filter it describes exists; one left without its
            // filter is passed over.
            if (record.mixedPhaseFIIR != nullptr && record.mixedPhaseFIIRRemark)
                lines.add(remarkLine(document.getChannelLabel(c), rate, "mixed phase",
                                     *record.mixedPhaseFIIRRemark));
            if (record.minPhaseFIIR != nullptr && record.minPhaseFIIRRemark)
                lines.add(remarkLine(document.getChannelLabel(c), rate, "minimum phase",
                                     *record.minPhaseFIIRRemark));
        }
    }
    return lines;
}

juce::String describeFiirConversionRemarks(OvrinDocument& document, const std::vector<uint32_t>& rates)
{
    const auto lines = listFiirConversionRemarks(document, rates);
    // No remarks gives an empty string, which tells the caller that there is nothing to show.
    if (lines.isEmpty())
        return {};
    return "These FIIR filters depart from their FIR filters more than usual: they are as close as the "
           "device's IIR sections and FIR taps allow, and another design gives the same.\n" +
           lines.joinIntoString("\n") + "\nThey go out as they are.";
}
} // namespace ovrin
