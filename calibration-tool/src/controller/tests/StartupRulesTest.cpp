/*
 * Checks the startup rules directly, without starting a process or opening a window. The first
 * part covers the library path: which folders hold plug-in libraries, and which new path, if any,
 * calls for a restart. The second part follows a stored window position from its text through
 * parsing to bounds that fit the display, using the limits that the main window layout gives for
 * the same area. The last test maps log level names to log4cplus levels. Most rules are written as
 * tables, so a new case is usually one more row.
 */
#include "controller/startup/LogSetup.h"
#include "controller/startup/PluginLibraryPath.h"
#include "controller/startup/WindowPlacement.h"

#include "utils/testsupport/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace
{
struct PathCase
{
    const char* name;
    const char* current;
    std::vector<const char*> folders;
    std::optional<const char*> expected; // nothing: no restart

    // GoogleTest finds this by argument lookup and prints the case name in its messages instead of
    // the raw bytes of the struct.
    friend void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }
};

class LibraryPathDecision : public ::testing::TestWithParam<PathCase>
{
};

TEST_P(LibraryPathDecision, RestartsOnlyWhenAFolderIsMissing)
{
    const auto& c = GetParam();
    juce::StringArray folders;
    for (auto* f : c.folders)
        folders.add(f);

    const auto result = startup::libraryPathWithFolders(c.current, folders);
    if (c.expected)
    {
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, juce::String(*c.expected));
    }
    else
    {
        // The streamed text is evaluated only when the check fails, and then the result does hold
        // a value, so reading it is valid.
        EXPECT_FALSE(result.has_value()) << *result;
    }
}

// Entries are compared whole: "/p/ab:/p/a/sub" has two entries and neither equals "/p/a", so that
// folder is appended. Existing entries keep their order and new ones go to the end. The case names
// become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LibraryPathDecision,
    ::testing::Values(PathCase{"UnsetTwoFolders", "", {"/p/a", "/p/b"}, "/p/a:/p/b"},
                      PathCase{"NoPlugins", "", {}, std::nullopt},
                      PathCase{"NoPluginsKeepsValue", "/usr/lib", {}, std::nullopt},
                      PathCase{"AppendsAfterExisting", "/usr/lib", {"/p/a"}, "/usr/lib:/p/a"},
                      PathCase{"AlreadyContainedAnywhere", "/x:/p/a:/y:/p/b", {"/p/a", "/p/b"}, std::nullopt},
                      PathCase{"ContainedInOtherOrder", "/p/b:/p/a", {"/p/a", "/p/b"}, std::nullopt},
                      PathCase{"OnlyMissingFolderAppended", "/p/a", {"/p/a", "/p/b"}, "/p/a:/p/b"},
                      PathCase{"LongerPathIsNotTheFolder", "/p/ab:/p/a/sub", {"/p/a"}, "/p/ab:/p/a/sub:/p/a"},
                      PathCase{"PrefixOfFolderIsNotTheFolder", "/p/a", {"/p/a/x"}, "/p/a:/p/a/x"},
                      PathCase{"DuplicatesListedOnce", "", {"/p/a", "/p/a", "/p/b"}, "/p/a:/p/b"},
                      PathCase{"EmptyEntriesIgnored", "::/p/a:", {"/p/a"}, std::nullopt},
                      PathCase{"FolderWithColonLeftOut", "", {"/home/a:b/Plugins/x"}, std::nullopt},
                      PathCase{
                          "FolderWithColonBesideAnother", "/usr/lib", {"/h:1/x", "/p/a"}, "/usr/lib:/p/a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PluginLibraryFolders, EachFolderHoldingASharedLibraryOnceInPathOrder)
{
    const auto root = testsupport::createTemporaryFolder("velumo-plugins");
    for (const auto* file : {"b/libtwo.so", "b/libthree.so", "a/deep/libone.so", "c/readme.txt",
                             "d/libfour.so.1", "e/LIBFIVE.SO"})
    {
        root.getChildFile(file).create();
    }

    // Of the five folders, "c" has no library and "d" has one whose name does not end in ".so", so
    // both are missing from the list. "LIBFIVE.SO" counts because letter case does not matter. "b"
    // was created first but comes after "a/deep", and its two libraries give one entry.
    const auto folders = startup::findPluginLibraryFolders(root);
    const auto path = root.getFullPathName();
    EXPECT_EQ(folders.joinIntoString(":"), path + "/a/deep:" + path + "/b:" + path + "/e");
    EXPECT_TRUE(startup::findPluginLibraryFolders(root.getChildFile("missing")).isEmpty());
    root.deleteRecursively();
}

// Blanks, tabs, line breaks, commas and semicolons each end a token, and two in a row leave an
// empty token that reads as 0. So "1\r\n2" gives 1, empty, 2, which is x 1, y 0, width 2. Only the
// first four tokens count, and missing or non-numeric ones are 0. A negative x or y becomes 0, but
// a negative width is kept for the fitting step to correct.
TEST(WindowPosition, ParsesTheOlderPositionSetting)
{
    const struct
    {
        const char* text;
        juce::Rectangle<int> expected;
    } cases[] = {
        {"100,50,800,600", {100, 50, 800, 600}},
        {"-5,-5,800,600", {0, 0, 800, 600}},
        {"100, 50, 800, 600", {100, 0, 50, 0}}, // a blank after each comma makes an empty token
        {"  \t100;50 800\t600", {100, 50, 800, 600}},
        {"10,20", {10, 20, 0, 0}},
        {"10,,30,40", {10, 0, 30, 40}},
        {"x,20,abc,40", {0, 20, 0, 40}},
        {"100,-50,-800,600", {100, 0, -800, 600}},
        {"1\r\n2", {1, 0, 2, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(startup::parseWindowPosition(c.text), c.expected) << c.text;
}

// The size is brought within the limits first, then the position is moved until the window lies
// inside the area. For "HugeOrigin" the size 1400 x 800 is allowed, so x becomes 1920 - 1400 = 520
// and y becomes 27 + 1053 - 800 = 280. "IntegerLimit" guards the arithmetic: adding position and
// size as plain ints would overflow there.
TEST(WindowPosition, StoredBoundsAreFittedToTheLimitsAndTheDisplay)
{
    const juce::Rectangle<int> area{0, 27, 1920, 1053};
    const auto layout = startup::layoutMainWindow(area); // limits 1280 x 720 to 1920 x 1053
    const struct
    {
        const char* name;
        const char* position;
        juce::Rectangle<int> expected;
    } cases[] = {
        {"Usable", "100,50,1300,800", {100, 50, 1300, 800}},
        {"Huge", "0,0,99999,99999", {0, 27, 1920, 1053}},
        {"HugeOrigin", "99999,99999,1400,800", {520, 280, 1400, 800}},
        {"Negative", "-500,-500,-10,-10", {0, 27, 1280, 720}},
        {"Zero", "0,0,0,0", {0, 27, 1280, 720}},
        {"NonNumeric", "left,top,wide,high", {0, 27, 1280, 720}},
        {"IntegerLimit", "2147483647,2147483647,2147483647,2147483647", {0, 27, 1920, 1053}},
        {"PartlyOutside", "1800,1000,1300,800", {620, 280, 1300, 800}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto fitted = startup::fitWindowBounds(startup::parseWindowPosition(c.position), layout, area);
        EXPECT_EQ(fitted, c.expected);
        EXPECT_TRUE(area.contains(fitted)) << fitted.toString();
    }

    // A display smaller than the preferred size: the window fills the user area.
    const juce::Rectangle<int> small{0, 0, 1024, 700};
    EXPECT_EQ(startup::fitWindowBounds({50, 50, 99999, 99999}, startup::layoutMainWindow(small), small),
              small);
}

// Each side is the preferred 1280 or 720, cut to the user area, and that size is also the minimum.
// Full screen is chosen as soon as one side had to be cut: 1279 x 900 gives 1279 x 720 and full
// screen, while exactly 1280 x 720 does not.
TEST(MainWindowLayout, PreferredSizeOrFullScreenOnSmallDisplays)
{
    const struct
    {
        juce::Rectangle<int> userArea;
        int width, height;
        bool fullScreen;
    } cases[] = {
        {{0, 0, 1920, 1080}, 1280, 720, false}, {{0, 27, 1280, 720}, 1280, 720, false},
        {{0, 0, 1024, 700}, 1024, 700, true},   {{0, 0, 1400, 700}, 1280, 700, true},
        {{0, 0, 1279, 900}, 1279, 720, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.userArea.toString());
        const auto layout = startup::layoutMainWindow(c.userArea);
        EXPECT_EQ(layout.size.getWidth(), c.width);
        EXPECT_EQ(layout.size.getHeight(), c.height);
        EXPECT_EQ(layout.minimumSize, juce::Point<int>(c.width, c.height));
        EXPECT_EQ(layout.maximumSize, juce::Point<int>(c.userArea.getWidth(), c.userArea.getHeight()));
        EXPECT_EQ(layout.fullScreen, c.fullScreen);
    }
}

TEST(LogLevelText, AnyLetterCaseNamesALevelAndOtherTextNone)
{
    EXPECT_EQ(startup::logLevelFromText("debug"), log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_EQ(startup::logLevelFromText("Warn"), log4cplus::WARN_LOG_LEVEL);
    EXPECT_EQ(startup::logLevelFromText("ERROR"), log4cplus::ERROR_LOG_LEVEL);
    EXPECT_EQ(startup::logLevelFromText("off"), log4cplus::OFF_LOG_LEVEL);
    EXPECT_EQ(startup::logLevelFromText("ALL"), log4cplus::ALL_LOG_LEVEL);
    // Unknown and empty text give NOT_SET, which differs from ALL, so a caller can tell a bad
    // setting from a request to log everything.
    EXPECT_EQ(startup::logLevelFromText("verbose"), log4cplus::NOT_SET_LOG_LEVEL);
    EXPECT_EQ(startup::logLevelFromText(""), log4cplus::NOT_SET_LOG_LEVEL);
}
} // namespace
