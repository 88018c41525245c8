// The footer's feedback form: escaped, well-formed, private and opened once per click.

#include "utils/testsupport/TemporaryFolder.h"
#include "view/tests/ViewTestSupport.h"
#include "view/windows/DesktopServices.h"
#include "view/windows/FeedbackForm.h"
#include "view/windows/FooterWindow.h"
#include "view/windows/InfoWindow.h"

#include <sys/stat.h>

namespace
{
// The feedback form is followed from its data to the page text, then from a click on the footer
// link to a file on disk and the request to open it. This class takes the place of the desktop
// services and records each path, so no browser starts and the number of openings can be counted.
// Other tests check the plain-text device details and how help page names become file URLs.
class CountingDesktop : public DesktopServices
{
public:
    bool openInBrowser(const juce::URL& url) override
    {
        opened.add(url.getLocalFile().getFullPathName());
        return true;
    }
    juce::StringArray opened;
};

// The values try to close the attribute, tag or textarea they are placed in. The \x01 byte is not
// allowed in XML 1.0 even as a character reference, so escaping markup alone would not make the
// page well-formed.
FeedbackData hostileData()
{
    FeedbackData data;
    data.softwareVersion = "1.2.5";
    data.selectedOutputDevice = "Evil\"><script>alert(1)</script>&";
    data.presentOutputDevices = {"A</textarea><b>", "B & C"};
    data.selectedInputDevice = "Mic \x01 'x'";
    data.operatingSystem = "Linux 64 bit";
    return data;
}

TEST_F(ViewTest, FeedbackPageEscapesEveryValueAndIsWellFormed)
{
    const auto page = buildFeedbackPage(hostileData(), helpDeskAddress, makerSiteAddress);
    EXPECT_FALSE(page.contains("<script>alert"));
    EXPECT_FALSE(page.contains("</textarea><b>"));
    EXPECT_TRUE(page.contains("Evil&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;"));
    EXPECT_TRUE(page.contains("charset=utf-8"));
    EXPECT_TRUE(juce::String(helpDeskAddress).startsWith("https://"));
    EXPECT_TRUE(juce::String(makerSiteAddress).startsWith("https://"));

    const auto folder = testsupport::createTemporaryFolder("velumo-feedback");
    const auto file = folder.getChildFile("page.xhtml");
    ASSERT_TRUE(file.replaceWithText(page));
    juce::ChildProcess xmllint;
    // Needs xmllint on the machine. With --noout it prints only errors, and --nonet keeps it from
    // fetching a DTD.
    ASSERT_TRUE(xmllint.start(juce::StringArray{"xmllint", "--noout", "--nonet", file.getFullPathName()},
                              juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Reading all output lasts until the process ends, so the exit code below is final.
    const auto output = xmllint.readAllProcessOutput();
    EXPECT_EQ(xmllint.getExitCode(), 0u) << output;
    folder.deleteRecursively();
}

TEST_F(ViewTest, DetailsListTheDevicesInOrder)
{
    FeedbackData data;
    data.softwareVersion = "1.2.5";
    data.selectedOutputDevice = "N/A";
    const auto empty = feedbackDetails(data);
    // An empty list still leaves one line holding just a tab, the same line that follows the last
    // device below.
    EXPECT_TRUE(
        empty.contains("Selected Output Device: N/A\nPresent Output Devices: \n\t\nSelected Input Device: "));
    data.presentOutputDevices = {"One", "Two"};
    EXPECT_TRUE(feedbackDetails(data).contains("Present Output Devices: \n\tOne\n\tTwo\n\t\nSelected"));
}

TEST_F(ViewTest, EachFeedbackClickWritesOnePrivateFileAndOpensItOnce)
{
    CountingDesktop desktop;
    // Declared after desktop, so it is destroyed first and never outlives the object it refers to.
    ScopedDesktopServices installed(desktop);
    // Kept outside the footer's scope so that the paths can still be checked after the footer is
    // gone.
    juce::Array<juce::File> written;
    {
        FooterWindow footer(true);
        ASSERT_NE(footer.getFeedbackLink(), nullptr);
        EXPECT_EQ(footer.getFeedbackLink()->getButtonText(), "Feedback");
        footer.setBounds(0, 0, 1280, 25);
        EXPECT_EQ(footer.getFeedbackLink()->getPosition(), juce::Point<int>(1280 - 175, 2));

        footer.getFeedbackLink()->triggerClick();
        // triggerClick acts asynchronously, so the message loop has to run before anything is
        // opened.
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return desktop.opened.size() == 1; }));
        footer.getFeedbackLink()->triggerClick();
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return desktop.opened.size() == 2; }));
        written = footer.getWrittenFiles();
        ASSERT_EQ(written.size(), 2);
        EXPECT_NE(written[0], written[1]);
        for (const auto& file : written)
        {
            struct stat info
            {
            };
            ASSERT_EQ(::stat(file.getFullPathName().toRawUTF8(), &info), 0);
            // The mask drops the file type bits; 0600 leaves reading and writing to the owner
            // only.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            EXPECT_TRUE(file.getFileName().endsWith("report.htm"));
            EXPECT_EQ(file.loadFileAsString(), footer.getPage());
        }
        EXPECT_EQ(desktop.opened[0], written[0].getFullPathName());
    }
    for (const auto& file : written)
        EXPECT_FALSE(file.exists()) << "removed with the footer at exit";

    FooterWindow plain(false);
    EXPECT_EQ(plain.getFeedbackLink(), nullptr);
}

TEST_F(ViewTest, HelpPagesOutsideTheHtmlFolderAreRefused)
{
    const juce::File folder("/opt/a b/HTML");
    EXPECT_EQ(InfoWindow::urlFor(folder, "page one.html").toString(false),
              "file:///opt/a%20b/HTML/page%20one.html");
    // A parent path, an absolute path and an empty name each give an empty URL.
    EXPECT_TRUE(InfoWindow::urlFor(folder, "../secret.html").isEmpty());
    EXPECT_TRUE(InfoWindow::urlFor(folder, "/etc/passwd").isEmpty());
    EXPECT_TRUE(InfoWindow::urlFor(folder, "").isEmpty());
}
} // namespace
