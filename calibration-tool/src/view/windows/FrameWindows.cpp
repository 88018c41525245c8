/*
 * Provides two plain containers of the main window: one passes its size on as a signal, the other
 * centres a task bar it does not own.
 */
#include "view/windows/FrameWindows.h"

ContentWindow::ContentWindow()
{
    setName("ContentWindow");
}

ContentWindow::~ContentWindow()
{
    sizeChanged.disconnect_all_slots();
}

void ContentWindow::resized()
{
    sizeChanged(getWidth(), getHeight());
}

HeaderWindow::HeaderWindow(juce::Component* bar) : taskBar(bar)
{
    setName("HeaderWindow");
    if (taskBar != nullptr)
        addAndMakeVisible(taskBar);
}

HeaderWindow::~HeaderWindow()
{
    if (taskBar != nullptr)
        removeChildComponent(taskBar);
}

void HeaderWindow::resized()
{
    const int w = getWidth();
    // At width 400 the default 450 becomes 150, and later layouts start from that value.
    if (w >= taskBarWidth)
        taskBarWidth = w / 2 - 50;
    if (taskBar != nullptr)
        taskBar->setBounds(w / 2 - taskBarWidth / 2, 5, taskBarWidth, taskBarHeight);
}
