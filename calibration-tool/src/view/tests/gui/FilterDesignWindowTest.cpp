// The filter-design page in a real X window, driven by real pointer events (xdotool): merging channel
// groups by dragging their headers, and "Optimize" on a simulated 5.1 room through the real design
// chain with the time correction from the DSP-service stand-in over loopback HTTP. Screenshots are
// saved under <build>/test-artefacts/filter-design-screenshots.

#include "DesignChain.h"
#include "DspService.h"

#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/alerts/DialogService.h"
#include "utils/config/AppConfiguration.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/charts/ImpulseChart.h"
#include "view/components/filterdesign/Channel.h"
#include "view/components/filterdesign/ChannelButton.h"
#include "view/components/filterdesign/ChannelsContainer.h"
#include "view/components/filterdesign/FilterEditor.h"
#include "view/components/filterdesign/tests/FilterDesignFixture.h"
#include "view/pages/GraphPage.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using namespace xwindowtest;

struct Host : TopLevelWindow
{
    explicit Host(juce::Component& content) : TopLevelWindow("Filter Design", {20, 20, 1100, 700}, content, 0)
    {
    }
};

/** Records the boxes the page shows. */
class RecordingDialogs : public utility::DialogService
{
public:
    // Records the box and returns at once, so no modal window holds up the message loop while the
    // test waits on a condition.
    void showMessageBox(juce::MessageBoxIconType, const juce::String& title,
                        const juce::String& text) override
    {
        boxes.add(title + "|" + text);
    }
    // Answers every question with OK, so the code that asked goes on as if the user had agreed.
    bool showOkCancelBox(juce::MessageBoxIconType, const juce::String& title,
                         const juce::String& text) override
    {
        boxes.add(title + "|" + text);
        return true;
    }
    // Boxes in the order shown, each as "title|text". The list is not emptied during a test, so
    // the checks count on from earlier boxes: the first is at index 0, the second at 1.
    juce::StringArray boxes;
};

// Moves the real pointer, then waits until JUCE itself reports that position. The move reaches the
// application as an X event from another process, so a button press sent without this wait could
// be handled at the old place. A timeout is recorded as a failure but does not stop the caller.
void pointerTo(juce::Point<int> at)
{
    run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y));
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    EXPECT_TRUE(waitFor([&] { return source.getScreenPosition().roundToInt() == at; }));
}

void moveAndClick(juce::Component& component)
{
    // Screen coordinates are read at the time of the call, so the component must already be
    // showing in the window and laid out.
    const auto at = component.getScreenBounds().getCentre();
    pointerTo(at);
    run("xdotool click 1");
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // This only makes sure that no button is held when the helper returns. What the click causes
    // may come later, so callers wait for that effect themselves.
    EXPECT_TRUE(waitFor([&] { return !source.isDragging(); }));
}

/** A real drag from one screen point to another, in steps, with the button held down. */
void drag(juce::Point<int> from, juce::Point<int> to)
{
    pointerTo(from);
    run("xdotool mousedown 1");
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // Moving before the press has been taken in would be plain pointer movement and not a drag.
    // Either sign of a held button is enough here.
    EXPECT_TRUE(
        waitFor([&] { return source.isDragging() || source.getCurrentModifiers().isLeftButtonDown(); }));
    // Multiplying before dividing keeps the integer steps accurate and ends exactly on the target:
    // for a distance of 100 the offsets are 12, 25, 37 and so on up to 100. Each step waits for
    // its position, so JUCE sees a path and not one jump.
    for (int step = 1; step <= 8; ++step)
        pointerTo(from + (to - from) * step / 8);
    run("xdotool mouseup 1");
    EXPECT_TRUE(waitFor([&] { return !juce::Desktop::getInstance().getMainMouseSource().isDragging(); }));
    // Gives work that the drop has posted time to run. A drag that should change nothing has no
    // condition to wait for, so this pause is also what lets an unwanted change show up.
    testsupport::runMessageLoopFor(100);
}

/** What the screen shows of the window, saved as a PNG artefact. */
void screenshot(juce::Component& window, const juce::String& name)
{
    saveScreenshot(window, "filter-design-screenshots", name);
}

// The channels of each group, with the group id as the index. Empty groups stay in the table as
// {}, and channels keep the container's order, so a comparison checks the order within a group as
// well as its members.
std::vector<std::vector<unsigned>> groupTable(ChannelsContainer& container)
{
    std::vector<std::vector<unsigned>> table;
    for (int g = 0; g < container.getNumGroups(); ++g)
    {
        std::vector<unsigned> channels;
        for (const auto& strip : container.getGroupChannels((unsigned)g))
            channels.push_back(strip->channel);
        table.push_back(channels);
    }
    return table;
}

// Runs a GraphPage in a real window with recorded dialogs. The tests fill the document and the
// proxy first and then call showPage. The managers are singletons that outlive a test, so TearDown
// has to put them back before the next one starts.
class FilterDesignWindow : public testing::Test
{
protected:
    // Declared first so that it is destroyed last: the JUCE objects below need the GUI system
    // until they are gone.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    // The display has one pointer, and another test process moving it would spoil a drag or click.
    // The lock is held from SetUp to the end of TearDown.
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    RecordingDialogs dialogs;
    std::unique_ptr<utility::ScopedDialogService> scopedDialogs;
    std::unique_ptr<GraphPage> page;
    // Shows a component that belongs to the page, so it is declared after the page and destroyed
    // before it.
    std::unique_ptr<Host> host;

    void SetUp() override
    {
        // A skipped test has not taken the lock or installed anything. GoogleTest still calls
        // TearDown after a skip, which is why TearDown makes the same check.
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        // Waits up to two minutes for another process to finish with the pointer, and fails the
        // test if it does not.
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        scopedDialogs = std::make_unique<utility::ScopedDialogService>(dialogs);
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        // Jobs may still be running if a test ended early. They are given up to ten minutes to
        // finish before the page and the managers they work with are taken away.
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; },
                                         600000);
        host.reset();
        page.reset();
        // These hooks are static, so one test's lambdas would otherwise stay in place for the
        // next.
        VelumoDspManager::setExportUnlockHook({});
        VelumoDspManager::setExportAllowedCheck({});
        VelumoDspManager::getInstance(true);
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
        ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
        // Dialogs and look-and-feel are uninstalled while the fixture members they refer to still
        // exist. The pointer lock is let go last, after the window has gone.
        scopedDialogs.reset();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        pointer.exit();
    }

    // Builds the page from what the proxy holds, so entries and groups must be set before the
    // call. The features are applied before the content is laid out and activated.
    void showPage(const WorkflowFeatures& features)
    {
        page = std::make_unique<GraphPage>();
        page->equip(features);
        page->getContent()->title = "Filter Design";
        host = std::make_unique<Host>(*page->getContent());
        page->layoutContent();
        page->activate();
        page->layoutContent();
        // Screen positions for the pointer mean something only once the window has a native peer
        // and is showing.
        ASSERT_TRUE(waitFor([&] { return host->isShowing() && host->getPeer() != nullptr; }));
    }

    ChannelsContainer& container() { return *page->getStripsContainer(); }
};

TEST_F(FilterDesignWindow, GroupHeadersAreDraggedOntoTheShownStripAndOntoAnotherHeader)
{
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->channels = 6;
    auto* proxy = ovrin::DataProxy::getInstance();
    const char* names[] = {"Left", "Right", "Center", "Subwoofer", "Left Surround", "Right Surround"};
    for (unsigned c = 0; c < 6; ++c)
    {
        ovrin::ChannelCurveEntry entry;
        entry.name = names[c];
        entry.channel = c;
        entry.avgSpectrum = filterdesigntest::measuredSpectrum(c);
        entry.target = filterdesigntest::startTarget();
        proxy->entries.push_back(entry);
    }
    // Each pair is a group id and its channels. Channels 4 and 5 belong to group 3, so the groups
    // with their own numbers are present but empty.
    proxy->setGroups({{0, {0}}, {1, {1}}, {2, {2}}, {3, {3, 4, 5}}, {4, {}}, {5, {}}});
    proxy->channelsChanged = true;
    showPage({});
    auto& strips = container();
    ASSERT_EQ(strips.getSelectedGroupId(), 0);
    screenshot(*host, "page-before-merge");

    // The header of {3, 4, 5} onto the shown strip.
    const auto header3 = strips.findStrip(3)->getHeaderButton();
    // Read once and used as the drop point of both drags onto the strip.
    const auto stripCentre = strips.getContentArea()->getScreenBounds().getCentre();
    drag(header3->getScreenBounds().getTopLeft() + juce::Point<int>(40, 12), stripCentre);
    EXPECT_TRUE(waitFor([&] { return strips.getGroupChannels(0).size() == 4; }));
    // The dropped channels follow the one already there, in reverse order: {0} and {3, 4, 5} give
    // {0, 5, 4, 3}. Group 3 stays in the table, now empty.
    EXPECT_EQ(groupTable(strips), (std::vector<std::vector<unsigned>>{{0, 5, 4, 3}, {1}, {2}, {}, {}, {}}));
    EXPECT_EQ(strips.getSelectedGroupId(), 0);

    // Detach buttons show on every row of the selected group, and nowhere else.
    for (unsigned c = 0; c < 6; ++c)
    {
        // Channels 0, 3, 4 and 5 form the selected group. Channels 1 and 2 are alone in theirs and
        // must show no button; one laid out with zero width counts as not shown.
        auto& detach = strips.findStrip(c)->getHeaderButton()->getRemoveButton();
        const bool inSelected = c == 0 || c >= 3;
        EXPECT_EQ(detach.isShowing() && detach.getWidth() > 0, inSelected) << c;
    }
    screenshot(*host, "merged-group");

    // A linked row of the selected group dragged onto the strip changes nothing.
    const auto row4 = strips.findStrip(4)->getHeaderButton();
    drag(row4->getScreenBounds().getTopLeft() + juce::Point<int>(40, 12), stripCentre);
    // Checked without waiting, since the expected table is the one from before the drag.
    EXPECT_EQ(groupTable(strips), (std::vector<std::vector<unsigned>>{{0, 5, 4, 3}, {1}, {2}, {}, {}, {}}));

    // The header of {1} onto the header of {2}: group 2 is shown and takes channel 1.
    const auto header1 = strips.findStrip(1)->getHeaderButton();
    const auto header2 = strips.findStrip(2)->getHeaderButton();
    drag(header1->getScreenBounds().getTopLeft() + juce::Point<int>(40, 12),
         header2->getScreenBounds().getTopLeft() + juce::Point<int>(40, 12));
    EXPECT_TRUE(waitFor([&] { return strips.getGroupChannels(2).size() == 2; }));
    // The channel dragged in comes after the group's own, giving {2, 1}, and the selection moves
    // from group 0 to the group that received it.
    EXPECT_EQ(groupTable(strips), (std::vector<std::vector<unsigned>>{{0, 5, 4, 3}, {}, {2, 1}, {}, {}, {}}));
    EXPECT_EQ(strips.getSelectedGroupId(), 2);

    // A click on a row of a group's header selects that group.
    moveAndClick(*strips.findStrip(5)->getHeaderButton());
    // Channel 5 is a linked member of group 0, so the id expected is 0 and not 5.
    EXPECT_TRUE(waitFor([&] { return strips.getSelectedGroupId() == 0; }));

    // The detach button of a row takes that channel out of the group.
    moveAndClick(strips.findStrip(4)->getHeaderButton()->getRemoveButton());
    EXPECT_TRUE(waitFor([&] { return !strips.findStrip(4)->linked; }));
    // The detached channel returns to the group of its own number, 4, and the others keep their
    // order: {0, 5, 4, 3} becomes {0, 5, 3}.
    EXPECT_EQ(groupTable(strips), (std::vector<std::vector<unsigned>>{{0, 5, 3}, {}, {2, 1}, {}, {4}, {}}));
    EXPECT_EQ(strips.getSelectedGroupId(), 0);
    EXPECT_FALSE(strips.findStrip(4)->linked);
}

/** A 5.1 room measured at two positions, with channel data, automatic targets and time-correction
    inputs: the state after the measurements, before "Optimize". */
void prepareMeasuredRoom(ovrin::OvrinDocument& document, simroom::SimulatedRoom& room)
{
    designchain::storeSimulatedMeasurements(document, room, 48000, {3});
    // The FIR taps and IIR sections of the simulated first-generation device.
    designchain::setFiirTopology(document, {{48000, {1000, 30}}});
    auto* proxy = ovrin::DataProxy::getInstance();
    proxy->rebuildChannelGroups();
    // Each group has the number of its first channel. Ids 1 and 5 have no channels of their own
    // and appear as empty groups in the table checked later.
    designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}});
    auto* pool = DspJobManager::getInstance();
    const ovrin::OvrinDocument::Ptr shared(&document);
    // One job per channel, all under the same stage id. The returned list holds the errors of the
    // stage, so empty means that all six succeeded.
    const auto channelData =
        designchain::runStage("CreateChannelDataJob",
                              [&](std::uint64_t id)
                              {
                                  for (std::uint32_t c = 0; c < 6; ++c)
                                      pool->addJob(new CreateChannelDataJob(id, c, shared), true);
                              });
    EXPECT_TRUE(channelData.empty()) << formatJobErrors(channelData);
    // A single job for the whole document, added only after the channel data stage has returned.
    const auto targets = designchain::runStage("AutoTargetJob", [&](std::uint64_t id)
                                               { pool->addJob(new AutoTargetJob(id, shared), true); });
    EXPECT_TRUE(targets.empty()) << formatJobErrors(targets);
    // The proxy is refreshed only once no job is busy, so that it does not read results still
    // being written.
    EXPECT_TRUE(testsupport::runMessageLoopUntil(
        [] { return DspJobManager::getInstance()->getBusyCount() == 0; }, 600000));
    proxy->refreshChannels();
}

TEST_F(FilterDesignWindow, OptimizeRunsTheChainOverTheServiceStandIn)
{
    AppConfiguration::useFile(
        juce::File(VELUMO_SOURCE_DIR).getChildFile("calibration-tool/src/utils/tests/data/crypto-test.conf"));
    auto& settings = SettingsManager::userSettings();
    settings.setValue(settingkeys::cpu, 2);
    VelumoDspManager::setExportUnlockHook([] {});
    VelumoDspManager::setExportAllowedCheck([] { return false; });
    // The proxy reaches the DSP manager through these functions. Each looks up the instance when
    // called instead of keeping a pointer to it. The first adds a listener beside others, while
    // the second replaces the single channelsUpdated callback.
    ovrin::DataProxy::setDspManagerHooks(
        {[](std::function<void()> f) { VelumoDspManager::getInstance()->addProcessingListener(f); },
         [](std::function<void()> f) { VelumoDspManager::getInstance()->channelsUpdated = f; },
         {}});

    simroom::RoomSettings roomSettings;
    roomSettings.seed = 5;
    roomSettings.layout = simroom::SpeakerLayout::Surround51;
    roomSettings.numListeningPositions = 2; // two positions keep the chain short under the sanitizers
    simroom::SimulatedRoom room(roomSettings);
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    prepareMeasuredRoom(*document, room);
    ASSERT_EQ(ovrin::DataProxy::getInstance()->entries.size(), 6u);

    WorkflowFeatures features;
    // Turned on so that the busy check further down has a visible button that must stay enabled.
    features.exportSpectrumButton = true;
    showPage(features);
    auto& strips = container();
    EXPECT_EQ(strips.getNumStrips(), 6);
    EXPECT_EQ(groupTable(strips), (std::vector<std::vector<unsigned>>{{0, 1}, {}, {2}, {3}, {4, 5}, {}}));
    ASSERT_TRUE(page->createButton->isShowing());
    screenshot(*host, "before-optimize");

    // The count check comes first and starts nothing.
    settings.setValue(settingkeys::minNumberOfMeasurements, 4);
    moveAndClick(*page->createButton);
    ASSERT_TRUE(waitFor([&] { return dialogs.boxes.size() == 1; }));
    EXPECT_TRUE(dialogs.boxes[0].startsWith("Optimization aborted|The required number"));
    EXPECT_EQ(DspJobManager::getInstance()->getBusyCount(), 0);
    // Two positions satisfy a minimum of one, so the clicks that follow get past the count check.
    settings.setValue(settingkeys::minNumberOfMeasurements, 1);

    // A service that fails: the error is shown and "Optimize" is usable again.
    {
        // This service lives only within the block. The wait for the busy count to reach zero
        // keeps it alive until the jobs that use it have ended.
        velumo::dspservice::ServiceConfig faulty;
        faulty.fault = velumo::dspservice::Fault::otbName;
        faulty.faultText = "ERR_SERVER_BUSY";
        velumo::dspservice::DspService service(faulty);
        settings.setValue("DspServiceLocation", juce::String(service.location()));
        moveAndClick(*page->createButton);
        ASSERT_TRUE(waitFor([&] { return dialogs.boxes.size() >= 2; }));
        ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
        // Index 1, because the box of the count check is still at 0. The box is expected to show
        // "ERR" and not the whole fault text.
        EXPECT_EQ(dialogs.boxes[1], "DSP server processing failed|ERR");
        // Exactly one request: a failed run is not tried again by itself.
        EXPECT_EQ(service.requestCount(), 1);
        EXPECT_TRUE(waitFor([&] { return page->createButton->isEnabled(); }));
    }

    velumo::dspservice::DspService service({});
    // The location has to be set again before the click, since the earlier service has gone and
    // the setting still points to it.
    settings.setValue("DspServiceLocation", juce::String(service.location()));
    moveAndClick(*page->createButton);
    // The checks that follow hold only while the chain runs, so the test stops here if it does not
    // see it start.
    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() > 0; }));
    // While busy: the strips are dimmed and deaf, only "Export Spectrum" is usable.
    EXPECT_NEAR(strips.getAlpha(), 0.7f, 0.005f);
    EXPECT_TRUE(strips.busy);
    for (const auto& button : page->getButtons())
        if (button->isShowing())
        {
            // Hidden buttons are passed over. Among the visible ones, enabled must be true for the
            // spectrum button and false for the rest.
            EXPECT_EQ(button->isEnabled(), button.get() == page->spectrumButton) << button->getButtonText();
        }
    screenshot(*host, "busy");

    ASSERT_TRUE(waitFor([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    // Still the two boxes from the count check and the failing service; a successful run adds
    // none.
    EXPECT_EQ(dialogs.boxes.size(), 2) << dialogs.boxes.joinIntoString("\n");
    // All six channels need filters, including those linked in a group and not shown as its strip.
    for (std::uint32_t c = 0; c < 6; ++c)
        EXPECT_TRUE(document->getChannelFilters(c).valid) << c;
    EXPECT_FLOAT_EQ(strips.getAlpha(), 1.0f);
    EXPECT_TRUE(page->createButton->isEnabled());
    auto shown = strips.getSelectedStrip();
    ASSERT_NE(shown, nullptr);
    // Waited for, as the chart may take up the new result only after the busy count has dropped to
    // zero.
    ASSERT_TRUE(waitFor(
        [&] {
            return shown->getFilterEditor()->getSeriesOfKind(chart::AVG_AFTER)->getState() ==
                   chart::State_kOn;
        }));
    EXPECT_EQ(shown->getFilterEditor()->getSeriesOfKind(chart::AVG_AFTER)->getName(),
              "Avg. Spectrum (after)");
    screenshot(*host, "after-optimize");

    // The view switch of the shown strip reaches every other strip.
    shown->getFilterEditor()->toggle();
    // The loop does not wait, so the switch must have reached every strip, the shown one included,
    // by the time toggle returns.
    for (std::uint32_t c = 0; c < 6; ++c)
        EXPECT_FALSE(strips.findStrip(c)->isSpectrumViewShown()) << c;
    screenshot(*host, "impulse-view");
}
} // namespace
