#include "dsp/toolbox/FiirResponseCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovrintoolbox
{

std::optional<double> fiirResponseErrorDb(const float* fir, int firLength, const float* response,
                                          int responseLength)
{
    if (fir == nullptr || response == nullptr || firLength < 1 || responseLength < 1)
        return std::nullopt;
    double error = 0.0, energy = 0.0;
    const int length = std::max(firLength, responseLength);
    for (int i = 0; i < length; ++i)
    {
        const double f = i < firLength ? fir[i] : 0.0;
        const double r = i < responseLength ? response[i] : 0.0;
        if (!std::isfinite(r))
            return std::numeric_limits<double>::infinity();
        error += (r - f) * (r - f);
        energy += f * f;
    }
    if (!(energy > 0.0))
        return std::nullopt;
    return 10.0 * std::log10(std::max(error / energy, 1e-300));
}

} // namespace ovrintoolbox
