/*
 * Paints the footer strip and turns a click on its optional link into a feedback page in the
 * browser. reportBug() builds the page, writePrivateTempFile() stores it under a random name, and
 * the file is recorded and opened only after it was written completely. Recorded files stay on
 * disk while the window lives, because the browser reads them on its own time, and the destructor
 * deletes them.
 */
#include "view/windows/FooterWindow.h"

#include "utils/alerts/DialogService.h"
#include "utils/app/AppConstants.h"
#include "view/windows/DesktopServices.h"
#include "view/windows/FeedbackForm.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

juce::File writePrivateTempFile(const juce::String& suffix, const juce::String& text)
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto file = folder.getChildFile(
            juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + "_" + suffix);
        // O_EXCL makes the call fail when the name is taken, so an existing file is never
        // overwritten, and mode 0600 applies from the moment of creation.
        const int fd =
            ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            // Only a name clash is worth another random name; other errors would most likely
            // repeat.
            if (errno == EEXIST)
                continue;
            return {};
        }
        const char* data = text.toRawUTF8();
        size_t remaining = text.getNumBytesAsUTF8();
        bool ok = true;
        // write() may take fewer bytes than offered: 4096 of 10000 leaves 5904 for the next round.
        // Empty text skips the loop and gives an empty file.
        while (remaining > 0)
        {
            const auto written = ::write(fd, data, remaining);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                ok = false;
                break;
            }
            data += written;
            remaining -= (size_t)written;
        }
        // Some file systems report a failed write only on closing.
        if (::close(fd) != 0)
            ok = false;
        if (!ok)
        {
            file.deleteFile();
            return {};
        }
        return file;
    }
    return {};
}

FooterWindow::FooterWindow(bool withFeedbackLink)
{
    setName("FooterWindow");
    if (!withFeedbackLink)
        return;
    // With an empty URL the button opens nothing by itself; the click goes to the callback
    // registered below.
    feedbackLink = std::make_unique<juce::HyperlinkButton>("Feedback", juce::URL());
    feedbackLink->setName("Feedback");
    feedbackLink->setTooltip({});
    feedbackLink->setFont(juce::Font(13.0f, juce::Font::underlined), false, juce::Justification::centred);
    feedbackLink->setMouseCursor(juce::MouseCursor::PointingHandCursor);
    feedbackLink->setSize(70, 20);
    feedbackLink->changeWidthToFitText();
    addAndMakeVisible(*feedbackLink);
    add(feedbackLink.get(), [this] { reportBug(); });
}

FooterWindow::~FooterWindow()
{
    // Unregistered here because the button is destroyed before the ButtonListenerHandler base.
    if (feedbackLink != nullptr)
        remove(feedbackLink.get());
    for (const auto& file : writtenFiles)
        file.deleteFile();
}

void FooterWindow::reportBug()
{
    page = buildFeedbackPage(gatherFeedbackData(), helpDeskAddress, makerSiteAddress);
    const auto file = writePrivateTempFile("report.htm", page);
    if (file == juce::File())
    {
        utility::dialogService().showMessageBox(
            juce::MessageBoxIconType::WarningIcon, "Feedback",
            "The feedback form could not be written to the temporary folder.");
        return;
    }
    writtenFiles.add(file);
    desktopServices().openInBrowser(juce::URL(file));
}

void FooterWindow::paint(juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    g.setGradientFill(juce::ColourGradient(gradientTop, w / 2, 0, gradientBottom, w / 2, h, false));
    g.fillAll();
    g.setColour(lineColour);
    g.drawLine(0, 0, w, 0, 1.0f);
    g.drawLine((float)dividerX, 0, (float)dividerX, h, 0.5f);
    g.setColour(juce::Colour(0xff8a8a8a));
    g.drawLine(0, 0, w, 0);
    g.drawLine(0, 0, 0, h);
    g.drawLine(w, 0, w, h);
    g.drawLine(0, h, w, h);
    g.setColour(juce::Colours::black);
    g.setFont(12.0f);
    g.drawText(appconstants::applicationVersion, getWidth() - 105, 0, getWidth(), getHeight(),
               juce::Justification::centredLeft, false);
}

void FooterWindow::resized()
{
    // At a width of 800 the link starts at 625 and the version text at 695.
    if (feedbackLink != nullptr)
        feedbackLink->setTopLeftPosition(getWidth() - 175, 2);
}
