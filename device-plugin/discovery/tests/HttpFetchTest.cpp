// Description and icon fetches against an HTTP server on loopback.

#include "Descriptions.h"
#include "LoopbackHttpServer.h"

#include "DeviceDescription.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using ovrinio::testing::LoopbackHttpServer;
using Mode = LoopbackHttpServer::Mode;

// Shortens only the request time, so servers that never answer cost 300 ms. The size limits keep
// their defaults, which the oversized cases below rely on.
upnp::FetchLimits quickLimits()
{
    upnp::FetchLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(300);
    return limits;
}

std::string location(const LoopbackHttpServer& server, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(server.port()) + path;
}

// Pins the request text as well as the parsed result: HTTP/1.0, a Host header without the port,
// and a single request.
TEST(DescriptionFetch, SendsTheHttp10RequestAndParsesTheAnswer)
{
    LoopbackHttpServer server;
    server.route("/dd.xml", {LoopbackHttpServer::ok(descriptions::secondGeneration())});
    const auto device = upnp::find_ovrinio_device(location(server, "/dd.xml"), quickLimits());
    EXPECT_EQ(device->version, 2u);
    EXPECT_EQ(device->port, 50051);
    EXPECT_EQ(device->host, "127.0.0.1");
    EXPECT_THAT(server.requests(),
                ::testing::ElementsAre(
                    "GET /dd.xml HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */xml\r\nConnection: close\r\n\r\n"));
}

// The location here lacks a scheme as well as a path. The empty path is put between the two
// separators unchanged, giving "GET", two blanks, "HTTP/1.0", and the server matches it with the
// route "".
TEST(DescriptionFetch, LocationWithoutPathSendsTwoBlanks)
{
    LoopbackHttpServer server;
    // Without a Content-Length, the end of the connection marks the end of the body.
    server.route("", {"HTTP/1.0 200 OK\r\n\r\n" + descriptions::secondGeneration()});
    EXPECT_EQ(upnp::find_ovrinio_device("127.0.0.1:" + std::to_string(server.port()), quickLimits())->port,
              50051);
    ASSERT_EQ(server.requests().size(), 1u);
    // The first 14 characters reach just past the version: 3 for GET, 2 blanks, 8 for HTTP/1.0 and
    // the carriage return.
    EXPECT_EQ(server.requests()[0].substr(0, 14), "GET  HTTP/1.0\r");
}

struct FailureCase
{
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    LoopbackHttpServer::Route route;
    // The whole exception text, not a part of it.
    const char* error;
};

// Found by GoogleTest through argument-dependent lookup; without it a failure would print the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class DescriptionFetchFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(DescriptionFetchFailure, EndsTheFetchWithTheReason)
{
    LoopbackHttpServer server;
    server.route("/dd.xml", GetParam().route);
    try
    {
        upnp::find_ovrinio_device(location(server, "/dd.xml"), quickLimits());
        // Reached only if the fetch returned; without this a missing exception would let the case
        // pass.
        ADD_FAILURE() << "no error";
    }
    catch (const std::exception& e)
    {
        EXPECT_STREQ(e.what(), GetParam().error);
    }
}

// The cases fail at successive stages: status line and headers, body, time limit, XML parsing, and
// finally recognition, where the router's description parses well but holds no element of this
// system. HugeHeaders never sends the empty line that ends the headers, so 64 KiB of them counts
// as an invalid response, not as a large one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DescriptionFetchFailure,
    ::testing::Values(
        FailureCase{"NotFound", {"HTTP/1.1 404 Not Found\r\n\r\n"}, "response code: 404"},
        FailureCase{"NotHttp", {"SSH-2.0-OpenSSH\r\n\r\n"}, "invalid response"},
        FailureCase{"EmptyBody", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, "read error: no content"},
        FailureCase{"HugeBody", {LoopbackHttpServer::ok(std::string(300 * 1024, 'x'))}, "response too large"},
        FailureCase{
            "HugeHeaders", {"HTTP/1.1 200 OK\r\nX: " + std::string(64 * 1024, 'x')}, "invalid response"},
        FailureCase{"Slow", {"", Mode::neverAnswer}, "request timed out"},
        FailureCase{"NotXml", {LoopbackHttpServer::ok("{\"json\": true}")}, "expected <"},
        FailureCase{
            "Router", {LoopbackHttpServer::ok(descriptions::router())}, "not a ovrinio endpoint device"}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes a port from a server that is then destroyed, so that nothing listens there when the fetch
// connects. Only the exception type is checked, not its text.
TEST(DescriptionFetch, RefusedConnectionFails)
{
    int port = 0;
    {
        LoopbackHttpServer closed;
        port = closed.port();
    }
    EXPECT_THROW(
        upnp::find_ovrinio_device("http://127.0.0.1:" + std::to_string(port) + "/dd.xml", quickLimits()),
        std::runtime_error);
}

// Of four listed icons, one loads; one times out, one has no route and one has an empty body. Each
// failure costs only that icon, never the device or the icons after it.
TEST(DeviceCompletion, SetsTheUsnAndKeepsTheDeviceWhenIconsFail)
{
    LoopbackHttpServer server;
    // The icon URLs are paths only, so they have to be resolved against the description's location
    // to reach this server.
    server.route("/dd.xml",
                 {LoopbackHttpServer::ok(descriptions::wrap(
                     descriptions::kNames + "    <iconList>\n"
                                            "      "
                                            "<icon><mimetype>image/png</mimetype><width>48</"
                                            "width><height>48</height><url>/a.png</url></icon>\n"
                                            "      "
                                            "<icon><mimetype>image/png</mimetype><width>96</"
                                            "width><height>96</height><url>/slow.png</url></icon>\n"
                                            "      "
                                            "<icon><mimetype>image/jpeg</mimetype><width>9</width><height>9</"
                                            "height><url>/gone.jpg</url></icon>\n"
                                            "      "
                                            "<icon><mimetype>image/png</mimetype><width>1</width><height>1</"
                                            "height><url>/empty.png</url></icon>\n"
                                            "    </iconList>\n"
                                            "    <ov:x_port>6000</ov:x_port>\n"))});
    server.route("/a.png", {LoopbackHttpServer::ok("PNGDATA", "image/png")});
    server.route("/slow.png", {"", Mode::neverAnswer});
    server.route("/empty.png", {"HTTP/1.1 200 OK\r\n\r\n"});

    auto device = upnp::complete_device(upnp::find_ovrinio_device(location(server, "/dd.xml"), quickLimits()),
                                        "uuid:dev-1::upnp:rootdevice", quickLimits());
    EXPECT_EQ(device->usn, "uuid:dev-1::upnp:rootdevice");
    ASSERT_EQ(device->icons.size(), 1u);
    EXPECT_EQ(device->icons[0].data, "PNGDATA");
    EXPECT_EQ(device->icons[0].mimetype, "image/png");
    // The width comes from the description's icon entry; "PNGDATA" is no real image that could
    // supply it.
    EXPECT_EQ(device->icons[0].width, 48);
    // This icon is listed after the slow one, so a request for it shows that a timeout does not
    // end the list; a count of one shows no retry.
    EXPECT_EQ(server.requestsFor("/gone.jpg"), 1);
    const auto requests = server.requests();
    EXPECT_NE(
        std::find_if(
            requests.begin(), requests.end(),
            [](const std::string& r)
            { return r.find("GET /gone.jpg HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: image/jpeg\r\n") == 0; }),
        requests.end());
}

} // namespace
