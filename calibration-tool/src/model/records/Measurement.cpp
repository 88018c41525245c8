/*
 * Holds the clean-up of the measurement records, the storing of a channel's record and the filling
 * of the stimulus parameters. An empty parameter list selects the user settings; otherwise the
 * required keys are read in turn and the first missing one ends the call. Fields are written
 * directly into Stimulus, so a failed call can leave old and new values mixed.
 */
#include "model/records/Measurement.h"

#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <algorithm>

namespace ovrin
{
CaptureData::~CaptureData()
{
    otb_free(samples);
    samples = nullptr;
    count = 0;
}

ChannelMeasurement::~ChannelMeasurement()
{
    ovrintoolbox::releaseVector(impresp);
    ovrintoolbox::releaseVector(spectrum);
    ovrintoolbox::releaseVector(qvimpresp);
    ovrintoolbox::releaseVector(qvspectrum);
}

MultiChannelMeasurement::MultiChannelMeasurement(uint32_t channelCount, bool async)
    : nbrOfChannels(channelCount), isAsync(async)
{
}

MultiChannelMeasurement::~MultiChannelMeasurement()
{
    ovrintoolbox::releaseVector(waveform);
}

void MultiChannelMeasurement::setChannel(uint32_t channel, ChannelMeasurement* record)
{
    // Declared before the lock, so it is destroyed after the lock is released, and the old
    // record's vectors are freed outside it. The new record must be a different object from the
    // stored one, which is deleted here.
    std::unique_ptr<ChannelMeasurement> previous;
    const juce::ScopedLock sl(lock);
    auto& slot = channels[channel];
    previous = std::move(slot);
    slot.reset(record);
}

namespace
{
bool readDouble(const juce::StringPairArray& parameters, const char* key, double& target)
{
    if (!parameters.containsKey(key))
        return false;
    // A missing key leaves the target as it was, while a present value that is not a number reads
    // as 0.
    target = parameters.getValue(key, "0").getDoubleValue();
    return true;
}

bool readUnsigned(const juce::StringPairArray& parameters, const char* key, uint32_t& target)
{
    if (!parameters.containsKey(key))
        return false;
    // Parsing as 64 bits keeps values above the signed 32-bit range, which still fit a uint32_t.
    target = static_cast<uint32_t>(parameters.getValue(key, "0").getLargeIntValue());
    return true;
}
} // namespace

bool MultiChannelMeasurement::setStimulusParameters(const juce::StringPairArray& parameters,
                                                    uint32_t sampleRate)
{
    auto& s = Stimulus;
    if (parameters.size() == 0)
    {
        auto& settings = SettingsManager::userSettings();
        s.start = 10.0;
        s.end = sampleRate * 0.5;
        s.fadeOutWinStartHzFromEnd =
            settings.getDoubleValue(settingkeys::sweepFadeOutWinStartHzFromEnd, 300.0);
        // Milliseconds become samples: 5000 ms at 48000 Hz gives 240000. Multiplying first keeps
        // the precision, but the product is formed in 32 bits and has to stay below 2^32.
        s.length = static_cast<uint32_t>(settings.getIntValue(settingkeys::sweepFramesMs, 5000)) *
                   sampleRate / 1000u;
        s.silence = static_cast<uint32_t>(settings.getIntValue(settingkeys::silenceFramesMs, 500)) *
                    sampleRate / 1000u;
        s.iterations = static_cast<uint32_t>(settings.getIntValue(settingkeys::sweepIterations, 1));
        s.rampStartFreq = s.rampEndFreq = s.rampFinalAmplitude = 0.0;
        return true;
    }

    // StringPairArray compares keys without regard to case unless told otherwise.
    if (!readDouble(parameters, "StartFreq", s.start) || !readDouble(parameters, "EndFreq", s.end) ||
        !readUnsigned(parameters, "Length", s.length) || !readUnsigned(parameters, "Silence", s.silence) ||
        !readUnsigned(parameters, "Periods", s.iterations))
        return false;

    // The ramp keys are optional as a set: one of them present makes all three required.
    const char* rampKeys[] = {"RampStartFreq", "RampEndFreq", "RampFinalAmplitude"};
    const bool anyRamp = std::any_of(std::begin(rampKeys), std::end(rampKeys),
                                     [&](const char* key) { return parameters.containsKey(key); });
    if (anyRamp)
    {
        if (!readDouble(parameters, rampKeys[0], s.rampStartFreq) ||
            !readDouble(parameters, rampKeys[1], s.rampEndFreq) ||
            !readDouble(parameters, rampKeys[2], s.rampFinalAmplitude))
            return false;
    }
    else
        s.rampStartFreq = s.rampEndFreq = s.rampFinalAmplitude = 0.0;

    // The result is ignored because this key is optional; without it the field keeps its earlier
    // value, 0 in a new measurement.
    readDouble(parameters, "FadeOutTailHz", s.fadeOutWinStartHzFromEnd);
    return true;
}
} // namespace ovrin
