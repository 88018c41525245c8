/*
 * Shows one task from the registry. refresh copies its progress and name into fields, lays out the
 * text and decides whether the timer runs; paint and timerCallback then work from those fields
 * alone. Progress above 1 selects moving stripes instead of a filled part. One timer drives both
 * the stripes and the scrolling of long text, and barWidth, set in resized, must be current before
 * the text is placed.
 */
#include "view/components/ProgressBarComponent.h"

#include "utils/tasks/TaskManager.h"

namespace
{
constexpr float fontHeight = 13.0f;

juce::Image createCancelIcon()
{
    juce::Image icon(juce::Image::ARGB, 16, 16, true);
    juce::Graphics g(icon);
    g.setColour(juce::Colour(ProgressBarComponent::barColour));
    g.fillEllipse(0, 0, 16, 16);
    g.setColour(juce::Colour(0xfffaebd7));
    g.drawLine(4, 4, 12, 12, 2.0f);
    g.drawLine(12, 4, 4, 12, 2.0f);
    return icon;
}
} // namespace

juce::Image ProgressBarComponent::ImgHolder::getStripes(int h)
{
    const std::lock_guard<std::mutex> guard(lock);
    // A height of 0 or less leaves a null image in the map, which is why paint tests the result.
    auto& image = images[h];
    if (!image.isValid() && h > 0)
    {
        image = juce::Image(juce::Image::ARGB, 2 * h, h, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        // Each row is h pixels wide and starts one pixel further right than the row below. For h =
        // 4 the bottom row covers x 0 to 3 and the top row 3 to 6 of 8, so copies side by side
        // join into even diagonals.
        for (int i = 0; i < h; ++i)
            g.fillRect(i, h - 1 - i, h, 1);
    }
    return image;
}

ProgressBarComponent::ProgressBarComponent(TaskManager& taskRegistry) : registry(taskRegistry)
{
    const auto icon = createCancelIcon();
    const juce::Colour clear(0x00000000);
    // Clear overlays keep the icon's own colours; only the opacity changes, from half to full
    // under the mouse.
    cancelButton.setImages(false, false, false, icon, 0.5f, clear, icon, 1.0f, clear, icon, 1.0f, clear);
    cancelButton.setTooltip("Cancel");
    addAndMakeVisible(cancelButton);
    cancelButton.addListener(this);
    setVisible(false);
}

ProgressBarComponent::~ProgressBarComponent()
{
    cancelButton.removeListener(this);
}

Task::Ptr ProgressBarComponent::findShownTask() const
{
    // The lock covers the lookup only; callers use the task after it is released.
    const juce::ScopedLock lock(registry.getLock());
    return registry.getShownTask();
}

void ProgressBarComponent::refresh()
{
    const auto task = findShownTask();
    if (task == nullptr)
    {
        getProperties().remove("text");
        setVisible(false);
        cancelButton.setVisible(false);
        stopTimer();
        return;
    }

    if (!isVisible())
    {
        setVisible(true);
        cancelButton.setVisible(task->isCancellable());
        resized();
    }
    else if (cancelButton.isVisible() != task->isCancellable())
    {
        // The component's bounds do not change here, so resized is called by hand to take or give
        // back the button's 20 pixels before the text is centred.
        cancelButton.setVisible(task->isCancellable());
        resized();
    }

    progress = task->getProgress();
    text = task->getName();
    getProperties().set("text", text); // for the component-tree dump: the bar draws its text itself
    const juce::Font font(fontHeight);
    glyphs.clear();
    glyphs.addLineOfText(font, text, 0.0f, ((fontHeight + (float)getHeight()) / 2.0f) - font.getDescent());
    textWidth = glyphs.getBoundingBox(0, -1, true).getWidth();
    // Negative when the text is too long: a bar of 200 gives 40 for a text of 120, but -30 for one
    // of 260.
    textX = ((float)barWidth - textWidth) / 2.0f;

    if (progress > 1.0f || textX < 0.0f)
    {
        // A running timer is left alone so that repeated refreshes do not restart the stripes.
        if (!isTimerRunning())
        {
            frameCounter = 0;
            startTimer(40);
        }
        if (textX < 0.0f)
        {
            scrollCounter = 0;
            textX = 3.0f;
        }
    }
    else
    {
        stopTimer();
    }
    repaint();
}

void ProgressBarComponent::resized()
{
    if (cancelButton.isVisible())
    {
        barWidth = getWidth() - 20;
        cancelButton.setBounds(getWidth() - 18, 2, 16, 16);
    }
    else
    {
        barWidth = getWidth();
    }
}

void ProgressBarComponent::timerCallback()
{
    ++frameCounter;
    if (textWidth > (float)barWidth)
    {
        ++scrollCounter;
        // Long text rests for 50 ticks of 40 ms, then moves left 2 pixels per tick. With a bar of
        // 200 and a text of 210, its right end goes from 213 to 195 in 9 ticks, rests again and
        // jumps back to the start.
        if (scrollCounter > 50)
        {
            if (textX + textWidth >= (float)barWidth - 3.0f)
            {
                textX -= 2.0f;
                lastScrollTick = scrollCounter;
            }
            else if (scrollCounter - lastScrollTick > 50)
            {
                scrollCounter = 0;
                textX = 3.0f;
            }
        }
    }
    repaint();
}

void ProgressBarComponent::paint(juce::Graphics& g)
{
    const int h = getHeight();
    juce::Colour colour(barColour);
    if (progress > 1.0f)
    {
        colour = colour.withAlpha((juce::uint8)0x7f);
        const auto stripes = ImgHolder::getInstance()->getStripes(h);
        if (stripes.isValid())
        {
            g.setColour(colour);
            const int imageWidth = stripes.getWidth();
            // Starting one pixel further into the image each frame moves the stripes left. For h =
            // 20 the image is 40 wide, so frame 45 starts at 5 and a bar of 100 is drawn in pieces
            // of 35, 40 and 25.
            int sourceX = frameCounter % imageWidth;
            for (int x = 0; x < barWidth;)
            {
                const int w = juce::jmin(barWidth - x, imageWidth - sourceX);
                // The last argument makes the image a mask filled with the current colour, so the
                // white stripes appear in the bar colour.
                g.drawImage(stripes, x, 0, w, h, sourceX, 0, w, h, true);
                x += w;
                sourceX = 0;
            }
        }
    }
    else
    {
        g.setColour(colour);
        g.fillRect(0, 0, juce::jlimit(0, barWidth, (int)((float)barWidth * progress)), h);
    }
    g.setColour(colour);
    g.drawRect(0, 0, barWidth, h, 1);

    g.setColour(juce::Colour(0xff1c2332));
    glyphs.draw(g, juce::AffineTransform::translation(textX, 0.0f));
}

void ProgressBarComponent::buttonClicked(juce::Button*)
{
    // Looked up at click time, as the shown task may have ended or changed since the last refresh.
    if (const auto task = findShownTask())
        task->cancel();
}
