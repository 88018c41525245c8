#pragma once

#include "utils/singleton/OvrinSingleton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

/**
    Hover hints: a text attached to a component is shown in the task bar as a timed message once the
    pointer has rested on the component for a while. One listener per text, kept until shutdown.
    Message thread only.
*/
class MouseListenerHandler : public Ovrin::Singleton<MouseListenerHandler>
{
public:
    /** Shows its text after the hover delay, hides it when the pointer leaves; with once, shows it
        only once per run. */
    class MouseListenerMessage : public juce::MouseListener, private juce::Timer
    {
    public:
        MouseListenerMessage(const juce::String& text, int displayMs, int delayMs, bool once);
        ~MouseListenerMessage() override;

        void mouseEnter(const juce::MouseEvent&) override;
        void mouseExit(const juce::MouseEvent&) override;

        bool wasShown() const { return shown; }

    private:
        void timerCallback() override;

        const juce::String text;
        const int displayMs;
        const int delayMs;
        const bool once;
        bool shown = false;
    };

    ~MouseListenerHandler() override;

    /** The hint listener for text (created on first use), attached to component and its children. */
    MouseListenerMessage* attachHint(juce::Component& component, const juce::String& text, int displayMs,
                                     int delayMs, bool once);

private:
    friend class Ovrin::Singleton<MouseListenerHandler>;
    MouseListenerHandler() = default;

    std::map<juce::String, std::unique_ptr<MouseListenerMessage>> listeners;
};
