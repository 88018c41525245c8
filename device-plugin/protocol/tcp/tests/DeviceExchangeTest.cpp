// Requests, replies, faults and the heartbeat against the simulated device over loopback TCP.
#include "tcp/ConnectionManagers.h"
#include "tcp/DeviceChecks.h"
#include "tcp/MessageHandlers.h"
#include "tcp/PingHandler.h"
#include "tcp/TcpDeviceConnection.h"

#include "RoomMicrophoneSource.h"
#include "TcpDeviceSimulator.h"
#include "simroom/OfflineRenderer.h"

#include <velumo_test/TimeLimit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <thread>

using namespace ovrinio;
using velumo::tcpsim::SimDeviceConfig;
using velumo::tcpsim::SimFaults;
using velumo::tcpsim::TcpDeviceSimulator;

namespace
{
using velumo_test::eventually;

Request query(Request::RequestType type)
{
    Request r;
    r.set_requesttype(type);
    r.set_deviceindex(0);
    return r;
}

class DeviceExchange : public testing::Test
{
protected:
    explicit DeviceExchange(SimDeviceConfig config = {}, ProtocolSettings settings = {})
        : simulator(std::move(config)), manager(ETransportType_TCP, {}, settings)
    {
        simulator.start();
        auto connection = manager.createDeviceConnection(juce::String(simulator.connectionText()));
        EXPECT_NE(connection, nullptr);
        deviceConnection = dynamic_cast<TcpDeviceConnection*>(connection.get());
        // The device has taken the connection (not just the kernel's backlog) before tests begin.
        EXPECT_TRUE(eventually([&] { return simulator.connectionCount() == 1; }));
        dispatcher = std::make_unique<Dispatcher>(std::move(connection), true, settings);
    }

    /** Asks for a reply of type T; the handler state, the reply in `out`. */
    template <typename T>
    std::int32_t ask(Request::RequestType type, T& out, int timeoutMs = 2000, juce::String* error = nullptr)
    {
        MessageHandler<T> handler(*dispatcher, &out);
        const auto state = sendAndWait(*dispatcher, query(type), handler, timeoutMs);
        if (error != nullptr)
            *error = handler.getErrorMessage();
        return state;
    }

    template <typename M>
    std::int32_t set(const M& message, int timeoutMs = 2000, juce::String* error = nullptr)
    {
        AcknowledgeHandler handler(*dispatcher);
        const auto state = sendAndWait(*dispatcher, message, handler, timeoutMs);
        if (error != nullptr)
            *error = handler.getErrorMessage();
        return state;
    }

    /** Puts the device into measurement mode at 48 kHz; the handler state. */
    std::int32_t enterMeasurementMode()
    {
        OperationModeInfo mode;
        mode.set_mode(OperationMode_kMeasurement);
        mode.set_samplerate(48000);
        return set(mode, 5000);
    }

    float askVolume()
    {
        Volume v;
        EXPECT_EQ(ask(Request::RequestType_kGetVolume, v), kReplied);
        return v.volume();
    }

    TcpDeviceSimulator simulator;
    OvrinIOManager manager;
    TcpDeviceConnection* deviceConnection = nullptr;
    std::unique_ptr<Dispatcher> dispatcher;
};

StartStimulus stimulusStart(Stimulus kind, std::uint32_t rate, std::initializer_list<std::uint32_t> channels)
{
    StartStimulus start;
    start.set_deviceindex(0);
    start.set_stimulustype(kind);
    start.set_samplerate(rate);
    for (const auto channel : channels)
        start.add_channels(channel);
    return start;
}

ChannelAttenuation attenuation(std::uint32_t channel, float value)
{
    ChannelAttenuation a;
    a.set_deviceindex(0);
    a.set_channel(channel);
    a.set_attenuation(value);
    return a;
}
} // namespace

TEST_F(DeviceExchange, OpeningSequenceReadsTheDescription)
{
    dispatcher->setMessageLimit(460);
    ProtocolInfo info;
    ASSERT_EQ(ask(Request::RequestType_kGetProtocolInfo, info, 1000), kReplied);
    EXPECT_EQ(info.versioninfo(), 8u);
    ASSERT_TRUE(info.has_messagelimit());
    dispatcher->setMessageLimit(std::int32_t(info.messagelimit()));

    Unit unit;
    TopologyInfo topology;
    StimulusInfo stimuli;
    ASSERT_EQ(ask(Request::RequestType_kGetUnit, unit), kReplied);
    ASSERT_EQ(ask(Request::RequestType_kGetTopologyInfo, topology), kReplied);
    ASSERT_EQ(ask(Request::RequestType_kGetStimulusInfo, stimuli), kReplied);
    EXPECT_EQ(unit.SerializeAsString(), SimDeviceConfig::defaultUnit().SerializeAsString());
    EXPECT_EQ(topology.topologies_size(), 2);
    EXPECT_EQ(stimuli.stimuluslatencymilliseconds(), 12u);
    EXPECT_FALSE(unitProblem(unit).has_value());
    EXPECT_EQ(deviceConnection->name(), juce::String(simulator.connectionText()));
}

TEST_F(DeviceExchange, SettingsAreAcknowledgedWithoutTextAndRefusedWithText)
{
    Volume volume;
    volume.set_deviceindex(0);
    volume.set_volume(0.125f);
    juce::String error;
    EXPECT_EQ(set(volume, 500, &error), kAcknowledged);
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FLOAT_EQ(simulator.volume(), 0.125f);
    EXPECT_FLOAT_EQ(askVolume(), 0.125f);

    EXPECT_EQ(set(attenuation(7, 0.5f), 500, &error), kRefused);
    EXPECT_EQ(error, "No output channel 7");

    // The unit lists two filter slots: a load into a third is refused and leaves nothing there.
    LoadFilter load;
    load.set_deviceindex(0);
    load.set_slotindex(2);
    load.mutable_filter()->set_name("Room");
    EXPECT_EQ(set(load, 500, &error), kRefused);
    EXPECT_EQ(error, "No filter slot 2");
    EXPECT_FALSE(simulator.loadedFilter(2).has_value());
    load.set_slotindex(1);
    EXPECT_EQ(set(load, 500, &error), kAcknowledged);
    EXPECT_TRUE(simulator.loadedFilter(1).has_value());
}

TEST_F(DeviceExchange, QueryRefusedOrAcknowledgedInsteadOfAnswered)
{
    SimFaults faults;
    faults.refuseQueriesWith = "Device busy";
    simulator.setFaults(faults);
    Unit unit;
    juce::String error;
    EXPECT_EQ(ask(Request::RequestType_kGetUnit, unit, 2000, &error), kRefused);
    EXPECT_EQ(error, "Device busy");

    faults = {};
    faults.acknowledgeInsteadOfReply = true;
    simulator.setFaults(faults);
    EXPECT_EQ(ask(Request::RequestType_kGetUnit, unit), kAcknowledged);
}

TEST_F(DeviceExchange, TwoHandlersOfOneTypeBothTakeTheOneReply)
{
    MessageHandler<Volume> first(*dispatcher), second(*dispatcher);
    ASSERT_EQ(sendAndWait(*dispatcher, query(Request::RequestType_kGetVolume), first, 2000), kReplied);
    EXPECT_EQ(waitForAnswer(second, 2000), kReplied);
    EXPECT_FLOAT_EQ(second.getReply().volume(), 0.5f);
    EXPECT_EQ(simulator.framesReceived("ovrinio.Request"), 1);
}

TEST_F(DeviceExchange, UnansweredQueryTimesOutAndTheNextOneWorks)
{
    SimFaults faults;
    faults.dropAnswers = 1;
    simulator.setFaults(faults);
    Volume v;
    EXPECT_EQ(ask(Request::RequestType_kGetVolume, v, 200), kPending);
    EXPECT_FLOAT_EQ(askVolume(), 0.5f);
}

TEST_F(DeviceExchange, LateReplyDoesNotAnswerTheNextRequestOfItsType)
{
    SimFaults faults;
    faults.answerDelayMs = 400;
    faults.delayedAnswers = 1; // the device is slow once: its reply comes after the host gave up
    simulator.setFaults(faults);
    Volume stale;
    EXPECT_EQ(ask(Request::RequestType_kGetVolume, stale, 100), kPending);

    simulator.setVolume(0.25f); // the late reply still says 0.5
    EXPECT_FLOAT_EQ(askVolume(), 0.25f);
}

TEST_F(DeviceExchange, LateAcknowledgementDoesNotAnswerTheNextSetting)
{
    SimFaults faults;
    faults.answerDelayMs = 400;
    faults.delayedAnswers = 1;
    simulator.setFaults(faults);
    EXPECT_EQ(set(attenuation(0, 0.5f), 100), kPending);
    // The device refuses this one; the late "ok" of the first must not count as its answer.
    juce::String error;
    EXPECT_EQ(set(attenuation(9, 0.5f), 2000, &error), kRefused);
    EXPECT_EQ(error, "No output channel 9");
}

TEST_F(DeviceExchange, DuplicateAcknowledgementIsHarmlessWhenNobodyWaits)
{
    SimFaults faults;
    faults.duplicateAcknowledge = true;
    simulator.setFaults(faults);
    EXPECT_EQ(set(attenuation(0, 0.5f)), kAcknowledged);
    juce::Thread::sleep(50); // let the duplicate arrive while no handler is registered
    simulator.setFaults({});
    EXPECT_FLOAT_EQ(askVolume(), 0.5f);
}

struct StreamFault
{
    const char* name;
    SimFaults faults;
    bool answered;
    friend void PrintTo(const StreamFault& f, std::ostream* os) { *os << f.name; }
};

class DeviceStreamFaults : public DeviceExchange, public testing::WithParamInterface<StreamFault>
{
};

TEST_P(DeviceStreamFaults, ReplyArrivesOrTimesOutAndTheConnectionRecovers)
{
    simulator.setFaults(GetParam().faults);
    Volume v;
    EXPECT_EQ(ask(Request::RequestType_kGetVolume, v, 2500), GetParam().answered ? kReplied : kPending);
    simulator.setFaults({});
    EXPECT_FLOAT_EQ(askVolume(), 0.5f);
}

StreamFault fault(const char* name, bool answered, std::function<void(SimFaults&)> apply)
{
    SimFaults f;
    apply(f);
    return {name, f, answered};
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceStreamFaults,
    testing::Values(fault("BadChecksum", false, [](auto& f) { f.badChecksumFrames = 1; }),
                    fault("JunkBytes", true, [](auto& f) { f.junkBeforeFrames = true; }),
                    fault("StrayPreambleByte", true, [](auto& f) { f.strayPreambleByteBeforeFrames = true; }),
                    fault("OversizedLength", true, [](auto& f) { f.oversizedLengthBeforeFrames = true; }),
                    fault("NegativeLength", true, [](auto& f) { f.negativeLengthBeforeFrames = true; }),
                    fault("SplitWithShortGap", true, [](auto& f) { f.splitGapMs = 200; }),
                    fault("SplitWithGapOver1000ms", false, [](auto& f) { f.splitGapMs = 1100; })),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceExchange, PeerClosingEndsTheReaderAndLaterRequestsFail)
{
    ASSERT_TRUE(deviceConnection->isReaderRunning());
    simulator.closeConnections();
    ASSERT_TRUE(eventually([&] { return !deviceConnection->isReaderRunning(); }));
    EXPECT_FALSE(deviceConnection->isConnected());
    Volume v;
    EXPECT_NE(ask(Request::RequestType_kGetVolume, v, 200), kReplied);
}

TEST_F(DeviceExchange, ClosingMidFrameDropsThePartialReply)
{
    SimFaults faults;
    faults.closeMidFrame = true;
    simulator.setFaults(faults);
    Volume v;
    EXPECT_EQ(ask(Request::RequestType_kGetVolume, v, 3000), kConnectionLost);
    EXPECT_TRUE(eventually([&] { return !deviceConnection->isReaderRunning(); }));
    EXPECT_FALSE(deviceConnection->isConnected());
}

TEST_F(DeviceExchange, ALostConnectionEndsEveryWaitAtOnce)
{
    // Without time limits a request would wait its long deadline: the end of the stream ends it.
    auto connection = manager.createDeviceConnection(juce::String(simulator.connectionText()));
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(eventually([&] { return simulator.connectionCount() == 2; }));
    Dispatcher patient(std::move(connection), false);
    SimFaults faults;
    faults.dropAnswers = 1;
    simulator.setFaults(faults);
    AcknowledgeHandler handler(patient);
    ASSERT_EQ(patient.checkAndSendMessage(attenuation(0, 0.5f)), 0);
    std::thread device(
        [&]
        {
            eventually([&] { return simulator.framesReceived("ovrinio.ChannelAttenuation") == 1; });
            simulator.closeConnections();
        });
    const auto start = juce::Time::currentTimeMillis();
    EXPECT_EQ(waitForAnswer(handler, 0), kConnectionLost);
    EXPECT_LT(juce::Time::currentTimeMillis() - start, 5000);
    device.join();
    EXPECT_FALSE(patient.getConnection()->isConnected());
}

TEST_F(DeviceExchange, ADuplicateAcknowledgementNeverAnswersTheNextFencedRequest)
{
    SimFaults faults;
    faults.duplicateAcknowledge = true;
    faults.duplicateAcknowledgeDelayMs = 30;
    simulator.setFaults(faults);
    for (int round = 0; round < 5; ++round)
    {
        {
            AcknowledgeHandler handler(*dispatcher, Fence::always);
            ASSERT_EQ(sendAndWait(*dispatcher, attenuation(0, 0.5f), handler, 2000), kAcknowledged);
        }
        // Sent while the duplicate "ok" of the first is still on its way: refused, and seen so.
        AcknowledgeHandler handler(*dispatcher, Fence::always);
        EXPECT_EQ(sendAndWait(*dispatcher, attenuation(9, 0.5f), handler, 2000), kRefused);
        EXPECT_EQ(handler.getErrorMessage(), "No output channel 9");
    }
}

TEST_F(DeviceExchange, AfterATimeOutTheNextRequestCostsNoMoreThanItsOwnLimit)
{
    SimFaults faults;
    faults.dropAnswers = 1000; // connected but silent
    simulator.setFaults(faults);
    Volume v;
    EXPECT_EQ(ask(Request::RequestType_kGetVolume, v, 100), kPending);
    const auto start = juce::Time::currentTimeMillis();
    EXPECT_EQ(ask(Request::RequestType_kGetVolume, v, 200), kPending);
    const auto elapsed = juce::Time::currentTimeMillis() - start;
    EXPECT_GE(elapsed, 200);
    EXPECT_LT(elapsed, 700) << "the fence must not add its own wait to the request's limit";
    simulator.setFaults({});
    EXPECT_FLOAT_EQ(askVolume(), 0.5f);
}

TEST_F(DeviceExchange, EmptyUnitIsRefusedWithAClearError)
{
    SimFaults faults;
    faults.emptyUnit = true;
    simulator.setFaults(faults);
    Unit unit;
    ASSERT_EQ(ask(Request::RequestType_kGetUnit, unit), kReplied);
    EXPECT_EQ(unitProblem(unit).value_or(""), "The unit describes no device");
}

class SmallMessageLimit : public DeviceExchange
{
protected:
    static SimDeviceConfig smallLimit()
    {
        SimDeviceConfig config;
        config.messageLimit = 300;
        return config;
    }
    SmallMessageLimit() : DeviceExchange(smallLimit()) {}
};

TEST_F(SmallMessageLimit, DeviceRefusesFramesAboveItsLimit)
{
    Volume tooLong;
    tooLong.set_deviceindex(0);
    tooLong.set_volume(0.5f);
    tooLong.set_description(std::string(400, 'x'));
    juce::String error;
    EXPECT_EQ(set(tooLong, 2000, &error), kRefused);
    EXPECT_TRUE(error.contains("exceeds the limit of 300")) << error;

    ProtocolInfo info;
    ASSERT_EQ(ask(Request::RequestType_kGetProtocolInfo, info), kReplied);
    dispatcher->setMessageLimit(std::int32_t(info.messagelimit()));
    EXPECT_EQ(dispatcher->checkAndSendMessage(tooLong), 15 + int(tooLong.ByteSizeLong()) - 300);
}

TEST_F(SmallMessageLimit, FilterDownloadArrivesByteForByteDespiteRefusedChunks)
{
    SimFaults faults;
    faults.refuseChunkIndex = 2;
    faults.refuseChunkTimes = 2;
    simulator.setFaults(faults);
    ProtocolInfo info;
    ASSERT_EQ(ask(Request::RequestType_kGetProtocolInfo, info), kReplied);
    dispatcher->setMessageLimit(std::int32_t(info.messagelimit()));

    std::string block(8000, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 131) ^ (i >> 3));

    LoadFilter load;
    load.set_deviceindex(0);
    load.set_slotindex(1);
    load.mutable_filter()->set_name("Room EQ");
    load.mutable_filter()->set_technology("");
    load.mutable_filter()->set_noofchannels(1);
    load.mutable_filter()->set_totalnoofbytes(std::uint32_t(block.size()));
    ASSERT_EQ(set(load), kAcknowledged);
    FilterChannel channel;
    channel.set_channelindex(0);
    channel.set_name("Left");
    channel.set_gain_db(-1.5f);
    channel.set_delay_ms(0.25f);
    channel.set_maxgain_db(6.0f);
    channel.set_latency_ms(1.0f);
    channel.set_noeq(false);
    ASSERT_EQ(set(channel), kAcknowledged);
    FilterData data;
    data.set_deviceindex(0);
    data.set_slotindex(1);
    data.set_samplerate(48000);
    data.add_channelindices(0);
    data.set_sizebytes(std::uint32_t(block.size()));
    ASSERT_EQ(set(data), kAcknowledged);

    auto size = initialChunkSize(std::uint32_t(block.size()));
    ASSERT_EQ(size.bytes, 400);
    ASSERT_GT(15 + 9 + size.bytes, 300); // larger than the device's limit allows: the sender shrinks it
    for (std::size_t offset = 0; offset < block.size();)
    {
        FilterDataChunk chunk;
        chunk.set_deviceindex(0);
        chunk.set_slotindex(1);
        chunk.set_dataoffset(std::uint32_t(offset));
        chunk.add_data(block.substr(offset, std::size_t(size.bytes)));
        AcknowledgeHandler handler(*dispatcher);
        const int sent = dispatcher->checkAndSendMessage(chunk);
        if (sent > 0)
        {
            size = shrinkChunkSize(size.bytes, sent);
            ASSERT_TRUE(size.ok()) << size.error;
            continue;
        }
        ASSERT_EQ(sent, 0);
        const auto state = waitForAnswer(handler, 2000);
        ASSERT_NE(state, kPending);
        if (state == kAcknowledged)
            offset += chunk.data(0).size();
    }
    const auto stored = simulator.filterBlock(1, 48000);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(std::string(stored->begin(), stored->end()), block);
    ASSERT_EQ(simulator.filterChannels(1).size(), 1u);
    EXPECT_EQ(simulator.filterChannels(1)[0].name(), "Left");
}

TEST(DeviceChecks, ChunkSizesNeverReachZero)
{
    EXPECT_EQ(initialChunkSize(100000).bytes, 1024);
    EXPECT_EQ(initialChunkSize(4000).bytes, 200);
    EXPECT_EQ(initialChunkSize(7).bytes, 7);
    EXPECT_EQ(initialChunkSize(0).bytes, 1);
    EXPECT_EQ(shrinkChunkSize(100, 40).bytes, 60);
    const auto none = shrinkChunkSize(100, 100);
    EXPECT_FALSE(none.ok());
    EXPECT_NE(none.error.find("message limit"), std::string::npos);
}

TEST_F(DeviceExchange, MeasurementStreamsTheMicrophoneSignalInOrder)
{
    struct Capture : ovrinio::EventHandler<AudioData>
    {
        explicit Capture(ovrin::ipc::Connection* c)
            : ovrin::ipc::EventHandlerConnectionBase(c), ovrinio::EventHandler<AudioData>(c)
        {
        }
        void onEvent(const AudioData& packet) override
        {
            const std::lock_guard guard(lock);
            samples.insert(samples.end(), packet.data().begin(), packet.data().end());
            ++packets;
        }
        std::mutex lock;
        std::vector<float> samples;
        int packets = 0;
    } capture(dispatcher->getConnection());

    ASSERT_EQ(enterMeasurementMode(), kAcknowledged);
    const auto start = stimulusStart(Stimulus_kSineLogSweep, 48000, {0});
    ASSERT_EQ(set(start), kAcknowledged);

    ASSERT_TRUE(
        eventually([&] { return !simulator.isPlaying() && simulator.audioPacketsSent() > 0; }, 10000));
    ASSERT_TRUE(eventually(
        [&]
        {
            const std::lock_guard guard(capture.lock);
            return capture.packets == simulator.audioPacketsSent();
        }));
    const std::lock_guard guard(capture.lock);
    EXPECT_EQ(capture.samples, simulator.lastRecording());

    // What arrived is the sweep played on output 0 and heard at the main position of the room.
    const SimDeviceConfig config;
    const simroom::SimulatedRoom room(config.room);
    const auto sweep = velumo::tcpsim::makeStimulus(0, config.stimulus, 48000.0);
    const auto expected = simroom::render(room, {sweep}, 0, 48000.0, room.getImpulseResponseLength(48000.0));
    ASSERT_EQ(capture.samples.size(), expected.size());
    EXPECT_EQ(capture.samples, expected);
}

SimDeviceConfig streamingDevice()
{
    SimDeviceConfig config;
    config.stimulus.seconds = 0.1;
    config.stimulus.silenceSeconds = 0.05;
    config.stimulusInfo = SimDeviceConfig::defaultStimulusInfo(config.stimulus);
    config.streamUntilStopped = true;
    return config;
}

/** What the streaming device's room hears at its main position of a sweep played on channel 1 and,
    one sweep and its silence later, on channel 0. */
std::vector<float> sweepOnChannelOneThenZero(double rate)
{
    const auto config = streamingDevice();
    const simroom::SimulatedRoom room(config.room);
    const auto sweep = velumo::tcpsim::makeStimulus(0, config.stimulus, rate);
    const auto period = sweep.size() + config.stimulus.silenceSamples(rate);
    const auto tail = room.getImpulseResponseLength(rate);
    const auto first = simroom::render(room, {{}, sweep}, 0, rate, tail);
    const auto second = simroom::render(room, {sweep}, 0, rate, tail);
    std::vector<float> expected(std::max(first.size(), period + second.size()), 0.0f);
    for (std::size_t i = 0; i < first.size(); ++i)
        expected[i] += first[i];
    for (std::size_t i = 0; i < second.size(); ++i)
        expected[period + i] += second[i];
    return expected;
}

class StreamingDevice : public DeviceExchange
{
protected:
    StreamingDevice() : DeviceExchange(streamingDevice()) {}
};

// A test that needs a stop at a given point of the signal (the walk's stop before its first take) tells
// the device where the next stream is to end: it sends nothing past that sample, however late the stop
// comes, and the stream after it is not held.
TEST_F(StreamingDevice, AHeldStreamEndsAtItsSampleWhenTheStopComesAndOnlyOnce)
{
    struct Capture : ovrinio::EventHandler<AudioData>
    {
        explicit Capture(ovrin::ipc::Connection* c)
            : ovrin::ipc::EventHandlerConnectionBase(c), ovrinio::EventHandler<AudioData>(c)
        {
        }
        void onEvent(const AudioData& packet) override
        {
            const std::lock_guard guard(lock);
            samples.insert(samples.end(), packet.data().begin(), packet.data().end());
        }
        std::size_t count()
        {
            const std::lock_guard guard(lock);
            return samples.size();
        }
        std::mutex lock;
        std::vector<float> samples;
    } capture(dispatcher->getConnection());

    ASSERT_EQ(enterMeasurementMode(), kAcknowledged);
    const auto start = stimulusStart(Stimulus_kSubwooferLevelCal, 48000, {0});
    StopStimulus stop;
    stop.set_deviceindex(0);
    // Inside a 512-sample packet and at the end of one.
    for (const std::size_t holdAt : {std::size_t(1000), std::size_t(2048)})
    {
        SCOPED_TRACE(holdAt);
        auto faults = simulator.faults();
        faults.holdStreamAtSample = holdAt;
        simulator.setFaults(faults);
        {
            const std::lock_guard guard(capture.lock);
            capture.samples.clear();
        }
        ASSERT_EQ(set(start), kAcknowledged);
        ASSERT_TRUE(eventually([&] { return capture.count() == holdAt; }));
        // Unheld, the 4800-sample tone would go on with a packet every 11 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(simulator.isPlaying());
        EXPECT_EQ(simulator.faults().holdStreamAtSample, 0u);
        ASSERT_EQ(set(stop), kAcknowledged);
        askVolume(); // every packet sent before the stop's acknowledgement has arrived
        EXPECT_EQ(capture.count(), holdAt);
        const std::lock_guard guard(capture.lock);
        EXPECT_EQ(capture.samples, simulator.lastRecording());
    }
    ASSERT_EQ(set(start), kAcknowledged);
    EXPECT_TRUE(eventually([&] { return capture.count() > 2048 + 4800; }, 10000));
    EXPECT_EQ(set(stop), kAcknowledged);
}

TEST_F(StreamingDevice, ListedChannelsPlayInTurnAndTheMicrophoneStreamsUntilStopped)
{
    const auto info = SimDeviceConfig::defaultStimulusInfo(streamingDevice().stimulus);
    EXPECT_EQ(info.stimulusinformation(2).information(),
              "StartFreq=20;EndFreq=20000;Length=4800;Silence=2400;Periods=1");

    ASSERT_EQ(enterMeasurementMode(), kAcknowledged);
    const auto start = stimulusStart(Stimulus_kSineLogSweep, 48000, {1, 0});
    ASSERT_EQ(set(start), kAcknowledged);
    ASSERT_TRUE(eventually([&] { return !simulator.isPlaying(); }, 10000));
    // The stream goes on after the recording, with silence.
    const auto afterRecording = simulator.audioPacketsSent();
    ASSERT_TRUE(eventually([&] { return simulator.audioPacketsSent() > afterRecording + 2; }));

    // Channel 1 first, channel 0 one sweep and one silence (7200 samples) later.
    const auto config = streamingDevice();
    ASSERT_EQ(velumo::tcpsim::makeStimulus(0, config.stimulus, 48000.0).size(), 4800u);
    ASSERT_EQ(config.stimulus.silenceSamples(48000.0), 2400u);
    EXPECT_EQ(simulator.lastRecording(), sweepOnChannelOneThenZero(48000.0));

    StopStimulus stop;
    stop.set_deviceindex(0);
    ASSERT_EQ(set(stop), kAcknowledged);
    // The stream has ended before the acknowledgement: nothing follows another exchange.
    const auto stopped = simulator.audioPacketsSent();
    askVolume();
    EXPECT_EQ(simulator.audioPacketsSent(), stopped);
}

// What the microphone hears of a sweep sequence's next entry is asked for while the entry before it
// plays, not when the stream reaches it: on a busy machine the stream would otherwise pause for as long
// as the room takes to compute, and the host calls a stream that pauses for seconds a lost one.
class NotingMicrophone : public velumo::tcpsim::MicrophoneSource
{
public:
    std::vector<float> record(const std::vector<float>& stimulus, const std::vector<std::uint32_t>&,
                              double) override
    {
        ++calls;
        return std::vector<float>(stimulus.size(), 0.25f);
    }
    std::atomic<int> calls{0};
};

SimDeviceConfig notedStreamingDevice(std::shared_ptr<NotingMicrophone> microphone)
{
    auto config = streamingDevice();
    config.microphone = std::move(microphone);
    return config;
}

class LookAheadDevice : public DeviceExchange
{
protected:
    LookAheadDevice() : DeviceExchange(notedStreamingDevice(microphone)) {}
    // Made before the fixture's simulator, which holds it too.
    static inline std::shared_ptr<NotingMicrophone> microphone;

public:
    static void SetUpTestSuite() { microphone = std::make_shared<NotingMicrophone>(); }
    static void TearDownTestSuite() { microphone.reset(); }
};

TEST_F(LookAheadDevice, TheNextEntryIsHeardWhileTheStreamIsStillInTheOneBefore)
{
    const auto packetSamples = std::size_t(streamingDevice().audioPacketSamples);
    ASSERT_EQ(enterMeasurementMode(), kAcknowledged);
    // The stream is held after its first packet, inside the first of three entries (every 7200
    // samples: a 4800-sample sweep and its silence), however long the test waits.
    auto faults = simulator.faults();
    faults.holdStreamAtSample = packetSamples;
    simulator.setFaults(faults);
    const auto start = stimulusStart(Stimulus_kSineLogSweep, 48000, {0, 1, 2});
    ASSERT_EQ(set(start), kAcknowledged);
    // Held at its first packet, the stream never reaches the second entry: only a look ahead asks for it.
    EXPECT_TRUE(eventually([&] { return microphone->calls == 2; }, 10000));
    EXPECT_TRUE(eventually([&] { return simulator.audioPacketsSent() == 1; }));
    StopStimulus stop;
    stop.set_deviceindex(0);
    ASSERT_EQ(set(stop), kAcknowledged);
    // The third entry is not asked for: the stream stopped before the second's was taken.
    EXPECT_EQ(microphone->calls, 2);
    EXPECT_EQ(simulator.audioPacketsSent(), 1);
}

// A stop is answered at once, however long the room takes to work out what the microphone hears: the
// stream leaves the hearing under way behind instead of waiting for it (on a busy machine it takes
// seconds, and the host's deadline for a stop or the next start is two).
class HeldMicrophone : public velumo::tcpsim::MicrophoneSource
{
public:
    std::vector<float> record(const std::vector<float>& stimulus, const std::vector<std::uint32_t>&,
                              double) override
    {
        std::unique_lock guard(lock);
        ++calls;
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
        return std::vector<float>(stimulus.size(), 0.25f);
    }
    /** Waits until record() has been called `count` times; false after 10 s. */
    bool calledTimes(int count)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return calls >= count; });
    }
    void release()
    {
        const std::lock_guard guard(lock);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
};

class HeldHearingDevice : public DeviceExchange
{
protected:
    HeldHearingDevice() : DeviceExchange(heldStreamingDevice()) {}
    ~HeldHearingDevice() override { microphone->release(); } // before the simulator ends
    static SimDeviceConfig heldStreamingDevice()
    {
        auto config = streamingDevice();
        config.microphone = microphone;
        return config;
    }
    static inline std::shared_ptr<HeldMicrophone> microphone;

public:
    static void SetUpTestSuite() { microphone = std::make_shared<HeldMicrophone>(); }
    static void TearDownTestSuite() { microphone.reset(); }
};

TEST_F(HeldHearingDevice, AStopAndTheNextStartAreAnsweredWhileTheRoomIsStillBeingHeard)
{
    ASSERT_EQ(enterMeasurementMode(), kAcknowledged);
    const auto start = stimulusStart(Stimulus_kNoise, 48000, {0, 1});
    ASSERT_EQ(set(start), kAcknowledged);
    // The first entry is being heard, and stays so until the test releases it.
    ASSERT_TRUE(microphone->calledTimes(1));
    StopStimulus stop;
    stop.set_deviceindex(0);
    EXPECT_EQ(set(stop), kAcknowledged);
    EXPECT_EQ(set(start), kAcknowledged);
    EXPECT_EQ(simulator.audioPacketsSent(), 0);
    // Released, the new stream is heard and streams.
    microphone->release();
    EXPECT_TRUE(eventually([&] { return simulator.audioPacketsSent() > 0; }, 10000));
    EXPECT_EQ(set(stop), kAcknowledged);
}

// A test whose takes must not depend on how fast the machine works out the room has the device hear
// them in advance: the stream then asks the room for nothing while it runs, and streams what the room
// gives. A stream at a rate not heard in advance still has the room worked out as it goes.
class RoomHeardInAdvance : public DeviceExchange
{
protected:
    RoomHeardInAdvance() : DeviceExchange(roomStreamingDevice()) {}
    static SimDeviceConfig roomStreamingDevice()
    {
        auto config = streamingDevice();
        config.streamUntilStopped = false;
        config.microphone = microphone;
        return config;
    }
    static inline std::shared_ptr<velumo::tcpsim::RoomMicrophoneSource> microphone;

public:
    static void SetUpTestSuite()
    {
        microphone = std::make_shared<velumo::tcpsim::RoomMicrophoneSource>(
            std::make_shared<const simroom::SimulatedRoom>(SimDeviceConfig().room));
    }
    static void TearDownTestSuite() { microphone.reset(); }
};

TEST_F(RoomHeardInAdvance, AStreamOfEntriesHeardInAdvanceAsksTheRoomForNothing)
{
    simulator.hearInAdvance(Stimulus_kSineLogSweep, 48000.0, {1, 0});
    EXPECT_EQ(microphone->roomRecordings(), 2u);

    ASSERT_EQ(enterMeasurementMode(), kAcknowledged);
    for (const auto rate : {48000u, 44100u})
    {
        SCOPED_TRACE(rate);
        const auto expected = sweepOnChannelOneThenZero(rate);
        const auto start = stimulusStart(Stimulus_kSineLogSweep, rate, {1, 0});
        ASSERT_EQ(set(start), kAcknowledged);
        ASSERT_TRUE(eventually(
            [&] { return !simulator.isPlaying() && simulator.lastRecording().size() == expected.size(); },
            10000));

        EXPECT_EQ(simulator.lastRecording(), expected);
        EXPECT_EQ(microphone->roomRecordings(), rate == 48000u ? 2u : 4u);
    }
}

TEST(ConnectionTexts, TypeWordAndPortAreChecked)
{
    TcpDeviceSimulator simulator;
    const auto port = juce::String(simulator.start());
    OvrinIOManager manager(ETransportType_TCP, {});
    EXPECT_NE(manager.createDeviceConnection("tcp:127.0.0.1:" + port), nullptr);
    for (const auto* text : {"TCP", "TCP:127.0.0.1", "TCP:127.0.0.1:0", "TCP:127.0.0.1:70000",
                             "TCP:127.0.0.1:-1", "UDP:127.0.0.1:80"})
        EXPECT_EQ(manager.createDeviceConnection(text), nullptr) << text;
}

class Heartbeat : public DeviceExchange
{
protected:
    static ProtocolSettings fastHeartbeat()
    {
        ProtocolSettings s;
        s.heartbeatIntervalMs = 400;
        return s;
    }
    Heartbeat() : DeviceExchange({}, fastHeartbeat()) {}
};

TEST_F(Heartbeat, SilentDeviceIsReportedAndAnAnsweringOneIsNot)
{
    TcpDeviceConnectionManager tcpManager(fastHeartbeat());
    std::atomic<int> first{0}, second{0};
    tcpManager.registerConnectionLostCallback(dispatcher.get(), [&] { ++first; });
    tcpManager.registerConnectionLostCallback(dispatcher.get(), [&] { ++second; });
    ASSERT_NE(deviceConnection->getPingHandler(), nullptr);

    juce::Thread::sleep(4 * 400); // several pings, each answered
    EXPECT_EQ(first.load(), 0);
    EXPECT_GT(simulator.framesReceived("ovrinio.Ping"), 1);

    SimFaults faults;
    faults.answerPing = false;
    simulator.setFaults(faults);
    ASSERT_TRUE(eventually([&] { return first.load() >= 1 && second.load() >= 1; }));
}
