/*
 * Checks the text and binary dumps by writing them to a temporary folder and reading them back.
 * The DumpFolder fixture supplies the folder, and settingsFor turns a path into the BlobPath
 * setting that switches dumping on. A test builds a DualRateDumps from these settings and a sample
 * rate, calls its dump methods and finds the files by name: a prefix, the rate and, for channel
 * files, the channel name.
 */
#include "DualRateDumps.h"
#include "DualRateBlock.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace ovrin::topology;

namespace
{

/** A fresh temporary folder, removed with everything in it at the end of the test. */
class DumpFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run side by side apart, and a number is added
        // if the name is already taken.
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile("velumo-dualrate-dumps-" + juce::String(::getpid()), "", false);
        ASSERT_TRUE(root.createDirectory().wasOk());
    }
    void TearDown() override { root.deleteRecursively(); }

    juce::PropertySet settingsFor(const juce::String& blobPath) const
    {
        juce::PropertySet settings;
        settings.setValue("BlobPath", blobPath);
        return settings;
    }

    juce::File root;
};

// A file that cannot be read loads as an empty string and gives zero lines, so the size checks
// also catch a missing dump.
juce::StringArray linesOf(const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

} // namespace

TEST_F(DumpFolder, ArraysAreWrittenOneDoublePerLineReplacingTheFile)
{
    const juce::File file = root.getChildFile("values.txt");
    // The old text is longer than the new, so a dump that wrote over its start without cutting the
    // file would leave a visible tail.
    ASSERT_TRUE(
        file.replaceWithText("an older and much longer content than the new one\n\n\n\n\n\n\n\n\n\n"));
    Eigen_DSP::FloatArray values(5);
    values << 0.000123456789f, 1e-7f, 12345678.0f, -2.5f, 0.0f;
    dumpArrayToFile(values, file);
    // Values carry six significant digits: 0.000123456789 becomes 0.000123457 and 12345678 becomes
    // 1.23457e+07. The comma and newline follow the last value too.
    EXPECT_EQ(file.loadFileAsString(), "0.000123457,\n1e-07,\n1.23457e+07,\n-2.5,\n0,\n");
}

TEST_F(DumpFolder, DumpingIsOffWithoutAnAbsoluteBlobPath)
{
    for (const juce::String& path : {juce::String(), juce::String("relative/folder")})
    {
        const DualRateDumps dumps(settingsFor(path), 48000);
        EXPECT_FALSE(dumps.isOn()) << path;
        // While dumping is off, the answer is a default File, which callers can test for.
        EXPECT_EQ(dumps.channelFile("FIR_LR", "Left"), juce::File());
    }
    const DualRateDumps dumps(juce::PropertySet(), 48000);
    EXPECT_FALSE(dumps.isOn());
}

TEST_F(DumpFolder, MissingFolderIsCreatedAndNamesStayInside)
{
    const juce::File folder = root.getChildFile("a").getChildFile("b");
    const DualRateDumps dumps(settingsFor(folder.getFullPathName()), 44100);
    ASSERT_TRUE(dumps.isOn());
    EXPECT_TRUE(folder.isDirectory());

    for (const juce::String& name : {juce::String("Left / Front"), juce::String("../../../escape"),
                                     juce::String("..\\..\\x:*?\"<>|"), juce::String("..")})
    {
        const juce::File file = dumps.channelFile("FIR_HR", name);
        ASSERT_NE(file, juce::File()) << name;
        EXPECT_EQ(file.getParentDirectory(), folder) << name;
        EXPECT_TRUE(file.getFileName().startsWith("FIR_HR_44100_")) << file.getFileName();
        EXPECT_TRUE(file.getFileName().endsWith(".txt"));
    }
    EXPECT_EQ(dumps.channelFile("FIR_HR", "Left / Front").getFileName(),
              "FIR_HR_44100_" + juce::File::createLegalFileName("Left / Front") + ".txt");

    DualRateTaps taps;
    taps.high = Eigen_DSP::FloatArray::Ones(4);
    taps.low = Eigen_DSP::FloatArray::Ones(4);
    taps.alignedHigh = Eigen_DSP::FloatArray::Ones(8);
    dumps.dumpSplit("../../../escape", taps, true);
    juce::Array<juce::File> everything;
    // With the flag set, one split gives three files: FIR_LR, FIR_HR and FIR_HRfull. The search is
    // recursive from root, so a file one level too high is still found and fails the parent check,
    // while one outside root leaves the count short of 3.
    root.findChildFiles(everything, juce::File::findFiles, true);
    EXPECT_EQ(everything.size(), 3);
    for (const auto& file : everything)
        EXPECT_EQ(file.getParentDirectory(), folder) << file.getFullPathName();
}

TEST_F(DumpFolder, SplitWritesTheFullHighPartOnlyAtTheLimit)
{
    const DualRateDumps dumps(settingsFor(root.getFullPathName()), 48000);
    DualRateTaps taps;
    taps.high = Eigen_DSP::FloatArray::Ones(3);
    taps.low = Eigen_DSP::FloatArray::Zero(3);
    taps.alignedHigh = Eigen_DSP::FloatArray::Ones(10);
    dumps.dumpSplit("Sub", taps, false);
    EXPECT_FALSE(root.getChildFile("FIR_HRfull_48000_Sub.txt").exists());
    EXPECT_EQ(linesOf(root.getChildFile("FIR_LR_48000_Sub.txt")).size(), 3);
    EXPECT_EQ(linesOf(root.getChildFile("FIR_HR_48000_Sub.txt")).size(), 3);
    // The same taps with the flag set also write the whole of alignedHigh, 10 lines against the 3
    // of the cut high part.
    dumps.dumpSplit("Sub", taps, true);
    EXPECT_EQ(linesOf(root.getChildFile("FIR_HRfull_48000_Sub.txt")).size(), 10);
}

TEST_F(DumpFolder, SimulationAndBlockDumps)
{
    const DualRateDumps dumps(settingsFor(root.getFullPathName()), 48000);
    Eigen_DSP::FloatArray sweep = Eigen_DSP::FloatArray::Zero(2000);
    // The phase grows with i squared and reaches 0.001 * 1999 * 1999 / 2000, about 2 radians, at
    // the last sample.
    for (Eigen::Index i = 0; i < sweep.size(); ++i)
        sweep[i] = 0.25f * std::sin(0.001f * static_cast<float>(i * i) / 2000.0f);
    Eigen_DSP::FloatArray response = Eigen_DSP::FloatArray::Zero(1200);
    response[0] = 0.5f;
    const Eigen_DSP::FloatArray high = Eigen_DSP::FloatArray::Constant(64, 0.01f),
                                low = Eigen_DSP::FloatArray::Constant(64, 0.02f);
    DFIIR::SFilterBlock record;
    // The high-rate delay is the start of the stretch plus 298, so 310 stands for a start at
    // sample 12.
    fillFilterBlock(record, high, low, 310, 1, 0.0f);
    dumps.dumpSweep(sweep);
    dumps.dumpSimulation("Main L", sweep, response, record);

    EXPECT_EQ(linesOf(root.getChildFile("sigIn_48000.txt")).size(), sweep.size());
    const auto reference = linesOf(root.getChildFile("sigOut_48000_Main L.txt"));
    const auto structure = linesOf(root.getChildFile("sigOutMIMO_48000_Main L.txt"));
    EXPECT_GT(reference.size(), 0);
    EXPECT_EQ(reference.size(), structure.size());
    EXPECT_EQ(linesOf(root.getChildFile("FIR_full_48000_Main L.txt")).size(), response.size());
    EXPECT_GT(linesOf(root.getChildFile("FIR_OVFIR_48000_Main L.txt")).size(), sweep.size());

    // The length is given because these are raw bytes, which must come back unchanged.
    const juce::MemoryBlock block("\xBA\xBA\xCE\xCA", 4);
    dumps.dumpBlock(block, 1024);
    juce::MemoryBlock written;
    ASSERT_TRUE(root.getChildFile("blob_48000_1024.bin").loadFileAsData(written));
    EXPECT_EQ(written, block);
}
