#pragma once

#include "FilterSetXml.h"

#include <Eigen/Core>

#include <vector>

/** Signal types of the plug-in library's kernels: single-precision Eigen arrays passed by const
    reference and returned by value. */
namespace Eigen_DSP
{

/** A signal or impulse response. */
using FloatArray = Eigen::Array<float, Eigen::Dynamic, 1>;

/** Rows of (frequency in Hz, linear gain). */
using GainCurve = Eigen::Array<float, Eigen::Dynamic, 2>;

/** One IIR section a1, a2, b0, b1 (b2 = 0): the layout of the filter-set XML and the device blocks. */
using SSection = ovrin::parser::FIIR::SSection;

/** A FIIR filter: FIR taps, and IIR sections that run in parallel on the input delayed by the
    number of taps, their outputs added to the FIR output. */
struct FIIRCoefficients
{
    FloatArray taps;
    std::vector<SSection> sections;

    bool empty() const { return taps.size() == 0 && sections.empty(); }
};

} // namespace Eigen_DSP
