/*
 * Checks the text, folder, product and image helpers against exact expected results, mostly at
 * their edges: missing arguments, codes outside the table, empty or invalid patterns and zero
 * counts. The tests share no state, and the one that writes a file first redirects HOME so that
 * the file lands in a temporary folder. The expected strings fix the output formats character by
 * character, so a change of precision or line ending shows up here.
 */
#include "utils/app/ProductInfo.h"
#include "utils/folders/AppFolders.h"
#include "utils/graphics/BlankImage.h"
#include "utils/testsupport/TemporaryHome.h"
#include "utils/text/FloatArrayText.h"
#include "utils/text/RegexMatch.h"
#include "utils/text/ResultNames.h"
#include "utils/text/TextFormatter.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <regex>

namespace
{
TEST(TextFormatter, FillsNumberedPlaceholdersInTurn)
{
    EXPECT_EQ(TextFormatter("Save error : {1}").arg("disk full").text, "Save error : disk full");
    EXPECT_EQ(TextFormatter("Save error : {1}").arg("disk full").arg("unused").text, "Save error : disk full")
        << "an argument without a placeholder changes nothing";
    EXPECT_EQ(TextFormatter("{1} and {1}").arg(juce::String("x")).text, "x and x");
    EXPECT_EQ(TextFormatter("{1} of {2}").arg(3u).text, "3 of {2}") << "a missing argument stays visible";
    // 4294967295 is the largest 32-bit unsigned value, which a signed conversion would show as -1.
    // The first argument goes to {1} although {2} stands earlier in the text.
    EXPECT_EQ(TextFormatter("{2}/{1}").arg(4294967295u).arg("b").text, "b/4294967295");
    EXPECT_EQ(TextFormatter("{1}").arg("caf\xe9").text, juce::String(juce::CharPointer_UTF8("caf\xc3\xa9")))
        << "bytes are characters 0-255";
    // The first call moves next on to 2, so the second looks for {2} and finds none.
    EXPECT_EQ(TextFormatter("{1}").arg(juce::String("{1}")).arg("y").text, "{1}")
        << "a filled-in placeholder text is not filled again by a later number";

    TextFormatter chained("{1}{2}");
    chained.arg("a");
    EXPECT_EQ(chained.next, 2u);
}

TEST(ResultNames, NamesEveryCodeOfTheTableAndNothingElse)
{
    EXPECT_EQ(resultName(0), "velumo_io::Result_kOk");
    EXPECT_EQ(resultName(7), "velumo_io::Result_kChannelOverlap");
    EXPECT_EQ(resultName(11), "velumo_io::Result_kSamplerateNotSupported");
    // 13 is the last index of the table of 14 names, so 14 is the first code without one.
    EXPECT_EQ(resultName(13), "velumo_io::Result_kNoErrors");
    EXPECT_EQ(resultName(14), "");
    EXPECT_EQ(resultName(42), "");
    EXPECT_EQ(resultName(-1), "");
}

TEST(RegexMatch, WholeTextMustMatch)
{
    EXPECT_TRUE(matchesRegex("Line Out 2", "Line.*"));
    EXPECT_FALSE(matchesRegex("My Line Out", "Line.*"));
    EXPECT_TRUE(matchesRegex(juce::String(juce::CharPointer_UTF8("Sortie \xc3\xa9")), "Sortie ."))
        << "one wide character, not two bytes";
    // The two functions compile with different libraries, so an unclosed group throws a different
    // exception type from each.
    EXPECT_THROW(matchesRegex("x", "("), boost::regex_error);

    const auto matcher = make_regex_matcher("Line.*");
    ASSERT_TRUE(matcher);
    EXPECT_TRUE(matcher("Line Out 2"));
    EXPECT_FALSE(matcher("My Line Out"));
    EXPECT_FALSE(make_regex_matcher("")) << "empty pattern: empty function, matching everything";
    EXPECT_THROW(make_regex_matcher("("), std::regex_error);
}

TEST(FloatArrayText, WritesLikeAStreamWithPrecisionNine)
{
    const float values[] = {1.0f, 2.5f, 0.1f};
    EXPECT_EQ(formatFloatArray(values, 3), "[1 2.5 0.100000001]");
    EXPECT_EQ(formatFloatArray(values, 0), "");
    const float small[] = {1.0e-7f, -3.0f};
    EXPECT_EQ(formatFloatArray(small, 2), "[1.00000001e-07 -3]");
}

TEST(FloatArrayText, DumpWritesOneValuePerCrLfLineReplacingAnOlderFile)
{
    // Must exist before getAppFolder is called, so that the path is worked out from the temporary
    // HOME.
    testsupport::TemporaryHome home;
    const auto file = getAppFolder(AppFolder::wav).getChildFile("ir.txt");
    file.replaceWithText("older and longer content that must go");

    const float values[] = {0.5f, 1.0f};
    dumpFloatsToTextFile("ir", values, 2);
    EXPECT_EQ(file.loadFileAsString(), "0.5\r\n1\r\n");

    // The name ir.bin also leads to ir.txt, so the two lines written before must be gone.
    const float precise[] = {0.123456789f};
    dumpFloatsToTextFile("ir.bin", precise, 1);
    EXPECT_EQ(file.loadFileAsString(), "0.123457\r\n") << "extension replaced, six significant digits";
}

TEST(ProductInfo, NamesTheProductInBothForms)
{
    const auto info = getProductInfo();
    EXPECT_EQ(info.productIdentifier, "MOBK_Halvex");
    EXPECT_EQ(info.version, "1.2.5.8538");

    ProductInfo filled;
    getProductInfo(&filled);
    EXPECT_EQ(filled.productIdentifier, info.productIdentifier);
    getProductInfo(nullptr); // ignored
}

TEST(BlankImage, IsTransparentArgbOfTheGivenSize)
{
    // Unequal sides reveal a swapped width and height.
    const auto image = createBlankImage(7, 3);
    EXPECT_EQ(image.getWidth(), 7);
    EXPECT_EQ(image.getHeight(), 3);
    EXPECT_EQ(image.getFormat(), juce::Image::ARGB);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(image.getPixelAt(x, y).getARGB(), 0u);
}
} // namespace
