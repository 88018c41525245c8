// The processor scan against hosts that misbehave on the network, each beside a processor that
// behaves: endpoints that never accept a connection, processors that accept and never answer, and
// one host that answers for many. Every host is its own loopback address; a hub passes the query on.
#include "NetworkTestSupport.h"
#include "audio/network/VelumoPlugin.h"
#include "audio/tests/HostTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace velumo::netprocsim;

namespace
{
/** Short connection limits, so that waiting out a misbehaving host is cheap; the search and the
    capabilities query keep the product's, which hold on a busy machine. */
ProcessorScanLimits shortLimits()
{
    ProcessorScanLimits limits;
    limits.searchTimeMs = 1000;
    limits.connectTimeoutMs = 300;
    limits.capsTimeoutMs = 1000;
    limits.scanTimeMs = 3600;
    return limits;
}

/** Far beyond the scan time, yet far below what one host alone would hold a scan without it. */
constexpr auto scanBound = std::chrono::seconds(15);

class ProcessorScan : public ::testing::Test
{
protected:
    NetprocSimulator& addProcessor(const std::string& name, const std::string& address,
                                   NetprocFaults faults = {}, NetprocAnnouncement announcement = {})
    {
        auto config = nettest::loopbackProcessorAt(name, address);
        config.announcement = announcement;
        auto& processor = *processors.emplace_back(std::make_unique<NetprocSimulator>(config));
        processor.setFaults(faults);
        EXPECT_TRUE(processor.start()) << name;
        hub.addListener(address, processor.getQueryPort());
        return processor;
    }

    /** Scans once; the names of the devices found, sorted, and how long the scan took. */
    std::vector<std::string> scan(const ovrin::pnp::DiscoveryOptions& options,
                                  const ProcessorScanLimits& limits = shortLimits())
    {
        VelumoPlugin plugin(options, limits);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(plugin.scanForDevices());
        scanTime = std::chrono::steady_clock::now() - start;
        std::vector<std::string> names;
        velumo_io::Device* device = nullptr;
        for (unsigned i = 0; plugin.enumDevices(i, &device); ++i)
            names.emplace_back(device->name());
        std::sort(names.begin(), names.end());
        return names;
    }

    hosttest::LogCapture log;
    LoopbackHub hub;
    std::vector<std::unique_ptr<NetprocSimulator>> processors;
    std::chrono::steady_clock::duration scanTime{};
};
} // namespace

TEST_F(ProcessorScan, EndpointsThatNeverAcceptHoldNeitherTheScanNorTheOthers)
{
    ASSERT_GT(hub.getPort(), 0);
    addProcessor("Living room", "127.0.0.1");
    NetprocAnnouncement doors;
    doors.neverAcceptingEndpoints = 31; // and the real one: the most an answer may list
    addProcessor("Door 1", "127.0.0.2", {}, doors);
    addProcessor("Door 2", "127.0.0.3", {}, doors);
    // One endpoint that never accepts before a good one: the next is tried after a short wait.
    NetprocAnnouncement oneDoor;
    oneDoor.neverAcceptingEndpoints = 1;
    addProcessor("Side door", "127.0.0.4", {}, oneDoor);

    EXPECT_EQ(scan(nettest::hubDiscovery(hub)), (std::vector<std::string>{"Living room", "Side door"}));
    EXPECT_LT(scanTime, scanBound);
    EXPECT_TRUE(log.contains("'Door 1' cannot be reached")) << log.all();
}

TEST_F(ProcessorScan, ProcessorsThatAcceptAndNeverAnswerAreWaitedForTogether)
{
    ASSERT_GT(hub.getPort(), 0);
    NetprocFaults silent;
    silent.silent = true;
    NetprocAnnouncement many;
    many.extraAnswers = 62;
    auto& mute = addProcessor("Mute", "127.0.0.2", silent, many);
    addProcessor("Living room", "127.0.0.1");

    auto options = nettest::hubDiscovery(hub);
    options.answerLimits.maxPerSender = 64; // every one of the 64 answers is tried
    // Sixty-four connections made at once: the one that answers gets time to do so on a busy machine.
    auto limits = shortLimits();
    limits.capsTimeoutMs = 2500;
    limits.scanTimeMs = 6000;
    EXPECT_EQ(scan(options, limits), (std::vector<std::string>{"Living room"}));
    EXPECT_LT(scanTime, scanBound);
    EXPECT_TRUE(mute.waitFor([&] { return mute.countReceived("velumo::QueryCaps") == 63; }))
        << mute.countReceived("velumo::QueryCaps");
}

TEST_F(ProcessorScan, OneHostAnsweringForManyTakesOnlyItsShare)
{
    ASSERT_GT(hub.getPort(), 0);
    NetprocAnnouncement many;
    many.extraAnswers = 63;
    addProcessor("Flood", "127.0.0.2", {}, many);
    NetprocFaults afterTheFlood; // its answer comes when every place could have been taken
    afterTheFlood.discoveryDelayMs = 200;
    addProcessor("Living room", "127.0.0.1", afterTheFlood);

    const auto options = nettest::hubDiscovery(hub);
    const auto found = VelumoPlugin::discover(options, shortLimits().searchTimeMs);
    const auto fromFlood = std::count_if(found.begin(), found.end(),
                                         [](const auto& record) { return record.name.startsWith("Flood"); });
    EXPECT_EQ(fromFlood, 8);
    EXPECT_EQ(found.size(), 9u);
    EXPECT_TRUE(log.contains("more than 8 processors answered from 127.0.0.2")) << log.all();

    const auto names = scan(options);
    EXPECT_EQ(names.size(), 9u);
    EXPECT_NE(std::find(names.begin(), names.end(), "Living room"), names.end());
}

TEST_F(ProcessorScan, EightHostsAnsweringForManyLeaveRoomForANinthProcessor)
{
    ASSERT_GT(hub.getPort(), 0);
    NetprocAnnouncement eight;
    eight.extraAnswers = 7;
    for (int h = 2; h < 10; ++h)
        addProcessor("Flood " + std::to_string(h), "127.0.0." + std::to_string(h), {}, eight);
    NetprocFaults afterTheFloods; // its answer comes when every shared place is taken
    afterTheFloods.discoveryDelayMs = 300;
    addProcessor("Living room", "127.0.0.1", afterTheFloods);

    const auto found = VelumoPlugin::discover(nettest::hubDiscovery(hub), shortLimits().searchTimeMs);
    EXPECT_EQ(found.size(), 65u);
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [](const auto& record) { return record.name == "Living room"; }));
}

TEST_F(ProcessorScan, HostsWhoseAnswersNeverAcceptLeaveAThreadForAProcessorThatAnswers)
{
    ASSERT_GT(hub.getPort(), 0);
    // Eight hosts, each with eight answers whose endpoints never accept: sixty-four waits, each as
    // long as the scan, and as many as there are threads.
    NetprocAnnouncement doors;
    doors.extraAnswers = 7;
    doors.extraAnswersNeverAccept = true;
    doors.neverAcceptingEndpoints = 1;
    for (int h = 2; h < 10; ++h)
        addProcessor("Door " + std::to_string(h), "127.0.0." + std::to_string(h), {}, doors);
    NetprocFaults afterTheDoors; // its answer is the last of the sixty-five
    afterTheDoors.discoveryDelayMs = 300;
    addProcessor("Living room", "127.0.0.1", afterTheDoors);

    auto limits = shortLimits();
    limits.connectTimeoutMs = limits.scanTimeMs;
    EXPECT_EQ(scan(nettest::hubDiscovery(hub), limits), (std::vector<std::string>{"Living room"}));
    EXPECT_LT(scanTime, scanBound);
    EXPECT_FALSE(log.contains("'Living room' not tried")) << log.all();
    EXPECT_TRUE(log.contains("'Door 2 1' cannot be reached")) << log.all();
}

TEST_F(ProcessorScan, EveryHostsFirstEndpointIsTriedBeforeAnyHostsSecond)
{
    ASSERT_GT(hub.getPort(), 0);
    NetprocAnnouncement doors;
    doors.neverAcceptingEndpoints = 31; // ahead of its real one: far longer than the scan
    addProcessor("Doors", "127.0.0.2", {}, doors);
    NetprocFaults afterTheDoors;
    afterTheDoors.discoveryDelayMs = 300;
    addProcessor("Living room", "127.0.0.1", afterTheDoors);

    auto limits = shortLimits();
    limits.maxParallelConnects = 1; // one thread: the attempts' order alone decides
    EXPECT_EQ(scan(nettest::hubDiscovery(hub), limits), (std::vector<std::string>{"Living room"}));
    EXPECT_LT(scanTime, scanBound);
    EXPECT_TRUE(log.contains("'Doors' cannot be reached")) << log.all();
}
