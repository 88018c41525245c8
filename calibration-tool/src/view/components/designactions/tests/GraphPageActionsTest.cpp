// The filter-design page's target actions on its selected channel group: the page's strips give the
// group and the levels, and the strips and the user's groups survive the refresh.

#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/config/AppConfiguration.h"
#include "utils/folders/AppFolders.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "view/components/designactions/tests/DesignActionsTestSupport.h"
#include "view/components/filterdesign/Channel.h"
#include "view/components/filterdesign/ChannelsContainer.h"
#include "view/pages/GraphPage.h"
#include "view/tests/ViewTestSupport.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

namespace
{
// Gives each test an activated page over a filled project, with dialogs and file choosers answered
// from scripts. The page, the proxy and the file manager meet through singletons, so what SetUp
// installs there has to be taken out again in TearDown.
class GraphPageActions : public ViewTest
{
protected:
    testsupport::ScriptedDialogs dialogs;
    designactionstest::ScriptedChooser chooser;
    ovrin::OvrinDocument::Ptr document{new ovrin::OvrinDocument()};
    std::unique_ptr<GraphPage> page;

    void SetUp() override
    {
        ViewTest::SetUp();
        projecttest::fillProject(*document);
        // The document and the groups are in place before the page is built and activated, so the
        // page starts from this project's channels.
        ovrin::OvrinFileManager::getInstance()->setDocument(document);
        auto* proxy = ovrin::DataProxy::getInstance();
        proxy->refreshChannels();
        // Group 0 holds channels 0 and 1 and group 2 holds channel 2 alone, so a test can tell a
        // group-wide change from a project-wide one.
        proxy->setGroups({{0, {0, 1}}, {2, {2}}});
        proxy->channelsChanged = true;
        // Clears whatever the filling left in the flag, so that isModified() can later serve as
        // evidence of the action.
        document->setModified(false);

        page = std::make_unique<GraphPage>();
        page->equip({});
        // No window sizes the content here, so it gets explicit bounds before the layout runs.
        page->getContent()->setBounds(0, 0, 1200, 700);
        page->layoutContent();
        page->activate();
    }

    void TearDown() override
    {
        // The page goes first, while the proxy and the document it was built on are still in
        // place.
        page.reset();
        ovrin::DataProxy::getInstance(true);
        ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
        ViewTest::TearDown();
    }

    // Lists the channel numbers in the order of the strips, so comparing the result checks order
    // as well as membership.
    std::vector<uint32_t> group(unsigned id) const
    {
        std::vector<uint32_t> channels;
        for (const auto& strip : page->getStripsContainer()->getGroupChannels(id))
            channels.push_back(strip->channel);
        return channels;
    }
};

TEST_F(GraphPageActions, LoadTargetAppliesToTheSelectedGroupAndKeepsTheGroups)
{
    auto* container = page->getStripsContainer();
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->getSelectedGroupId(), 0);
    ASSERT_EQ(group(0), (std::vector<uint32_t>{0, 1}));

    const auto file = home.getFolder().getChildFile("target.txt");
    ASSERT_TRUE(file.replaceWithText("BREAKPOINTS\n100 1\n1000 -3\n"));
    // The answer must be queued before the action runs, because the action asks the chooser during
    // the call.
    chooser.answers.push_back(file);
    page->loadTargetFile();
    // The streamed text is evaluated only when the check fails, so back() is not called on an
    // empty list.
    EXPECT_TRUE(dialogs.boxes().empty()) << dialogs.boxes().back().text;

    for (uint32_t ch : {0u, 1u})
    {
        ovrintoolbox::targetParamS target;
        ASSERT_TRUE(document->getChannelTarget(ch, target));
        ASSERT_EQ(target.tgtBreakPoints.size(), 2u);
        // The second point of the file, "1000 -3", has to arrive as a gain of -3.
        EXPECT_FLOAT_EQ(target.tgtBreakPoints[1].gain, -3.0f);
        EXPECT_FLOAT_EQ(target.f_HP, 35.0f); // the first channel's crossover
        EXPECT_FLOAT_EQ(target.lowLimitHz, 55.0f);
        ASSERT_EQ(target.tgtBreakPoints2.size(), 4u);
        EXPECT_TRUE(std::isfinite(target.tgtBreakPoints2.front().gain));
        // A new target makes the existing filters of the channel out of date, so they must no
        // longer count as valid.
        EXPECT_FALSE(document->getChannelFilters(ch).valid);
        // The view copy follows the document.
        ASSERT_NE(ovrin::DataProxy::getInstance()->findEntry(ch), nullptr);
        EXPECT_EQ(ovrin::DataProxy::getInstance()->findEntry(ch)->target.tgtBreakPoints.size(), 2u);
    }
    // Channel 2 belongs to the other group and keeps its three breakpoints, where the loaded file
    // would have left two.
    ovrintoolbox::targetParamS untouched;
    ASSERT_TRUE(document->getChannelTarget(2, untouched));
    EXPECT_EQ(untouched.tgtBreakPoints.size(), 3u);
    EXPECT_TRUE(document->isModified());

    // The same container object must survive the refresh; the strip count below is also read
    // through this earlier pointer.
    EXPECT_EQ(page->getStripsContainer(), container);
    EXPECT_EQ(group(0), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(container->getNumStrips(), 3);
}

TEST_F(GraphPageActions, SaveTargetWritesTheLeadersTarget)
{
    // The chosen name ends in .dat, but the text is expected under saved.txt: the action replaces
    // the extension.
    const auto chosen = home.getFolder().getChildFile("saved.dat");
    chooser.answers.push_back(chosen);
    page->saveTargetFile();
    const auto text = chosen.withFileExtension(".txt").loadFileAsString();
    // The lines must end in CR LF, and each one holds a frequency followed by its gain.
    EXPECT_TRUE(text.contains("BREAKPOINTS\r\n20 3\r\n200 1\r\n20000 -2\r\n")) << text;
}
// Calls saveFilter() twice on the same project, first with an outdated channel and then with all
// filters valid, so that the refusal and the success differ in that one flag.
TEST_F(GraphPageActions, SaveFilterWaitsForUpToDateFiltersAndTheWindowTitleFollowsTheNewName)
{
    AppConfiguration::useFile(
        juce::File(VELUMO_SOURCE_DIR)
            .getChildFile("calibration-tool/src/view/components/designactions/tests/data/"
                          "design-actions-test.conf"));
    document->filterSampleRates = std::vector<uint32_t>{48000, 96000};
    document->title = "Old title";
    ProgressWindow panel(nullptr, false);
    WorkflowManager::getInstance()->setStepPanel(&panel);
    panel.showProjectTitle();
    ASSERT_EQ(panel.getWindowTitle(), ProgressWindow::windowTitleFor("Old title"));
    const auto filters = getAppFolder(AppFolder::filters);
    // This single answer serves the second save: the first one must stop before it opens the
    // chooser.
    chooser.answers.push_back(filters.getChildFile("Den"));

    // The third channel's filters were designed before its last edit.
    ASSERT_FALSE(document->getChannelFilters(2).valid);
    page->saveFilter();
    EXPECT_TRUE(chooser.requests.empty());
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text, "The filters of Ch 2 are out of date: the design has changed "
                                       "since they were made. \"Optimize\" makes them new.");
    EXPECT_FALSE(filters.getChildFile("Den.filter").exists());

    // Sets the flag directly in place of running an optimization.
    document->getChannelFilters(2).valid = true;
    page->saveFilter();
    // The count is still one, the message of the refused save, so the second save added none.
    EXPECT_EQ(dialogs.boxes().size(), 1u) << dialogs.boxes().back().text;
    EXPECT_TRUE(filters.getChildFile("Den.filter").existsAsFile());
    EXPECT_EQ(document->title.get(), "Den");
    EXPECT_EQ(panel.getWindowTitle(), ProgressWindow::windowTitleFor("Den"));

    // The panel is a local of this test, so the manager has to let go of it before it is
    // destroyed.
    WorkflowManager::getInstance()->setStepPanel(nullptr);
    AppConfiguration::useFile(juce::File());
}
} // namespace
