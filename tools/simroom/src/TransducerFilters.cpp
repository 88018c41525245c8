#include "simroom/TransducerFilters.h"

#include <cmath>

namespace simroom
{
namespace
{
double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}
} // namespace

BiquadCascade makeDriverFilter(const DriverResponse& driver, double sampleRate)
{
    BiquadCascade filter;
    filter.add(Biquad::highPass(sampleRate, driver.highPassHz, driver.highPassQ));
    if (driver.linkwitzRileyLowPass)
    {
        filter.add(Biquad::lowPass(sampleRate, driver.lowPassHz, M_SQRT1_2));
        filter.add(Biquad::lowPass(sampleRate, driver.lowPassHz, M_SQRT1_2));
    }
    else
    {
        filter.add(Biquad::lowPass(sampleRate, driver.lowPassHz, driver.lowPassQ));
    }
    if (driver.trebleShelfDb != 0.0)
        filter.add(Biquad::highShelf(sampleRate, driver.trebleShelfHz, driver.trebleShelfDb));
    if (driver.crossoverHz > 0.0)
    {
        // Woofer LP^2 plus tweeter HP^2 (Butterworth sections of one denominator a): (b_lp^2 + b_hp^2) / a^2,
        // whose numerator factors into a times the all-pass numerator, exactly so after the bilinear
        // transform too; one all-pass section is the pair.
        filter.add(Biquad::allPass(sampleRate, driver.crossoverHz, M_SQRT1_2));
    }
    filter.setGain((driver.invertedPolarity ? -1.0 : 1.0) * dbToGain(driver.gainDb));
    return filter;
}

BiquadCascade makeMicrophoneFilter(const MicrophoneResponse& microphone, double sampleRate)
{
    BiquadCascade filter;
    if (microphone.flat)
        return filter;
    filter.add(Biquad::highPass(sampleRate, microphone.highPassHz, M_SQRT1_2));
    filter.add(Biquad::peaking(sampleRate, microphone.presencePeakHz, microphone.presencePeakQ,
                               microphone.presencePeakDb));
    filter.add(Biquad::highShelf(sampleRate, microphone.trebleShelfHz, microphone.trebleShelfDb));
    filter.setGain(dbToGain(microphone.sensitivityDb));
    return filter;
}

} // namespace simroom
