/*
 * Gathers facts about the machine and its audio devices and renders them into a help desk request
 * form, built as one XHTML string. gatherFeedbackData() fills a plain struct, feedbackDetails()
 * turns it into the text of the details box, and buildFeedbackPage() sets that text and the output
 * device name between fixed pieces of markup. Inserted values and the two base addresses pass
 * through escapeHtml() on their way into the page. The audio and capture managers are touched only
 * while gathering, so the page can be built from any filled struct.
 */
#include "view/windows/FeedbackForm.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "utils/app/AppConstants.h"
#include "utils/plugins/PluginCall.h"

#include <velumo_io/Device.h>

namespace
{
// One entry of the operating system list: name serves as both the submitted value and the visible
// text, type is compared with FeedbackData::osType.
struct OsOption
{
    const char* name;
    int type;
};

// The order here is the order in the form. The blank entry has the value of UnknownOS, so an
// unrecognised system selects it. Versions 10.4 to 10.6 are made by combining MacOSX with the
// minor version, the pattern JUCE follows in its own constants. A system that is not in the table
// selects no entry, and browsers then show the first one, the blank.
const OsOption osOptions[] = {
    {"", 0},
    {"Mac OS X 10.4.x Tiger", juce::SystemStats::MacOSX | 4},
    {"Mac OS X 10.5.x Leopard", juce::SystemStats::MacOSX | 5},
    {"Mac OS X 10.6.x Snow Leopard", juce::SystemStats::MacOSX | 6},
    {"Mac OS X 10.7.x Lion", juce::SystemStats::MacOSX_10_7},
    {"Mac OS X 10.8.x Mountain Lion", juce::SystemStats::MacOSX_10_8},
    {"Mac OS X 10.9.x Mavericks", juce::SystemStats::MacOSX_10_9},
    {"Mac OS X 10.10.x Yosemite", juce::SystemStats::MacOSX_10_10},
    {"Mac OS X 10.11.x El Capitan", juce::SystemStats::MacOSX_10_11},
    {"Windows XP", juce::SystemStats::WinXP},
    {"Windows Vista", juce::SystemStats::WinVista},
    {"Windows 7", juce::SystemStats::Windows7},
    {"Windows 8", juce::SystemStats::Windows8_0},
    {"Windows 8.1", juce::SystemStats::Windows8_1},
    {"Windows 10", juce::SystemStats::Windows10},
};
} // namespace

// Works in a single pass over the input, so the ampersands it writes are not escaped again: "a<b &
// c" becomes "a&lt;b &amp; c". Both kinds of quote are replaced, so the result fits an attribute
// quoted either way.
juce::String escapeHtml(const juce::String& text)
{
    juce::String out;
    // Only a starting size; the string still grows when many characters turn into longer entities.
    out.preallocateBytes(text.getNumBytesAsUTF8() + 16);
    for (auto c : text)
    {
        switch (c)
        {
        case '&':
            out << "&amp;";
            break;
        case '<':
            out << "&lt;";
            break;
        case '>':
            out << "&gt;";
            break;
        case '"':
            out << "&quot;";
            break;
        // The numeric form is used because HTML 4 does not define the named entity for the
        // apostrophe.
        case '\'':
            out << "&#39;";
            break;
        // A numeric reference to a control character is as illegal in XML 1.0 as the raw
        // character, so U+FFFD takes its place.
        default:
            // Control characters other than tab and line breaks are not allowed in XHTML.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out << "&#xFFFD;";
            else
                out << juce::String::charToString(c);
        }
    }
    return out;
}

FeedbackData gatherFeedbackData()
{
    FeedbackData data;
    data.softwareVersion = appconstants::applicationVersion;

    auto* audio = AudioManager::getInstance();
    const auto current = audio->getCurrentDevice();
    // Stays in place when no device is selected, and then also appears in the form's sound card
    // field.
    data.selectedOutputDevice = "N/A";
    if (current.device != nullptr)
    {
        // The device is asked for its own name first; a null answer falls back on the name in the
        // manager's entry.
        const char* name = guardedPluginCall("name", current.name, (const char*)nullptr,
                                             [&] { return current.device->name(); });
        // fromUTF8 is needed because the plain const char* constructor of juce::String expects
        // ASCII.
        data.selectedOutputDevice = name != nullptr ? juce::String::fromUTF8(name) : current.name;
    }
    for (unsigned i = 0; i < audio->getNumDevices(); ++i)
        data.presentOutputDevices.add(audio->getDevice(i).name);
    data.selectedInputDevice = CaptureManager::getInstance()->getCurrentInputName(true);

    // The bit count is that of the operating system, not of this process: a 32 bit build on a 64
    // bit system reports 64.
    data.operatingSystem = juce::SystemStats::getOperatingSystemName() +
                           (juce::SystemStats::isOperatingSystem64Bit() ? " 64 bit" : " 32 bit");
    data.cpuSpeedMHz = juce::SystemStats::getCpuSpeedInMegahertz();
    data.cpuVendor = juce::SystemStats::getCpuVendor();
    data.memoryMB = juce::SystemStats::getMemorySizeInMegabytes();
    // Kept beside the readable name because buildFeedbackPage() preselects the list entry by this
    // value.
    data.osType = juce::SystemStats::getOperatingSystemType();
    return data;
}

// Returns plain, unescaped text; buildFeedbackPage() escapes it as a whole when it goes into the
// page.
juce::String feedbackDetails(const FeedbackData& data)
{
    juce::String text;
    // The empty lines leave the user room to write above the gathered data.
    text << "Please describe the bug:\n\n\n\n----------- Gathered technical data -----------\n";
    text << "Software Version: " << data.softwareVersion;
    text << "\nSelected Output Device: " << data.selectedOutputDevice;
    text << "\nPresent Output Devices: \n\t";
    // Each name is followed by the line break and tab for the next one. Devices A and B give
    // "\tA\n\tB\n\t", so a line holding just a tab stands before the input device; with no devices
    // that line is all there is.
    for (const auto& name : data.presentOutputDevices)
        text << name << "\n\t";
    text << "\nSelected Input Device: " << data.selectedInputDevice;
    text << "\nOperatingSystem: " << data.operatingSystem;
    // Speed is in MHz and memory, further down, in megabytes; the text itself carries no units.
    text << "\nCPU Speed: " << data.cpuSpeedMHz;
    text << "\nCPU Vendor: " << data.cpuVendor;
    text << "\nMemory Size: " << data.memoryMB;
    return text;
}

// Appends the page strictly in document order, so elements opened in one literal are often closed
// in a later one. Moving or removing a piece means checking the tags on both sides of it.
juce::String buildFeedbackPage(const FeedbackData& data, const juce::String& helpDeskBase,
                               const juce::String& makerSite)
{
    // Escaped once here because both addresses are used repeatedly below. Paths are joined
    // directly to them, which is why they must end in a slash.
    const auto desk = escapeHtml(helpDeskBase);
    const auto site = escapeHtml(makerSite);
    juce::String p;
    p << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n<head>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
         "<meta name=\"keywords\" content=\"\" />\n"
         "<meta name=\"description\" content=\"Ovrin HelpDesk - help desk and customer service portal\" />\n"
         "<meta name=\"robots\" content=\"index, follow\" />\n"
         "<title>Ovrin Feedback</title>\n";
    p << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << desk
      << "index.php?pg=css.blue\" media=\"screen, projection\" />\n";
    // A conditional comment: Internet Explorer before version 8 loads this style sheet, other
    // browsers see an ordinary comment.
    p << "<!--[if lt IE 8]><link rel=\"stylesheet\" type=\"text/css\" href=\"" << desk
      << "index.php?pg=ie.css.blue\" /><![endif]-->\n";
    p << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << desk
      << "index.php?pg=kb.wysiwyg\" media=\"screen, projection\" />\n";
    p << "<script type=\"text/javascript\" src=\"" << desk << "index.php?pg=js\"></script>\n";
    // ShowCategoryCustomFields() is not defined in this page, so the script linked just above has
    // to supply it. The Custom wrappers further down start with display:none and stay hidden until
    // a script shows them.
    p << "</head>\n<body onload=\"ShowCategoryCustomFields();\" class=\"page-request\">\n"
         "<div id=\"container\">\n<div id=\"banner\"><h1>Ovrin HelpDesk</h1></div>\n"
         "<div id=\"sidebar\">\n<ul>\n";
    p << "<li><a href=\"" << desk << "index.php?pg=request\">Online Ovrin Helpdesk</a></li>\n";
    p << "<li><a href=\"" << site << "en/survey/velumo.aspx\">Ovrin Online Survey</a></li>\n";
    p << "</ul>\n</div>\n<div id=\"content\">\n<div id=\"feedback_box\" style=\"display:none;\"></div>\n"
         "<h2>Submit Feedback</h2>\n<p>Please complete the form below detailing your feedback and a member "
         "of "
         "our support staff will respond as soon as possible.</p>\n";
    // The multipart encoding is required for the file field near the end of the form; with the
    // default encoding a browser would send just the file's name. The hidden "required" field
    // lists the names of two inputs below, so renaming one of them means changing the list too.
    p << "<form method=\"post\" enctype=\"multipart/form-data\" action=\"" << desk
      << "index.php?pg=request\">\n"
         "<div>\n<input type=\"hidden\" name=\"required\" value=\"sEmail,fullname\" />\n"
         "<input type=\"hidden\" name=\"additional\" value=\"\" />\n"
         "<label for=\"fullname\">Name</label>\n"
         "<input type=\"text\" name=\"fullname\" id=\"fullname\" size=\"40\" maxlength=\"100\" value=\"\" "
         "/>\n"
         "<label for=\"sEmail\">Email</label>\n"
         "<input type=\"text\" name=\"sEmail\" id=\"sEmail\" size=\"40\" maxlength=\"250\" value=\"\" />\n"
         "<label for=\"sPhone\">Phone</label>\n"
         "<input type=\"text\" name=\"sPhone\" id=\"sPhone\" size=\"40\" maxlength=\"250\" value=\"\" />\n"
         "<h3>Feedback Details</h3>\n"
         "<label for=\"xCategory\">How would you categorize this feedback?</label>\n"
         "<select name=\"xCategory\" id=\"xCategory\" onchange=\"ShowCategoryCustomFields();\">\n"
         "<option value=\"1\"></option>\n<option value=\"4\">Beta Tester</option>\n"
         "<option value=\"1\" selected=\"selected\">Technical Support</option>\n</select>\n"
         "<div id=\"Custom1_wrapper\" style=\"display:none;\">\n<label for=\"Custom1\">Ovrin "
         "Product</label>\n"
         "<select name=\"Custom1\" id=\"Custom1\">\n<option value=\"\"></option>\n"
         "<option value=\"Velumo Calibration Tool\" selected=\"selected\">Velumo Calibration Tool</option>\n"
         "<option value=\"Ovrin Audio Processor\">Ovrin Audio Processor</option>\n</select>\n</div>\n"
         "<div id=\"Custom7_wrapper\" style=\"display:none;\">\n<label for=\"Custom7\">Sound card / "
         "DAC</label>\n"
         "<input type=\"text\" name=\"Custom7\" id=\"Custom7\" size=\"50\" value=\"";
    // The value sits inside double quotes, so a device name containing a quote would end the
    // attribute early if it were not escaped.
    p << escapeHtml(data.selectedOutputDevice);
    // Custom5_join() copies the chosen entry of the Custom5_1 list into the hidden Custom5 field;
    // several entries would be joined with "#-#". The CDATA section lets the script use a bare "<"
    // in its loop, which XHTML would otherwise read as markup.
    p << "\" />\n</div>\n"
         "<div id=\"Custom9_wrapper\" style=\"display:none;\">\n"
         "<label for=\"Custom9\">Sound card driver version</label>\n"
         "<input type=\"text\" name=\"Custom9\" id=\"Custom9\" size=\"50\" value=\"\" />\n</div>\n"
         "<div id=\"Custom5_wrapper\" style=\"display:none;\">\n<label for=\"Custom5_1\">Operating "
         "system</label>\n"
         "<script type=\"text/javascript\">\n//<![CDATA[\n"
         "var Custom5_options = [\"\", \"Mac OS X 10.4.x Tiger\", \"Mac OS X 10.5.x Leopard\", "
         "\"Mac OS X 10.6.x Snow Leopard\", \"Mac OS X 10.7.x Lion\", \"Windows 7\", \"Windows Vista\", "
         "\"Windows XP\"];\n"
         "function Custom5_join() { var s = document.getElementById('Custom5_1'); var v = []; "
         "for (var i = 0; i < s.options.length; i++) { if (s.options[i].selected) "
         "v.push(s.options[i].value); } "
         "document.getElementById('Custom5').value = v.join('#-#'); }\n//]]>\n</script>\n"
         "<input type=\"hidden\" name=\"Custom5_ct\" value=\"1\" />\n"
         "<input type=\"hidden\" name=\"Custom5\" id=\"Custom5\" value=\"\" />\n"
         "<select name=\"Custom5_1\" id=\"Custom5_1\" onchange=\"Custom5_join();\">\n";
    for (const auto& option : osOptions)
    {
        const auto name = escapeHtml(option.name);
        p << "<option value=\"" << name << "\"";
        // The cast matches the int in the table, whose combined values are not enumerators. The
        // types in the table differ from each other, so at most one option is selected: Windows10
        // marks "Windows 10".
        if (option.type == (int)data.osType)
            p << " selected=\"selected\"";
        p << ">" << name << "</option>\n";
    }
    p << "</select>\n</div>\n"
         "<div id=\"Custom6_wrapper\" style=\"display:none;\">\n"
         "<label for=\"Custom6\">Operating system Bits</label>\n<select name=\"Custom6\" id=\"Custom6\">\n"
         "<option value=\"\"></option>\n<option value=\"32\">32</option>\n"
         "<option value=\"64\" selected=\"selected\">64</option>\n</select>\n</div>\n"
         "<label for=\"simple\">Details</label>\n"
         "<textarea name=\"simple\" id=\"simple\" cols=\"50\" rows=\"10\" style=\"width:100%;\">";
    // Line breaks and tabs pass through escapeHtml() unchanged, so the layout of the details
    // survives in the text area, while a "<" in a device name cannot close it.
    p << escapeHtml(feedbackDetails(data));
    p << "</textarea>\n"
         "<label for=\"doc\">Attach a supporting document (optional)</label>\n"
         "<input type=\"file\" name=\"doc[]\" id=\"doc\" />\n"
         "<input type=\"submit\" name=\"submit\" value=\"Submit Feedback\" />\n"
         "</div>\n</form>\n</div>\n<div id=\"footer\"></div>\n";
    // The same escaped string serves as the link target and as its visible text.
    p << "<p><a href=\"" << site << "\">" << site << "</a></p>\n</div>\n</body>\n</html>\n";
    return p;
}
