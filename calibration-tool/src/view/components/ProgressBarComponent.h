#pragma once

#include "utils/singleton/OvrinSingleton.h"
#include "utils/tasks/Task.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <mutex>

class TaskManager;

/**
    The progress bar of the task bar: shows the registry's current task (the only one, or the
    composite that stands for several) as a filled bar, or as moving stripes while the work has no
    measure of progress, with its text centred (scrolling when too long) and a cancel button for
    cancellable work. Message thread only.
*/
class ProgressBarComponent : public juce::Component, private juce::Timer, private juce::Button::Listener
{
public:
    /** Cache of the stripe images by bar height. */
    class ImgHolder : public Ovrin::Singleton<ImgHolder>
    {
    public:
        /** The stripe image for bar height h (2h wide, h high), made on first use. */
        juce::Image getStripes(int h);

    private:
        friend class Ovrin::Singleton<ImgHolder>;
        ImgHolder() = default;
        std::mutex lock;
        std::map<int, juce::Image> images;
    };

    explicit ProgressBarComponent(TaskManager& registry);
    ~ProgressBarComponent() override;

    /** Shows the registry's current task; hides the bar when there is none. Called by the registry
        after every change of its tasks. */
    void refresh();

    static constexpr juce::uint32 barColour = 0xff858b98;

    float getProgress() const { return progress; }
    int getBarWidth() const { return barWidth; }
    float getTextX() const { return textX; }
    float getTextWidth() const { return textWidth; }
    int getFrameCounter() const { return frameCounter; }
    juce::String getText() const { return text; }
    juce::Button& getCancelButton() { return cancelButton; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override;
    void buttonClicked(juce::Button*) override;
    Task::Ptr findShownTask() const;

    TaskManager& registry;
    float progress = 0.0f;
    int barWidth = 0;
    int frameCounter = 0;
    juce::GlyphArrangement glyphs;
    juce::String text;
    float textWidth = 0.0f;
    int scrollCounter = 0;
    int lastScrollTick = 0;
    float textX = 0.0f;
    juce::ImageButton cancelButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ProgressBarComponent)
};
