// The processor device against a processor that answers late or reads slowly, each beside one that
// behaves: a late reply is never taken for the answer of a later request, a stimulus send ends at
// its deadline, and a stop does not wait behind a send in progress.
#include "NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <future>

using namespace velumo::netprocsim;
using nettest::ConnectedDevice;

namespace
{
constexpr int ok = velumo_io::Result_kOk;
constexpr int failed = velumo_io::Result_kFailed;
const unsigned int outputs[2] = {0, 2};
const int mapping[2] = {1, 0};

/** Later than a query's wait, earlier than the wait of the request after it. */
constexpr int lateMs = 1200;
} // namespace

TEST(ProcessorLinkFaults, LateRepliesAreNeverTakenForTheAnswerOfALaterRequest)
{
    ConnectedDevice late, healthy;
    late.processor.setAttenuation(0, 4.5f);
    late.processor.setAttenuation(1, 7.5f);
    healthy.processor.setAttenuation(1, 2.5f);
    NetprocFaults slow;
    slow.answerDelayMs = lateMs;

    // Channel 0's reply comes while the query for channel 1 waits.
    late.processor.setFaults(slow);
    EXPECT_EQ(late.device.getChannelAttenuation(0), 0.0f);
    EXPECT_EQ(late.lastError(), "The processor did not answer the channel attenuation query within 1000 ms");
    late.processor.setFaults({});
    EXPECT_EQ(late.device.getChannelAttenuation(1), 7.5f);
    EXPECT_EQ(healthy.device.getChannelAttenuation(1), 2.5f);

    // A command is not acknowledged by the late reply of the one before.
    late.processor.setFaults(slow);
    EXPECT_FALSE(late.device.setChannelAttenuation(3, 6.0f));
    NetprocFaults refuse;
    refuse.refuse = true;
    late.processor.setFaults(refuse);
    EXPECT_EQ(late.device.start(48000, mapping, 2, nullptr), failed);
    EXPECT_EQ(late.lastError(), "The processor refused the channel mapping");

    // In step again, the processor is usable as before.
    late.processor.setFaults({});
    EXPECT_EQ(late.device.start(48000, mapping, 2, nullptr), ok);
    EXPECT_EQ(late.device.getChannelAttenuation(0), 4.5f);
    EXPECT_EQ(healthy.device.start(48000, mapping, 2, nullptr), ok);
}

TEST(ProcessorLinkFaults, StimulusSendEndsAtItsDeadlineAndStopDoesNotWaitBehindIt)
{
    // Eight megabytes of samples: more than the socket buffers hold, so the send waits for the reader.
    const std::vector<float> stimulus(2 * 1024 * 1024, 0.25f);
    NetprocFaults slowReader;
    slowReader.readBytesPerSecond = 256 * 1024;

    ProcessorTimeouts shortSend;
    shortSend.sendBaseMs = 300;
    shortSend.sendBytesPerSecond = 64 * 1024 * 1024;
    ConnectedDevice slow(nettest::loopbackProcessor("Slow"), shortSend), healthy;
    slow.processor.setFaults(slowReader);
    EXPECT_EQ(slow.device.playStimulus(stimulus.data(), unsigned(stimulus.size()), outputs, 2, nullptr),
              failed);
    EXPECT_EQ(slow.lastError().rfind("The processor did not take the stimulus within ", 0), 0u)
        << slow.lastError();
    EXPECT_EQ(healthy.device.playStimulus(stimulus.data(), unsigned(stimulus.size()), outputs, 2, nullptr),
              ok);

    // With a deadline far away, a stop given while the stimulus is being sent ends the send.
    ProcessorTimeouts longSend;
    longSend.sendBaseMs = 600000;
    ConnectedDevice stopped(nettest::loopbackProcessor("Stopped"), longSend);
    stopped.processor.setFaults(slowReader);
    auto playing = std::async(std::launch::async,
                              [&] {
                                  return stopped.device.playStimulus(
                                      stimulus.data(), unsigned(stimulus.size()), outputs, 2, nullptr);
                              });
    ASSERT_TRUE(
        stopped.processor.waitFor([&] { return stopped.processor.bytesReceived() > 64 * 1024; }, 20000));
    stopped.device.stopStimulus();
    EXPECT_LT(stopped.processor.bytesReceived(), stimulus.size() * sizeof(float))
        << "the send was not waited out";
    EXPECT_EQ(playing.get(), failed);
    EXPECT_EQ(stopped.lastError(), "The stimulus was stopped before it was sent");
    EXPECT_TRUE(stopped.processor.waitFor(
        [&] { return stopped.processor.countReceived("velumo::StopStimuli") == 1; }))
        << "the stop reaches the processor on a new connection";

    // Reading at its normal pace again, the processor plays what it is sent.
    stopped.processor.setFaults({});
    const float click[4] = {0.5f, -0.5f, 0.25f, 0.0f};
    EXPECT_EQ(stopped.device.playStimulus(click, 4, outputs, 2, nullptr), ok);
    EXPECT_EQ(stopped.processor.lastStimulus()->samples.size(), 4u);
}
