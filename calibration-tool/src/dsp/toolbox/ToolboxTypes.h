#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace ovrintoolbox
{

/** A sample vector whose items come from otb_alloc; a plain record, the owner frees the items. */
template <typename T> struct Vector
{
    int32_t size = 0;
    T* items = nullptr;
};

/** One point of a target curve: frequency in Hz and gain in dB. */
struct targetBreakPointS
{
    float freq = 0.0f;
    float gain = 0.0f;
};

/** The target curve of one channel. */
struct targetParamS
{
    std::vector<targetBreakPointS> tgtBreakPoints;
    /** Follows tgtBreakPoints; not saved with the project; packed by targetParamsToArray. */
    std::vector<targetBreakPointS> tgtBreakPoints2;
    float tilt_per_oct = -0.5f;
    int32_t specStartMode = 0;
    int32_t specEndMode = 0;
    bool HPSlopeOn = false;
    bool LPSlopeOn = false;
    float f_HP = 0.0f;
    float f_LP = 0.0f;
    int32_t HPorder = 0;
    int32_t LPorder = 0;
    int32_t type_LP = 0;
    int32_t type_HP = 0;
    float lowLimitHz = 0.0f;
    float highLimitHz = 0.0f;
};

/** One zero of a transfer function in polar form: the angle divided by pi, and the radius. */
struct cplxZeroPolarForm
{
    double normAngle = 0.0;
    double radius = 0.0;
};

/** One channel's request to the remote DSP service; also kept with the channel's filters. */
struct SingleChannelServerComputationInputData
{
    std::vector<uint32_t> desiredSampleRates;
    std::vector<cplxZeroPolarForm> excessPhaseZeros;
    bool reverseSign = false;
    uint32_t sampleRate = 0;
    float filterLengthMs = 0.0f;
    float winLengthMs = 0.0f;
    float magnDistThreshold = 0.0f;
    bool isValid = false;
};

/** One channel's reply of the remote DSP service: the time-correction FIR per sample rate. Owns the
    vectors' items and frees them with itself. */
struct SingleChannelServerComputationOutputData
{
    SingleChannelServerComputationOutputData() = default;
    ~SingleChannelServerComputationOutputData();
    SingleChannelServerComputationOutputData(const SingleChannelServerComputationOutputData&) = delete;
    SingleChannelServerComputationOutputData&
    operator=(const SingleChannelServerComputationOutputData&) = delete;

    /** Frees every vector and empties the map. */
    void clear();

    std::map<uint32_t, Vector<float>> timeCorrFilterMap;
};

} // namespace ovrintoolbox
