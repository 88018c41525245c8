#pragma once

// What the user is told before filters leave the project when some of its FIIR conversions depart
// from their FIR filters more than usual (FiltersForSampleRate's remarks).
#include "model/OvrinDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace ovrin
{
/** The title of the box that shows describeFiirConversionRemarks. */
constexpr const char* fiirConversionRemarksTitle = "Filters as close as the device allows";

/** One line per remarked FIIR conversion of the filters that go out at rates (each at its design
    rate, filterDesignRate): the channel, the rate, the kind, the departure and where it lies, and the
    device's IIR sections and FIR taps it was made for. Empty when no conversion carries a remark.
    Any thread; takes the document's lock. */
juce::StringArray listFiirConversionRemarks(OvrinDocument& document, const std::vector<uint32_t>& rates);

/** The notice shown before such filters go out: the lines above and that they go out as they are;
    empty when there are none. */
juce::String describeFiirConversionRemarks(OvrinDocument& document, const std::vector<uint32_t>& rates);
} // namespace ovrin
