/*
 * Checks the text helpers that discovery is built on: cutting a message into lines, turning lines
 * into a header map, and reading locations and ports. The helpers are called directly with literal
 * strings, so no state is shared between tests. Unusable lines are dropped silently, while an
 * unusable location or port raises an exception whose type is part of what is checked.
 */
#include "DeviceDescription.h"
#include "Utility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// A line counts once its delimiter is seen, so "b" in the first input is lost. The CR before the
// LF goes with the trimming, and a line of blanks or a tab trims to nothing and is left out.
TEST(SplitLines, KeepsTerminatedTrimmedNonEmptyLines)
{
    EXPECT_THAT(utility::split_lines("a\r\nb", '\n'), ElementsAre("a"));
    EXPECT_THAT(utility::split_lines("a\r\n\r\nb\r\n", '\n'), ElementsAre("a", "b"));
    EXPECT_THAT(utility::split_lines("  x  \n\n\t\n", '\n'), ElementsAre("x"));
    EXPECT_THAT(utility::split_lines("no end", '\n'), IsEmpty());
}

TEST(ExtractHeaders, UpperCasesNamesTrimsAndKeepsTheFirst)
{
    // The split is at the first colon, so "usn:uuid:1::x" keeps the later ones in its value. A
    // line without a colon becomes a name with an empty value, and one without a name is dropped.
    // "location" folds to the same key as "Location " and loses to it.
    const auto headers = utility::extract_headers({"HTTP/1.1 200 OK", "Location : http://1.2.3.4:80/a ",
                                                   "location: second", ": no name", "usn:uuid:1::x"});
    EXPECT_THAT(headers, ElementsAre(Pair("HTTP/1.1 200 OK", ""), Pair("LOCATION", "http://1.2.3.4:80/a"),
                                     Pair("USN", "uuid:1::x")));
}

struct LocationCase
{
    const char* name;
    const char* location;
    // When false, host, port and path are placeholders that are not compared.
    bool valid;
    const char* host;
    int port;
    const char* path;
};

void PrintTo(const LocationCase& c, std::ostream* os)
{
    *os << c.name;
}

class Location : public ::testing::TestWithParam<LocationCase>
{
};

TEST_P(Location, IsTakenApartOrRefused)
{
    const auto& c = GetParam();
    if (!c.valid)
    {
        // The inner handler checks the message and then rethrows, because EXPECT_THROW must still
        // see the exception leave the block.
        EXPECT_THROW(
            {
                try
                {
                    upnp::parse_location(c.location);
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_STREQ(e.what(), "url malformed");
                    throw;
                }
            },
            std::runtime_error);
        return;
    }
    const auto url = upnp::parse_location(c.location);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.path, c.path);
}

// The host must be a numeric address and the port must be given; the scheme may be left out, but
// if present has to be http. 65616 is 65536 + 80, so a port cut down to 16 bits would wrongly pass
// as 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, Location,
    ::testing::Values(
        LocationCase{"WithScheme", "http://192.168.1.30:8080/dd.xml", true, "192.168.1.30", 8080, "/dd.xml"},
        LocationCase{"WithoutScheme", "192.168.1.30:8080/dd.xml", true, "192.168.1.30", 8080, "/dd.xml"},
        LocationCase{"NoPath", "http://10.0.0.1:49152", true, "10.0.0.1", 49152, ""},
        LocationCase{"HostName", "http://device.local:80/dd.xml", false, "", 0, ""},
        LocationCase{"NoPort", "http://10.0.0.1/dd.xml", false, "", 0, ""},
        LocationCase{"PortZero", "http://10.0.0.1:0/dd.xml", false, "", 0, ""},
        LocationCase{"PortBeyond16Bits", "http://10.0.0.1:65616/dd.xml", false, "", 0, ""},
        LocationCase{"BlankInPath", "http://10.0.0.1:80/a b", false, "", 0, ""},
        LocationCase{"CarriageReturnInPath", "http://10.0.0.1:80/a\rHost: x", false, "", 0, ""},
        LocationCase{"Empty", "", false, "", 0, ""},
        LocationCase{"OtherScheme", "https://10.0.0.1:443/dd.xml", false, "", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Leading blanks and text after the digits are ignored. Input that does not begin with a number
// gives invalid_argument; a number outside 1 to 65535 gives out_of_range, including one of twenty
// digits that no 64-bit integer can hold.
TEST(CheckedPort, ReadsTheLeadingNumberAndRefusesWhatIsNotAPort)
{
    EXPECT_EQ(utility::checked_port("5000"), 5000);
    EXPECT_EQ(utility::checked_port(" 65535abc"), 65535);
    EXPECT_EQ(utility::checked_port("0001"), 1);
    EXPECT_THROW(utility::checked_port("x5000"), std::invalid_argument);
    EXPECT_THROW(utility::checked_port(""), std::invalid_argument);
    EXPECT_THROW(utility::checked_port("0"), std::out_of_range);
    EXPECT_THROW(utility::checked_port("65536"), std::out_of_range);
    EXPECT_THROW(utility::checked_port("-80"), std::out_of_range);
    EXPECT_THROW(utility::checked_port("99999999999999999999"), std::out_of_range);
}

} // namespace
