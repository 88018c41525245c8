/*
 * Looks up built-in settings by key and checks the type as well as the value, since the var
 * results convert freely and a wrong type could otherwise pass unnoticed.
 */
#include "utils/features/FeatureHolder.h"

#include <gtest/gtest.h>

namespace
{
TEST(FeatureHolder, ReturnsBuiltInValuesOfEveryKind)
{
    EXPECT_TRUE(FeatureHolder::get(featurekey::highestStandardRate).isInt());
    // Uses the raw key text instead of a named constant, so the lookup must work for identifiers
    // built elsewhere.
    EXPECT_EQ(static_cast<int>(FeatureHolder::get(juce::Identifier("296ccb508a080577"))), 96000);
    EXPECT_EQ(static_cast<int>(FeatureHolder::get(featurekey::lowestPluginInterfaceVersion)), 4);
    EXPECT_EQ(static_cast<int>(FeatureHolder::get(featurekey::levelsVolumeInteger)), -1);
    EXPECT_EQ(FeatureHolder::get(featurekey::newProjectTitle).toString(), "OvrinProject_1");
    EXPECT_EQ(FeatureHolder::get(featurekey::firstWorkflowPageName).toString(), "System Config");
    EXPECT_EQ(FeatureHolder::get(featurekey::filterSetRootElement).toString(), "Ovrin");
    EXPECT_TRUE(FeatureHolder::get(featurekey::workflowEndsWithExport).isBool());
    EXPECT_TRUE(static_cast<bool>(FeatureHolder::get(featurekey::workflowEndsWithExport)));
    EXPECT_FALSE(static_cast<bool>(FeatureHolder::get(juce::Identifier("df7dd928c52568f"))));
    EXPECT_TRUE(FeatureHolder::get(featurekey::preferredInputPattern).toString().isEmpty());
    // An empty string is still a value. Void is what an unknown key gives, so the two must stay
    // distinguishable.
    EXPECT_FALSE(FeatureHolder::get(featurekey::preferredInputPattern).isVoid());
}

TEST(FeatureHolder, UnknownKeyReturnsTheCallersDefault)
{
    // The second argument comes back for an unknown key; when it is omitted the result is void.
    EXPECT_EQ(FeatureHolder::get(juce::Identifier("0123456789abcdef"), 17), juce::var(17));
    EXPECT_TRUE(FeatureHolder::get(juce::Identifier("0123456789abcdef")).isVoid());
    // The 15-digit key is not reachable with a 16th digit added.
    EXPECT_TRUE(FeatureHolder::get(juce::Identifier("df7dd928c52568f0")).isVoid());
}

TEST(FeatureHolder, SeatingLayoutsSplitInOrder)
{
    juce::StringArray layouts;
    // The semicolon is the sole separator and no quote characters are recognised, so the order of
    // the names is that of the stored text.
    layouts.addTokens(FeatureHolder::get(featurekey::seatingLayouts).toString(), ";", "");
    EXPECT_EQ(layouts, juce::StringArray({"Chair", "Sofa", "Auditorium"}));
}
} // namespace
