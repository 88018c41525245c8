#pragma once

#include "audio/AudioManager.h"
#include "audio/capture/tests/CaptureTestSupport.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"

#include <velumo_io/testing/FakeDevice.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace measurementtest
{
/** Keeps every event it is told, as text: "started 2", "stopped", "measurementStarted 0", ... */
class RecordingListener : public MeasurementsListener
{
public:
    void stimulusStarted(int channel) override { add("stimulusStarted " + std::to_string(channel)); }
    void stimulusStopped() override { add("stimulusStopped"); }
    void measurementStarted(const ovrin::MultiChannelMeasurement::Ptr&, int index) override
    {
        add("measurementStarted " + std::to_string(index));
    }
    void measurementStopped(const ovrin::MultiChannelMeasurement::Ptr&, int index) override
    {
        add("measurementStopped " + std::to_string(index));
    }
    void measurementFinished(const ovrin::MultiChannelMeasurement::Ptr&, int index) override
    {
        add("measurementFinished " + std::to_string(index));
    }
    void processingCompleted(int index, bool failed) override
    {
        add("processingCompleted " + std::to_string(index) + (failed ? " failed" : " ok"));
    }
    void logEntry(const juce::String& text) override { add("log " + text.toStdString()); }

    /** The events other than stimulus starts and stops, in order. */
    std::vector<std::string> runEvents() const
    {
        std::vector<std::string> result;
        for (const auto& e : events)
            if (e.rfind("stimulus", 0) != 0)
                result.push_back(e);
        return result;
    }
    bool has(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    /** The take of position index has ended: its processing completed (or failed), or it stopped
        with nothing to process (its capture lost, the run stopped), which only its stop tells. */
    bool takeEnded(int index) const
    {
        const auto position = std::to_string(index);
        return has("processingCompleted " + position + " ok") ||
               has("processingCompleted " + position + " failed") || has("measurementStopped " + position);
    }

    std::vector<std::string> events; // message thread only

private:
    void add(std::string event) { events.push_back(std::move(event)); }
};

/** The playback device: captures itself, plays host samples, six outputs, 44.1 to 96 kHz. */
inline velumo_io::testing::FakeDeviceScript playbackScript()
{
    velumo_io::testing::FakeDeviceScript script;
    script.name = "Room amp";
    script.capabilities = velumo_io::Capability_kCapture | velumo_io::Capability_kHostStimulus;
    script.inputChannelNames = {"Mic"};
    script.outputChannelNames = {"L", "R", "C", "LFE", "SL", "SR"};
    return script;
}

/** Makes the current project six channels on outputs 0 to 5, played and recorded at 48 kHz. */
inline void useSixChannelProject()
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->channels = 6u;
    document->srPlay = 48000u;
    document->srCapture = 48000u;
    const juce::ScopedLock sl(document->mutex);
    for (std::uint32_t c = 0; c < 6; ++c)
    {
        ovrin::TargetInfo info;
        info.name = "Channel " + std::to_string(c + 1);
        info.output = c;
        document->chinfomap[c] = info;
    }
}

/**
    A message thread, a home of its own, a capture manager over fake input devices, a FakeDevice as
    the current playback device, a project and scripted dialogs; every singleton the measurement
    touches is deleted at the end.
*/
class MeasurementFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        capture = std::make_unique<velumo::test::CaptureFixture>(
            std::vector<velumo::test::FakeDeviceScript>{velumo::test::CaptureFixture::interface("Mic", 1)});
        useSixChannelProject();
        AudioManager::getInstance()->setSampleRate(48000);
    }

    /** Makes a FakeDevice of script current and streaming, capturing into the capture manager when
        input is -2. */
    void usePlaybackDevice(
        const velumo_io::testing::FakeDeviceScript& script, int input = -2,
        const std::function<std::unique_ptr<velumo_io::Device2>(velumo_io::testing::FakeDevice&)>& wrap = {})
    {
        device = std::make_unique<velumo_io::testing::FakeDevice>(script, log);
        if (wrap)
            wrapper = wrap(*device);
        AudioManager::SDeviceEntry entry;
        entry.type = "Fake";
        entry.name = juce::String(script.name);
        entry.device = wrapper != nullptr ? wrapper.get() : device.get();
        entry.device2 = wrapper != nullptr ? wrapper.get() : device.get();
        auto* audio = AudioManager::getInstance();
        audio->setDevices({entry});
        const auto rate = audio->getSampleRate();
        audio->setSampleRate(0); // made current without starting: the test starts it below
        audio->setCurrentDevice(0);
        audio->setSampleRate(rate);
        std::vector<int> outputs;
        for (int c = 0; c < static_cast<int>(script.outputChannelNames.size()); ++c)
            outputs.push_back(c);
        if (input == -2)
            capture->manager->setParameters(-2, 1, rate);
        device->start(rate, outputs.data(), static_cast<unsigned int>(outputs.size()),
                      input == -2 ? static_cast<velumo_io::ICaptureCallback*>(capture->manager) : nullptr);
    }

    void TearDown() override
    {
        MeasurementManager::getInstance()->stopMeasurement();
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        MeasurementManager::getInstance(true);
        DspJobManager::getInstance(true);
        testsupport::runMessageLoopFor(10);
        VelumoDspManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
        TaskManager::getInstance(true);
        if (device != nullptr)
            device->stop();
        AudioManager::getInstance()->setDevices({});
        AudioManager::getInstance(true);
        wrapper.reset();
        capture.reset();
        ovrin::OvrinFileManager::getInstance(true);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::ScriptedDialogs dialogs;
    std::unique_ptr<velumo::test::CaptureFixture> capture;
    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::unique_ptr<velumo_io::testing::FakeDevice> device;
    std::unique_ptr<velumo_io::Device2> wrapper; // what the host sees instead of device, when set
    RecordingListener listener;
};
} // namespace measurementtest
