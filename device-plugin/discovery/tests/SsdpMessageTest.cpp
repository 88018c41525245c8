/*
 * Checks both ends of the discovery messages: the bytes of an outgoing search, and what the
 * receiver makes of an incoming datagram. The incoming side is a table of datagrams run through
 * parse_datagram, which returns either a message with type, location, USN and target or nothing.
 * No socket is opened, since the sender's address is passed in as text.
 */
#include "DiscoverySession.h"

#include <gtest/gtest.h>

namespace
{
TEST(SearchRequest, HasTheExactBytesOfTheSearch)
{
    const std::string expected = "M-SEARCH * HTTP/1.1\r\n"
                                 "HOST:239.255.255.250:1900\r\n"
                                 "MAN:\"ssdp:discover\"\r\n"
                                 "MX:4\r\n"
                                 "ST:upnp:rootdevice\r\n"
                                 "\r\n";
    EXPECT_EQ(upnp::search_request("upnp:rootdevice", {}), expected);
    EXPECT_EQ(expected.size(), 97u);
    EXPECT_NE(upnp::search_request("", {}).find("\r\nST:\r\n\r\n"), std::string::npos);
}

struct DatagramCase
{
    const char* name;
    std::string datagram;
    // False means that parse_datagram returns no message; the expectations below it are then not
    // looked at.
    bool delivered;
    upnp::NotificationType type = upnp::NotificationType::response;
    const char* location = "http://10.0.0.7:80/dd.xml";
    const char* target = "upnp:rootdevice";
};

void PrintTo(const DatagramCase& c, std::ostream* os)
{
    *os << c.name;
}

class Datagram : public ::testing::TestWithParam<DatagramCase>
{
};

TEST_P(Datagram, ReachesTheCallbacksOnlyWhenUsable)
{
    const auto& c = GetParam();
    const auto message = upnp::Receiver::parse_datagram(c.datagram.data(), c.datagram.size(), "10.0.0.7");
    // Must end the test on a mismatch: the checks further down dereference the message.
    ASSERT_EQ(message.has_value(), c.delivered);
    if (!message)
        return;
    EXPECT_EQ(message->type, c.type);
    EXPECT_EQ(message->location, c.location);
    // A literal suffices because the delivered cases all carry this USN.
    EXPECT_EQ(message->usn, "uuid:1");
    EXPECT_EQ(message->target, c.target);
}

const std::string kReply =
    "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nST: upnp:rootdevice\r\nUSN: uuid:1\r\n\r\n";

// A closing empty line is not required, but every line needs its line end: without one the USN
// line is lost, and the datagram is refused for lacking a USN. Announcements give their target in
// NT instead of ST. NTS decides between alive and byebye, and another value leaves the type at
// response. An empty LOCATION counts as present, a missing one does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Datagram,
    ::testing::Values(
        DatagramCase{"SearchReply", kReply, true},
        DatagramCase{
            "MixedCaseNames",
            "HTTP/1.1 200 OK\r\nLocation: http://10.0.0.7:80/dd.xml\r\nst:upnp:rootdevice\r\nUsn: uuid:1\r\n",
            true},
        DatagramCase{"SearchesAreNotReplies",
                     "M-SEARCH * HTTP/1.1\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nST: a\r\nUSN: uuid:1\r\n",
                     false},
        DatagramCase{"NoLocation", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:1\r\n", false},
        DatagramCase{"NoUsn",
                     "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nST: upnp:rootdevice\r\n",
                     false},
        DatagramCase{"NeitherStNorNt",
                     "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nUSN: uuid:1\r\n", false},
        DatagramCase{"UnterminatedLastLineIsLost",
                     "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nST: x\r\nUSN: uuid:1", false},
        DatagramCase{"AliveAnnouncement",
                     "NOTIFY * HTTP/1.1\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nNT: "
                     "upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: uuid:1\r\n",
                     true, upnp::NotificationType::alive},
        DatagramCase{"ByeBye",
                     "NOTIFY * HTTP/1.1\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nNT: "
                     "upnp:rootdevice\r\nNTS: ssdp:byebye\r\nUSN: uuid:1\r\n",
                     true, upnp::NotificationType::byebye},
        DatagramCase{"UnknownNtsCountsAsReply",
                     "NOTIFY * HTTP/1.1\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\nNT: "
                     "upnp:rootdevice\r\nNTS: ssdp:other\r\nUSN: uuid:1\r\n",
                     true},
        DatagramCase{"EmptyLocationStillReachesTheDeviceLayer",
                     "HTTP/1.1 200 OK\r\nLOCATION:\r\nST: upnp:rootdevice\r\nUSN: uuid:1\r\n", true,
                     upnp::NotificationType::response, ""},
        DatagramCase{"LocationOnAThirdHostIsIgnored",
                     "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.8:80/dd.xml\r\nST: upnp:rootdevice\r\nUSN: "
                     "uuid:1\r\n",
                     false},
        DatagramCase{"NoLineAtAll", "HTTP/1.1 200 OK", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Datagram, OnlyTheFirst4096BytesCount)
{
    std::string datagram = "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:1\r\n";
    // Blanks fill the datagram to exactly 4096 bytes, so the line break and the LOCATION line
    // start at the first byte beyond the limit. ST and USN lie within it, which leaves the missing
    // LOCATION as the reason for the refusal.
    datagram += std::string(4096 - datagram.size(), ' ');
    datagram += "\r\nLOCATION: http://10.0.0.7:80/dd.xml\r\n";
    EXPECT_FALSE(upnp::Receiver::parse_datagram(datagram.data(), datagram.size(), "10.0.0.7"));
}

} // namespace
