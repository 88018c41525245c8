// The measurement page without a window: rooms and their buttons, the next free position and the
// limit, the removal of measurements, the restore of a project, view modes, markers and step texts.

#include "dsp/jobs/DspJobManager.h"
#include "dsp/measurement/MeasurementManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/assets/ResourceManager.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "view/components/measurement/MeasurementPictures.h"
#include "view/components/measurement/MeasurementsContainer.h"
#include "view/pages/MeasurementPageComponent.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/tests/ViewTestSupport.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <algorithm>

namespace
{
using testsupport::runMessageLoopUntil;

/** A press of the main mouse source on component. */
juce::MouseEvent press(juce::Component& component)
{
    // Position, modifiers and times stay at their defaults, so a handler that asks which mouse
    // button is down sees none. The component is both the event's target and its originator, with
    // one click and no drag. Tests hand the event straight to mouseDown(), because without a
    // window nothing else would deliver it.
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &component, &component, juce::Time(), {}, juce::Time(), 1, false);
}

// Shared fixture. A test first sets up the document, the settings and the room list, then builds
// either a bare container through makeContainer() or a whole page, because the restore of stored
// positions happens while those are built. TearDown() takes everything apart in a fixed order,
// since the managers are singletons that outlive a single test.
class MeasurementPage : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // A fresh document per test keeps measurements, room type and the modified flag of one
        // test out of the next.
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
        // The restore test later changes this count to 6 to force a rebuild of the rooms, so the
        // starting value has to differ from that.
        document()->channels = 2u;
    }

    void TearDown() override
    {
        // The views go first, while the managers they work with still exist. Then the message loop
        // runs until no job is busy, and a little longer so that messages posted by the last jobs
        // are delivered before the managers are reset.
        page.reset();
        container.reset();
        // The source is static, so a list set by useRoomList() would otherwise still be in force
        // for the next test.
        MeasurementsContainer::setRoomListSource({});
        runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        testsupport::runMessageLoopFor(20);
        // buildWorkflow() gave the workflow manager a plain pointer to the panel, so the manager
        // is reset while the panel still exists. Swapping this line with the next would leave it
        // holding a dangling pointer.
        WorkflowManager::getInstance(true);
        panel.reset();
        MeasurementManager::getInstance(true);
        DspJobManager::getInstance(true);
        testsupport::runMessageLoopFor(10);
        VelumoDspManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
        TaskManager::getInstance(true);
        ovrin::OvrinFileManager::getInstance(true);
        // StepTexts installs its own translations globally. Passing null removes them, so that
        // later tests see untranslated texts again.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        ViewTest::TearDown();
    }

    // Asks the manager on each call instead of caching the document, so a test works on the one
    // that SetUp() installed.
    static ovrin::OvrinDocument::Ptr document()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }

    /** Stores an (empty) measurement under every id. */
    static void store(std::initializer_list<uint32_t> ids)
    {
        // The counted pointer keeps the document alive while its mutex is held. The lock covers
        // the whole loop, so the ids appear together to other threads that take the same mutex. An
        // id stored twice would replace its earlier measurement.
        auto d = document();
        const juce::ScopedLock sl(d->mutex);
        for (const auto id : ids)
            d->measurements[id] = new ovrin::MultiChannelMeasurement();
    }

    // Call it before makeContainer(), since the rooms exist as soon as the container is built. The
    // lambda copies the string, because it outlives this call.
    static void useRoomList(const juce::String& list)
    {
        MeasurementsContainer::setRoomListSource([list] { return list; });
    }

    // Replaces a container made earlier in the test, which invalidates references to the old one.
    // The default size is the one the layout numbers in the tests are worked out for.
    MeasurementsContainer& makeContainer(int width = 700, int height = 420)
    {
        container = std::make_unique<MeasurementsContainer>();
        container->setBounds(0, 0, width, height);
        return *container;
    }

    /** The workflow with its step panel and pages, the measurements step unlocked. */
    void buildWorkflow()
    {
        // The panel is handed over before the pages are created, and the unlocking comes last
        // because it needs the page it names. The manager does not own the panel; the fixture
        // does.
        panel = std::make_unique<ProgressWindow>(nullptr, false);
        auto* workflow = WorkflowManager::getInstance();
        workflow->setStepPanel(panel.get());
        createWorkflowPages(*workflow, {});
        workflow->unlockThrough<MeasurementsPage>();
    }

    // The index is not range-checked and goes through an unsigned cast, so pass a value from
    // graphIndex() or measurementsIndex() after buildWorkflow() has run.
    static bool stepEnabled(int index)
    {
        return WorkflowManager::getInstance()->getStepPanel()->steps[(size_t)index].enabled;
    }
    static int graphIndex() { return WorkflowManager::getInstance()->indexOfPage<GraphPage>(); }
    static int measurementsIndex() { return WorkflowManager::getInstance()->indexOfPage<MeasurementsPage>(); }

    // Joins title and text as "title: text" in the order the boxes appeared, so one comparison
    // covers both. Standard strings are used because the test framework prints them readably on
    // failure.
    std::vector<std::string> boxTitles() const
    {
        std::vector<std::string> titles;
        for (const auto& box : dialogs.boxes())
            titles.push_back((box.title + ": " + box.text).toStdString());
        return titles;
    }

    // Declared first and therefore destroyed last, after the page, the container and the panel,
    // any of which might still ask for a dialog.
    testsupport::ScriptedDialogs dialogs;
    std::unique_ptr<ProgressWindow> panel;
    std::unique_ptr<MeasurementsContainer> container;
    std::unique_ptr<MeasurementPageComponent> page;
};

// Room list -> buttons ---------------------------------------------------------------------------------

struct RoomListCase
{
    // Becomes the last part of the test's name through the lambda at the instantiation, so it may
    // hold only letters, digits and underscores and must be unique within the suite.
    const char* name;
    // Room names separated by semicolons, in the order a configuration might give them.
    const char* list;
    // The expected rooms in the order of the enum, not in the order of the list.
    std::vector<ERoomType> rooms;
    // Not checked when rooms is empty, because the test returns before it gets that far.
    ERoomType selected;
};

class RoomList : public MeasurementPage, public ::testing::WithParamInterface<RoomListCase>
{
};

// Builds the container from the list and compares the rooms, then the button column, then the view
// beside it. "Sofa;Chair" gives chair and then sofa, which shows that the order comes from the
// type and not from the text.
TEST_P(RoomList, BuildsTheNamedRoomsInTypeOrder)
{
    const auto& c = GetParam();
    useRoomList(c.list);
    auto& rooms = makeContainer(700, 420);
    std::vector<ERoomType> built;
    for (const auto& [type, view] : rooms.getRooms())
        built.push_back(type);
    EXPECT_EQ(built, c.rooms);
    // With no rooms there is no selected view and no layout to check, and n below would be zero
    // and used as a divisor.
    if (c.rooms.empty())
    {
        EXPECT_EQ(rooms.getSelectedRoomView(), nullptr);
        return;
    }
    ASSERT_NE(rooms.getSelectedRoomView(), nullptr);
    EXPECT_EQ(rooms.selectedRoom, c.selected);
    // The column is shared out by integer division: three rooms get 420 / 3 = 140 pixels each,
    // with tops at 0, 140 and 280, and two rooms get 210 each.
    const int n = (int)c.rooms.size();
    int i = 0;
    for (const auto& [type, view] : rooms.getRooms())
    {
        const auto& button = *view->roomButton;
        EXPECT_EQ(button.isVisible(), n > 1) << roomName(type);
        EXPECT_EQ(button.selected, type == c.selected);
        if (n > 1)
        {
            EXPECT_EQ(button.getBounds(), juce::Rectangle<int>(0, i * (420 / n), 135, 420 / n))
                << roomName(type);
        }
        ++i;
    }
    // With one room there is nothing to choose, so its button is hidden and the view takes the
    // full 700 pixels. Otherwise the 135 pixel column leaves 700 - 135 = 565.
    const int column = n > 1 ? 135 : 0;
    EXPECT_EQ(rooms.getSelectedRoomView()->getBounds(), juce::Rectangle<int>(column, 0, 700 - column, 420));
    EXPECT_TRUE(rooms.getSelectedRoomView()->isVisible());
    EXPECT_EQ(rooms.getSelectedRoomView()->getParentComponent(), &rooms);
}

// Names must match exactly: "chair" and "Sofa " with its trailing blank are skipped like the
// unknown "Bench", and the repeated "Auditorium" still builds one room. That leaves a single room,
// so this case also covers the hidden button.
INSTANTIATE_TEST_SUITE_P(
    Lists, RoomList,
    ::testing::Values(
        RoomListCase{"Default", "Chair;Sofa;Auditorium", {roomChair, roomSofa, roomAuditorium}, roomSofa},
        RoomListCase{"OneRoom", "Sofa", {roomSofa}, roomSofa},
        RoomListCase{"SofaBeforeChair", "Sofa;Chair", {roomChair, roomSofa}, roomSofa},
        RoomListCase{"AuditoriumAndSofa", "Auditorium;Sofa", {roomSofa, roomAuditorium}, roomSofa},
        // The project's sofa is not built: the first built room is shown.
        RoomListCase{"WithoutTheProjectsRoom", "Auditorium;Chair", {roomChair, roomAuditorium}, roomChair},
        RoomListCase{"NamesAreExactAndRepeatsCount",
                     "chair;Sofa ;Auditorium;Auditorium;Bench",
                     {roomAuditorium},
                     roomAuditorium},
        RoomListCase{"None", "", {}, roomSofa}),
    [](const auto& info) { return std::string(info.param.name); });

// Sofa comes before auditorium by type, although the list names them the other way round. The
// auditorium's button is therefore the lower of two and starts at 420 / 2 = 210, which is where
// the highlight has to move.
TEST_F(MeasurementPage, SelectingTheAuditoriumFramesTheLowerButtonAndIsStored)
{
    useRoomList("Auditorium;Sofa");
    auto& rooms = makeContainer(700, 420);
    auto& button = *rooms.getRooms().at(roomAuditorium)->roomButton;
    // The press travels from the button to the container, which changes its selection and writes
    // the room into the document.
    button.mouseDown(press(button));
    EXPECT_EQ(rooms.selectedRoom, roomAuditorium);
    EXPECT_EQ(rooms.highlightTop, 210);
    EXPECT_EQ(document()->roomType.get(), (int)roomAuditorium);
    EXPECT_TRUE(document()->isModified());
    EXPECT_FALSE(rooms.getRooms().at(roomSofa)->roomButton->selected);
}

// Room type 7 matches no room, so the first one built is shown and its type is written back to the
// document. The stored position 0 is restored into that room and position 1 becomes the next one
// offered.
TEST_F(MeasurementPage, AProjectWithAnUnknownRoomShowsTheFirstRoomAndItsPositions)
{
    document()->roomType = 7;
    store({0});
    auto& rooms = makeContainer();
    EXPECT_EQ(rooms.selectedRoom, roomChair);
    EXPECT_EQ(document()->roomType.get(), (int)roomChair);
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->positionState(0), positionPassed);
    EXPECT_EQ(view->positionState(1), positionReady);
}

// The ids leave a gap at 1, and the restore has to offer that gap instead of going on at 3.
TEST_F(MeasurementPage, AnAuditoriumProjectWithIdsZeroAndTwoIsRestored)
{
    document()->roomType = (int)roomAuditorium;
    store({0, 2});
    auto& rooms = makeContainer();
    EXPECT_EQ(rooms.selectedRoom, roomAuditorium);
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->positionState(0), positionPassed);
    EXPECT_EQ(view->positionState(1), positionReady);
    EXPECT_EQ(view->positionState(2), positionPassed);
    EXPECT_EQ(view->nextPosition, 1);
    // The two lists differ on purpose: this one covers the gap at 1 as well, while passedPositions
    // holds just the ids that have a measurement.
    EXPECT_EQ(view->processedPositions, (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(view->passedPositions, (std::vector<unsigned>{0, 2}));
    for (const auto& [type, room] : rooms.getRooms())
        EXPECT_TRUE(room->roomButton->locked) << roomName(type);

    // Activation without a channel-count change: no rebuild, the same restore.
    EXPECT_FALSE(rooms.createRoomWidgets(false));
    EXPECT_EQ(rooms.getSelectedRoomView(), view);
    // Going from 2 to 6 channels makes createRoomWidgets() rebuild even without being forced. The
    // old view pointer must not be used after that, so the next check asks for the selected view
    // again.
    document()->channels = 6u;
    EXPECT_TRUE(rooms.createRoomWidgets(false));
    EXPECT_EQ(rooms.getSelectedRoomView()->positionState(2), positionPassed);
}

// The sofa has nine markers of its own, 0 to 8, so id 10 needs two more. Slot 9 gets a marker too,
// although nothing is stored for it, because a marker's slot in the vector must equal its index.
TEST_F(MeasurementPage, ARestoredIdBeyondTheRoomGetsAMarkerOfItsOwn)
{
    store({0, 10});
    auto& rooms = makeContainer();
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    ASSERT_GE(view->microphones.size(), 11u);
    for (size_t i = 0; i < view->microphones.size(); ++i)
        EXPECT_EQ(view->microphones[i]->index, i);
    EXPECT_EQ(view->positionState(10), positionPassed);
}

struct StoredIdCase
{
    const char* name;
    // Stored beside id 0, which is present in all cases so that the restore has a valid position
    // to show as well.
    uint32_t id;
    bool shown; // below the bound: it gets its marker
};

class StoredIdBound : public MeasurementPage, public ::testing::WithParamInterface<StoredIdCase>
{
};

// Markers fill the vector without gaps up to the highest id shown, so id 999 means 1000 of them.
// Without a bound, a project with one huge id would ask for a marker for each number below it.
TEST_P(StoredIdBound, OnlyIdsBelowTheBoundGetMarkers)
{
    const auto& c = GetParam();
    store({0, c.id});
    auto& rooms = makeContainer();
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->positionState(0), positionPassed);
    EXPECT_LE(view->microphones.size(), (size_t)ovrin::OvrinDocument::maxMeasurementPositions);
    if (c.shown)
    {
        // An assertion rather than an expectation, because the next lines index the vector with
        // the id.
        ASSERT_EQ(view->microphones.size(), (size_t)c.id + 1);
        EXPECT_EQ(view->positionState(c.id), positionPassed);
        EXPECT_EQ(view->microphones[c.id]->index, c.id);
        EXPECT_EQ(view->passedPositions, (std::vector<unsigned>{0, c.id}));
    }
    else
    {
        // An id that is turned away leaves no trace: the nine markers of the room remain and
        // neither list mentions it.
        EXPECT_EQ(view->microphones.size(), 9u);
        EXPECT_EQ(view->passedPositions, (std::vector<unsigned>{0}));
        EXPECT_EQ(view->processedPositions, (std::vector<unsigned>{0}));
    }
}

// 999 and 1000 sit on both sides of the bound. The last value is the highest a uint32_t can hold,
// where adding one in 32 bits would wrap to 0 and make the id look small.
INSTANTIATE_TEST_SUITE_P(Ids, StoredIdBound,
                         ::testing::Values(StoredIdCase{"LastBelowTheBound", 999, true},
                                           StoredIdCase{"AtTheBound", 1000, false},
                                           StoredIdCase{"TwoHundredThousand", 200000, false},
                                           StoredIdCase{"Highest", 4294967295u, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The next free position and the limit --------------------------------------------------------------

struct NextCase
{
    const char* name;
    // May hold gaps, repeats and positions whose recording failed.
    std::vector<unsigned> processed;
    // Pairs of position and state, applied after the list has been set. Positions not named keep
    // the state they got when the container was built.
    std::vector<std::pair<unsigned, int>> states;
    unsigned next;
};

class NextFreePosition : public MeasurementPage, public ::testing::WithParamInterface<NextCase>
{
};

// A processed position counts as occupied while it is passed or processing; failed, taken and
// ready ones are given out again. With 0 and 2 passed and 1 failed the answer is 1, and with all
// three passed it is 3.
TEST_P(NextFreePosition, ReusesTheLowestFreePosition)
{
    const auto& c = GetParam();
    auto& rooms = makeContainer();
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    // The list and the marker states are kept separately, so the test sets both by hand and can
    // build combinations without running recordings.
    view->processedPositions = c.processed;
    for (const auto& [index, state] : c.states)
        view->setPositionState(index, state);
    EXPECT_EQ(view->nextFreePosition(), c.next);
}

// The "MeasuredTwice" case rules out counting entries: {0, 0} has two of them, but the next free
// position is 1 and not 2.
INSTANTIATE_TEST_SUITE_P(
    Lists, NextFreePosition,
    ::testing::Values(
        NextCase{"NothingProcessed", {}, {}, 0},
        NextCase{"AllPassed", {0, 1, 2}, {{0, positionPassed}, {1, positionPassed}, {2, positionPassed}}, 3},
        NextCase{"FailedBelowTheHighest",
                 {0, 1, 2},
                 {{0, positionPassed}, {1, positionFailed}, {2, positionPassed}},
                 1},
        NextCase{"RemovedInTheMiddle", {0, 2}, {{0, positionPassed}, {2, positionPassed}}, 1},
        NextCase{"ProcessingCountsAsTaken", {0, 1}, {{0, positionPassed}, {1, positionProcessing}}, 2},
        NextCase{"TakenAndReadyAreReused",
                 {0, 1, 2},
                 {{0, positionTaken}, {1, positionReady}, {2, positionPassed}},
                 0},
        NextCase{"MeasuredTwice", {0, 0}, {{0, positionPassed}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase
{
    const char* name;
    // Kept as a double like the stored setting, so that a fractional limit can be tried as well.
    double limit;
    int recordings;    // finished and passed one after the other
    bool limitFlag;    // after them
    int readyPosition; // -1 none
};

class MeasurementLimit : public MeasurementPage, public ::testing::WithParamInterface<LimitCase>
{
};

// Passes the given number of recordings one by one, then checks three things that must agree: the
// view's flag, the marker offered as ready and the last value signalled to the page.
TEST_P(MeasurementLimit, StopsChoosingPositionsAtTheLimit)
{
    const auto& c = GetParam();
    // Must be set before the container is built, because the first position is chosen during
    // construction. With limit 0 the flag is already up before anything is recorded.
    SettingsManager::userSettings().setValue(settingkeys::maxNumberOfMeasurements, c.limit);
    auto& rooms = makeContainer(700, 420);
    // The connection is made after construction, so the "Zero" case, which records nothing, hears
    // no signal and ends with this starting value. In the cases that expect false, a signal really
    // has to arrive.
    bool lastSignal = true;
    const boost::signals2::scoped_connection connection =
        rooms.limitReached.connect([&](bool reached) { lastSignal = reached; });
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < c.recordings; ++i)
    {
        // Asking for the position each time follows the path of a user who takes what is offered.
        // The three calls below run in the order of a real recording; with false as its second
        // argument the last one leaves the position passed.
        const auto position = (int)view->nextFreePosition();
        view->measurementStarted(nullptr, position);
        view->measurementFinished(nullptr, position);
        view->processingCompleted(position, false);
    }
    EXPECT_EQ(view->limitFlag, c.limitFlag);
    int ready = -1;
    // Keeps the highest ready marker, or -1 when there is none.
    for (size_t i = 0; i < view->microphones.size(); ++i)
        if (view->microphones[i]->state == positionReady)
            ready = (int)i;
    EXPECT_EQ(ready, c.readyPosition);
    // Start shows exactly while a position below the limit is offered.
    EXPECT_EQ(lastSignal, c.limitFlag);
}

// The limit is truncated, not rounded: 9.9 acts as 9, so nine recordings reach it, while rounding
// to 10 would still offer position 9. "TwelveAfterEleven" expects position 11, which lies beyond
// the nine markers the room starts with.
INSTANTIATE_TEST_SUITE_P(Limits, MeasurementLimit,
                         ::testing::Values(LimitCase{"Zero", 0.0, 0, true, -1},
                                           LimitCase{"NineAfterEight", 9.0, 8, false, 8},
                                           LimitCase{"NineAfterNine", 9.0, 9, true, -1},
                                           LimitCase{"TruncatedNinePointNine", 9.9, 9, true, -1},
                                           LimitCase{"TwelveAfterEleven", 12.0, 11, false, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sofa has nine positions, so with a limit of 12 the positions 9, 10 and 11 have no place in
// the picture and line up in a row instead.
TEST_F(MeasurementPage, ExtraPositionsFillARowAtTheBottomLeft)
{
    SettingsManager::userSettings().setValue(settingkeys::maxNumberOfMeasurements, 12.0);
    auto& rooms = makeContainer(700, 420);
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    for (unsigned i = 0; i < 12; ++i)
    {
        view->measurementFinished(nullptr, (int)i);
        view->processingCompleted((int)i, false);
    }
    ASSERT_EQ(view->microphones.size(), 12u);
    // The view is 420 high, so the row's top is 420 - 32 - 10 = 378. From left to right the
    // markers start at 0, then 0 + 17 + 30 = 47, then 47 + 17 + 30 = 94.
    const int h = view->getHeight();
    // Passed markers are 17 x 16; each extra one 30 pixels after the previous one's width.
    EXPECT_EQ(view->microphones[9]->getBounds(), juce::Rectangle<int>(0, h - 2 * 16 - 10, 17, 16));
    EXPECT_EQ(view->microphones[10]->getBounds(), juce::Rectangle<int>(47, h - 2 * 16 - 10, 17, 16));
    EXPECT_EQ(view->microphones[11]->getBounds(), juce::Rectangle<int>(94, h - 2 * 16 - 10, 17, 16));
    // The room's own positions sit at the middle plus their offsets (sofa, top view).
    EXPECT_EQ(view->microphones[0]->getPosition(), juce::Point<int>(view->getWidth() / 2 - 6, h / 2 - 24));
    EXPECT_TRUE(view->limitFlag);
}

// Removal ----------------------------------------------------------------------------------------------

class Removal : public MeasurementPage
{
protected:
    /** The page on a sofa with positions processed and passed, the filter-design step unlocked. */
    MeasurementWidget& measured(std::initializer_list<uint32_t> ids)
    {
        // The order matters. The workflow has to exist before the page, and the ids have to be
        // stored before the page restores them. The filter-design step is unlocked last, so that a
        // test can see a removal lock it again.
        buildWorkflow();
        store(ids);
        page = std::make_unique<MeasurementPageComponent>();
        page->setBounds(0, 0, 900, 600);
        WorkflowManager::getInstance()->unlockFilterDesign();
        return *page->getRooms().getSelectedRoomView();
    }

    // Valid only after measured() has built the page.
    MeasurementsContainer& rooms() { return page->getRooms(); }

    /** A click on the marker, then on the delete button; answer: the confirmation's answer, or -1
        when no confirmation is expected. */
    void remove(MeasurementWidget& view, unsigned position, int answer = 1)
    {
        // The marker click comes first because it ties the delete button to this position.
        view.onMicrophoneClicked(position);
        // The answer is queued before the click, since the confirmation is asked for during it.
        // When no confirmation is expected nothing is queued, so that no stray answer is left for
        // a later box.
        if (answer >= 0)
            dialogs.answerNext(answer == 1);
        view.deleteButton->clicked();
    }
};

// Removes position 1 of three. Position 0 and enough others remain, so the channel results are
// computed again in the background, and the view stays in its removing state until that has ended.
TEST_F(Removal, OneOfSeveralStartsTheRecomputationUntilItsReport)
{
    auto& view = measured({0, 1, 2});
    // 99 is no position in this test, so the check below also proves that the signal was raised.
    unsigned removedSignal = 99;
    const boost::signals2::scoped_connection c =
        rooms().measurementRemoved.connect([&](unsigned id) { removedSignal = id; });
    remove(view, 1);
    // The text counts from one while the ids count from zero, so position 1 is announced as
    // measurement 2. The confirmation is already listed here without running the message loop,
    // unlike the refusals.
    EXPECT_EQ(boxTitles().front(), "Delete measurement: Delete measurement 2 ?");
    EXPECT_EQ(removedSignal, 1u);
    EXPECT_EQ(document()->getMeasurementIds(), (std::vector<uint32_t>{0, 2}));
    EXPECT_TRUE(view.removing);
    EXPECT_EQ(view.positionState(1), positionReady); // the page chose it again
    EXPECT_EQ(view.positionState(2), positionPassed);

    // A second removal while the first one's recomputation runs is refused.
    remove(view, 2, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return dialogs.boxes().size() >= 2; }));
    EXPECT_EQ(boxTitles()[1], "Remove measurement: A measurement is being removed. Please, wait for it to "
                              "complete and try again");
    EXPECT_EQ(document()->getMeasurementIds(), (std::vector<uint32_t>{0, 2}));

    // The chain ends (these positions hold no recordings, so it reports a failure), which ends the
    // removing state.
    ASSERT_TRUE(runMessageLoopUntil([&] { return !view.removing; }, 60000));
    for (const auto& [type, room] : rooms().getRooms())
        EXPECT_TRUE(room->roomButton->locked);
}

// The container's busy flag and the view's measuring flag each have to refuse a removal alone, so
// the test raises them one after the other. With both down the confirmation appears, and the
// answer no must leave document and marker untouched.
TEST_F(Removal, WhileBusyOrMeasuringItIsRefusedAndCancelChangesNothing)
{
    auto& view = measured({0, 1});
    rooms().busy = true;
    remove(view, 1, -1);
    // A refusal is shown through the message loop, so the loop has to run before the box can be
    // counted.
    ASSERT_TRUE(runMessageLoopUntil([&] { return dialogs.boxes().size() == 1; }));
    EXPECT_EQ(boxTitles()[0], "Remove measurement: A measurement is being taken. Please, wait for it to "
                              "complete and try again");
    rooms().busy = false;
    view.measuring = true;
    remove(view, 1, -1);
    ASSERT_TRUE(runMessageLoopUntil([&] { return dialogs.boxes().size() == 2; }));
    view.measuring = false;
    remove(view, 1, 0);
    // Two refusals and one confirmation.
    EXPECT_EQ(dialogs.boxes().size(), 3u);
    EXPECT_EQ(document()->getMeasurementIds(), (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(view.positionState(1), positionPassed);
}

// Position 0 is the sweet spot. Without it nothing is recomputed, even though position 1 is still
// there: no job starts, the workflow falls back to the measurements step, and proceeding is
// disabled until the position is measured again.
TEST_F(Removal, TheSweetSpotGoneSendsTheWorkflowBackAndStartsNothing)
{
    auto& view = measured({0, 1});
    remove(view, 0);
    EXPECT_FALSE(view.removing);
    EXPECT_EQ(DspJobManager::getInstance()->getNumJobs(), 0);
    EXPECT_TRUE(stepEnabled(measurementsIndex()));
    EXPECT_FALSE(stepEnabled(graphIndex()));
    EXPECT_FALSE(WorkflowManager::getInstance()
                     ->getPage(measurementsIndex())
                     ->getContent()
                     ->proceedButton.isEnabled());
    // Position 1 is still passed: the rooms stay locked.
    for (const auto& [type, room] : rooms().getRooms())
        EXPECT_TRUE(room->roomButton->locked);
    EXPECT_EQ(view.positionState(0), positionReady);
}

// With a minimum of 3, removing one of three leaves two. Position 0 is still present here, so it
// is the count alone that stops the recomputation.
TEST_F(Removal, BelowTheMinimumTheFilterDesignStepIsLockedUntilMeasuredAgain)
{
    // Set before measured() so that the page never works with another minimum.
    SettingsManager::userSettings().setValue(settingkeys::minNumberOfMeasurements, 3);
    auto& view = measured({0, 1, 2});
    // Checked first, since otherwise the step being locked afterwards would prove nothing.
    ASSERT_TRUE(stepEnabled(graphIndex()));
    remove(view, 2);
    EXPECT_FALSE(view.removing);
    EXPECT_EQ(DspJobManager::getInstance()->getNumJobs(), 0);
    // The channels lost their results and nothing recomputes them: the filter design is not reachable.
    EXPECT_FALSE(stepEnabled(graphIndex()));
    EXPECT_TRUE(stepEnabled(measurementsIndex()));
    EXPECT_FALSE(WorkflowManager::getInstance()
                     ->getPage(measurementsIndex())
                     ->getContent()
                     ->proceedButton.isEnabled());
    EXPECT_EQ(document()->getMeasurementIds(), (std::vector<uint32_t>{0, 1}));
}

// The rooms are locked as long as a passed position exists, because the measurements belong to one
// room. Removing the only one lifts the lock, and position 0 is offered again.
TEST_F(Removal, TheLastPassedPositionUnlocksTheRooms)
{
    auto& view = measured({0});
    for (const auto& [type, room] : rooms().getRooms())
        ASSERT_TRUE(room->roomButton->locked);
    remove(view, 0);
    for (const auto& [type, room] : rooms().getRooms())
        EXPECT_FALSE(room->roomButton->locked) << roomName(type);
    EXPECT_TRUE(document()->getMeasurementIds().empty());
    EXPECT_EQ(view.positionState(0), positionReady);
}

// A click on a ready marker selects the position but offers no deletion. On a passed marker the
// button appears at the marker's right edge, level with its top, and it goes away when the marker
// loses focus.
TEST_F(Removal, TheDeleteButtonShowsOnlyBesideAPassedMarker)
{
    auto& view = measured({0});
    unsigned selected = 99;
    const boost::signals2::scoped_connection c =
        view.positionSelected.connect([&](unsigned p) { selected = p; });
    view.onMicrophoneClicked(1); // READY
    EXPECT_FALSE(view.deleteButton->isVisible());
    EXPECT_EQ(selected, 1u);
    view.onMicrophoneClicked(0);
    EXPECT_TRUE(view.deleteButton->isVisible());
    const auto marker = view.microphones[0]->getBounds();
    EXPECT_EQ(view.deleteButton->getPosition(), juce::Point<int>(marker.getRight(), marker.getY()));
    EXPECT_EQ(view.deleteButton->getWidth(), 15);
    view.onMicrophoneFocusLost();
    EXPECT_FALSE(view.deleteButton->isVisible());
}

// Covers a click on the delete button that arrives while the marker last clicked has no stored
// measurement.
TEST_F(Removal, AnotherMarkersClickHidesTheButtonAndAPositionNotStoredIsNotRemoved)
{
    auto& view = measured({0});
    // Gives channel 0 a result, so that the test can tell whether the refused removal cleared the
    // results all the same.
    document()->setChannelData(new ovrin::ChannelData(), 0);
    for (const unsigned other : {1u, 2u}) // READY, NOT TAKEN
    {
        view.onMicrophoneClicked(0);
        ASSERT_TRUE(view.deleteButton->isVisible());
        view.onMicrophoneClicked(other);
        EXPECT_FALSE(view.deleteButton->isVisible()) << other;
    }

    // Even when asked for (the button's click is connected on every marker click), nothing goes.
    view.deleteButton->clicked();
    // Gives a box that was posted instead of shown at once the time to appear, so that the empty
    // list below means something.
    testsupport::runMessageLoopFor(20);
    EXPECT_TRUE(dialogs.boxes().empty());
    EXPECT_EQ(document()->getMeasurementIds(), (std::vector<uint32_t>{0}));
    EXPECT_NE(document()->getChannelData(0), nullptr);
    EXPECT_EQ(view.positionState(0), positionPassed);
}

// View modes -------------------------------------------------------------------------------------------

struct FeatureCase
{
    const char* name;
    // A var and not a string, so that a feature that was never set can be passed too.
    juce::var value;
    // 1 is the top view, 2 the frontal and 3 the oblique one, which also serves as the fallback.
    int mode;
};

class InitialViewMode : public ::testing::TestWithParam<FeatureCase>
{
};

// The comparison is exact and case-sensitive: "Frontal View" gives 2, but "frontal view" falls
// back to 3, as do unknown, empty and unset values.
TEST_P(InitialViewMode, ComesFromTheFeatureByExactName)
{
    EXPECT_EQ(initialViewModeFrom(GetParam().value), GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(Names, InitialViewMode,
                         ::testing::Values(FeatureCase{"Top", "Top View", 1},
                                           FeatureCase{"Frontal", "Frontal View", 2},
                                           FeatureCase{"Oblique", "Oblique View", 3},
                                           FeatureCase{"OtherCase", "frontal view", 3},
                                           FeatureCase{"Unknown", "Side View", 3},
                                           FeatureCase{"Empty", "", 3}, FeatureCase{"Unset", juce::var(), 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Picture, markers and switch each have a view mode of their own, in every room. A choice in one
// room's switch has to reach all of them, also in the rooms that are not shown.
TEST_F(MeasurementPage, PictureMarkersAndSwitchAlwaysShowTheSameMode)
{
    auto& rooms = makeContainer(700, 420);
    auto* view = rooms.getSelectedRoomView();
    ASSERT_NE(view, nullptr);
    // The built-in feature names "Top View": every participant starts there.
    EXPECT_EQ(view->room->getViewMode(), 1);
    EXPECT_EQ(view->getViewMode(), 1);
    EXPECT_EQ(view->dimensionsSwitch->comboBox.getSelectedId(), 1);
    const auto topPosition = view->microphones[0]->getPosition();

    // Every choice in the switch takes effect, the first "Oblique View" too.
    int raised = 0;
    // Counts just this room's switch. Updating the switches to match must not raise it again,
    // which is why four choices have to give exactly four.
    const boost::signals2::scoped_connection c =
        view->dimensionsSwitch->viewModeSelected.connect([&](int) { ++raised; });
    // Each mode differs from the one before it, starting from 1, because a combo box does not
    // report selecting the entry it already shows.
    for (const int mode : {3, 2, 1, 3})
    {
        view->dimensionsSwitch->comboBox.setSelectedId(mode, juce::sendNotificationSync);
        for (const auto& [type, room] : rooms.getRooms())
        {
            EXPECT_EQ(room->room->getViewMode(), mode) << roomName(type);
            EXPECT_EQ(room->dimensionsSwitch->comboBox.getSelectedId(), mode) << roomName(type);
        }
        // Offsets are relative to the middle of the view and change with the mode, so they are
        // read again after each choice.
        const auto offset = view->room->currentPositions()[0];
        EXPECT_EQ(view->microphones[0]->getPosition(),
                  juce::Point<int>(view->getWidth() / 2 + offset.x, view->getHeight() / 2 + offset.y));
    }
    EXPECT_EQ(raised, 4);
    // The last mode chosen is oblique, so a marker still at its top-view place would have missed
    // the changes.
    EXPECT_NE(view->microphones[0]->getPosition(), topPosition);

    // A rebuild starts again in the initial mode.
    rooms.createRoomWidgets(true);
    EXPECT_EQ(rooms.getSelectedRoomView()->room->getViewMode(), 1);
    EXPECT_EQ(rooms.getSelectedRoomView()->dimensionsSwitch->comboBox.getSelectedId(), 1);
}

// Setting the mode from code is silent, while a choice in the combo box raises the signal. If both
// raised it, copying a choice to the other rooms' switches would set off further rounds. Modes 0
// and 7 have no entry and select the first.
TEST_F(MeasurementPage, TheSwitchSelectsWithoutRaisingAndOutOfRangeModesSelectTheFirstEntry)
{
    DimensionsSwitch view;
    int raised = 0;
    const boost::signals2::scoped_connection c = view.viewModeSelected.connect([&](int) { ++raised; });
    for (const auto& [mode, entry] : std::vector<std::pair<int, int>>{{2, 2}, {0, 1}, {7, 1}, {3, 3}})
    {
        view.setViewMode(mode);
        EXPECT_EQ(view.comboBox.getSelectedId(), entry) << mode;
    }
    EXPECT_EQ(raised, 0);
    view.comboBox.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(raised, 1);
}

// A new DView starts in mode 3, so setting 3 reports nothing. Going to 2 is reported once, and
// setting 2 again is not.
TEST(DViewChange, OnlyAnActualChangeIsReported)
{
    struct Counting : DView
    {
        void viewModeChanged(int) override { ++changes; }
        int changes = 0;
    } view;
    view.setViewMode(3);
    EXPECT_EQ(view.changes, 0);
    view.setViewMode(2);
    view.setViewMode(2);
    EXPECT_EQ(view.changes, 1);
}

// Markers and buttons ------------------------------------------------------------------------------------

struct MarkerCase
{
    int state;
    const char* tooltip;
    // 0 and 0 stand for a state without a picture.
    int width, height;
};

class MarkerStates : public MeasurementPage, public ::testing::WithParamInterface<MarkerCase>
{
};

// The marker is built with index 2 and its tooltip says "#3", since users count from one. The
// tooltip follows the marker's state, while the picture is asked for by the state passed in.
TEST_P(MarkerStates, TooltipAndPictureSize)
{
    const auto& c = GetParam();
    Microphone marker(2);
    marker.state = c.state;
    EXPECT_EQ(marker.getTooltip(), c.tooltip);
    const auto picture = marker.stateImage(c.state);
    EXPECT_EQ(picture.isValid() ? picture.getWidth() : 0, c.width);
    EXPECT_EQ(picture.isValid() ? picture.getHeight() : 0, c.height);
}

// State 3 has a name but no picture, and 7, which lies past the known states, has neither. The
// pictures of states 5 and 6 are slightly larger, so a marker's size can change with its state.
INSTANTIATE_TEST_SUITE_P(States, MarkerStates,
                         ::testing::Values(MarkerCase{0, "Measurement #3 NOT TAKEN", 17, 16},
                                           MarkerCase{1, "Measurement #3 READY", 17, 16},
                                           MarkerCase{2, "Measurement #3 FAILED", 17, 16},
                                           MarkerCase{3, "Measurement #3 TAKEN", 0, 0},
                                           MarkerCase{4, "Measurement #3 PASSED", 17, 16},
                                           MarkerCase{5, "Measurement #3 MEASURING", 18, 16},
                                           MarkerCase{6, "Measurement #3 PROCESSING", 18, 17},
                                           MarkerCase{7, "Measurement #3 ", 0, 0}));

// The lock is set directly, without measurements. The selected room keeps its plain tooltip
// because it is still the one in use; only the others say that they are blocked. After unlocking,
// the same press selects the chair.
TEST_F(MeasurementPage, LockedRoomButtonsAreBlockedAndIgnoreThePointer)
{
    auto& rooms = makeContainer();
    rooms.setRoomButtonsLocked(true);
    auto& chair = *rooms.getRooms().at(roomChair)->roomButton;
    auto& sofa = *rooms.getRooms().at(roomSofa)->roomButton;
    EXPECT_EQ(chair.getTooltip(), "Chair (BLOCKED)");
    EXPECT_EQ(sofa.getTooltip(), "Sofa"); // selected
    int clicks = 0;
    const boost::signals2::scoped_connection c = chair.clicked.connect([&](MeasurementWidget*) { ++clicks; });
    chair.mouseDown(press(chair));
    EXPECT_EQ(clicks, 0);
    rooms.setRoomButtonsLocked(false);
    EXPECT_EQ(chair.getTooltip(), "Chair");
    chair.mouseDown(press(chair));
    EXPECT_EQ(rooms.selectedRoom, roomChair);
}

// Each picture carries a place in the resource list and the name expected there. If entries are
// added or reordered the two no longer agree, and this test shows which picture is affected.
TEST_F(MeasurementPage, PicturesHaveTheDocumentedPlacesAndSizes)
{
    using namespace measurementpictures;
    for (const auto& picture :
         {deleteDown, deleteNormal, deleteOver, pointer, hotMicActive, hotMic, microFailed, microInvisible,
          microMeasuring, microPassed, microProcessing, microReady, start, stop})
        EXPECT_EQ(ResourceManager::getInstance()->getEntryName(picture.place), picture.entry);
    EXPECT_EQ(load(hotMic).getWidth(), 20);
    EXPECT_EQ(load(pointer).getBounds(), juce::Rectangle<int>(0, 0, 17, 18));
    EXPECT_EQ(load(deleteNormal).getBounds(), juce::Rectangle<int>(0, 0, 12, 12));
}

// Step texts and the page's layout
// ---------------------------------------------------------------------------

struct StepCase
{
    const char* name;
    // The text of a JUCE translation file, not the name of a language.
    const char* language;
    bool simplified;
    // The expected labels with their numbers, from left to right.
    std::vector<juce::String> labels;
};

class StepTexts : public MeasurementPage, public ::testing::WithParamInterface<StepCase>
{
};

// Checks the texts first, then the layout that follows from their number on a page of 900 x 600.
TEST_P(StepTexts, NumberedLabelsInColumns)
{
    const auto& c = GetParam();
    // Has to happen before the page is built, because the labels take their texts then. JUCE takes
    // ownership of the object, so nothing here deletes it; false keeps the keys case-sensitive.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(c.language, false));
    WorkflowManager::getInstance()->simplifiedWorkflow = c.simplified;
    page = std::make_unique<MeasurementPageComponent>();
    page->setBounds(0, 0, 900, 600);
    std::vector<juce::String> texts;
    for (const auto& label : page->getStepLabels())
        texts.push_back(label->getText());
    EXPECT_EQ(texts, c.labels);
    // Without labels n would be 0 and the division below would fail, so the page then counts as
    // one column.
    const int n = std::max<int>(1, (int)c.labels.size());
    // Three labels give columns of 300. Each label is 300 - 20 = 280 wide and centred, so they
    // start at 10, 310 and 610, and Start lies at 900 - 150 - 40 = 710. With two labels the column
    // is 450 and Start moves to 635; with one or none it lies at 410.
    const int column = 900 / n;
    for (size_t i = 0; i < page->getStepLabels().size(); ++i)
        EXPECT_EQ(page->getStepLabels()[i]->getBounds(),
                  juce::Rectangle<int>((int)i * column + (column - std::max(200, column - 20)) / 2, 10,
                                       std::max(200, column - 20), 50));
    // The button sits under the last column (the whole page when there is at most one).
    EXPECT_EQ(page->getStartButton().getBounds(), juce::Rectangle<int>(900 - column / 2 - 40, 260, 80, 30));
    // The rooms end at 60 + 410 = 470, level with the bottom of the level meter, which leaves 10
    // pixels above the waveform. The waveform reaches the page's lower edge at 600.
    EXPECT_EQ(page->getRooms().getBounds(), juce::Rectangle<int>(0, 60, 630, 410));
    EXPECT_EQ(page->getWaveform().getBounds(), juce::Rectangle<int>(0, 480, 900, 120));
    EXPECT_EQ(page->getLevelMeter().getBounds(), juce::Rectangle<int>(755, 446, 152, 24));
    EXPECT_EQ(page->getLevelMeter().getName(), "VuMeter");
}

// One quoted key and its translation per line after the language header.
const char* threeSteps =
    "language: Test\n\"Step_1\" = \"Select\"\n\"Step_2\" = \"Place\"\n\"Step_3\" = \"Press\"\n";

// A step whose key has no translation gets no label at all. The simplified workflow leaves out the
// first step and numbers the rest from one, so "Place" becomes "1. Place".
INSTANTIATE_TEST_SUITE_P(
    Languages, StepTexts,
    ::testing::Values(StepCase{"Three", threeSteps, false, {"1. Select", "2. Place", "3. Press"}},
                      StepCase{"SimplifiedStartsAtTheSecond", threeSteps, true, {"1. Place", "2. Press"}},
                      StepCase{
                          "OnlyTheFirst", "language: Test\n\"Step_1\" = \"Select\"\n", false, {"1. Select"}},
                      StepCase{"None", "language: Test\n\"Other\" = \"x\"\n", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the page through its connection to the measurement manager: events have to reach the
// rooms while the page lives and must not reach it afterwards.
TEST_F(MeasurementPage, ThePageFollowsTheManagerAndLeavesItWhenDeleted)
{
    page = std::make_unique<MeasurementPageComponent>();
    page->setBounds(0, 0, 900, 600);
    // A position chosen below the limit shows Start; a limit reached hides it.
    page->onLimitReached(true);
    EXPECT_FALSE(page->getStartButton().isVisible());
    page->onLimitReached(false);
    EXPECT_TRUE(page->getStartButton().isVisible());

    // The rooms hear the events after the page, which re-posts them: the button changes later.
    auto* manager = MeasurementManager::getInstance();
    manager->measurementStarted(nullptr, 0);
    // Waiting is needed because the event is posted again and has not arrived when
    // measurementStarted() returns.
    ASSERT_TRUE(runMessageLoopUntil([&] { return page->getRooms().getSelectedRoomView()->measuring; }));
    EXPECT_EQ(page->getRooms().getSelectedRoomView()->positionState(0), positionMeasuring);
    for (const auto& [type, room] : page->getRooms().getRooms())
        EXPECT_TRUE(room->roomButton->locked);

    // Deleted in the middle of a measurement, so that the stop event below is raised when the page
    // is already gone.
    page.reset();
    manager->measurementStopped(nullptr, 0);
    testsupport::runMessageLoopFor(20); // a deleted listener would be called now
}
} // namespace
