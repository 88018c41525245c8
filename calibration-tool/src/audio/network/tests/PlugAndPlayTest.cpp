// Plug-and-play discovery: the records as the simulated processor writes them, the answer rules,
// and discovery over loopback and between two network namespaces.
#include "NetworkTestSupport.h"
#include "audio/network/PlugAndPlayEvents.h"
#include "audio/network/VelumoPlugin.h"
#include "audio/tests/HostTestSupport.h"

#include "NetprocWire.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velumo::netprocsim;
using ovrin::pnp::Ipv4Address;
using ovrin::pnp::PlugAndPlayDevice;

namespace
{
// Writes an answer field by field with the simulator's own writer: type name, name, address,
// endpoint count, then address and port of each endpoint. declaredCount replaces only the count
// field and leaves the endpoints as given, so a body can claim 3 endpoints and carry 1.
Bytes answerBody(const std::string& name, const std::string& address,
                 const std::vector<std::pair<std::string, int>>& endpoints,
                 std::optional<int> declaredCount = std::nullopt)
{
    BodyWriter body("ovrin::pnp::PlugAndPlayDevice");
    body.text(name).text(address).i32(declaredCount.value_or(int(endpoints.size())));
    for (const auto& [a, port] : endpoints)
        body.text(a).i32(port);
    return body.bytes();
}

// Empty when the body is refused, so callers that dereference the result directly must pass a
// well-formed body.
std::optional<PlugAndPlayDevice> read(const Bytes& body)
{
    return ovrin::pnp::readPlugAndPlayDevice(body.data(), body.size());
}

Ipv4Address ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return {a, b, c, d};
}
} // namespace

TEST(PlugAndPlayRecords, AnswerWrittenByTheProcessorReadsBackInOrder)
{
    const auto device = read(answerBody("Living room", "10.0.0.7", {{"10.0.0.7", 5000}, {"10.0.0.7", 5001}}));
    ASSERT_TRUE(device.has_value());
    EXPECT_EQ(device->name, "Living room");
    EXPECT_EQ(device->address, ip(10, 0, 0, 7));
    ASSERT_EQ(device->endpoints.size(), 2u);
    EXPECT_EQ(device->endpoints[0].port, 5000);
    EXPECT_EQ(device->endpoints[1].port, 5001);

    // And the host's own writing is what the processor's reader expects.
    juce::MemoryOutputStream out;
    // The id and the zero are written by hand because writeTo adds only the fields after them;
    // answerBody gets the same eight bytes from BodyWriter.
    out.writeInt(ovrin::ipc::eventIdForTypeName(PlugAndPlayDevice::eventTypeName()));
    out.writeInt(0);
    device->writeTo(out);
    const auto* bytes = static_cast<const std::uint8_t*>(out.getData());
    EXPECT_EQ(Bytes(bytes, bytes + out.getDataSize()),
              answerBody("Living room", "10.0.0.7", {{"10.0.0.7", 5000}, {"10.0.0.7", 5001}}));
}

// A count of 0 is a valid answer and must not be treated like the malformed counts in the table
// below.
TEST(PlugAndPlayRecords, AnswerWithoutEndpointsIsKept)
{
    const auto device = read(answerBody("Quiet", "10.0.0.8", {}));
    ASSERT_TRUE(device.has_value());
    EXPECT_TRUE(device->endpoints.empty());
}

struct MalformedCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores, as GoogleTest demands.
    const char* name;
    Bytes body;
};

class MalformedAnswer : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(MalformedAnswer, IsNotRead)
{
    EXPECT_FALSE(read(GetParam().body).has_value());
}

// dropped must not exceed the size, since the unsigned subtraction would wrap round to a huge
// length. Dropping 2 bytes from an answer with endpoints leaves half of the last four-byte port.
Bytes cut(Bytes bytes, std::size_t dropped)
{
    bytes.resize(bytes.size() - dropped);
    return bytes;
}

// Most bodies are well-formed but for the one fault in their name, so a refusal points to that
// check. HugeEndpointCount claims 2147483647 endpoints with bytes for one, and CountBeyondTheBytes
// claims 3 with bytes for one. In NameNotUtf8 the byte c0 can never occur in valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedAnswer,
    ::testing::Values(MalformedCase{"HugeEndpointCount",
                                    answerBody("P", "10.0.0.7", {{"10.0.0.7", 1}}, 0x7fffffff)},
                      MalformedCase{"NegativeEndpointCount", answerBody("P", "10.0.0.7", {}, -1)},
                      MalformedCase{"CountBeyondTheBytes", answerBody("P", "10.0.0.7", {{"10.0.0.7", 1}}, 3)},
                      MalformedCase{"AddressPartAbove255", answerBody("P", "10.0.0.7", {{"10.0.300.7", 1}})},
                      MalformedCase{"AddressNotNumeric", answerBody("P", "ten.0.0.7", {})},
                      MalformedCase{"AddressWithFiveParts", answerBody("P", "10.0.0.7", {{"1.2.3.4.5", 1}})},
                      MalformedCase{"PortCutOff", cut(answerBody("P", "10.0.0.7", {{"10.0.0.7", 1}}), 2)},
                      MalformedCase{"NameWithoutItsEnd", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 'P'}},
                      MalformedCase{"NameNotUtf8", answerBody("\xc0\xa8ring", "10.0.0.7", {})},
                      MalformedCase{"AddressWithBytesAbove127", answerBody("P", "10.\xf4\xe4.0.7", {})},
                      MalformedCase{"AnotherEvent", BodyWriter("velumo::CmdReply").boolean(true).bytes()},
                      MalformedCase{"TooShortForAHeader", Bytes{1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlugAndPlayRecords, DottedTextMissingPartsCountAsZero)
{
    EXPECT_EQ(ovrin::pnp::parseDottedAddress("10.1"), ip(10, 1, 0, 0));
    EXPECT_EQ(ovrin::pnp::parseDottedAddress("192.168.1.20"), ip(192, 168, 1, 20));
    EXPECT_EQ(ovrin::pnp::toDottedText(ip(192, 168, 1, 20)), "192.168.1.20");
    EXPECT_FALSE(ovrin::pnp::parseDottedAddress("1.2.3.256"));
}

TEST(PlugAndPlayAnswers, DuplicatesFold_SameNameWithOtherEndpointsStays_ThirdHostEndpointsGo)
{
    using Outcome = ovrin::pnp::AnswerList::Outcome;
    // The host an answer came from is passed apart from the address written in the answer;
    // endpoints are compared with it.
    const auto sender = ip(10, 0, 0, 7);
    const auto first = *read(answerBody("P", "10.0.0.7", {{"10.0.0.7", 5000}}));
    const auto otherPort = *read(answerBody("P", "10.0.0.7", {{"10.0.0.7", 5001}}));
    const auto steering = *read(answerBody("Q", "10.0.0.7", {{"10.0.0.99", 5000}, {"10.0.0.7", 6000}}));

    ovrin::pnp::AnswerList list({8, 8});
    EXPECT_EQ(list.add(first, sender), Outcome::added);
    EXPECT_EQ(list.add(first, sender), Outcome::duplicate);
    EXPECT_EQ(list.add(otherPort, sender), Outcome::added);
    EXPECT_EQ(list.add(steering, sender), Outcome::added);
    // Four answers make three records, as the duplicate takes no place. The steering record is the
    // last, and of its two endpoints only port 6000 is left.
    ASSERT_EQ(list.records().size(), 3u);
    ASSERT_EQ(list.records()[2].endpoints.size(), 1u);
    EXPECT_EQ(list.records()[2].endpoints[0].port, 6000);
}

namespace
{
PlugAndPlayDevice answerFrom(const std::string& host, int n)
{
    return *read(answerBody(host + "/" + std::to_string(n), host, {{host, 5000 + n}}));
}

// The sender that matches answerFrom for 10.0.0.n. The two must name the same host, or the
// answer's endpoint would count as a third host's. n must be within 0 to 255, as the cast drops
// higher bits.
Ipv4Address host(int n)
{
    return ip(10, 0, 0, std::uint8_t(n));
}
} // namespace

TEST(PlugAndPlayAnswers, EveryHostsFirstAnswerHasItsPlace_FurtherAnswersShareTheRest)
{
    using Outcome = ovrin::pnp::AnswerList::Outcome;
    ovrin::pnp::AnswerList list({3, 2, 4}); // 3 shared places, 2 per host, 4 hosts
    // A host that floods gets its share and no more.
    EXPECT_EQ(list.add(answerFrom("10.0.0.2", 0), host(2)), Outcome::added);
    // The first answer used the host's own place; this second one takes the first of the three
    // shared places.
    EXPECT_EQ(list.add(answerFrom("10.0.0.2", 1), host(2)), Outcome::added);
    // Two shared places are still free here, so it is the limit of 2 per host that refuses these
    // 38 answers.
    for (int n = 2; n < 40; ++n)
        EXPECT_EQ(list.add(answerFrom("10.0.0.2", n), host(2)), Outcome::senderFull);
    // The first answer of each host uses its own place and the second a shared one, which takes
    // the last two shared places.
    for (const int h : {3, 4})
        for (int n = 0; n < 2; ++n)
            EXPECT_EQ(list.add(answerFrom("10.0.0." + std::to_string(h), n), host(h)), Outcome::added);
    // The shared places are taken; a host not heard from yet still has its own.
    EXPECT_EQ(list.add(answerFrom("10.0.0.5", 0), host(5)), Outcome::added);
    EXPECT_EQ(list.add(answerFrom("10.0.0.5", 1), host(5)), Outcome::listFull);
    // Hosts 2 to 5 already make up the four allowed, so a fifth is refused even with its first
    // answer.
    EXPECT_EQ(list.add(answerFrom("10.0.0.6", 0), host(6)), Outcome::tooManySenders);
    // Four first answers plus three shared places make seven records.
    EXPECT_EQ(list.records().size(), 7u);
}

TEST(PlugAndPlayAnswers, EightHostsWithEightAnswersEachLeaveRoomForTheNinth)
{
    // Empty braces keep the default limits, so this test pins those down, unlike the ones above
    // that pass their own.
    ovrin::pnp::AnswerList list({});
    // Offers 64 answers without checking each result; what matters is that the ninth host is still
    // added afterwards.
    for (int h = 2; h < 10; ++h)
        for (int n = 0; n < 8; ++n)
            list.add(answerFrom("10.0.0." + std::to_string(h), n), host(h));
    EXPECT_EQ(list.add(answerFrom("10.0.0.10", 0), host(10)), ovrin::pnp::AnswerList::Outcome::added);
    EXPECT_EQ(list.records().back().name, "10.0.0.10/0");

    // As many hosts as a network could hold, each with its first answer, and then no more.
    ovrin::pnp::AnswerList crowded({});
    // Splitting h at 250 keeps each address part in range and gives 256 different hosts: h = 255
    // becomes 10.0.1.5. The text and the numeric sender are computed alike, so each endpoint
    // belongs to its sender.
    for (int h = 0; h < 256; ++h)
        EXPECT_EQ(
            crowded.add(answerFrom("10.0." + std::to_string(h / 250) + "." + std::to_string(h % 250), 0),
                        ip(10, 0, std::uint8_t(h / 250), std::uint8_t(h % 250))),
            ovrin::pnp::AnswerList::Outcome::added);
    EXPECT_EQ(crowded.add(answerFrom("10.0.2.0", 0), ip(10, 0, 2, 0)),
              ovrin::pnp::AnswerList::Outcome::tooManySenders);
}

class LoopbackDiscovery : public ::testing::Test
{
protected:
    // Faults are set before the start, so they already hold for the first query that arrives. A
    // failed start is recorded as a test failure, and the processor is returned all the same.
    std::unique_ptr<NetprocSimulator> startProcessor(NetprocConfig config, NetprocFaults faults = {})
    {
        auto processor = std::make_unique<NetprocSimulator>(std::move(config));
        processor->setFaults(faults);
        EXPECT_TRUE(processor->start());
        return processor;
    }

    hosttest::LogCapture log;
};

TEST_F(LoopbackDiscovery, ProcessorIsFoundOnceConnectedAndAskedWhatItIs)
{
    NetprocFaults twice;
    twice.answerCopies = 2;
    const auto processor = startProcessor(nettest::loopbackProcessor("Living room"), twice);

    const auto found = VelumoPlugin::discover(nettest::loopbackDiscovery(*processor));
    EXPECT_EQ(found.size(), 1u) << "two equal answers, one record";
    // Stays at 1 although two copies go out, so the counter does not count copies.
    EXPECT_EQ(processor->discoveryAnswers(), 1);
    EXPECT_EQ(found[0].name, "Living room");
    // Checked before the plug-in is made, because its scan sends a query of its own.
    EXPECT_EQ(processor->countReceived("ovrin::pnp::QueryPlugAndPlay"), 1) << "one query per destination";

    VelumoPlugin plugin(nettest::loopbackDiscovery(*processor));
    EXPECT_TRUE(plugin.scanForDevices());
    velumo_io::Device* device = nullptr;
    ASSERT_TRUE(plugin.enumDevices(0, &device));
    EXPECT_STREQ(device->name(), "Living room");
    // A device without a caps reply has no outputs and no rate, so these values show that the
    // processor's reply was taken over.
    EXPECT_EQ(device->maxNoOfOutputChannels(), 6u);
    EXPECT_EQ(device->defaultSamplerate(), 48000u);
    EXPECT_EQ(device->getCapabilities(), 6u);
    EXPECT_FALSE(plugin.enumDevices(1, &device));
    // Comes from the plug-in's scan; the plain discovery above asks for no caps.
    EXPECT_EQ(processor->countReceived("velumo::QueryCaps"), 1);
}

TEST_F(LoopbackDiscovery, EndpointAtAThirdHostIsNeverConnected)
{
    auto config = nettest::loopbackProcessor("Steering");
    config.advertisedEndpoints = {{"127.0.0.5", 1}};
    const auto processor = startProcessor(config);

    VelumoPlugin plugin(nettest::loopbackDiscovery(*processor));
    plugin.scanForDevices();
    velumo_io::Device* device = nullptr;
    EXPECT_FALSE(plugin.enumDevices(0, &device));
    EXPECT_TRUE(log.contains("names an endpoint at another host (127.0.0.5)")) << log.all();
}

TEST_F(LoopbackDiscovery, SilentProcessorAndUnansweredCapsGiveNoDevice)
{
    NetprocFaults silentCaps;
    silentCaps.silentCaps = true;
    const auto processor = startProcessor(nettest::loopbackProcessor("Mute"), silentCaps);
    VelumoPlugin plugin(nettest::loopbackDiscovery(*processor));
    plugin.scanForDevices();
    velumo_io::Device* device = nullptr;
    EXPECT_FALSE(plugin.enumDevices(0, &device)) << "no invented device with rate 0";
    // Shows that the scan got as far as connecting and asking, so the device is missing because
    // the caps were not answered and not because discovery failed.
    EXPECT_EQ(processor->countReceived("velumo::QueryCaps"), 1);

    NetprocFaults silent;
    silent.silentDiscovery = true;
    // Changes the faults while the processor runs; from here on it does not answer discovery
    // either.
    processor->setFaults(silent);
    EXPECT_TRUE(VelumoPlugin::discover(nettest::loopbackDiscovery(*processor)).empty());
}

TEST_F(LoopbackDiscovery, BusyReplyPortGivesAnEmptyResultAndALogLine)
{
    const auto processor = startProcessor(nettest::loopbackProcessor());
    // Another program holds the reply port (without address reuse).
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the system pick a free port, and getsockname then tells which one it is. Binding
    // to every local address makes the port clash whichever address the search listens on.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);

    auto options = nettest::loopbackDiscovery(*processor);
    // sin_port is in network byte order, while the option takes a plain number.
    options.replyPort = ntohs(address.sin_port);
    // The processor is running and would answer, so the empty result comes from the reply port
    // alone.
    EXPECT_TRUE(VelumoPlugin::discover(options).empty());
    EXPECT_TRUE(log.contains("cannot listen on UDP port " + std::to_string(options.replyPort))) << log.all();
    ::close(holder);
}

TEST(NamespaceDiscovery, BroadcastFindsTheProcessorOnce_SilentAndSteeringHostsGiveNothing)
{
    // Declared first and so destroyed last: the namespaces are deleted after the plug-in and the
    // processors are gone.
    nettest::NamespacePair network;
    if (!network.available())
        GTEST_SKIP() << "needs root and iproute2 for network namespaces";

    // The second host runs three processors on the standard query port: one that answers twice, one
    // that names an endpoint at a third host, one that does not answer.
    std::unique_ptr<NetprocSimulator> room, steering, quiet;
    // The processors are made and started inside the peer namespace because a socket belongs to
    // the namespace of the thread that creates it. They keep running there after inPeer returns,
    // held by the pointers outside.
    network.inPeer(
        [&]
        {
            auto make = [&](const std::string& name, NetprocFaults faults,
                            std::vector<std::pair<std::string, int>> ads)
            {
                NetprocConfig config;
                config.name = name;
                config.bindAddress = network.peerAddress();
                config.renderRoom = false;
                config.advertisedEndpoints = std::move(ads);
                auto processor = std::make_unique<NetprocSimulator>(config);
                processor->setFaults(faults);
                EXPECT_TRUE(processor->start()) << name;
                return processor;
            };
            NetprocFaults twice;
            twice.answerCopies = 2;
            room = make("Room", twice, {});
            const auto third = network.peerAddress().substr(0, network.peerAddress().size() - 1) + "3";
            steering = make("Steering", {}, {{third, 5000}});
            NetprocFaults silent;
            silent.silentDiscovery = true;
            quiet = make("Quiet", silent, {});
        });

    std::vector<PlugAndPlayDevice> found;
    std::unique_ptr<VelumoPlugin> plugin;
    network.inHost(
        [&]
        {
            // Default options are used here, not the loopback ones, so the query leaves as a
            // broadcast over the link. Both searches must run in the host namespace to reach the
            // peer.
            found = VelumoPlugin::discover({});
            plugin = std::make_unique<VelumoPlugin>();
            plugin->scanForDevices();
        });

    ASSERT_EQ(found.size(), 2u);
    // The answers may come in either order, so this picks the record that is not Room.
    EXPECT_EQ(found[0].name == "Room" ? found[1].name : found[0].name, "Steering");
    // Room is given no endpoints of its own and still advertises one. Steering keeps its record
    // but loses its single endpoint, which lies at the third address.
    for (const auto& record : found)
        EXPECT_EQ(record.endpoints.size(), record.name == "Room" ? 1u : 0u) << record.name;
    // One query comes from discover and one from the plug-in's scan.
    EXPECT_EQ(room->countReceived("ovrin::pnp::QueryPlugAndPlay"), 2) << "one query per discovery";
    // The silent processor did receive both queries, so it is absent from the result because it
    // did not answer, not because the broadcast missed it.
    EXPECT_EQ(quiet->countReceived("ovrin::pnp::QueryPlugAndPlay"), 2);

    velumo_io::Device* device = nullptr;
    ASSERT_TRUE(plugin->enumDevices(0, &device));
    EXPECT_STREQ(device->name(), "Room");
    EXPECT_FALSE(plugin->enumDevices(1, &device));
    // Only the plug-in's scan connects; discover just collects records, or Room would have counted
    // more than one connection.
    EXPECT_EQ(room->connectionCount(), 1);
    EXPECT_EQ(steering->connectionCount(), 0);
    EXPECT_EQ(quiet->connectionCount(), 0);

    // The processor learns that the host selected it.
    VelumoPluginDevice::onHostSelection(device, true);
    // The host selection gets no reply, so the test has to wait until it has arrived at the
    // processor.
    EXPECT_TRUE(room->waitFor([&] { return room->lastHostSelection() == true; }));
    // The plug-in owns the connection, so it goes first, while the processor at the other end is
    // still running.
    plugin.reset();
    room->stop();
    steering->stop();
    quiet->stop();
}
