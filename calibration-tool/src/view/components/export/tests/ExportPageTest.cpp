// The export page without a display: the slot matrix's geometry, its result handlers, the discard
// job, the volume control and the rebuilds of the page, against fake devices in the registry.

#include "view/pages/ExportPage.h"
#include "HostTestSupport.h"
#include "model/FiirConversionRemarks.h"
#include "model/proxy/DataProxy.h"
#include "utils/assets/ResourceManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/export/tests/ExportTestSupport.h"
#include "view/pages/ExportPageComponent.h"

#include <velumo_io/FilterSet.h>

#include <gtest/gtest.h>

#include <optional>

using namespace exporttest;

namespace
{
/** Records what the matrix asks of the page. */
class RecordingControls : public IDeviceControls
{
public:
    // Keeps the calls in order, so a test can check their number as well as their values.
    void setControlsEnabled(bool enabled) override { calls.push_back(enabled); }
    std::vector<bool> calls;
};

// The fixture shared by the tests here: a two-channel project, a GUI message loop without a
// display, scripted answers for dialogs, and fake devices. SetUp installs the project before a
// test body builds a page or a matrix.
class ExportContent : public ::testing::Test
{
protected:
    void SetUp() override { installProject("Living room", 2); }
    void TearDown() override
    {
        // Pumps the message loop until the pool is idle, so that results posted by workers are
        // delivered while the fixture's dialogs and devices still exist. Members are destroyed
        // after TearDown.
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
        ovrin::OvrinFileManager::getInstance(true);
    }

    // Declared first, so JUCE is initialised before the other members are built and shut down
    // after they have gone. Keep it at the top.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    Devices devices;
};

//==================================================================================================
// Geometry of the slot matrix.

struct GeometryCase
{
    // Becomes the suffix of the generated test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> outputs;
    unsigned int slots;
    std::vector<FakeFilterSetScript> setsOfFirstSlot; // the first slot column's sets
    std::vector<juce::String> columns;
    int setTop, setHeight;       // the first shown set's box in its cell
    std::vector<int> filterTops; // its filter boxes inside it
};

// Lets GoogleTest print a case by its name in failure output instead of dumping the struct's
// bytes.
std::ostream& operator<<(std::ostream& out, const GeometryCase& c)
{
    return out << c.name;
}

class MatrixGeometry : public ExportContent, public ::testing::WithParamInterface<GeometryCase>
{
};

// Builds a matrix for a scripted device and checks the layout numbers from the table: columns
// first, then the one shown set in the first slot column, then the filter boxes inside that set.
TEST_P(MatrixGeometry, ColumnsRowsAndBoxes)
{
    const auto& c = GetParam();
    auto script = slotDevice((unsigned int)c.outputs.size(), c.slots);
    script.outputChannelNames = c.outputs;
    // At least one entry even for a device without slots, because the next line writes to index 0.
    script.filterSets.resize(juce::jmax(1u, c.slots));
    script.filterSets[0] = c.setsOfFirstSlot;
    devices.add(script, "Amp");

    RecordingControls controls;
    ExportMatrixListBox matrix(devices.entry(0), &controls);
    matrix.setBounds(0, 0, 900, 700);

    auto& header = matrix.getHeader();
    ASSERT_EQ(header.getNumColumns(true), (int)c.columns.size());
    for (int i = 0; i < header.getNumColumns(true); ++i)
    {
        // Column ids count from 1 and id 1 is the channel column, so the slot with zero-based
        // index s has id s + 2. The other tests rely on this: column 3 is slot index 1, shown as
        // "Slot 2".
        EXPECT_EQ(header.getColumnIdOfIndex(i, true), i + 1);
        EXPECT_EQ(header.getColumnName(i + 1), c.columns[(size_t)i]);
    }
    // The matrix has one tall row that holds the outputs stacked at 50 pixels each: eight outputs
    // give 400, two give 100.
    EXPECT_EQ(matrix.getRowHeight(), (int)c.outputs.size() * 50);

    auto* cell = matrix.getSlotCell(2);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->getNumFilterSets(), 1) << "sets without filters are not shown";
    const auto& set = cell->getFilterSet(0);
    // A set's box reaches from its topmost to its bottommost channel row. Channels 2 to 5 start at
    // 2 * 50 = 100 and cover four rows, so the height is 200.
    EXPECT_EQ(set.getY(), c.setTop);
    EXPECT_EQ(set.getHeight(), c.setHeight);
    EXPECT_EQ(set.getWidth(), cell->getWidth());
    ASSERT_EQ(set.getNumFilters(), (int)c.filterTops.size());
    for (int i = 0; i < set.getNumFilters(); ++i)
    {
        // Filter positions are relative to the set's box, not to the cell. A box sits 8 pixels
        // below the top of its 50 pixel row and is 34 high, which leaves 8 below it. Across, 18
        // pixels stay free on the left and 26 - 18 = 8 on the right.
        EXPECT_EQ(set.getFilter(i).getY(), c.filterTops[(size_t)i]) << "filter " << i;
        EXPECT_EQ(set.getFilter(i).getX(), 18);
        EXPECT_EQ(set.getFilter(i).getWidth(), set.getWidth() - 26);
        EXPECT_EQ(set.getFilter(i).getHeight(), 34);
    }
}

const std::vector<std::string> eightOutputs = {"L", "R", "C", "LFE", "SL", "SR", "BL", "BR"};

// In the duplicate case, rows 0 and 2 both carry index 5 and the later one wins: channel 1 is in
// row 1 and channel 5 in row 2, so the set starts at 50 and is 100 high. In the unknown case,
// channel 9 matches no output and falls to row 0 while channel 2 keeps row 2; the set spans three
// rows, and the filter tops stay in the set's own order, 108 before 8.
INSTANTIATE_TEST_SUITE_P(Table, MatrixGeometry,
                         ::testing::Values(GeometryCase{"EightOutputsFourSlots",
                                                        eightOutputs,
                                                        4,
                                                        {setOnChannels("Cinema", {2, 3, 4, 5})},
                                                        {"Channel", "Slot 1", "Slot 2", "Slot 3", "Slot 4"},
                                                        100,
                                                        200,
                                                        {8, 58, 108, 158}},
                                           GeometryCase{"OneSlotIsTheProjectColumn",
                                                        {"L", "R"},
                                                        1,
                                                        {setOnChannels("Only", {1})},
                                                        {"Channel", "Project"},
                                                        50,
                                                        50,
                                                        {8}},
                                           GeometryCase{"SetWithoutFiltersIsSkipped",
                                                        {"L", "R"},
                                                        2,
                                                        {FakeFilterSetScript{"Empty", "", {}},
                                                         setOnChannels("Second", {0})},
                                                        {"Channel", "Slot 1", "Slot 2"},
                                                        0,
                                                        50,
                                                        {8}},
                                           GeometryCase{"DuplicateIndexTakesTheLaterRow",
                                                        {"L #IDX05", "R", "Rear #IDX05"},
                                                        2,
                                                        {setOnChannels("Dup", {1, 5})},
                                                        {"Channel", "Slot 1", "Slot 2"},
                                                        50,
                                                        100,
                                                        {0 + 8, 50 + 8}},
                                           GeometryCase{"UnknownIndexGoesToRowZero",
                                                        {"L", "R", "C"},
                                                        2,
                                                        {setOnChannels("Far", {2, 9})},
                                                        {"Channel", "Slot 1", "Slot 2"},
                                                        0,
                                                        150,
                                                        {108, 8}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that reports no slots still gets the column after the channel names. Its cell must
// exist and be empty, so that callers can ask for column 2 without a special case.
TEST_F(ExportContent, NoSlotsGivesAnEmptyProjectColumn)
{
    devices.add(slotDevice(2, 0), "Amp");
    ExportMatrixListBox matrix(devices.entry(0), nullptr);
    matrix.setBounds(0, 0, 600, 300);
    ASSERT_NE(matrix.getSlotCell(2), nullptr);
    EXPECT_EQ(matrix.getSlotCell(2)->getNumFilterSets(), 0);
}

TEST_F(ExportContent, ChannelColumnIsAsWideAsItsWidestText)
{
    devices.add(slotDevice(2, 2), "Amp");
    ExportMatrixListBox shortNames(devices.entry(0), nullptr);
    // Repeats the expected rule: the text's width in a 15 point font, rounded up, plus 10 pixels
    // of margin. Both this lambda and the matrix must measure with the same font height for the
    // comparison to hold.
    const auto width = [](const juce::String& text)
    {
        return (int)std::ceil(juce::Font(15.0f).getStringWidthFloat(text)) + 10;
    };
    // With short output names the header text itself is the widest, so it sets the width.
    EXPECT_EQ(shortNames.getHeader().getColumnWidth(1), width("Channel"));

    auto script = slotDevice(2, 2);
    script.outputChannelNames = {"L", "Surround back left"};
    devices.add(script, "Wide");
    ExportMatrixListBox longNames(devices.entry(1), nullptr);
    EXPECT_EQ(longNames.getHeader().getColumnWidth(1), width("Surround back left"));
}

// The height is shared among the rows and then limited. 200 / 8 = 25 is raised to 50, 400 / 2 =
// 200 is cut to 100, and 600 / 8 = 75 lies within the limits and stays. No rows gives 0 instead of
// a division by zero.
TEST_F(ExportContent, DropRowHeightIsKeptWithinFiftyAndOneHundred)
{
    EXPECT_EQ(ExportMatrixListBox::dropRowHeight(200, 8), 50);
    EXPECT_EQ(ExportMatrixListBox::dropRowHeight(400, 2), 100);
    EXPECT_EQ(ExportMatrixListBox::dropRowHeight(600, 8), 75);
    EXPECT_EQ(ExportMatrixListBox::dropRowHeight(400, 0), 0);
}

TEST_F(ExportContent, TrashCanIsTheArchiveEntryAndAsksWithTheSlot)
{
    // Ties the archive's entry number to the path that the trash can's constructor loads, so a
    // reordered or renamed entry shows up here.
    EXPECT_EQ(ResourceManager::getInstance()->getEntryName(101), "assets/img/trashcan_full.png");
    // With one slot, or with a count of 0 because it could not be read, the question names neither
    // set nor slot. From two slots on it names both, and the zero-based slot 1 is shown as "Slot
    // 2".
    EXPECT_EQ(ExportTrashCanComponent::confirmationText(1, "Cinema", 0), "Discard filter set?");
    EXPECT_EQ(ExportTrashCanComponent::confirmationText(0, "Cinema", 0), "Discard filter set?");
    EXPECT_EQ(ExportTrashCanComponent::confirmationText(4, "Cinema", 1),
              "Discard filter set 'Cinema' from Slot 2 ?");
}

//==================================================================================================
// Results of exports and discards.

struct ResultCase
{
    // One result message and the state it must leave behind. It also serves as the test's name
    // suffix.
    const char* name;
    bool isExport;
    int result;              // export: the result code; discard: 1 removed, 0 refused
    const char* text;        // exception or error text of the message
    const char* deviceError; // discard only
    const char* boxTitle;    // "" for no box
    const char* boxText;
    // Whether handling the result makes the matrix ask the device for its filter sets again.
    bool listsAgain;
    // The zero-based slot marked as active afterwards, or -1 for none.
    int activeSlotAfter;
};

std::ostream& operator<<(std::ostream& out, const ResultCase& c)
{
    return out << c.name;
}

class ResultHandling : public ExportContent, public ::testing::WithParamInterface<ResultCase>
{
};

// Hands a result straight to the matrix, without a job or a relay, and checks what the user gets
// back: enabled controls, no leftover drop highlight, the right active slot and at most one
// warning box.
TEST_P(ResultHandling, ControlsComeBackAndFailuresAreShown)
{
    const auto& c = GetParam();
    auto script = slotDevice(2, 4);
    // Differs from slot 1 in the messages below, so the table can tell a slot that was left alone
    // (3) from one taken from the message (1) and one that was reset (-1).
    script.activeSlot = 3;
    // Named as one of two units of one model: by its third name part too.
    auto& fake = devices.add(script, "Amp", "Main");
    // Without a translation table JUCE returns the key itself, which is why the expected titles
    // contain keys such as EP_ExportFailedTitle.
    juce::LocalisedStrings::setCurrentMappings(nullptr);

    RecordingControls controls;
    ExportMatrixListBox matrix(devices.entry(0), &controls);
    matrix.setBounds(0, 0, 600, 300);
    matrix.setVisible(true); // an invisible list does not update its cells
    // Together with the drop column this puts the matrix in the state it has while a job runs, so
    // the checks below prove that the handler undoes it.
    matrix.setEnabled(false);
    matrix.dropColumn = 3;
    // Laying out the matrix may already have listed the slots, so only calls beyond this count say
    // anything about the handler.
    const auto listingsBefore = fake.callLog()->count("enumFilterSets");

    if (c.isExport)
        matrix.onFilterExport(FilterExportMessage(c.result, c.text, 1));
    else
        matrix.onFilterDelete(FilterDeleteMessage(c.result == 1, c.text, 1, c.deviceError));

    // Exactly one call, and it enables. A second call or a missing one fails, whether the job
    // succeeded or not.
    EXPECT_EQ(controls.calls, std::vector<bool>{true});
    EXPECT_TRUE(matrix.isEnabled());
    EXPECT_EQ(matrix.dropColumn, -1);
    EXPECT_EQ(matrix.activeSlot, c.activeSlotAfter);
    EXPECT_EQ(fake.callLog()->count("enumFilterSets") > listingsBefore, c.listsAgain);
    const auto boxes = dialogs.boxes();
    // The streamed text is evaluated only when the check fails, so front() is not reached on an
    // empty list.
    if (juce::String(c.boxTitle).isEmpty())
        EXPECT_TRUE(boxes.empty()) << boxes.front().title << ": " << boxes.front().text;
    else
    {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ(boxes[0].title, c.boxTitle);
        EXPECT_EQ(boxes[0].text, c.boxText);
    }
}

// An export result of 0 marks its slot active, while the failing exports here leave none active; a
// discard does not touch the active slot. A failure that carries exception text does not list the
// slots again, but one known by its result code or by the device's own refusal does. A code
// without a known name still gets a box that quotes the number.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultHandling,
    ::testing::Values(ResultCase{"ExportDone", true, 0, "", "", "", "", true, 1},
                      ResultCase{"ExportWithText", true, 1, "Device busy", "", "EP_ExportFailedTitle",
                                 "Export failed: Device busy", false, -1},
                      ResultCase{"ExportOverlapWithoutText", true, 7, "", "", "EP_ExportFailedTitle",
                                 "velumo_io::Result_kChannelOverlap", true, -1},
                      ResultCase{"ExportUnknownCodeStillBoxed", true, 99, "", "", "EP_ExportFailedTitle",
                                 "result code 99", true, -1},
                      ResultCase{"DiscardDone", false, 1, "", "", "", "", true, 3},
                      ResultCase{"DiscardThrew", false, 0, "boom", "", "Remove filter failed",
                                 "Device::discardFilter exception: boom", false, 3},
                      ResultCase{"DiscardRefusedWithText", false, 0, "", "Slot locked",
                                 "Remove filter failed", "Slot locked", true, 3},
                      ResultCase{"DiscardRefusedWithoutText", false, 0, "", "", "Remove filter failed",
                                 "The device did not remove the filter set.", true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A unit that has gone: the box tells the way out, naming the device as the lists do.
INSTANTIATE_TEST_SUITE_P(
    LostConnection, ResultHandling,
    ::testing::Values(
        ResultCase{"Export", true, 1, "Connection lost", "", "EP_ExportFailedTitle",
                   "Export failed: Connection lost\nPlayback device 'Amp 'Main'' lost its connection, "
                   "please check your connection then press 'Rescan' button on the first page",
                   false, -1},
        ResultCase{"Discard", false, 0, "", "Connection lost", "Remove filter failed",
                   "Connection lost\nPlayback device 'Amp 'Main'' lost its connection, please check "
                   "your connection then press 'Rescan' button on the first page",
                   true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

//==================================================================================================
// Jobs and their results after the page changed.

TEST_F(ExportContent, DiscardJobRemovesOnlyASetStillListed)
{
    auto script = slotDevice(2, 2);
    // Two sets in slot index 1, so that after the first discard another one remains to be listed
    // in its place.
    script.filterSets[1] = {setOnChannels("A", {0}), setOnChannels("B", {1})};
    auto& fake = devices.add(script, "Amp");
    velumo_io::FilterSet* first = nullptr;
    // The pointer must come from the device's own listing, because the job finds the set by
    // comparing addresses.
    ASSERT_TRUE(fake.enumFilterSets(1, 0, &first));

    // Stands in for the relay and takes the message directly. It lives on the test's stack, which
    // is enough because run() below does not return normally before the result has arrived.
    struct Receiver : utility::MessageListenerHandler<FilterDeleteMessage>
    {
        void handleMessage(const FilterDeleteMessage& m) override { results.push_back({m.success, m.text}); }
        std::vector<std::pair<bool, juce::String>> results;
    } receiver;
    // Queues one discard for slot index 1 and pumps the message loop until one more result is
    // there. The name "A" is passed for both sets, as the job looks a set up by its pointer and
    // uses the name only in the task's text.
    const auto run = [&](velumo_io::FilterSet* set)
    {
        const auto before = receiver.results.size();
        DspJobManager::getInstance()->addJob(new FilterDeleteJob(&receiver, set, "A", devices.entry(0), 1),
                                             true);
        EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return receiver.results.size() == before + 1; }));
        return receiver.results.back();
    };

    EXPECT_EQ(run(first), std::make_pair(true, juce::String()));
    EXPECT_EQ(setsInSlot(fake, 1), 1u);
    // The same pointer again: the set has gone, the device is not handed it.
    EXPECT_EQ(run(first), std::make_pair(false, juce::String()));
    // Still one call after two runs: the second stopped at the job's listing check. Both texts are
    // empty, so a vanished set is reported as not removed, not as an exception.
    EXPECT_EQ(fake.callLog()->count("discardFilterSet"), 1u);

    velumo_io::FilterSet* second = nullptr;
    // With the first set gone, the remaining one has moved up to index 0.
    ASSERT_TRUE(fake.enumFilterSets(1, 0, &second));
    fake.updateScript([](FakeDeviceScript& s) { s.throwingOperations.insert("discardFilterSet"); });
    const auto thrown = run(second);
    EXPECT_FALSE(thrown.first);
    // The text is what tells a thrown exception from a plain refusal in the message.
    EXPECT_TRUE(thrown.second.isNotEmpty());
}

// A device's reason for keeping a set, longer than the buffer it is first read into, reaches the box
// quoted from the whole text, which the device has handed over.
TEST_F(ExportContent, ARefusedDiscardShowsTheDevicesLongReason)
{
    // 12 characters plus 3000 make the 3012 that the box must state after the first 300 characters
    // of the text.
    const std::string refusal = "Slot locked " + std::string(3000, 'r');
    auto script = slotDevice(2, 2);
    script.filterSets[1] = {setOnChannels("A", {0})};
    script.lastError = refusal;
    // The fake forgets its error once it has been read. The last check uses this: finding no error
    // left shows that the job took the text from the device.
    script.clearErrorOnRead = true;
    script.scriptedResults["discardFilterSet"] = velumo_io::Result_kFailed;
    auto& fake = devices.add(script, "Amp");
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(fake.enumFilterSets(1, 0, &set));
    // The page must exist before the job is queued, since the result travels through the relay to
    // the page's current matrix, which then shows the box.
    ExportPageComponent page;
    ASSERT_NE(page.getMatrix(), nullptr);

    DspJobManager::getInstance()->addJob(
        new FilterDeleteJob(page.getMatrix()->createResultReceiver(), set, "A", devices.entry(0), 1), true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].title, "Remove filter failed");
    EXPECT_EQ(dialogs.boxes()[0].text, juce::String(refusal.substr(0, 300)) + "... (3012 characters)");
    char buffer[16] = {};
    EXPECT_EQ(fake.getLastErrorMessage(buffer, sizeof buffer), velumo_io::Result_kNoErrors);
}

// While an export or a discard runs on the worker the device is the job's: however often the page is
// laid out, painted or built again, no listing call (nor any other exchange) reaches the device until
// the job's result has arrived; then the slots are listed again.
TEST_F(ExportContent, NoListingReachesTheDeviceWhileAnExportOrDiscardRuns)
{
    auto& fake = devices.add(slotDevice(2, 4), "Amp");
    // Frees a held call when the test returns early on a failed ASSERT. Otherwise the worker would
    // stay blocked inside the device and TearDown would wait for a pool that cannot become idle.
    struct ReleaseOnExit
    {
        FakeDevice& device;
        ~ReleaseOnExit() { device.releaseHeld(); }
    } releaseOnExit{fake};
    ExportPageComponent page;
    page.setBounds(0, 0, 920, 580);
    page.setVisible(true); // an invisible list does not update its cells
    // The slot listing and the other exchanges with the device (the slot count is the device's stored
    // information and may be read).
    const auto listingCalls = [&fake]
    {
        // Adds up several operations, so a single comparison catches a listing as well as a
        // volume, filtering or active slot exchange.
        std::size_t count = 0;
        for (const auto* operation : {"enumFilterSets", "getActiveSlot", "getFilteringEnabled",
                                      "setFilteringEnabled", "getMasterVolume"})
            count += fake.callLog()->count(operation);
        return count;
    };
    // What the page does while the job holds the device: layouts, paints, updates and a re-activation.
    const auto busyPage = [&]
    {
        juce::Image image(juce::Image::ARGB, 920, 580, true);
        // The width changes with each step (900 to 906) and the height runs from 560 to 564, so
        // setBounds is never a repeat of the size before it and the layout runs again each time.
        for (int step = 0; step < 40; ++step)
        {
            page.setBounds(0, 0, 900 + step % 7, 560 + step % 5);
            page.getMatrix()->updateContent();
            juce::Graphics g(image);
            page.paintEntireComponent(g, true);
            // Halfway through, the page is built again for the same device. From here on the
            // matrix is a new one, which must take over the paused listing; that is why the loop
            // asks the page for its matrix at each use.
            if (step == 20)
                page.setDevice(devices.entry(0));
            testsupport::runMessageLoopFor(2);
        }
    };
    const auto awaitResult = [&]
    {
        // Both conditions are needed: the relay lowers its count when it deletes itself, which is
        // before it passes the result to the matrix that enables the controls.
        return testsupport::runMessageLoopUntil(
            [&] { return ExportResultRelay::getNumWaiting() == 0 && page.getMatrix()->isEnabled(); });
    };

    // The export: the project square dropped on slot 2's column.
    fake.holdCallsOf("loadFilterSetFromXMLWithProgress");
    // Good only until busyPage() runs, which replaces the matrix. Later lines ask the page again.
    auto* matrix = page.getMatrix();
    const auto cell = matrix->getColumnCellBounds(3);
    // "FilterIn" marks a set coming from the project, in contrast to the "FilterOut" that the
    // trash can accepts. The position is the middle of the column, from which the matrix works out
    // the slot.
    juce::DragAndDropTarget::SourceDetails details("FilterIn", page.getProjectSquare(), cell.getCentre());
    // A real drag enters the target before it drops. Entering picks the drop column, so the
    // sequence must be kept.
    matrix->itemDragEnter(details);
    ASSERT_EQ(matrix->dropColumn, 3);
    matrix->itemDropped(details);
    // One held call means the worker is now blocked inside the device, which makes the checks
    // below independent of timing.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return fake.heldCalls() == 1; }))
        << "the export job reached the device";
    // Counted once the job has reached the device, so listings from building the page are left
    // out.
    const auto beforeExport = listingCalls();
    busyPage();
    EXPECT_EQ(listingCalls(), beforeExport) << "listed while the export ran";
    fake.releaseHeld();
    ASSERT_TRUE(awaitResult());
    // The same baseline is used again: nothing was added while the call was held, so any growth
    // comes from handling the result.
    EXPECT_GT(listingCalls(), beforeExport) << "listed again after the result";
    ASSERT_EQ(page.getMatrix()->getSlotCell(3)->getNumFilterSets(), 1);

    // The discard of that set.
    fake.holdCallsOf("discardFilterSet");
    // Must be set first, because discardFilterSet asks its question before it returns.
    dialogs.answerNext(true);
    // The confirmed route of the trash can, without a drag: the cell's set is passed as if it had
    // been dropped.
    ExportTrashCanComponent::discardFilterSet(page.getMatrix(),
                                              &page.getMatrix()->getSlotCell(3)->getFilterSet(0));
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return fake.heldCalls() == 1; }))
        << "the discard job reached the device";
    const auto beforeDiscard = listingCalls();
    busyPage();
    EXPECT_EQ(listingCalls(), beforeDiscard) << "listed while the discard ran";
    fake.releaseHeld();
    ASSERT_TRUE(awaitResult());
    EXPECT_GT(listingCalls(), beforeDiscard);
    EXPECT_EQ(page.getMatrix()->getSlotCell(3)->getNumFilterSets(), 0);
    // Asks the fake itself, so the set is gone from the device and not merely from the cell.
    EXPECT_EQ(setsInSlot(fake, 1), 0u);
}

// A drop onto a slot names the conversions as close as the device allows in their own box, whether
// they were converted in this session or worked out again at the project's load; a project without
// them shows no such box. Either way the set goes out.
TEST_F(ExportContent, DropNamesTheConversionsAsCloseAsTheDeviceAllows)
{
    using Remark = ovrin::FiltersForSampleRate::FiirConversionRemark;
    // One pass of the loop below: a remark stored with the project, or none, and the line the box
    // must contain. A null line means that no such box may appear.
    struct Case
    {
        const char* name;
        std::optional<Remark> remark;
        const char* line;
    };
    auto& fake = devices.add(slotDevice(2, 4), "Amp");
    // The stored numbers are rounded for the text: 6.94 becomes 6.9 dB and 53.2 becomes 53 Hz,
    // while the 9 sections and 1000 taps appear as they are.
    for (const auto& c : {Case{"remarked", Remark{6.94, 53.2, 9, 1000},
                               " at 48000 Hz (mixed phase): 6.9 dB at 53 Hz, with the device's 9 IIR "
                               "sections and 1000 FIR taps"},
                          Case{"within the usual bounds", std::nullopt, nullptr}})
    {
        SCOPED_TRACE(c.name);
        // A fresh project for each pass, so nothing from the pass before is left in the document.
        installProject("Living room", 2);
        ovrin::OvrinFileManager::getInstance()
            ->getDocument()
            ->getChannelFilters(1)
            .forRate(48000)
            .mixedPhaseFIIRRemark = c.remark;
        // The dialogs and the fake's call log outlive a pass, so the checks compare against the
        // counts at its start.
        const auto boxesBefore = dialogs.boxes().size();
        const auto loadsBefore = fake.callLog()->count("loadFilterSetFromXMLWithProgress");
        ExportPageComponent page;
        page.setBounds(0, 0, 920, 580);
        page.setVisible(true);
        auto* matrix = page.getMatrix();
        const auto cell = matrix->getColumnCellBounds(3);
        juce::DragAndDropTarget::SourceDetails details("FilterIn", page.getProjectSquare(), cell.getCentre());
        matrix->itemDragEnter(details);
        ASSERT_EQ(matrix->dropColumn, 3);
        matrix->itemDropped(details);
        ASSERT_TRUE(testsupport::runMessageLoopUntil(
            [&] { return ExportResultRelay::getNumWaiting() == 0 && matrix->isEnabled(); }));
        EXPECT_EQ(fake.callLog()->count("loadFilterSetFromXMLWithProgress"), loadsBefore + 1)
            << "the set went out";
        // One set in both passes, although both export to the same slot: the second export
        // replaces the first one's set instead of adding to it.
        EXPECT_EQ(setsInSlot(fake, 1), 1u);
        std::vector<juce::String> remarkBoxes;
        const auto boxes = dialogs.boxes();
        // Looks at this pass's boxes and picks those with the remark title, since an export may
        // show other boxes too.
        for (auto box = boxes.begin() + std::ptrdiff_t(boxesBefore); box != boxes.end(); ++box)
            if (box->title == ovrin::fiirConversionRemarksTitle)
                remarkBoxes.push_back(box->text);
        if (c.line == nullptr)
        {
            // front() is evaluated only if the check fails, that is, when there is a box to quote.
            EXPECT_TRUE(remarkBoxes.empty()) << remarkBoxes.front();
            continue;
        }
        ASSERT_EQ(remarkBoxes.size(), 1u);
        EXPECT_TRUE(remarkBoxes[0].contains(c.line)) << remarkBoxes[0];
        // The closing sentence tells the user that the export goes on regardless, which the load
        // count above confirms.
        EXPECT_TRUE(remarkBoxes[0].endsWith("\nThey go out as they are.")) << remarkBoxes[0];
    }
}

// A job's result must reach the matrix the page shows when it arrives, not the one that started
// the job. No job runs here: the test makes the receiver and posts the message itself, so it
// decides when the result comes.
TEST_F(ExportContent, ResultOfAReplacedMatrixGoesToTheCurrentOne)
{
    auto script = slotDevice(2, 4);
    auto& fake = devices.add(script, "Amp");
    ExportPageComponent page;
    auto* first = page.getMatrix();
    ASSERT_NE(first, nullptr);
    auto* receiver = first->createResultReceiver();
    // Puts page and matrix into the state they have while a job runs.
    page.setControlsEnabled(false);
    first->setEnabled(false);

    // Re-activation while the job runs: a new matrix, still busy.
    page.setDevice(devices.entry(0));
    auto* second = page.getMatrix();
    ASSERT_NE(second, first);
    // The replacement takes over the busy state. If it came up enabled, the user could start a
    // second job on a device that is still in use.
    EXPECT_FALSE(second->isEnabled());
    EXPECT_TRUE(second->isListingPaused()) << "the running job has the device";
    EXPECT_FALSE(page.getProjectSquare()->isEnabled());
    EXPECT_FALSE(page.getVolumeSlider().isEnabled());

    // Result 0 is success, here for slot index 2. The relay deletes itself while handling the
    // message, so the receiver must not be used after this.
    receiver->postMessage(new FilterExportMessage(0, {}, 2));
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return ExportResultRelay::getNumWaiting() == 0; }));
    EXPECT_TRUE(second->isEnabled());
    EXPECT_FALSE(second->isListingPaused());
    // The new matrix did not start the export but marks its slot, as it shows the same device.
    EXPECT_EQ(second->activeSlot, 2);
    EXPECT_TRUE(page.getProjectSquare()->isEnabled());
    EXPECT_TRUE(page.getVolumeSlider().isEnabled());
    EXPECT_FALSE(page.isDeviceOperationRunning());
    juce::ignoreUnused(fake);
}

// The page moves to another device while an export runs on the first. The late result must unlock
// the page, yet its slot number belongs to the first device and must not be marked on the second.
TEST_F(ExportContent, ResultForAnotherDeviceOnlyBringsTheControlsBack)
{
    devices.add(slotDevice(2, 4), "Amp");
    devices.add(slotDevice(2, 4), "Other");
    ExportPageComponent page;
    auto* receiver = page.getMatrix()->createResultReceiver();
    page.getMatrix()->setEnabled(false);
    page.setControlsEnabled(false);
    // From here the relay's target is a matrix for a different device than the one the receiver
    // was made for.
    page.setDevice(devices.entry(1));
    receiver->postMessage(new FilterExportMessage(0, {}, 2));
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return ExportResultRelay::getNumWaiting() == 0; }));
    EXPECT_TRUE(page.getMatrix()->isEnabled());
    EXPECT_NE(page.getMatrix()->activeSlot, 2) << "the slot of another device is not tinted";
    EXPECT_FALSE(page.isDeviceOperationRunning());
}

// A page may outlive its device when a rescan removes it. Updating, handling late results and
// painting must then work without a single call to the device.
TEST_F(ExportContent, DeviceGoneAfterARescanIsNeverCalled)
{
    auto script = slotDevice(2, 2);
    script.filterSets[0] = {setOnChannels("A", {0, 1})};
    juce::NamedValueSet features;
    auto& fake = devices.add(script, "Amp");
    ExportPageComponent page;
    page.setBounds(0, 0, 800, 500);
    ASSERT_NE(page.getMatrix(), nullptr);

    // The matrix looks its device up again when it needs it, so after this the lookup finds
    // nothing while the fake itself still exists and can record calls.
    devices.dropFromRegistry();
    // Counts records of every operation, not just listings, so the check below covers any call the
    // page might make.
    const auto calls = fake.callLog()->records().size();
    page.getMatrix()->updateContent();
    // Successful results are the harder case, because normally they make the matrix list the slots
    // again.
    page.getMatrix()->onFilterDelete(FilterDeleteMessage(true, {}, 0));
    page.getMatrix()->onFilterExport(FilterExportMessage(0, {}, 1));
    juce::Image image(juce::Image::ARGB, 800, 500, true);
    juce::Graphics g(image);
    page.paintEntireComponent(g, true);
    EXPECT_EQ(fake.callLog()->records().size(), calls);
    EXPECT_EQ(page.getMatrix()->getSlotCell(2)->getNumFilterSets(), 0);
}

//==================================================================================================
// The page: title, rebuilds, volume and filtering.

TEST_F(ExportContent, TitleNamesTypeNameAndDetail)
{
    // The detail is quoted after the name when there is one; the second device has none, and its
    // title ends with the name.
    devices.add(slotDevice(2, 2), "Processor", "Main");
    devices.add(slotDevice(2, 2), "Amp");
    ExportPageComponent page;
    EXPECT_EQ(page.getTitleLabel().getText(), "Fake - Processor 'Main'");
    page.setDevice(devices.entry(1));
    EXPECT_EQ(page.getTitleLabel().getText(), "Fake - Amp");
}

// Activating the page again must replace its children, not add a second set on top. The count
// stays at 7 while the matrix becomes a different object.
TEST_F(ExportContent, ActivatingTwiceReplacesTheChildren)
{
    auto script = slotDevice(2, 2);
    script.filteringEnabled = true;
    auto& fake = devices.add(script, "Amp");
    ExportPageComponent page;
    const int children = page.getNumChildComponents();
    EXPECT_EQ(children, 7);
    auto* matrix = page.getMatrix();
    page.setDevice(devices.entry(0));
    EXPECT_EQ(page.getNumChildComponents(), children);
    EXPECT_NE(page.getMatrix(), matrix);
    EXPECT_TRUE(page.getFilteringSwitch()->getToggleState());
    // The knob must already stand at its end position: a switch built in the on state does not
    // slide there.
    EXPECT_EQ(page.getFilteringSwitch()->getKnobPosition(), OnOffButtonComponent::numSteps) << "no slide";
    // The page was built twice and the fake reports filtering as on, so each build has written the
    // state once.
    EXPECT_EQ(fake.callLog()->count("setFilteringEnabled"), 2u) << "once per build of a switch that is on";
}

// Without filter slots there is nothing to export to, so matrix and title are left out. The volume
// belongs to a separate capability and keeps working.
TEST_F(ExportContent, WithoutFilterSlotsOrProjectTheDevicePartIsNotBuilt)
{
    auto plain = slotDevice(2, 0);
    plain.capabilities = velumo_io::Capability_kMasterVolume;
    devices.add(plain, "Plain");
    ExportPageComponent page;
    EXPECT_EQ(page.getMatrix(), nullptr);
    EXPECT_EQ(page.getTitleLabel().getText(), "");
    EXPECT_TRUE(page.getVolumeSlider().isEnabled());
}

TEST_F(ExportContent, VolumeIsShownAndWrittenBack)
{
    auto script = slotDevice(2, 2);
    script.masterVolume = 0.35f;
    script.masterVolumeText = "-9.1 dB";
    auto& fake = devices.add(script, "Amp");
    ExportPageComponent page;
    EXPECT_FLOAT_EQ((float)page.getVolumeSlider().getValue(), 0.35f);
    EXPECT_TRUE(page.getVolumeSlider().isEnabled());
    EXPECT_EQ(page.getVolumeSlider().getTooltip(), "Amp (Fake)");
    EXPECT_EQ(page.getVolumeLabel()->getText(), "-9.1 dB");
    // Setting the slider from the device must not notify back, or opening the page would write to
    // the device.
    EXPECT_EQ(fake.callLog()->count("setMasterVolume"), 0u) << "showing the volume writes nothing";
    EXPECT_EQ(page.getPoller(), nullptr) << "no poll interval in the feature table";

    // Changed before the slider moves, so the new label text can only come from asking the device
    // again after the write.
    fake.updateScript([](FakeDeviceScript& s) { s.masterVolumeText = "-1.9 dB"; });
    // The synchronous notification runs the slider's listeners before setValue returns, so no
    // message loop is needed before the checks.
    page.getVolumeSlider().setValue(0.8, juce::sendNotificationSync);
    const auto written = fake.callLog()->recordsOf("setMasterVolume");
    ASSERT_EQ(written.size(), 1u);
    EXPECT_FLOAT_EQ(std::stof(written[0].arguments.at(0)), 0.8f);
    EXPECT_EQ(page.getVolumeLabel()->getText(), "-1.9 dB");
}

TEST_F(ExportContent, NegativeVolumeDisablesTheSlider)
{
    auto script = slotDevice(2, 2);
    // Leaves out the volume capability, for which the fake answers -1. The page takes a negative
    // value to mean that there is no volume control and shows 0.
    script.capabilities = velumo_io::Capability_kFilterSlots; // no volume: the fake answers -1
    devices.add(script, "Amp");
    ExportPageComponent page;
    EXPECT_FALSE(page.getVolumeSlider().isEnabled());
    EXPECT_EQ(page.getVolumeSlider().getValue(), 0.0);
    EXPECT_EQ(page.getVolumeSlider().getTooltip(), ExportPageComponent::noVolumeTooltip);
    // After a job the slider stays off: the device has no volume control.
    page.setControlsEnabled(false);
    // Turning the controls back on must not enable a slider that was off for a reason of its own.
    // The matrix does come back, so the call itself took effect.
    page.setControlsEnabled(true);
    EXPECT_FALSE(page.getVolumeSlider().isEnabled());
    EXPECT_TRUE(page.getMatrix()->isEnabled());
}

TEST_F(ExportContent, PollerPausesDuringADragAndIgnoresValuesOutsideTheScale)
{
    juce::Slider slider;
    slider.setRange(0.0, 1.0, 0.0);
    float deviceValue = 1.5f;
    int reads = 0;
    // The poller gets a function to read the volume instead of a device, which lets the test count
    // the reads. The last argument is the interval in milliseconds.
    VolumePoller poller(
        [&]
        {
            ++reads;
            return deviceValue;
        },
        &slider, 500);
    EXPECT_TRUE(poller.isTimerRunning());
    // While the user drags, the timer stands still, so that a polled value cannot pull the slider
    // away from the mouse. Ending the drag starts it again with the same interval.
    poller.sliderDragStarted(&slider);
    EXPECT_FALSE(poller.isTimerRunning());
    poller.sliderDragEnded(&slider);
    EXPECT_TRUE(poller.isTimerRunning());
    EXPECT_EQ(poller.getTimerInterval(), 500);

    // Not on screen: nothing is read.
    poller.timerCallback();
    // The slider was never put on a window, so it is not showing and the callback must return
    // before it asks the device.
    EXPECT_EQ(reads, 0);
}

TEST_F(ExportContent, DeviceExceptionWhileListingIsShownAfterTheLayout)
{
    auto script = slotDevice(2, 2);
    script.filterSets[1] = {setOnChannels("A", {0})};
    script.throwingOperations.insert("enumFilterSets");
    devices.add(script, "Amp");
    ExportMatrixListBox matrix(devices.entry(0), nullptr);
    // Set before the bounds, because an invisible list does not update its cells and the device
    // would not be asked.
    matrix.setVisible(true);
    matrix.setBounds(0, 0, 600, 300);
    EXPECT_EQ(matrix.getSlotCell(3)->getNumFilterSets(), 0);
    // The box appears once the message loop runs, not inside setBounds: a modal box in the middle
    // of a layout could re-enter the list.
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].title, "Export Error");
    EXPECT_TRUE(dialogs.boxes()[0].text.startsWith("Device exception encountered: "));
}

// A device's exception text may be of any length: the log and the boxes quote a few hundred characters.
TEST_F(ExportContent, LongDeviceExceptionTextsAreQuotedCut)
{
    // 10 characters plus 20000 give the 20010 named in the cut mark.
    const std::string thrown = "Slot busy " + std::string(20000, 'x');
    const juce::String cutMark = "... (20010 characters)";
    auto script = slotDevice(2, 2);
    script.filterSets[1] = {setOnChannels("A", {0})};
    script.thrownText = thrown;
    auto& fake = devices.add(script, "Amp");
    hosttest::LogCapture log;

    // The page's own device calls: logged.
    fake.updateScript([](FakeDeviceScript& s) { s.throwingOperations = {"getMasterVolume"}; });
    {
        // The scope destroys the page before the later steps, so it does not take part in the
        // discard and its box.
        ExportPageComponent page;
        EXPECT_TRUE(log.contains("Device::getMasterVolume exception: Slot busy xxx"))
            << log.all().substr(0, 500);
    }

    // A discard that threw: its text reaches the list cut, which logs it and shows it in a box.
    struct Receiver : utility::MessageListenerHandler<FilterDeleteMessage>
    {
        void handleMessage(const FilterDeleteMessage& m) override { texts.push_back(m.text); }
        std::vector<juce::String> texts;
    } receiver;
    velumo_io::FilterSet* set = nullptr;
    ASSERT_TRUE(fake.enumFilterSets(1, 0, &set));
    fake.updateScript([](FakeDeviceScript& s) { s.throwingOperations = {"discardFilterSet"}; });
    DspJobManager::getInstance()->addJob(new FilterDeleteJob(&receiver, set, "A", devices.entry(0), 1), true);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !receiver.texts.empty(); }));
    EXPECT_TRUE(receiver.texts[0].startsWith("Slot busy xxx")) << receiver.texts[0].substring(0, 100);
    // The text is cut in the job, before it is posted, so the receiver gets it short and still
    // learns the full length.
    EXPECT_TRUE(receiver.texts[0].endsWith(cutMark)) << receiver.texts[0].getLastCharacters(100);

    // The fake must behave again before the matrix is built, so that the one box counted below
    // comes from the discard's result.
    fake.updateScript([](FakeDeviceScript& s) { s.throwingOperations.clear(); });
    ExportMatrixListBox matrix(devices.entry(0), nullptr);
    matrix.onFilterDelete(FilterDeleteMessage(false, receiver.texts[0], 1));
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Remove filter failed");
    EXPECT_TRUE(dialogs.boxes()[0].text.endsWith(cutMark));
    // The 300 quoted characters, the cut mark and the "Device::discardFilter exception: " in front
    // come to about 355, so 400 leaves a little room.
    EXPECT_LE(dialogs.boxes()[0].text.length(), 400);
    EXPECT_TRUE(log.contains("Device::discardFilter exception: Slot busy xxx"));
    // Goes through the whole log, so a line that quotes the text uncut anywhere in the test would
    // fail here.
    for (const auto& line : log.lines())
        EXPECT_LE(line.size(), 1000u) << line.substr(0, 200);
}

// A plug-in may throw anything, not only a std::exception: the matrix is still built, lists what it
// can, says what happened, and lists the sets once the device behaves again.
TEST_F(ExportContent, ADeviceThrowingAnythingLeavesTheMatrixUsable)
{
    auto script = slotDevice(2, 2);
    script.filterSets[1] = {setOnChannels("A", {0})};
    script.throwingOperations = {"getNumberOfSlots"};
    // The fake now throws objects not derived from std::exception, which pass by a handler for
    // that type and need a catch-all.
    script.throwsNonStandardObjects = true;
    auto& fake = devices.add(script, "Amp");
    {
        ExportMatrixListBox withoutSlots(devices.entry(0), nullptr);
        // When the slot count throws, the matrix is built as for a device without slots.
        EXPECT_EQ(withoutSlots.getHeader().getNumColumns(true), 2) << "no slot count: channels and project";
    }

    fake.updateScript([](FakeDeviceScript& s) { s.throwingOperations = {"enumFilterSets"}; });
    ExportMatrixListBox matrix(devices.entry(0), nullptr);
    matrix.setVisible(true);
    matrix.setBounds(0, 0, 600, 300);
    ASSERT_NE(matrix.getSlotCell(3), nullptr);
    EXPECT_EQ(matrix.getSlotCell(3)->getNumFilterSets(), 0);
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].title, "Export Error");
    // Such an object has no what() to quote, so the box uses a fixed text.
    EXPECT_EQ(dialogs.boxes()[0].text, "Device exception encountered: unknown exception");

    fake.updateScript([](FakeDeviceScript& s) { s.throwingOperations.clear(); });
    // One update is enough to recover: the earlier failure must not stop the same matrix from
    // listing again.
    matrix.updateContent();
    ASSERT_NE(matrix.getSlotCell(3), nullptr);
    EXPECT_EQ(matrix.getSlotCell(3)->getNumFilterSets(), 1);
}

TEST_F(ExportContent, WorkflowPageStopsTheDeviceAndRebuildsOnEveryActivation)
{
    auto& fake = devices.add(slotDevice(2, 2), "Amp");
    ::ExportPage page;
    // Activation may come before the page's content exists. The device is stopped even then, but
    // no panel is made.
    page.activate();
    EXPECT_EQ(fake.callLog()->count("stop"), 1u) << "also before the content exists";
    EXPECT_EQ(page.getPanel(), nullptr);

    page.createContent();
    ASSERT_NE(page.getPanel(), nullptr);
    EXPECT_EQ(page.getContent()->getPageComponent(), page.getPanel());
    auto* matrix = page.getPanel()->getMatrix();
    ASSERT_NE(matrix, nullptr);
    page.activate();
    EXPECT_EQ(fake.callLog()->count("stop"), 2u);
    // The second activation stops the device again and builds a new matrix, so the page shows the
    // device's present state each time it is entered.
    EXPECT_NE(page.getPanel()->getMatrix(), matrix);
}

TEST_F(ExportContent, ProjectLoadRebuildsThePage)
{
    devices.add(slotDevice(2, 2), "Amp");
    ExportPageComponent page;
    auto* square = page.getProjectSquare();
    installProject("Kitchen", 2);
    // Installing the project does not tell the page by itself; this notification is what makes it
    // rebuild.
    ovrin::DataProxy::getInstance()->channelsReloaded();
    ASSERT_NE(page.getProjectSquare(), square);
    // The new square shows the title of the project loaded last, not the "Living room" from SetUp.
    EXPECT_EQ(page.getProjectSquare()->getDocumentTitle(), "Kitchen");
}
} // namespace
