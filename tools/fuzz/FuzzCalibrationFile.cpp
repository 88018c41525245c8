// Feeds arbitrary bytes to the microphone calibration file reader: it must return a plausible curve
// or 0 with no points, without crashes or unbounded allocation.
#include "dsp/calibration/ParsedCalibrationFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    juce::MemoryInputStream in(data, size, false);
    ovrin::ParsedCalibrationFile parsed;
    const int result = parsed.parse(in);
    const auto& points = parsed.points();
    if (result < 0 || (result == 0) != points.empty() || (result > 0 && points.size() < 8))
        std::abort();
    for (size_t i = 0; i < points.size(); ++i)
        if (!std::isfinite(points[i].second) || (i > 0 && !(points[i].first > points[i - 1].first)))
            std::abort();
    return 0;
}
