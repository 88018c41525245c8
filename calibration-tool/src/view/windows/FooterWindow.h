#pragma once

#include "utils/binding/ButtonListenerHandler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/**
    The strip at the bottom of the main window: the version and, when the feature table enables it,
    a "Feedback" link that writes the help desk's feedback form, filled with the machine's and the
    devices' data, to a private temporary file and opens it in the user's browser. The application
    itself sends nothing. Message thread.
*/
class FooterWindow : public juce::Component, public utility::ButtonListenerHandler
{
public:
    /** withFeedbackLink adds the "Feedback" link. */
    explicit FooterWindow(bool withFeedbackLink);
    /** Removes the feedback files written in this run. */
    ~FooterWindow() override;

    /** Builds, writes (owner-only file) and opens the feedback page; a failed write is reported
        instead of opened. */
    void reportBug();

    juce::HyperlinkButton* getFeedbackLink() const { return feedbackLink.get(); }
    const juce::String& getPage() const { return page; }
    const juce::Array<juce::File>& getWrittenFiles() const { return writtenFiles; }

    juce::Colour gradientTop{0xffe7e7e7}, gradientBottom{0xffc3c3c3}, lineColour{0xff373737};
    int dividerX = 0;

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    std::unique_ptr<juce::HyperlinkButton> feedbackLink;
    juce::String page;
    juce::Array<juce::File> writtenFiles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(FooterWindow)
};

/** Writes text to a new file of the temporary folder ending in suffix, readable by its owner only;
    returns the file, or a default File when it could not be written completely. */
juce::File writePrivateTempFile(const juce::String& suffix, const juce::String& text);
