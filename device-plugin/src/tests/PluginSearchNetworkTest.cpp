// The plug-in object's scan by SSDP search, inside a private network namespace with a responder and
// a description server. Skipped unless run as root.

#include "RecordingFactories.h"
#include "SettingsFiles.h"

#include "LoopbackHttpServer.h"
#include "PrivateNetwork.h"
#include "SsdpResponder.h"

#include "PluginImpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ovrinio::testing
{
namespace
{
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
    responder.setReplies({ssdpReply(at("/kitchen.xml"), "uuid:b::upnp:rootdevice"),
                          ssdpReply(at("/living.xml"), "uuid:a::upnp:rootdevice"),
                          ssdpReply(at("/router.xml"), "uuid:c::upnp:rootdevice")});

    TemporaryFolder folder("halvex-search");
    const auto file = folder.get().getChildFile("libHalvexOvrinIO.settings");
    writeSettings(file, {{"UPnPTimeout", "1500"}});
    auto record = std::make_shared<FactoryRecord>();
    PluginImpl plugin(std::make_unique<PluginSettings>(file), recordingFactories(record));

    EXPECT_TRUE(plugin.scanForDevices());
    EXPECT_THAT(record->calls, ::testing::ElementsAre("v2 127.0.0.1:50051", "v1 127.0.0.1:5000 Kitchen"));
    EXPECT_EQ(responder.searches().size(), 1u) << "one search before a deadline under three seconds";
    EXPECT_EQ(server.requestsFor("/router.xml"), 1);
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
    ASSERT_TRUE(responder.waitForSearches(1, 5000));
    EXPECT_EQ(responder.searches().size(), 1u);
}

} // namespace
} // namespace ovrinio::testing
