#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The file chooser and the web browser of the desktop, behind one seam: the application uses the
    desktop's, tests install their own with ScopedDesktopServices. Message thread.
*/
class DesktopServices
{
public:
    virtual ~DesktopServices() = default;

    /** A file chooser titled title, starting at initial, for files matching pattern; returns the
        chosen file, or a default File when the user cancelled. No overwrite question is asked: the
        caller asks about the file it really writes. */
    virtual juce::File chooseFile(const juce::String& title, const juce::File& initial,
                                  const juce::String& pattern, bool forSaving);

    /** Opens url in the user's web browser; false when that could not be started. */
    virtual bool openInBrowser(const juce::URL& url);
};

/** The services in use. */
DesktopServices& desktopServices();

/** Installs other services for its lifetime, then restores the previous ones. */
class ScopedDesktopServices
{
public:
    explicit ScopedDesktopServices(DesktopServices& replacement);
    ~ScopedDesktopServices();

private:
    DesktopServices* previous;
    JUCE_DECLARE_NON_COPYABLE(ScopedDesktopServices)
};
