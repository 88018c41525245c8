// Common widgets, the toggle view and the look and feel.

#include "view/components/OnOffButtonComponent.h"
#include "view/components/StandardButton.h"
#include "view/components/ToggleView.h"
#include "view/tests/ViewTestSupport.h"

namespace
{
using testsupport::runMessageLoopUntil;

// The same pixel is compared in the enabled, disabled and hovered states. It lies at mid-width but
// only 3 rows from the top, in the upper part of the gradient and away from the label.
TEST_F(ViewTest, DisabledStandardButtonUsesTheDisabledGradientAndIgnoresHovering)
{
    juce::Component parent;
    StandardButton button("Proceed");
    parent.setBounds(0, 0, 100, 40);
    parent.addAndMakeVisible(button);
    button.setBounds(0, 0, 90, 26);

    const auto enabledTop = render(button).getPixelAt(45, 3);
    parent.setEnabled(false); // a disabled ancestor disables the button's look too
    const auto disabled = render(button);
    // Red 0xe8 is 232, so 226 to 238 pass; the tolerance allows for the gradient having moved on a
    // little by row 3.
    EXPECT_NEAR(disabled.getPixelAt(45, 3).getRed(), juce::Colour(0xffe8e8e8).getRed(), 6);
    EXPECT_NE(disabled.getPixelAt(45, 3), enabledTop);

    juce::MouseEvent enter(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, {}, 0.0f, 0.0f,
                           0.0f, 0.0f, 0.0f, &button, &button, juce::Time::getCurrentTime(), {5.0f, 5.0f},
                           juce::Time::getCurrentTime(), 0, false);
    // Calling the handler directly means the button itself has to ignore the hover; no event
    // dispatch filters it out first.
    button.mouseEnter(enter);
    EXPECT_EQ(button.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    EXPECT_EQ(render(button).getPixelAt(45, 3), disabled.getPixelAt(45, 3));
}

TEST_F(ViewTest, StandardButtonImageNeverCoversItsText)
{
    StandardButton button("Proceed");
    button.setBounds(0, 0, 90, 26);
    // Solid red makes image pixels easy to tell from the rest: red minus green is 255 for them but
    // near 0 for any grey, and the limit of 100 lies between.
    juce::Image arrow(juce::Image::ARGB, 32, 32, true);
    arrow.clear(arrow.getBounds(), juce::Colours::red);
    button.setImages(arrow, arrow, arrow);
    button.imageX = 10;
    const auto image = render(button);
    // The 32-pixel image is scaled into the 26-pixel button (20 pixels from x 10) and the text starts
    // right of it: no red beyond x 30.
    for (int y = 0; y < 26; ++y)
        for (int x = 31; x < 90; ++x)
            ASSERT_LT(image.getPixelAt(x, y).getRed() - image.getPixelAt(x, y).getGreen(), 100)
                << x << "," << y;
    // Shows that the image was drawn at all, since the loop above would also pass without one.
    // Column 20 is the middle of the image's 10 to 30.
    EXPECT_GT(image.getPixelAt(20, 13).getRed(), 200);
}

TEST_F(ViewTest, OnOffKnobSlidesInFourStepsAndDisabledGetsTheVeil)
{
    OnOffButtonComponent toggle;
    toggle.setBounds(0, 0, 80, 24);
    toggle.setVisible(true);
    ASSERT_EQ(toggle.getKnobPosition(), 0);

    std::vector<int> positions;
    // The click is delivered through the message queue, so the state changes only once the loop
    // below runs.
    toggle.triggerClick();
    ASSERT_TRUE(runMessageLoopUntil(
        [&]
        {
            // The wait condition doubles as a recorder: it runs on each poll and drops repeats, so
            // polls reading 0, 0, 1, 1, 2 are stored as 0, 1, 2. A skipped position then shows up
            // as a step larger than one.
            if (positions.empty() || positions.back() != toggle.getKnobPosition())
                positions.push_back(toggle.getKnobPosition());
            return toggle.getKnobPosition() == 4;
        }));
    EXPECT_TRUE(toggle.getToggleState());
    for (size_t i = 1; i < positions.size(); ++i)
        EXPECT_EQ(positions[i], positions[i - 1] + 1) << "one step per timer tick";

    // The knob covers "Off" when on: the right half's middle is knob grey, the left keeps the blue.
    const auto on = render(toggle);
    EXPECT_GT(on.getPixelAt(10, 12).getBlue(), on.getPixelAt(10, 12).getRed());

    toggle.setEnabled(false);
    const auto veiled = render(toggle);
    // Red is the channel to watch because the blue half has little of it, so a grey veil must
    // raise it.
    EXPECT_GT(veiled.getPixelAt(10, 12).getRed(), on.getPixelAt(10, 12).getRed()) << "grey veil lightens";
}

TEST_F(ViewTest, ToggleTickAndFontFollowTheButtonHeight)
{
    struct Case
    {
        int height, tick;
        float font;
    };
    // The rows fit a tick of the height minus 8, at most 20, and a font of 0.6 times the height,
    // at most 16. Height 24 gives 16 and 14.4, while height 40 would give 32 and 24 and so hits
    // both limits.
    for (const auto& c : {Case{24, 16, 14.4f}, Case{40, 20, 16.0f}, Case{12, 4, 7.2f}})
    {
        EXPECT_EQ(OvrinLookAndFeel::getTickSize(c.height), c.tick) << c.height;
        EXPECT_FLOAT_EQ(OvrinLookAndFeel::getToggleFontHeight(c.height), c.font) << c.height;
    }
}

TEST_F(ViewTest, TooltipBoxSitsAboveRightOfThePointer)
{
    const auto bounds = lookAndFeel.getTooltipBounds("Level", {100, 200}, {0, 0, 1920, 1080});
    // The text is measured here with the same font and line breaking as expected of the tooltip,
    // so the expected box follows the font in use instead of fixed numbers.
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append("Level", juce::Font(15.0f));
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, 400.0f);
    // Rounded up so that a fraction of a pixel does not cut off the text.
    const int tw = (int)std::ceil(layout.getWidth());
    const int th = (int)std::ceil(layout.getHeight());
    // The box starts 5 pixels right of the pointer and its bottom edge, 200 - th - 10 + th + 10,
    // is level with the pointer at 200.
    EXPECT_EQ(bounds, juce::Rectangle<int>(105, 200 - th - 10, tw + 10, th + 10));

    // A 50 x 18 text at (100, 200) gets (105, 172, 60, 28): the arithmetic of the box.
    EXPECT_EQ(juce::Rectangle<int>(100 + 5, 200 - 18 - 10, 50 + 10, 18 + 10),
              juce::Rectangle<int>(105, 172, 60, 28));
}

TEST_F(ViewTest, WindowButtonsExistOnlyForTheThreeKnownTypes)
{
    for (int type : {1, 2, 4})
    {
        // The caller owns the returned button, so the smart pointer deletes it.
        std::unique_ptr<juce::Button> button(lookAndFeel.createDocumentWindowButton(type));
        ASSERT_NE(button, nullptr) << type;
    }
    // The value 3 is 1 and 2 combined, so it shows that the type is compared as a whole and not
    // bit by bit.
    for (int type : {0, 3, 8})
        EXPECT_EQ(std::unique_ptr<juce::Button>(lookAndFeel.createDocumentWindowButton(type)), nullptr)
            << type;
}

TEST_F(ViewTest, ArialIsServedByAnInstalledFace)
{
    const auto name = OvrinLookAndFeel::getArialTypefaceName();
    // Which of the two faces exists depends on the machine; the last check then requires the
    // served typeface to be the one reported here.
    ASSERT_TRUE(name == "Arial" || name == "Liberation Sans") << name;
    const auto typeface = lookAndFeel.getTypefaceForFont(juce::Font(14.0f));
    ASSERT_NE(typeface, nullptr);
    EXPECT_EQ(typeface->getName(), name);
}

/** A view over a plain component that records what the toggle view asks of it. */
class FakeView : public View
{
public:
    // The component's size becomes the view area, so a view made with 0 x 0 tests the fallback for
    // a missing size.
    explicit FakeView(int w, int h) { component.setSize(w, h); }
    juce::Rectangle<int> getViewArea() override { return component.getLocalBounds(); }
    void layoutSnapshot() override {}
    juce::Component* getComponent() override { return &component; }
    void showView(int width, int height, bool) override
    {
        // The requested size is part of the record, for example "show 300x200", so that a test can
        // check which view's size was used.
        calls.add("show " + juce::String(width) + "x" + juce::String(height));
    }
    void switchView(juce::Component*, int, int, bool) override { calls.add("switch"); }

    juce::Component component;
    juce::StringArray calls;
};

class TwoViews : public juce::Component, public ToggleView
{
public:
    // Adds the component without making it visible, leaving that decision to the toggle view.
    void addViewComponent(juce::Component* c) override { addChildComponent(c); }
};

TEST_F(ViewTest, ToggleViewAlternatesAndASingleViewStays)
{
    TwoViews holder;
    FakeView first(300, 200), second(0, 0);
    holder.addView(&first, false);
    holder.toggle();
    EXPECT_EQ(holder.getCurrentIndex(), 0) << "one view: nothing to toggle to";
    EXPECT_TRUE(first.calls.isEmpty());

    holder.addView(&second, false);
    EXPECT_EQ(holder.getCurrentIndex(), 0);
    // Adding the second view already triggers calls although the index stays 0: the second is
    // asked to switch, and the first to show itself at its own 300 x 200 because the second
    // measures 0 x 0.
    EXPECT_EQ(second.calls.joinIntoString(","), "switch");
    EXPECT_EQ(first.calls.joinIntoString(","), "show 300x200") << "a zero size is replaced by the target's";

    holder.toggle();
    EXPECT_EQ(holder.getCurrentIndex(), 1);
    holder.toggle();
    EXPECT_EQ(holder.getCurrentIndex(), 0);

    // A click on the thumbnail canvas of a view asks for the switch.
    auto* canvas = new SnapshotCanvas();
    first.attachCanvas(canvas);
    // Fires the signal itself, without a mouse event. The two toggles above led back to index 0,
    // so the switch must end at 1.
    canvas->clicked();
    EXPECT_EQ(holder.getCurrentIndex(), 1);
}

TEST_F(ViewTest, CanvasGetsTheSnapshotRescaledExceptNarrowOnes)
{
    FakeView view(10, 10);
    auto* canvas = new SnapshotCanvas();
    canvas->setSize(80, 40);
    view.setOwnCanvas(canvas);

    // Without a snapshot the canvas is still returned, but it holds no valid image.
    EXPECT_EQ(view.updateCanvas(), canvas);
    EXPECT_FALSE(canvas->getImage().isValid());

    view.setSnapshot(juce::Image(juce::Image::RGB, 1, 30, true));
    view.updateCanvas();
    EXPECT_EQ(canvas->getImage().getWidth(), 1) << "narrower than 2 pixels: unscaled";

    view.setSnapshot(juce::Image(juce::Image::RGB, 160, 80, true));
    view.updateCanvas();
    // Halving 160 x 80 gives exactly the canvas size of 80 x 40.
    EXPECT_EQ(canvas->getImage().getBounds(), juce::Rectangle<int>(0, 0, 80, 40));
}

TEST_F(ViewTest, CanvasClickNeedsAPressThatStartedOnIt)
{
    SnapshotCanvas canvas;
    int clicks = 0;
    canvas.clicked.connect([&] { ++clicks; });
    const auto event =
        juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f,
                         0.0f, &canvas, &canvas, juce::Time(), {}, juce::Time(), 1, false);
    // A release without a press, as when the button went down elsewhere, must not count.
    canvas.mouseUp(event);
    EXPECT_EQ(clicks, 0);
    canvas.mouseDown(event);
    canvas.mouseUp(event);
    EXPECT_EQ(clicks, 1);
    // The first release used up the press, so a second one does not click again.
    canvas.mouseUp(event);
    EXPECT_EQ(clicks, 1);
}
} // namespace
