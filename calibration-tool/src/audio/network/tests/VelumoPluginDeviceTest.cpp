// The network processor device against the simulated processor: every operation's answer, refusal
// and time-out, the stimulus frame, attenuation, topology text and host selection.
#include "audio/network/VelumoPluginDevice.h"
#include "NetworkTestSupport.h"
#include "ipc/TcpConnection.h"

#include <velumo_io/TextBuffer.h>

#include <gtest/gtest.h>

#include <functional>

using namespace velumo::netprocsim;

namespace
{
using nettest::ConnectedDevice;

// How the processor treats the request under test. The test turns each value into fault settings:
// refused sets the refuse flag, silent the silent flag, late a reply delay of 2300 ms, and normal
// leaves all three off.
enum class Answer
{
    normal,
    refused,
    silent,
    late
};

// One row of the table: what to call, how the processor treats it, and what must be seen
// afterwards in the result, the last error and the processor's log of events. The name becomes the
// end of the test's name, so googletest needs it unique and free of spaces and punctuation.
struct OperationCase
{
    const char* name;
    Answer answer;
    /** Runs the operation and gives its result as an integer (EResult, bool or the value). */
    std::function<int(VelumoPluginDevice&)> operation;
    int expected;
    // Compared in full, so an empty text demands that the operation left no error behind.
    std::string expectedError;
    /** The event the processor must have received. */
    std::string sentEvent;
};

const float samples[4] = {0.1f, -0.2f, 0.3f, -0.4f};
const unsigned int outputs[2] = {0, 2};
// Deliberately not in ascending order, so a list that was sorted or renumbered on the way would
// not compare equal.
const int mapping[3] = {2, 0, 1};

int start(VelumoPluginDevice& d)
{
    return d.start(48000, mapping, 3, nullptr);
}
int play(VelumoPluginDevice& d)
{
    return d.playStimulus(samples, 4, outputs, 2, nullptr);
}
// Gives 0 both for a processor that says nothing is playing and for one that does not answer; only
// the last error tells these two rows apart.
int playing(VelumoPluginDevice& d)
{
    return d.isStimulusPlaying() ? 1 : 0;
}
// The stop gives no result to compare, so 0 is a fixed stand for it and its rows rest on the last
// error and the event sent.
int stopStimulus(VelumoPluginDevice& d)
{
    d.stopStimulus();
    return 0;
}
int setAttenuation(VelumoPluginDevice& d)
{
    return d.setChannelAttenuation(3, 6.5f) ? 1 : 0;
}
int getAttenuation(VelumoPluginDevice& d)
{
    return int(d.getChannelAttenuation(3) * 10.0f);
}

constexpr int ok = velumo_io::Result_kOk;
constexpr int failed = velumo_io::Result_kFailed;

class DeviceOperation : public ::testing::TestWithParam<OperationCase>
{
};

TEST_P(DeviceOperation, GivesItsResultAndLastError)
{
    const auto& c = GetParam();
    ConnectedDevice link;
    // Read back by the attenuation query rows, on the same channel 3. Each row has its own
    // processor, so the rows that set 6.5 there do not disturb it.
    link.processor.setAttenuation(3, 4.5f);
    NetprocFaults faults;
    faults.refuse = c.answer == Answer::refused;
    faults.silent = c.answer == Answer::silent;
    // Later than the longest wait of the operation.
    faults.answerDelayMs = c.answer == Answer::late ? 2300 : 0;
    link.processor.setFaults(faults);

    EXPECT_EQ(c.operation(link.device), c.expected);
    EXPECT_EQ(link.lastError(), c.expectedError);
    EXPECT_EQ(link.lastError(), "") << "reading hands the text over";
    // The processor's count is waited for because it is kept apart from the device's result, which
    // may come from a time-out. Waiting for exactly 1 also fails an operation that had already
    // sent its request twice.
    EXPECT_TRUE(link.processor.waitFor([&] { return link.processor.countReceived(c.sentEvent) == 1; }));
}

// The mapping and the stimulus are waited for 2000 ms, the other requests 1000 ms, so the 2300 ms
// of a late answer outlasts both. Rows with a silent or late processor really spend that wait,
// which adds to the running time.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceOperation,
    ::testing::Values(
        OperationCase{"StartAnswered", Answer::normal, start, ok, "", "velumo::ChannelMapping"},
        OperationCase{"StartRefused", Answer::refused, start, failed,
                      "The processor refused the channel mapping", "velumo::ChannelMapping"},
        OperationCase{"StartUnanswered", Answer::silent, start, failed,
                      "The processor did not answer the channel mapping within 2000 ms",
                      "velumo::ChannelMapping"},
        OperationCase{"PlayAnswered", Answer::normal, play, ok, "", "velumo::PlayStimuli"},
        OperationCase{"PlayRefused", Answer::refused, play, failed, "The processor refused the stimulus",
                      "velumo::PlayStimuli"},
        OperationCase{"PlayAnsweredLate", Answer::late, play, failed,
                      "The processor did not answer the stimulus within 2000 ms", "velumo::PlayStimuli"},
        OperationCase{"StopRefused", Answer::refused, stopStimulus, 0,
                      "The processor refused the stimulus stop", "velumo::StopStimuli"},
        OperationCase{"StopUnanswered", Answer::silent, stopStimulus, 0,
                      "The processor did not answer the stimulus stop within 1000 ms", "velumo::StopStimuli"},
        OperationCase{"PlayingAnswered", Answer::normal, playing, 0, "", "velumo::QueryStimuliPlaying"},
        OperationCase{"PlayingUnanswered", Answer::silent, playing, 0,
                      "The processor did not answer the stimulus query within 1000 ms",
                      "velumo::QueryStimuliPlaying"},
        OperationCase{"SetAttenuationAnswered", Answer::normal, setAttenuation, 1, "",
                      "velumo::ChannelAttenuation"},
        OperationCase{"SetAttenuationRefused", Answer::refused, setAttenuation, 0,
                      "The processor refused the channel attenuation", "velumo::ChannelAttenuation"},
        OperationCase{"SetAttenuationLate", Answer::late, setAttenuation, 0,
                      "The processor did not answer the channel attenuation within 1000 ms",
                      "velumo::ChannelAttenuation"},
        OperationCase{"GetAttenuationAnswered", Answer::normal, getAttenuation, 45, "",
                      "velumo::QueryChannelAttenuation"},
        OperationCase{"GetAttenuationUnanswered", Answer::silent, getAttenuation, 0,
                      "The processor did not answer the channel attenuation query within 1000 ms",
                      "velumo::QueryChannelAttenuation"}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace

TEST(VelumoPluginDevice, StartSendsTheChannelListAndKeepsIt)
{
    ConnectedDevice link;
    ASSERT_EQ(start(link.device), ok);
    EXPECT_EQ(link.processor.lastChannelMapping(), (std::vector<std::int32_t>{2, 0, 1}));
    EXPECT_EQ(link.device.getChannelMap(), (std::vector<std::int32_t>{2, 0, 1}));
}

TEST(VelumoPluginDevice, StimulusFrameHoldsCountsSamplesFlagAndChannels)
{
    ConnectedDevice link;
    std::vector<float> second(48000);
    // A ramp from 0.00 to 0.99 repeated every 100 samples, for example 0.5 at index 250, so that a
    // lost or swapped sample shows in the comparison below.
    for (std::size_t i = 0; i < second.size(); ++i)
        second[i] = float(i % 100) / 100.0f;
    ASSERT_EQ(link.device.playStimulus(second.data(), 48000, outputs, 2, nullptr), ok);
    const auto received = link.processor.lastStimulus();
    ASSERT_TRUE(received.has_value());
    // Two counts of 8 bytes, 48000 samples of 4 bytes, the flag's single byte, then 4 bytes and
    // two channel numbers of 4 bytes each: 192029 in all.
    EXPECT_EQ(received->bodyBytes, 8u + 8u + 192000u + 1u + 4u + 4u * 2u);
    // One channel of samples, although it goes to two outputs: the outputs are listed apart from
    // the sample data.
    EXPECT_EQ(received->numChannels, 1);
    EXPECT_FALSE(received->flag);
    EXPECT_EQ(received->samples, second);
    EXPECT_EQ(received->channels, (std::vector<std::int32_t>{0, 2}));
}

TEST(VelumoPluginDevice, StimulusPlaysThroughTheRoomUntilItsEnd)
{
    auto config = nettest::loopbackProcessor();
    config.renderRoom = true;
    // This rate is what makes the second of noise below 8000 samples long.
    config.sampleRate = 8000;
    ConnectedDevice link(config);
    std::vector<std::string> lines;
    std::mutex linesLock;
    link.processor.setLogger(
        [&](const std::string& line)
        {
            const std::lock_guard guard(linesLock);
            lines.push_back(line);
        });
    // Takes linesLock itself, so it must not be called while the test holds that lock: std::mutex
    // cannot be locked twice by one thread. The check for an empty list comes first because back()
    // needs an element.
    auto finished = [&]
    {
        const std::lock_guard guard(linesLock);
        return !lines.empty() && lines.back() == "stimulus finished";
    };

    // Held by the processor: playing until it is let go.
    NetprocFaults hold;
    hold.holdStimuli = true;
    link.processor.setFaults(hold);
    // The count of 1 takes only the first entry of outputs, hence "outputs 0" in the log expected
    // at the end.
    ASSERT_EQ(link.device.playStimulus(velumo_io::Device::kNoise, outputs, 1, nullptr), ok);
    EXPECT_EQ(link.processor.lastStimulus()->samples.size(), 8000u) << "one second of noise";
    EXPECT_TRUE(link.processor.waitFor([&] { return !link.processor.lastRecording().empty(); }, 20000))
        << "rendered through the room";
    // Cannot race with the end of the stimulus: the hold lasts until releaseStimulus below,
    // however long the rendering took.
    EXPECT_TRUE(link.device.isStimulusPlaying());
    link.processor.releaseStimulus();
    EXPECT_TRUE(link.processor.waitFor(finished));
    EXPECT_FALSE(link.device.isStimulusPlaying());

    // Played for its length.
    link.processor.setFaults({});
    // Four samples at 8000 Hz last half a millisecond, so the test waits for the end and does not
    // try to catch it playing.
    ASSERT_EQ(link.device.playStimulus(samples, 4, outputs, 2, nullptr), ok);
    EXPECT_TRUE(link.processor.waitFor(finished));
    EXPECT_FALSE(link.device.isStimulusPlaying());
    // Locked only now, after the last use of finished, which needs the lock for itself.
    const std::lock_guard guard(linesLock);
    EXPECT_EQ(lines, (std::vector<std::string>{"stimulus started on outputs 0", "stimulus finished",
                                               "stimulus started on outputs 0,2", "stimulus finished"}));
}

TEST(VelumoPluginDevice, OtherStimulusKindsAreRefusedWithAText)
{
    ConnectedDevice link;
    EXPECT_EQ(link.device.playStimulus(velumo_io::Device::kSineLogSweep, outputs, 1, nullptr), failed);
    EXPECT_FALSE(link.lastError().empty());
    // The device turns the sweep down by itself; no request reaches the processor.
    EXPECT_EQ(link.processor.countReceived("velumo::PlayStimuli"), 0);
}

TEST(VelumoPluginDevice, TopologyTextAndItsBufferLimit)
{
    VelumoPluginDevice device(nullptr);
    char buffer[64] = {};
    // The lower-case name must be accepted like the upper-case one below.
    EXPECT_EQ(device.getTopologyInformation("fiir", 96000, buffer, sizeof buffer), ok);
    EXPECT_STREQ(buffer, "NbrOfFIRTaps=2000;NbrOfIIRSections=30");
    EXPECT_EQ(device.getTopologyInformation("FIIR", 44100, buffer, sizeof buffer), ok);
    // The taps shrink with the sample rate, but not to the exact share: 2000 * 44100 / 96000 is
    // 918.75, and 920 is expected. The number of IIR sections stays the same.
    EXPECT_STREQ(buffer, "NbrOfFIRTaps=920;NbrOfIIRSections=30");
    // The text for 96000 Hz has 37 characters and so needs 38 bytes; 37 is the largest size that
    // must still fail.
    EXPECT_EQ(device.getTopologyInformation("FIIR", 96000, buffer, 37), velumo_io::Result_kBufferTooSmall)
        << "no room for the ending zero byte";
    EXPECT_EQ(device.getTopologyInformation("FIR", 96000, buffer, sizeof buffer),
              velumo_io::Result_kTopologyNotSupported);
    EXPECT_EQ(device.getTopologyInformation(nullptr, 96000, buffer, sizeof buffer),
              velumo_io::Result_kParameterNull);
    // The failed calls above report through their return codes alone and leave no last error.
    EXPECT_EQ(device.getLastErrorMessage(buffer, sizeof buffer), velumo_io::Result_kNoErrors);
}

TEST(VelumoPluginDevice, HostSelectionReachesOnlyProcessors)
{
    ConnectedDevice link;
    VelumoPluginDevice::onHostSelection(&link.device, true);
    EXPECT_TRUE(link.processor.waitFor([&] { return link.processor.lastHostSelection() == true; }));
    VelumoPluginDevice::onHostSelection(&link.device, false);
    EXPECT_TRUE(link.processor.waitFor([&] { return link.processor.lastHostSelection() == false; }));

    // Another kind of device is left alone.
    VelumoPluginDevice* const stranger = nullptr;
    // The pointer passed is null, so the call must return without using it.
    VelumoPluginDevice::onHostSelection(stranger, true);
    // Still the one selection and the one deselection from above.
    EXPECT_EQ(link.processor.countReceived("velumo::HostSelection"), 2);
}
