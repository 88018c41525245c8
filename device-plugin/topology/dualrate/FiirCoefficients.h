#pragma once

#include <Eigen/Core>

#include <vector>

namespace Eigen_DSP
{

/** One IIR section H(z) = (b0 + b1 z^-1) / (1 + a1 z^-1 + a2 z^-2); b2 is always zero. The field
    order is the order of the four floats in filter files and device blocks. */
struct SSection
{
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
};

} // namespace Eigen_DSP

/** A FIIR filter: FIR taps, and sections that run in parallel on the input delayed by the number of
    taps; all outputs are added. */
struct FIIRCoefficients
{
    Eigen::ArrayXf taps;
    std::vector<Eigen_DSP::SSection> sections;
};
