// Save Filter (names, encryption checked with openssl and gzip, the record file, failures) and the
// spectrum export (checked by an independent Python reader).

#include "model/FilterSetXml.h"
#include "utils/config/AppConfiguration.h"
#include "utils/crypto/Encryption.h"
#include "utils/folders/AppFolders.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/designactions/FilterFileActions.h"
#include "view/components/designactions/tests/DesignActionsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The path is built from the source tree's root, so the configuration under data and the Python
// reader under reference are found whatever directory the tests are started in.
const juce::File testFolder =
    juce::File(VELUMO_SOURCE_DIR).getChildFile("calibration-tool/src/view/components/designactions/tests");

// One chosen file name with the names expected to come from it. The fields are compared separately
// because they follow different rules for dots, extensions and markup characters.
struct NameCase
{
    // Becomes the suffix of the generated test's name, so it has to be unique in the table and
    // hold only characters GoogleTest accepts there.
    const char* name;
    const char* chosen;
    const char* finalName;
    // Here the last extension, whatever it is, gives way to .filter_tmp, while earlier dots stay.
    // "Living.Room" therefore gives "Living.filter_tmp", although its final file is
    // "Living_Room.filter".
    const char* temporaryName;
    // The final name without its extension. The test puts the folder in front, because the record
    // file is keyed by full path.
    const char* keyName;
    // The chosen name without an exact ".filter". Dots survive, but the markup characters in the
    // table become underscores.
    const char* title;
};

class FilterFileNames : public testing::TestWithParam<NameCase>
{
};

TEST_P(FilterFileNames, FollowTheChosenName)
{
    // The folder is only a base for comparing paths; the test creates nothing in it.
    const juce::File folder("/home/user/Filters");
    const auto names = designactions::filterFileNames(folder.getChildFile(GetParam().chosen), folder);
    EXPECT_EQ(names.finalFile.getFileName(), GetParam().finalName);
    EXPECT_EQ(names.finalFile.getParentDirectory(), folder);
    EXPECT_EQ(names.temporaryFile.getFileName(), GetParam().temporaryName);
    EXPECT_EQ(names.settingsKey, folder.getChildFile(GetParam().keyName).getFullPathName());
    EXPECT_EQ(names.title, GetParam().title);
}

// Traced for "My.Room.filter": taking off the extension leaves "My.Room", which is the title; its
// dot becomes an underscore for the key "My_Room" and the final file "My_Room.filter".
// "Room.FILTER" does not count as having the extension, so its dot is replaced as well and
// ".filter" is appended.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterFileNames,
    testing::Values(NameCase{"Plain", "Room.filter", "Room.filter", "Room.filter_tmp", "Room", "Room"},
                    NameCase{"DotsBecomeUnderscores", "Living.Room", "Living_Room.filter",
                             "Living.filter_tmp", "Living_Room", "Living.Room"},
                    NameCase{"DotsAndExtension", "My.Room.filter", "My_Room.filter", "My.Room.filter_tmp",
                             "My_Room", "My.Room"},
                    NameCase{"ExtensionIsCaseSensitive", "Room.FILTER", "Room_FILTER.filter",
                             "Room.filter_tmp", "Room_FILTER", "Room.FILTER"},
                    NameCase{"MarkupOnlyLeavesTheTitle", "a<b>&c", "a<b>&c.filter", "a<b>&c.filter_tmp",
                             "a<b>&c", "a_b__c"}),
    [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// Starts each test with a fully designed, unmodified document titled "Old title", scripted dialogs
// and a scripted file chooser. Members are built in the order declared and destroyed in reverse,
// so JUCE is up before the others and goes down after them.
class SaveFilter : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    // Replaces the desktop's file chooser from construction on. A test that queues no answer gets
    // an empty file back, which counts as cancelling.
    designactionstest::ScriptedChooser chooser;
    ovrin::OvrinDocument::Ptr document{new ovrin::OvrinDocument()};
    juce::File filters;

    void SetUp() override
    {
        // This configuration holds both the filter-file key and the key material, which saving
        // needs and decipher reads again for its check.
        AppConfiguration::useFile(testFolder.getChildFile("data/design-actions-test.conf"));
        projecttest::fillProject(*document);
        document->filterSampleRates = std::vector<uint32_t>{48000, 96000}; // the rates designed
        // Saving refuses channels whose filters are out of date, so all of them have to be marked
        // valid for a test to get as far as writing a file.
        for (uint32_t ch = 0; ch < document->channels.get(); ++ch)
            document->getChannelFilters(ch).valid = true; // every channel designed after its last edit
        document->title = "Old title";
        // Comes after the edits above, so that a later isModified tells only what the test itself
        // caused.
        document->setModified(false);
        filters = getAppFolder(AppFolder::filters);
    }
    // The configuration is set through a static function and outlives the fixture. Without this
    // the next test would begin with the file chosen here, which may be a temporary one that is
    // already deleted.
    void TearDown() override { AppConfiguration::useFile(juce::File()); }

    // Fills the record file that saving looks through for an entry of the file being replaced. A
    // failed assertion in here ends only this helper, not the calling test.
    void writeSettings(const juce::StringPairArray& entries)
    {
        juce::PropertiesFile settings(filters.getChildFile("filter.settings"), options());
        for (const auto& key : entries.getAllKeys())
            settings.setValue(key, entries[key]);
        // Saved explicitly so that a failed write is noticed; the destructor would also save, but
        // without reporting the result.
        ASSERT_TRUE(settings.save());
    }

    juce::StringPairArray readSettings()
    {
        // A new PropertiesFile reads from disk, so this shows what the save really wrote. The
        // properties are returned as a copy, since settings ends with the function.
        juce::PropertiesFile settings(filters.getChildFile("filter.settings"), options());
        return settings.getAllProperties();
    }

    static juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options o;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        // Keys are paths, and paths differing only in case name different files. If case were
        // ignored, the entries "Living_Room" and "living_room" would fall together and the test
        // could not tell which one was removed.
        o.ignoreCaseOfKeyNames = false;
        return o;
    }

    /** The XML text of a filter file, deciphered with openssl and gunzipped, independently of
        Crypto++. */
    static juce::String decipher(const juce::File& file)
    {
        // The file is text: the marker ":1:" followed by Base64, hence the substring from 3 on.
        // The checks in this function are EXPECTs because a function that returns a value cannot
        // use ASSERT.
        const auto text = file.loadFileAsString();
        EXPECT_TRUE(text.startsWith(":1:"));
        juce::MemoryOutputStream body;
        EXPECT_TRUE(juce::Base64::convertFromBase64(body, text.substring(3)));
        // Deletes its file on leaving the scope, so it has to outlive the openssl process that
        // reads it.
        juce::TemporaryFile in(".bin");
        EXPECT_TRUE(in.getFile().replaceWithData(body.getData(), body.getDataSize()));
        const auto material = AppConfiguration::get("test.keyMaterialHex");
        // The initialisation vector starts halfway through the hex text. Two digits make a byte,
        // so 32 digits are the 16 bytes AES needs; with 64 digits of material they would be digits
        // 32 to 63.
        const auto iv = material.substring(material.length() / 2, material.length() / 2 + 32);
        const auto key = AppConfiguration::get(ovrin::encryption::filterFileKeyName);
        juce::ChildProcess process;
        // With -K and -iv openssl takes the hex values as they are and derives nothing from a
        // password. The shell returns the exit code of gzip, the last command in the pipe; a wrong
        // key or vector yields bytes that gzip rejects, so code 0 also vouches for the
        // deciphering.
        EXPECT_TRUE(
            process.start(juce::StringArray{"sh", "-c",
                                            "openssl enc -d -aes-128-ofb -K " + key + " -iv " + iv +
                                                " -in '" + in.getFile().getFullPathName() + "' | gzip -dc"},
                          juce::ChildProcess::wantStdOut));
        // The output is read to its end before the exit code is asked for, so a long XML text
        // cannot fill the pipe and stall the process.
        const auto out = process.readAllProcessOutput();
        EXPECT_EQ(process.getExitCode(), 0u);
        return out;
    }

    juce::Array<juce::File> leftovers() const
    {
        // Folders are searched for as well as files, because one test puts a folder under a
        // temporary name. The pattern fits whatever base name the temporary file got.
        return filters.findChildFiles(juce::File::findFilesAndDirectories, false, "*_tmp");
    }
};

TEST_F(SaveFilter, WritesTheEncryptedFilterSetAndRemovesOnlyItsRecordEntry)
{
    const auto finalFile = filters.getChildFile("Living_Room.filter");
    juce::StringPairArray entries(false); // keys are case-sensitive
    // The only entry that belongs to the file about to be written: its full path without the
    // extension. The other three differ from it by a dot, by case, or by having no path, and must
    // survive.
    entries.set(filters.getChildFile("Living_Room").getFullPathName(), "loaded 1");
    entries.set(filters.getChildFile("Living.Room").getFullPathName(), "other 2");
    entries.set(filters.getChildFile("living_room").getFullPathName(), "other 3");
    entries.set("Studio", "other 4");
    writeSettings(entries);

    chooser.answers.push_back(filters.getChildFile("Living.Room"));
    designactions::saveFilter({document, {}, {}, {}});

    // The streamed message is evaluated only when the check fails, so back() is not called on an
    // empty list.
    EXPECT_TRUE(dialogs.boxes().empty()) << dialogs.boxes().back().text;
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].title, "Save filter as...");
    EXPECT_EQ(chooser.requests[0].initial, filters.getChildFile("Old title"));
    EXPECT_EQ(chooser.requests[0].pattern, "*.filter");
    ASSERT_TRUE(finalFile.existsAsFile());
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(document->title.get(), "Living.Room");
    EXPECT_TRUE(document->isModified());

    const auto xml = juce::parseXML(decipher(finalFile));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Ovrin");
    const auto* mera = xml->getChildByName("Mera");
    ASSERT_NE(mera, nullptr);
    // The file carries the new title, with its dot, and not the underscored file name or "Old
    // title".
    EXPECT_EQ(mera->getStringAttribute("ProjectName"), "Living.Room");
    EXPECT_EQ(mera->getNumChildElements(), 3);

    const auto after = readSettings();
    // Four entries went in and one was removed. The checks below make sure that it was the right
    // one.
    EXPECT_EQ(after.size(), 3);
    EXPECT_FALSE(after.containsKey(filters.getChildFile("Living_Room").getFullPathName()));
    EXPECT_EQ(after[filters.getChildFile("Living.Room").getFullPathName()], "other 2");
    EXPECT_EQ(after[filters.getChildFile("living_room").getFullPathName()], "other 3");
    EXPECT_EQ(after["Studio"], "other 4");
}

TEST_F(SaveFilter, AnotherFolderIsRefusedAndTheChooserAsksAgain)
{
    chooser.answers.push_back(home.getFolder().getChildFile("Room.filter"));
    // The refusal leads back to the chooser, so a second answer is needed; without it the script
    // would run dry and the save would end as cancelled.
    chooser.answers.push_back(filters.getChildFile("Room.filter"));
    designactions::saveFilter({document, {}, {}, {}});
    EXPECT_EQ(chooser.requests.size(), 2u);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Non default folder selected");
    EXPECT_EQ(dialogs.boxes()[0].text,
              "The Ovrin Audio Processor needs filter to be saved in default location");
    EXPECT_TRUE(filters.getChildFile("Room.filter").existsAsFile());
    EXPECT_FALSE(home.getFolder().getChildFile("Room.filter").exists());
    EXPECT_FALSE(filters.getChildFile("filter.settings").exists()); // no entry, nothing rewritten
}

// The cases call saveFilterAs directly to examine its Result without dialogs. They run in a fixed
// order, each setting the configuration or the document for the next, so moving one can change why
// another fails.
TEST_F(SaveFilter, EveryFailureIsReportedAndChangesNothing)
{
    const auto finalFile = filters.getChildFile("Room.filter");
    ASSERT_TRUE(finalFile.replaceWithText("previous"));
    // Checks what a failed save must leave alone: title, modified mark, the earlier file's
    // content, and no temporary file. It fits only as long as Room.filter still holds "previous".
    const auto expectUnchanged = [&](const juce::Result& result, const juce::String& reason)
    {
        EXPECT_TRUE(result.failed()) << reason;
        EXPECT_EQ(document->title.get(), "Old title") << reason;
        EXPECT_FALSE(document->isModified()) << reason;
        EXPECT_EQ(finalFile.loadFileAsString(), "previous") << reason;
        EXPECT_TRUE(leftovers().isEmpty()) << reason;
    };

    // No configured filter-file key: no key is taken from anywhere else.
    juce::TemporaryFile noKey(".conf");
    // Only the entry's name is replaced, so the rest of the configuration, key material included,
    // stays and the missing key is the sole reason for the failure.
    ASSERT_TRUE(noKey.getFile().replaceWithText(testFolder.getChildFile("data/design-actions-test.conf")
                                                    .loadFileAsString()
                                                    .replace("crypto.filterFileKey=", "#")));
    AppConfiguration::useFile(noKey.getFile());
    const auto withoutKey = designactions::saveFilterAs(*document, finalFile, filters);
    expectUnchanged(withoutKey, "no key");
    // The message names the entry, which tells the user what has to be configured.
    EXPECT_TRUE(withoutKey.getErrorMessage().contains("crypto.filterFileKey"));

    // A key but no stream key material: the encryption fails.
    juce::TemporaryFile noMaterial(".conf");
    ASSERT_TRUE(
        noMaterial.getFile().replaceWithText("crypto.filterFileKey=00112233445566778899aabbccddeeff\n"));
    AppConfiguration::useFile(noMaterial.getFile());
    expectUnchanged(designactions::saveFilterAs(*document, finalFile, filters), "no key material");

    // Back to the complete configuration; otherwise the cases below would fail for want of a key
    // and not for their own reason.
    AppConfiguration::useFile(testFolder.getChildFile("data/design-actions-test.conf"));
    {
        // A channel whose results were removed.
        ovrin::OvrinDocument::Ptr partial(new ovrin::OvrinDocument());
        // A document of its own, so that the fixture's keeps all its results for the cases below.
        projecttest::fillProject(*partial);
        partial->removeChannelData(1);
        partial->title = "Old title";
        partial->setModified(false);
        const auto removed = designactions::saveFilterAs(*partial, finalFile, filters);
        EXPECT_EQ(removed.getErrorMessage(),
                  "Ch 1 has no measured results; measure it and create the filters again.");
        EXPECT_EQ(partial->title.get(), "Old title");
        EXPECT_EQ(finalFile.loadFileAsString(), "previous");
    }

    // A folder where the temporary file goes.
    ASSERT_TRUE(filters.getChildFile("Room.filter_tmp").createDirectory());
    // The entry makes the folder non-empty, so it takes more than deleting an empty folder to
    // clear it away. The save is still expected to succeed.
    ASSERT_TRUE(filters.getChildFile("Room.filter_tmp/x").create());
    ASSERT_TRUE(filters.getChildFile("Other_filter").createDirectory());
    const auto ok = designactions::saveFilterAs(*document, filters.getChildFile("Room.filter"), filters);
    EXPECT_TRUE(ok.wasOk()) << ok.getErrorMessage();
    // From here on Room.filter holds an encrypted filter set and no longer "previous", so
    // expectUnchanged cannot be used below.
    EXPECT_TRUE(finalFile.loadFileAsString().startsWith(":1:"));

    // A final name taken by a folder: the move fails.
    document->title = "Old title";
    // The successful save changed the title and set the modified mark; both are put back so that
    // the next failure can be checked against them.
    document->setModified(false);
    ASSERT_TRUE(filters.getChildFile("Busy.filter").createDirectory());
    ASSERT_TRUE(filters.getChildFile("Busy.filter/x").create());
    // "Busy" leads to the final name "Busy.filter", which is the folder just made.
    const auto busy = designactions::saveFilterAs(*document, filters.getChildFile("Busy"), filters);
    EXPECT_TRUE(busy.failed());
    EXPECT_EQ(document->title.get(), "Old title");
    EXPECT_FALSE(document->isModified());
    // Folders count too, so this also shows that the Room.filter_tmp folder made above has gone.
    EXPECT_TRUE(leftovers().isEmpty());

    // Nothing designed yet.
    ovrin::OvrinDocument::Ptr empty(new ovrin::OvrinDocument());
    const auto nothing = designactions::saveFilterAs(*empty, finalFile, filters);
    EXPECT_TRUE(nothing.failed());
    EXPECT_TRUE(nothing.getErrorMessage().contains("no designed filters"));
}

/** What happens to a folder's entries while it exists, as the kernel reports it: "deleted <name>"
    and "renamed to <name>". */
class FolderEvents
{
public:
    // Recording starts at construction, so the object has to exist before the action under test.
    // Non-blocking mode lets take stop when the queue is empty; otherwise its last read would wait
    // for an event that may not come.
    explicit FolderEvents(const juce::File& folder) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_GE(::inotify_add_watch(fd, folder.getFullPathName().toRawUTF8(), IN_DELETE | IN_MOVED_TO), 0);
    }
    // Closing the descriptor also removes its watch.
    ~FolderEvents() { ::close(fd); }

    // Empties the queue, so a second call returns only what has happened since the first. Entries
    // come in the order the kernel queued them.
    std::vector<std::string> take()
    {
        std::vector<std::string> seen;
        // The events are read in place through an inotify_event pointer, hence the alignment. The
        // size leaves room for several events with names of the greatest length.
        alignas(inotify_event) char buffer[4096];
        for (;;)
        {
            const auto got = ::read(fd, buffer, sizeof(buffer));
            // A read on the empty queue returns -1 in non-blocking mode, which is the normal way
            // out of the loop.
            if (got <= 0)
                return seen;
            for (ssize_t at = 0; at < got;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The name is padded with zero bytes that len includes; building the string from
                // the pointer stops at the first of them. An event with len 0 has no name field to
                // read.
                const std::string name = event->len > 0 ? event->name : "";
                // Only deletions and moves into the folder are watched, so whatever is not a
                // deletion is noted as a rename.
                seen.push_back(((event->mask & IN_DELETE) != 0 ? "deleted " : "renamed to ") + name);
                // Events vary in length and follow each other directly. "Room.filter" with its
                // ending zero takes 12 bytes, padded to 16, so with the 16-byte header the next
                // event starts 32 bytes on.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd;
};

TEST_F(SaveFilter, TheNewFileTakesTheOldOnesPlaceInOneStep)
{
    // Deleting the old file first would leave no filter file at all when the rename then failed.
    const auto finalFile = filters.getChildFile("Room.filter");
    ASSERT_TRUE(finalFile.replaceWithText("previous"));
    // Created after the earlier file is written, because that write would add events of its own to
    // the counts below.
    FolderEvents events(filters);
    const auto saved = designactions::saveFilterAs(*document, filters.getChildFile("Room"), filters);
    ASSERT_TRUE(saved.wasOk()) << saved.getErrorMessage();
    EXPECT_TRUE(finalFile.loadFileAsString().startsWith(":1:"));
    EXPECT_TRUE(leftovers().isEmpty());
    const auto seen = events.take();
    // A rename onto an existing name replaces it without a delete event in the folder. One rename
    // and no deletion therefore mean that the name was there throughout.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "deleted Room.filter"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "renamed to Room.filter"), 1);
}

TEST_F(SaveFilter, AFailureIsShownToTheUser)
{
    // No configuration means no filter-file key, so the save fails after the chooser has answered.
    AppConfiguration::useFile(testFolder.getChildFile("missing.conf"));
    chooser.answers.push_back(filters.getChildFile("Room"));
    designactions::saveFilter({document, {}, {}, {}});
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Save Filter");
    EXPECT_EQ(document->title.get(), "Old title");
}

TEST_F(SaveFilter, FiltersDesignedBeforeAnEditAreNotSavedAndTheUserIsToldBeforeTheChooser)
{
    const auto finalFile = filters.getChildFile("Room.filter");
    ASSERT_TRUE(finalFile.replaceWithText("previous"));
    document->getChannelFilters(0).valid = false;
    // Channel 1 stays valid between the two, so the message has to pick out the affected channels
    // and join them with "and".
    document->getChannelFilters(2).valid = false;
    // This answer should stay unused. With it queued, a save that did ask would go on with a real
    // file instead of appearing to be cancelled.
    chooser.answers.push_back(filters.getChildFile("Room"));
    designactions::DesignActionContext context{document, {}, {}, {}};
    // The caption is quoted in the message, so the user reads the name of the button as it appears
    // on screen.
    context.optimizeCaption = "Create filters";
    designactions::saveFilter(context);
    EXPECT_TRUE(chooser.requests.empty()) << "asked before the file";
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Save Filter");
    EXPECT_EQ(dialogs.boxes()[0].text, "The filters of Ch 0 and Ch 2 are out of date: the design has "
                                       "changed since they were made. \"Create filters\" makes them new.");

    // Saving under a file refuses the same way and leaves everything as it was.
    const auto refused = designactions::saveFilterAs(*document, filters.getChildFile("Room"), filters);
    EXPECT_TRUE(refused.failed());
    // Only the beginning is compared, because saveFilterAs gets no context and so does not know
    // the caption that the dialog's text ends with.
    EXPECT_TRUE(refused.getErrorMessage().startsWith("The filters of Ch 0 and Ch 2 are out of date"))
        << refused.getErrorMessage();
    EXPECT_EQ(finalFile.loadFileAsString(), "previous");
    EXPECT_EQ(document->title.get(), "Old title");
    EXPECT_FALSE(document->isModified());

    // Designed again: saved.
    document->getChannelFilters(0).valid = true;
    document->getChannelFilters(2).valid = true;
    // Nothing but the two marks has changed since the refusal, so they alone had held the save
    // back.
    const auto saved = designactions::saveFilterAs(*document, filters.getChildFile("Room"), filters);
    EXPECT_TRUE(saved.wasOk()) << saved.getErrorMessage();
    EXPECT_TRUE(finalFile.loadFileAsString().startsWith(":1:"));
}

// Conversions as close as the device allows are saved as they are; the user is told which, in their
// own box, with each line.
TEST_F(SaveFilter, ConversionsAsCloseAsTheDeviceAllowsAreNamedAndSaved)
{
    // 96000 is one of the rates the fixture lists as designed. The message rounds 4.24 dB to 4.2
    // and 31.4 Hz to 31, and gives the 9 sections and 1000 taps as they are.
    document->getChannelFilters(1).forRate(96000).mixedPhaseFIIRRemark =
        ovrin::FiltersForSampleRate::FiirConversionRemark{4.24, 31.4, 9, 1000};
    chooser.answers.push_back(filters.getChildFile("Room"));
    designactions::saveFilter({document, {}, {}, {}});
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Filters as close as the device allows");
    EXPECT_TRUE(dialogs.boxes()[0].text.contains(
        " at 96000 Hz (mixed phase): 4.2 dB at 31 Hz, with the device's 9 IIR sections and 1000 FIR taps"))
        << dialogs.boxes()[0].text;
    EXPECT_EQ(chooser.requests.size(), 1u);
    // The remark informs without preventing anything: the file is written all the same.
    EXPECT_TRUE(filters.getChildFile("Room.filter").loadFileAsString().startsWith(":1:"));
}

// Spectrum export ----------------------------------------------------------------------------------

juce::var readWithPython(const juce::File& file)
{
    juce::ChildProcess python;
    if (!python.start(
            juce::StringArray{"python3",
                              testFolder.getChildFile("reference/read_curve_export.py").getFullPathName(),
                              file.getFullPathName()},
            juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    // Error output is read along with the normal output, so a Python traceback appears in the
    // message of the failed check below.
    const auto out = python.readAllProcessOutput();
    EXPECT_EQ(python.getExitCode(), 0u) << out;
    return juce::JSON::parse(out);
}

TEST_F(SaveFilter, SpectrumExportHoldsEveryChannelsSpectrumAndPointIndices)
{
    // A small document without filters is enough, since the export needs only the averaged
    // spectra. The fixture supplies the folders, the chooser and the dialogs.
    ovrin::OvrinDocument::Ptr twoChannels(new ovrin::OvrinDocument());
    twoChannels->channels = 2u;
    twoChannels->title = "Den";
    // The values include a very small one and one that needs all the digits of a float, so an
    // export that rounds or drops exponents shows up in the exact comparison below.
    const float values[2][3] = {{-3.5f, 0.125f, 1.0e-7f}, {12.0f, -0.333333343f, 6.0f}};
    for (uint32_t c = 0; c < 2; ++c)
    {
        auto* data = new ovrin::ChannelData();
        ovrintoolbox::assignVector(data->avgSpectrum, values[c], 3);
        twoChannels->setChannelData(data, c);
    }
    twoChannels->setModified(false);

    const auto file = home.getFolder().getChildFile("Den_spectrum.xml");
    for (int round = 0; round < 2; ++round)
    {
        chooser.answers.push_back(file);
        dialogs.answerNext(true); // the second round replaces the file
        designactions::exportSpectrum({twoChannels, {}, {}, {}});
        EXPECT_EQ(chooser.requests.back().title, "Export spectrum as...");
        // The suggested name is the title with "_spectrum" added, in the filters folder, although
        // the export accepts the other folder chosen here.
        EXPECT_EQ(chooser.requests.back().initial, filters.getChildFile("Den_spectrum"));
        EXPECT_EQ(chooser.requests.back().pattern, "*.xml");

        const auto json = readWithPython(file);
        ASSERT_TRUE(json.isObject());
        EXPECT_EQ(json["namespace"].toString(), ovrin::filterSetNamespace);
        const auto& header = json["attributes"];
        EXPECT_EQ(header["SpectrumCount"].toString(), "2");
        EXPECT_EQ(header["CreationDate"].toString(), juce::Time::getCurrentTime().formatted("%Y-%m-%d"));
        EXPECT_EQ(header["FileName"].toString(), file.getFullPathName());
        EXPECT_EQ(header["NumberRepresentation"].toString(), "FloatingPoint");
        const auto* spectra = json["spectra"].getArray();
        ASSERT_NE(spectra, nullptr);
        ASSERT_EQ(spectra->size(), 2);
        for (int c = 0; c < 2; ++c)
        {
            const auto& single = (*spectra)[c];
            EXPECT_EQ(single["attributes"]["type"].toString(), "-1");
            EXPECT_EQ(single["attributes"]["nbrOfPoints"].toString(), "3");
            EXPECT_EQ(single["attributes"]["isLogFreqScale"].toString(), "0");
            for (int i = 0; i < 3; ++i)
            {
                // Compared for equality: the written text must have enough digits to give back the
                // same float after being read as a double.
                EXPECT_EQ(static_cast<float>(static_cast<double>(single["dB"][i])), values[c][i]);
                // The freq values are the point indices 0, 1 and 2, not frequencies in Hz.
                EXPECT_EQ(static_cast<double>(single["freq"][i]), i);
            }
        }
    }
    // Exporting only reads the document, so two exports leave it unmodified.
    EXPECT_FALSE(twoChannels->isModified());

    // One channel without a spectrum is enough to refuse the whole export; no file with only the
    // remaining channel is written.
    twoChannels->removeChannelData(1);
    chooser.answers.push_back(home.getFolder().getChildFile("other.xml"));
    designactions::exportSpectrum({twoChannels, {}, {}, {}});
    EXPECT_EQ(dialogs.boxes().back().title, "Export Spectrum");
    EXPECT_TRUE(dialogs.boxes().back().text.contains("no averaged spectrum"));
    EXPECT_FALSE(home.getFolder().getChildFile("other.xml").exists());
}
} // namespace
