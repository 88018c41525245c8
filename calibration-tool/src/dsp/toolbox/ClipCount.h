#pragma once

#include <algorithm>
#include <cmath>

namespace ovrintoolbox
{
/**
    Samples at full scale in a recording, counted as checkRec counts them: a sample whose magnitude
    is at least 0.9999 is clipped. A value type; add() costs a comparison, allocates nothing and may
    run on the audio thread.
*/
struct ClipCount
{
    /** The magnitude from which a sample counts as clipped (single precision, 0.99989998). */
    static constexpr float fullScale = 0.9999f;

    int clipped = 0;    ///< clipped samples in all
    int run = 0;        ///< clipped samples in a row up to the last one added
    int longestRun = 0; ///< the longest such row

    static bool isClipped(float sample) noexcept { return std::fabs(sample) >= fullScale; }

    /** Counts the next sample of the recording. */
    void add(bool sampleClipped) noexcept
    {
        if (!sampleClipped)
        {
            run = 0;
            return;
        }
        ++clipped;
        longestRun = std::max(longestRun, ++run);
    }

    /** What refuses a recording: more than 10 clipped samples, or three or more in a row. */
    bool tooMany() const noexcept { return clipped > 10 || longestRun > 2; }
};
} // namespace ovrintoolbox
