/*
 * Feeds small XML texts to ParseXML and checks its result code and the reports it makes to a
 * callback. The helpers build a document from the inside out: firSet or fiirSet makes a
 * coefficient set, channel wraps sets, and document wraps channels in the root and Mera elements.
 * RecordingCallback keeps what it is told, in order, and can refuse one report. One parameterized
 * test pairs broken or unusual documents with their codes, and the single tests after it cover
 * report order, number reading, refusal, unwanted reports and text limits.
 */
#include "FilterSetXml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ovrin::parser::FIIR;

namespace
{
// Keeps a null pointer apart from an empty string, so tests can tell an absent attribute from an
// empty one. Building a std::string from null would be undefined.
std::optional<std::string> text(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

/** Records every report in order; refuses the report named by refuseAt. */
class RecordingCallback : public IFIIRCallback
{
public:
    // position is the channel's place in the document, counted from 0, while number comes from its
    // Number attribute. They can differ: the first channel in ReportsTheDocumentInOrder has
    // position 0 and number 3.
    struct Channel
    {
        unsigned position;
        std::optional<std::string> name;
        unsigned number;
        float gain, delay, maxGain;
        int subwoofer;
        float xover;
    };
    struct Set
    {
        unsigned channel, fs;
        bool minPhase;
        std::vector<float> taps;
        std::vector<SSection> sections;
        std::optional<std::string> extra;
    };

    explicit RecordingCallback(unsigned wants = Wants_All) : wants_(wants) {}

    unsigned IFIIRCallback_Wants() const override { return wants_; }

    bool IFIIRCallback_FilterInfo(const char* projectName, const char* technology, unsigned channelCount,
                                  const char* creationDate, const char* creator, const char* creatorVersion,
                                  const char* fileName, const char* numberRepresentation) override
    {
        // The entry is recorded before the answer is given, so a refused report is still the last
        // one in order.
        order.push_back("info");
        // Tests read these by index: 0 is the project name, 1 the technology, 2 the creation date
        // and 3 the creator. channelCount is a number and is kept apart.
        info = {text(projectName),    text(technology), text(creationDate),        text(creator),
                text(creatorVersion), text(fileName),   text(numberRepresentation)};
        this->channelCount = channelCount;
        return refuseAt != "info";
    }

    bool IFIIRCallback_ChannelInfo(unsigned channel, const char* name, unsigned number, float gaindB,
                                   float delayMs, float maxFilterGaindB, int subwoofer,
                                   float xoverFreq) override
    {
        // The entry uses the position, so the second channel is "channel 1" whatever its number. A
        // set's entry carries its channel, so two sets of the first channel are both "set 0".
        order.push_back("channel " + std::to_string(channel));
        channels.push_back(
            {channel, text(name), number, gaindB, delayMs, maxFilterGaindB, subwoofer, xoverFreq});
        return refuseAt != order.back();
    }

    bool IFIIRCallback_FilterData(unsigned channel, unsigned fs, bool minPhase, const float* taps,
                                  unsigned tapCount, const SSection* sections, unsigned sectionCount,
                                  const char* extra) override
    {
        order.push_back("set " + std::to_string(channel));
        // The arrays are copied, so the checks do not depend on how long the parser's pointers
        // stay valid. A count of 0 gives an empty vector.
        sets.push_back({channel, fs, minPhase, std::vector<float>(taps, taps + tapCount),
                        std::vector<SSection>(sections, sections + sectionCount), text(extra)});
        return refuseAt != order.back();
    }

    std::string refuseAt;
    std::vector<std::string> order;
    std::vector<std::optional<std::string>> info;
    unsigned channelCount = 0;
    std::vector<Channel> channels;
    std::vector<Set> sets;

private:
    unsigned wants_;
};

// meraAttributes goes straight after the element name, so it must begin with a space when it is
// not empty.
std::string document(const std::string& channels, const std::string& meraAttributes = "")
{
    return "<?xml version=\"1.0\"?>\n<Ovrin xmlns=\"urn:x\" CreationTime=\"1\">\n <Mera" + meraAttributes +
           ">" + channels + "</Mera>\n</Ovrin>\n";
}

// taps and count are given separately so that they can disagree, and count is text so that it can
// be negative or too large for an integer. attributes needs a leading space.
std::string firSet(const std::string& taps, const std::string& count,
                   const std::string& attributes = " Fs=\"48000\"", const std::string& topology = "FIR")
{
    return "<Coefficients Topology=\"" + topology + "\"" + attributes + "><FIR NbrOfTaps=\"" + count +
           "\"><taps>" + taps + "</taps></FIR></Coefficients>";
}

std::string fiirSet(const std::string& sections, const std::string& count)
{
    return "<Coefficients Topology=\"FIIR\" Fs=\"48000\"><FIR NbrOfTaps=\"1\"><taps>[1 ]</taps></FIR>"
           "<IIR NbrOfSections=\"" +
           count + "\">" + sections + "</IIR></Coefficients>";
}

std::string channel(const std::string& sets)
{
    return "<Channel Name=\"L\" Number=\"1\">" + sets + "</Channel>";
}

struct ResultCase
{
    const char* name;
    std::string xml;
    int expected;
};

void PrintTo(const ResultCase& value, std::ostream* out)
{
    *out << value.name;
}

class ParseResultTest : public ::testing::TestWithParam<ResultCase>
{
};

// Without a callback the document is checked as fully as for one that wants everything, so the two
// codes must be equal.
TEST_P(ParseResultTest, GivesItsCodeWithAndWithoutCallback)
{
    RecordingCallback callback;
    EXPECT_EQ(ParseXML(GetParam().xml.c_str(), &callback, "Ovrin"), GetParam().expected);
    EXPECT_EQ(ParseXML(GetParam().xml.c_str(), nullptr, "Ovrin"), GetParam().expected);
}

// Each opened element is closed again, so the text is well formed and its depth alone makes it
// fail.
std::string deeplyNested(int depth)
{
    std::string xml = "<Ovrin><Mera><Channel>";
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    return xml + "</Channel></Mera></Ovrin>";
}

// The numbers are read in the order a1, a2, b0, b1, so here a1 = 0.5, a2 = 0.25, b0 = 1 and b1 =
// 2.
const std::string section4 = "<section>[0.5 0.25 1 2 ]</section>";

// Taps and sections are counted by different rules. Taps must reach their count and may exceed it:
// four for 3 pass, two for 3 fail. Sections must match exactly: one or three for 2 fail. Tap
// numbers are split at blanks, not at commas or line breaks, so [1,2,3] falls short of 3.
// Non-blank text beside the sets is taken for a set without a topology, which gives
// Result_BadTopology. Counts such as 4000000000 or -1 must end in the ordinary error code.
INSTANTIATE_TEST_SUITE_P(
    Documents, ParseResultTest,
    ::testing::Values(
        ResultCase{"ElementNotClosed", "<Ovrin><Mera>", Result_ParseError},
        ResultCase{"TextBeforeRoot", "junk <Ovrin/>", Result_ParseError},
        ResultCase{"NestedTooDeeply", deeplyNested(100000), Result_ParseError},
        ResultCase{"RootNameIsCaseSensitive", "<ovrin><Mera><Channel/></Mera></ovrin>", Result_NoRoot},
        ResultCase{"OnlyByteOrderMarkAndBlanks", "\xEF\xBB\xBF  \n ", Result_NoRoot},
        ResultCase{"NoMera", "<Ovrin><mera/></Ovrin>", Result_NoMera},
        ResultCase{"MeraWithoutChannel", document(""), Result_NoChannel},
        ResultCase{"NoTopology", document("<Channel><Coefficients Fs=\"1\"/></Channel>"), Result_BadTopology},
        ResultCase{"TopologyIIR", document(channel(firSet("[1 ]", "1", "", "IIR"))), Result_BadTopology},
        ResultCase{"TopologyEmpty", document("<Channel><Coefficients Topology=\"\"/></Channel>"),
                   Result_BadTopology},
        ResultCase{"NonBlankTextAfterASet", document(channel(firSet("[1 ]", "1") + "x")), Result_BadTopology},
        ResultCase{"SetWithoutFIR", document(channel("<Coefficients Topology=\"FIR\"/>")), Result_NoFIR},
        ResultCase{"FIRWithoutTaps",
                   document(channel("<Coefficients Topology=\"FIR\"><FIR/></Coefficients>")), Result_NoFIR},
        ResultCase{"FIIRWithoutIIR",
                   document(channel("<Coefficients Topology=\"FIIR\"><FIR NbrOfTaps=\"0\">"
                                    "<taps/></FIR></Coefficients>")),
                   Result_NoIIR},
        ResultCase{"TooFewTaps", document(channel(firSet("[1 2 ]", "3"))), Result_TooFewTaps},
        ResultCase{"TapsSeparatedByCommas", document(channel(firSet("[1,2,3]", "3"))), Result_TooFewTaps},
        ResultCase{"TapsOnSeparateLines", document(channel(firSet("[1\n2\n3\n]", "3"))), Result_TooFewTaps},
        ResultCase{"EmptyTapsText", document(channel(firSet("", "1"))), Result_TooFewTaps},
        ResultCase{"HugeTapCount", document(channel(firSet("[1 2 3 ]", "4000000000"))), Result_TooFewTaps},
        ResultCase{"NegativeTapCount", document(channel(firSet("[1 ]", "-1"))), Result_TooFewTaps},
        ResultCase{"OverflowingTapCount", document(channel(firSet("[1 ]", "99999999999999999999"))),
                   Result_TooFewTaps},
        ResultCase{"MoreSectionsThanCounted", document(channel(fiirSet(section4 + section4 + section4, "2"))),
                   Result_BadSections},
        ResultCase{"FewerSectionsThanCounted", document(channel(fiirSet(section4, "2"))), Result_BadSections},
        ResultCase{"HugeSectionCount", document(channel(fiirSet(section4, "4000000000"))),
                   Result_BadSections},
        ResultCase{"SectionOfThreeNumbers", document(channel(fiirSet("<section>[1 2 3 ]</section>", "1"))),
                   Result_BadSections},
        ResultCase{"SectionWithoutText", document(channel(fiirSet("<section/>", "1"))), Result_BadSections},
        ResultCase{"FourTapsForThree", document(channel(firSet("[1 2 3 4 ]", "3"))), Result_Ok},
        ResultCase{"NoTapsNoText", document(channel(firSet("", "0"))), Result_Ok},
        ResultCase{"NoSectionsCountedNoneGiven", document(channel(fiirSet("", "0"))), Result_Ok},
        ResultCase{
            "FIRSetIgnoresItsIIR",
            document(channel("<Coefficients Topology=\"fir\"><FIR NbrOfTaps=\"1\"><taps>[1 ]</taps></FIR>"
                             "<IIR NbrOfSections=\"5\"/></Coefficients>")),
            Result_Ok},
        ResultCase{"ChannelWithoutCoefficients", document("<Channel Name=\"L\"/>"), Result_Ok},
        ResultCase{"SecondTopLevelElementIsTheRoot", "<Other/><Ovrin><Mera><Channel/></Mera></Ovrin>",
                   Result_Ok}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseXMLTest, ReportsTheDocumentInOrder)
{
    const std::string xml = document(
        "<Channel Name=\"L&amp;R\" Number=\"3\" GaindB=\"-1.5\" Delayms=\"2.25\" MaxFilterGaindB=\"6\" "
        "Subwoofer=\"0\" xoverFreq=\"80\">" +
            firSet("[0.5 -0.25 1e-3 ]", "3", " Fs=\"44100\" MinPhase=\"1\"") +
            "<Coefficients Topology=\"fiir2\" Fs=\"48000\"><FIR NbrOfTaps=\"2\"><taps>[1 2 ]</taps></FIR>"
            "<IIR NbrOfSections=\"2\"><section>[0.1 0.2 0.3 0.4 0.5 ]</section>"
            "<section>[-1 -2 -3 -4 ]</section></IIR><Extra>Delay=480;x=y</Extra></Coefficients>"
            "</Channel>\n  stray\n<Channel Name=\"Sub\" Number=\"\"/>",
        " ProjectName=\"Room\" Technology=\"Tech\" ChannelCount=\"7\" Creator=\"\"");
    RecordingCallback callback;
    ASSERT_EQ(ParseXML(xml.c_str(), &callback, "Ovrin"), Result_Ok);

    // The stray text takes position 1, which moves the Sub channel to position 2. Both sets belong
    // to the first channel and are named by its position 0, not by its number 3.
    EXPECT_THAT(callback.order,
                ::testing::ElementsAre("info", "channel 0", "set 0", "set 0", "channel 1", "channel 2"));
    EXPECT_EQ(callback.info[0], "Room");
    EXPECT_EQ(callback.info[1], "Tech");
    EXPECT_EQ(callback.info[2], std::nullopt) << "absent text attributes are null";
    EXPECT_EQ(callback.info[3], "") << "empty ones are empty";
    EXPECT_EQ(callback.channelCount, 7u) << "not compared with the channels";

    const auto& first = callback.channels[0];
    EXPECT_EQ(first.name, "L&R");
    EXPECT_EQ(first.number, 3u);
    EXPECT_FLOAT_EQ(first.gain, -1.5f);
    EXPECT_FLOAT_EQ(first.delay, 2.25f);
    EXPECT_FLOAT_EQ(first.maxGain, 6.0f);
    EXPECT_EQ(first.subwoofer, 0);
    EXPECT_FLOAT_EQ(first.xover, 80.0f);
    // The text between channels is a channel of its own, without attributes.
    EXPECT_EQ(callback.channels[1].name, std::nullopt);
    EXPECT_EQ(callback.channels[1].number, 0u);
    // Here -1 means that the attribute is absent; the first channel gives 0 and reads as 0.
    EXPECT_EQ(callback.channels[1].subwoofer, -1);
    EXPECT_EQ(callback.channels[2].number, 0u) << "an empty number reads as 0";

    const auto& fir = callback.sets[0];
    EXPECT_EQ(fir.fs, 44100u);
    EXPECT_TRUE(fir.minPhase);
    EXPECT_THAT(fir.taps, ::testing::ElementsAre(0.5f, -0.25f, 1e-3f));
    EXPECT_TRUE(fir.sections.empty());
    EXPECT_EQ(fir.extra, std::nullopt);

    const auto& fiir = callback.sets[1];
    EXPECT_EQ(fiir.fs, 48000u);
    EXPECT_FALSE(fiir.minPhase);
    EXPECT_THAT(fiir.taps, ::testing::ElementsAre(1.0f, 2.0f));
    ASSERT_EQ(fiir.sections.size(), 2u);
    EXPECT_FLOAT_EQ(fiir.sections[0].a1, 0.1f);
    EXPECT_FLOAT_EQ(fiir.sections[0].b1, 0.4f) << "the fifth number is ignored";
    EXPECT_FLOAT_EQ(fiir.sections[1].b0, -3.0f);
    EXPECT_EQ(fiir.extra, "Delay=480;x=y");
}

TEST(ParseXMLTest, NumbersReadTheirLongestValidPrefix)
{
    RecordingCallback callback;
    // 1.5abc reads as 1.5 and -2e1 as -20. x has no valid prefix, reads as 0 and still counts as a
    // tap, so the count of 3 is met.
    const std::string xml = document(channel(firSet("[ 1.5abc x -2e1 ]", "3")));
    ASSERT_EQ(ParseXML(xml.c_str(), &callback, "Ovrin"), Result_Ok);
    EXPECT_THAT(callback.sets[0].taps, ::testing::ElementsAre(1.5f, 0.0f, -20.0f));
}

TEST(ParseXMLTest, ARefusedReportStopsTheReadingAndKeepsEarlierReports)
{
    // The full order would be info, channel 0, set 0, channel 1, set 1, so each refused entry has
    // reports after it. Finding it last shows that the reading stopped there.
    const std::string xml = document(channel(firSet("[1 ]", "1")) + channel(firSet("[2 ]", "1")));
    for (const std::string refused : {"info", "channel 1", "set 0"})
    {
        RecordingCallback callback;
        callback.refuseAt = refused;
        EXPECT_EQ(ParseXML(xml.c_str(), &callback, "Ovrin"), Result_CallbackRefused) << refused;
        EXPECT_EQ(callback.order.back(), refused);
    }
}

TEST(ParseXMLTest, FailuresComeAfterTheReportsBeforeThem)
{
    RecordingCallback callback;
    // The missing channel is found after the Mera attributes have been reported, so a caller must
    // expect reports even from a document that fails.
    EXPECT_EQ(ParseXML(document("", " ProjectName=\"P\"").c_str(), &callback, "Ovrin"), Result_NoChannel);
    EXPECT_THAT(callback.order, ::testing::ElementsAre("info"));
}

TEST(ParseXMLTest, UnwantedReportsAreNeitherMadeNorChecked)
{
    // The coefficient set is broken, but nobody asked for coefficient sets.
    const std::string xml = document(channel("<Coefficients/>"));
    // The mask also leaves out the info report, so order begins with the channel.
    RecordingCallback channelsOnly(Wants_ChannelInfo);
    EXPECT_EQ(ParseXML(xml.c_str(), &channelsOnly, "Ovrin"), Result_Ok);
    EXPECT_THAT(channelsOnly.order, ::testing::ElementsAre("channel 0"));

    RecordingCallback everything;
    EXPECT_EQ(ParseXML(xml.c_str(), &everything, "Ovrin"), Result_BadTopology);
}

TEST(ParseXMLTest, TopologyIsMatchedByPrefixIgnoringCase)
{
    for (const char* topology : {"fiir", "FIIR2", "Fiir-x"})
    {
        // The set has no IIR element, which is an error for a FIIR set but not for a FIR set, so
        // Result_NoIIR shows how the topology was read.
        const std::string xml = document(channel("<Coefficients Topology=\"" + std::string(topology) +
                                                 "\"><FIR NbrOfTaps=\"0\"><taps/></FIR></Coefficients>"));
        EXPECT_EQ(ParseXML(xml.c_str(), nullptr, "Ovrin"), Result_NoIIR) << topology << " is a FIIR set";
    }
    const std::string fir = document(channel(firSet("[1 ]", "1", "", "fir")));
    EXPECT_EQ(ParseXML(fir.c_str(), nullptr, "Ovrin"), Result_Ok);
}

TEST(ParseXMLTest, WithoutRootNameTheFirstElementIsTheRoot)
{
    // The last hex escape ends at the opening bracket, which is not a hex digit, so the text
    // starts with exactly the three bytes of the UTF-8 byte order mark.
    const std::string xml = "\xEF\xBB\xBF<Anything><Mera><Channel/></Mera></Anything>";
    EXPECT_EQ(ParseXML(xml.c_str(), nullptr, nullptr), Result_Ok);
    EXPECT_EQ(ParseXML(xml.c_str(), nullptr, "Ovrin"), Result_NoRoot);
}

TEST(ParseXMLTest, ExtraTextIsCutTo1023Characters)
{
    const std::string extra(2000, 'e');
    RecordingCallback callback;
    const std::string xml =
        document(channel("<Coefficients Topology=\"FIR\"><FIR NbrOfTaps=\"0\"><taps/></FIR>"
                         "<Extra>" +
                         extra + "</Extra></Coefficients>"));
    ASSERT_EQ(ParseXML(xml.c_str(), &callback, "Ovrin"), Result_Ok);
    // The text is cut without an error: 2000 characters still give Result_Ok, and the first 1023
    // arrive.
    EXPECT_EQ(callback.sets[0].extra, extra.substr(0, 1023));
}

TEST(ParseXMLTest, TheCallersTextIsNotChanged)
{
    const std::string xml = document(channel(firSet("[1 2 ]", "2")));
    // The copy has its own characters, so it would show a parser that writes into the text it was
    // given.
    const std::string before = xml;
    ASSERT_EQ(ParseXML(xml.c_str(), nullptr, "Ovrin"), Result_Ok);
    EXPECT_EQ(xml, before);
    EXPECT_EQ(ParseXML(nullptr, nullptr, "Ovrin"), Result_ParseError);
}

} // namespace
