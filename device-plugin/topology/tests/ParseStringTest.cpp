/*
 * Tests the splitting of text into key and value pairs at semicolons and equals signs. Each table
 * entry is parsed and copied into a vector of string pairs, so that order, spelling and number of
 * pairs are compared together.
 */
#include "ParseString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseStringCase
{
    const char* name;
    const char* text;
    Pairs expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const ParseStringCase& value, std::ostream* out)
{
    *out << value.name;
}

class ParseStringTest : public ::testing::TestWithParam<ParseStringCase>
{
};

TEST_P(ParseStringTest, SplitsIntoPairs)
{
    const juce::StringPairArray pairs = utility::text::parseString(GetParam().text);
    Pairs actual;
    for (int i = 0; i < pairs.size(); ++i)
        actual.emplace_back(pairs.getAllKeys()[i].toStdString(), pairs.getAllValues()[i].toStdString());
    EXPECT_EQ(actual, GetParam().expected);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseStringTest,
    ::testing::Values(
        ParseStringCase{"TrailingSemicolon",
                        "NbrOfFIRTaps=4096;NbrOfIIRSections=30;x=1;",
                        {{"NbrOfFIRTaps", "4096"}, {"NbrOfIIRSections", "30"}, {"x", "1"}}},
        ParseStringCase{"RepeatedKeyKeepsFirstSpelling", "Delay=1;a=2;DELAY=3", {{"Delay", "3"}, {"a", "2"}}},
        ParseStringCase{"TwoEqualsOrNoneAreDropped", "a=b=c;plain;k=v", {{"k", "v"}}},
        ParseStringCase{"EmptyKeyOrValue", "=v;k=", {{"", "v"}, {"k", ""}}},
        ParseStringCase{"NothingIsTrimmed", " a = 1 ;;", {{" a ", " 1 "}}},
        ParseStringCase{"EmptyText", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseStringLookupTest, KeysIgnoreCase)
{
    // The same matching lets DELAY=3 in the table overwrite the value of Delay while its key and
    // place stay.
    const auto pairs = utility::text::parseString("NbrOfFIRTaps=12");
    EXPECT_EQ(pairs["nbroffirtaps"], "12");
}

} // namespace
