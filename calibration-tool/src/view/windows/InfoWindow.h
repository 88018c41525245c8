#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

/**
    The help panel beside the workflow pages: shows the HTML help page of the current step, a file of
    the application's "HTML" folder, in an embedded web browser created on the first request. Where
    no embedded browser is available the panel offers a link that opens the page in the user's
    browser instead. Pages outside the HTML folder are refused. Message thread.
*/
class InfoWindow : public juce::Component, public juce::MessageListener
{
public:
    /** embedded false never creates the embedded browser (the link is shown instead). */
    explicit InfoWindow(bool embedded = true);
    ~InfoWindow() override;

    /** Shows a GoToURLMessage's page; other messages are ignored. */
    void handleMessage(const juce::Message& message) override;

    /** Loads page, a file name inside the HTML folder; false when it lies outside that folder. */
    bool showPage(const juce::String& page);

    /** The address of the page shown last; empty before the first. */
    juce::String getCurrentURL() const { return currentAddress; }
    juce::WebBrowserComponent* getBrowser() const { return browser.get(); }

    /** The file URL of page in folder; an empty URL when the page is not inside folder. */
    static juce::URL urlFor(const juce::File& folder, const juce::String& page);

    static constexpr int minimumBrowserWidth = 200;

    /** The embedded browser runs in a child process started from this program's own executable,
        whose entry point must hand such a start to JUCE (JUCEApplicationBase::main does). The
        program declares this once at start; other executables (tests) get the link instead. */
    static void allowEmbeddedBrowser(bool allowed);
    static bool isEmbeddedBrowserAllowed();

    void resized() override;

private:
    const bool embedded;
    std::unique_ptr<juce::WebBrowserComponent> browser;
    std::unique_ptr<juce::HyperlinkButton> externalLink;
    // Kept as text: copying a juce::URL copies an empty MemoryBlock through memcpy (null, null, 0).
    juce::String currentAddress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InfoWindow)
};
