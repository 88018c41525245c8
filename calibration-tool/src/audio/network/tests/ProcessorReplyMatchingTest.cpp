// How the processor device matches replies to its requests, each mechanism on its own and each beside a
// processor that behaves: the connection made again after a reply that never came (with the session
// sent again on it), the channel of an attenuation reply, and a late reply recognised when it comes.
#include "NetworkTestSupport.h"

#include <gtest/gtest.h>

using namespace velumo::netprocsim;
using nettest::ConnectedDevice;

namespace
{
constexpr int ok = velumo_io::Result_kOk;
const unsigned int outputs[2] = {0, 2};
const int mapping[2] = {1, 0};
const float click[4] = {0.5f, -0.5f, 0.25f, 0.0f};

NetprocFaults droppingAnswers(int count)
{
    NetprocFaults faults;
    faults.dropAnswers = count;
    return faults;
}

using Events = std::vector<std::string>;
} // namespace

TEST(ProcessorReplyMatching, AfterAReplyThatNeverCameTheNextTwoCommandsAreAnswered)
{
    ConnectedDevice lost, healthy;
    lost.processor.setFaults(droppingAnswers(1));
    EXPECT_FALSE(lost.device.setChannelAttenuation(1, 3.0f));
    EXPECT_EQ(lost.lastError(), "The processor did not answer the channel attenuation within 1000 ms");

    // The reply to the next command could be the missing one: it goes over a new connection.
    EXPECT_TRUE(lost.device.setChannelAttenuation(2, 4.0f));
    EXPECT_TRUE(lost.device.setChannelAttenuation(3, 5.0f));
    EXPECT_EQ(lost.processor.connectionCount(), 2);
    // A device that was never selected nor started has no session to send again.
    EXPECT_EQ(lost.processor.receivedEventsOn(1),
              (Events{"velumo::ChannelAttenuation", "velumo::ChannelAttenuation"}));
    EXPECT_EQ(lost.processor.attenuations().at(3), 5.0f);

    EXPECT_TRUE(healthy.device.setChannelAttenuation(2, 4.0f));
    EXPECT_EQ(healthy.processor.connectionCount(), 1);
}

TEST(ProcessorReplyMatching, TheNewConnectionCarriesTheSelectionAndTheMappingBeforeTheRequest)
{
    ConnectedDevice lost, healthy;
    for (auto* link : {&lost, &healthy})
    {
        VelumoPluginDevice::onHostSelection(&link->device, true);
        ASSERT_EQ(link->device.start(48000, mapping, 2, nullptr), ok);
    }
    lost.processor.setFaults(droppingAnswers(1));
    EXPECT_FALSE(lost.device.isStimulusPlaying());

    EXPECT_EQ(lost.device.playStimulus(click, 4, outputs, 2, nullptr), ok);
    EXPECT_EQ(lost.processor.receivedEventsOn(1),
              (Events{"velumo::HostSelection", "velumo::ChannelMapping", "velumo::PlayStimuli"}));
    EXPECT_EQ(lost.processor.lastHostSelection(), true);
    EXPECT_EQ(lost.processor.lastChannelMapping(), (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(lost.processor.countReceived("velumo::ChannelMapping"), 2);

    // A deselection given since is what the next new connection carries.
    VelumoPluginDevice::onHostSelection(&lost.device, false);
    lost.processor.setFaults(droppingAnswers(1));
    EXPECT_FALSE(lost.device.isStimulusPlaying());
    EXPECT_EQ(lost.device.playStimulus(click, 4, outputs, 2, nullptr), ok);
    EXPECT_EQ(lost.processor.receivedEventsOn(2),
              (Events{"velumo::HostSelection", "velumo::ChannelMapping", "velumo::PlayStimuli"}));
    EXPECT_EQ(lost.processor.lastHostSelection(), false);

    EXPECT_EQ(healthy.device.playStimulus(click, 4, outputs, 2, nullptr), ok);
    EXPECT_EQ(healthy.processor.connectionCount(), 1);
}

TEST(ProcessorReplyMatching, OnlyAMappingTheProcessorTookIsCarriedToTheNewConnection)
{
    const int refusedMapping[2] = {0, 1};
    NetprocFaults refusing;
    refusing.refuse = true;
    ConnectedDevice took, neverTook;
    ASSERT_EQ(took.device.start(48000, mapping, 2, nullptr), ok);
    for (auto* link : {&took, &neverTook})
    {
        link->processor.setFaults(refusing);
        EXPECT_EQ(link->device.start(48000, refusedMapping, 2, nullptr), velumo_io::Result_kFailed);
        link->processor.setFaults(droppingAnswers(1));
        EXPECT_FALSE(link->device.isStimulusPlaying());
        // The new connection carries the mapping taken before, or none; every command is answered.
        EXPECT_EQ(link->device.playStimulus(click, 4, outputs, 2, nullptr), ok);
        EXPECT_TRUE(link->device.setChannelAttenuation(1, 2.0f));
        EXPECT_EQ(link->processor.connectionCount(), 2);
    }
    EXPECT_EQ(took.processor.receivedEventsOn(1),
              (Events{"velumo::ChannelMapping", "velumo::PlayStimuli", "velumo::ChannelAttenuation"}));
    EXPECT_EQ(took.processor.lastChannelMapping(), (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(neverTook.processor.receivedEventsOn(1),
              (Events{"velumo::PlayStimuli", "velumo::ChannelAttenuation"}));
    // What start was last given is still what the device reports.
    EXPECT_EQ(took.device.getChannelMap(), (std::vector<std::int32_t>{0, 1}));
}

TEST(ProcessorReplyMatching, AMappingRefusedOnTheNewConnectionIsGivenUpThere)
{
    ConnectedDevice link;
    ASSERT_EQ(link.device.start(48000, mapping, 2, nullptr), ok);
    link.processor.setFaults(droppingAnswers(1));
    EXPECT_FALSE(link.device.isStimulusPlaying());
    NetprocFaults refusing;
    refusing.refuse = true;
    link.processor.setFaults(refusing);
    link.device.stopStimulus(); // not sent: the mapping was refused on the new connection
    link.processor.setFaults({});
    // The refused mapping is not sent again: the connection it was refused on stays in use.
    EXPECT_TRUE(link.device.setChannelAttenuation(1, 2.0f));
    EXPECT_TRUE(link.device.setChannelAttenuation(2, 3.0f));
    EXPECT_EQ(link.processor.connectionCount(), 2);
    EXPECT_EQ(link.processor.countReceived("velumo::ChannelMapping"), 2);
}

TEST(ProcessorReplyMatching, AMappingRefusedOnTheConnectionItOpensLeavesTheOneTakenBeforeInForce)
{
    const int refusedMapping[2] = {0, 1};
    const int laterMapping[2] = {0, 2};
    ConnectedDevice link;
    ASSERT_EQ(link.device.start(48000, mapping, 2, nullptr), ok);
    link.processor.setFaults(droppingAnswers(1));
    EXPECT_FALSE(link.device.isStimulusPlaying());

    // The mapping opens the new connection and is refused there...
    NetprocFaults refusing;
    refusing.refusedMapping = {0, 1};
    link.processor.setFaults(refusing);
    EXPECT_EQ(link.device.start(48000, refusedMapping, 2, nullptr), velumo_io::Result_kFailed);
    EXPECT_EQ(link.lastError(), "The processor refused the channel mapping");
    // ...so the mapping taken before goes there ahead of the next request, and only once.
    EXPECT_EQ(link.device.playStimulus(click, 4, outputs, 2, nullptr), ok);
    ASSERT_TRUE(link.processor.lastStimulus().has_value());
    EXPECT_EQ(link.processor.lastStimulus()->mappingInForce, (std::vector<std::int32_t>{1, 0}));
    EXPECT_TRUE(link.device.setChannelAttenuation(1, 2.0f));
    EXPECT_EQ(link.processor.connectionCount(), 2);
    EXPECT_EQ(link.processor.receivedEventsOn(1),
              (Events{"velumo::ChannelMapping", "velumo::ChannelMapping", "velumo::PlayStimuli",
                      "velumo::ChannelAttenuation"}));

    // A mapping the processor takes on the connection it opens is the one in force there and later.
    link.processor.setFaults(droppingAnswers(1));
    EXPECT_FALSE(link.device.isStimulusPlaying());
    link.processor.setFaults(refusing);
    EXPECT_EQ(link.device.start(48000, laterMapping, 2, nullptr), ok);
    EXPECT_EQ(link.device.playStimulus(click, 4, outputs, 2, nullptr), ok);
    EXPECT_EQ(link.processor.lastStimulus()->mappingInForce, (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(link.processor.receivedEventsOn(2), (Events{"velumo::ChannelMapping", "velumo::PlayStimuli"}));
}

TEST(ProcessorReplyMatching, AnAttenuationReplyOfAnotherChannelIsNotTheAnswer)
{
    ConnectedDevice reporting, healthy;
    for (auto* link : {&reporting, &healthy})
    {
        link->processor.setAttenuation(1, 7.5f);
        link->processor.setAttenuation(2, 1.5f);
    }
    NetprocFaults otherFirst;
    otherFirst.otherChannelFirst = true;
    reporting.processor.setFaults(otherFirst);

    EXPECT_EQ(reporting.device.getChannelAttenuation(1), 7.5f);
    EXPECT_EQ(reporting.device.getChannelAttenuation(2), 1.5f);
    EXPECT_EQ(reporting.device.getDiscardedReplyCount(), 2);
    EXPECT_EQ(reporting.processor.connectionCount(), 1);

    EXPECT_EQ(healthy.device.getChannelAttenuation(1), 7.5f);
    EXPECT_EQ(healthy.device.getDiscardedReplyCount(), 0);
}

TEST(ProcessorReplyMatching, ALateReplyIsRecognisedWhenItComes)
{
    ConnectedDevice late, healthy;
    for (auto* link : {&late, &healthy})
    {
        link->processor.setAttenuation(0, 4.5f);
        link->processor.setAttenuation(1, 7.5f);
    }
    NetprocFaults slow;
    slow.answerDelayMs = 1200; // later than the query's wait of 1000 ms
    late.processor.setFaults(slow);
    EXPECT_EQ(late.device.getChannelAttenuation(0), 0.0f);

    // Channel 0's reply comes while channel 1 is asked, and is known for what it is...
    late.processor.setFaults({});
    EXPECT_EQ(late.device.getChannelAttenuation(1), 7.5f);
    EXPECT_EQ(late.device.getDiscardedReplyCount(), 1);
    // ...so channel 0 can be asked again on the same connection: no reply of its is still due.
    EXPECT_EQ(late.device.getChannelAttenuation(0), 4.5f);
    EXPECT_EQ(late.processor.connectionCount(), 1);

    EXPECT_EQ(healthy.device.getChannelAttenuation(1), 7.5f);
    EXPECT_EQ(healthy.processor.connectionCount(), 1);
}
