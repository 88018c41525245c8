#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <map>
#include <optional>
#include <vector>

/** What the calibration knows of one channel at the main listening position. */
struct CalibrationChannel
{
    std::optional<ovrintoolbox::targetParamS> target;
    /** The quick-validation response (not owned); null when missing. */
    const float* response = nullptr;
    int responseLength = 0;
    std::optional<float> gain;
    std::optional<int> delay;
    bool isSubwoofer = false;
};

/**
    Gain calibration: every channel's level over its target band (half-octave smoothed, relative to
    its target, on a logarithmic grid of 1024 points), plus its normalisation gain, turned into a
    correction in dB that brings all channels to the same level with none raised above 0 dB and none
    below -40 dB. gainCal receives one value per channel. Returns 0, 147, 144, 170 or a kernel's code.
    A channel whose level is not a finite number (a silent response) fails with 147 and is named in
    failedChannel when given; gainCal then holds nothing. Worker thread.
*/
ovrintoolbox::ERR_CODE gainCalibration(const std::map<unsigned, CalibrationChannel>& channels, int fs,
                                       std::map<unsigned, float>& gainCal,
                                       std::optional<unsigned>* failedChannel = nullptr);

/**
    Delay calibration: each channel's onset in its quick-validation response (the rise to the peak for
    full-range channels; for subwoofers coherentSubwooferOnset from the point where the band-passed
    response reaches 3 % of its peak), added to its bulk delay, gives its total; delayCal is the time
    in ms each channel waits for the latest one.
    onsets receives each channel's onset in samples, totals its total. Returns 0 or 149 to 152.
    Worker thread.
*/
ovrintoolbox::ERR_CODE delayCalibration(const std::map<unsigned, CalibrationChannel>& channels, int fs,
                                        std::map<unsigned, float>& delayCal, std::map<unsigned, int>& onsets,
                                        std::map<unsigned, int>& totals);

/** Below this mean correlation coefficient in the crossover band a subwoofer's timing has no clear
    peak to go by. */
inline constexpr double subwooferMinimumCorrelation = 0.05;
/** The band-limited sum must grow by this much for the subwoofer's timing to leave the rule's onset. */
inline constexpr double subwooferSumMarginDb = 0.1;

/** The frequency around which the subwoofer hands over to the full-range channels: its target's
    low-pass corner, else its target's upper limit, within 40 to 250 Hz; 80 Hz without a target. */
float subwooferCrossoverHz(const CalibrationChannel& subwoofer);

/**
    The subwoofer's onset at which its sound sums coherently with the full-range channels' at the
    main position. The rule's onset (ruleOnset: where its band-passed response reaches 3 % of its
    peak) marks where its low-pass and the room let the sound rise, which may lie several
    milliseconds after the point that lines its crossover band up with the full-range channels. So
    the onset moves to the lag, within 10 ms of the rule's, at which the subwoofer's response (sub),
    band-passed to an octave either side of crossoverHz, correlates best with the full-range
    channels' responses, each aligned at its own onset, band-passed alike (so the band-pass's own
    phase does not move the result) and weighted alike. The evidence must be clear: the mean
    correlation coefficient there at least subwooferMinimumCorrelation, and the band-limited sum at
    least subwooferSumMarginDb above the rule onset's; otherwise, and without a full-range channel
    to sum with, the rule's onset stays. Stays within 0 to fs - 1 and the response. Throws
    std::bad_alloc. Worker thread.
*/
int coherentSubwooferOnset(const std::vector<float>& sub, int ruleOnset,
                           const std::map<unsigned, CalibrationChannel>& channels,
                           const std::map<unsigned, int>& onsets, int fs, float crossoverHz);

/** The onset of a full-range channel's response (len >= 1) at fs, in samples: the peak for a fast
    rise, the start of the rise for a slow one, in between linearly. */
int fullRangeOnset(const float* x, int len, int fs);

/** The delay corrections in ms of totals (samples): the latest channel gets 0. */
std::map<unsigned, float> delayCorrectionsMs(const std::map<unsigned, int>& totals, int fs);
