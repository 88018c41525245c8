/*
 * Checks where the application keeps its folders and settings, and how the settings cope with
 * damaged files, concurrent writers and a root folder that cannot be created. Each test has its
 * own temporary home, so expected paths are built from that folder. Files that a test plants there
 * must be in place before it first asks SettingsManager for the settings, because loading depends
 * on what is on disk at that moment. Saved values are verified through separate
 * juce::PropertiesFile objects on the same path, so a value held only in memory cannot pass.
 */
#include "utils/folders/AppFolders.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
class SettingsAndFolders : public ::testing::Test
{
protected:
    testsupport::TemporaryHome home;
    juce::File root() const
    {
        return home.getFolder().getChildFile(".config/Application Support/Ovrin/OEM/Halvex");
    }
};

TEST_F(SettingsAndFolders, FoldersOfEveryKindLieUnderTheTemporaryHome)
{
    const struct
    {
        unsigned kind;
        juce::String relativePath;
    } cases[] = {
        {AppFolder::root, ".config/Application Support/Ovrin/OEM/Halvex"},
        {AppFolder::filters, ".config/Application Support/Ovrin/OEM/Halvex/Filters"},
        {AppFolder::projects, "Documents/Halvex/Projects"},
        {AppFolder::plugins, ".config/Application Support/Ovrin/OEM/Halvex/Plugins"},
        {AppFolder::micCalFiles, ".config/Application Support/Ovrin/OEM/Halvex/MicCalFiles"},
        {AppFolder::logs, ".config/Application Support/Ovrin/OEM/Halvex/Logs"},
        {AppFolder::wav, ".config/Application Support/Ovrin/OEM/Halvex/Wav"},
        {AppFolder::targets, ".config/Application Support/Ovrin/OEM/Halvex/Targets"},
        {AppFolder::html, ".config/Application Support/Ovrin/OEM/Halvex/HTML"},
    };
    for (const auto& c : cases)
    {
        // Adds the kind to a failure message, since all cases share the same expectations.
        SCOPED_TRACE(c.kind);
        const auto expected = home.getFolder().getChildFile(c.relativePath);
        EXPECT_EQ(getAppFolder(c.kind), expected);
        EXPECT_TRUE(expected.isDirectory()) << "created with all its parents";
    }
    EXPECT_EQ(getAppDataRoot(), root());
    EXPECT_EQ(getAppDataSubPath(), "Application Support/Ovrin/OEM/Halvex");
}

TEST_F(SettingsAndFolders, UnknownKindGivesTheEmptyFileAndCreatesNothing)
{
    EXPECT_EQ(getAppFolder(9), juce::File());
    // An unknown kind must leave the disk untouched, so not even the topmost parent of the root
    // folder may appear.
    EXPECT_FALSE(home.getFolder().getChildFile(".config").exists());
}

TEST_F(SettingsAndFolders, FolderThatCannotBeCreatedIsReturnedAnyway)
{
    // A file where the root folder's parent should be makes creation fail.
    home.getFolder().getChildFile(".config").replaceWithText("not a folder");
    // The path is returned whether or not creation worked, so a caller must not take it as proof
    // that the folder exists.
    const auto logs = getAppFolder(AppFolder::logs);
    EXPECT_EQ(logs, root().getChildFile("Logs"));
    EXPECT_FALSE(logs.exists());
}

TEST_F(SettingsAndFolders, SettingsFileIsVelumoSettingsInTheRootFolder)
{
    auto* props = utility::Singleton<SettingsManager::Props>::getInstance();
    EXPECT_EQ(props->getSettingsFile(), root().getChildFile("velumo.settings"));
    // In juce::PropertiesFile 0 means that each change is saved at once; a positive value would
    // delay the write and a negative one would wait for an explicit save.
    EXPECT_EQ(props->getStorageParameters().millisecondsBeforeSaving, 0);
    EXPECT_EQ(props->getStorageParameters().folderName, "Ovrin/OEM/Halvex");
    EXPECT_EQ(utility::Singleton<SettingsManager::Props>::getInstance(), props) << "one instance";
}

TEST_F(SettingsAndFolders, ChangeIsOnDiskAtOnceForASecondReader)
{
    auto& settings = SettingsManager::userSettings();
    settings.setValue("LogLevel", "DEBUG");
    settings.setValue(settingkeys::spectrumDisplayMaxXFreqHz, 20000.0);

    // A second reader, as another process would: a fresh properties file on the same path.
    const auto file = root().getChildFile("velumo.settings");
    juce::PropertiesFile second(
        file, utility::Singleton<SettingsManager::Props>::getInstance()->getStorageParameters());
    EXPECT_EQ(second.getValue("LogLevel"), "DEBUG");
    // The fallback 22050 differs from the stored 20000, so a key that is not found cannot pass for
    // one that is. Changing the spelling of the key would lose sight of values already saved.
    EXPECT_DOUBLE_EQ(second.getDoubleValue("SpectrumDisplay_maxX_FreqHz ", 22050.0), 20000.0);
    EXPECT_DOUBLE_EQ(second.getDoubleValue("SpectrumDisplay_maxX_FreqHz", 22050.0), 22050.0)
        << "the key without its trailing space is another key";

    settings.removeValue("LogLevel");
    // A new reader is needed, because the second one loaded the file before the removal and still
    // holds the old value.
    juce::PropertiesFile third(
        file, utility::Singleton<SettingsManager::Props>::getInstance()->getStorageParameters());
    EXPECT_FALSE(third.containsKey("LogLevel"));

    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "PROPERTIES");
}

TEST_F(SettingsAndFolders, WritesFromSeveralThreadsAllReachTheFile)
{
    auto& settings = SettingsManager::userSettings();
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back(
            [&settings, t]
            {
                // Each thread counts its own key from 0 to 19, so the final value is certain
                // however the threads interleave. A save that put an older state on disk last
                // would leave less than 19, or no key and thus the -1 below.
                for (int i = 0; i < 20; ++i)
                    settings.setValue("Writer" + juce::String(t), i);
            });
    for (auto& w : writers)
        w.join();

    juce::PropertiesFile reader(
        root().getChildFile("velumo.settings"),
        utility::Singleton<SettingsManager::Props>::getInstance()->getStorageParameters());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reader.getIntValue("Writer" + juce::String(t), -1), 19);
}

TEST_F(SettingsAndFolders, UnwritableRootKeepsChangesInMemory)
{
    home.getFolder().getChildFile(".config").replaceWithText("not a folder");
    auto& settings = SettingsManager::userSettings();
    settings.setValue("State", "1 2 3 4");
    // The value can only come from memory, since no folder or file can exist below a plain file
    // named .config.
    EXPECT_EQ(settings.getValue("State"), "1 2 3 4");
    EXPECT_FALSE(root().getChildFile("velumo.settings").exists());
}

struct DamagedCase
{
    // Becomes part of the test name, where gtest accepts only letters, digits and underscores.
    const char* name;
    const char* content;
};

class DamagedSettings : public ::testing::TestWithParam<DamagedCase>
{
protected:
    testsupport::TemporaryHome home;
};

TEST_P(DamagedSettings, AreKeptBesideAndTheDefaultsUsed)
{
    const auto folder = home.getFolder().getChildFile(".config/Application Support/Ovrin/OEM/Halvex");
    const auto file = folder.getChildFile("velumo.settings");
    ASSERT_TRUE(folder.createDirectory());
    const juce::String content(juce::CharPointer_UTF8(GetParam().content));
    // No byte order mark and a fixed "\n" line ending keep the file equal to the content, which
    // the comparison with the kept copy relies on.
    ASSERT_TRUE(file.replaceWithText(content, false, false, "\n"));

    auto& settings = SettingsManager::userSettings();
    // The Truncated case holds a complete Language entry before the break, and even that must not
    // be taken over: a damaged file is rejected as a whole.
    EXPECT_FALSE(settings.containsKey("Language"));
    // This change has to produce a new velumo.settings, while the old content stays under the
    // other name.
    settings.setValue("LogLevel", "DEBUG");

    const auto damaged = folder.getChildFile("velumo.settings.damaged");
    EXPECT_EQ(utility::Singleton<SettingsManager::Props>::getInstance()->getDamagedFile(), damaged);
    ASSERT_TRUE(damaged.existsAsFile());
    EXPECT_EQ(damaged.loadFileAsString(), content) << "the damaged file is kept as it was";

    juce::PropertiesFile reader(
        file, utility::Singleton<SettingsManager::Props>::getInstance()->getStorageParameters());
    EXPECT_TRUE(reader.isValidFile());
    EXPECT_EQ(reader.getValue("LogLevel"), "DEBUG") << "the new file holds the change";
}

// OtherRootElement is well-formed XML and still counts as damaged, because the root element has to
// be PROPERTIES. An existing but empty file counts as damaged too, unlike a missing one, which is
// the normal first start.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedSettings,
    ::testing::Values(
        DamagedCase{"NotXml", "Language=German\nLogLevel=INFO\n"},
        DamagedCase{"Truncated", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                 "  <VALUE name=\"Language\" val=\"Deutsch\"/>\n  <VALUE name=\"Sta"},
        DamagedCase{"Empty", ""},
        DamagedCase{"OtherRootElement",
                    "<?xml version=\"1.0\"?>\n<SETTINGS><VALUE name=\"a\" val=\"b\"/></SETTINGS>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the table above: an intact file must be loaded and leave no .damaged file
// beside it.
TEST_F(SettingsAndFolders, ReadableFileIsNotMovedAside)
{
    ASSERT_TRUE(root().createDirectory());
    root()
        .getChildFile("velumo.settings")
        .replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                         "  <VALUE name=\"Language\" val=\"Deutsch\"/>\n</PROPERTIES>\n");
    EXPECT_EQ(SettingsManager::userSettings().getValue("Language"), "Deutsch");
    EXPECT_FALSE(root().getChildFile("velumo.settings.damaged").exists());
}
} // namespace
