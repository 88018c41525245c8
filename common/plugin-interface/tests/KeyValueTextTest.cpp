/*
 * Checks the text form "key=value;key=value" in both directions: parsing into ordered pairs, typed
 * reading of the values, and writing them back. A table of texts is parsed and compared through
 * toString(), so one comparison covers order, spelling and values. Numbers are converted only when
 * a typed getter or setter is called, and a value that doesn't convert gives an empty optional
 * while the parse itself succeeds. The last test changes the process-wide locale and has to set it
 * back.
 */
#include <velumo_io/KeyValueText.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace velumo_io
{
namespace
{

TEST(KeyValueText, ParsesPairsInOrder)
{
    const auto pairs = KeyValueText::parse("NbrOfFIRTaps=1000;NbrOfIIRSections=30");
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(pairs->pairs(),
              (std::vector<KeyValueText::Pair>{{"NbrOfFIRTaps", "1000"}, {"NbrOfIIRSections", "30"}}));
    EXPECT_EQ(pairs->getUnsigned("nbroffirtaps"), 1000u) << "keys compare without regard to case";
    EXPECT_EQ(pairs->getUnsigned("NBROFIIRSECTIONS"), 30u);
    EXPECT_FALSE(pairs->contains("Latency"));
}

struct ParseCase
{
    const char* label;
    std::string text;
    bool parses;
    // Compared only when the text parses; refused cases leave it empty.
    std::string normalised; // toString() of the result
};

class KeyValueParseTest : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(KeyValueParseTest, ReadsOrRefuses)
{
    const ParseCase& c = GetParam();
    const auto pairs = KeyValueText::parse(c.text);
    // A wrong outcome ends the test here, so the result is read only where a successful parse was
    // expected.
    ASSERT_EQ(pairs.has_value(), c.parses);
    if (pairs)
    {
        EXPECT_EQ(pairs->toString(), c.normalised);
    }
}

// Only the first "=" of a segment splits it, so "Extra=k=v" has the value "k=v". A repeated key
// keeps the place and spelling of its first appearance and takes the last value: Length=1 followed
// by LENGTH=3 becomes Length=3, still ahead of Silence.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyValueParseTest,
    ::testing::Values(ParseCase{"Empty", "", true, ""},
                      ParseCase{"TrailingSeparator", "Length=96000;", true, "Length=96000"},
                      ParseCase{"EmptySegments", ";;a=1;;b=2", true, "a=1;b=2"},
                      ParseCase{"EmptyValue", "a=", true, "a="},
                      ParseCase{"ValueWithEquals", "Extra=k=v", true, "Extra=k=v"},
                      ParseCase{"RepeatedKeyInOtherCaseReplacesInPlace", "Length=1;Silence=2;LENGTH=3", true,
                                "Length=3;Silence=2"},
                      ParseCase{"BlanksStayPartOfTheKey", "NbrOfFIRTaps = 1024", true, "NbrOfFIRTaps = 1024"},
                      ParseCase{"NoEquals", "a=1;garbage", false, ""},
                      ParseCase{"EmptyKey", "=5", false, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(KeyValueText, NumbersMustFillTheWholeValue)
{
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, yet it fits getInteger. In
    // "12abc" and "0x10" a number stands only at the front, which isn't enough.
    const auto pairs = KeyValueText::parse("a=20.5;b=1e3;c=12abc;d=-7;e=4294967296;f=;g=nan;h=0x10");
    ASSERT_TRUE(pairs.has_value());
    EXPECT_EQ(pairs->getDouble("a"), 20.5);
    EXPECT_EQ(pairs->getDouble("b"), 1000.0);
    EXPECT_EQ(pairs->getDouble("c"), std::nullopt);
    EXPECT_EQ(pairs->getInteger("d"), -7);
    EXPECT_EQ(pairs->getUnsigned("d"), std::nullopt);
    EXPECT_EQ(pairs->getUnsigned("e"), std::nullopt) << "does not fit 32 bits";
    EXPECT_EQ(pairs->getInteger("e"), 4294967296);
    EXPECT_EQ(pairs->getDouble("f"), std::nullopt);
    EXPECT_EQ(pairs->getDouble("g"), std::nullopt);
    EXPECT_EQ(pairs->getInteger("h"), std::nullopt);
    EXPECT_EQ(pairs->getDouble("missing"), std::nullopt);
}

TEST(KeyValueText, WritesNumbersAsTheDevicesDo)
{
    KeyValueText pairs;
    pairs.setDouble("StartFreq", 20.0);
    pairs.setDouble("EndFreq", 20000.0);
    pairs.setInteger("Length", 262144);
    pairs.setInteger("Silence", 48000);
    pairs.setInteger("Periods", 1);
    pairs.setDouble("FadeOutTailHz", 1000.0);
    EXPECT_EQ(pairs.toString(),
              "StartFreq=20;EndFreq=20000;Length=262144;Silence=48000;Periods=1;FadeOutTailHz=1000");
    pairs.setDouble("startfreq", 0.5);
    EXPECT_EQ(pairs.getText("StartFreq"), "0.5") << "set replaces a key of any case in place";
}

TEST(FormatDecimal, MatchesPrintfGeneralNotationInTheCLocale)
{
    // %g keeps six significant digits: 123456 stays plain, while 1234567 becomes 1.23457e+06. At
    // the small end 0.0001 is still written out and 0.00001 turns into 1e-05.
    for (const double value :
         {20.0, 0.5, 1234567.0, 0.0001, 0.00001, 1000.0, -2.5, 123456.0, 1e-300, 3.14159265})
    {
        char reference[64];
        std::snprintf(reference, sizeof reference, "%g", value);
        EXPECT_EQ(formatDecimal(value), reference) << value;
    }
    EXPECT_EQ(formatDecimal(1234567.0), "1.23457e+06");
    EXPECT_EQ(formatDecimal(2.0 / 3.0, 3), "0.667");
}

TEST(KeyValueText, NumbersIgnoreTheProcessLocale)
{
    const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char* chosen = nullptr;
    // A failed setlocale leaves the locale unchanged, so nothing needs restoring when the test is
    // skipped.
    for (const char* name : commaLocales)
        if (std::setlocale(LC_ALL, name) != nullptr)
        {
            chosen = name;
            break;
        }
    if (chosen == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    const auto pairs = KeyValueText::parse("StartFreq=20.5");
    KeyValueText written;
    written.setDouble("x", 0.25);
    // The C locale returns before the first expectation. Other tests in this process depend on it,
    // such as the comparison with snprintf, which would otherwise print a decimal comma.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(pairs->getDouble("StartFreq"), 20.5);
    EXPECT_EQ(written.toString(), "x=0.25");
}

} // namespace
} // namespace velumo_io
