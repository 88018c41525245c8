#pragma once

#include <cstdint>

namespace ovrin
{
/**
    The transform length of the power spectra a project stores (measured, averaged and filter
    spectra hold length / 2 + 1 values): nextFftSize of the whole part of rate / resolution, where
    resolution is the setting "ApproxPowerSpectrumResolHz" (default 1 Hz).

    The length is at most maxSpectrumTransformLength, whatever the setting: a finer resolution
    would make spectra that a project's load refuses (the text of one vector is bounded, and so is a
    project's whole text) and transforms of hundreds of megabytes. At 384 kHz that is a resolution of
    0.37 Hz, at 48 kHz of 0.046 Hz; the default 1 Hz is below the bound at every standard rate.
*/
inline constexpr int maxSpectrumTransformLength = 1 << 20;

/** The transform length at rate for a resolution in Hz; a resolution that is not a positive
    number counts as 1 Hz. 0 when the rate is too low for any transform. Any thread. */
int spectrumTransformLength(std::uint32_t rate, double resolutionHz);

/** The same with the resolution of the user settings. Any thread. */
int spectrumTransformLength(std::uint32_t rate);
} // namespace ovrin
