// Discovery sessions against an SSDP responder and description servers in a private network
// namespace (loopback only). Skipped unless run as root.

#include "Deliveries.h"
#include "Descriptions.h"
#include "LoopbackHttpServer.h"
#include "PrivateNetwork.h"
#include "SsdpResponder.h"

#include "OvrinIOSession.h"
#include "upnp_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
using ovrinio::testing::LoopbackHttpServer;
using ovrinio::testing::ssdpReply;
using ovrinio::testing::SsdpResponder;
using Mode = LoopbackHttpServer::Mode;
using namespace std::chrono_literals;

// Fixture for the cases below. Each starts its own HTTP servers and SSDP responder as locals in
// the test body, so no state passes from one test to the next.
class DiscoveryNetwork : public ::testing::Test
{
protected:
    void SetUp() override { OVRINIO_REQUIRE_PRIVATE_NETWORK(); }

    std::string at(const LoopbackHttpServer& server, const std::string& path) const
    {
        return "http://" + server.address() + ":" + std::to_string(server.port()) + path;
    }
};

// Nine replies lead to two deliveries: each of the other replies has a reason to be dropped, and
// none of them may hold up or displace the good devices.
TEST_F(DiscoveryNetwork, FindsTheDevicesOfThisSystemAndNothingElse)
{
    LoopbackHttpServer server;
    server.route("/good.xml", {LoopbackHttpServer::ok(descriptions::secondGeneration())});
    server.route("/first.xml",
                 {LoopbackHttpServer::ok(descriptions::firstGenerationFeatures("OvrinIO-5000"))});
    // Ends only through the 300 ms request limit set below.
    server.route("/slow.xml", {"", Mode::neverAnswer});
    // 400 KiB is above the body limit; HttpFetchTest shows that 300 KiB is already refused.
    server.route("/huge.xml", {LoopbackHttpServer::ok(std::string(400 * 1024, '<'))});
    server.route("/text.xml", {LoopbackHttpServer::ok("not xml at all")});
    // The element has the right local name and value, but its prefix is bound to a foreign
    // namespace. A match on "X_PORT" alone would wrongly accept it.
    server.route("/wrongns.xml", {LoopbackHttpServer::ok(descriptions::wrap(
                                     descriptions::kNames + "    <xx:X_PORT>50051</xx:X_PORT>\n",
                                     " xmlns:xx=\"urn:schemas-other-com:endpoint\""))});
    LoopbackHttpServer thirdHost("127.0.0.2");
    thirdHost.route("/good.xml", {LoopbackHttpServer::ok(descriptions::secondGeneration())});

    SsdpResponder responder;
    // Set before the search, because the responder answers as soon as a search arrives. No route
    // exists for /missing.xml.
    responder.setReplies({
        ssdpReply(at(server, "/good.xml"), "uuid:good::upnp:rootdevice"),
        ssdpReply(at(server, "/good.xml"), "uuid:good::upnp:rootdevice"), // a duplicate reply
        ssdpReply(at(server, "/first.xml"), "uuid:first::upnp:rootdevice"),
        ssdpReply(at(server, "/slow.xml"), "uuid:slow::upnp:rootdevice"),
        ssdpReply(at(server, "/missing.xml"), "uuid:missing::upnp:rootdevice"),
        ssdpReply(at(server, "/huge.xml"), "uuid:huge::upnp:rootdevice"),
        ssdpReply(at(server, "/text.xml"), "uuid:text::upnp:rootdevice"),
        ssdpReply(at(server, "/wrongns.xml"), "uuid:wrongns::upnp:rootdevice"),
        ssdpReply(at(thirdHost, "/good.xml"), "uuid:third::upnp:rootdevice"),
    });

    // Declared outside the session's scope: the callback holds a reference to it, and it is read
    // after the session has ended.
    Deliveries found;
    {
        upnp::SessionLimits limits;
        limits.fetch.requestTimeout = 300ms;
        auto session =
            std::make_unique<upnp::OvrinIOSession>(std::make_unique<upnp::DiscoverySession>(), limits);
        const auto token = session->register_callback([&](const upnp::Device& device) { found.add(device); });
        upnp::search(*session, "upnp:rootdevice", {});
        ASSERT_TRUE(responder.waitForSearches(1, 5000));
        // Returns once two devices are there; whether exactly the right two came is checked after
        // the session is gone.
        ASSERT_TRUE(found.waitFor(2, 5s));
        // Destruction waits for the fetches still running (the slow one ends at its time limit).
    }

    std::vector<std::string> usns;
    for (const auto& device : found.all())
        usns.push_back(device.usn);
    // The fetches may finish in either order, so only the set is compared; a further device would
    // fail it too.
    EXPECT_THAT(usns,
                ::testing::UnorderedElementsAre("uuid:good::upnp:rootdevice", "uuid:first::upnp:rootdevice"));
    for (const auto& device : found.all())
    {
        EXPECT_EQ(device.host, "127.0.0.1");
        EXPECT_EQ(device.friendlyName, "Living room");
        // The port shows which element was read: 50051 from the second generation's port element,
        // 5000 from the feature text "OvrinIO-5000".
        EXPECT_EQ(device.port, device.version == 2 ? 50051 : 5000);
    }
    // Counted at the server, since a second fetch whose result was dropped later would not show
    // among the deliveries.
    EXPECT_EQ(server.requestsFor("/good.xml"), 1) << "a duplicate reply started a second fetch";
    EXPECT_EQ(thirdHost.requests().size(), 0u) << "a location on a third host was fetched";
    // Each also passes on an empty list, but the wait above has already proved at least one
    // search.
    EXPECT_THAT(responder.searches(), ::testing::Each(upnp::search_request("upnp:rootdevice", {})));
}

TEST_F(DiscoveryNetwork, FlatSessionSendsTheExactSearchAndIgnoresItsOwnEcho)
{
    LoopbackHttpServer server;
    server.route("/dd.xml", {LoopbackHttpServer::ok(descriptions::secondGeneration("6001"))});
    SsdpResponder responder;
    responder.setReplies({ssdpReply(at(server, "/dd.xml"), "uuid:flat::upnp:rootdevice", "ssdp:all")});

    // Shared between the test and the session's callback through the user pointer, so it must
    // outlive the session.
    struct Seen
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> records;
    } seen;
    // Captures nothing, so that it converts to a plain function pointer; its state comes in
    // through `user`.
    const auto callback = [](const upnp_ovrinio_device* device, void* user)
    {
        auto& s = *static_cast<Seen*>(user);
        {
            const std::lock_guard lock(s.mutex);
            // Builds an owned string from the fields, so nothing read later depends on the device
            // pointer.
            s.records.push_back(std::string(device->usn) + " " + device->host + ":" +
                                std::to_string(device->port) + " v" + std::to_string(device->version) + " " +
                                device->friendly_name + " " + device->manufacturer + " " + device->model);
        }
        // Notifies after the lock is released, so the woken test can take the mutex at once.
        s.changed.notify_all();
    };

    upnp_session session = upnp_create_session(callback, &seen);
    ASSERT_NE(session, nullptr);
    upnp_search(session, "ssdp:all");
    ASSERT_TRUE(responder.waitForSearches(1, 5000));
    // Compared byte for byte, including the missing blanks after the header colons and the empty
    // line at the end.
    EXPECT_EQ(responder.searches()[0], "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\n"
                                       "MAN:\"ssdp:discover\"\r\nMX:4\r\nST:ssdp:all\r\n\r\n");
    EXPECT_EQ(responder.lastSearcherPort(), 1900);
    {
        std::unique_lock lock(seen.mutex);
        // The predicate covers a record that arrived before the wait began as well as spurious
        // wakeups.
        ASSERT_TRUE(seen.changed.wait_for(lock, 5s, [&] { return !seen.records.empty(); }));
    }
    // Kept for the late reply, which must go to the port the ended session had searched from.
    const int searcherPort = responder.lastSearcherPort();
    upnp_destroy_session(session);

    // A late reply reaches nobody; unknown handles are ignored.
    responder.sendTo(ssdpReply(at(server, "/dd.xml"), "uuid:late::upnp:rootdevice"), "127.0.0.1",
                     searcherPort);
    upnp_search(session, "ssdp:all");
    upnp_destroy_session(session);
    upnp_search(nullptr, "ssdp:all");

    const std::lock_guard lock(seen.mutex);
    // Exactly one record: neither the session's own search nor the late reply may add another.
    // Port 6001 comes from the description, not from the reply.
    EXPECT_THAT(seen.records, ::testing::ElementsAre(
                                  "uuid:flat::upnp:rootdevice 127.0.0.1:6001 v2 Living room Halvex HX-400"));
    // Still one search, so the call on the destroyed handle sent nothing.
    EXPECT_EQ(responder.searches().size(), 1u);
    EXPECT_EQ(server.requestsFor("/dd.xml"), 1);
}

// Works on the bare discovery session, which hands on messages without fetching, so the location
// needs no server behind it.
TEST_F(DiscoveryNetwork, DiscoveryCallbacksSeeRepliesAndAnnouncementsButNotSearches)
{
    struct Message
    {
        upnp::NotificationType type;
        std::string usn;
    };
    // These three are declared before the session and therefore destroyed after it, as its
    // callback refers to them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Message> messages;

    upnp::DiscoverySession session;
    const auto token = session.register_callback(
        [&](upnp::NotificationType type, std::string, std::string usn, std::string)
        {
            {
                const std::lock_guard lock(mutex);
                messages.push_back({type, usn});
            }
            changed.notify_all();
        });
    SsdpResponder responder;
    responder.setReplies({ssdpReply("http://127.0.0.1:1/dd.xml", "uuid:reply")});
    session.search("upnp:rootdevice", {}); // its echo arrives too, and is ignored
    ASSERT_TRUE(responder.waitForSearches(1, 5000));
    // Sent directly to port 1900, where the session listens; the NTS value ssdp:alive is what
    // makes it an announcement.
    responder.sendTo(
        "NOTIFY * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nLOCATION: http://127.0.0.1:1/dd.xml\r\n"
        "NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: uuid:alive\r\n\r\n",
        "127.0.0.1", 1900);

    // Declared after the session, so it unlocks before the session is destroyed, and a callback
    // waiting for the mutex can finish.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return messages.size() >= 2; }));
    // The wait accepts two or more; this rejects a third message, such as the echoed search.
    ASSERT_EQ(messages.size(), 2u);
    // Tells the messages apart by USN, as their order of arrival is not fixed.
    for (const auto& message : messages)
        EXPECT_EQ(message.type, message.usn == "uuid:alive" ? upnp::NotificationType::alive
                                                            : upnp::NotificationType::response);
}

} // namespace
