#pragma once

#include <cstdint>

namespace ovrin
{
/**
    The transform length of the power spectra a project stores (measured, averaged and filter
    spectra hold length / 2 + 1 values): nextFftSize of the whole part of rate / resolution, where
    resolution is the setting "ApproxPowerSpectrumResolHz" (default 1 Hz).

    The length is at most maxSpectrumTransformLength, whatever the setting: a finer resolution
    would make spectra that a project's load refuses and transforms of hundreds of megabytes. The
    load bounds the text of one vector (32 MiB; a spectrum of this bound takes under 3 MiB) and a
    project's whole text (768 MiB): the largest project, 8 channels at 9 positions at 384 kHz with
    two spectra of this bound per channel and position and two more per channel, its responses and
    its filters at every rate, holds under 700 MiB. At 384 kHz the bound is a resolution of
    0.37 Hz, at 48 kHz of 0.046 Hz; the default 1 Hz lies below it at every standard rate.
*/
inline constexpr int maxSpectrumTransformLength = 1 << 20;

/** The transform length at rate for a resolution in Hz; a resolution that is not a positive
    number counts as 1 Hz. 0 when the rate is too low for any transform. Any thread. */
int spectrumTransformLength(std::uint32_t rate, double resolutionHz);

/** The same with the resolution of the user settings. Any thread. */
int spectrumTransformLength(std::uint32_t rate);
} // namespace ovrin
