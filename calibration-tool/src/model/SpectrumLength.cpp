/*
 * Derives a transform length from a sampling rate and a resolution, taken from the caller or the
 * user settings. At 48000 Hz and 0.5 Hz, nextFftSize gets 96000.
 */
#include "model/SpectrumLength.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <algorithm>
#include <cmath>

namespace ovrin
{
int spectrumTransformLength(std::uint32_t rate, double resolutionHz)
{
    const double resolution = std::isfinite(resolutionHz) && resolutionHz > 0.0 ? resolutionHz : 1.0;
    // Clamped while still a double: rate / resolution for a tiny resolution overflows an int.
    const double wanted =
        std::min(static_cast<double>(rate) / resolution, static_cast<double>(maxSpectrumTransformLength));
    // Bounded a second time because nextFftSize chooses its own size, which the clamp on its
    // argument does not limit.
    return std::min(ovrintoolbox::nextFftSize(static_cast<int>(wanted)), maxSpectrumTransformLength);
}

int spectrumTransformLength(std::uint32_t rate)
{
    return spectrumTransformLength(
        rate, SettingsManager::userSettings().getDoubleValue(settingkeys::approxPowerSpectrumResolHz, 1.0));
}
} // namespace ovrin
