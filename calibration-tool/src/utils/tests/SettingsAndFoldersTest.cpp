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
    EXPECT_FALSE(home.getFolder().getChildFile(".config").exists());
}

TEST_F(SettingsAndFolders, FolderThatCannotBeCreatedIsReturnedAnyway)
{
    // A file where the root folder's parent should be makes creation fail.
    home.getFolder().getChildFile(".config").replaceWithText("not a folder");
    const auto logs = getAppFolder(AppFolder::logs);
    EXPECT_EQ(logs, root().getChildFile("Logs"));
    EXPECT_FALSE(logs.exists());
}

TEST_F(SettingsAndFolders, SettingsFileIsVelumoSettingsInTheRootFolder)
{
    auto* props = utility::Singleton<SettingsManager::Props>::getInstance();
    EXPECT_EQ(props->getSettingsFile(), root().getChildFile("velumo.settings"));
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
    EXPECT_DOUBLE_EQ(second.getDoubleValue("SpectrumDisplay_maxX_FreqHz ", 22050.0), 20000.0);
    EXPECT_DOUBLE_EQ(second.getDoubleValue("SpectrumDisplay_maxX_FreqHz", 22050.0), 22050.0)
        << "the key without its trailing space is another key";

    settings.removeValue("LogLevel");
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
    EXPECT_EQ(settings.getValue("State"), "1 2 3 4");
    EXPECT_FALSE(root().getChildFile("velumo.settings").exists());
}
} // namespace
