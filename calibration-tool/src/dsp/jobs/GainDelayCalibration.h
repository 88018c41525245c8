#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

#include <map>
#include <optional>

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
    full-range channels; for subwoofers the lag, within 10 ms of the point where the band-passed
    response reaches 3 % of its peak, at which it sums best with the full-range channels' responses
    aligned at their onsets), added to its bulk delay, gives its total; delayCal is the time in ms
    each channel waits for the latest one.
    onsets receives each channel's onset in samples, totals its total. Returns 0 or 149 to 152.
    Worker thread.
*/
ovrintoolbox::ERR_CODE delayCalibration(const std::map<unsigned, CalibrationChannel>& channels, int fs,
                                        std::map<unsigned, float>& delayCal, std::map<unsigned, int>& onsets,
                                        std::map<unsigned, int>& totals);

/** The onset of a full-range channel's response (len >= 1) at fs, in samples: the peak for a fast
    rise, the start of the rise for a slow one, in between linearly. */
int fullRangeOnset(const float* x, int len, int fs);

/** The delay corrections in ms of totals (samples): the latest channel gets 0. */
std::map<unsigned, float> delayCorrectionsMs(const std::map<unsigned, int>& totals, int fs);
