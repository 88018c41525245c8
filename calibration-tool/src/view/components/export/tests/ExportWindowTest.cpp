// The export page in a real X window, driven by real pointer and key events (xdotool) against a fake
// filter-slot device: drags of the project square onto a slot, of a filter set onto the trash can
// with the real confirmation box, the refusal while busy, and the volume poller. Screenshots are saved
// under <build>/test-artefacts/export-screenshots.

#include "utils/testsupport/TemporaryHome.h"
#include "view/components/export/tests/ExportTestSupport.h"
#include "view/pages/ExportPageComponent.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace exporttest;
using namespace xwindowtest;

namespace
{
const juce::String artefacts = "export-screenshots";

// Declare it after the page in a test: the window refers to the page as its content, and reverse
// destruction order then takes the window down first.
struct Host : TopLevelWindow
{
    explicit Host(juce::Component& content) : TopLevelWindow("Export", {30, 30, 960, 620}, content, 20) {}
};

// xdotool takes a position as two separate arguments, so the screen point (120, 45) becomes "120
// 45".
juce::String at(juce::Point<int> p)
{
    return juce::String(p.x) + " " + juce::String(p.y);
}

/** Presses at from, moves until container's drag has started, then to target until overTarget
    holds. The caller releases. */
void dragOnto(juce::DragAndDropContainer& container, juce::Point<int> from, juce::Point<int> target,
              const std::function<bool()>& overTarget)
{
    // Each step is its own xdotool call, so the checks between them can wait for the window to
    // react. The ASSERT macros need a function returning void; a failure here ends only this
    // helper, and the test that called it carries on.
    run("xdotool mousemove " + at(from) + " mousedown 1");
    // A small move with the button down turns the press into a drag. Going straight to the target
    // could leave the source before the drag exists.
    run("xdotool mousemove " + at(from + juce::Point<int>(6, 6)));
    ASSERT_TRUE(waitFor([&] { return container.isDragAndDropActive(); })) << "the drag did not start";
    // The stop halfway gives the running drag a move event between source and target before it
    // arrives.
    run("xdotool mousemove " + at((from + target) / 2));
    run("xdotool mousemove " + at(target));
    ASSERT_TRUE(waitFor(overTarget)) << "the drag did not reach its target";
}

/** Releases the button, then answers the box titled title, once it shows, with key. */
void releaseAndAnswer(const juce::String& title, const juce::String& key)
{
    answerBox(title, key, "mouseup 1");
}

/** The Number attributes of every element of a filter-set document, in document order. */
juce::StringArray channelNumbers(const std::string& xml)
{
    juce::StringArray numbers;
    // Text that does not parse yields a null root and so an empty list, which fails the callers'
    // comparison instead of crashing.
    const auto root = juce::parseXML(juce::String::fromUTF8(xml.c_str()));
    // A std::function held by name lets the lambda call itself. The parent is read before its
    // children, which gives document order.
    std::function<void(const juce::XmlElement&)> visit = [&](const juce::XmlElement& e)
    {
        if (e.hasAttribute("Number"))
            numbers.add(e.getStringAttribute("Number"));
        for (auto* child : e.getChildIterator())
            visit(*child);
    };
    if (root != nullptr)
        visit(*root);
    return numbers;
}

class ExportWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp still runs TearDown, which is why TearDown asks haveTools() again before
        // it touches anything set up below.
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        // All tests on a display share one pointer and keyboard focus, so a lock between processes
        // keeps two of them from moving it at once. It waits up to 120000 ms, two minutes, for its
        // turn.
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        installProject("Living room", 2);

        // Eight outputs and four slots. The eight names below replace the generated ones and must
        // stay eight, because slotPoint divides the matrix into eight rows.
        auto script = slotDevice(8, 4);
        script.outputChannelNames = {"Left",      "Right",      "Center",    "LFE #SUB",
                                     "Side left", "Side right", "Back left", "Back right"};
        // Slot indices count from 0 and slot columns start at id 2, after the channel column.
        // Slots 0 and 2 (columns 2 and 4) hold a set; slots 1 and 3 (columns 3 and 5) start empty.
        script.filterSets[0] = {setOnChannels("Factory", {0, 1})};
        script.filterSets[2] = {setOnChannels("Cinema", {0, 1, 2, 3, 4, 5})};
        script.masterVolume = 0.35f;
        device = &devices.add(script, "Living room amp", "Main");
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        // The page and its window were locals of the test body and are gone by now; a job they
        // started may still be running.
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        // A dropped drag image fades out on the desktop: its window goes before the display does.
        waitFor([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); });
        // The default must be reset while lookAndFeel still exists, since it is a member of this
        // fixture and dies after TearDown.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        pointer.exit();
    }

    /** Centre of the slot column id of the page's matrix, at the channel row row (or the middle). */
    juce::Point<int> slotPoint(ExportPageComponent& page, int columnId, int row = -1) const
    {
        auto* matrix = page.getMatrix();
        const auto cell = matrix->getColumnCellBounds(columnId);
        // The row's centre is its top plus half a row: with hc = 20, row 2 gives 2 * 20 + 10 = 50
        // pixels below the cell's top, inside the third row (40 to 59).
        const int hc = ExportMatrixListBox::dropRowHeight(matrix->getHeight(), 8);
        const int y = row < 0 ? cell.getCentreY() : cell.getY() + row * hc + hc / 2;
        return matrix->localPointToGlobal(juce::Point<int>(cell.getCentreX(), y));
    }

    // Members are destroyed from the last to the first, so devices goes while gui still provides
    // the message loop that its destructor runs. Keep gui first. device only points to a fake that
    // devices owns.
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    Devices devices;
    FakeDevice* device = nullptr;
};

TEST_F(ExportWindow, ProjectSquareOntoSlotTwoExportsIntoIt)
{
    ExportPageComponent page;
    Host host(page);
    // Blocks until a visible window of this process exists; pointer events sent earlier would miss
    // it.
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    ASSERT_NE(page.getMatrix(), nullptr);
    saveScreenshot(host, artefacts, "export-page-sets-in-two-slots");

    auto& square = *page.getProjectSquare();
    auto* matrix = page.getMatrix();
    // Column 3 is slot index 1, the second slot, which starts empty.
    dragOnto(square, square.getScreenBounds().getCentre(), slotPoint(page, 3),
             [&] { return matrix->dropColumn == 3; });
    EXPECT_EQ(matrix->dropRow, -1) << "no row without Shift";
    saveScreenshot(host, artefacts, "export-page-dragging-onto-slot-2");
    run("xdotool mouseup 1");

    // The set's arrival alone is not the end: the matrix is enabled again only when the page has
    // finished with the export, and the checks below read the page.
    ASSERT_TRUE(waitFor([&] { return setsInSlot(*device, 1) == 1 && page.getMatrix()->isEnabled(); }));
    EXPECT_EQ(channelNumbers(device->lastLoadedXml()), juce::StringArray("1", "2"))
        << "placed at the outputs";
    EXPECT_EQ(page.getMatrix()->activeSlot, 1) << "the slot exported into is tinted";
    EXPECT_EQ(page.getMatrix()->getSlotCell(3)->getNumFilterSets(), 1);
    EXPECT_TRUE(page.getProjectSquare()->isEnabled());
    // The dropped drag image is still fading; waiting keeps it out of the screenshot.
    ASSERT_TRUE(waitFor([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }));
    saveScreenshot(host, artefacts, "export-page-after-export");
}

TEST_F(ExportWindow, ShiftDragPlacesTheProjectAtTheRowUnderThePointer)
{
    ExportPageComponent page;
    Host host(page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto& square = *page.getProjectSquare();
    auto* matrix = page.getMatrix();
    // Shift goes down before the drag begins and stays down through the drop, so the row is
    // tracked all the way.
    run("xdotool keydown shift");
    // Row 2 counts from 0, so it is the third output. The project's two channels land on outputs 2
    // and 3, which the document numbers from 1 as "3" and "4".
    dragOnto(square, square.getScreenBounds().getCentre(), slotPoint(page, 3, 2),
             [&] { return matrix->dropColumn == 3 && matrix->dropRow == 2; });
    saveScreenshot(host, artefacts, "export-page-shift-drag-third-row");
    // The button is released before Shift, in that order within one command, so the drop still
    // sees Shift held.
    run("xdotool mouseup 1 keyup shift");
    ASSERT_TRUE(waitFor([&] { return setsInSlot(*device, 1) == 1 && page.getMatrix()->isEnabled(); }));
    EXPECT_EQ(channelNumbers(device->lastLoadedXml()), juce::StringArray("3", "4")) << "placement 2";
}

TEST_F(ExportWindow, SetDraggedToTheTrashIsDiscardedAfterTheConfirmation)
{
    ExportPageComponent page;
    Host host(page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto& trash = *page.getTrashCan();

    // Cancel (Escape) keeps the set.
    {
        auto& set = page.getMatrix()->getSlotCell(4)->getFilterSet(0);
        EXPECT_EQ(set.getSetName(), "Cinema");
        dragOnto(set, set.getScreenBounds().getCentre(), trash.getScreenBounds().getCentre(),
                 [&] { return trash.isHighlighted(); });
        saveScreenshot(host, artefacts, "export-page-set-over-trash");
        releaseAndAnswer("Discard filter set", "Escape");
        EXPECT_FALSE(trash.isHighlighted());
        // Nothing is expected to happen, so there is no condition to wait for; the fixed time
        // gives an unwanted discard the chance to show up.
        testsupport::runMessageLoopFor(200);
        EXPECT_EQ(setsInSlot(*device, 2), 1u);
        EXPECT_EQ(device->callLog()->count("discardFilterSet"), 0u);
    }
    // OK (Return) discards it.
    {
        // The set component is looked up again instead of kept from the cancelled drag.
        auto& set = page.getMatrix()->getSlotCell(4)->getFilterSet(0);
        dragOnto(set, set.getScreenBounds().getCentre(), trash.getScreenBounds().getCentre(),
                 [&] { return trash.isHighlighted(); });
        releaseAndAnswer("Discard filter set", "Return");
        // The device and the page are checked separately: first the set leaves the fake's slot,
        // then the cell on the page loses it.
        ASSERT_TRUE(waitFor([&] { return setsInSlot(*device, 2) == 0 && page.getMatrix()->isEnabled(); }));
        ASSERT_TRUE(waitFor([&] { return page.getMatrix()->getSlotCell(4)->getNumFilterSets() == 0; }));
        EXPECT_EQ(setsInSlot(*device, 0), 1u) << "the other slot keeps its set";
        ASSERT_TRUE(waitFor([] { return !juce::Desktop::getInstance().getAnimator().isAnimating(); }));
        saveScreenshot(host, artefacts, "export-page-after-discard");
    }
}

TEST_F(ExportWindow, DropWhileBusyIsRefusedWithTheOccupiedBox)
{
    ExportPageComponent page;
    Host host(page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto& square = *page.getProjectSquare();
    auto* matrix = page.getMatrix();
    dragOnto(square, square.getScreenBounds().getCentre(), slotPoint(page, 3),
             [&] { return matrix->dropColumn == 3; });

    // A job starts while the drag is under way.
    page.setControlsEnabled(false);
    // The busy state is imitated by disabling the controls; no job is started, so the busy count
    // of 0 further down shows that the refused drop queued none either.
    matrix->setEnabled(false);
    releaseAndAnswer("Device occupied", "Return");
    EXPECT_EQ(matrix->dropColumn, -1);
    EXPECT_EQ(device->callLog()->count("loadFilterSetFromXMLWithProgress"), 0u);
    EXPECT_EQ(DspJobManager::getInstance()->getBusyCount(), 0);
    page.setControlsEnabled(true);
}

TEST_F(ExportWindow, HeaderClickMakesTheSlotActive)
{
    ExportPageComponent page;
    Host host(page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto* matrix = page.getMatrix();
    const auto click = [&](int columnId)
    {
        const auto point = matrix->localPointToGlobal(matrix->getHeaderCellBounds(columnId).getCentre());
        run("xdotool mousemove " + at(point) + " click 1");
        // Waits until JUCE has seen the pointer at this point with the button up. The second click
        // is expected to change nothing, so its effect could not serve as the signal that it
        // arrived.
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        EXPECT_TRUE(waitFor(
            [&] { return source.getScreenPosition().roundToInt() == point && !source.isDragging(); }));
    };
    // Column 5 is slot index 3, the fourth slot.
    click(5);
    ASSERT_TRUE(waitFor([&] { return matrix->activeSlot == 3; }));
    EXPECT_EQ(device->getActiveSlot(), 3u);
    click(1);
    // The count below must remain the single call made by the first click.
    testsupport::runMessageLoopFor(100);
    EXPECT_EQ(device->callLog()->count("setActiveSlot"), 1u) << "the channel column is no slot";
    EXPECT_EQ(matrix->activeSlot, 3);
    saveScreenshot(host, artefacts, "export-page-slot-4-active");
}

TEST_F(ExportWindow, PollerFollowsTheDeviceButNotDuringADrag)
{
    ExportPageComponent page;
    Host host(page);
    run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
    auto& slider = page.getVolumeSlider();
    EXPECT_FLOAT_EQ((float)slider.getValue(), 0.35f);

    // The poller reads this variable, not the fake device, so the test decides what is polled
    // independently of what the slider writes.
    std::atomic<float> deviceValue{1.5f};
    int reads = 0;
    VolumePoller poller(
        [&]
        {
            ++reads;
            return deviceValue.load();
        },
        &slider, 20);
    // Three reads show that polling goes on while the value outside the scale is ignored, not
    // merely that it has not started.
    ASSERT_TRUE(waitFor([&] { return reads >= 3; }));
    EXPECT_FLOAT_EQ((float)slider.getValue(), 0.35f) << "1.5 is outside the scale";
    deviceValue = 0.6f;
    ASSERT_TRUE(waitFor([&] { return std::abs(slider.getValue() - 0.6) < 1e-6; }));

    // Pressing the thumb starts a drag: polling pauses until the release.
    const auto thumb = slider.localPointToGlobal(
        juce::Point<int>((int)slider.getPositionOfValue(slider.getValue()), slider.getHeight() / 2));
    run("xdotool mousemove " + at(thumb) + " mousedown 1");
    ASSERT_TRUE(waitFor([&] { return !poller.isTimerRunning(); }));
    // Changed while the button is held: if polling went on, the slider would jump to 0.2 and the
    // check for more than 0.6 would fail.
    deviceValue = 0.2f;
    run("xdotool mousemove " + at(thumb + juce::Point<int>(20, 0)));
    ASSERT_TRUE(waitFor([&] { return slider.getValue() > 0.6; })) << "the user's drag moves the slider";
    EXPECT_GE(device->callLog()->count("setMasterVolume"), 1u) << "and writes the device";
    run("xdotool mouseup 1");
    ASSERT_TRUE(waitFor([&] { return poller.isTimerRunning(); }));
    // The drag wrote the fake device but not deviceValue, so the first polls after the release
    // bring the slider back to 0.2.
    ASSERT_TRUE(waitFor([&] { return std::abs(slider.getValue() - 0.2) < 1e-6; }));
}
} // namespace
