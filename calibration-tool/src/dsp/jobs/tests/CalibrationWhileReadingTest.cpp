// The delay and gain calibration shifts the quick-validation responses in place while the proxy and
// the save read them on other threads. Run by the ThreadSanitizer build too.

#include "dsp/jobs/DelayAndGainCalibrationJob.h"
#include "dsp/jobs/tests/JobTestSupport.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/OvrinFileManager.h"
#include "model/ProjectFile.h"
#include "model/proxy/DataProxy.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <numbers>
#include <thread>

namespace
{
using ovrin::OvrinDocument;

constexpr int fs = 48000;
constexpr int responseLength = 8192;

/** A decaying tone that starts at sample onset. */
std::vector<float> responseFrom(int onset)
{
    // Samples up to and including the onset are exactly zero, which lets the test find a shift by
    // comparing with 0.0f. The 1 kHz tone has a period of 48 samples and falls to 1/e every 480.
    std::vector<float> x(responseLength, 0.0f);
    for (int n = onset + 1; n < responseLength; ++n)
    {
        const double t = static_cast<double>(n - onset) / fs;
        x[static_cast<size_t>(n)] =
            static_cast<float>(std::exp(-t / 0.01) * std::sin(2 * std::numbers::pi * 1000.0 * t));
    }
    return x;
}

ovrintoolbox::targetParamS flatTarget()
{
    // The band from 100 Hz to 10 kHz contains the 1 kHz tone of the responses, and without tilt
    // the target favours no part of it.
    ovrintoolbox::targetParamS t;
    t.lowLimitHz = t.f_HP = 100.0f;
    t.f_LP = t.highLimitHz = 10000.0f;
    t.tilt_per_oct = 0.0f;
    return t;
}

// One way of reading the document while the job changes it. read is called over and over on the
// test's own thread, and name becomes part of the test's name, so it may hold only letters and
// digits.
struct Reader
{
    const char* name;
    std::function<void(OvrinDocument&)> read;
};

class CalibrationWhileReading : public jobtest::JobFixture, public ::testing::WithParamInterface<Reader>
{
protected:
    void SetUp() override
    {
        document->srPlay = static_cast<std::uint32_t>(fs);
        document->channels = 2u;
        // Two measurements with two channels each, so the shift has to reach more than the first
        // measurement.
        for (const std::uint32_t id : {0u, 1u})
        {
            ovrin::MultiChannelMeasurement::Ptr m = new ovrin::MultiChannelMeasurement(2, false);
            for (const std::uint32_t c : {0u, 1u})
            {
                auto* record = new ovrin::ChannelMeasurement();
                record->sr = fs;
                m->setChannel(c, record);
            }
            document->setMeasurement(m, id);
        }
        for (const std::uint32_t c : {0u, 1u})
        {
            document->setChannelData(new ovrin::ChannelData(), c);
            document->setChannelTarget(c, flatTarget());
        }
        // The proxy reader is handed no document, so the fixture's one is made the file manager's
        // document.
        ovrin::OvrinFileManager::getInstance()->setDocument(document);
        // The hooks drop the functions passed to them, so a refresh starts no further work during
        // the test.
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
        // The hooks are static and would outlast the fixture, so empty ones are put back for the
        // tests that follow.
        ovrin::DataProxy::setDspManagerHooks({});
        ovrin::DataProxy::setWorkflowHooks({});
        JobFixture::TearDown();
    }

    /** Channel 1 arrives 200 samples after channel 0 everywhere: the calibration shifts channel 0's
        responses. Set as the measurement job sets them, under the document's lock. */
    void storeResponses()
    {
        const juce::ScopedLock lock(document->mutex);
        for (const std::uint32_t c : {0u, 1u})
        {
            const auto response = responseFrom(c == 0 ? 300 : 500);
            for (const auto& [id, m] : document->measurements)
                ovrintoolbox::assignVector(m->channels.at(c)->qvimpresp, response.data(), responseLength);
            // The channel's average gets the same response as its measurements, so both show the
            // same 200 samples between the channels.
            ovrintoolbox::assignVector(document->chdata.at(c)->avgQVImpResp, response.data(), responseLength);
        }
    }

    OvrinDocument::Ptr document{new OvrinDocument()};
};

TEST_P(CalibrationWhileReading, ShiftsTheResponsesUnderTheDocumentsLock)
{
    // The job runs on a thread of its own, as on the pool; the reader reads until it is done.
    std::atomic<bool> done{false};
    std::thread worker(
        [this, &done]
        {
            for (int round = 0; round < 8; ++round)
            {
                // The responses are stored afresh in each round, because after a run the channels
                // are already aligned and the next one would have nothing to shift.
                storeResponses();
                DelayAndGainCalibrationJob job(noDspJobGroup, document);
                EXPECT_EQ(job.run(), ovrintoolbox::OK);
            }
            // EXPECT_EQ does not leave the lambda on a failure, so the flag is set even then and
            // the reading loop ends.
            done = true;
        });
    while (!done.load())
        GetParam().read(*document);
    worker.join();

    // The calibration did shift: channel 0 now starts with channel 1.
    const juce::ScopedLock lock(document->mutex);
    // The second measurement is looked at, which shows that the shift was not limited to the
    // first.
    const auto& shifted = document->measurements.at(1)->channels.at(0)->qvimpresp;
    ASSERT_EQ(shifted.size, responseLength);
    // Channel 0 began at 300, so sample 450 was inside its tone before the shift; it is zero only
    // once the start has moved to about 500.
    EXPECT_EQ(shifted.items[450], 0.0f);
    // Sample 520 lies 20 samples into the moved tone, where the sine is 0.5, so a response that
    // was merely blanked would fail here.
    EXPECT_NE(shifted.items[520], 0.0f);
    // 200 samples at 48000 Hz are 4.17 ms.
    EXPECT_GT(document->chdata.at(0)->delayCorrection_ms, 4.0f);
}

INSTANTIATE_TEST_SUITE_P(Readers, CalibrationWhileReading,
                         ::testing::Values(Reader{"Proxy",
                                                  [](OvrinDocument&)
                                                  {
                                                      ovrin::DataProxy::getInstance()->refreshChannels();
                                                  }},
                                           Reader{"Save",
                                                  [](OvrinDocument& document)
                                                  {
                                                      // The project is written to memory from a snapshot,
                                                      // so the test leaves no file behind and repeats the
                                                      // save as often as the job's duration allows.
                                                      juce::MemoryOutputStream out;
                                                      const auto written = ovrin::projectfile::writeProject(
                                                          document.takeSnapshot(), out, nullptr);
                                                      EXPECT_TRUE(written.wasOk())
                                                          << written.getErrorMessage();
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
