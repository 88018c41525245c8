// Feeds arbitrary bytes to the target text file reader: it must refuse with a message or return at
// least two rising breakpoints within the file's ranges; a complete target written back and read
// again must give the same number of breakpoints.
#include "view/components/designactions/TargetTextFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto result = TargetTextFile::parseBytes(reinterpret_cast<const char*>(data), size);
    if (result.failed())
        return 0;
    const auto& points = result.target.tgtBreakPoints;
    if (points.size() < 2)
        std::abort();
    for (size_t i = 0; i < points.size(); ++i)
        if (!std::isfinite(points[i].freq) || points[i].freq > 96000.0f || points[i].gain < -300.0f ||
            points[i].gain > 100.0f || (i > 0 && points[i].freq < points[i - 1].freq))
            std::abort();
    if (result.complete)
    {
        const auto again = TargetTextFile::parse(TargetTextFile::toText(result.target, "fuzz"));
        if (again.failed() || !again.complete || again.target.tgtBreakPoints.size() != points.size())
            std::abort();
    }
    return 0;
}
