// The plug-in object's scan by SSDP search, inside a private network namespace with a responder and
// a description server. Skipped unless run as root.

#include "RecordingFactories.h"
#include "SettingsFiles.h"

#include "LoopbackHttpServer.h"
#include "PrivateNetwork.h"
#include "SsdpResponder.h"

#include "PluginImpl.h"

#include <endpoint_simulator.h>
#include <raw_endpoint_server.h>

#include <velumo_io/Device.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace ovrinio::testing
{
namespace
{
// portElement is pasted in as raw XML, so a test picks the vendor element that marks its device.
// Both prefixes are declared on the root, which keeps the document well formed whether an nm: or
// an ep: element is passed.
std::string description(const std::string& name, const std::string& portElement)
{
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
           "xmlns:nm=\"urn:schemas-ovrin-com:networkmodule-1-0\" "
           "xmlns:ep=\"urn:schemas-halvex-com:endpoint\">"
           "<device><friendlyName>" +
           name + "</friendlyName><manufacturer>Halvex</manufacturer>" + portElement + "</device></root>";
}

TEST(PluginSearch, MakesEveryDeviceTheSearchFinds)
{
    OVRINIO_REQUIRE_PRIVATE_NETWORK();
    LoopbackHttpServer server;
    server.route("/kitchen.xml", {LoopbackHttpServer::ok(
                                     description("Kitchen", "<nm:X_Features>OvrinIO-5000</nm:X_Features>"))});
    server.route("/living.xml",
                 {LoopbackHttpServer::ok(description("Living room", "<ep:X_PORT>50051</ep:X_PORT>"))});
    const auto at = [&](const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    };
    SsdpResponder responder;
    // The replies come in the order kitchen, living room, router, while the expected calls below
    // put the living room first, so the test does not accept plain reply order. No route is set
    // for /router.xml, so that reply leads to no device.
    responder.setReplies({ssdpReply(at("/kitchen.xml"), "uuid:b::upnp:rootdevice"),
                          ssdpReply(at("/living.xml"), "uuid:a::upnp:rootdevice"),
                          ssdpReply(at("/router.xml"), "uuid:c::upnp:rootdevice")});

    TemporaryFolder folder("halvex-search");
    const auto file = folder.get().getChildFile("libHalvexOvrinIO.settings");
    writeSettings(file, {{"UPnPTimeout", "1500"}});
    auto record = std::make_shared<FactoryRecord>();
    // The recording factories build fake devices, so nothing has to listen on ports 50051 or 5000
    // in this test.
    PluginImpl plugin(std::make_unique<PluginSettings>(file), recordingFactories(record));

    EXPECT_TRUE(plugin.scanForDevices());
    // ElementsAre checks number and order together: an extra factory call for the router would
    // fail here as surely as a swapped pair.
    EXPECT_THAT(record->calls, ::testing::ElementsAre("v2 127.0.0.1:50051", "v1 127.0.0.1:5000 Kitchen"));
    EXPECT_EQ(responder.searches().size(), 1u) << "one search before a deadline under three seconds";
    // Shows that the router was left out after its description was asked for, and that it was
    // asked for once.
    EXPECT_EQ(server.requestsFor("/router.xml"), 1);
}

// A second-generation device that claims endless speakers and answers every call cannot hold the
// scan: it is skipped with its reason, and the well-behaved device beside it is listed.
TEST(PluginSearch, AHostileEndpointDeviceDoesNotHoldTheScan)
{
    OVRINIO_REQUIRE_PRIVATE_NETWORK();
    velumo::endpoint_sim::RawEndpointServer hostile;
    ovi::endpoint::DeviceInfo info;
    info.set_name("Hostile");
    // A reader that believed this count would ask for 2147483647 speakers, and since
    // GetSpeakerInfo has a reply set below, no error would stop it early.
    info.set_num_speakers(INT32_MAX);
    ovi::endpoint::SpeakerInfo speaker;
    speaker.set_name("Again");
    for (const auto& [method, reply] : std::vector<std::pair<std::string, std::string>>{
             {"GetDeviceInfo", info.SerializeAsString()}, {"GetSpeakerInfo", speaker.SerializeAsString()}})
    {
        velumo::endpoint_sim::RawReply raw;
        raw.messages = {reply};
        hostile.setReply(method, raw);
    }
    velumo::endpoint_sim::EndpointSimulator good;
    good.start();

    LoopbackHttpServer server;
    const auto port = [](int p)
    {
        return "<ep:X_PORT>" + std::to_string(p) + "</ep:X_PORT>";
    };
    server.route("/hostile.xml", {LoopbackHttpServer::ok(description("Hostile", port(hostile.port())))});
    server.route("/good.xml", {LoopbackHttpServer::ok(description("Good", port(good.port())))});
    const auto at = [&](const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    };
    SsdpResponder responder;
    responder.setReplies({ssdpReply(at("/hostile.xml"), "uuid:a::upnp:rootdevice"),
                          ssdpReply(at("/good.xml"), "uuid:b::upnp:rootdevice")});

    TemporaryFolder folder("halvex-search");
    const auto file = folder.get().getChildFile("libHalvexOvrinIO.settings");
    writeSettings(file, {{"UPnPTimeout", "1000"}});
    // No recording factories are passed here, because the point is how the real device code treats
    // the two endpoints.
    PluginImpl plugin(std::make_unique<PluginSettings>(file));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(plugin.scanForDevices());
    // The search itself is given 1000 ms, so the bound leaves ample room for the good device but
    // none for a walk through the claimed speakers.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    velumo_io::Device* device = nullptr;
    // An assertion rather than an expectation, since the next line dereferences the pointer.
    ASSERT_TRUE(plugin.enumDevices(0, &device));
    EXPECT_STREQ(device->name(), "Halvex|Endpoint Simulator");
    // Index 1 must be empty: the good device is the sole entry, and the hostile one is not listed
    // in any form.
    EXPECT_FALSE(plugin.enumDevices(1, &device));
    // One request at most means that the device was turned down on its first answer, before its
    // speakers were asked for.
    EXPECT_LE(hostile.requests().size(), 1u);
}

TEST(PluginSearch, ZeroTimeoutSendsNothing)
{
    OVRINIO_REQUIRE_PRIVATE_NETWORK();
    SsdpResponder responder;
    TemporaryFolder folder("halvex-search");
    const auto file = folder.get().getChildFile("libHalvexOvrinIO.settings");
    writeSettings(file, {{"UPnPTimeout", "0"}});
    auto record = std::make_shared<FactoryRecord>();
    PluginImpl plugin(std::make_unique<PluginSettings>(file), recordingFactories(record));
    EXPECT_FALSE(plugin.scanForDevices());
    // A search of our own afterwards is the first the responder sees.
    searchBySsdp("upnp:rootdevice", std::chrono::milliseconds(1));
    // Waiting for one search before counting gives the datagram time to arrive. Had the scan sent
    // a search of its own, the count below would be 2.
    ASSERT_TRUE(responder.waitForSearches(1, 5000));
    EXPECT_EQ(responder.searches().size(), 1u);
}

} // namespace
} // namespace ovrinio::testing
