/*
 * Pins down the layout of the embedded asset archive and the behaviour of ResourceManager on it.
 * Callers fetch images by number, so adding, removing or renaming an asset shifts the positions
 * after it and makes the table and range checks fail. The other tests cover image caching,
 * positions and names that do not exist, the fallback for names ending in "_png", data that is no
 * archive, and extraction to disk.
 */
#include "utils/assets/ResourceManager.h"

#include <gtest/gtest.h>

namespace
{
/** The positions callers rely on when they fetch images by index. */
const std::vector<std::pair<int, const char*>> kImagePositions = {
    {36, "Logo.png"},
    {40, "back.png"},
    {41, "button-play.png"},
    {42, "button-stop.png"},
    {43, "chart/link-button.png"},
    {44, "chart/unlink-button-over.png"},
    {45, "chart/unlink-button.png"},
    {46, "checkbox-false-disabled.png"},
    {47, "checkbox-false.png"},
    {48, "checkbox-true-disabled.png"},
    {49, "checkbox-true.png"},
    {50, "clear.png"},
    {51, "coaster-knob-left.png"},
    {52, "coaster-knob-right.png"},
    {53, "emblem-velumo-small.png"},
    {54, "emblem-velumo.png"},
    {55, "error.png"},
    {56, "export.png"},
    {57, "forward.png"},
    {58, "graph.png"},
    {59, "impulse-icon.png"},
    {60, "link-arrow.png"},
    {61, "linked.png"},
    {62, "measurement_tape.png"},
    {63, "measurements/controls/delete-down.png"},
    {64, "measurements/controls/delete-normal.png"},
    {65, "measurements/controls/delete-over.png"},
    {66, "measurements/controls/pointer.png"},
    {67, "measurements/microphone/hot-mic-active.png"},
    {68, "measurements/microphone/hot-mic.png"},
    {69, "measurements/microphone/micro-failed.png"},
    {70, "measurements/microphone/micro-invisible.png"},
    {71, "measurements/microphone/micro-measuring.png"},
    {72, "measurements/microphone/micro-passed.png"},
    {73, "measurements/microphone/micro-processing.png"},
    {74, "measurements/microphone/micro-ready.png"},
    {75, "measurements/stereo/auditorium/auditorium-front.png"},
    {76, "measurements/stereo/auditorium/auditorium-icon.png"},
    {77, "measurements/stereo/auditorium/auditorium-top.png"},
    {78, "measurements/stereo/auditorium/auditorium.png"},
    {79, "measurements/stereo/chair/chair-front.png"},
    {80, "measurements/stereo/chair/chair-icon.png"},
    {81, "measurements/stereo/chair/chair-top.png"},
    {82, "measurements/stereo/chair/chair.png"},
    {83, "measurements/stereo/sofa/sofa-front.png"},
    {84, "measurements/stereo/sofa/sofa-icon.png"},
    {85, "measurements/stereo/sofa/sofa-top.png"},
    {86, "measurements/stereo/sofa/sofa.png"},
    {87, "mic.png"},
    {88, "move-big.png"},
    {89, "move.png"},
    {90, "passed.png"},
    {91, "project.png"},
    {92, "projections.png"},
    {93, "remove-channel-down.png"},
    {94, "remove-channel-hover.png"},
    {95, "remove-channel-normal.png"},
    {96, "results.png"},
    {97, "speaker_icon.png"},
    {98, "spectrum-icon.png"},
    {99, "start.png"},
    {100, "stop.png"},
    {101, "trashcan_full.png"},
    {102, "upload.png"},
    {103, "volume_icon.png"},
    {104, "warning_icon.png"},
    {105, "window_button_cl.png"},
    {106, "window_button_cl_mousedown.png"},
    {107, "window_button_cl_mouseover.png"},
    {108, "window_button_max.png"},
    {109, "window_button_max_mousedown.png"},
    {110, "window_button_max_mouseover.png"},
    {111, "window_button_min.png"},
    {112, "window_button_min_mousedown.png"},
    {113, "window_button_min_mouseover.png"},
    {114, "zoom_minus_blue.png"},
};

// Each test gets its own ResourceManager over the embedded data, so no decoded image carries over
// from one test to the next.
class AssetArchive : public testing::Test
{
protected:
    ResourceManager archive{embeddedAssetArchiveData(), embeddedAssetArchiveSize()};
};

TEST_F(AssetArchive, EveryImagePositionHoldsItsEntryAndDecodes)
{
    for (const auto& [position, name] : kImagePositions)
    {
        // Table names are relative to the image folder: position 43 must be
        // "assets/img/chart/link-button.png". The table leaves out 37 to 39, which the range test
        // covers.
        EXPECT_EQ(archive.getEntryName(position), juce::String("assets/img/") + name)
            << "position " << position;
        EXPECT_TRUE(archive.getImageByIndex(position).isValid()) << name;
    }
}

TEST_F(AssetArchive, FontsHelpPagesLogosAndLanguageFileTakeTheirRanges)
{
    // The ranges follow each other without a gap: fonts 0 to 3, help pages 4 to 35, images 36 to
    // 114 with the logos at 37 to 39, then the language file at 115 and calibration files from
    // 116. One more help page would move all images up by one.
    for (int position = 0; position <= 3; ++position)
        EXPECT_TRUE(archive.getEntryName(position).startsWith("assets/fonts/LiberationSans-"));
    for (int position = 4; position <= 35; ++position)
        EXPECT_TRUE(archive.getEntryName(position).startsWith("assets/html/")) << position;
    EXPECT_EQ(archive.getEntryName(37), "assets/img/Logos/Halvex.png");
    for (int position = 37; position <= 39; ++position)
        EXPECT_TRUE(archive.getEntryName(position).startsWith("assets/img/Logos/"));
    EXPECT_EQ(archive.getEntryName(115), "assets/languages/en_us_generated.txt");
    EXPECT_TRUE(archive.getEntryName(116).startsWith("assets/miccalfiles/"));
}

TEST_F(AssetArchive, ImagesAreDecodedOnceAndCached)
{
    const auto first = archive.getImageByIndex(100);
    ASSERT_TRUE(first.isValid());
    // Position 100 is "stop.png", so this also shows that lookup by position and lookup by name
    // share one cache.
    EXPECT_EQ(first, archive.getImage("assets/img/stop.png")); // same shared pixel data
}

TEST_F(AssetArchive, PositionsOutsideTheListGiveTheNullImage)
{
    EXPECT_FALSE(archive.getImageByIndex(-1).isValid());
    // Positions count from 0, so the number of entries is the first position past the end.
    EXPECT_FALSE(archive.getImageByIndex(archive.getNumEntries()).isValid());
    EXPECT_FALSE(archive.getImage("assets/img/no-such.png").isValid());
    // An entry that is no image is cached as the null image.
    EXPECT_FALSE(archive.getImageByIndex(115).isValid());
}

TEST_F(AssetArchive, UnderscorePngNamesFallBackToDotPng)
{
    // "start_png" has no entry of its own and is found as "start.png".
    EXPECT_NE(archive.createStreamForEntry("assets/img/start_png"), nullptr);
    EXPECT_NE(archive.createStreamForEntry("assets/img/chart/link-button_png"), nullptr);
    // Only the "_png" ending is rewritten; a bare name gets no extension added.
    EXPECT_EQ(archive.createStreamForEntry("assets/img/start"), nullptr);
    // The rewritten name must exist too, and there is no "nothing.png".
    EXPECT_EQ(archive.createStreamForEntry("assets/img/nothing_png"), nullptr);
}

// Uses a plain TEST because it builds its own archive from invalid bytes. Such an archive must
// behave as an empty one: no entries, no streams and null images.
TEST(AssetArchiveData, NotAZipGivesNoEntries)
{
    const char garbage[] = "this is not a zip archive at all";
    ResourceManager broken(garbage, sizeof(garbage));
    EXPECT_EQ(broken.getNumEntries(), 0);
    EXPECT_EQ(broken.createStreamForEntry("assets/img/stop.png"), nullptr);
    EXPECT_FALSE(broken.getImageByIndex(0).isValid());
}

TEST_F(AssetArchive, ExtractionFlattensAndReplacesFilesAtomically)
{
    // Serves only as a unique path; the extraction is expected to create the folders below it.
    const juce::TemporaryFile folder;
    const auto target = folder.getFile().getChildFile("HTML");
    // The filter sees the full entry name, folders included, and picks the help pages.
    const auto html = [](const juce::String& name)
    {
        return name.startsWith("assets/html/");
    };

    // The help pages fill positions 4 to 35, which makes 35 - 4 + 1 = 32 files.
    EXPECT_EQ(archive.extractTo(target, html), 32);
    // The page sits directly in the target: "assets/html/" is not recreated below it.
    const auto page = target.getChildFile("StartPageHelpText_EN.html");
    ASSERT_TRUE(page.existsAsFile());
    const auto original = page.loadFileAsString();
    // Two changes prepare the second extraction: an edited page that must be restored, and a file
    // unknown to the archive that must survive.
    ASSERT_TRUE(page.replaceWithText("edited by the user"));
    ASSERT_TRUE(target.getChildFile("mine.html").replaceWithText("kept"));

    // Still 32, so files that already exist are written again and counted, not skipped.
    EXPECT_EQ(archive.extractTo(target, html), 32);
    EXPECT_EQ(page.loadFileAsString(), original);
    EXPECT_EQ(target.getChildFile("mine.html").loadFileAsString(), "kept");
    // 32 pages plus "mine.html" make 33. Folders are counted too, so a subfolder left by the
    // extraction would show up here.
    EXPECT_EQ(
        target.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles),
        33);
    // This count includes hidden files, so a hidden leftover would raise it above 33.
    EXPECT_EQ(target.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 33); // no temporary left

    // A target that cannot be created copies nothing.
    ASSERT_TRUE(folder.getFile().getChildFile("file").replaceWithText("x"));
    // "file" is a regular file, so no folder "sub" can be created beneath it.
    EXPECT_EQ(archive.extractTo(folder.getFile().getChildFile("file/sub"), html), 0);
}
} // namespace
