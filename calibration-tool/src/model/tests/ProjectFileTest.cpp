#include "model/ProjectFile.h"
#include "model/OvrinDocument.h"
#include "model/tests/ProjectFixtures.h"
#include "utils/tasks/Task.h"
#include "utils/testsupport/TemporaryFolder.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

namespace
{
using ovrin::OvrinDocument;
using ovrin::ProjectSnapshot;

[[maybe_unused]] juce::File testData(const char* name)
{
    return juce::File(VELUMO_SOURCE_DIR "/calibration-tool/src/model/tests/data").getChildFile(name);
}

/** Counts reports and cancels (throws) at a chosen report. */
struct CountingProgress : ovrin::IProgressCallback
{
    void progress(double fraction) override
    {
        fractions.push_back(fraction);
        if (cancelAt >= 0 && static_cast<int>(fractions.size()) > cancelAt)
            throw TaskCancelledException();
    }
    std::vector<double> fractions;
    int cancelAt = -1;
};

class ProjectFile : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
    juce::File folder = testsupport::createTemporaryFolder("project");

    void TearDown() override
    {
        ovrin::projectfile::setBeforeReplaceHook({});
        folder.setReadOnly(false, true);
        folder.deleteRecursively();
    }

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
    EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
    EXPECT_DOUBLE_EQ(progress.fractions.back(), 1.0);

    juce::Result result = juce::Result::ok();
    const auto copy = loaded(file, true, result);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_FALSE(copy->isModified());
    projecttest::expectSameProject(original.takeSnapshot(), copy->takeSnapshot());
}

TEST_F(ProjectFile, PlainXmlLoadsLikeTheCompressedFile)
{
    OvrinDocument original;
    projecttest::fillProject(original);
    juce::MemoryOutputStream compressed;
    ASSERT_TRUE(ovrin::projectfile::writeProject(original.takeSnapshot(), compressed, nullptr).wasOk());
    juce::MemoryInputStream in(compressed.getData(), compressed.getDataSize(), false);
    juce::GZIPDecompressorInputStream inflated(&in, false, juce::GZIPDecompressorInputStream::zlibFormat);
    const auto file = folder.getChildFile("plain.oprj");
    ASSERT_TRUE(file.replaceWithText(inflated.readEntireStreamAsString()));
    if (auto* dump = std::getenv("VELUMO_DUMP_PROJECT"))
        file.copyFileTo(juce::File(dump));

    juce::Result result = juce::Result::ok();
    const auto copy = loaded(file, false, result);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    projecttest::expectSameProject(original.takeSnapshot(), copy->takeSnapshot());
}
} // namespace
