/*
 * Exercises the handlers that connect JUCE widgets and key presses to callbacks. Each test binds a
 * lambda that changes a local counter or value, triggers the widget synchronously or calls the
 * handler's listener method directly, then checks the local. Time and key state come from lambdas
 * over local variables, so double-click spacing and held keys are simulated without waiting or
 * real input.
 */
#include "utils/binding/ButtonListenerHandler.h"
#include "utils/binding/ComboBoxListenerHandler.h"
#include "utils/binding/KeyPressHandler.h"
#include "utils/binding/LabelListenerHandler.h"
#include "utils/binding/SliderListenerHandler.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// The JUCE initialiser is a fixture member so that it exists before a test body creates its
// widgets and outlives them.
class WidgetBinding : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

/** Fires a button's click to its listeners synchronously, as a user click would. */
void click(juce::Button& button)
{
    // The state is inverted because JUCE sends no click notification when the toggle state is set
    // to the value it already has.
    button.setToggleState(!button.getToggleState(), juce::sendNotificationSync);
}

TEST_F(WidgetBinding, ButtonEnabledExactlyWhenBoundToAFunction)
{
    utility::ButtonListenerHandler handler;
    juce::TextButton button;
    int first = 0, second = 0;

    // An empty function counts as no binding, so add disables the button instead of enabling it.
    handler.add(&button, {});
    EXPECT_FALSE(button.isEnabled());
    click(button); // a programmatic click on the disabled button reaches nothing
    handler.add(&button, [&] { ++first; });
    EXPECT_TRUE(button.isEnabled());
    handler.add(&button, [&] { ++second; });

    click(button);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1); // one registration, the newest binding

    // Removal stops the callbacks but leaves the button enabled, unlike adding an empty function.
    handler.remove(&button);
    click(button);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(button.isEnabled());
}

// The button is disabled beforehand so that a remove which touched the enabled state of an unknown
// button would show up.
TEST_F(WidgetBinding, RemovingAnUnboundButtonChangesNothing)
{
    utility::ButtonListenerHandler handler;
    juce::TextButton button;
    button.setEnabled(false);
    handler.remove(&button);
    EXPECT_FALSE(button.isEnabled());
}

TEST_F(WidgetBinding, ComboBoxAndLabelCallTheirBindings)
{
    utility::ComboBoxListenerHandler boxes;
    utility::LabelListenerHandler labels;
    juce::ComboBox box;
    juce::Label label, unbound;
    box.addItem("a", 1);
    box.addItem("b", 2);
    int boxChanges = 0, labelChanges = 0;

    boxes.add(&box, [&] { ++boxChanges; });
    labels.add(&label, [&] { ++labelChanges; });
    // The step of 10 tells the outcomes apart: 1 would mean the old binding stayed, 11 that both
    // ran, 20 that the new one ran twice.
    labels.add(&label, [&] { labelChanges += 10; });
    // Registers the handler directly, bypassing add, so its callback arrives for a label that has
    // no binding and must be ignored.
    unbound.addListener(&labels);

    box.setSelectedId(2, juce::sendNotificationSync);
    label.setText("new", juce::sendNotificationSync);
    unbound.setText("ignored", juce::sendNotificationSync);
    EXPECT_EQ(boxChanges, 1);
    EXPECT_EQ(labelChanges, 10);
}

TEST_F(WidgetBinding, SliderValueAndDoubleClickByDragEndSpacing)
{
    std::uint32_t now = 10000;
    // The handler reads the time through this lambda, so advancing now moves its clock. The
    // interval is 400 in the same units.
    utility::SliderListenerHandler handler(400, [&] { return now; });
    juce::Slider slider;
    slider.setRange(0.0, 10.0);
    double lastValue = -1.0;
    int doubleClicks = 0;
    handler.add(&slider, [&](double value) { lastValue = value; });
    handler.add(&slider, [&](double value) { lastValue = value * 2; }); // replaces, one registration
    handler.addDoubleClick(&slider, [&] { ++doubleClicks; });

    // The replacement doubles the value, so 3.0 arrives as 6.0; the first binding would have left
    // 3.0.
    slider.setValue(3.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ(lastValue, 6.0);

    handler.sliderDragEnded(&slider); // first drag-end after binding never fires
    EXPECT_EQ(doubleClicks, 0);
    now += 300;
    handler.sliderDragEnded(&slider);
    EXPECT_EQ(doubleClicks, 1);
    now += 300; // a third end within the interval of the second fires again
    handler.sliderDragEnded(&slider);
    EXPECT_EQ(doubleClicks, 2);
    // The gap of 500 exceeds the interval of 400, so the count stays at 2.
    now += 500;
    handler.sliderDragEnded(&slider);
    EXPECT_EQ(doubleClicks, 2);
}

TEST_F(WidgetBinding, OncePerPressKeyFiresOnceUntilReleased)
{
    std::set<int> down;
    // The handler asks this lambda whether a key code is down, so the set stands in for the
    // keyboard.
    utility::KeyPressHandler handler([&](int code) { return down.count(code) > 0; });
    int fired = 0, repeating = 0;
    // The last argument selects firing once per press. Repeats still return true, so a held key
    // stays consumed although its function is not called again.
    handler.add(
        'A', [&](const juce::KeyPress&) { return ++fired, true; }, true);
    handler.add(
        juce::KeyPress::spaceKey, [&](const juce::KeyPress&) { return ++repeating, false; }, false);

    const juce::KeyPress a('A');
    down.insert('a'); // a letter held down in either case counts
    for (int repeat = 0; repeat < 5; ++repeat)
        EXPECT_TRUE(handler.keyPressed(a, nullptr));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(handler.keyStateChanged(false, nullptr)); // another key went up; 'a' still down
    EXPECT_TRUE(handler.keyPressed(a, nullptr));
    EXPECT_EQ(fired, 1);

    // Both steps matter: the set must no longer hold the key, and keyStateChanged must run for the
    // handler to notice the release and arm the key again.
    down.clear();
    EXPECT_FALSE(handler.keyStateChanged(false, nullptr));
    EXPECT_TRUE(handler.keyPressed(a, nullptr));
    EXPECT_EQ(fired, 2);

    // Without the once-per-press flag each key event calls the function, and its own false result
    // is passed on to the caller.
    EXPECT_FALSE(handler.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), nullptr));
    EXPECT_FALSE(handler.keyPressed(juce::KeyPress(juce::KeyPress::spaceKey), nullptr));
    EXPECT_EQ(repeating, 2);
    EXPECT_FALSE(handler.keyPressed(juce::KeyPress('Q'), nullptr)); // unbound: left to others
}
} // namespace
