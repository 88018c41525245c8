/*
 * Checks how device descriptions are turned into a device or an error, how deep XML nesting is
 * counted and how namespace prefixes are resolved. Two tables drive parameterized tests: one pairs
 * a body with the expected device or error text, the other pairs XML with its depth, which is also
 * measured on the tree rapidxml builds. Single tests cover the icon list, the point where the
 * search for fields stops, and namespaces.
 */
#include "Descriptions.h"

#include "DeviceDescription.h"

#include <rapidxml.hpp>

#include <gtest/gtest.h>

namespace
{
using namespace descriptions;

// Where the bodies are said to come from. The host and path must reappear in the device, while
// port 8080 must not: the device's port comes from the body.
const utility::URLDetails kUrl{"192.168.1.30", 8080, "/dd.xml"};

// One row of the table. The defaults describe the usual device, so a row names only what differs;
// a row with an error text leaves the remaining fields unused.
struct DescriptionCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::string body;
    const char* error; ///< empty: a device is expected
    std::uint32_t version = 0;
    std::uint16_t port = 0;
    const char* friendlyName = "Living room";
    const char* model = "HX-400";
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class Description : public ::testing::TestWithParam<DescriptionCase>
{
};

TEST_P(Description, DecidesKindAndPortOrFailsWithTheReason)
{
    const auto& c = GetParam();
    if (*c.error != '\0')
    {
        // Written out instead of EXPECT_THROW because the message is compared too; it tells which
        // check refused the body.
        try
        {
            upnp::parse_ovrinio_device(c.body, kUrl);
            ADD_FAILURE() << "no error; expected " << c.error;
        }
        catch (const std::exception& e)
        {
            EXPECT_STREQ(e.what(), c.error);
        }
        return;
    }
    const auto device = upnp::parse_ovrinio_device(c.body, kUrl);
    // Ends the test on null, since the lines below dereference the pointer.
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->version, c.version);
    EXPECT_EQ(device->port, c.port);
    EXPECT_EQ(device->friendlyName, c.friendlyName);
    EXPECT_EQ(device->manufacturer, "Halvex");
    EXPECT_EQ(device->model, c.model);
    EXPECT_EQ(device->host, "192.168.1.30");
    EXPECT_EQ(device->url.path, "/dd.xml");
}

// Opening tags only, never closed. The rows using it still expect the nesting error, so depth has
// to be checked before the parser can complain about missing end tags.
std::string nested(int depth, const std::string& tag = "<a>")
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += tag;
    return text;
}

// Has no modelName, for the rows that fall back to modelNumber or end with an empty model.
const std::string kNoModel =
    "    <friendlyName>Kitchen</friendlyName>\n    <manufacturer>Halvex</manufacturer>\n";

// Rows worth knowing before a change: a features element wins even when a port element stands
// before it, giving 5000 and not 50051. The 87000 "<1>" tags make 261000 bytes and must fail on
// depth, while 300 * 1024 = 307200 blanks must fail on size, so the size limit has to lie between
// the two. The text "stoi" is the message of libstdc++'s std::stoi, so that row depends on the
// standard library in use.
INSTANTIATE_TEST_SUITE_P(
    Cases, Description,
    ::testing::Values(
        DescriptionCase{"FeaturesGiveFirstGeneration", firstGenerationFeatures(), "", 1, 5000},
        DescriptionCase{
            "FeaturesWinOverPortElements",
            wrap(kNames +
                 "    <ep:x_port>50051</ep:x_port>\n    <nm:x_features>OvrinIO-5000</nm:x_features>\n"),
            "", 1, 5000},
        DescriptionCase{
            "FeaturesWithOtherTextFail",
            wrap(kNames +
                 "    <nm:X_Features>OvrinIO-5000x</nm:X_Features>\n    <ov:x_port>6000</ov:x_port>\n"),
            "X_Features value malformed"},
        DescriptionCase{"FeaturesWithoutDigitsFail", firstGenerationFeatures("OvrinIO-"),
                        "X_Features value malformed"},
        DescriptionCase{"FeaturesPortBeyond16BitsIsRefused", firstGenerationFeatures("OvrinIO-70000"),
                        "port out of range: 70000"},
        DescriptionCase{"FirstGenerationPortElement", wrap(kNames + "    <ov:x_port>6000</ov:x_port>\n"), "",
                        1, 6000},
        DescriptionCase{"SecondGenerationPortInCapitals", secondGeneration(), "", 2, 50051},
        DescriptionCase{"SecondGenerationPortZeroIsRefused", secondGeneration("0"), "port out of range: 0"},
        DescriptionCase{"PortElementInAnotherNamespaceIsIgnored",
                        wrap(kNames + "    <xx:x_port>50051</xx:x_port>\n",
                             " xmlns:xx=\"urn:schemas-halvex-com:endpoint2\""),
                        "not a ovrinio endpoint device"},
        DescriptionCase{"PrefixDeclaredOnTheDeviceElementCounts",
                        "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device "
                        "xmlns:q=\"urn:schemas-halvex-com:endpoint\">" +
                            kNames + "<q:X_PORT>7000</q:X_PORT></device></root>",
                        "", 2, 7000},
        DescriptionCase{"DefaultNamespaceOfTheMaker",
                        "<root xmlns=\"urn:schemas-halvex-com:endpoint\"><device>" + kNames +
                            "<x_port>7001</x_port></device></root>",
                        "", 2, 7001},
        DescriptionCase{"NoModelGivesAnEmptyModel", wrap(kNoModel + "    <ov:x_port>6000</ov:x_port>\n"), "",
                        1, 6000, "Kitchen", ""},
        DescriptionCase{
            "ModelNumberWhenNoModelName",
            wrap(kNoModel + "    <modelNumber>7</modelNumber>\n    <ov:x_port>6000</ov:x_port>\n"), "", 1,
            6000, "Kitchen", "7"},
        DescriptionCase{"EmbeddedDeviceSuppliesAnEmptyName",
                        wrap("    <friendlyName></friendlyName>\n    <manufacturer>Halvex</manufacturer>\n"
                             "    <modelName>HX-400</modelName>\n"
                             "    <deviceList><device><friendlyName>Living room</friendlyName>"
                             "<ep:X_PORT>50051</ep:X_PORT></device></deviceList>\n"),
                        "", 2, 50051},
        DescriptionCase{"ByteOrderMarkIsSkipped", "\xEF\xBB\xBF" + secondGeneration(), "", 2, 50051},
        DescriptionCase{"RouterIsNotADevice", router(), "not a ovrinio endpoint device"},
        DescriptionCase{"MissingManufacturer",
                        wrap("    <friendlyName>x</friendlyName>\n    <ov:x_port>1</ov:x_port>\n"),
                        "device friendlyName, manufacturer or modelName not found"},
        DescriptionCase{"NotXml", "Hello, world", "expected <"},
        DescriptionCase{"NestedTooDeeply", nested(100), "description nested too deeply"},
        // Names no XML name starts with, which the parser takes all the same, under the body limit.
        DescriptionCase{"DigitNamesNestedTooDeeply", nested(87000, "<1>"), "description nested too deeply"},
        DescriptionCase{"QuotedNamesHideNesting", "<a\">" + nested(100, "<b>") + "<c\">",
                        "description nested too deeply"},
        DescriptionCase{"TooLarge", wrap(kNames + std::string(300 * 1024, ' ')), "description too large"},
        DescriptionCase{
            "IconWithoutWidthFailsTheFetch",
            wrap(kNames +
                 "    <iconList><icon><mimetype>image/png</mimetype><height>48</height><url>/i.png</url>"
                 "</icon></iconList>\n    <ov:x_port>6000</ov:x_port>\n"),
            "stoi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Description, ListsTheIconsOfTheFirstIconList)
{
    const auto device =
        upnp::parse_ovrinio_device(wrap(kNames + "    <iconList>\n"
                                                 "      "
                                                 "<icon><mimetype>image/png</mimetype><width>48</"
                                                 "width><height>48</height><url>/a.png</url></icon>\n"
                                                 "      "
                                                 "<icon><mimetype>image/jpeg</mimetype><width>120</"
                                                 "width><height>96</height><url>/b.jpg</url></icon>\n"
                                                 "    </iconList>\n"
                                                 "    <ov:x_port>6000</ov:x_port>\n"),
                                   kUrl);
    // Stops the test on a wrong count, so that index 1 below exists.
    ASSERT_EQ(device->iconList.size(), 2u);
    EXPECT_EQ(device->iconList[1].url, "/b.jpg");
    // Width and height differ, 120 and 96, so swapping them would show; the second icon is checked
    // because reading the first one twice would show there.
    EXPECT_EQ(device->iconList[1].width, 120);
    EXPECT_EQ(device->iconList[1].height, 96);
    EXPECT_EQ(device->iconList[1].mimetype, "image/jpeg");
}

TEST(Description, StopsAtTheFeaturesElementSoALaterNameIsNotRead)
{
    // The search stops at the node holding the features element; its name comes later in document
    // order only through an embedded device, which is not reached.
    const auto body =
        wrap("    <manufacturer>Halvex</manufacturer>\n"
             "    <nm:X_Features>OvrinIO-5000</nm:X_Features>\n"
             "    <deviceList><device><friendlyName>Later</friendlyName></device></deviceList>\n");
    // The body has no friendlyName before the features element, and the exception shows that the
    // embedded "Later" was not used instead. Only the type is checked, not the message.
    EXPECT_THROW(upnp::parse_ovrinio_device(body, kUrl), std::runtime_error);
}

// A text and the deepest element nesting expected for it; siblings do not add up, so
// "<a/><b/><c></c>" has depth 1.
struct DepthCase
{
    const char* name;
    const char* xml;
    std::size_t depth;
};

void PrintTo(const DepthCase& c, std::ostream* os)
{
    *os << c.name;
}

class NestingDepth : public ::testing::TestWithParam<DepthCase>
{
};

/** Deepest element nesting of the tree rapidxml builds. */
std::size_t treeDepth(const rapidxml::xml_node<char>& node)
{
    // Stays 0 for a node without element children; text and CDATA nodes are not counted.
    std::size_t deepest = 0;
    for (const auto* child = node.first_node(); child != nullptr; child = child->next_sibling())
        if (child->type() == rapidxml::node_element)
            deepest = std::max(deepest, 1 + treeDepth(*child));
    // For "<a><b><c/></b></a>" the calls return 0 for c, 1 for b and 2 for a, and the document
    // itself gives 3.
    return deepest;
}

// Compares the scan and the parser with the same number, so a wrong row fails too, and a change in
// either that makes them disagree is noticed.
TEST_P(NestingDepth, CountsWhatTheParserWouldNest)
{
    const auto& c = GetParam();
    EXPECT_EQ(xmlns::nesting_depth(c.xml), c.depth);
    // The parser itself is the reference: it builds exactly that nesting.
    std::string text = c.xml;
    // Declared after the text, which the parser modifies in place and the nodes point into, so the
    // text is destroyed last.
    rapidxml::xml_document<char> document;
    document.parse<0>(text.data());
    EXPECT_EQ(treeDepth(document), c.depth);
}

// Each row holds something that could mislead a plain count of brackets. In
// "<a>/><a>/><a>/></a></a></a>" the "/>" is text after a complete start tag and closes nothing, so
// the depth is 3. In the comment and CDATA row the inner tags are not elements, which leaves 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, NestingDepth,
    ::testing::Values(DepthCase{"Flat", "<a/><b/><c></c>", 1}, DepthCase{"Nested", "<a><b><c/></b></a>", 3},
                      DepthCase{"SlashInAttribute", "<a x=\"/\"><b x='/>'><c/></b></a>", 3},
                      DepthCase{"TextWithGreaterThan", "<a>/><a>/><a>/></a></a></a>", 3},
                      DepthCase{"CommentsAndCdata", "<a><!-- <b><b> --><![CDATA[<c><c>]]></a>", 1},
                      DepthCase{"Declaration", "<?xml version=\"1.0\"?><!DOCTYPE a><a><b/></a>", 2},
                      DepthCase{"ByteOrderMark", "\xEF\xBB\xBF<a><b/></a>", 2},
                      // Whatever the parser takes for a name counts, XML name or not.
                      DepthCase{"DigitAndPunctuationNames", "<1><-><.x><\xC3\xA9/></.x></-></1>", 4},
                      DepthCase{"QuoteInAName", "<a\"><b><c/></b></a\">", 3},
                      DepthCase{"QuoteAsAnAttributeName", "<a \"='>'><b><c/></b></a>", 3},
                      // Markup the parser skips whole, end tags inside it included.
                      DepthCase{"EndTagsInAProcessingInstruction", "<a><?p > </a></a> ?><b><c/></b></a>", 3},
                      DepthCase{"EndTagsInADoctypeSubset", "<a><!DOCTYPE x [ </a></a> ]><b><c/></b></a>", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The prefix p is bound twice, to P1 on the root and to P2 on p:a, so that the nearest declaration
// has to win.
TEST(XmlNamespaces, ResolvesPrefixesThroughTheAncestors)
{
    std::string text = "<r xmlns='d' xmlns:p='P1'><p:a xmlns:p='P2'><p:b/></p:a><p:c/><e/><q:f/></r>";
    rapidxml::xml_document<char> document;
    document.parse<0>(text.data());
    const auto* root = document.first_node();
    const auto* a = root->first_node("p:a");
    // p:b declares nothing itself and takes P2 from its parent.
    EXPECT_EQ(xmlns::namespace_uri(*a->first_node()), "P2");
    // p:c stands beside p:a, not inside it, so the inner binding must not reach it.
    EXPECT_EQ(xmlns::namespace_uri(*root->first_node("p:c")), "P1");
    // Without a prefix the default namespace of the root applies.
    EXPECT_EQ(xmlns::namespace_uri(*root->first_node("e")), "d");
    // q is declared nowhere; the result is empty, not the default namespace.
    EXPECT_EQ(xmlns::namespace_uri(*root->first_node("q:f")), "");
    EXPECT_EQ(xmlns::local_name(*a), "a");
    EXPECT_EQ(xmlns::prefix(*a), "p");
}

} // namespace
