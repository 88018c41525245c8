#pragma once

#include <complex>
#include <span>
#include <vector>

namespace simroom
{

/** One second-order IIR section, normalised so that a0 = 1:
    H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
    The designs are those of the well-known audio-EQ cookbook (bilinear transform with the centre or
    corner frequency pre-warped); design frequencies above 0.45 of the sample rate are clamped there. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    static Biquad lowPass(double sampleRate, double frequencyHz, double q);
    static Biquad highPass(double sampleRate, double frequencyHz, double q);
    static Biquad peaking(double sampleRate, double frequencyHz, double q, double gainDb);
    /** Shelf with slope 1 (the steepest without overshoot). */
    static Biquad highShelf(double sampleRate, double frequencyHz, double gainDb);
    /** Second-order all-pass: unit magnitude, its phase turning by 360 degrees around the frequency. */
    static Biquad allPass(double sampleRate, double frequencyHz, double q);

    /** Complex response at a frequency. */
    std::complex<double> response(double frequencyHz, double sampleRate) const;
};

/** A chain of sections with an overall gain, applied to whole signals. */
class BiquadCascade
{
public:
    void add(const Biquad& section) { sections.push_back(section); }
    void setGain(double linearGain) { gain = linearGain; }
    double getGain() const { return gain; }
    const std::vector<Biquad>& getSections() const { return sections; }

    /** Filters a signal that starts from silence, in place. */
    void process(std::span<double> signal) const;

    /** Magnitude of the whole chain, gain included, in dB. */
    double magnitudeDb(double frequencyHz, double sampleRate) const;

private:
    std::vector<Biquad> sections;
    double gain = 1.0;
};

} // namespace simroom
