// The TCP transport's older scanner: its request, its reading of descriptions, and scans against a
// responder on a loopback port of its own.

#include "LoopbackHttpServer.h"
#include "PluginLogLines.h"
#include "SsdpResponder.h"

#include "LegacyScanner.h"
#include "SsdpResponseBuffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace
{
using ovrinio::testing::LoopbackHttpServer;
using ovrinio::testing::SsdpResponder;
using namespace std::chrono_literals;

// The whole request is compared as one string, so header order, the missing blank after each colon
// and the closing empty line are all fixed by it. ReportsTheDevicesOfEveryInterfaceOnce compares
// the datagram that arrives at the responder with the result of the same function.
TEST(LegacyScanner, SearchRequestPutsTheTargetBeforeManAndMx)
{
    EXPECT_EQ(ovrinio::legacy::searchRequest("upnp:rootdevice", 3),
              "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nST:upnp:rootdevice\r\n"
              "MAN:\"ssdp:discover\"\r\nMX:3\r\n\r\n");
}

struct LegacyCase
{
    const char* name;
    // Markup pasted inside the device element. Its prefixes get their meaning from the
    // declarations on the root that the test body wraps around it.
    std::string deviceChildren;
    bool found;
    // Checked for refused descriptions too: a case with found false still expects this output to
    // be empty.
    const char* connection = "";
    // Can be filled although the device is refused ("Hall"), and stays empty when the port element
    // comes before friendlyName.
    const char* friendlyName = "";
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// output instead of a byte dump of the struct.
void PrintTo(const LegacyCase& c, std::ostream* os)
{
    *os << c.name;
}

class LegacyDescription : public ::testing::TestWithParam<LegacyCase>
{
};

TEST_P(LegacyDescription, ReportsFirstGenerationDevices)
{
    const auto& c = GetParam();
    // The root declares the prefix as NM and its URN in capitals, while the cases write nm:. The
    // Features case therefore passes only if the parser ignores case there, which strict XML
    // namespace matching would not do.
    const std::string body = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\" "
                             "xmlns:NM=\"URN:SCHEMAS-OVRIN-COM:NETWORKMODULE-1-0\" "
                             "xmlns:ov=\"urn:schemas-halvex-com:ovrinio:1\"><device>" +
                             c.deviceChildren + "</device></root>";
    juce::String connection;
    juce::String name;
    EXPECT_EQ(ovrinio::legacy::parseDescription(body, "10.0.0.9", connection, name), c.found);
    EXPECT_EQ(connection, c.connection);
    EXPECT_EQ(name, c.friendlyName);
}

// A features element counts only if its whole text has the expected form, so "x OvrinIO-5000" and
// "OvrinIO-5000x" are passed over and x_port supplies 6000. Port 70000 is above 65535, and with an
// empty x_port beside it no port is left. The prefix must be declared on the root: the same
// namespace declared on the x_port element itself does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyDescription,
    ::testing::Values(
        LegacyCase{"Features",
                   "<friendlyName> Kitchen </friendlyName><nm:X_FEATURES>OvrinIO-5000</nm:X_FEATURES>", true,
                   "TCP:10.0.0.9:5000", "Kitchen"},
        LegacyCase{"PortBeforeTheName", "<ov:x_port> 6000 </ov:x_port><friendlyName>Kitchen</friendlyName>",
                   true, "TCP:10.0.0.9:6000"},
        LegacyCase{"MalformedFeaturesAreSkipped",
                   "<nm:x_features>x OvrinIO-5000</nm:x_features><nm:x_features>OvrinIO-5000x</nm:x_features>"
                   "<ov:x_port>6000</ov:x_port>",
                   true, "TCP:10.0.0.9:6000"},
        LegacyCase{"PortOutOfRangeIsRefused",
                   "<nm:x_features>OvrinIO-70000</nm:x_features><ov:x_port></ov:x_port>", false},
        LegacyCase{"PrefixDeclaredOnTheDeviceOnly",
                   "<q:x_port xmlns:q=\"urn:schemas-halvex-com:ovrinio:1\">6000</q:x_port>", false},
        LegacyCase{"NoPrefix", "<x_port>6000</x_port>", false},
        LegacyCase{"SecondGenerationIsNotForThisScanner", "<friendlyName>Hall</friendlyName>", false, "",
                   "Hall"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BufferCase
{
    const char* name;
    // Fed in this order to one buffer, so bytes left over from one datagram are continued by the
    // next.
    std::vector<std::string> datagrams;
    /** Per completed response: its ST, USN and LOCATION fields, joined by "|". */
    std::vector<std::string> responses;
    // The bytes the buffer must still hold after the last datagram, compared exactly.
    std::string pending;
};

void PrintTo(const BufferCase& c, std::ostream* os)
{
    *os << c.name;
}

class LegacyResponses : public ::testing::TestWithParam<BufferCase>
{
};

// One buffer takes all datagrams of a case, and the responses that each add returns are gathered
// in order. A response may thus be completed by a later datagram than the one that began it.
TEST_P(LegacyResponses, TakesDatagramsApartAsBytes)
{
    const auto& c = GetParam();
    ovrinio::legacy::SsdpResponseBuffer buffer;
    std::vector<std::string> responses;
    for (const auto& datagram : c.datagrams)
        for (const auto& response : buffer.add(datagram.data(), datagram.size()))
        {
            // An absent header reads as "-" and a present but empty one as nothing, so the two
            // stay distinct: "b||-" means ST is b, USN is there without a value, and LOCATION is
            // missing.
            const auto field = [&](const char* name)
            {
                // The lookup uses capitals while kReply sends "st" and "Usn ", so the cases also
                // require names to be found whatever their case and with the blank before the
                // colon removed.
                const auto found = response.headers.find(name);
                return found != response.headers.end() ? found->second : std::string("-");
            };
            responses.push_back(field("ST") + "|" + field("USN") + "|" + field("LOCATION"));
        }
    EXPECT_EQ(responses, c.responses);
    EXPECT_EQ(buffer.pending(), c.pending);
}

// SplitOverTwoDatagrams cuts this after 30 bytes. The status line with its CR LF takes 17, so the
// cut falls 13 bytes into the next line, between "st: upnp:root" and "device".
const std::string kReply =
    "HTTP/1.1 200 OK\r\nst: upnp:rootdevice\r\nUsn : u1\r\nLOCATION:http://10.0.0.9:80/d\r\n\r\n";

// Text before a status line is dropped once a response start follows it: "noise " and the line
// break with a blank before the last "HTTP/1.1 20" vanish, while the NOTIFY text, with no response
// after it, stays pending. In the zero-byte case the explicit length 22 keeps the zero inside the
// string; 19 bytes precede it, and those are what remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyResponses,
    ::testing::Values(
        BufferCase{"OneReply", {kReply}, {"upnp:rootdevice|u1|http://10.0.0.9:80/d"}, ""},
        BufferCase{"SplitOverTwoDatagrams",
                   {kReply.substr(0, 30), kReply.substr(30)},
                   {"upnp:rootdevice|u1|http://10.0.0.9:80/d"},
                   ""},
        BufferCase{"TwoInOneWithTextBetween",
                   {kReply + "noise " + kReply + "\r\n HTTP/1.1 20"},
                   {"upnp:rootdevice|u1|http://10.0.0.9:80/d", "upnp:rootdevice|u1|http://10.0.0.9:80/d"},
                   "HTTP/1.1 20"},
        BufferCase{"TextWithoutAResponseStays", {"NOTIFY * HTTP/1.0\r\n"}, {}, "NOTIFY * HTTP/1.0\r\n"},
        BufferCase{
            "LoneCrAndLfEndLinesALaterLineWins", {"HTTP/1.1 200\rST: a\nST: b\r\nUSN\r\n\r\n"}, {"b||-"}, ""},
        BufferCase{"BytesAfterAZeroAreDropped",
                   {std::string("HTTP/1.1 200\r\nST: a\0\r\n\r\n", 22)},
                   {},
                   "HTTP/1.1 200\r\nST: a"},
        // Bytes that are not UTF-8, a lead byte without its continuation last of all, stay bytes.
        BufferCase{"InvalidUtf8",
                   {"\xFF\xFE" + std::string("HTTP/1.1 200\r\nST: \xC3(\r\nUSN: \xF0\x9F\r\n\r\n\xE2")},
                   {"\xC3(|\xF0\x9F|-"},
                   "\xE2"}),
    [](const auto& info) { return std::string(info.param.name); });

// Turns the three callbacks into one ordered list of texts, so a test can check order and number
// together. The mutex lets callbacks arrive on another thread than the one that waits and reads. A
// listener must outlive the scanner that was given its address.
class Listener final : public ovrinio::IScanCallback
{
public:
    void scanStarted() override { add("started"); }
    void deviceFound(const juce::String& type, const juce::String& connection,
                     const juce::String& name) override
    {
        add((type + " " + connection + " " + name).toStdString());
    }
    void scanFinished() override { add("finished"); }

    // The predicate is tested before sleeping, so events that came in earlier are not missed.
    // Returns false if fewer than count events exist after ten seconds.
    bool waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    }
    std::vector<std::string> all()
    {
        // The copy is made under the lock, so the caller can compare it while further events
        // arrive.
        const std::lock_guard lock(mutex);
        return events;
    }

private:
    void add(const std::string& event)
    {
        {
            // The inner scope releases the mutex before the notification, so a woken waiter does
            // not run straight into a held lock.
            const std::lock_guard lock(mutex);
            events.push_back(event);
        }
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

/** The scanner's searches go to the responder's own port on loopback: no network namespace needed,
    and nothing leaves the machine. */
ovrinio::legacy::SearchDestination to(const SsdpResponder& responder)
{
    return {"127.0.0.1", responder.port()};
}

/** Serves a first-generation device "Kitchen" on port 6000; returns its description's location. */
std::string serveKitchen(LoopbackHttpServer& server)
{
    // friendlyName stands before the port element on purpose: with the port first, the parser
    // reports an empty name, as PortBeforeTheName shows.
    server.route("/dd.xml",
                 {LoopbackHttpServer::ok(
                     "<root xmlns:ov=\"urn:schemas-halvex-com:ovrinio:1\"><device>"
                     "<friendlyName>Kitchen</friendlyName><ov:x_port>6000</ov:x_port></device></root>")});
    return "http://127.0.0.1:" + std::to_string(server.port()) + "/dd.xml";
}

// The first two replies differ in USN but share one location, and the third is built for
// "ssdp:all". One reported device and one fetch are expected from all three.
TEST(LegacyScanner, ReportsTheDevicesOfEveryInterfaceOnce)
{
    LoopbackHttpServer server;
    const auto location = serveKitchen(server);
    SsdpResponder responder(SsdpResponder::Listening::loopbackPort);
    responder.setReplies({ovrinio::testing::ssdpReply(location, "uuid:k::upnp:rootdevice"),
                          ovrinio::testing::ssdpReply(location, "uuid:k2::upnp:rootdevice"),
                          ovrinio::testing::ssdpReply(location, "uuid:other", "ssdp:all")});

    // Declared outside the block so that it outlives the scanner. Leaving the block destroys the
    // scanner first and then the manager, and the complete list, with "finished" at its end, is
    // read after that.
    Listener listener;
    {
        const ovrinio::TcpDeviceConnectionManager manager({}, ovrinio::legacy::scannerFactory(to(responder)));
        const auto scanner = manager.createDeviceScanner(&listener, "");
        ASSERT_NE(scanner, nullptr);
        // An assertion rather than an expectation: searches()[0] below needs at least one received
        // search.
        ASSERT_TRUE(responder.waitForSearches(1, 5000));
        EXPECT_EQ(responder.searches()[0], ovrinio::legacy::searchRequest("upnp:rootdevice", 3));
        EXPECT_NE(responder.lastSearcherPort(), 1900);
        // Two events are "started" and the device, so the scanner is not destroyed before the
        // description has been fetched and read.
        ASSERT_TRUE(listener.waitFor(2));
    }
    EXPECT_THAT(listener.all(),
                ::testing::ElementsAre("started", "OvrinIO TCP:127.0.0.1:6000 Kitchen", "finished"));
    EXPECT_EQ(server.requestsFor("/dd.xml"), 1);
}

TEST(LegacyScanner, RepliesThatAreNotUtf8DoNotStopTheScan)
{
    LoopbackHttpServer server;
    // Fetched first because the valid reply, placed last in the list, must still lead to this
    // device after the broken ones.
    const auto location = serveKitchen(server);
    // Multi-byte sequences cut short, and a datagram that ends in a lead byte right after the
    // header block: decoded as UTF-8 text, such input is read past the bytes received.
    const std::string cut = "\xF0\x9F\x98";
    // The first reply is a complete response whose USN and LOCATION are cut short, the second is
    // 1400 lead bytes without any status line, and the third breaks off inside a header name. The
    // fourth is sound.
    SsdpResponder responder(SsdpResponder::Listening::loopbackPort);
    responder.setReplies({"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:" + cut +
                              "\r\nLOCATION: http://127.0.0.1:" + std::to_string(server.port()) + "/" + cut +
                              "\r\n\r\n\xF4",
                          std::string(1400, '\xE1'), "HTTP/1.1 200\r\nST" + cut,
                          ovrinio::testing::ssdpReply(location, "uuid:k::upnp:rootdevice")});

    // Created before the scanner, so its messages are collected from the start, whatever level the
    // logger had.
    const PluginLogLines log;
    Listener listener;
    {
        const ovrinio::TcpDeviceConnectionManager manager({}, ovrinio::legacy::scannerFactory(to(responder)));
        const auto scanner = manager.createDeviceScanner(&listener, "");
        ASSERT_NE(scanner, nullptr);
        ASSERT_TRUE(listener.waitFor(2));
    }
    EXPECT_THAT(listener.all(),
                ::testing::ElementsAre("started", "OvrinIO TCP:127.0.0.1:6000 Kitchen", "finished"));
    // The broken LOCATION points at this same server, so following it would show up here as a
    // second request.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(log.with("USN or LOCATION is not UTF-8"), ::testing::Not(::testing::IsEmpty()));
}

TEST(LegacyScanner, DeletedRightAwayStillStartsAndFinishesOnce)
{
    const SsdpResponder responder(SsdpResponder::Listening::loopbackPort);
    Listener listener;
    // The reset destroys the new scanner within the same statement. The list is read next without
    // waiting, so both events must have been delivered by the time the destructor returns.
    ovrinio::legacy::scannerFactory(to(responder))(&listener, "upnp:rootdevice").reset();
    EXPECT_THAT(listener.all(), ::testing::ElementsAre("started", "finished"));
}

} // namespace
