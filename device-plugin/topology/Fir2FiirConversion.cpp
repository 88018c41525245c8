#include "TopologyImpl.h"

#include "Fir2Fiir.h"

#include <stdexcept>
#include <string>

namespace ovrin::topology
{

FIR2FIIRConversion fir2fiirConversion()
{
    return [](const Eigen_DSP::FloatArray& fir, int taps, int sections, double sampleRate)
    {
        if (sections < 1 || sections > maxTopologySections)
            throw std::invalid_argument("section count " + std::to_string(sections) + " outside 1 to " +
                                        std::to_string(maxTopologySections));
        if (taps < 0 || taps >= fir.size() || !(taps < sampleRate))
            throw std::invalid_argument("tap count " + std::to_string(taps) +
                                        " not below the response length and the sample rate");
        return Eigen_DSP::fir2fiir(fir, taps, sections, sampleRate);
    };
}

} // namespace ovrin::topology
