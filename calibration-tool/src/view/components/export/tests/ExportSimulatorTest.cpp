// The export page through the real device plug-in library on the TCP device simulator: an export
// into a slot and a discard out of it, and rebuilds of the page (re-activation, project load) while
// an export runs.

#include "model/proxy/DataProxy.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "utils/testsupport/WorkerGate.h"
#include "view/components/export/tests/ExportSimulatorSupport.h"
#include "view/components/export/tests/ExportTestSupport.h"
#include "view/pages/ExportPageComponent.h"

#include <gtest/gtest.h>

#include <set>

using namespace exporttest;

namespace
{
class ExportOnSimulator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One worker: a test can hold it to keep an export in the queue.
        SettingsManager::userSettings().setValue(settingkeys::cpu, 1);
        ASSERT_NO_THROW(simulator.startWithPlugin(4, simroom::SpeakerLayout::Surround51));
        installProject("Living room", 2);
        page = std::make_unique<ExportPageComponent>();
        page->setBounds(0, 0, 920, 580);
        ASSERT_NE(page->getMatrix(), nullptr);
    }

    void TearDown() override
    {
        testsupport::runMessageLoopUntil([] { return ExportResultRelay::getNumWaiting() == 0; });
        page.reset();
        simulator.shutDown();
        ovrin::OvrinFileManager::getInstance(true);
    }

    /** Drops the project square on the slot column id, as the drag does, and waits for the result. */
    void exportInto(int columnId, const std::function<void(ExportPageComponent&)>& andThen = {})
    {
        auto* matrix = page->getMatrix();
        const auto cell = matrix->getColumnCellBounds(columnId);
        juce::DragAndDropTarget::SourceDetails details("FilterIn", page->getProjectSquare(),
                                                       cell.getCentre());
        matrix->itemDragEnter(details);
        ASSERT_EQ(matrix->dropColumn, columnId);
        matrix->itemDropped(details);
        EXPECT_FALSE(matrix->isEnabled());
        if (andThen)
            andThen(*page);
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return ExportResultRelay::getNumWaiting() == 0 && page->getMatrix()->isEnabled(); },
            60000));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    SimulatorWithPlugin simulator;
    std::unique_ptr<ExportPageComponent> page;
};

TEST_F(ExportOnSimulator, ExportIntoASlotThenDiscardIt)
{
    exportInto(3);
    EXPECT_TRUE(dialogs.boxes().empty())
        << dialogs.boxes().front().title << ": " << dialogs.boxes().front().text;
    ASSERT_TRUE(simulator.sim->loadedFilter(1).has_value()) << "the simulator holds the set";
    EXPECT_EQ(simulator.sim->filterChannels(1).size(), 2u);
    auto* matrix = page->getMatrix();
    EXPECT_EQ(matrix->activeSlot, 1) << "the column is tinted";
    ASSERT_EQ(matrix->getSlotCell(3)->getNumFilterSets(), 1);
    auto& set = matrix->getSlotCell(3)->getFilterSet(0);
    EXPECT_EQ(set.getSetName(), "Living room");
    EXPECT_EQ(set.getNumFilters(), 2);

    dialogs.answerNext(true);
    ExportTrashCanComponent::discardFilterSet(matrix, &set);
    ASSERT_TRUE(testsupport::runMessageLoopUntil(
        [&] { return ExportResultRelay::getNumWaiting() == 0 && matrix->isEnabled(); }, 60000));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].text, "Discard filter set 'Living room' from Slot 2 ?");
    EXPECT_EQ(matrix->getSlotCell(3)->getNumFilterSets(), 0) << "the discard empties the slot";
    EXPECT_EQ(simulator.sim->framesReceived("ovrinio.RemoveFilter"), 1);
}

// A refusal longer than the buffer the device's text is first read into is still the box's reason,
// quoted from the whole text, and the device has handed it over.
TEST_F(ExportOnSimulator, ALongRefusalOfTheDeviceIsTheReasonInTheBox)
{
    const std::string refusal = "Slot busy " + std::string(3000, 'r');
    velumo::tcpsim::SimFaults faults;
    faults.refuseLoadWith = refusal;
    simulator.sim->setFaults(faults);
    exportInto(3);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "EP_ExportFailedTitle");
    EXPECT_EQ(dialogs.boxes()[0].text,
              "Export failed: " + juce::String(refusal.substr(0, 300)) + "... (3010 characters)");
    const auto entry = page->getMatrix()->getDevice().resolve();
    ASSERT_TRUE(entry.has_value());
    char buffer[16] = {};
    EXPECT_EQ(entry->device->getLastErrorMessage(buffer, sizeof buffer), velumo_io::Result_kOk);
    EXPECT_STREQ(buffer, "");
}

TEST_F(ExportOnSimulator, FiltersDesignedBeforeAnEditAreRefusedBeforeAnythingIsSent)
{
    // An edit after the design put the second channel's filters out of date.
    auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
    document->getChannelFilters(1).valid = false;
    auto* matrix = page->getMatrix();
    juce::DragAndDropTarget::SourceDetails details("FilterIn", page->getProjectSquare(),
                                                   matrix->getColumnCellBounds(3).getCentre());
    matrix->itemDragEnter(details);
    matrix->itemDropped(details);
    EXPECT_TRUE(matrix->isEnabled()) << "nothing queued";
    EXPECT_EQ(matrix->dropColumn, -1);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, juce::translate("EP_ExportFailedTitle"));
    EXPECT_EQ(dialogs.boxes()[0].text,
              "The filters of Ch 1 are out of date: the design has changed since they "
              "were made. \"Optimize\" makes them new.");
    testsupport::runMessageLoopFor(200);
    EXPECT_EQ(DspJobManager::getInstance()->getBusyCount(), 0);
    EXPECT_EQ(simulator.sim->framesReceived("ovrinio.LoadFilter"), 0);
    EXPECT_FALSE(simulator.sim->loadedFilter(1).has_value());

    // Designed again: the drop sends the new design.
    const std::vector<float> redesigned{0.5f, -0.25f, 0.125f};
    for (std::uint32_t c = 0; c < 2; ++c)
    {
        auto* fiir = fiirCreate();
        fiirSetFIR(fiir, redesigned.data(), static_cast<unsigned int>(redesigned.size()));
        document->getChannelFilters(c).setMixedPhaseFIIR(48000, fiir);
        document->getChannelFilters(c).valid = true;
    }
    exportInto(3);
    EXPECT_EQ(dialogs.boxes().size(), 1u)
        << dialogs.boxes().back().title << ": " << dialogs.boxes().back().text;
    const auto received = simulator.sim->receivedFilterSet(1);
    ASSERT_EQ(received.channels.size(), 2u);
    int filters = 0;
    for (const auto& filter : received.filters)
        if (filter.sampleRate == 48000)
        {
            ++filters;
            auto taps = filter.taps;
            while (taps.size() > redesigned.size() && taps.back() == 0.0f)
                taps.pop_back();
            EXPECT_EQ(taps, redesigned) << "output " << filter.output;
        }
    EXPECT_EQ(filters, 2);
}

TEST_F(ExportOnSimulator, ARescanNeitherWaitsForThePageNorLeavesItCallingTheOldDevice)
{
    exportInto(3);
    auto* matrix = page->getMatrix();
    ASSERT_EQ(matrix->getSlotCell(3)->getNumFilterSets(), 1);
    EXPECT_FALSE(AudioManager::getInstance()->arePluginsHeldOutside()) << "the page holds no plug-in";

    // The plug-in library is unloaded and loaded again: the page's device objects are gone.
    ASSERT_NO_THROW(simulator.rescanAndSelect());
    matrix->updateContent();
    matrix->onFilterDelete(FilterDeleteMessage(true, {}, 1));
    juce::Image image(juce::Image::ARGB, page->getWidth(), page->getHeight(), true);
    juce::Graphics g(image);
    page->paintEntireComponent(g, true);
    EXPECT_EQ(matrix->getSlotCell(3)->getNumFilterSets(), 0) << "the old device is not listed";

    // Activation shows the device of the new scan.
    page->setDevice(AudioManager::getInstance()->getCurrentDevice());
    EXPECT_NE(page->getMatrix(), nullptr);
    EXPECT_TRUE(page->getMatrix()->isEnabled());
}

TEST_F(ExportOnSimulator, RebuildsWhileAnExportRunsAreClean)
{
    // The pool's one worker is held, so the export waits in the queue until the project load below
    // has happened.
    testsupport::WorkerGate worker;
    auto* pool = DspJobManager::getInstance();
    ASSERT_EQ(pool->getNumThreads(), 1);
    worker.occupy(*pool);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return worker.isHolding(); }));
    exportInto(4,
               [&worker](ExportPageComponent& p)
               {
                   // Re-activation, then the load of a wider project with other filters, while
                   // the export waits for the worker.
                   p.setDevice(AudioManager::getInstance()->getCurrentDevice());
                   EXPECT_FALSE(p.getMatrix()->isEnabled());
                   installProject("Kitchen", 3, {2.0f, -1.0f});
                   ovrin::DataProxy::getInstance()->channelsReloaded();
                   EXPECT_FALSE(p.getMatrix()->isEnabled());
                   worker.open();
               });
    EXPECT_TRUE(dialogs.boxes().empty())
        << dialogs.boxes().front().title << ": " << dialogs.boxes().front().text;
    auto* matrix = page->getMatrix();
    EXPECT_EQ(matrix->activeSlot, 2);
    ASSERT_EQ(matrix->getSlotCell(4)->getNumFilterSets(), 1) << "the current matrix lists the set";
    EXPECT_EQ(matrix->getSlotCell(4)->getFilterSet(0).getSetName(), "Living room");
    EXPECT_EQ(page->getProjectSquare()->getDocumentTitle(), "Kitchen");
    EXPECT_TRUE(page->getProjectSquare()->isEnabled());

    // The simulator received the project exported, not the one loaded meanwhile.
    const auto received = simulator.sim->receivedFilterSet(2);
    EXPECT_EQ(received.name, "Living room");
    EXPECT_EQ(received.channels.size(), 2u);
    std::set<int> outputs;
    for (const auto& filter : received.filters)
        if (filter.sampleRate == 48000)
        {
            outputs.insert(filter.output);
            // The device's FIR part is the project's taps padded with zeros to its length.
            auto taps = filter.taps;
            while (taps.size() > 3 && taps.back() == 0.0f)
                taps.pop_back();
            EXPECT_EQ(taps, (std::vector<float>{0.25f, 1.0f, -0.5f})) << "output " << filter.output;
        }
    EXPECT_EQ(outputs, (std::set<int>{0, 1}));
}
} // namespace
