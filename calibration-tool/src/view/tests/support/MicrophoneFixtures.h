#pragma once

#include "audio/capture/CaptureManager.h"
#include "audio/testsupport/FakeAudioDeviceType.h"
#include "model/OvrinDocument.h"

#include <cmath>
#include <utility>
#include <vector>

/** Microphones and calibrations of the view tests. */
namespace microphonetest
{
/** A microphone of a fake capture type delivering a 1 kHz tone of amplitude 0.5 (at 48 kHz) on
    toneChannel (counted from 0) only, so that a capture's level tells which channel it records. */
inline velumo::test::FakeDeviceScript toneMicrophone(const char* name, int channels, int toneChannel)
{
    velumo::test::FakeDeviceScript script;
    script.name = name;
    for (int c = 1; c <= channels; ++c)
        script.inputChannelNames.add("In " + juce::String(c));
    script.sampleRates = {48000.0};
    script.input = [toneChannel](int channel, std::int64_t first, float* dest, int n)
    {
        for (int k = 0; k < n; ++k)
            dest[k] = channel == toneChannel ? 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi *
                                                                      1000.0 * (double)(first + k) / 48000.0)
                                             : 0.0f;
    };
    return script;
}

/** Makes the capture manager's device types one fake "ALSA" type holding the mono "Desk Mic" with its
    tone on channel 1 and the two-channel "Studio Mic" with its tone on channel 2. Returns the type,
    which the capture manager owns; the capture devices are to be listed by the caller. */
inline velumo::test::FakeAudioDeviceType& useDeskAndStudioMicrophones()
{
    auto alsa = std::make_unique<velumo::test::FakeAudioDeviceType>("ALSA");
    auto& type = *alsa;
    alsa->addDevice(toneMicrophone("Desk Mic", 1, 0));
    alsa->addDevice(toneMicrophone("Studio Mic", 2, 1));
    CaptureManager::DeviceTypeList list;
    list.push_back(std::move(alsa));
    CaptureManager::getInstance()->setDeviceTypes(std::move(list));
    return type;
}

using Points = std::vector<std::pair<float, float>>;

/** A project that plays two channels on playback at 48 kHz and was recorded on channel 2 of record. */
inline ovrin::OvrinDocument::Ptr projectRecordedOnChannel2(const juce::String& playback,
                                                           const juce::String& record)
{
    ovrin::OvrinDocument::Ptr project(new ovrin::OvrinDocument());
    project->playback = playback;
    project->record = record;
    project->channels = 2u;
    project->srPlay = 48000u;
    project->srCapture = 48000u;
    project->recChannel = 2u;
    project->setChannelMapping(0, 0, "Left");
    project->setChannelMapping(1, 1, "Right");
    return project;
}

/** Gives document the calibration file and points. */
inline void setCalibration(ovrin::OvrinDocument& document, const juce::File& file, const Points& points)
{
    document.miccalfile = file;
    const juce::ScopedLock lock(document.mutex);
    document.miccalpoints.clear();
    for (const auto& [freq, gain] : points)
    {
        ovrintoolbox::targetBreakPointS point;
        point.freq = freq;
        point.gain = gain;
        document.miccalpoints.push_back(point);
    }
}

/** The project's calibration points as (frequency, gain). */
inline Points calibrationPointsOf(ovrin::OvrinDocument& document)
{
    const juce::ScopedLock lock(document.mutex);
    Points points;
    for (const auto& point : document.miccalpoints)
        points.emplace_back(point.freq, point.gain);
    return points;
}
} // namespace microphonetest
