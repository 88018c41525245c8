// Jobs change the contents of shared records in place under the document's lock (the quick
// validation's vectors, the FIR-to-FIIR conversion's filters and responses); the proxy, the
// filter-set XML and the save read those records meanwhile, and a save that waits for its disk
// leaves the lock to them. Run by the ThreadSanitizer build.

#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/FilterSetXml.h"
#include "model/OvrinFileManager.h"
#include "model/ProjectFile.h"
#include "model/proxy/DataProxy.h"
#include "model/tests/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace
{
using ovrin::OvrinDocument;

float* samples(int count, float level)
{
    auto* block = ovrintoolbox::allocArray<float>(count);
    for (int i = 0; i < count; ++i)
        block[i] = level + static_cast<float>(i);
    return block;
}

/** One round of what the jobs do to the records, as they do it: new blocks adopted in place under
    the document's lock. */
void changeInPlace(OvrinDocument& document, int round)
{
    const float level = static_cast<float>(round % 7);
    const juce::ScopedLock lock(document.mutex);
    for (const auto& [id, measurement] : document.measurements)
        for (const auto& [channel, record] : measurement->channels)
        {
            ovrintoolbox::adoptVector(record->qvimpresp, samples(6, level), 6);
            ovrintoolbox::adoptVector(record->qvspectrum, samples(9, level), 9);
        }
    for (const auto& [channel, data] : document.chdata)
    {
        ovrintoolbox::adoptVector(data->avgQVImpResp, samples(6, level), 6);
        ovrintoolbox::adoptVector(data->avgQVSpectrum, samples(9, level), 9);
    }
    for (const auto& [channel, filters] : document.chfilters)
    {
        filters->setMixedPhaseFIIR(48000,
                                   projecttest::makeFiir({level, 0.25f}, {{-0.5f, 0.25f, 1.0f, 0.5f}}));
        filters->setMixedPhaseFIIRResponse(48000, samples(9, level), 9, samples(6, level), 6);
    }
}

struct Reader
{
    const char* name;
    std::function<void(OvrinDocument&)> read;
};

class InPlaceChanges : public ::testing::TestWithParam<Reader>
{
protected:
    void SetUp() override
    {
        projecttest::fillProject(*document);
        ovrin::OvrinFileManager::getInstance()->setDocument(document);
        ovrin::DataProxy::setDspManagerHooks({[](std::function<void()>) {}, [](std::function<void()>) {},
                                              [](std::function<void(uint32_t)>) {
                                              }});
        ovrin::DataProxy::setWorkflowHooks({[] {},
                                            [] {
                                            }});
    }
    void TearDown() override
    {
        ovrin::DataProxy::getInstance(true);
        ovrin::OvrinFileManager::getInstance(true);
        ovrin::DataProxy::setDspManagerHooks({});
        ovrin::DataProxy::setWorkflowHooks({});
    }

    juce::ScopedJuceInitialiser_GUI gui;
    OvrinDocument::Ptr document{new OvrinDocument()};
};

TEST_P(InPlaceChanges, ReadersTakeTheRecordsUnderTheDocumentsLock)
{
    std::atomic<bool> stop{false};
    std::thread job(
        [this, &stop]
        {
            for (int round = 0; !stop.load(); ++round)
                changeInPlace(*document, round);
        });
    for (int round = 0; round < 20; ++round)
        GetParam().read(*document);
    stop = true;
    job.join();
}

INSTANTIATE_TEST_SUITE_P(Readers, InPlaceChanges,
                         ::testing::Values(Reader{"Proxy",
                                                  [](OvrinDocument&)
                                                  {
                                                      ovrin::DataProxy::getInstance()->refreshChannels();
                                                  }},
                                           Reader{"FilterSetXml",
                                                  [](OvrinDocument& document)
                                                  {
                                                      EXPECT_NE(ovrin::createFilterXml(document, "FIIR", -1),
                                                                nullptr);
                                                  }},
                                           Reader{"Save",
                                                  [](OvrinDocument& document)
                                                  {
                                                      juce::MemoryOutputStream out;
                                                      const auto written = ovrin::projectfile::writeProject(
                                                          document.takeSnapshot(), out, nullptr);
                                                      EXPECT_TRUE(written.wasOk())
                                                          << written.getErrorMessage();
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

/** A sink whose every write waits until the test lets it through, as a stalled disk would. */
class StallingSink : public juce::OutputStream
{
public:
    bool write(const void* data, size_t count) override
    {
        std::unique_lock lock(mutex);
        const int number = ++arrived;
        changed.notify_all();
        changed.wait(lock, [&] { return allowed >= number; });
        received.append(data, count);
        return true;
    }
    void flush() override {}
    bool setPosition(juce::int64) override { return false; }
    juce::int64 getPosition() override { return static_cast<juce::int64>(received.getSize()); }

    /** Waits until write number is waiting (true) or the writer has finished (false). */
    bool waitForWrite(int number)
    {
        std::unique_lock lock(mutex);
        const bool settled =
            changed.wait_for(lock, std::chrono::minutes(2), [&] { return arrived >= number || finished; });
        EXPECT_TRUE(settled) << "the save neither wrote nor finished";
        return arrived >= number;
    }
    void allow(int number)
    {
        const std::lock_guard lock(mutex);
        allowed = number;
        changed.notify_all();
    }
    void finish()
    {
        const std::lock_guard lock(mutex);
        finished = true;
        changed.notify_all();
    }

    juce::MemoryBlock received; // read after the writer has finished

private:
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int allowed = 0;
    bool finished = false;
};

TEST(SaveToAStalledDisk, LeavesTheDocumentsLockToOtherThreads)
{
    juce::ScopedJuceInitialiser_GUI gui;
    OvrinDocument::Ptr document(new OvrinDocument());
    projecttest::fillProject(*document);
    {
        // One record far larger than the buffers: its text reaches the compressor and the sink in
        // many pieces.
        juce::Random random(43);
        std::vector<float> noise(size_t(1) << 18);
        for (auto& value : noise)
            value = random.nextFloat() - 0.5f;
        const juce::ScopedLock lock(document->mutex);
        ovrintoolbox::assignVector(document->measurements.at(1)->channels.at(0)->impresp, noise.data(),
                                   static_cast<int32_t>(noise.size()));
    }

    StallingSink sink;
    auto result = juce::Result::ok();
    std::thread saver(
        [&]
        {
            result = ovrin::projectfile::writeProject(document->takeSnapshot(), sink, nullptr);
            sink.finish();
        });
    int writes = 0;
    while (sink.waitForWrite(writes + 1))
    {
        ++writes;
        // The save waits in a write: another thread takes the document's lock meanwhile.
        const bool taken = document->mutex.tryEnter();
        EXPECT_TRUE(taken) << "write " << writes << " runs under the document's lock";
        if (taken)
            document->mutex.exit();
        sink.allow(writes);
    }
    saver.join();
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    EXPECT_GT(writes, 4);

    // What reached the sink is the whole project.
    juce::MemoryInputStream in(sink.received, false);
    ovrin::ProjectSnapshot copy;
    const auto read = ovrin::projectfile::readProject(in, 0, copy, nullptr);
    ASSERT_TRUE(read.wasOk()) << read.getErrorMessage();
    projecttest::expectSameProject(document->takeSnapshot(), copy);
}
} // namespace
