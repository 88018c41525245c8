// The simulated device's receiver, tried with a client of its own (plain sockets and the simulator's
// codec): it follows the receive rules of the host's receiver, so the end-to-end runs are sound.
#include "RoomMicrophoneSource.h"
#include "SimFaultSwitch.h"
#include "TcpDeviceSimulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

using velumo::tcpsim::Bytes;
using velumo::tcpsim::SimDeviceConfig;
using velumo::tcpsim::SimFrameDecoder;
using velumo::tcpsim::TcpDeviceSimulator;

namespace
{
class RawClient
{
public:
    explicit RawClient(int port) : fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd); }

    void write(const Bytes& bytes, std::size_t from = 0, std::size_t to = ~std::size_t{0})
    {
        to = std::min(to, bytes.size());
        ASSERT_EQ(::send(fd, bytes.data() + from, to - from, MSG_NOSIGNAL), ssize_t(to - from));
    }

    /** The next frame from the device, or nothing within timeoutMs. */
    std::optional<velumo::tcpsim::SimFrame> next(int timeoutMs = 3000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pending.empty())
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, int(left)) <= 0)
                return std::nullopt;
            std::uint8_t buffer[4096];
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            for (auto& f : decoder.push(buffer, std::size_t(n), 0).frames)
                pending.push_back(std::move(f));
        }
        auto f = pending.front();
        pending.erase(pending.begin());
        return f;
    }

    bool connected = false;

private:
    int fd;
    SimFrameDecoder decoder;
    std::vector<velumo::tcpsim::SimFrame> pending;
};

Bytes frameOf(const google::protobuf::Message& m)
{
    return velumo::tcpsim::encodeSimFrame(velumo::tcpsim::deviceTypeId(m.GetDescriptor()->full_name()),
                                          m.SerializeAsString());
}

Bytes volumeQuery()
{
    ovrinio::Request r;
    r.set_requesttype(ovrinio::Request::RequestType_kGetVolume);
    r.set_deviceindex(0);
    return frameOf(r);
}

bool isVolume(const std::optional<velumo::tcpsim::SimFrame>& f)
{
    return f && f->typeId == velumo::tcpsim::deviceTypeId("ovrinio.Volume");
}

struct SimReceiver : testing::Test
{
    SimReceiver() { simulator.start(); }
    TcpDeviceSimulator simulator;
};

TEST_F(SimReceiver, APreambleSplitAcrossTwoWritesIsFound)
{
    RawClient client(simulator.port());
    ASSERT_TRUE(client.connected);
    const auto frame = volumeQuery();
    for (std::size_t cut : {1u, 2u})
    {
        client.write(frame, 0, cut);
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // two separate reads
        client.write(frame, cut);
        EXPECT_TRUE(isVolume(client.next())) << "cut after " << cut;
    }
}

TEST_F(SimReceiver, ALengthAboveTheAnnouncedLimitIsRefusedAndTheNextFrameServed)
{
    RawClient client(simulator.port());
    ASSERT_TRUE(client.connected);
    // A corrupt length word announcing 600000 bytes, then a good frame.
    auto bogus = velumo::tcpsim::encodeSimHeaderOnly(1, 600000);
    client.write(bogus);
    client.write(volumeQuery());
    const auto refusal = client.next();
    ASSERT_TRUE(refusal.has_value());
    ovrinio::Acknowledge ack;
    ASSERT_TRUE(ack.ParseFromString(refusal->payload));
    EXPECT_FALSE(ack.ok());
    EXPECT_NE(ack.errormessage().find("exceeds the limit of 1024"), std::string::npos) << ack.errormessage();
    EXPECT_TRUE(isVolume(client.next()));
}

TEST_F(SimReceiver, AHalfFrameFollowedByOneSecondOfSilenceIsDropped)
{
    RawClient client(simulator.port());
    ASSERT_TRUE(client.connected);
    const auto frame = volumeQuery();
    client.write(frame, 0, frame.size() - 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // the silence itself is the case
    client.write(volumeQuery());
    EXPECT_TRUE(isVolume(client.next()));
    EXPECT_FALSE(client.next(300).has_value()) << "the half frame was completed with the next one's bytes";
}

TEST_F(SimReceiver, ClientsThatLeaveAreCleanedUp)
{
    for (int i = 0; i < 5; ++i)
    {
        RawClient client(simulator.port());
        ASSERT_TRUE(client.connected);
        client.write(volumeQuery());
        EXPECT_TRUE(isVolume(client.next()));
    }
    RawClient last(simulator.port());
    last.write(volumeQuery());
    EXPECT_TRUE(isVolume(last.next()));
    // The device notices each departure on its next read: wait for that, not for a time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (simulator.connectionCount() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(simulator.connectionCount(), 1);
}

TEST(SimStimulusText, LengthsAreWholeSamples)
{
    const auto info = SimDeviceConfig::defaultStimulusInfo();
    for (const auto& entry : info.stimulusinformation())
    {
        EXPECT_EQ(entry.information().find('.'), std::string::npos) << entry.information();
        EXPECT_NE(entry.information().find("Length=" + std::to_string(entry.samplerate() / 2)),
                  std::string::npos);
    }
}

// --sections: the unit's own topology text at every rate, within 1 to 255 sections.
TEST(SimTopologyText, CarriesTheChosenSectionCountAtEveryRate)
{
    const auto topology =
        SimDeviceConfig::defaultTopology({44100u, 48000u, 96000u}, SimDeviceConfig::parseSections("8"));
    ASSERT_EQ(topology.topologies_size(), 3);
    EXPECT_EQ(topology.topologies(0).information(), "NbrOfFIRTaps=1000;NbrOfIIRSections=8;latency=0");
    EXPECT_EQ(topology.topologies(1).information(), "NbrOfFIRTaps=1000;NbrOfIIRSections=8;latency=0");
    EXPECT_EQ(topology.topologies(2).information(), "NbrOfFIRTaps=2000;NbrOfIIRSections=8;latency=0");
    EXPECT_EQ(SimDeviceConfig::defaultTopology().topologies(0).information(),
              "NbrOfFIRTaps=1000;NbrOfIIRSections=30;latency=0");
    EXPECT_EQ(SimDeviceConfig::parseSections("1"), 1);
    EXPECT_EQ(SimDeviceConfig::parseSections("255"), 255);
    for (const char* bad : {"", "0", "256", "-8", "8a", "0x8", "0008"})
        EXPECT_THROW(SimDeviceConfig::parseSections(bad), std::invalid_argument) << bad;
}

// A user carries the microphone between measurements: after "position N" the device records at the
// room's listening position N, as a microphone standing there from the start would.
TEST(SimMicrophonePosition, MovesThroughTheControlPipeToAnotherListeningPosition)
{
    simroom::RoomSettings settings;
    settings.layout = simroom::SpeakerLayout::Stereo;
    settings.microphone.selfNoiseDbfs = -300.0;
    const auto room = std::make_shared<const simroom::SimulatedRoom>(settings);
    const auto stimulus = velumo::tcpsim::makeStimulus(0, {0.05, 0.0}, 48000.0);
    const auto recordAt = [&](int position)
    {
        return velumo::tcpsim::RoomMicrophoneSource(room, position).record(stimulus, {1}, 48000.0);
    };

    auto microphone = std::make_shared<velumo::tcpsim::RoomMicrophoneSource>(room, 0);
    SimDeviceConfig config;
    config.room = settings;
    config.microphone = microphone;
    TcpDeviceSimulator simulator(config);
    EXPECT_EQ(microphone->record(stimulus, {1}, 48000.0), recordAt(0));
    ASSERT_NE(recordAt(0), recordAt(2));
    ASSERT_TRUE(velumo::tcpsim::SimFaultSwitch::apply(simulator, "position 2"));
    EXPECT_EQ(microphone->position(), 2);
    EXPECT_EQ(microphone->record(stimulus, {1}, 48000.0), recordAt(2));

    for (const auto* line : {"position 9", "position -1", "position", "position 1 more"})
        EXPECT_FALSE(velumo::tcpsim::SimFaultSwitch::apply(simulator, line)) << line;
    EXPECT_EQ(microphone->position(), 2);
}

// The room gives the same recording every time the same stimulus plays on the same channels at the
// same position and rate, so the microphone keeps what it heard: a repeated take streams without the
// room being worked out again. Whatever differs (a channel, the rate, the position, one sample of the
// stimulus) is heard anew, and every recording is the room's, its self-noise included.
TEST(SimMicrophoneKeeping, ARepeatIsTakenFromWhatWasHeardAndAnyDifferenceIsHeardAnew)
{
    simroom::RoomSettings settings;
    settings.layout = simroom::SpeakerLayout::Stereo;
    settings.numListeningPositions = 3;
    const auto room = std::make_shared<const simroom::SimulatedRoom>(settings);
    const auto sweep = velumo::tcpsim::makeStimulus(0, {0.05, 0.0}, 48000.0);
    auto changedSweep = sweep;
    changedSweep[100] = std::nextafter(changedSweep[100], 1.0f);

    struct Take
    {
        const char* name;
        const std::vector<float>* stimulus;
        std::vector<std::uint32_t> channels;
        double rate;
        int position;
    };
    const std::vector<Take> takes{{"TheFirst", &sweep, {1}, 48000.0, 0},
                                  {"AnotherChannel", &sweep, {0}, 48000.0, 0},
                                  {"BothChannels", &sweep, {0, 1}, 48000.0, 0},
                                  {"AnotherRate", &sweep, {1}, 44100.0, 0},
                                  {"AnotherPosition", &sweep, {1}, 48000.0, 2},
                                  {"OneSampleOfTheStimulusOther", &changedSweep, {1}, 48000.0, 0}};
    const auto fresh = [&](const Take& take)
    {
        return velumo::tcpsim::RoomMicrophoneSource(room, take.position)
            .record(*take.stimulus, take.channels, take.rate);
    };
    velumo::tcpsim::RoomMicrophoneSource microphone(room, 0);
    const auto first = fresh(takes[0]);
    for (std::size_t k = 0; k < takes.size(); ++k)
    {
        SCOPED_TRACE(takes[k].name);
        ASSERT_TRUE(microphone.moveTo(takes[k].position));
        const auto heard = microphone.record(*takes[k].stimulus, takes[k].channels, takes[k].rate);
        EXPECT_EQ(microphone.roomRecordings(), k + 1) << "heard anew";
        EXPECT_EQ(heard, fresh(takes[k]));
        if (k > 0)
        {
            EXPECT_NE(heard, first) << "the room tells this take from the first";
        }
    }
    // Every one of them again: all taken from what was heard.
    for (const auto& take : takes)
    {
        SCOPED_TRACE(take.name);
        ASSERT_TRUE(microphone.moveTo(take.position));
        EXPECT_EQ(microphone.record(*take.stimulus, take.channels, take.rate), fresh(take));
    }
    EXPECT_EQ(microphone.roomRecordings(), takes.size());
}

// What is kept stays within its limit, the oldest recording going first; a recording larger than the
// limit is never kept.
TEST(SimMicrophoneKeeping, TheOldestGoesFirstOnceTheLimitIsReached)
{
    simroom::RoomSettings settings;
    settings.layout = simroom::SpeakerLayout::Stereo;
    const auto room = std::make_shared<const simroom::SimulatedRoom>(settings);
    const auto sweep = velumo::tcpsim::makeStimulus(0, {0.05, 0.0}, 48000.0);
    const auto length = velumo::tcpsim::RoomMicrophoneSource(room).record(sweep, {0}, 48000.0).size();

    // Room for the stimulus and two of its recordings.
    velumo::tcpsim::RoomMicrophoneSource microphone(room, 0, sweep.size() + 2 * length);
    const auto renderedAfter = [&](std::vector<std::uint32_t> channels)
    {
        microphone.record(sweep, channels, 48000.0);
        return microphone.roomRecordings();
    };
    EXPECT_EQ(renderedAfter({0}), 1u);
    EXPECT_EQ(renderedAfter({1}), 2u);
    EXPECT_EQ(renderedAfter({0}), 2u) << "both kept";
    EXPECT_EQ(renderedAfter({0, 1}), 3u) << "the first goes";
    EXPECT_EQ(renderedAfter({1}), 3u) << "the second stays";
    EXPECT_EQ(renderedAfter({0}), 4u) << "the first was gone";

    velumo::tcpsim::RoomMicrophoneSource tooSmall(room, 0, length);
    tooSmall.record(sweep, {0}, 48000.0);
    tooSmall.record(sweep, {0}, 48000.0);
    EXPECT_EQ(tooSmall.roomRecordings(), 2u);
}
} // namespace
