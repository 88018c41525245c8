#pragma once

#include "EigenDsp.h"

#include <optional>
#include <vector>

namespace ovrin::topology
{

/** One channel's response split for the two branches of a dual-rate device. */
struct DualRateTaps
{
    /** highTaps samples of the aligned high part, from start on. */
    Eigen_DSP::FloatArray high;
    /** lowTaps low-rate taps, already multiplied by 16. */
    Eigen_DSP::FloatArray low;
    /** Start of the high-rate taps in the aligned high part; the high-rate delay is start + 298. */
    int start = 0;
    /** Where the stretch would start without the limit on its start (start when the limit did not
        move it). */
    int freeStart = 0;
    /** The aligned high part (the response through _HP without its delay), as long as the response. */
    Eigen_DSP::FloatArray alignedHigh;

    int highRateDelay() const;

    /** Share of the aligned high part's energy that the limit on the start leaves out, beyond what a
        stretch of the same length at freeStart leaves out (what the taps are too few to hold anyway
        does not count against the limit): 0 when the limit did not move the start, and for a silent
        response. */
    double capLoss() const;
};

/** Largest capLoss for which a limited start still holds the high band. The energy the limit leaves
    out is high-band energy the device does not play: at -40 dB of the band's energy the played band
    stays within a few tenths of a dB of the filter. A start held too far before the filter's peak
    leaves out all of the band (the device plays the filter cut off above about 1 kHz), and the loss
    rises steeply between the two as the peak nears the stretch's end (tests/reference/
    cap_loss_reference.py: a designed filter is refused from a peak some 40 samples beyond
    1.75 x taps - 410, where it plays within 0.15 dB from 1.5 to 15 kHz). */
inline constexpr double maxDualRateCapLoss = 1e-4;

/** Largest start of the high-rate stretch for highTaps taps: 3/4 of the taps less the lag of the
    low-rate branch; 0 or below means no limit. */
int dualRateCutLimit(int highTaps);

/** Splits a full-rate response into high-rate taps (the energetic stretch of the response through
    _HP, never starting above maxStart when maxStart > 0), and low-rate taps (every 16th sample of
    the response through bw_16_1, times 16). Samples needed beyond the response's end count as 0.
    Runs on the caller's thread; throws std::bad_alloc when memory runs out. */
DualRateTaps splitDualRate(const Eigen_DSP::FloatArray& response, int highTaps, int lowTaps, int maxStart);

/** The common attenuation in dB of all channels of a block: the largest of 0 and the channels'
    maximum gains, limited to maxFilterAttenuation when that setting is present (which may make it
    negative). */
float commonAttenuation(const std::vector<double>& maxGainsDb, std::optional<double> maxFilterAttenuation);

/** Scales a response by 10^(-attenuation/20) (single precision) when attenuation > 0. */
void applyAttenuation(Eigen_DSP::FloatArray& response, float attenuation);

} // namespace ovrin::topology
