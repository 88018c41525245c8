// The filter-design page: its button row by features, the busy state, building and discarding its
// strips, filter creation's checks and stage choice, and the channel strips container on a 5.1
// project (strips, groups from the project, side panel, merging and detaching groups).

#include "view/pages/GraphPage.h"
#include "audio/AudioManager.h"
#include "dsp/jobs/DspJobManager.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/OvrinFileManager.h"
#include "model/ProjectFile.h"
#include "model/proxy/DataProxy.h"
#include "model/records/TargetCompare.h"
#include "utils/alerts/DialogService.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "view/charts/ImpulseChart.h"
#include "view/components/filterdesign/Channel.h"
#include "view/components/filterdesign/ChannelButton.h"
#include "view/components/filterdesign/ChannelsContainer.h"
#include "view/components/filterdesign/FilterEditor.h"
#include "view/components/filterdesign/tests/FilterDesignFixture.h"
#include "view/pages/FilterCreation.h"
#include "view/tests/ViewTestSupport.h"

#include <velumo_io/DeviceCapabilities.h>
#include <velumo_io/testing/FakeDevice.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
/** Records every box and answers OK/Cancel boxes with a fixed answer. */
class RecordingDialogs : public utility::DialogService
{
public:
    // Records title and text as one string, "title|text", so a test checks wording and order with
    // a single comparison.
    void showMessageBox(juce::MessageBoxIconType, const juce::String& title,
                        const juce::String& text) override
    {
        boxes.add(title + "|" + text);
    }
    bool showOkCancelBox(juce::MessageBoxIconType, const juce::String& title,
                         const juce::String& text) override
    {
        // Questions go into the same list as plain messages, so the number of boxes counts both
        // kinds in the order they appeared.
        boxes.add(title + "|" + text);
        return answer;
    }
    juce::StringArray boxes;
    // Read at each question, so a test can decline a first question and accept the next one by
    // changing it between two calls.
    bool answer = true;
};

// Indexed by zero-based channel, so index 3 is the subwoofer. It has six entries only, and
// setChannels makes up a numbered name for channels from 6 on.
const char* const names51[] = {"Left", "Right", "Center", "Subwoofer", "Left Surround", "Right Surround"};

/** Ends the program with a message when the guarded steps do not return in time: a loop on the
    message thread would otherwise hold the suite until ctest's time-out. */
class Watchdog
{
public:
    // The thread starts watching as soon as it is constructed, so the guarded steps must come
    // after this object in the same scope. The text is kept as a pointer and must outlive the
    // object; the tests pass string literals.
    explicit Watchdog(const char* guarded)
        : thread(
              [this, guarded]
              {
                  std::unique_lock<std::mutex> lock(mutex);
                  // The predicate covers a guard that finished before the wait began as well as
                  // spurious wake-ups. The result is false only when 30 seconds have passed and
                  // the flag is still unset.
                  if (!done.wait_for(lock, std::chrono::seconds(30), [this] { return finished; }))
                  {
                      std::fprintf(stderr, "Watchdog: %s did not return\n", guarded);
                      // Ends the process at once with status 3, without running destructors or
                      // exit handlers. The guarded thread is still inside its steps at this point,
                      // so an orderly shutdown could not get past it.
                      std::_Exit(3);
                  }
              })
    {
    }
    ~Watchdog()
    {
        {
            // The flag changes under the mutex, so the change cannot fall between the waiting
            // thread's check of the flag and its going to sleep. The inner scope releases the lock
            // before the join; holding it there would deadlock, as the waiting thread needs the
            // mutex to return.
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        done.notify_all();
        // The thread uses the members of this object, so it has to end before they are destroyed.
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Declared last because members are constructed in order of declaration: the lambda may run at
    // once, and it needs the mutex, the condition variable and the flag to exist by then.
    std::thread thread;
};

// Common ground of the page tests: the current document, at most one page at a time, and helpers
// that turn the groups of a container into plain tables of channel numbers which can be compared
// in one step.
class GraphPageTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        document = ovrin::OvrinFileManager::getInstance()->getDocument();
    }
    void TearDown() override
    {
        // The page goes first, while the DataProxy and the document it works with are still in
        // place. The message loop then runs until no job is counted as busy, so that no job of
        // this test is still running when the document is taken away.
        page.reset();
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        ovrin::DataProxy::getInstance(true);
        TaskManager::getInstance(true);
        document = nullptr;
        ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
        ViewTest::TearDown();
    }

    /** A 5.1 project's channel entries in the DataProxy (no curves) with the given groups. */
    void setChannels(unsigned count, const ovrin::ChannelGroups& groups)
    {
        auto* proxy = ovrin::DataProxy::getInstance();
        // Earlier entries are dropped, so a test can call this again halfway through to start from
        // a fresh set of channels and groups.
        proxy->entries.clear();
        for (unsigned c = 0; c < count; ++c)
        {
            ovrin::ChannelCurveEntry entry;
            entry.name = c < 6 ? names51[c] : "Channel " + juce::String(c + 1);
            entry.channel = c;
            proxy->entries.push_back(entry);
        }
        proxy->setGroups(groups);
        proxy->channelsChanged = true;
        // The document's channel count is kept equal to the number of entries, so both sides
        // describe the same project.
        document->channels = count;
    }

    // Puts each channel into a group of its own under its own number: singles(3) gives {0: {0}, 1:
    // {1}, 2: {2}}.
    static ovrin::ChannelGroups singles(unsigned count)
    {
        ovrin::ChannelGroups groups;
        for (unsigned c = 0; c < count; ++c)
            groups[c] = {c};
        return groups;
    }

    // Replaces the page of an earlier call, so a reference returned before must not be used
    // afterwards. The content is fixed at 1200 by 700, from which the positions expected by the
    // tests follow. The page is laid out but not activated; a test that needs the strips calls
    // activate itself.
    GraphPage& makePage(const WorkflowFeatures& features)
    {
        page = std::make_unique<GraphPage>();
        page->equip(features);
        page->getContent()->setBounds(0, 0, 1200, 700);
        page->layoutContent();
        return *page;
    }

    /** The channels of the side panel's rows, header by header, each header's own row first. */
    static std::vector<std::vector<unsigned>> panelRows(const ChannelsContainer& container)
    {
        // Reads the headers as they stand in the panel, so a group without channels leaves no row:
        // groups {0, 1}, {} and {2} come out as {{0, 1}, {2}}. Compare groupTable, which keeps the
        // empty group.
        std::vector<std::vector<unsigned>> rows;
        for (const auto& header : container.getHeaderButtons())
        {
            std::vector<unsigned> channels{header->strip->channel};
            for (const auto& row : header->getLinkedButtons())
                channels.push_back(row->strip->channel);
            rows.push_back(channels);
        }
        return rows;
    }

    // Lists the channels of each group by group id. Empty groups stay in as empty lists, so the
    // position in the table is the id, and the channels keep the container's own order, which is
    // not always ascending.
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

    // The document the manager currently holds. A test that gives the manager another document
    // assigns it here as well, so the helpers keep writing to the current one.
    ovrin::OvrinDocument::Ptr document;
    std::unique_ptr<GraphPage> page;
};

// ---------------------------------------------------------------------------------------------------
// The button row

struct RowCase
{
    const char* name;
    WorkflowFeatures features;
    /** Each shown button as caption@x, in creation order. */
    const char* shown;
    /** The shown buttons still usable while busy. */
    const char* usableWhileBusy;
};

// Starts from default features and applies the change, so a row of the table names only the
// switches in which it differs from the default page.
WorkflowFeatures with(std::function<void(WorkflowFeatures&)> change)
{
    WorkflowFeatures f;
    change(f);
    return f;
}

class ButtonRow : public GraphPageTest, public ::testing::WithParamInterface<RowCase>
{
};

// Checks the row three ways: place and size of the shown buttons, no overlap among them, and which
// of them can still be used while the page is busy.
TEST_P(ButtonRow, ButtonsPositionsAndBusyState)
{
    const auto& c = GetParam();
    auto& p = makePage(c.features);
    juce::StringArray shown, usable;
    // Comes to 614 for the content height of 700, so the buttons, being 30 high, end at 644.
    const int rowY = 700 - 20 - (20 + 10 + 26) - 10;
    for (const auto& button : p.getButtons())
    {
        // Both conditions count: a button can be flagged visible without having been added to the
        // content, and then it is not on the page.
        if (!button->isVisible() || button->getParentComponent() != p.getContent())
            continue;
        shown.add(button->getButtonText() + "@" + juce::String(button->getX()));
        EXPECT_EQ(button->getY(), rowY) << button->getButtonText();
        EXPECT_EQ(button->getHeight(), 30);
        EXPECT_EQ(button->getWidth(), 100);
    }
    EXPECT_EQ(shown.joinIntoString(","), c.shown);

    // No two shown buttons overlap.
    for (const auto& a : p.getButtons())
        for (const auto& b : p.getButtons())
            if (a != b && a->isVisible() && b->isVisible() && a->getParentComponent() &&
                b->getParentComponent() && !(a.get() == p.crossoverButton && b.get() == p.delayGainButton) &&
                !(b.get() == p.crossoverButton && a.get() == p.delayGainButton))
            {
                // The crossover and delay/gain buttons are exempt in either order, because a page
                // with both places them at the same x of 570.
                EXPECT_FALSE(a->getBounds().intersects(b->getBounds()))
                    << a->getButtonText() << " and " << b->getButtonText();
            }

    // Everything is enabled first, so a button found disabled after setBusy(true) was disabled by
    // the busy state and not by how the page started.
    for (const auto& button : p.getButtons())
        button->setEnabled(true);
    p.setBusy(true);
    for (const auto& button : p.getButtons())
        if (button->isVisible() && button->getParentComponent() != nullptr && button->isEnabled())
            usable.add(button->getButtonText());
    EXPECT_EQ(usable.joinIntoString(","), c.usableWhileBusy);

    p.setBusy(false);
    EXPECT_TRUE(p.createButton->isEnabled());
}

// Buttons are 100 wide with a gap of 10, so the places from the left are 20, 130, 240, 350, 460
// and 570, and the rightmost is 1200 - 20 - 100 = 1080. The list follows creation order, which is
// why the x values do not rise steadily: Auto Target at 240 comes after Save Target at 460.
INSTANTIATE_TEST_SUITE_P(
    Features, ButtonRow,
    ::testing::Values(
        RowCase{"BuiltIn", {}, "Optimize@20,Load Target@350,Save Target@460,Auto Target@240", ""},
        RowCase{"AllButtons",
                with(
                    [](auto& f) {
                        f.saveFilterButton = f.crossoverButton = f.delayGainButton = f.exportSpectrumButton =
                            true;
                    }),
                "Optimize@20,Save Filter@130,Load Target@350,Save Target@460,Auto Target@240,CrossOvers@570,"
                "Delay/Gain@570,Export Spectrum@1080",
                "Export Spectrum"},
        RowCase{"CreateFiltersLoadsDeviceWithSpectrum",
                with(
                    [](auto& f)
                    {
                        // Without an export step the main button reads "Create filters" and takes
                        // the rightmost place at 1080, so Export Spectrum moves one step of 110 to
                        // the left, to 970.
                        f.noExportStep = true;
                        f.exportSpectrumButton = true;
                    }),
                "Create filters@1080,Load Target@350,Save Target@460,Auto Target@240,Export Spectrum@970",
                "Export Spectrum"},
        RowCase{"ToggleTarget", with([](auto& f) { f.toggleTargetButton = true; }),
                "Optimize@20,Toggle Target@240", ""},
        RowCase{"Simplified",
                with(
                    [](auto& f)
                    {
                        // The simplified page drops the target buttons and keeps its main button
                        // at the left, which leaves 1080 to Export Spectrum.
                        f.simplifiedWorkflow = true;
                        f.exportSpectrumButton = true;
                    }),
                "Create filters@20,Export Spectrum@1080", "Export Spectrum"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphPageTest, TheSimplifiedPageHintsAtCreateFiltersTheFirstTimeThePointerEnters)
{
    WorkflowFeatures features;
    features.simplifiedWorkflow = true;
    auto& p = makePage(features);
    ASSERT_NE(p.getCreateFilterHint(), nullptr);
    // A page without the simplified workflow has no hint object at all. This call also destroys
    // the page made before it, so the steps below work on a newly made one.
    EXPECT_EQ(makePage({}).getCreateFilterHint(), nullptr);
    auto& simplified = makePage(features);
    auto* content = simplified.getContent();
    // A mouse event made by hand, since no real pointer moves during the test. It is handed
    // straight to the hint's handler.
    const juce::MouseEvent enter(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, {}, 0.0f,
                                 0.0f, 0.0f, 0.0f, 0.0f, content, content, juce::Time(), {5.0f, 5.0f},
                                 juce::Time(), 1, false);
    simplified.getCreateFilterHint()->mouseEnter(enter);
    EXPECT_TRUE(simplified.getCreateFilterHint()->wasShown());
    const auto hint = juce::translate("ZOV01").replace("{1}", "");
    // The timed messages are looked up by their text, so the expected text has to be built exactly
    // as shown, with the placeholder replaced by nothing.
    EXPECT_EQ(TaskManager::getInstance()->getTimedMessages().count(hint), 1u);
    simplified.getCreateFilterHint()->mouseEnter(enter);
    EXPECT_EQ(TaskManager::getInstance()->getTimedMessages().size(), 1u) << "shown once";
}

TEST_F(GraphPageTest, StripsAreBuiltOnlyWhileActiveDimmedWhileBusyAndDiscardedOnLockAndLoad)
{
    setChannels(6, singles(6));
    auto& p = makePage({});
    p.setProceedEnabled(true); // posted: builds nothing while another page is current
    // Gives the posted message time to arrive. Without this wait the missing container would only
    // show that the message was still in the queue, not that an inactive page ignores it.
    testsupport::runMessageLoopFor(50);
    EXPECT_EQ(p.getStripsContainer(), nullptr);

    // Activation builds the strips within the call, so the container can be checked without
    // running the message loop.
    p.activate();
    ASSERT_NE(p.getStripsContainer(), nullptr);
    // The container keeps 20 px at the left and right, 1200 - 40 = 1160, and its height comes to
    // 584, so it ends at 604, above the button row at 614.
    EXPECT_EQ(p.getStripsContainer()->getBounds(), juce::Rectangle<int>(20, 20, 1160, 700 - 20 - 56 - 40));
    EXPECT_TRUE(p.createButton->isVisible());

    p.setBusy(true);
    // With 8 bits, 0.7 * 255 = 178.5 has to become 178 or 179, which reads back as about 0.698 or
    // 0.702. Both lie within the tolerance, while an exact comparison would fail.
    EXPECT_NEAR(p.getStripsContainer()->getAlpha(), 0.7f, 0.005f) << "kept as 8 bits";
    // While busy the container refuses hits, so mouse input does not reach the strips although
    // they remain visible.
    EXPECT_FALSE(p.getStripsContainer()->hitTest(100, 100));
    p.setBusy(false);
    EXPECT_FLOAT_EQ(p.getStripsContainer()->getAlpha(), 1.0f);
    EXPECT_TRUE(p.getStripsContainer()->hitTest(100, 100));

    // The two directions differ in timing: locking discards the strips within the call, while
    // unlocking posts a message and the strips appear only once the message loop has run.
    p.setProceedEnabled(false);
    EXPECT_EQ(p.getStripsContainer(), nullptr);
    p.setProceedEnabled(true);
    EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return p.getStripsContainer() != nullptr; }));

    // The page is not called here; it drops its strips because the DataProxy announces the reset,
    // which also empties the entries.
    ovrin::DataProxy::getInstance()->documentReset();
    EXPECT_EQ(p.getStripsContainer(), nullptr);
    EXPECT_TRUE(ovrin::DataProxy::getInstance()->entries.empty());
}

TEST_F(GraphPageTest, NoChannelEntriesNoMainButtonUntilTheFirstChannelArrives)
{
    setChannels(0, {});
    auto& p = makePage({});
    p.activate();
    EXPECT_FALSE(p.createButton->isVisible());
    // A container is built even without channels, and -1 stands for no selected group.
    EXPECT_EQ(p.getStripsContainer()->getSelectedGroupId(), -1);
    // Only the DataProxy is told about the channel. The button appears because the page listens to
    // it, without another activation.
    ovrin::DataProxy::getInstance()->channelDataUpdated(0);
    EXPECT_TRUE(p.createButton->isVisible());
}

TEST_F(GraphPageTest, FilterExportOutcomesShowTheirBoxes)
{
    RecordingDialogs dialogs;
    utility::ScopedDialogService scoped(dialogs);
    auto& p = makePage({});
    // A message with a text shows that text after a fixed prefix. The second message has an empty
    // text, so the box falls back to the name of its result code.
    p.onFilterExport(FilterExportMessage(3, "slot busy", 0));
    p.onFilterExport(FilterExportMessage(7, "", 0));
    ASSERT_EQ(dialogs.boxes.size(), 2);
    const auto title = juce::translate("EP_ExportFailedTitle");
    EXPECT_EQ(dialogs.boxes[0], title + "|Device load error: slot busy");
    EXPECT_EQ(dialogs.boxes[1], title + "|velumo_io::Result_kChannelOverlap");
}

// ---------------------------------------------------------------------------------------------------
// Filter creation

TEST_F(GraphPageTest, CreateFiltersChecksTheCountBeforeTheSweetSpotAndStartsNothing)
{
    RecordingDialogs dialogs;
    utility::ScopedDialogService scoped(dialogs);
    // Two channels but no measurement yet, so the count is the first check to stop the creation.
    // The missing sweet spot is not reported at this point: one call shows one box.
    document->channels = 2;
    auto& p = makePage({});
    const auto stampBefore = document->filterCreationTime.get();

    p.createFilters();
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_EQ(dialogs.boxes[0],
              juce::String(filtercreation::abortedTitle) + "|" + filtercreation::tooFewText);
    EXPECT_EQ(DspJobManager::getInstance()->getBusyCount(), 0);
    // The creation date is written before the checks, so it is set even though no filter was made.
    EXPECT_TRUE(document->filterCreationDate.get().isNotEmpty()) << "stamped even when stopped";
    (void)stampBefore;

    // A single measurement satisfies the count, but at position 2 it does not serve as the sweet
    // spot. The tests below put it at position 0, and there both checks pass.
    document->setMeasurement(new ovrin::MultiChannelMeasurement(), 2);
    p.createFilters();
    ASSERT_EQ(dialogs.boxes.size(), 2);
    EXPECT_EQ(dialogs.boxes[1],
              juce::String(filtercreation::abortedTitle) + "|" + filtercreation::noSweetSpotText);
    EXPECT_EQ(DspJobManager::getInstance()->getBusyCount(), 0);
}

TEST_F(GraphPageTest, TheLoadIntoSlotZeroComesAfterTheChecksAndAsksBeforeReplacingSets)
{
    RecordingDialogs dialogs;
    utility::ScopedDialogService scoped(dialogs);
    velumo_io::testing::FakeDeviceScript script;
    script.capabilities = velumo_io::Capability_kFilterSlots;
    script.numberOfSlots = 2;
    // The script gives the device a stored filter set, which is what makes the page ask before it
    // loads anything.
    script.filterSets = {{{"Living room", "FIIR", {}}}};
    auto log = std::make_shared<velumo_io::testing::CallLog>();
    velumo_io::testing::FakeDevice device(script, log);
    offerOnly(device, "Fake", "Processor");
    ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));

    document->channels = 2;
    // With valid filters on both channels there is nothing left to design, so filter creation
    // comes down to the load into the device.
    for (std::uint32_t c = 0; c < 2; ++c)
        document->getChannelFilters(c).valid = true;
    WorkflowFeatures features;
    features.noExportStep = true; // filter creation loads the device
    auto& p = makePage(features);

    p.createFilters(); // no measurement: the check stops it before anything is prepared
    ASSERT_EQ(dialogs.boxes.size(), 1);
    EXPECT_TRUE(dialogs.boxes[0].startsWith(filtercreation::abortedTitle));

    document->setMeasurement(new ovrin::MultiChannelMeasurement(), 0);
    // From here on the checks pass and the question decides. Declining must leave the job count at
    // 0; accepting the same question further down starts the load.
    dialogs.answer = false;
    p.createFilters();
    ASSERT_EQ(dialogs.boxes.size(), 2);
    EXPECT_TRUE(dialogs.boxes[1].contains("holds filter sets")) << dialogs.boxes[1];
    EXPECT_EQ(DspJobManager::getInstance()->getBusyCount(), 0) << "declined: nothing is loaded";

    dialogs.answer = true;
    p.createFilters();
    EXPECT_TRUE(
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
    // The boxes so far are the failed check, the declined question and the accepted question. The
    // fourth is the outcome of the load, which may arrive after the job count has dropped to 0,
    // hence the second wait.
    EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return dialogs.boxes.size() >= 4; }))
        << "the question, then the load's outcome";
    // The fake device is a local of this test, so the manager's list is emptied before the device
    // goes out of scope.
    AudioManager::getInstance()->setDevices({});
}

struct StageCase
{
    const char* name;
    bool valid;
    // When false, only the first design rate gets time correction taps, which leaves the set
    // incomplete.
    bool firsAtEveryRate;
    bool inputValid;
    std::uint32_t inputRate; // the project rate the remote input was made at
    DesignStage stage;
    // Planning can clear the flag of the remote input in the document, so the expected value after
    // the call belongs to the case.
    bool inputStaysValid;
};

class StageChoice : public GraphPageTest, public ::testing::WithParamInterface<StageCase>
{
};

// Builds two channels in the state of the case and asks for the plan. Besides the chosen stage it
// checks what planning does to the document: remote input that the plan will not use is marked
// invalid.
TEST_P(StageChoice, ResumesAtTheFirstMissingStage)
{
    const auto& c = GetParam();
    document->channels = 2;
    document->srPlay = 48000;
    document->filterSampleRates = std::vector<std::uint32_t>{48000, 96000};
    const auto rates = document->getFilterDesignRates();
    for (std::uint32_t ch = 0; ch < 2; ++ch)
    {
        auto& filters = document->getChannelFilters(ch);
        filters.valid = c.valid;
        filters.serverInputData.isValid = c.inputValid;
        filters.serverInputData.sampleRate = c.inputRate;
        filters.serverInputData.desiredSampleRates = rates;
        for (const auto rate : rates)
        {
            ovrin::FiltersForSampleRate::Ptr atRate(new ovrin::FiltersForSampleRate(rate));
            // Every rate gets an entry, but without complete filters the later rates have one with
            // no taps. The plan must therefore look into each rate; finding an entry, or taps at
            // the first rate, is not enough.
            if (c.firsAtEveryRate || rate == rates.front())
            {
                // The values do not matter to the plan, only that taps are present.
                const std::vector<float> taps(16, 0.5f);
                ovrintoolbox::assignVector(atRate->timeCorrFIR, taps.data(), 16);
            }
            filters.filters[rate] = atRate;
        }
    }
    document->setMeasurement(new ovrin::MultiChannelMeasurement(), 0);
    const auto plan = planFilterCreation(*document, 1);
    EXPECT_FALSE(plan.tooFewMeasurements);
    EXPECT_FALSE(plan.noSweetSpot);
    EXPECT_EQ(plan.stage, c.stage);
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        EXPECT_EQ(document->getChannelFilters(ch).serverInputData.isValid, c.inputStaysValid) << ch;
}

// Valid filters need no design. Otherwise complete time correction filters lead to the magnitude
// stage, whatever the remote input says. Without them, input made at the project rate of 48000
// resumes at the remote stage, while input made at 44100 is marked invalid and the design starts
// from its first stage.
INSTANTIATE_TEST_SUITE_P(
    Table, StageChoice,
    ::testing::Values(
        StageCase{"AllValid", true, true, true, 48000, DesignStage::nothingToDesign, true},
        StageCase{"FirsComplete", false, true, false, 48000, DesignStage::magnitudeCorrection, false},
        StageCase{"InputValid", false, false, true, 48000, DesignStage::remoteTimeCorrection, true},
        StageCase{"InputAtAnotherRate", false, false, true, 44100, DesignStage::timeCorrectionDesign, false},
        StageCase{"FirsCompleteInputAtAnotherRate", false, true, true, 44100,
                  DesignStage::magnitudeCorrection, false},
        StageCase{"NothingValid", false, false, false, 48000, DesignStage::timeCorrectionDesign, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------
// Channel groups from a project

struct GroupsCase
{
    const char* name;
    ovrin::ChannelGroups groups;
    bool accepted;
};

// Needs no page or document, since the check is a plain function of the groups and the channel
// count.
class ProjectGroups : public ::testing::TestWithParam<GroupsCase>
{
};

// An accepted set comes back in normal form: members ascending, each group under its smallest
// channel, each channel in exactly one group. A rejected set comes back as no value, and the
// caller has to choose its own fallback.
TEST_P(ProjectGroups, AreCheckedBeforeUse)
{
    const auto& c = GetParam();
    const auto checked = checkedChannelGroups(c.groups, 6);
    EXPECT_EQ(checked.has_value(), c.accepted);
    if (!checked)
        return;
    std::vector<unsigned> channels;
    for (const auto& [id, members] : *checked)
    {
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end()));
        if (!members.empty())
        {
            EXPECT_EQ(members.front(), id) << "a group is kept under its leader's channel";
        }
        channels.insert(channels.end(), members.begin(), members.end());
    }
    // Comparing the sorted list of all members with 0 to 5 finds a lost channel as well as a
    // repeated one, since either changes the list.
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
}

// Order and ids may be untidy: {0, 5, 4, 3} is accepted and sorted, {5, 3, 4} under id 5 moves to
// id 3, and an empty group is allowed. Rejected are a channel 6 in a project of six, channel 2 in
// two groups, a channel 5 in no group, and an id far beyond the channels even though its member is
// valid.
INSTANTIATE_TEST_SUITE_P(
    Table, ProjectGroups,
    ::testing::Values(
        GroupsCase{"Singles", {{0, {0}}, {1, {1}}, {2, {2}}, {3, {3}}, {4, {4}}, {5, {5}}}, true},
        GroupsCase{"MergedUnsorted", {{0, {0, 5, 4, 3}}, {1, {1}}, {2, {2}}, {3, {}}}, true},
        GroupsCase{"KeyedByAnotherChannel", {{1, {0, 1}}, {2, {2}}, {5, {5, 3, 4}}}, true},
        GroupsCase{"ChannelOutOfRange", {{0, {0, 1, 2, 3, 4, 5, 6}}}, false},
        GroupsCase{"ChannelTwice", {{0, {0, 1, 2}}, {3, {2, 3, 4, 5}}}, false},
        GroupsCase{"ChannelMissing", {{0, {0, 1, 2, 3, 4}}}, false},
        GroupsCase{"GroupIdOutOfRange", {{0, {0, 1, 2, 3, 4}}, {4000000000u, {5}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphPageTest, AProjectWithCorruptGroupsShowsEveryChannelAlone)
{
    setChannels(6, singles(6));
    auto config = document->getChannelConfig();
    // Breaks several rules at once: channel 7 does not exist, channels 0 and 1 are each listed
    // twice, and the ids 9 and 4000000000 lie outside the six channels.
    config.groups = {{0, {0, 1, 7}}, {1, {1, 2, 3, 4, 5}}, {9, {0}}, {4000000000u, {}}};
    document->setChannelConfig(config);

    // Through the project file and back, as a saved project is loaded.
    juce::MemoryOutputStream file;
    ASSERT_TRUE(ovrin::projectfile::writeProject(document->takeSnapshot(), file, nullptr).wasOk());
    juce::MemoryInputStream input(file.getData(), file.getDataSize(), false);
    ovrin::ProjectSnapshot snapshot;
    ASSERT_TRUE(
        ovrin::projectfile::readProject(input, (int64_t)file.getDataSize(), snapshot, nullptr).wasOk());
    ovrin::OvrinDocument::Ptr loaded(new ovrin::OvrinDocument());
    loaded->restoreSnapshot(std::move(snapshot));
    // All four groups survive the way through the file, so reading a project does not filter them.
    // The fallback to single channels therefore happens later, when the groups are put to use.
    ASSERT_EQ(loaded->getChannelConfig().groups.size(), 4u);
    // The page takes its data from the manager's document, so the loaded one has to be in place
    // before the page is made.
    ovrin::OvrinFileManager::getInstance()->setDocument(loaded);
    document = loaded;

    auto& p = makePage({});
    p.activate();
    auto* container = p.getStripsContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->getNumStrips(), 6);
    EXPECT_EQ(groupTable(*container), (std::vector<std::vector<unsigned>>{{0}, {1}, {2}, {3}, {4}, {5}}));
}

TEST_F(GraphPageTest, AProjectGroupUnderAnotherChannelsIdIsReKeyedAndItsChannelsDetach)
{
    // As a project stores a group whose leader left it: channels 0 and 1 under the id 1.
    setChannels(3, singles(3));
    auto config = document->getChannelConfig();
    config.groups = {{0, {}}, {1, {0, 1}}, {2, {2}}};
    document->setChannelConfig(config);
    auto& p = makePage({});
    p.activate();
    auto& container = *p.getStripsContainer();
    // Group 1 with the channels 0 and 1 is now kept under 0, its smallest channel, and id 1
    // remains as an empty group. In the side panel only the two groups with members have a header.
    EXPECT_EQ(groupTable(container), (std::vector<std::vector<unsigned>>{{0, 1}, {}, {2}}));
    EXPECT_EQ(panelRows(container), (std::vector<std::vector<unsigned>>{{0, 1}, {2}}));

    {
        // The inner scope ends the watch right after the detaching, so the 30 seconds cover this
        // step alone.
        const Watchdog watchdog("detaching the linked channel");
        container.findStrip(1)->getHeaderButton()->detachRequested();
    }
    EXPECT_EQ(panelRows(container), (std::vector<std::vector<unsigned>>{{0}, {1}, {2}}))
        << "every channel keeps its row in the side panel";

    // The leader of such a group leaves it (the DataProxy's groups as the project gave them).
    setChannels(3, {{0, {}}, {1, {0, 1}}, {2, {2}}});
    // A container of its own takes the groups straight from the DataProxy, without a page and its
    // activation in between.
    ChannelsContainer second;
    second.setSize(1200, 600);
    {
        const Watchdog watchdog("detaching the leader");
        second.findStrip(0)->getHeaderButton()->detachRequested();
    }
    EXPECT_EQ(panelRows(second), (std::vector<std::vector<unsigned>>{{0}, {1}, {2}}));
}

TEST_F(GraphPageTest, ADeviceGroupListedOutOfOrderIsLedByItsSmallestChannel)
{
    setChannels(4, {});
    // Counted from 0 the group is {3, 1}. Its smallest channel is 1, so it becomes the group led
    // by 1 with 3 linked, and the channels 0 and 2, which the device did not list, stand alone.
    document->setDefaultChannelGroups({{0, {4, 2}}}); // 1-based, as a device may list them
    ovrin::DataProxy::getInstance()->rebuildChannelGroups();
    ChannelsContainer container;
    container.setSize(1200, 600);
    EXPECT_EQ(panelRows(container), (std::vector<std::vector<unsigned>>{{0}, {1, 3}, {2}}));
    // The first group is selected at the start, so the group of channel 1 has to be shown before
    // its leader is detached.
    container.showGroup(container.findStrip(1));
    {
        const Watchdog watchdog("detaching the leader");
        container.findStrip(1)->getHeaderButton()->detachRequested();
    }
    EXPECT_EQ(panelRows(container), (std::vector<std::vector<unsigned>>{{0}, {1}, {2}, {3}}));
}

// ---------------------------------------------------------------------------------------------------
// The strips container

TEST_F(GraphPageTest, OneStripPerChannelAndTheGroupsOfTheProject)
{
    setChannels(6, singles(6));
    auto config = document->getChannelConfig();
    // Members are listed out of order on purpose: {1, 0} and {5, 4} must come out as {0, 1} and
    // {4, 5}, each led by its smaller channel.
    config.groups = {{0, {1, 0}}, {2, {2}}, {3, {3}}, {4, {5, 4}}, {1, {}}, {5, {}}};
    document->setChannelConfig(config);
    auto& p = makePage({});
    p.activate();
    auto& container = *p.getStripsContainer();
    EXPECT_EQ(container.getNumStrips(), 6);
    EXPECT_EQ(groupTable(container), (std::vector<std::vector<unsigned>>{{0, 1}, {}, {2}, {3}, {4, 5}, {}}));
    EXPECT_EQ(container.getSelectedGroupId(), 0);
    // Six group ids, but two of them are empty, which leaves four headers.
    EXPECT_EQ(container.getHeaderButtons().size(), 4u);
    EXPECT_TRUE(container.findStrip(1)->linked);
    // A linked strip refers to the leader's channel for its target instead of its own.
    EXPECT_EQ(container.findStrip(1)->targetChannel, 0u);
    // Every channel has a strip, but the content area holds only one of them, the leader of the
    // selected group.
    EXPECT_EQ(container.getContentArea()->getNumChildComponents(), 1);
    EXPECT_EQ(container.getContentArea()->getChildComponent(0), container.findStrip(0).get());
}

struct PanelCase
{
    int width;
    int panelWidth;
};

class PanelWidth : public GraphPageTest, public ::testing::WithParamInterface<PanelCase>
{
};

TEST_P(PanelWidth, IsAShareOfTheWidthWithinBounds)
{
    setChannels(2, singles(2));
    ChannelsContainer container;
    container.setSize(GetParam().width, 500);
    EXPECT_EQ(container.getPanelWidth(), GetParam().panelWidth);
    EXPECT_EQ(container.getPanelX(), GetParam().width - GetParam().panelWidth);
}

// The panel takes 15 percent of the width, held between 150 and 200: 1200 gives 180, 2000 would
// give 300 and is cut to 200, and 800 would give 120 and is raised to 150.
INSTANTIATE_TEST_SUITE_P(Table, PanelWidth,
                         ::testing::Values(PanelCase{1000, 150}, PanelCase{1200, 180}, PanelCase{2000, 200},
                                           PanelCase{800, 150}));

TEST_F(GraphPageTest, HeaderBoundsFollowTheGroupsAndTheSelection)
{
    setChannels(3, {{0, {0, 1}}, {1, {}}, {2, {2}}});
    ChannelsContainer container;
    container.setSize(1180, 500); // panelX 1000, panelWidth 180 (1180 * 0.15 = 177 -> 177)
    // 1180 * 0.15 = 177: the case of the panel's table needs a 180 px panel at x = 1000.
    container.setSize(1200, 500);
    ASSERT_EQ(container.getPanelWidth(), 180);
    const auto& headers = container.getHeaderButtons();
    ASSERT_EQ(headers.size(), 2u);
    // The first group has two rows of 26, so it is 52 high and the next header starts at 28 + 52 =
    // 80. As the selected group it is also 4 px wider than the other, 184 against 180.
    EXPECT_EQ(headers[0]->getBounds(), juce::Rectangle<int>(1020 - 2, 28, 184, 52));
    EXPECT_EQ(headers[1]->getBounds(), juce::Rectangle<int>(1020 - 2, 80, 180, 26));
}

TEST_F(GraphPageTest, DroppingAGroupHeaderMergesItIntoTheSelectedGroup)
{
    setChannels(6, {{0, {0}}, {1, {1}}, {2, {2}}, {3, {3, 4, 5}}, {4, {}}, {5, {}}});
    ChannelsContainer container;
    container.setSize(1200, 600);
    ASSERT_EQ(container.getSelectedGroupId(), 0);
    auto leader3 = container.findStrip(3);
    auto shown = container.findStrip(0);
    // A drop is described by the header button it came from; the container finds the dragged group
    // through that button.
    juce::DragAndDropTarget::SourceDetails drop("Subwoofer", leader3->getHeaderButton().get(), {10, 10});
    shown->itemDropped(drop);
    // The whole dragged group moves, not just its leader. The container lists the new members in
    // reverse, 5, 4, 3, after the leader, and the emptied group keeps its id.
    EXPECT_EQ(groupTable(container),
              (std::vector<std::vector<unsigned>>{{0, 5, 4, 3}, {1}, {2}, {}, {}, {}}));
    EXPECT_EQ(container.getSelectedGroupId(), 0);
    for (const unsigned c : {3u, 4u, 5u})
    {
        EXPECT_TRUE(container.findStrip(c)->linked) << c;
        EXPECT_EQ(container.findStrip(c)->targetChannel, 0u) << c;
    }
    // The DataProxy and the document store the same members in ascending order, unlike the
    // container's own list, so the two must not be compared directly.
    EXPECT_EQ(ovrin::DataProxy::getInstance()->getGroups().at(0), (std::vector<unsigned>{0, 3, 4, 5}));
    EXPECT_EQ(document->getChannelConfig().groups.at(0), (std::vector<unsigned>{0, 3, 4, 5}));

    // A drop whose source is a linked row of the selected group changes nothing.
    juce::DragAndDropTarget::SourceDetails fromRow("Left Surround",
                                                   container.findStrip(4)->getHeaderButton().get(), {10, 10});
    // Channel 4 already belongs to the selected group, so there is nothing to merge. Adding it
    // again would list a channel twice.
    shown->itemDropped(fromRow);
    EXPECT_EQ(groupTable(container),
              (std::vector<std::vector<unsigned>>{{0, 5, 4, 3}, {1}, {2}, {}, {}, {}}));
}

TEST_F(GraphPageTest, DroppingOnAnotherHeaderShowsThatGroupAndMergesIntoIt)
{
    setChannels(3, singles(3));
    ChannelsContainer container;
    container.setSize(1200, 600);
    auto header1 = container.findStrip(1)->getHeaderButton();
    juce::DragAndDropTarget::SourceDetails drop("Center", container.findStrip(2)->getHeaderButton().get(),
                                                {5, 5});
    // Two steps in one: the group under the pointer becomes the selected one, then the dragged
    // group joins it. Group 2 stays behind as an empty entry.
    header1->itemDropped(drop);
    EXPECT_EQ(container.getSelectedGroupId(), 1);
    EXPECT_EQ(groupTable(container), (std::vector<std::vector<unsigned>>{{0}, {1, 2}, {}}));
}

TEST_F(GraphPageTest, DetachButtonsOnlyInTheSelectedGroupOfTwoOrMoreAndDetaching)
{
    setChannels(4, {{0, {0, 1, 2}}, {1, {}}, {2, {}}, {3, {3}}});
    ChannelsContainer container;
    container.setSize(1200, 600);
    const auto shownDetach = [&](unsigned c)
    {
        return container.findStrip(c)->getHeaderButton()->getRemoveButton().shown;
    };
    EXPECT_TRUE(shownDetach(0));
    EXPECT_TRUE(shownDetach(1));
    EXPECT_TRUE(shownDetach(2));
    EXPECT_FALSE(shownDetach(3));
    // Selecting the single channel 3 hides the buttons of the other group too, since they depend
    // on the selection as well as on the size of the group.
    container.selectGroup(3);
    EXPECT_FALSE(shownDetach(3)) << "a channel alone never shows one";
    EXPECT_FALSE(shownDetach(0));
    container.selectGroup(0);

    auto& entries = ovrin::DataProxy::getInstance()->entries;
    // The two channels start with different targets, so the equality checked after the detaching
    // can only come from the group's target being handed to the channel that leaves.
    entries[0].target = filterdesigntest::startTarget(); // the group's target
    entries[1].target = ovrintoolbox::targetParamS();
    container.findStrip(1)->getHeaderButton()->detachRequested();
    EXPECT_EQ(groupTable(container), (std::vector<std::vector<unsigned>>{{0, 2}, {1}, {}, {3}}));
    EXPECT_FALSE(container.findStrip(1)->linked);
    EXPECT_EQ(container.findStrip(1)->targetChannel, 1u);
    EXPECT_TRUE(ovrin::isSameTarget(entries[1].target, entries[0].target))
        << "the detached channel keeps the group's target";

    // The leader leaves: it stays selected and alone, its former members follow the last one.
    setChannels(4, {{0, {0, 1, 2}}, {1, {}}, {2, {}}, {3, {3}}});
    ChannelsContainer second;
    second.setSize(1200, 600);
    second.detachChannel(0);
    second.rebuildHeaderButtons();
    // With channel 0 gone from {0, 1, 2}, the last member leads what is left: the group moves to
    // id 2 with channel 1 linked, and id 1 stays empty.
    EXPECT_EQ(groupTable(second), (std::vector<std::vector<unsigned>>{{0}, {}, {2, 1}, {3}}));
    EXPECT_EQ(second.getSelectedGroupId(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Series states and mirroring

/** An impulse response of a few milliseconds. */
std::shared_ptr<filterdesigntest::Curve> impulseCurve(float scale)
{
    // 480 samples at 48000 per second make 10 ms, with x in seconds. The oscillation decays by a
    // factor of e every 40 samples, so it has practically died out at the end. The scale lets a
    // test make a corrected response that differs from the measured one.
    std::vector<float> xs, ys;
    for (int i = 0; i < 480; ++i)
    {
        xs.push_back((float)i / 48000.0f);
        ys.push_back(scale * std::exp(-(float)i / 40.0f) * std::cos((float)i * 0.3f));
    }
    return std::make_shared<filterdesigntest::Curve>(xs, ys);
}

struct StateCase
{
    const char* name;
    bool measured;
    bool corrected;
    bool userSwitchedOffAfter; // the user switched "Avg. Spectrum (after)" off before the refresh
    // Goes into the entry's noEq. The target series is then disabled even though the entry has a
    // target.
    bool noCorrection;
    // Spectrum chart: AVG_BEFORE, AVG_AFTER, FILTER, TARGET; impulse chart: AVG_BEFORE, AVG_AFTER.
    std::array<int, 6> states;
};

class SeriesStates : public GraphPageTest, public ::testing::WithParamInterface<StateCase>
{
};

// The measured curves are there before the strip is built, while the corrected ones arrive later
// through an update, so both ways of reaching a state are covered.
TEST_P(SeriesStates, FollowTheFilterDataState)
{
    const auto& c = GetParam();
    setChannels(1, singles(1));
    auto& entry = ovrin::DataProxy::getInstance()->entries[0];
    entry.noEq = c.noCorrection;
    entry.target = filterdesigntest::startTarget();
    if (c.measured)
    {
        entry.avgSpectrum = filterdesigntest::measuredSpectrum(0);
        entry.avgImpResp = impulseCurve(1.0f);
    }
    ChannelsContainer container;
    container.setSize(1200, 600);
    auto strip = container.findStrip(0);
    auto& spectrum = *strip->getFilterEditor();
    auto& impulse = *strip->getImpulseChart();
    if (c.corrected)
    {
        entry.avgQVSpectrum = filterdesigntest::measuredSpectrum(1);
        entry.avgQVImpResp = impulseCurve(0.5f);
        ovrin::DataProxy::getInstance()->channelDataUpdated(0);
        if (c.userSwitchedOffAfter)
        {
            // Confirms that the first corrected data switched the series on. Otherwise switching
            // it off below would prove nothing.
            ASSERT_EQ(spectrum.getSeriesOfKind(chart::AVG_AFTER)->getState(), chart::State_kOn);
            spectrum.getSeriesOfKind(chart::AVG_AFTER)->setState(chart::State_kOff, true);
            // The curves are announced once more, and this refresh must leave the user's choice
            // alone.
            ovrin::DataProxy::getInstance()->channelDataUpdated(0); // new curves for every channel
        }
    }
    const std::array<int, 6> states{spectrum.getSeriesOfKind(chart::AVG_BEFORE)->getState(),
                                    spectrum.getSeriesOfKind(chart::AVG_AFTER)->getState(),
                                    spectrum.getSeriesOfKind(chart::FILTER)->getState(),
                                    spectrum.getSeriesOfKind(chart::TARGET)->getState(),
                                    impulse.getSeries(impulse.avgBeforeId)->getState(),
                                    impulse.getSeries(impulse.avgAfterId)->getState()};
    EXPECT_EQ(states, c.states);
}

// In the states 0 is off, 1 is on and 3 is off and disabled for want of data. Corrected curves
// turn the series before correction from 1 to 0 and the one after it from 3 to 1. If the user then
// switches the latter off, it stays at 0 rather than 3, since its data is still there.
INSTANTIATE_TEST_SUITE_P(
    Table, SeriesStates,
    ::testing::Values(StateCase{"NoMeasurement", false, false, false, false, {3, 3, 3, 3, 3, 3}},
                      StateCase{"MeasuredNoCorrectedSpectrum", true, false, false, false, {1, 3, 3, 1, 1, 3}},
                      StateCase{"Corrected", true, true, false, false, {0, 1, 3, 1, 0, 1}},
                      StateCase{
                          "CorrectedAfterSwitchedOffByTheUser", true, true, true, false, {0, 0, 3, 1, 0, 0}},
                      StateCase{"NoCorrectionChannel", true, false, false, true, {1, 3, 3, 3, 1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GraphPageTest, StoredChartConfigurationsAreAppliedAsTheDataAllows)
{
    setChannels(2, singles(2));
    for (auto& entry : ovrin::DataProxy::getInstance()->entries)
    {
        entry.avgSpectrum = filterdesigntest::measuredSpectrum(entry.channel);
        entry.target = filterdesigntest::startTarget();
    }
    auto config = document->getChannelConfig();
    config.filterConfig.AVG_BEFORE = 0; // stored while corrected curves were shown
    config.filterConfig.AVG_AFTER = 1;
    config.filterConfig.FILTER = 1;
    config.filterConfig.TARGET = 1;
    config.filterConfig.ALL_AFTER = 1;
    // Two ranges make one zoom step: the first is the view the zoom started from, the second the
    // range zoomed to. This is why a history of one entry is expected below.
    config.filterConfig.zoomHistory = {{10.0f, -35.0f, 22050.0f, 20.0f}, {100.0f, -10.0f, 1000.0f, 10.0f}};
    document->setChannelConfig(config);
    auto& p = makePage({});
    p.activate();
    for (const unsigned c : {0u, 1u})
    {
        auto* editor = p.getStripsContainer()->findStrip(c)->getFilterEditor();
        // The stored states give way to the data. The series before correction was stored as off
        // but is shown, as there is no corrected curve to take its place, and the series after
        // correction was stored as on but is disabled.
        EXPECT_EQ(editor->getSeriesOfKind(chart::AVG_BEFORE)->getState(), chart::State_kOn) << c;
        EXPECT_EQ(editor->getSeriesOfKind(chart::AVG_AFTER)->getState(), chart::State_kOffDisabled) << c;
        EXPECT_EQ(editor->history.size(), 1u) << "the stored zoom step is replayed: " << c;
    }
}

TEST_F(GraphPageTest, AStateChangeAndAZoomStepReachEveryOtherStripOnceAndAreNotBouncedBack)
{
    // Gives three kinds of receivers for a change made in strip 0: the single strip 1, the leader
    // 2 and the linked strip 3.
    setChannels(4, {{0, {0}}, {1, {1}}, {2, {2, 3}}, {3, {}}});
    for (auto& entry : ovrin::DataProxy::getInstance()->entries)
    {
        entry.avgSpectrum = filterdesigntest::measuredSpectrum(entry.channel);
        entry.avgImpResp = impulseCurve(1.0f);
        entry.target = filterdesigntest::startTarget();
    }
    ChannelsContainer container;
    container.setSize(1200, 600);
    int otherReports = 0, otherZooms = 0;
    // Declared after the container and the counters, so the connections are cut before anything
    // their handlers refer to is destroyed.
    std::vector<boost::signals2::scoped_connection> connections;
    for (const unsigned c : {1u, 2u, 3u})
    {
        auto strip = container.findStrip(c);
        connections.emplace_back(strip->getFilterEditor()->baseSeriesStateChanged.connect(
            [&](chart::BaseSeries, chart::State) { ++otherReports; }));
        connections.emplace_back(strip->getFilterEditor()->zoomSignal.connect(
            [&](chart::SSystemRange, chart::Action, bool) { ++otherZooms; }));
        connections.emplace_back(strip->getImpulseChart()->zoomSignal.connect(
            [&](chart::SSystemRange, chart::Action, bool) { ++otherZooms; }));
    }
    auto first = container.findStrip(0);
    // One change in the spectrum chart must arrive in the other three strips and also in the
    // impulse charts, including the one of the same strip.
    first->getFilterEditor()->getSeriesOfKind(chart::AVG_BEFORE)->setState(chart::State_kOff, true);
    for (const unsigned c : {0u, 1u, 2u, 3u})
    {
        auto strip = container.findStrip(c);
        EXPECT_EQ(strip->getFilterEditor()->getSeriesOfKind(chart::AVG_BEFORE)->getState(), 0) << c;
        EXPECT_EQ(strip->getImpulseChart()->getSeries(strip->getImpulseChart()->avgBeforeId)->getState(), 0)
            << c;
    }
    // The other strips take over the state without reporting it. If they did report it, each
    // change would be passed on again and could go round in circles.
    EXPECT_EQ(otherReports, 0);

    const auto historyOf = [&](unsigned c, bool spectrum)
    {
        auto strip = container.findStrip(c);
        return spectrum ? strip->getFilterEditor()->history.size() : strip->getImpulseChart()->history.size();
    };
    first->getFilterEditor()->zoomIn({100.0f, -10.0f, 1000.0f, 10.0f}, false);
    EXPECT_EQ(historyOf(1, true), 1u);
    EXPECT_EQ(historyOf(2, true), 1u);
    EXPECT_EQ(historyOf(3, true), 0u) << "a linked strip is not shown and does not zoom";
    for (const unsigned c : {1u, 2u, 3u})
        EXPECT_EQ(historyOf(c, false), 0u) << "a spectrum zoom does not reach impulse charts";
    EXPECT_EQ(otherZooms, 0);
    // A step back is mirrored like a step in: the history of strip 1 goes from 1 to 0, again
    // without a signal from the other strips.
    first->getFilterEditor()->zoomBack(false);
    EXPECT_EQ(historyOf(1, true), 0u);
    EXPECT_EQ(otherZooms, 0);
}

TEST_F(GraphPageTest, SwitchingOneStripToTheImpulseViewSwitchesEveryOtherStrip)
{
    setChannels(3, {{0, {0, 1}}, {1, {}}, {2, {2}}});
    ChannelsContainer container;
    container.setSize(1200, 600);
    // Unlike a zoom step, the switch of view also reaches the linked strip 1, which is not shown
    // at the moment.
    container.findStrip(0)->getFilterEditor()->toggle();
    for (const unsigned c : {0u, 1u, 2u})
        EXPECT_FALSE(container.findStrip(c)->isSpectrumViewShown()) << c;
    // Switching back from a different strip shows that the mirroring works from any group's leader
    // and that all strips agreed on the view before it.
    container.findStrip(2)->getFilterEditor()->toggle();
    for (const unsigned c : {0u, 1u, 2u})
        EXPECT_TRUE(container.findStrip(c)->isSpectrumViewShown()) << c;
}
} // namespace
