#pragma once

#include <vector>

/** Power responses for judging a filter design without the toolbox: FFTW in double and plain band
    averages, so that a fault in a toolbox function the design uses cannot hide in its own check. */
namespace independent
{

/** |X(k)|^2 of x zero-padded to n (at least x.size()), for k = 0 .. n / 2. */
std::vector<double> powerSpectrum(const std::vector<float>& x, int n);

/** The mean of power over the bins within a fraction of an octave around each centre frequency
    (bins of width fs / n), in dB; -300 dB for a band that holds no bin. */
std::vector<double> bandLevelsDb(const std::vector<double>& power, int n, double fs,
                                 const std::vector<double>& centresHz, double octaveFraction);

/** Frequencies from lowHz to highHz, pointsPerOctave to the octave, logarithmically spaced. */
std::vector<double> logGrid(double lowHz, double highHz, int pointsPerOctave);

/** The automatic target between its knee and 0.8 times its high limit in closed form: the tilt line,
    -0.5 dB per octave through 0 dB at the geometric centre of 20 Hz and 20 kHz. */
double autoTargetTiltDb(double frequencyHz);

/** Least-squares slope of levelsDb against log2 of frequency, in dB per octave. */
double slopePerOctave(const std::vector<double>& frequenciesHz, const std::vector<double>& levelsDb);

} // namespace independent
