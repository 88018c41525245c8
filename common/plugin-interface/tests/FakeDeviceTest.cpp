#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/IProgressCallback.h>
#include <velumo_io/IStimulusCallback.h>
#include <velumo_io/testing/ContractChecks.h>
#include <velumo_io/testing/FakePlugin.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace velumo_io::testing
{
namespace
{
using ::testing::ElementsAre;

// Keeps all events in one list, so a test can check the order across channels and not just the
// events of each channel.
class RecordingStimulus final : public IStimulusCallback
{
public:
    void stimulusStarted(unsigned int channel) override
    {
        events.push_back("started " + std::to_string(channel));
    }
    void stimulusFinished(unsigned int channel) override
    {
        events.push_back("finished " + std::to_string(channel));
    }
    void stimulusCompleted() override { events.push_back("completed"); }
    std::vector<std::string> events;
};

// The counters are atomic because blocks may be delivered on another thread while the test reads
// them. Returning true from captureData asks the device to stop, the reverse of the progress
// callback, where false cancels.
class CountingCapture final : public ICaptureCallback
{
public:
    explicit CountingCapture(bool stopAfterFirst = false) : stopAfterFirst_(stopAfterFirst) {}
    int captureChannel() override { return 0; }
    void captureStarted(unsigned int) override { ++starts; }
    bool captureData(const float*, unsigned int count) override
    {
        samples += count;
        return stopAfterFirst_;
    }
    std::atomic<int> starts{0};
    std::atomic<unsigned int> samples{0};

private:
    bool stopAfterFirst_;
};

class ScriptedProgress final : public IProgressCallback
{
public:
    explicit ScriptedProgress(bool cancel) : cancel_(cancel) {}
    bool message(const char* text, int length) override
    {
        // A negative length marks a null-terminated text; otherwise exactly that many bytes are
        // taken and no terminator is needed.
        messages.emplace_back(length < 0 ? std::string(text)
                                         : std::string(text, static_cast<std::size_t>(length)));
        return true;
    }
    bool progress(float fraction) override
    {
        fractions.push_back(fraction);
        // Lets the first report at 0 pass, so a cancelled download has already begun: with reports
        // at 0, 0.5 and 1 it is cancelled at 0.5.
        return !(cancel_ && fraction > 0.0f);
    }
    std::vector<std::string> messages;
    std::vector<float> fractions;

private:
    bool cancel_;
};

class FakeDeviceTest : public ::testing::Test
{
protected:
    FakeDevice device{typicalDeviceScript(), nullptr};
    const std::vector<int> twoChannels{0, 1};
};

TEST_F(FakeDeviceTest, StartChecksRateAndChannelsAndLeavesAnErrorText)
{
    EXPECT_EQ(device.start(22050, twoChannels.data(), 2, nullptr), Result_kSamplerateNotSupported);
    EXPECT_FALSE(device.isStreaming());
    EXPECT_EQ(readText([&](char* b, unsigned int s) { return device.getLastErrorMessage(b, s); }).text,
              "Sample rate 22050 Hz is not supported");

    // Channel 0 appears twice, yet the expected result is about the number of channels and not
    // about an index.
    const std::vector<int> sixChannels{0, 1, 2, 3, 4, 0};
    EXPECT_EQ(device.start(48000, sixChannels.data(), 6, nullptr), Result_kNoOfChannelsNotSupported);
    // Succeeds right after two refused starts, which shows that a refusal leaves the device idle
    // and ready to start.
    EXPECT_EQ(device.start(96000, twoChannels.data(), 2, nullptr), Result_kOk);
    EXPECT_TRUE(device.isStreaming());
    EXPECT_EQ(device.streamingRate(), 96000u);
    EXPECT_EQ(device.streamingChannels(), twoChannels);
    EXPECT_TRUE(device.stop());
    EXPECT_FALSE(device.isStreaming());
}

TEST_F(FakeDeviceTest, CaptureReachesTheCallbackOnlyWhileStreaming)
{
    CountingCapture capture;
    const float block[64] = {};
    EXPECT_FALSE(device.deliverCapture(block, 64)) << "not streaming yet";
    ASSERT_EQ(device.start(48000, twoChannels.data(), 2, &capture), Result_kOk);
    EXPECT_TRUE(device.deliverCapture(block, 64));
    EXPECT_TRUE(device.deliverCapture(block, 64));
    device.stop();
    EXPECT_FALSE(device.deliverCapture(block, 64));
    EXPECT_EQ(capture.starts.load(), 1);
    // Two blocks of 64 make 128; the blocks offered before start and after stop must add nothing.
    EXPECT_EQ(capture.samples.load(), 128u);
}

TEST_F(FakeDeviceTest, StopWaitsForABlockBeingHandedOver)
{
    CountingCapture capture;
    ASSERT_EQ(device.start(48000, twoChannels.data(), 2, &capture), Result_kOk);
    std::atomic<bool> stopped{false};
    // Nothing that can return early, such as an ASSERT, may stand between here and join():
    // destroying a joinable thread ends the process.
    std::thread audio(
        [&]
        {
            const float block[32] = {};
            while (!stopped.load())
                device.deliverCapture(block, 32);
        });
    device.stop();
    // The order matters: the count is read after stop() but before the flag is set, so the thread
    // can still offer blocks to the stopped device. Setting the flag first could end the thread
    // early and hide a late block.
    const unsigned int atStop = capture.samples.load();
    stopped = true;
    audio.join();
    EXPECT_EQ(capture.samples.load(), atStop) << "a block arrived after stop returned";
}

TEST_F(FakeDeviceTest, CaptureStopsWhenTheCallbackAsksToStop)
{
    CountingCapture capture(true);
    const float block[8] = {};
    ASSERT_EQ(device.start(48000, twoChannels.data(), 2, &capture), Result_kOk);
    // The block whose callback asks to stop still counts as delivered; only the next one is
    // refused, so the total stays at 8.
    EXPECT_TRUE(device.deliverCapture(block, 8));
    EXPECT_FALSE(device.deliverCapture(block, 8));
    EXPECT_EQ(capture.samples.load(), 8u);
}

TEST_F(FakeDeviceTest, HostStimulusPlaysOnceStreamingAndReportsPerChannel)
{
    // Needs a device of its own, because the typical script does not offer host stimulus and
    // playing samples would be refused.
    FakeDeviceScript script = typicalDeviceScript();
    script.capabilities |= Capability_kHostStimulus;
    FakeDevice player(script, nullptr);
    const float samples[3] = {0.1f, 0.2f, 0.3f};
    // Deliberately not ascending, so the events show that the channels are played in the caller's
    // order.
    const unsigned int channels[2] = {1, 0};
    RecordingStimulus callback;

    EXPECT_EQ(player.playStimulus(samples, 3, channels, 2, &callback), Result_kFailed) << "no stream yet";
    ASSERT_EQ(player.start(48000, twoChannels.data(), 2, nullptr), Result_kOk);
    EXPECT_EQ(player.playStimulus(samples, 0, channels, 2, &callback), Result_kFailed);
    const unsigned int missing = 9;
    EXPECT_EQ(player.playStimulus(samples, 3, &missing, 1, &callback), Result_kIndexOutOfRange);
    // Also proves that the refused calls above left nothing playing, since a running stimulus
    // would make this one fail.
    ASSERT_EQ(player.playStimulus(samples, 3, channels, 2, &callback), Result_kOk);
    EXPECT_TRUE(player.isStimulusPlaying());
    EXPECT_EQ(player.playStimulus(samples, 3, channels, 2, &callback), Result_kFailed) << "already playing";
    EXPECT_THAT(player.lastStimulusSamples(), ElementsAre(0.1f, 0.2f, 0.3f));

    EXPECT_TRUE(player.completeStimulus());
    EXPECT_FALSE(player.isStimulusPlaying());
    // The list must match exactly, so it also shows that none of the refused calls reported an
    // event.
    EXPECT_THAT(callback.events,
                ElementsAre("started 1", "finished 1", "started 0", "finished 0", "completed"));
    // With the stimulus already completed there is nothing left to finish.
    EXPECT_FALSE(player.completeStimulus());
}

TEST_F(FakeDeviceTest, DeviceWithoutHostStimulusRefusesSamples)
{
    const float sample = 0.0f;
    const unsigned int channel = 0;
    ASSERT_EQ(device.start(48000, twoChannels.data(), 2, nullptr), Result_kOk);
    // The overload taking samples depends on the host stimulus capability, while the one taking a
    // stimulus kind depends on what the script offers. A null callback is accepted by the latter.
    EXPECT_EQ(device.playStimulus(&sample, 1, &channel, 1, nullptr), Result_kNotImplemented);
    EXPECT_EQ(device.playStimulus(Device::kSineLogSweep, &channel, 1, nullptr), Result_kOk);
    EXPECT_EQ(device.playStimulus(Device::kSubwooferLevelCal, &channel, 1, nullptr), Result_kNotImplemented);
}

TEST_F(FakeDeviceTest, StimulusAndTopologyTextsFollowTheScript)
{
    char buffer[256];
    EXPECT_EQ(device.queryStimulus(Device::kNoise, 48000, buffer, sizeof buffer), Result_kOk);
    EXPECT_STREQ(buffer, "Length=96000");
    // The kind is offered but not at this rate, which gives a different result from a kind the
    // script lacks altogether, as in the next query.
    EXPECT_EQ(device.queryStimulus(Device::kNoise, 22050, buffer, sizeof buffer),
              Result_kSamplerateNotSupported);
    EXPECT_EQ(device.queryStimulus(Device::kSubwooferLevelCal, 48000, buffer, sizeof buffer),
              Result_kNotImplemented);
    EXPECT_EQ(device.getTopologyInformation("FIIR", 96000, buffer, sizeof buffer), Result_kOk);
    EXPECT_STREQ(buffer, "NbrOfFIRTaps=2000;NbrOfIIRSections=30");
    EXPECT_EQ(device.getTopologyInformation("FIIR", 44100, buffer, sizeof buffer),
              Result_kSamplerateNotSupported);
    // Topology names are case-sensitive: the lower-case spelling counts as unknown, whereas a
    // known name without a text for the rate gives the sample rate result.
    EXPECT_EQ(device.getTopologyInformation("fiir", 48000, buffer, sizeof buffer),
              Result_kTopologyNotSupported);
    // Ten bytes hold nine characters and the terminator, so the cut text is still a valid string.
    EXPECT_EQ(device.getTopologyInformation("FIIR", 48000, buffer, 10), Result_kBufferTooSmall);
    EXPECT_STREQ(buffer, "NbrOfFIRT");
}

TEST_F(FakeDeviceTest, ScriptedResultsAndThrowingOperationsStandInForFaultyDevices)
{
    // The keys are the operation names as they appear in the call log.
    device.updateScript(
        [](FakeDeviceScript& script)
        {
            script.scriptedResults["start"] = Result_kOutOfMemory;
            script.scriptedResults["stop"] = Result_kFailed;
            script.throwingOperations.insert("name");
        });
    EXPECT_EQ(device.start(48000, twoChannels.data(), 2, nullptr), Result_kOutOfMemory);
    EXPECT_FALSE(device.isStreaming());
    EXPECT_FALSE(device.stop());
    EXPECT_THROW(device.name(), std::runtime_error);
    EXPECT_EQ(device.callLog()->count("name"), 1u) << "the call is logged before it throws";
}

TEST_F(FakeDeviceTest, LastErrorCanBeClearedByReading)
{
    char buffer[64];
    // Reading has distinct answers: no error stored, a text delivered, and a device that keeps no
    // error text at all.
    EXPECT_EQ(device.getLastErrorMessage(buffer, sizeof buffer), Result_kNoErrors);
    device.updateScript(
        [](FakeDeviceScript& script)
        {
            script.lastError = "not reachable";
            script.clearErrorOnRead = true;
        });
    EXPECT_EQ(device.getLastErrorMessage(buffer, sizeof buffer), Result_kOk);
    EXPECT_STREQ(buffer, "not reachable");
    // The read above has used up the text, because clearErrorOnRead is set.
    EXPECT_EQ(device.getLastErrorMessage(buffer, sizeof buffer), Result_kNoErrors);
    device.updateScript([](FakeDeviceScript& script) { script.keepsErrorText = false; });
    EXPECT_EQ(device.getLastErrorMessage(buffer, sizeof buffer), Result_kNotImplemented);
}

TEST_F(FakeDeviceTest, FilterSetsLoadWithProgressRefuseOverlapAndDiscard)
{
    device.updateScript(
        [](FakeDeviceScript& script) {
            // This set is what a successful load installs, whatever the XML says: the document
            // below names no set, yet "Kitchen" appears.
            script.loadedFilterSet = {"Kitchen", "FIIR", {{"Centre", "FIIR 1000", 2}}};
        });
    const std::string xml = "<FilterSet/>";
    const auto length = static_cast<unsigned int>(xml.size());

    EXPECT_EQ(device.loadFilterSetFromXML(0, "no xml", 6), Result_kParsingFailed);
    EXPECT_EQ(device.loadFilterSetFromXML(5, xml.c_str(), length), Result_kIndexOutOfRange);

    ScriptedProgress cancelling(true);
    EXPECT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), length, &cancelling), Result_kFailed);
    FilterSet* set = nullptr;
    // The cancelled load used location 1, so the lookup goes there as well.
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set)) << "a cancelled download leaves no set";

    ScriptedProgress progress(false);
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(0, xml.c_str(), length, &progress), Result_kOk);
    // Checked before the discard, which is given the same progress object and could add further
    // reports to it.
    EXPECT_THAT(progress.messages, ElementsAre("#Downloading filter set"));
    EXPECT_THAT(progress.fractions, ElementsAre(0.0f, 0.5f, 1.0f));
    EXPECT_EQ(device.lastLoadedXml(), xml);
    ASSERT_TRUE(device.enumFilterSets(0, 1, &set));
    EXPECT_STREQ(set->name(), "Kitchen");
    // Loading the same set again would put a second filter on channel 2, so it is refused until
    // the first set is discarded.
    EXPECT_EQ(device.loadFilterSetFromXML(0, xml.c_str(), length), Result_kChannelOverlap);

    EXPECT_TRUE(device.discardFilterSetWithProgress(set, &progress));
    // Passes the old pointer again on purpose: a set that was discarded must be refused, not
    // discarded twice.
    EXPECT_FALSE(device.discardFilterSet(set)) << "the set is gone";
    EXPECT_FALSE(device.enumFilterSets(0, 1, &set));
}

TEST_F(FakeDeviceTest, VolumeAndAttenuationKeepTheirRanges)
{
    EXPECT_TRUE(device.setMasterVolume(0.75f));
    EXPECT_FALSE(device.setMasterVolume(1.5f));
    char text[32];
    // Still the earlier value, so the refused 1.5 was neither stored nor clamped to the limit.
    // Exact comparison works because 0.75 is exactly representable as a float.
    EXPECT_EQ(device.getMasterVolume(text, sizeof text), 0.75f);
    EXPECT_TRUE(device.setChannelAttenuation(1, 6.0f));
    EXPECT_FALSE(device.setChannelAttenuation(1, 41.0f));
    EXPECT_FALSE(device.setChannelAttenuation(7, 1.0f));
    // The refused 41 on the same channel must leave the 6 untouched.
    EXPECT_EQ(device.getChannelAttenuation(1), 6.0f);
}

TEST(FakePlugin, ScanReplacesDevicesAndLogsCallsInOrder)
{
    FakePlugin plugin(typicalPluginScript());
    Device* device = nullptr;
    EXPECT_FALSE(plugin.enumDevices(0, &device)) << "nothing before the first scan";
    EXPECT_TRUE(plugin.scanForDevices());
    ASSERT_TRUE(plugin.enumDevices(1, &device));
    EXPECT_STREQ(device->name(), "Halvex|Unit|Room 1");

    // The shortened list is checked after another scan, because scanning is what builds the
    // devices from the script.
    plugin.updateScript([](FakePluginScript& script) { script.devices.resize(1); });
    plugin.scanForDevices();
    EXPECT_EQ(plugin.deviceCount(), 1u);
    EXPECT_FALSE(plugin.enumDevices(1, &device));

    const auto records = plugin.callLog()->records();
    // Must be fatal, since the lines below index up to records[3].
    ASSERT_GE(records.size(), 4u);
    // The log writes "set" for a pointer argument that is not null. Record 2, not checked here, is
    // the second enumDevices call. Record 3 comes from the device, so plugin and devices write to
    // one log and the order across them is kept.
    EXPECT_EQ(records[0].toString(), "plugin.enumDevices(0, set)");
    EXPECT_EQ(records[1].toString(), "plugin.scanForDevices()");
    EXPECT_EQ(records[3].toString(), "Halvex|Unit|Room 1.name()");

    // Comes last, as every later scan would throw as well.
    plugin.updateScript([](FakePluginScript& script) { script.throwingOperations.insert("scanForDevices"); });
    EXPECT_THROW(plugin.scanForDevices(), std::runtime_error);
}

} // namespace
} // namespace velumo_io::testing
