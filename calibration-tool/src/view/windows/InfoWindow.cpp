/*
 * Shows help pages from the HTML folder, either in an embedded browser or through a link that
 * opens the user's own. The choice is fixed at construction and needs both the argument and the
 * process-wide flag, so allowEmbeddedBrowser() must be called earlier. A GoToURLMessage leads to
 * showPage(), which resolves the name with urlFor(), stores the address and creates the browser or
 * link on first use.
 */
#include "view/windows/InfoWindow.h"

#include "utils/folders/AppFolders.h"
#include "view/windows/DesktopServices.h"
#include "view/windows/GoToURLMessage.h"

#include <atomic>

namespace
{
std::atomic<bool> embeddedBrowserAllowed{false};
} // namespace

void InfoWindow::allowEmbeddedBrowser(bool allowed)
{
    embeddedBrowserAllowed.store(allowed);
}

bool InfoWindow::isEmbeddedBrowserAllowed()
{
    return embeddedBrowserAllowed.load();
}

InfoWindow::InfoWindow(bool useEmbeddedBrowser) : embedded(useEmbeddedBrowser && isEmbeddedBrowserAllowed())
{
    setName("InfoWindow");
}

InfoWindow::~InfoWindow()
{
    browser.reset();
    externalLink.reset();
}

void InfoWindow::handleMessage(const juce::Message& message)
{
    if (const auto* request = dynamic_cast<const GoToURLMessage*>(&message))
        showPage(request->page);
}

juce::URL InfoWindow::urlFor(const juce::File& folder, const juce::String& page)
{
    if (page.isEmpty() || folder.getFullPathName().isEmpty() || juce::File::isAbsolutePath(page))
        return {};
    const auto file = folder.getChildFile(page);
    // A name such as "../other.htm" is relative but resolves outside the folder, so it is refused
    // here.
    if (!file.isAChildOf(folder))
        return {};
    return juce::URL(file);
}

bool InfoWindow::showPage(const juce::String& page)
{
    const auto url = urlFor(getAppFolder(AppFolder::html), page);
    if (url.isEmpty())
        return false;
    currentAddress = url.toString(false);

    if (embedded)
    {
        if (browser == nullptr)
        {
            browser = std::make_unique<juce::WebBrowserComponent>(
                juce::WebBrowserComponent::Options{}.withKeepPageLoadedWhenBrowserIsHidden());
            browser->setName("HelpBrowser");
            addAndMakeVisible(*browser);
            // Adding a child does not trigger a layout, so without this call the browser would
            // keep an empty size.
            resized();
        }
        browser->goToURL(currentAddress);
        return true;
    }

    if (externalLink == nullptr)
    {
        externalLink = std::make_unique<juce::HyperlinkButton>("Open help in browser", juce::URL());
        externalLink->setName("OpenHelpInBrowser");
        externalLink->onClick = [this]
        {
            // The address is read at the click, so later pages need no change to the link.
            desktopServices().openInBrowser(juce::URL(currentAddress));
        };
        addAndMakeVisible(*externalLink);
        resized();
    }
    return true;
}

void InfoWindow::resized()
{
    // In a narrow window the browser keeps its minimum width and runs past the right edge.
    if (browser != nullptr)
        browser->setBounds(0, 0, juce::jmax(getWidth(), minimumBrowserWidth), getHeight());
    if (externalLink != nullptr)
        externalLink->setBounds(0, 10, juce::jmax(getWidth(), minimumBrowserWidth), 24);
}
