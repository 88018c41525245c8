/*
 * Measures how fast a response dies away. The signal's energy is summed from the end backwards
 * into a smooth decay curve in dB, and the reverberation time comes from a straight line fitted to
 * part of that curve after an octave-wide band filter.
 */
#include "simroom/DecayAnalysis.h"

#include "simroom/Biquad.h"

#include <algorithm>
#include <cmath>

namespace simroom
{

std::vector<double> energyDecayCurve(std::span<const float> signal)
{
    std::vector<double> curve(signal.size());
    double remaining = 0.0;
    for (std::size_t i = signal.size(); i-- > 0;)
    {
        remaining += static_cast<double>(signal[i]) * signal[i];
        curve[i] = remaining;
    }
    // An empty signal gives an empty curve, and a silent one gives -300 dB throughout instead of a
    // division by zero.
    const double total = curve.empty() ? 0.0 : curve.front();
    for (double& value : curve)
        value = total > 0.0 ? 10.0 * std::log10(std::max(value / total, 1e-30)) : -300.0;
    return curve;
}

double reverberationTime(std::span<const float> impulseResponse, double sampleRate, double centreHz)
{
    BiquadCascade band;
    // One octave around the centre: 1000 Hz gives 707 to 1414 Hz.
    const double lowEdge = centreHz / std::sqrt(2.0), highEdge = centreHz * std::sqrt(2.0);
    for (double q : {0.5412, 1.3066}) // fourth-order Butterworth sections
    {
        band.add(Biquad::highPass(sampleRate, lowEdge, q));
        band.add(Biquad::lowPass(sampleRate, highEdge, q));
    }
    std::vector<double> filtered(impulseResponse.begin(), impulseResponse.end());
    band.process(filtered);
    const std::vector<float> bandSignal(filtered.begin(), filtered.end());
    const auto curve = energyDecayCurve(bandSignal);

    // The curve never rises, so these two searches bound one continuous stretch from -5 to -25 dB,
    // leaving out the direct sound's first drop and the late tail.
    const auto first = std::find_if(curve.begin(), curve.end(), [](double db) { return db <= -5.0; });
    const auto last = std::find_if(first, curve.end(), [](double db) { return db <= -25.0; });
    // A curve that never gets down to -25 dB, or too few points for a line, reports 0.
    if (last == curve.end() || last - first < 2)
        return 0.0;
    double sumT = 0.0, sumE = 0.0, sumTT = 0.0, sumTE = 0.0;
    const auto n = static_cast<double>(last - first);
    for (auto it = first; it != last; ++it)
    {
        const double t = static_cast<double>(it - curve.begin()) / sampleRate;
        sumT += t;
        sumE += *it;
        sumTT += t * t;
        sumTE += t * *it;
    }
    const double slope = (n * sumTE - sumT * sumE) / (n * sumTT - sumT * sumT); // dB per second
    // Extends the fitted slope to a 60 dB fall: -120 dB per second gives 0.5 s.
    return slope < 0.0 ? -60.0 / slope : 0.0;
}

} // namespace simroom
