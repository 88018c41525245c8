/*
 * Saves, damages and loads project files to check that the reader takes back what the writer
 * makes, repairs old versions and refuses broken or oversized texts with a stated reason. The
 * ProjectFile fixture supplies a temporary home and folder and a helper that loads into a fresh
 * document, and the parameterised fixtures derive from it. Most bad inputs are edits of the stored
 * version 3 project. CountingProgress records the reported fractions and can cancel by throwing;
 * fractions up to 0.5 belong to the first pass over the text, larger ones to the archive reader.
 * The save tests compare the old file byte for byte after a cancelled, failed or killed save.
 */
#include "model/ProjectFile.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "model/OvrinDocument.h"
#include "model/ProjectTextScanner.h"
#include "model/SpectrumLength.h"
#include "model/tests/PiecewiseText.h"
#include "model/tests/ProjectFixtures.h"
#include "utils/audio/StandardSampleRates.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/Task.h"
#include "utils/testsupport/TemporaryFolder.h"
#include "utils/testsupport/TemporaryHome.h"
#include "utils/testsupport/UnwritableFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <thread>

namespace
{
using ovrin::OvrinDocument;
using ovrin::ProjectSnapshot;

// The source folder has to be a string literal, because it is joined to the path by literal
// concatenation.
[[maybe_unused]] juce::File testData(const char* name)
{
    return juce::File(VELUMO_SOURCE_DIR "/calibration-tool/src/model/tests/data").getChildFile(name);
}

/** Counts reports and cancels (throws) at a chosen report. */
struct CountingProgress : ovrin::IProgressCallback
{
    void progress(double fraction) override
    {
        // The fraction is stored before the check, so the report that cancels is counted too:
        // cancelAt 0 throws at the first report and leaves one fraction, 1 throws at the second
        // and leaves two.
        fractions.push_back(fraction);
        if (cancelAt >= 0 && static_cast<int>(fractions.size()) > cancelAt)
            throw TaskCancelledException();
    }
    std::vector<double> fractions;
    // Negative means that no report cancels.
    int cancelAt = -1;
};

class ProjectFile : public ::testing::Test
{
protected:
    // Members are built in this order and destroyed in reverse, so JUCE is running for as long as
    // the temporary home and folder are in use.
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
    juce::File folder = testsupport::createTemporaryFolder("project");

    void TearDown() override
    {
        // The hook is shared by the whole process and would otherwise still be set for the next
        // test.
        ovrin::projectfile::setBeforeReplaceHook({});
        // Files in a read-only folder cannot be deleted, so write access is given back, with all
        // subfolders, before the folder is removed.
        folder.setReadOnly(false, true);
        folder.deleteRecursively();
    }

    // Returns the document even if the load failed; result tells which it was. The reported
    // fractions are lost with the local callback, so tests that need them call loadDocument
    // themselves.
    static OvrinDocument::Ptr loaded(const juce::File& file, bool withProgress, juce::Result& result)
    {
        OvrinDocument::Ptr document(new OvrinDocument());
        CountingProgress progress;
        result =
            withProgress ? document->loadDocument(file, &progress) : document->loadDocument(file, nullptr);
        return document;
    }
};

TEST_F(ProjectFile, FullProjectComesBackValueForValue)
{
    OvrinDocument original;
    projecttest::fillProject(original);
    const auto file = folder.getChildFile("full.oprj");
    CountingProgress progress;
    ASSERT_TRUE(original.saveDocument(file, &progress).wasOk());
    EXPECT_FALSE(original.isModified());
    ASSERT_FALSE(progress.fractions.empty());
    // Progress may repeat a value but not go back, and it ends at exactly 1.
    EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
    EXPECT_DOUBLE_EQ(progress.fractions.back(), 1.0);

    juce::Result result = juce::Result::ok();
    const auto copy = loaded(file, true, result);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE(copy->isModified());
    // Snapshots are compared, not the documents, so that each side is one consistent state.
    projecttest::expectSameProject(original.takeSnapshot(), copy->takeSnapshot());
}

TEST_F(ProjectFile, PlainXmlLoadsLikeTheCompressedFile)
{
    OvrinDocument original;
    projecttest::fillProject(original);
    juce::MemoryOutputStream compressed;
    ASSERT_TRUE(ovrin::projectfile::writeProject(original.takeSnapshot(), compressed, nullptr).wasOk());
    // False leaves the bytes uncopied, so compressed has to outlive this stream.
    juce::MemoryInputStream in(compressed.getData(), compressed.getDataSize(), false);
    // The writer makes zlib data, not gzip, so the format is named here; false leaves the memory
    // stream to its own scope.
    juce::GZIPDecompressorInputStream inflated(&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    const auto file = folder.getChildFile("plain.oprj");
    ASSERT_TRUE(file.replaceWithText(inflated.readEntireStreamAsString()));
    // Setting this variable keeps a copy of the plain text for use outside the test, since the
    // folder is deleted in TearDown.
    if (auto* dump = std::getenv("VELUMO_DUMP_PROJECT"))
        file.copyFileTo(juce::File(dump));

    juce::Result result = juce::Result::ok();
    const auto copy = loaded(file, false, result);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    projecttest::expectSameProject(original.takeSnapshot(), copy->takeSnapshot());
}
} // namespace

namespace
{
struct OldFile
{
    const char* name;
    // The document version the file was saved with, which selects the repairs the test expects.
    unsigned version;
};

// The parameter comes in through WithParamInterface because ProjectFile already derives from
// gtest's Test, and TestWithParam would bring in a second one.
class OldProjectFile : public ProjectFile, public ::testing::WithParamInterface<OldFile>
{
};

TEST_P(OldProjectFile, LoadsWithTheRepairsOfItsVersions)
{
    const auto [name, version] = GetParam();
    juce::Result result = juce::Result::ok();
    const auto document = loaded(testData(name), true, result);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE(document->isModified());
    const auto s = document->takeSnapshot();

    EXPECT_EQ(s.title, "Old project");
    EXPECT_EQ(s.filterSampleRates, (std::vector<uint32_t>{48000, 96000}));
    EXPECT_EQ(s.deletedMicIds, std::vector<uint32_t>{5});
    EXPECT_EQ(s.roomType, 2);
    EXPECT_EQ(s.miccalfile, juce::File("/tmp/mic.txt"));
    ASSERT_EQ(s.measurements.size(), 1u);
    // An ASSERT on the size comes before this line because at() throws if the measurement is
    // missing.
    const auto& measurement = *s.measurements.at(1);
    EXPECT_EQ(measurement.Stimulus.totalNbrOfSweeps, 2u);
    EXPECT_EQ(measurement.Stimulus.rampEndFreq, version >= 2 ? 1.0 : 0.0) << "ramps from stimulus version 1";
    const auto& channel = *measurement.channels.at(0);
    EXPECT_EQ(channel.delay, 7);
    ASSERT_EQ(channel.impresp.size, 3);
    EXPECT_EQ(channel.impresp.items[2], 0.25f);

    EXPECT_EQ(s.chdata.at(0)->gainOverride_dB, version >= 2 ? 0.5f : 0.0f) << "overrides from version 1";
    const auto& filters = *s.chfilters.at(0);
    EXPECT_EQ(filters.valid, version >= 2) << "filters before version 2 are not valid";
    EXPECT_EQ(filters.serverInputData.isValid, version >= 2);
    EXPECT_EQ(filters.serverInputData.desiredSampleRates.size(), version >= 2 ? 1u : 0u);
    const auto& rate = *filters.filters.at(48000);
    EXPECT_EQ(rate.minPhaseFIR.size, 1);
    // Version 0 stored no FIIR filters, so there the pointer stays null while the plain
    // minimum-phase FIR is still read.
    if (version >= 1)
    {
        ASSERT_NE(rate.mixedPhaseFIIR, nullptr);
        EXPECT_EQ(rate.mixedPhaseFIIR->firLength, 1u);
        ASSERT_EQ(rate.mixedPhaseFIIR->sectionCount, 1u);
        EXPECT_EQ(rate.mixedPhaseFIIR->sections[2], 1.0f) << "b0 of the stored section";
        EXPECT_EQ(rate.mixedPhaseFIIRImpResponse.size, 1);
    }
    else
        EXPECT_EQ(rate.mixedPhaseFIIR, nullptr);
    EXPECT_EQ(rate.minPhaseFIIR, nullptr);

    const auto& target = s.chtargets.at(0);
    EXPECT_EQ(target.f_HP, 30.0f);
    // Versions 0 and 1 get the default tilt and zero modes. Version 2 stores the text "nan" for
    // the tilt, and version 3 stores -1, which is a number.
    if (version <= 1)
    {
        EXPECT_EQ(target.tilt_per_oct, -0.5f) << "targets before version 2 get the default tilt";
        EXPECT_EQ(target.type_HP, 0);
        EXPECT_EQ(target.specStartMode, 0);
    }
    else
    {
        EXPECT_EQ(std::isnan(target.tilt_per_oct), version == 2) << "\"nan\" is read as NaN";
        EXPECT_EQ(target.type_HP, 2);
        EXPECT_EQ(target.specStartMode, 1);
    }
    EXPECT_EQ(s.chinfomap.at(0).isNoEq, version >= 2);
    EXPECT_EQ(s.chinfomap.at(0).output, 3u);

    // The default topology of a version 0 file is FIIR with 1000 taps. From version 1 on the
    // stored FIR topology with 512 taps counts, and no FIIR is added beside it.
    if (version == 0)
    {
        ASSERT_EQ(s.topology.size(), 1u) << "a file without topology gets the default one";
        EXPECT_EQ(document->getTopologyParameter("FIIR", 48000, "NbrOfFIRTaps", 0), 1000);
    }
    else
    {
        EXPECT_FALSE(document->hasTopology("FIIR"));
        EXPECT_EQ(document->getTopologyParameter("FIR", 48000, "NbrOfFIRTaps", 0), 512);
    }

    const ovrin::ChannelsContainerConfig defaults;
    if (version < 2)
        EXPECT_EQ(s.channelconfig, defaults);
    else
    {
        EXPECT_EQ(s.channelconfig.filterConfig.AVG_BEFORE, 2);
        EXPECT_TRUE(s.channelconfig.impulseConfig.IMPULSE_VIEW);
        // Versions 2 and 3 hold different groups: the first has one channel in each group, the
        // second has a group of two, which must stay together.
        const ovrin::ChannelGroups expected = version == 2 ? ovrin::ChannelGroups{{0, {1}}, {1, {3}}}
                                                           : ovrin::ChannelGroups{{0, {1, 2}}, {1, {5}}};
        EXPECT_EQ(s.channelconfig.groups, expected) << "single-channel groups are put in channel order";
    }
    EXPECT_EQ(s.filterCreationDate, version >= 3 ? "01-02-2019" : "");
    EXPECT_FALSE(s.gainDelayInFilter);
}

INSTANTIATE_TEST_SUITE_P(Versions, OldProjectFile,
                         ::testing::Values(OldFile{"document_v0.xml", 0}, OldFile{"document_v0.oprj", 0},
                                           OldFile{"document_v1.xml", 1}, OldFile{"document_v1.oprj", 1},
                                           OldFile{"document_v2.xml", 2}, OldFile{"document_v2.oprj", 2},
                                           OldFile{"document_v3.xml", 3}, OldFile{"document_v3.oprj", 3}),
                         [](const auto& info)
                         {
                             auto name = std::string(info.param.name);
                             // Parameter names in gtest cannot hold a dot, so document_v0.xml
                             // becomes document_v0_xml. The ending stays in the name because both
                             // files of a version would otherwise have the same one.
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });
} // namespace

namespace
{
juce::String plainText(const juce::File& file)
{
    return file.loadFileAsString();
}

juce::MemoryBlock compress(const juce::String& text)
{
    // The compressor writes its last bytes when it is finished, so it lives in an inner scope that
    // ends before the block is taken.
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip(out, 9);
        zip.writeString(text);
        zip.flush();
    }
    return out.getMemoryBlock();
}

struct BadFile
{
    const char* name;
    // A function and not the bytes, so that the test data is read when the test runs and not
    // during static initialisation.
    std::function<juce::MemoryBlock()> bytes;
    // If this ends in a colon and a blank, just the prefix is fixed, and the test asks for some
    // reason after it.
    const char* expectedStart;
};

juce::MemoryBlock textBlock(const juce::String& text)
{
    // The length leaves out the terminating null, which does not belong in a file.
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

juce::String v3()
{
    return plainText(testData("document_v3.xml"));
}

class BadProjectFile : public ProjectFile, public ::testing::WithParamInterface<BadFile>
{
};

TEST_P(BadProjectFile, IsRefusedWithAReason)
{
    const auto& bad = GetParam();
    const auto file = folder.getChildFile("bad.oprj");
    const auto bytes = bad.bytes();
    // Replacing a file with no bytes deletes it in JUCE, so the empty file is made with create.
    ASSERT_TRUE(bytes.isEmpty() ? file.create().wasOk()
                                : file.replaceWithData(bytes.getData(), bytes.getSize()));
    // Loading with and without progress has to end in the same refusal.
    for (const bool withProgress : {false, true})
    {
        juce::Result result = juce::Result::ok();
        loaded(file, withProgress, result);
        ASSERT_TRUE(result.failed());
        EXPECT_TRUE(result.getErrorMessage().startsWith(bad.expectedStart)) << result.getErrorMessage();
        if (juce::String(bad.expectedStart).endsWith(": "))
        {
            EXPECT_GT(result.getErrorMessage().length(), juce::String(bad.expectedStart).length())
                << "with a reason";
        }
    }
}

// Swaps the names of two elements and leaves their values where they are. The name a first becomes
// @, then b becomes a, then @ becomes b; without the step in between, the second replacement could
// not tell old tags from renamed ones.
juce::String swapped(const juce::String& text, const juce::String& a, const juce::String& b)
{
    return text.replace("<" + a + ">", "<@>")
        .replace("</" + a + ">", "</@>")
        .replace("<" + b + ">", "<" + a + ">")
        .replace("</" + b + ">", "</" + a + ">")
        .replace("<@>", "<" + b + ">")
        .replace("</@>", "</" + b + ">");
}

// Relies on the stored tilt being exactly -1.000000000e+00. If the text were written differently,
// nothing would be replaced and the file would load as it is.
juce::String withTilt(const juce::String& tilt)
{
    return v3().replaceFirstOccurrenceOf("<tilt_per_oct>-1.000000000e+00", "<tilt_per_oct>" + tilt);
}

// Each entry damages one thing, so the message can name the check that caught it. The huge counts
// stand in a text that hardly grows, which could not supply that many items. A huge count under
// another name is reported for the name, which shows that the name is checked before the value is
// used.
const BadFile badFiles[] = {
    {"Empty", [] { return juce::MemoryBlock(); }, "Load error : the file is empty"},
    {"Garbage", [] { return textBlock("this is not a project at all, not even zlib"); },
     "Load error : the file holds no project text (it is not a project file)"},
    {"CompressedText", [] { return compress("just some text, compressed"); },
     "Load error : the file is not a project file"},
    {"OtherArchive",
     []
     {
         // A well-formed archive of the right kind with another content: it gets past the check
         // for an archive and fails for lack of a Document element.
         return textBlock(
             "<?xml version=\"1.0\"?>\n<boost_serialization signature=\"serialization::archive\" "
             "version=\"13\">\n<Data><size>0</size></Data>\n</boost_serialization>\n");
     },
     "Load error : the project archive holds no Document element"},
    {"SwappedElements", [] { return textBlock(swapped(v3(), "gainCorrection_dB", "delayCorrection_ms")); },
     "Load error : element delayCorrection_ms found where gainCorrection_dB belongs"},
    {"RenamedElement", [] { return compress(v3().replace("srCapture>", "srKapture>")); },
     "Load error : element srKapture found where srCapture belongs"},
    {"RenamedCollectionItem",
     [] { return textBlock(v3().replaceFirstOccurrenceOf("<item>48000</item>", "<iten>48000</iten>")); },
     "Load error : element iten found where item belongs"},
    {"FloatThatIsNoNumber",
     [] { return textBlock(v3().replace("<gainCorrection_dB>-1.5", "<gainCorrection_dB>x1.5")); },
     "Load error : element gainCorrection_dB holds 'x1.500000000e+00', which is not a number"},
    {"GzipInsteadOfZlib",
     []
     {
         juce::MemoryOutputStream out;
         {
             // The same text in a gzip wrapper, whose header differs from that of zlib.
             juce::GZIPCompressorOutputStream zip(out, 9, juce::GZIPCompressorOutputStream::windowBitsGZIP);
             zip.writeString(v3());
         }
         return out.getMemoryBlock();
     },
     "Load error : "},
    {"OtherXml", [] { return textBlock("<?xml version=\"1.0\"?><project><title>x</title></project>"); },
     "Load error : the file is not a project file (it holds no project archive)"},
    {"TruncatedPlain", [] { return textBlock(v3().substring(0, v3().length() / 2)); }, "Load error : "},
    {"TruncatedCompressed",
     []
     {
         auto block = compress(v3());
         // Half of the compressed bytes: the data starts correctly and ends in the middle.
         block.setSize(block.getSize() / 2);
         return block;
     },
     "Load error : "},
    {"HugeListCount",
     [] { return textBlock(v3().replaceFirstOccurrenceOf("<count>2</count>", "<count>4000000000</count>")); },
     "Load error : a stored count exceeds"},
    {"HugeCompressedListCount",
     []
     { return compress(v3().replaceFirstOccurrenceOf("<count>2</count>", "<count>999999999999</count>")); },
     "Load error : a stored count exceeds"},
    {"HugeCountUnderAnotherName",
     []
     { return textBlock(v3().replaceFirstOccurrenceOf("<count>2</count>", "<amount>4000000000</amount>")); },
     "Load error : element amount found where count belongs"},
    {"HugeVectorSize",
     [] { return textBlock(v3().replaceFirstOccurrenceOf("<size>3</size>", "<size>2000000000</size>")); },
     "Load error : a stored count exceeds"},
    {"VectorLongerThanItsText",
     [] { return textBlock(v3().replaceFirstOccurrenceOf("<size>3</size>", "<size>300</size>")); },
     "Load error : "},
    {"BadBase64",
     [] { return textBlock(v3().replaceFirstOccurrenceOf("<size>3</size>\n", "<size>3</size>\n*!")); },
     "Load error : "},
    {"BadTilt", [] { return textBlock(withTilt("steep")); }, "Load error : bad tilt_per_oct value 'steep'"},
    {"HexTilt", [] { return textBlock(withTilt("0x1p3")); }, "Load error : bad tilt_per_oct value '0x1p3'"},
    {"TiltWithBlanks", [] { return textBlock(withTilt(" -1.5 ")); },
     "Load error : bad tilt_per_oct value ' -1.5 '"},
    {"TiltOutOfRange", [] { return textBlock(withTilt("1e999")); },
     "Load error : bad tilt_per_oct value '1e999'"},
    {"TiltNamedOtherwise", [] { return textBlock(withTilt("Infinite")); },
     "Load error : bad tilt_per_oct value 'Infinite'"},
    {"ChannelRecordReferredTwice",
     []
     {
         // The measurement's one channel record appears a second time, as a reference to the first.
         const juce::String second =
             "\t\t\t\t\t\t<item>\n\t\t\t\t\t\t\t<first>1</first>\n\t\t\t\t\t\t\t<second "
             "class_id_reference=\"12\" object_id_reference=\"_1\"></second>\n"
             "\t\t\t\t\t\t</item>\n\t\t\t\t\t</channels>";
         // The count is raised to 2 along with the added item. Otherwise the list would end after
         // its first item and the reader would look for the closing tag instead of meeting the
         // reference.
         return textBlock(v3().replaceFirstOccurrenceOf("<channels class_id=\"10\" tracking_level=\"0\" "
                                                        "version=\"0\">\n\t\t\t\t\t\t<count>1</count>",
                                                        "<channels class_id=\"10\" tracking_level=\"0\" "
                                                        "version=\"0\">\n\t\t\t\t\t\t<count>2</count>")
                              .replaceFirstOccurrenceOf("\t\t\t\t\t</channels>", second));
     },
     "Load error : an element refers to another record"},
};

INSTANTIATE_TEST_SUITE_P(Files, BadProjectFile, ::testing::ValuesIn(badFiles),
                         [](const auto& info) { return std::string(info.param.name); });

struct TiltCase
{
    const char* text;
    // NaN here means that any NaN will do, whatever its sign.
    float value;
};

class StoredTilt : public ProjectFile, public ::testing::WithParamInterface<TiltCase>
{
};

TEST_P(StoredTilt, LoadsAsWritten)
{
    const auto file = folder.getChildFile("tilt.oprj");
    const auto bytes = textBlock(withTilt(GetParam().text));
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    juce::Result result = juce::Result::ok();
    const auto document = loaded(file, false, result);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    ovrintoolbox::targetParamS target;
    ASSERT_TRUE(document->getChannelTarget(0, target));
    // NaN is unequal to everything, itself included, so it needs its own check.
    if (std::isnan(GetParam().value))
        EXPECT_TRUE(std::isnan(target.tilt_per_oct));
    else
        EXPECT_EQ(target.tilt_per_oct, GetParam().value);
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Covers a sign, a missing leading digit, exponents of either case, and nan and infinity in
// several spellings. The counterparts among the bad files are a hexadecimal number, surrounding
// blanks, 1e999 and the word Infinite, which are refused.
INSTANTIATE_TEST_SUITE_P(Texts, StoredTilt,
                         ::testing::Values(TiltCase{"-1.000000000e+00", -1.0f}, TiltCase{"2.5", 2.5f},
                                           TiltCase{"+.5", 0.5f}, TiltCase{"3", 3.0f},
                                           TiltCase{"1E-3", 1e-3f}, TiltCase{"NAN", nan},
                                           TiltCase{"nan", nan}, TiltCase{"-nan", nan},
                                           TiltCase{"INFINITY", inf}, TiltCase{"infinity", inf},
                                           TiltCase{"inf", inf}, TiltCase{"-inf", -inf}));

// A stored FIIR text loads when fiirFromText can read it; any other text fails the load, naming the
// filter, its channel and its rate, rather than leaving the channel without its filter.
struct StoredFilterCase
{
    const char* name;
    // Either mixedPhaseFIIR, which has a filter in the stored project, or minPhaseFIIR, which is
    // empty there.
    const char* element;
    std::function<juce::String()> text;
    int taps; // of the loaded filter; 0: no filter; -1: the load fails
};

/** JUCE's base-64 text of {taps, sections, floats × 0.5}. */
juce::String fiirBlockText(uint32_t taps, uint32_t sections, size_t floats)
{
    // The layout is two 32-bit counts followed by the floats. The number of floats is given apart
    // from the counts, so a block can be made too short or too long for what it declares.
    juce::MemoryBlock block;
    block.append(&taps, 4);
    block.append(&sections, 4);
    const std::vector<float> payload(floats, 0.5f);
    block.append(payload.data(), payload.size() * sizeof(float));
    return block.toBase64Encoding();
}

// The number before the dot is the byte count in JUCE's text form: 8 bytes for the two counts, 4
// for the one tap and 16 for the four values of the one section make 28.
const juce::String storedFiir = "28.A....D........vO....+B...5C...3O....+.";

class StoredFilterText : public ProjectFile, public ::testing::WithParamInterface<StoredFilterCase>
{
};

TEST_P(StoredFilterText, LoadsWhenReadableAndOtherwiseFailsTheLoad)
{
    const auto& c = GetParam();
    const juce::String element(c.element);
    // What the version 3 project holds for this element; the replacement below needs this exact
    // text.
    const auto stored = "<" + element + ">" + (element == "mixedPhaseFIIR" ? storedFiir : juce::String()) +
                        "</" + element + ">";
    const auto text = v3();
    // If the text were not found, the replacement would change nothing and the test would load the
    // untouched project.
    ASSERT_TRUE(text.contains(stored));
    const auto bytes = textBlock(text.replace(stored, "<" + element + ">" + c.text() + "</" + element + ">"));
    const auto file = folder.getChildFile("filter.oprj");
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    for (const bool withProgress : {false, true})
    {
        juce::Result result = juce::Result::ok();
        const auto document = loaded(file, withProgress, result);
        if (c.taps < 0)
        {
            // The message has to name the filter, the channel and the rate, so that a user can
            // tell which filter is damaged.
            EXPECT_EQ(result.getErrorMessage(), "Load error : the stored filter " + element +
                                                    " of channel 0 at 48000 Hz cannot be read");
            continue;
        }
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        const auto filters = document->getChannelFilters(0).filters;
        ASSERT_EQ(filters.count(48000), 1u);
        const auto* filter =
            element == "mixedPhaseFIIR" ? filters.at(48000)->mixedPhaseFIIR : filters.at(48000)->minPhaseFIIR;
        // An empty element is a channel without this filter and not an error.
        if (c.taps == 0)
            EXPECT_EQ(filter, nullptr);
        else
        {
            ASSERT_NE(filter, nullptr);
            EXPECT_EQ(filter->firLength, static_cast<uint32_t>(c.taps));
            EXPECT_EQ(filter->sectionCount, 1u);
        }
    }
}

const auto payloadOfStoredFiir = []
{
    // Cuts off the count and its dot, so that a case can put another count in front of the same
    // characters.
    return storedFiir.fromFirstOccurrenceOf(".", false, false);
};

// A block needs one float for each tap and four for each section. Two taps and one section need 6,
// and 9 are given: the rest is ignored. Three taps and one section need 7, and 5 are given.
// 0x40000000 sections need 2^32 floats, a product that becomes 0 in 32 bits and would then seem to
// fit. A count of 36 bytes needs 48 characters at six bits each, and the payload has 38.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredFilterText,
    ::testing::Values(
        StoredFilterCase{"AsSaved", "mixedPhaseFIIR", [] { return storedFiir; }, 1},
        StoredFilterCase{"EmptyIsNoFilter", "minPhaseFIIR", [] { return juce::String(); }, 0},
        StoredFilterCase{"BytesAfterWhatTheCountsNeed", "minPhaseFIIR", [] { return fiirBlockText(2, 1, 9); },
                         2},
        StoredFilterCase{"CountBeyondItsCharacters", "mixedPhaseFIIR",
                         [] { return "36." + payloadOfStoredFiir(); }, -1},
        StoredFilterCase{"TapsBeyondTheBlock", "mixedPhaseFIIR", [] { return fiirBlockText(3, 1, 5); }, -1},
        StoredFilterCase{"SectionsBeyondTheBlock", "minPhaseFIIR",
                         [] { return fiirBlockText(1, 0x40000000u, 5); }, -1},
        StoredFilterCase{"NegativeCount", "mixedPhaseFIIR", [] { return "-28." + payloadOfStoredFiir(); },
                         -1},
        StoredFilterCase{"CountThatIsNoNumber", "mixedPhaseFIIR",
                         [] { return "2x." + payloadOfStoredFiir(); }, -1},
        StoredFilterCase{"WithoutCount", "minPhaseFIIR", [] { return juce::String("not a filter"); }, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectFile, ValuesThatAreNotFiniteComeBackAsSaved)
{
    // What the writer makes of such values, its own reader takes back.
    OvrinDocument original;
    projecttest::fillProject(original);
    {
        // The records are changed in place here, not through the document's setters, so the mutex
        // is taken for the whole group.
        const juce::ScopedLock lock(original.mutex);
        original.chdata.at(0)->gainCorrection_dB = nan;
        original.chdata.at(1)->gainCorrection_dB = -inf;
        original.measurements.at(1)->channels.at(0)->gain = inf;
        // The sign of a NaN may show in its text as "-nan", which the reader has to accept; after
        // the load it matters just that the value is a NaN.
        original.measurements.at(1)->Stimulus.start = -std::numeric_limits<double>::quiet_NaN();
        original.measurements.at(1)->Stimulus.end = std::numeric_limits<double>::infinity();
    }
    original.setChannelAttenuation(0, nan);
    original.setChannelAttenuation(1, inf);
    ovrintoolbox::targetParamS target;
    ASSERT_TRUE(original.getChannelTarget(0, target));
    target.f_HP = nan;
    target.tgtBreakPoints[0].gain = -inf;
    target.tilt_per_oct = inf;
    original.setChannelTarget(0, target);
    // The same target goes to the second channel with the opposite infinity, so both signs of the
    // tilt are saved.
    target.tilt_per_oct = -inf;
    original.setChannelTarget(1, target);

    const auto file = folder.getChildFile("odd.oprj");
    ASSERT_TRUE(original.saveDocument(file, nullptr).wasOk());
    juce::Result result = juce::Result::ok();
    const auto copy = loaded(file, true, result);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

    // The NaN values are checked with isnan, and the infinities by equality, which also checks
    // their sign.
    EXPECT_TRUE(std::isnan(copy->getChannelData(0)->gainCorrection_dB));
    EXPECT_EQ(copy->getChannelData(1)->gainCorrection_dB, -inf);
    EXPECT_EQ(copy->getMeasurement(1)->channels.at(0)->gain, inf);
    EXPECT_TRUE(std::isnan(copy->getMeasurement(1)->Stimulus.start));
    EXPECT_EQ(copy->getMeasurement(1)->Stimulus.end, std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(copy->getChannelAttenuation(0)));
    EXPECT_EQ(copy->getChannelAttenuation(1), inf);
    ASSERT_TRUE(copy->getChannelTarget(0, target));
    EXPECT_TRUE(std::isnan(target.f_HP));
    EXPECT_EQ(target.tgtBreakPoints[0].gain, -inf);
    EXPECT_EQ(target.tilt_per_oct, inf);
    ASSERT_TRUE(copy->getChannelTarget(1, target));
    EXPECT_EQ(target.tilt_per_oct, -inf);
}

/** The v3 project with blanks between its first elements, in runs of at most longestRun bytes: a
    file of a few kilobytes whose text is larger by the blanks. */
juce::MemoryBlock inflatingProject(size_t blanks, size_t longestRun = size_t(256) << 10)
{
    const auto text = v3();
    juce::MemoryOutputStream out;
    {
        juce::GZIPCompressorOutputStream zip(out, 9);
        const std::vector<char> spaces(1 << 16, ' ');
        int from = 0;
        for (const char* element :
             {"srPlay", "srCapture", "channels", "recChannel", "customSystem", "filterSampleRates", "record",
              "playback", "miccalpoints", "miccalfile", "measurements", "chdata", "chfilters", "chtargets",
              "chinfomap", "roomType", "deletedMicIds"})
        {
            // The search goes on from the last cut, so the elements have to be listed in the order
            // in which they stand in the text. The closing bracket is left out because some of
            // these tags carry attributes.
            const int cut = text.indexOf(from, "\t<" + juce::String(element));
            zip.writeText(text.substring(from, cut), false, false, nullptr);
            // The tag itself is not written yet; it comes out with the next piece, after the
            // blanks.
            from = cut;
            // Each gap takes at most longestRun until the blanks are used up. With the default of
            // 256 KiB, 2 MiB fill the first eight gaps, and the 17 gaps together can take 4.25
            // MiB.
            const size_t run = std::min(blanks, longestRun);
            for (size_t written = 0; written < run; written += spaces.size())
                zip.write(spaces.data(), std::min(spaces.size(), run - written));
            blanks -= run;
        }
        // Too many blanks would make the text shorter than the caller asked for, and its test
        // would check the wrong size.
        EXPECT_EQ(blanks, 0u) << "more blanks than runs of this length between the elements";
        zip.writeText(text.substring(from), false, false, nullptr);
        zip.flush();
    }
    return out.getMemoryBlock();
}

TEST_F(ProjectFile, TextLargerThanAnyProjectIsRefusedEarly)
{
    // A limit of 1 MiB lets a small text stand in for one beyond the usual limit.
    ovrin::projectfile::setTextLengthLimit(uint64_t(1) << 20);
    const auto file = folder.getChildFile("inflating.oprj");
    // One text stays below the limit and one goes beyond it. The blanks come in runs of 256 KiB,
    // so it is the whole length and not a single run that is refused.
    for (const size_t blanks : {size_t(512) << 10, size_t(2) << 20})
    {
        SCOPED_TRACE(blanks);
        const auto bytes = inflatingProject(blanks);
        // The file itself is tiny in both cases, so its size on disk cannot be what decides.
        ASSERT_LT(bytes.getSize(), 16384u);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        juce::Result result = juce::Result::ok();
        loaded(file, true, result);
        if (blanks < (size_t(1) << 20))
            EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
        else
            EXPECT_EQ(result.getErrorMessage(), "Load error : the project text is larger than 1 MiB (1048576 "
                                                "bytes), far more than any project holds");
    }
    // The limit is shared by the whole process and has to be undone, because later tests load
    // texts far longer than 1 MiB.
    ovrin::projectfile::setTextLengthLimit(0);
}

TEST_F(ProjectFile, LongRunOfWhiteSpaceIsRefusedBeforeTheArchiveReadsIt)
{
    // The archive reader would hold the whole run in memory before the tag after it; the first pass
    // refuses it, and the archive never reports progress (the second half).
    const auto file = folder.getChildFile("blanks.oprj");
    constexpr auto limit = static_cast<size_t>(ovrin::ProjectTextScanner::maxBlankRun);
    // The distance of 4096 leaves room for the project's own line break and indentation, which
    // join the blanks in the same run.
    for (const size_t run : {limit - 4096, limit + 4096})
    {
        SCOPED_TRACE(run);
        // With both arguments equal, all blanks go into the first gap, as one run before srPlay.
        const auto bytes = inflatingProject(run, run);
        ASSERT_LT(bytes.getSize(), 16384u);
        ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
        // Loads without the fixture's helper because the reported fractions are needed afterwards.
        OvrinDocument document;
        CountingProgress progress;
        const auto result = document.loadDocument(file, &progress);
        if (run < limit)
        {
            EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
            continue;
        }
        EXPECT_EQ(result.getErrorMessage(), "Load error : the project text holds more than 1 MiB of white "
                                            "space in one run, far more than a saved project's indentation");
        // The archive reader reports above 0.5, so a larger fraction would mean that it had
        // started on the text.
        EXPECT_TRUE(std::all_of(progress.fractions.begin(), progress.fractions.end(),
                                [](double f) { return f <= 0.5; }));
    }
}

struct LongRun
{
    const char* name;
    // Builds the text from the stored project when the test runs; only pieces and their repeat
    // counts are kept, not the long text.
    std::function<std::vector<projecttest::TextPiece>(const projecttest::HostileTexts&)> pieces;
    // The message without its "Load error : " prefix, which the test adds.
    const char* reason;
};

void PrintTo(const LongRun& c, std::ostream* os)
{
    *os << c.name;
}

class LongRunInTheText : public ProjectFile, public ::testing::WithParamInterface<LongRun>
{
};

TEST_P(LongRunInTheText, IsRefusedByTheFirstPass)
{
    // The archive reader would hold the run whole, and a small compressed file can inflate to any
    // length: the first pass refuses it, and the archive never reports progress (the second half).
    const projecttest::HostileTexts texts{v3().toStdString()};
    // The stream makes the text up as it is read, so a run of many MiB needs neither a file nor
    // the memory to hold it.
    projecttest::PiecewiseTextStream text(GetParam().pieces(texts));
    ProjectSnapshot snapshot;
    CountingProgress progress;
    const auto result = ovrin::projectfile::readProject(text, text.getTotalLength(), snapshot, &progress);
    EXPECT_EQ(result.getErrorMessage(), juce::String("Load error : ") + GetParam().reason);
    EXPECT_TRUE(
        std::all_of(progress.fractions.begin(), progress.fractions.end(), [](double f) { return f <= 0.5; }));
    // Allows the longest run plus 1 MiB for the text around it and for reading in blocks. The
    // longer cases go far beyond this, so reading to the end would fail here.
    EXPECT_LE(text.getPosition(), static_cast<juce::int64>(ovrin::ProjectTextScanner::maxTextRun + (1 << 20)))
        << "the first pass stops at the run";
}

// Taken from the scanner, so the cases stay just beyond its limits if these are changed.
constexpr uint64_t textRun = ovrin::ProjectTextScanner::maxTextRun;
constexpr uint64_t blankRun = ovrin::ProjectTextScanner::maxBlankRun;
// Runs placed before the srPlay tag lie directly in the Document element, which is why the message
// names it.
const char* const tooLongInDocument = "the project text holds more than 32 MiB of text in one run in element "
                                      "Document, far more than the longest vector a project stores";

// Each broken blank run is one blank short of its limit and has one letter after it, so it takes
// exactly 1 MiB. 33 of them pass the text limit of 32 MiB although no single blank run is too
// long. The attribute value passes its limit through the characters it already has. 1000
// attributes of 6 bytes make 6000 bytes, above the 4096 allowed for a tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, LongRunInTheText,
    ::testing::Values(
        LongRun{"LetterRunBeforeATag", [](const auto& t) { return t.letterRunBeforeATag(textRun + 1); },
                tooLongInDocument},
        LongRun{"BlankRunsBrokenByLetters",
                [](const auto& t)
                { return t.blankRunsBrokenByLetters(textRun / blankRun + 1, blankRun - 1); },
                tooLongInDocument},
        LongRun{"LetterRunInAnAttributeValue",
                [](const auto& t)
                { return t.letterRunInAnAttributeValue(ovrin::ProjectTextScanner::maxAttributeValue); },
                "the project text holds an attribute value of more than 1024 bytes in tag Document, far more "
                "than any attribute value a project holds"},
        LongRun{"LongTag", [](const auto& t) { return t.longTag(1000); },
                "the project text holds a tag of more than 4096 bytes in element Document, far more than any "
                "tag a project holds"},
        // Texts that are read, not only held: no project has a title of 64 MiB or a vector of 2^27
        // samples.
        LongRun{"LongTitle", [](const auto& t) { return t.longTitle(uint64_t(64) << 20); },
                "the project text holds more than 32 MiB of text in one run in element title, far more than "
                "the longest vector a project stores"},
        LongRun{"LongVector", [](const auto& t) { return t.longVector(uint64_t(1) << 27); },
                "the project text holds more than 32 MiB of text in one run in element impresp, far more "
                "than the longest vector a project stores"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ZeroVectors
{
    const char* name;
    // The length given to every vector of the project, the empty ones included.
    uint64_t samples;
    const char* reason; // empty: the project loads
};

void PrintTo(const ZeroVectors& c, std::ostream* os)
{
    *os << c.name;
}

class EveryVectorOfZeros : public ProjectFile, public ::testing::WithParamInterface<ZeroVectors>
{
};

TEST_P(EveryVectorOfZeros, LoadsOnlyAsFarAsItsCompressedFileCanGive)
{
    // Each vector's text is shorter than the longest run and all of them shorter than the longest
    // text, but base-64 zeros compress about 290 times: a file of 800 KB would give hundreds of MiB
    // of values. The first pass refuses it early; within the allowance such a project loads.
    const projecttest::HostileTexts texts{v3().toStdString()};
    juce::MemoryOutputStream file;
    projecttest::writeCompressed(texts.everyVectorLong(GetParam().samples), file);
    // Shows that the compressed file is small, so a limit on the file size alone would let both
    // cases through.
    ASSERT_LT(file.getDataSize(), 1000000u);
    // The stream does not copy the data, so file has to live until the read is over.
    juce::MemoryInputStream source(file.getData(), file.getDataSize(), false);
    ProjectSnapshot snapshot;
    CountingProgress progress;
    const auto result = ovrin::projectfile::readProject(source, source.getTotalLength(), snapshot, &progress);
    // An empty reason marks the case that has to load.
    if (*GetParam().reason == 0)
    {
        EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
        return;
    }
    EXPECT_EQ(result.getErrorMessage(), juce::String("Load error : ") + GetParam().reason);
    EXPECT_TRUE(
        std::all_of(progress.fractions.begin(), progress.fractions.end(), [](double f) { return f <= 0.5; }));
    // This position counts compressed bytes, since source is the compressed file.
    EXPECT_LT(source.getPosition(), source.getTotalLength() / 2) << "the first pass stops early";
}

// A text has to pass both 64 MiB and 64 times its compressed bytes to be refused. The files here
// stay under 1000000 bytes, 64 times which is about 61 MiB, so the fixed 64 MiB decides: 38 MiB
// load and 227 MiB do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, EveryVectorOfZeros,
    ::testing::Values(
        // 14 vectors of 2^19 samples: 38 MiB of text.
        ZeroVectors{"WithinTheAllowance", uint64_t(1) << 19, ""},
        // 14 vectors of 3 * 2^20 samples: 227 MiB of text, 16.2 MiB in each vector, 168 MiB of values.
        ZeroVectors{"HundredsOfMiB", uint64_t(3) << 20,
                    "the project text is larger than 64 MiB and 64 times the compressed bytes it comes from, "
                    "far more than a project's data compresses"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProjectFile, LongestVectorsTheApplicationWritesComeBack)
{
    // The longest vectors: the spectra at the highest standard rate, at the default resolution of
    // 1 Hz and at one ten times finer, and the impulse response of 500 ms at that rate.
    const auto rate = utility::standardSampleRatesUpTo(std::numeric_limits<int64_t>::max()).back();
    // The lengths below are worked out for 384000 Hz. If a higher standard rate were added, this
    // stops the test until they are looked at again.
    ASSERT_EQ(rate, 384000u);
    // 500 ms at 384000 Hz are 192000 samples; the added half rounds to the nearest whole number
    // before the cast cuts off the fraction.
    const int impulse = static_cast<int>(static_cast<float>(500.0 * rate / 1000.0 + 0.5));
    for (const double resolution : {1.0, 0.1})
    {
        // A spectrum has half the transform length plus one values: a transform of 384000 points
        // gives 192001, one more than the impulse response has samples.
        const int bins = ovrintoolbox::nextFftSize(static_cast<int>(rate / resolution)) / 2 + 1;
        SCOPED_TRACE(bins);
        ASSERT_GT(bins, impulse);
        OvrinDocument original;
        projecttest::fillProject(original);
        // The load derives the playback rate from the averaged spectrum, so the stored rate has to
        // be the one the spectrum was made for, or the comparison at the end would fail.
        original.srPlay = rate;
        auto& channel = *original.getMeasurement(1)->channels.at(0);
        projecttest::fill(channel.impresp, impulse, 1.0f);
        projecttest::fill(channel.spectrum, bins, -2.0f);
        projecttest::fill(original.getChannelData(0)->avgSpectrum, bins, 3.0f);
        const auto file = folder.getChildFile("longest.oprj");
        ASSERT_TRUE(original.saveDocument(file, nullptr).wasOk());

        juce::Result result = juce::Result::ok();
        const auto copy = loaded(file, true, result);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ(copy->getMeasurement(1)->channels.at(0)->spectrum.size, bins);
        projecttest::expectSameProject(original.takeSnapshot(), copy->takeSnapshot());
    }
}

TEST_F(ProjectFile, SpectraOfTheFinestResolutionAtTheHighestRateComeBack)
{
    // "ApproxPowerSpectrumResolHz" as fine as a user may set it, at the highest standard rate: every
    // spectrum the application computes with it (measured, averaged, validated) comes back from the
    // project it saves, and the load still reads the project's rate from the averaged spectrum.
    const auto rate = utility::standardSampleRatesUpTo(std::numeric_limits<int64_t>::max()).back();
    ASSERT_EQ(rate, 384000u);
    for (const double resolution : {1.0, 0.03, 1e-9})
    {
        // The setting has to be changed before the next line, which works out the transform length
        // from it.
        SettingsManager::userSettings().setValue(settingkeys::approxPowerSpectrumResolHz, resolution);
        // At 1e-9 Hz the rate divided by the resolution is 3.84e14 points, more than an int can
        // count, so bins is whatever length the application settles on for such a setting.
        const int bins = ovrin::spectrumTransformLength(rate) / 2 + 1;
        SCOPED_TRACE("resolution " + std::to_string(resolution) + " Hz, " + std::to_string(bins) + " bins");
        OvrinDocument original;
        projecttest::fillProject(original);
        original.srPlay = rate;
        auto& channel = *original.getMeasurement(1)->channels.at(0);
        projecttest::fill(channel.spectrum, bins, -2.0f);
        projecttest::fill(channel.qvspectrum, bins, -1.0f);
        projecttest::fill(original.getChannelData(0)->avgSpectrum, bins, 3.0f);
        projecttest::fill(original.getChannelData(0)->avgQVSpectrum, bins, 4.0f);
        const auto file = folder.getChildFile("finest.oprj");
        ASSERT_TRUE(original.saveDocument(file, nullptr).wasOk());

        juce::Result result = juce::Result::ok();
        const auto copy = loaded(file, true, result);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ(copy->getMeasurement(1)->channels.at(0)->spectrum.size, bins);
        // The finer spectrum has more values than 1 Hz steps would give, and the rate must not be
        // changed because of that.
        EXPECT_EQ(copy->srPlay.get(), rate);
        projecttest::expectSameProject(original.takeSnapshot(), copy->takeSnapshot());
    }
}

TEST_F(ProjectFile, FirstPassReportsProgressAndCanBeCancelled)
{
    // Many blocks of text in a small file: the first pass reports the share of the file read into
    // the first half of the progress, the archive the second half.
    const auto file = folder.getChildFile("long.oprj");
    // 1 MiB of blanks in runs of 256 KiB fills four gaps: long enough for several reports, and
    // each run short enough to be accepted.
    const auto bytes = inflatingProject(size_t(1) << 20);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));

    OvrinDocument whole;
    CountingProgress progress;
    ASSERT_TRUE(whole.loadDocument(file, &progress).wasOk());
    const auto& f = progress.fractions;
    ASSERT_FALSE(f.empty());
    EXPECT_TRUE(std::is_sorted(f.begin(), f.end()));
    // More than one report in the first half shows that the first pass reports while it reads and
    // not just at its end.
    EXPECT_GT(std::count_if(f.begin(), f.end(), [](double x) { return x <= 0.5; }), 1);
    EXPECT_DOUBLE_EQ(f.back(), 1.0);

    OvrinDocument cancelled;
    CountingProgress cancelling;
    // Cancels at the second report, when the first pass has begun but the archive has not.
    cancelling.cancelAt = 1;
    EXPECT_EQ(cancelled.loadDocument(file, &cancelling).getErrorMessage(),
              "Load error : Loading was cancelled");
    // Exactly two fractions show that nothing is reported after the callback has thrown.
    ASSERT_EQ(cancelling.fractions.size(), 2u);
    EXPECT_LE(cancelling.fractions.back(), 0.5) << "cancelled in the first pass";
}

TEST_F(ProjectFile, MissingFileIsNotFound)
{
    const auto file = folder.getChildFile("missing.oprj");
    juce::Result result = juce::Result::ok();
    loaded(file, true, result);
    // A missing file has a message of its own, without the "Load error" prefix.
    EXPECT_EQ(result.getErrorMessage(), "File not found : '" + file.getFullPathName() + "'");
}

TEST_F(ProjectFile, CancelledLoadSaysSo)
{
    const auto file = testData("document_v3.oprj");
    OvrinDocument document;
    CountingProgress progress;
    // Cancels at the very first report, which even this small project has to give.
    progress.cancelAt = 0;
    EXPECT_EQ(document.loadDocument(file, &progress).getErrorMessage(), "Load error : Loading was cancelled");
}
} // namespace

namespace
{
TEST_F(ProjectFile, IndependentReaderSeesTheStoredOrderAndValues)
{
    OvrinDocument original;
    projecttest::fillProject(original);
    const auto file = folder.getChildFile("checked.oprj");
    ASSERT_TRUE(original.saveDocument(file, nullptr).wasOk());

    // Reads the file with a separate program, because an error shared by the application's writer
    // and reader would cancel out in a round trip.
    juce::ChildProcess python;
    const auto script =
        juce::File(VELUMO_SOURCE_DIR "/calibration-tool/src/model/tests/reference/read_project_file.py");
    if (!python.start(juce::StringArray{"python3", script.getFullPathName(), file.getFullPathName()}))
        GTEST_SKIP() << "python3 is not available";
    // The output is read to its end before the exit code is asked for, and it serves as the
    // failure message if the script fails.
    const auto output = python.readAllProcessOutput();
    ASSERT_EQ(python.getExitCode(), 0u) << output;
    const auto json = juce::JSON::parse(output);

    EXPECT_EQ(static_cast<int>(json["documentVersion"]), 4);
    // The reader expects each element at its place and refuses a file with two of them swapped, so
    // this order is part of the format and must not change by accident.
    const char* expectedOrder[] = {"title",
                                   "srPlay",
                                   "srCapture",
                                   "channels",
                                   "recChannel",
                                   "customSystem",
                                   "filterSampleRates",
                                   "record",
                                   "playback",
                                   "miccalpoints",
                                   "miccalfile",
                                   "measurements",
                                   "chdata",
                                   "chfilters",
                                   "chtargets",
                                   "chinfomap",
                                   "roomType",
                                   "deletedMicIds",
                                   "topology",
                                   "channelconfig",
                                   "filterCreationDate",
                                   "filterCreationTime",
                                   "gainDelayInFilter"};
    const auto* order = json["order"].getArray();
    ASSERT_NE(order, nullptr);
    // Equal sizes rule out extra elements, and they keep the index below within both lists.
    ASSERT_EQ(order->size(), static_cast<int>(std::size(expectedOrder)));
    for (int i = 0; i < order->size(); ++i)
        EXPECT_EQ((*order)[i].toString(), expectedOrder[i]);

    const auto snapshot = original.takeSnapshot();
    const auto expectFloats = [&json](const char* key, const ovrintoolbox::Vector<float>& expected)
    {
        const auto* values = json[key].getArray();
        ASSERT_NE(values, nullptr) << key;
        ASSERT_EQ(values->size(), expected.size) << key;
        // JSON numbers arrive as doubles; turning them back into floats allows an exact comparison
        // with the stored values.
        for (int i = 0; i < expected.size; ++i)
            EXPECT_EQ(static_cast<float>(static_cast<double>((*values)[i])), expected.items[i])
                << key << " " << i;
    };
    const auto& channel = *snapshot.measurements.at(1)->channels.at(0);
    expectFloats("impresp", channel.impresp);
    expectFloats("qvspectrum", channel.qvspectrum);
    const auto& rate = *snapshot.chfilters.at(0)->filters.at(48000);
    expectFloats("timeCorrFIR", rate.timeCorrFIR);
    // 24001 values are the spectrum of a 48000-point transform: half of it plus one.
    EXPECT_EQ(static_cast<int>(json["avgSpectrumCount"]), 24001);

    const auto fiir = json["mixedPhaseFIIR"];
    // An ASSERT, since the loop below reads three taps on both sides.
    ASSERT_EQ(fiir["taps"].size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<float>(static_cast<double>(fiir["taps"][i])), rate.mixedPhaseFIIR->taps[0][i]);
    ASSERT_EQ(fiir["sections"].size(), 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<float>(static_cast<double>(fiir["sections"][0][i])),
                  rate.mixedPhaseFIIR->sections[i]);
    EXPECT_TRUE(json["minPhaseFIIR"].isVoid()) << "no filter at 48000 Hz is the empty text";
}

/** The old file, to compare byte for byte after a failed save. */
juce::MemoryBlock writeOldProject(const juce::File& file)
{
    OvrinDocument old;
    old.title = "Old";
    EXPECT_TRUE(old.saveDocument(file, nullptr).wasOk());
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

juce::MemoryBlock contents(const juce::File& file)
{
    // A file that has vanished gives an empty block, which differs from the old bytes, so the
    // comparison also notices a deleted file.
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

int filesIn(const juce::File& folder)
{
    // Counts files directly in the folder, not subfolders or what is in them.
    return folder.getNumberOfChildFiles(juce::File::findFiles);
}

TEST_F(ProjectFile, CancelledSaveKeepsTheOldFileAndTheModifiedFlag)
{
    const auto file = folder.getChildFile("project.oprj");
    const auto old = writeOldProject(file);

    OvrinDocument document;
    projecttest::fillProject(document);
    CountingProgress counting;
    // A complete save first counts the reports, so that the cancelled ones can be placed at the
    // start, the middle and the end.
    ASSERT_TRUE(document.saveDocument(folder.getChildFile("count.oprj"), &counting).wasOk());
    const int reports = static_cast<int>(counting.fractions.size());
    // With at least three reports, the three places chosen below are different ones.
    ASSERT_GT(reports, 2);
    // Removed so that project.oprj is the one file left, which the count in the loop relies on.
    ASSERT_TRUE(folder.getChildFile("count.oprj").deleteFile());

    // Cancel at the first report, in the middle and at the very last block (the explicit flush).
    for (const int cancelAt : {0, reports / 2, reports - 1})
    {
        // Set again before each try, since the complete save above cleared the flag and the test
        // has to see it survive.
        document.markModified();
        CountingProgress progress;
        progress.cancelAt = cancelAt;
        const auto result = document.saveDocument(file, &progress);
        EXPECT_EQ(result.getErrorMessage(), "Save error : Saving was cancelled")
            << "cancelled at " << cancelAt;
        EXPECT_TRUE(document.isModified());
        EXPECT_EQ(contents(file), old);
        EXPECT_EQ(filesIn(folder), 1) << "the temporary file is gone";
    }
}

/** A stream that refuses every write after a number of bytes. */
class FailingStream : public juce::OutputStream
{
public:
    explicit FailingStream(size_t acceptedBytes) : accepted(acceptedBytes) {}
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(written); }
    bool write(const void*, size_t n) override
    {
        // A write that would pass the limit is refused whole, and the position stays at what was
        // accepted before.
        if (written + n > accepted)
            return false;
        written += n;
        return true;
    }

private:
    size_t accepted;
    size_t written = 0;
};

TEST_F(ProjectFile, FailingStreamIsReported)
{
    OvrinDocument document;
    projecttest::fillProject(document);
    // 100 bytes are far less than a full project needs, even compressed, so the failure comes in
    // the middle of writing.
    FailingStream sink(100);
    CountingProgress progress;
    const auto result = ovrin::projectfile::writeProject(document.takeSnapshot(), sink, &progress);
    EXPECT_TRUE(result.getErrorMessage().startsWith("Save error : ")) << result.getErrorMessage();
}

TEST_F(ProjectFile, UnwritableFolderKeepsTheOldFile)
{
    OvrinDocument document;
    document.markModified();
    // The folder does not exist, so no temporary file can be made beside the target either.
    const auto missing = folder.getChildFile("no such folder").getChildFile("project.oprj");
    EXPECT_EQ(document.saveDocument(missing, nullptr).getErrorMessage(),
              "File not found : '" + missing.getFullPathName() + "'");
    EXPECT_TRUE(document.isModified());

    // The old file itself stays writable: only a save that does not write it in place fails.
    const auto file = folder.getChildFile("project.oprj");
    const auto old = writeOldProject(file);
    {
        // The scope gives the folder back before the file is read for comparison.
        const testsupport::UnwritableFolder unwritable(folder);
        // The superuser is not bound by a folder's permissions, so the test makes sure that the
        // restriction holds for this process; otherwise the save would succeed and prove nothing.
        ASSERT_TRUE(unwritable.bindsThisProcess()) << "root could not act as another user";
        EXPECT_TRUE(document.saveDocument(file, nullptr).failed());
    }
    EXPECT_EQ(contents(file), old);
    EXPECT_TRUE(document.isModified());
}

TEST_F(ProjectFile, ProcessKilledBeforeTheRenameLeavesTheOldFile)
{
    const auto file = folder.getChildFile("project.oprj");
    const auto old = writeOldProject(file);
    OvrinDocument document;
    projecttest::fillProject(document);
    // Taken before the fork, so that the child has nothing left to do but save.
    const auto snapshot = document.takeSnapshot();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The hook runs when the new file is complete but has not yet replaced the old one.
        // SIGKILL cannot be caught, so no destructor or clean-up code runs in the child.
        ovrin::projectfile::setBeforeReplaceHook([](const juce::File&) { raise(SIGKILL); });
        ovrin::projectfile::saveProject(snapshot, file, nullptr);
        // Leaves without the exit handlers, so the child would not go on as a second copy of the
        // test program.
        _exit(3); // not reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Death by a signal proves that the hook was reached; a save that skipped it would end with
    // exit code 3.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // The number of files is not checked here, because a killed process cannot remove its
    // temporary file.
    EXPECT_EQ(contents(file), old);

    juce::Result result = juce::Result::ok();
    const auto reloaded = loaded(file, false, result);
    EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ(reloaded->getDocumentTitle(), "Old");
}

TEST_F(ProjectFile, ChangesDuringTheSaveRaiseTheFlagAgain)
{
    const auto file = folder.getChildFile("project.oprj");
    OvrinDocument document;
    document.srPlay = 44100;
    struct ChangeOnce : ovrin::IProgressCallback
    {
        OvrinDocument& document;
        explicit ChangeOnce(OvrinDocument& d) : document(d) {}
        // Reports come while the snapshot is being written, so this change is made after it was
        // taken. Each report sets the same value.
        void progress(double) override { document.srPlay = 96000; }
    } change(document);
    ASSERT_TRUE(document.saveDocument(file, &change).wasOk());
    EXPECT_TRUE(document.isModified()) << "the change came after the snapshot";

    juce::Result result = juce::Result::ok();
    // The file has the rate from before the change, which is why the document has to count as
    // modified again.
    EXPECT_EQ(static_cast<uint32_t>(loaded(file, false, result)->srPlay), 44100u)
        << "the file holds the snapshot";
}

TEST_F(ProjectFile, WorkerReplacingRecordsDuringSavesNeverMixesStates)
{
    // Each state sets the same generation number in the title, the rate and every channel record.
    OvrinDocument document;
    const auto setState = [&document](int generation)
    {
        // Held over all fields, so that a snapshot sees a generation complete or not at all.
        // JUCE's critical section can be taken again by the same thread, so setters that lock it
        // still work inside.
        const juce::ScopedLock sl(document.mutex);
        document.title = juce::String(generation);
        document.srPlay = static_cast<uint32_t>(generation);
        for (uint32_t ch = 0; ch < 4; ++ch)
        {
            auto* data = new ovrin::ChannelData();
            // Just the impulse response is filled: an averaged spectrum would let the load replace
            // the rate, which serves as a generation number here.
            projecttest::fill(data->avgImpResp, 64, static_cast<float>(generation));
            data->gainCorrection_dB = static_cast<float>(generation);
            document.setChannelData(data, ch);
        }
    };
    // Set before the worker starts, so that even the first save finds four channel records.
    setState(1);

    std::atomic<bool> stop{false};
    std::thread worker(
        [&]
        {
            for (int generation = 2; !stop.load(); ++generation)
                setState(generation);
        });

    // Repeated because a mixed state would depend on timing, and each round saves at another
    // moment of the worker's loop.
    for (int round = 0; round < 20; ++round)
    {
        const auto file = folder.getChildFile("p" + juce::String(round) + ".oprj");
        ASSERT_TRUE(document.saveDocument(file, nullptr).wasOk());
        juce::Result result = juce::Result::ok();
        const auto copy = loaded(file, false, result);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        const auto s = copy->takeSnapshot();
        // The title names the generation, and every other value in the file has to agree with it.
        const auto generation = s.title.getIntValue();
        EXPECT_EQ(s.srPlay, static_cast<uint32_t>(generation));
        ASSERT_EQ(s.chdata.size(), 4u);
        for (const auto& entry : s.chdata)
        {
            EXPECT_EQ(entry.second->gainCorrection_dB, static_cast<float>(generation));
            EXPECT_EQ(entry.second->avgImpResp.items[0], static_cast<float>(generation));
        }
    }
    stop = true;
    // Joined before document goes out of scope, because the worker uses it by reference.
    worker.join();
}

TEST_F(ProjectFile, PlaybackRateIsRepairedFromTheSpectrumLength)
{
    for (const uint32_t stored : {44100u, 48000u})
    {
        OvrinDocument original;
        original.srPlay = stored;
        auto* data = new ovrin::ChannelData();
        // 24001 values in steps of 1 Hz reach 24000 Hz, half the playback rate, so the spectrum
        // belongs to 48000 Hz.
        projecttest::fill(data->avgSpectrum, 24001, 0.0f);
        original.setChannelData(data, 0);
        const auto file = folder.getChildFile("rate.oprj");
        ASSERT_TRUE(original.saveDocument(file, nullptr).wasOk());

        juce::Result result = juce::Result::ok();
        const auto repaired = loaded(file, true, result);
        ASSERT_TRUE(result.wasOk());
        EXPECT_EQ(static_cast<uint32_t>(repaired->srPlay), 48000u);
        // A stored 44100 is changed to 48000 and marks the project modified; a stored 48000
        // already fits and leaves it unmodified.
        EXPECT_EQ(repaired->isModified(), stored != 48000) << "only a change raises the flag";

        OvrinDocument::Ptr unrepaired(new OvrinDocument());
        // This way of loading keeps the rate as stored, so 44100 comes back even though the
        // spectrum does not fit it.
        EXPECT_TRUE(unrepaired->loadFrom(file, false, false).wasOk());
        EXPECT_EQ(static_cast<uint32_t>(unrepaired->srPlay), stored) << "the framework load does not repair";
    }
}
} // namespace
