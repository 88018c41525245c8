// The sound-system panel's device list from real plug-in libraries: two copies of the host's test
// plug-in in a temporary "Plugins" folder, loaded and scanned as a rescan does.

#include "HostTestSupport.h"
#include "audio/AudioManager.h"
#include "model/OvrinFileManager.h"
#include "utils/folders/AppFolders.h"
#include "utils/testsupport/MessageLoop.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/tests/ViewTestSupport.h"

namespace
{
class SoundPlugins : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        SoundSetupComponent::setScanStarter(
            [](SoundSetupComponent& panel, bool first)
            { panel.postMessage(new DevicesRescannedMessage({}, -1, first)); });
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
        const auto plugins = getAppFolder(AppFolder::plugins);
        hosttest::installLibrary(plugins.getChildFile("alpha"), "libHalvexOvrinIO.so", FAKE_PLUGIN_LIBRARY,
                                 "Type=Alpha\nDevices=Alpha|Studio Monitor,Alpha|Desk Amp\n"
                                 "Device1Connected=false\nDevice0Rates=48000\nDevice1Rates=48000");
        hosttest::installLibrary(plugins.getChildFile("beta"), "libHalvexOvrinIO.so", FAKE_PLUGIN_LIBRARY,
                                 "Type=Beta\nDevices=Beta|Processor|Room 2\nDevice0Rates=48000");
        auto* audio = AudioManager::getInstance();
        audio->searchPluginFolder(plugins);
        std::vector<AudioManager::SDeviceEntry> devices;
        for (const auto& plugin : audio->getPlugins())
            AudioManager::scanDevices(devices, plugin);
        audio->setDevices(devices);
    }
    void TearDown() override
    {
        panel.reset();
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->unloadPlugins();
        ViewTest::TearDown();
    }

    /** The list's menu as shown: headings as "# text", items as "id text" (with "(off)" when disabled). */
    std::vector<juce::String> shownMenu()
    {
        std::vector<juce::String> lines;
        for (juce::PopupMenu::MenuItemIterator it(*panel->getDeviceList().getRootMenu()); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSectionHeader)
                lines.push_back("# " + item.text);
            else if (item.itemID != 0)
                lines.push_back(juce::String(item.itemID) + " " + item.text +
                                (item.isEnabled ? "" : " (off)"));
        }
        return lines;
    }

    hosttest::LogCapture log;
    std::unique_ptr<SoundSetupComponent> panel;
};

TEST_F(SoundPlugins, TwoLibrariesGiveTwoHeadedSectionsAndTheirDevices)
{
    ASSERT_EQ(AudioManager::getInstance()->getPlugins().size(), 2u) << log.all();
    ASSERT_EQ(AudioManager::getInstance()->getNumDevices(), 3u);
    panel = std::make_unique<SoundSetupComponent>(0);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return panel->isEnabled(); }));

    // The libraries load in folder order; each one's devices follow its heading.
    const auto first = AudioManager::getInstance()->getDevice(0).type;
    std::vector<juce::String> alpha{"# Alpha", "Studio Monitor",
                                    "Desk Amp " + juce::translate("SS_NotConnected")};
    std::vector<juce::String> beta{"# Beta", "Processor 'Room 2'"};
    std::vector<juce::String> expected;
    int id = 1;
    for (const auto& section : first == "Alpha" ? std::vector{alpha, beta} : std::vector{beta, alpha})
    {
        expected.push_back(section[0]);
        for (size_t i = 1; i < section.size(); ++i)
            expected.push_back(juce::String(id++) + " " + section[i] +
                               (section[i].contains(juce::translate("SS_NotConnected")) ? " (off)" : ""));
    }
    EXPECT_EQ(shownMenu(), expected);

    // Library plug-ins show their details; the first connected device is current.
    EXPECT_TRUE(
        testsupport::runMessageLoopUntil([&] { return panel->getDetailText(0) == "OvrinIO Details"; }));
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 0);
    // The settings button needs the settings feature, which this build leaves off.
    EXPECT_FALSE(panel->getSettingsButton().isVisible());
}
} // namespace
