#pragma once

#include "audio/capture/CaptureManager.h"
#include "audio/testsupport/FakeAudioDeviceType.h"
#include "audio/testsupport/FakeMixerSystem.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_test/TimeLimit.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace velumo::test
{

/** What a RecordingWriter leaves behind: the samples it took and the threads that wrote and deleted
    it. Outlives the writer, which the capture manager deletes. */
struct WriterTrace
{
    explicit WriterTrace(int capacity) { samples.reserve(static_cast<std::size_t>(capacity)); }

    std::vector<float> samples;
    std::atomic<bool> deleted{false};
    std::atomic<std::thread::id> writingThread{};
    std::atomic<std::thread::id> deletingThread{};
    juce::String deletingThreadName;
};

/** A one-channel float writer into a buffer sized up front (its write allocates nothing), like the
    measurement's writer. */
class RecordingWriter : public juce::AudioFormatWriter
{
public:
    explicit RecordingWriter(WriterTrace& t)
        : juce::AudioFormatWriter(nullptr, "RawFloat", 48000.0, 1, 32), trace(t)
    {
        usesFloatingPointData = true;
    }

    ~RecordingWriter() override
    {
        if (auto* thread = juce::Thread::getCurrentThread())
            trace.deletingThreadName = thread->getThreadName();
        trace.deletingThread = std::this_thread::get_id();
        trace.deleted = true;
    }

    bool write(const int** data, int count) override
    {
        trace.writingThread = std::this_thread::get_id();
        const auto* channel = reinterpret_cast<const float*>(data[0]);
        const auto n =
            std::min(static_cast<std::size_t>(count), trace.samples.capacity() - trace.samples.size());
        trace.samples.insert(trace.samples.end(), channel, channel + n);
        return n > 0;
    }

private:
    WriterTrace& trace;
};

/** Polls a condition (a failure bound scaled to the build and machine, not a speed assumption). */
using velumo_test::eventually;

/** The DC blocker of the capture path over a whole signal, in double precision from rest. */
inline std::vector<float> dcBlocked(const std::vector<float>& x)
{
    std::vector<float> y(x.size());
    double state = 0.0;
    for (std::size_t k = 0; k < x.size(); ++k)
    {
        const double v = x[k] + state;
        state = 0.9993457156679053 * v - x[k];
        y[k] = static_cast<float>(v);
    }
    return y;
}

/** A capture manager over one fake device type with the given devices, in a temporary home. */
class CaptureFixture
{
public:
    explicit CaptureFixture(std::vector<FakeDeviceScript> devices, bool sumCapture = false)
    {
        SettingsManager::userSettings().setValue(settingkeys::sumCapture, sumCapture);
        CaptureManager::setDeviceTypeFactory(
            [this, devices]
            {
                auto fake = std::make_unique<FakeAudioDeviceType>("Fake");
                for (const auto& device : devices)
                    fake->addDevice(device);
                type = fake.get();
                CaptureManager::DeviceTypeList list;
                list.push_back(std::move(fake));
                return list;
            });
        CaptureManager::setMixerSystem(&mixer);
        manager = CaptureManager::getInstance();
        manager->scanCaptureDevices();
    }

    ~CaptureFixture()
    {
        CaptureManager::getInstance(true);
        CaptureManager::setDeviceTypeFactory(nullptr);
        CaptureManager::setMixerSystem(nullptr);
    }

    /** A microphone interface with n inputs. */
    static FakeDeviceScript interface(const juce::String& name, int inputs)
    {
        FakeDeviceScript script;
        script.name = name;
        for (int i = 0; i < inputs; ++i)
            script.inputChannelNames.add("In " + juce::String(i + 1));
        return script;
    }

    testsupport::TemporaryHome home;
    FakeMixerSystem mixer;
    FakeAudioDeviceType* type = nullptr;
    CaptureManager* manager = nullptr;
};

} // namespace velumo::test
