#pragma once

#include "NamedReferenceRows.h"

#include "EigenDsp.h"

#include <string>
#include <vector>

namespace dualrate_test
{

using ovrintoolbox::refdata::ReferenceData;

/** Impulse response (length samples) of direct-form-I biquads in cascade, run in double and
    rounded to float: the operation order of the reference script, so both produce the same FIR. */
inline Eigen_DSP::FloatArray cascadeImpulse(const std::vector<double>& coefficients, int length)
{
    const size_t stages = coefficients.size() / 5;
    std::vector<double> state(4 * stages, 0.0);
    Eigen_DSP::FloatArray out(length);
    for (int n = 0; n < length; ++n)
    {
        double v = n == 0 ? 1.0 : 0.0;
        for (size_t s = 0; s < stages; ++s)
        {
            const double* c = &coefficients[5 * s];
            double* st = &state[4 * s];
            const double y = c[0] * v + c[1] * st[0] + c[2] * st[1] - c[3] * st[2] - c[4] * st[3];
            st[1] = st[0];
            st[0] = v;
            st[3] = st[2];
            st[2] = y;
            v = y;
        }
        out[n] = static_cast<float>(v);
    }
    return out;
}

/** Impulse response of a FIIR filter over length samples, computed literally in double: the taps,
    then every section's response to the impulse delayed by the tap count. */
inline std::vector<float> fiirImpulse(const Eigen_DSP::FloatArray& taps,
                                      const std::vector<Eigen_DSP::SSection>& sections, int length)
{
    std::vector<double> h(static_cast<size_t>(length), 0.0);
    for (Eigen::Index i = 0; i < taps.size() && i < length; ++i)
        h[static_cast<size_t>(i)] = taps[i];
    for (const auto& s : sections)
    {
        double y1 = 0.0, y2 = 0.0;
        for (int k = 0; k + taps.size() < length; ++k)
        {
            const double x = k == 0 ? s.b0 : (k == 1 ? s.b1 : 0.0);
            const double y = x - s.a1 * y1 - s.a2 * y2;
            y2 = y1;
            y1 = y;
            h[static_cast<size_t>(k + taps.size())] += y;
        }
    }
    return std::vector<float>(h.begin(), h.end());
}

inline std::vector<Eigen_DSP::SSection> sectionsFromRow(const std::vector<double>& values)
{
    std::vector<Eigen_DSP::SSection> sections;
    for (size_t i = 0; i + 3 < values.size(); i += 4)
        sections.push_back({static_cast<float>(values[i]), static_cast<float>(values[i + 1]),
                            static_cast<float>(values[i + 2]), static_cast<float>(values[i + 3])});
    return sections;
}

} // namespace dualrate_test
