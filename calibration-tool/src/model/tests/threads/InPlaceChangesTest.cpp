// Jobs change the contents of shared records in place under the document's lock (the quick
// validation's vectors, the FIR-to-FIIR conversion's filters and responses); the proxy, the
// filter-set XML and the save read those records meanwhile. Run by the ThreadSanitizer build.

#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/FilterSetXml.h"
#include "model/OvrinFileManager.h"
#include "model/ProjectFile.h"
#include "model/proxy/DataProxy.h"
#include "model/tests/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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
} // namespace
