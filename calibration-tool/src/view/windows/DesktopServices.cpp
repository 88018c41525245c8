/*
 * Asks the user for files and opens addresses through a replaceable object. desktopServices()
 * returns the installed one, at first the standard one. A ScopedDesktopServices installs another
 * and restores the previous one when destroyed, so nested scopes must end in reverse order.
 */
#include "view/windows/DesktopServices.h"

namespace
{
DesktopServices*& current()
{
    static DesktopServices standard;
    static DesktopServices* installed = &standard;
    return installed;
}
} // namespace

juce::File DesktopServices::chooseFile(const juce::String& title, const juce::File& initial,
                                       const juce::String& pattern, bool forSaving)
{
    juce::FileChooser chooser(title, initial, pattern, true);
    // False turns off the chooser's overwrite warning; a cancelled choice returns an empty File.
    const bool chosen = forSaving ? chooser.browseForFileToSave(false) : chooser.browseForFileToOpen();
    return chosen ? chooser.getResult() : juce::File();
}

bool DesktopServices::openInBrowser(const juce::URL& url)
{
    // xdg-open hands the address to the user's browser; its arguments are passed as they are,
    // never through a shell.
    juce::ChildProcess process;
    if (process.start(juce::StringArray{"xdg-open", url.toString(false)}, 0))
        return true;
    return url.launchInDefaultBrowser();
}

DesktopServices& desktopServices()
{
    return *current();
}

ScopedDesktopServices::ScopedDesktopServices(DesktopServices& replacement) : previous(current())
{
    // Only the address is kept, so replacement must outlive this scope.
    current() = &replacement;
}

ScopedDesktopServices::~ScopedDesktopServices()
{
    current() = previous;
}
