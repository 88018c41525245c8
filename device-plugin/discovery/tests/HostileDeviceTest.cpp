// Devices that misbehave on purpose, one per case, each beside a well-behaved device: the discovery
// session must not crash, must end within its time limits, must keep what it holds bounded, and
// must say in its log why it gave up. Inside a private network namespace (skipped unless root).

#include "Deliveries.h"
#include "Descriptions.h"
#include "LoopbackHttpServer.h"
#include "PluginLogLines.h"
#include "PrivateNetwork.h"
#include "SsdpResponder.h"

#include "OvrinIOSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace
{
using ovrinio::testing::LoopbackHttpServer;
using ovrinio::testing::ssdpReply;
using ovrinio::testing::SsdpResponder;
using Mode = LoopbackHttpServer::Mode;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/** A description of this system's second generation listing `count` icons, all at `url`. */
std::string withIcons(int count, const std::string& url)
{
    std::string list = "    <iconList>\n";
    for (int i = 0; i < count; ++i)
        list += "<icon><mimetype>image/png</mimetype><width>48</width><height>48</height><url>" + url +
                "</url></icon>\n";
    return descriptions::wrap(descriptions::kNames + list +
                              "    </iconList>\n    <ep:X_PORT>50051</ep:X_PORT>\n");
}

struct HostileCase
{
    const char* name;
    /** What the hostile device serves: path to route. */
    std::map<std::string, LoopbackHttpServer::Route> routes;
    /** The hostile device is delivered anyway (its icons are what misbehaves). */
    bool delivered;
    /** A log line that says why the session gave up on (part of) the device. */
    const char* reason;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileDevice : public ::testing::TestWithParam<HostileCase>
{
protected:
    void SetUp() override { OVRINIO_REQUIRE_PRIVATE_NETWORK(); }
};

/** Time limits of the session under test, shortened; the bounds below follow from them. */
upnp::SessionLimits quickLimits()
{
    upnp::SessionLimits limits;
    limits.fetch.requestTimeout = 300ms;
    limits.fetch.fetchTimeout = 1000ms;
    return limits;
}

TEST_P(HostileDevice, CannotCrashStallOrExhaustTheSession)
{
    const auto& c = GetParam();
    LoopbackHttpServer good;
    good.route("/dd.xml", {LoopbackHttpServer::ok(descriptions::firstGenerationFeatures("OvrinIO-5000"))});
    LoopbackHttpServer hostile;
    for (const auto& [path, route] : c.routes)
        hostile.route(path, route);
    const auto at = [](const LoopbackHttpServer& server, const std::string& path)
    {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    };

    SsdpResponder responder;
    responder.setReplies({ssdpReply(at(hostile, "/dd.xml"), "uuid:hostile::upnp:rootdevice"),
                          ssdpReply(at(good, "/dd.xml"), "uuid:good::upnp:rootdevice")});
    const auto limits = quickLimits();
    const PluginLogLines log;
    Deliveries found;
    const auto started = Clock::now();
    {
        auto session =
            std::make_unique<upnp::OvrinIOSession>(std::make_unique<upnp::DiscoverySession>(), limits);
        const auto token = session->register_callback([&](const upnp::Device& device) { found.add(device); });
        upnp::search(*session, "upnp:rootdevice", {});
        ASSERT_TRUE(responder.waitForSearches(1, 5000));
        EXPECT_TRUE(found.waitFor("uuid:good::upnp:rootdevice", 5s))
            << "the well-behaved device was not found";
        if (c.delivered)
            EXPECT_TRUE(found.waitFor("uuid:hostile::upnp:rootdevice", 5s));
        else
        {
            const auto deadline = Clock::now() + 5s;
            while (log.with(c.reason).empty() && Clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
        }
    }
    // The whole fetch has one time limit; ending the session waits for nothing beyond it (the slack
    // for the test's own waits and the session's end grows on a slow build or a busy machine).
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    EXPECT_LT(took, limits.fetch.fetchTimeout + velumo_test::scaledLimit(2s));
    RecordProperty("milliseconds", int(took.count()));

    EXPECT_THAT(log.with(c.reason), ::testing::Not(::testing::IsEmpty())) << "no log line says " << c.reason;
    const auto device = found.get("uuid:hostile::upnp:rootdevice");
    EXPECT_EQ(device.has_value(), c.delivered);
    if (device)
    {
        std::size_t bytes = 0;
        for (const auto& icon : device->icons)
            bytes += icon.data.size();
        EXPECT_LE(device->icons.size(), limits.fetch.maxIcons);
        EXPECT_LE(bytes, limits.fetch.maxIconBytes);
    }
    EXPECT_LE(hostile.requestsFor("/i.png"), int(limits.fetch.maxIcons));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDevice,
    ::testing::Values(
        // Element names the parser takes though no XML name starts so, 87,000 deep under the
        // body limit: the parser would recurse until the fetch thread's stack overflows.
        HostileCase{"DeepNestingOfDigitNames",
                    {{"/dd.xml",
                      {LoopbackHttpServer::ok(
                          []
                          {
                              std::string text;
                              for (int i = 0; i < 87000; ++i)
                                  text += "<1>";
                              return text;
                          }())}}},
                    false,
                    "description nested too deeply"},
        // 2,000 icons: one request each, and every body kept.
        HostileCase{"EndlessIconList",
                    {{"/dd.xml", {LoopbackHttpServer::ok(withIcons(2000, "/i.png"))}},
                     {"/i.png", {LoopbackHttpServer::ok("PNGDATA", "image/png")}}},
                    true,
                    "more than 8 icons listed"},
        // Icons that never answer: one request time each, together far beyond the fetch's limit.
        HostileCase{"SilentIcons",
                    {{"/dd.xml", {LoopbackHttpServer::ok(withIcons(20, "/i.png"))}},
                     {"/i.png", {"", Mode::neverAnswer}}},
                    true,
                    "fetch time limit reached"},
        // Icons near the body limit each: kept up to the icons' byte budget only.
        HostileCase{"HugeIcons",
                    {{"/dd.xml", {LoopbackHttpServer::ok(withIcons(8, "/i.png"))}},
                     {"/i.png", {LoopbackHttpServer::ok(std::string(250 * 1024, 'x'), "image/png")}}},
                    true,
                    "left out: response too large"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HostileDeviceSession, EndingTheSessionAbortsFetchesInFlight)
{
    OVRINIO_REQUIRE_PRIVATE_NETWORK();
    LoopbackHttpServer hostile;
    hostile.route("/dd.xml", {"", Mode::neverAnswer});
    SsdpResponder responder;
    responder.setReplies({ssdpReply("http://127.0.0.1:" + std::to_string(hostile.port()) + "/dd.xml",
                                    "uuid:silent::upnp:rootdevice")});

    // Request times far beyond the test's own bound: only aborting the fetch ends it in time.
    upnp::SessionLimits limits;
    limits.fetch.requestTimeout = 20s;
    limits.fetch.fetchTimeout = 20s;
    auto session = std::make_unique<upnp::OvrinIOSession>(std::make_unique<upnp::DiscoverySession>(), limits);
    upnp::search(*session, "upnp:rootdevice", {});
    ASSERT_TRUE(responder.waitForSearches(1, 5000));
    const auto deadline = Clock::now() + 5s;
    while (hostile.requestsFor("/dd.xml") == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(hostile.requestsFor("/dd.xml"), 1);

    const PluginLogLines log;
    const auto started = Clock::now();
    session.reset();
    // Slack for a slow build or a busy machine, always well below the 20 s of a request left to run.
    EXPECT_LT(Clock::now() - started, std::min<Clock::duration>(velumo_test::scaledLimit(2s), 15s));
    EXPECT_THAT(log.with("session ended"), ::testing::Not(::testing::IsEmpty()));
}

} // namespace
