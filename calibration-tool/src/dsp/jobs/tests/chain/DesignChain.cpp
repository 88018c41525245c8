/*
 * Builds the input of the filter design from simulated room responses and drives the design jobs
 * over it. The responses are cut, normalised and stored in a document, which then carries
 * everything from stage to stage: each job group reads what earlier ones left there and adds its
 * own results. Measurements, device topology and channel groups therefore have to be set before
 * the stages run. Job groups go through the shared DspJobManager, and the caller's thread runs the
 * message loop until each has reported back, so no two stages overlap. Errors are collected per
 * stage and do not stop the later ones.
 */
#include "DesignChain.h"

#include "dsp/jobs/AutoTargetJob.h"
#include "dsp/jobs/CreateChannelDataJob.h"
#include "dsp/jobs/DelayAndGainCalibrationJob.h"
#include "dsp/jobs/MagnCorrFilterDesignJob.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/Biquad.h"
#include "dsp/toolbox/ImpulseSpectrum.h"
#include "dsp/toolbox/SpectrumShaping.h"
#include "dsp/toolbox/TimeCorrectionFir.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/proxy/DataProxy.h"
#include "utils/testsupport/MessageLoop.h"

#include <velumo_io/testing/FakeDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

using namespace ovrintoolbox;

namespace designchain
{
namespace
{

// Returns -1 when no sample from the given index on reaches the level, which includes an empty
// vector. The comparison includes equality, so a level of 0 matches the very first sample looked
// at.
int firstAtLeast(const std::vector<float>& x, float level, int from = 0)
{
    for (int i = from; i < static_cast<int>(x.size()); ++i)
        if (std::abs(x[i]) >= level)
            return i;
    return -1;
}

/** The onset as the impulse-response job finds it (0.2 and 0.07 of the peak; the subwoofer at 0.07
    of its 500 Hz low-passed copy). */
int findOnset(const std::vector<float>& response, int fs, bool subwoofer)
{
    if (subwoofer)
    {
        // The threshold is taken from the filtered copy's own peak, because the low-pass changes
        // the level. The found index includes the filter's delay, and the caller's response stays
        // unfiltered.
        auto copy = response;
        auto lowPass = BiquadSection::lowPass(2.0f * std::numbers::pi_v<float> * 500.0f / fs, 0.7071f);
        lowPass.processForward(copy.data(), static_cast<int>(copy.size()));
        float peak = 0.0f;
        for (float v : copy)
            peak = std::max(peak, std::abs(v));
        return firstAtLeast(copy, 0.07f * peak);
    }
    float peak = 0.0f;
    for (float v : response)
        peak = std::max(peak, std::abs(v));
    // The higher threshold picks the rise, then the walk back finds where it began. With a peak of
    // 1.0 and samples 0.01, 0.05, 0.1, 0.3, 1.0, j is 3 and the walk stops at index 1, the first
    // going backwards at or below 0.07.
    const int j = firstAtLeast(response, 0.2f * peak);
    for (int k = j; k >= 1; --k)
        if (std::abs(response[k]) <= 0.07f * peak)
            return k;
    // Reached when nothing before the rise is quiet enough; index 0 is not tested by the loop, so
    // a response that starts loud keeps j.
    return j;
}

/** The record of one channel at one position. */
ovrin::ChannelMeasurement* measure(const std::vector<float>& response, int fs, bool subwoofer)
{
    const int length = fs / 2;                        // "ImpulseResponseLenMs" 500
    const int spectrumBins = nextFftSize(fs) / 2 + 1; // "ApproxPowerSpectrumResolHz" 1
    // This is negative when the onset lies less than 10 ms into the response. At 48 kHz an onset
    // at sample 300 gives 300 - 480 = -180, so the first 180 samples of the cut stay zero, as do
    // those past the response's end.
    const int start = findOnset(response, fs, subwoofer) - static_cast<int>(fs * 0.01f + 0.5f);
    std::vector<float> cut(length, 0.0f);
    for (int i = 0; i < length; ++i)
        if (start + i >= 0 && start + i < static_cast<int>(response.size()))
            cut[i] = response[start + i];

    float* power = nullptr;
    EXPECT_EQ(imp2spectrum(cut.data(), length, &power, spectrumBins, false, true), OK);
    OtbPtr<float> powerOwner(power);
    // Normalised to the mean level over the channel's band.
    const double lo = subwoofer ? 20.0 : 100.0, hi = subwoofer ? 200.0 : 10000.0;
    // The mean is taken over decibel values, not over powers, so a few strong peaks do not
    // dominate it. The tiny addend keeps the logarithm finite for a bin of zero power.
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < spectrumBins; ++k)
    {
        const double f = k * (fs / 2.0) / (spectrumBins - 1);
        if (f >= lo && f <= hi)
        {
            sum += 10.0 * std::log10(power[k] + 1e-20);
            ++count;
        }
    }
    // The mean is a power level, and dividing by 20 rather than 10 turns it into an amplitude
    // factor. A mean of 6 dB gives g of about 2: the samples are divided by 2 and the powers by 4,
    // which brings the band's mean to 0 dB.
    const float g = static_cast<float>(std::pow(10.0, sum / count / 20.0));
    for (auto& v : cut)
        v /= g;
    for (int k = 0; k < spectrumBins; ++k)
        power[k] /= g * g;
    // Smoothing has to come before the conversion below, since it works on linear powers. Input
    // and output are the same buffer, the one powerOwner holds.
    EXPECT_EQ(octMagnSmooth(power, spectrumBins, &power, 0.0833333358f), OK);
    for (int k = 0; k < spectrumBins; ++k)
        power[k] = 10.0f * std::log10(power[k]);

    auto* record = new ovrin::ChannelMeasurement();
    assignVector(record->impresp, cut.data(), length);
    // The guard gives up the buffer here, so that it is not freed on return while the record uses
    // it.
    adoptVector(record->spectrum, powerOwner.release(), spectrumBins);
    record->gain = g;
    record->delay = start;
    record->sr = static_cast<uint32_t>(fs);
    return record;
}
} // namespace

void storeSimulatedMeasurements(ovrin::OvrinDocument& document, const simroom::SimulatedRoom& room, int fs,
                                const std::vector<std::uint32_t>& subwoofers)
{
    const auto channels = static_cast<std::uint32_t>(room.getNumChannels());
    // The rate, channel count and subwoofer marks come first, because the loop over the positions
    // reads the marks to choose the onset search and the normalising band.
    document.srPlay = static_cast<std::uint32_t>(fs);
    document.channels = channels;
    for (std::uint32_t c = 0; c < channels; ++c)
    {
        document.setChannelMapping(c, c, "Ch " + juce::String(c + 1));
        document.setSubwoofer(c, std::find(subwoofers.begin(), subwoofers.end(), c) != subwoofers.end());
    }
    for (int position = 0; position < room.getNumPositions(); ++position)
    {
        const auto responses = room.getImpulseResponses(position, fs, simroom::ResponseKind::Acoustic);
        ovrin::MultiChannelMeasurement::Ptr measurement = new ovrin::MultiChannelMeasurement(channels, false);
        for (std::uint32_t c = 0; c < channels; ++c)
            measurement->setChannel(c, measure(responses[c], fs, document.isSubwoofer(c)));
        document.setMeasurement(measurement, static_cast<std::uint32_t>(position));
    }
}

void setFiirTopology(ovrin::OvrinDocument& document,
                     const std::map<unsigned, std::pair<int, int>>& tapsAndSections)
{
    auto script = velumo_io::testing::typicalDeviceScript();
    // The typical script's own topologies are dropped, so the device offers just the given rates.
    // An entry of 48000 with 2000 taps and 30 sections becomes
    // "NbrOfFIRTaps=2000;NbrOfIIRSections=30".
    script.topologies.clear();
    for (const auto& [rate, layout] : tapsAndSections)
        script.topologies["FIIR"][rate] = "NbrOfFIRTaps=" + std::to_string(layout.first) +
                                          ";NbrOfIIRSections=" + std::to_string(layout.second);
    velumo_io::testing::FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());
    document.queryDeviceTopologies(&device);
}

void setChannelGroups(const std::map<std::uint32_t, std::vector<std::uint32_t>>& groups)
{
    auto* proxy = ovrin::DataProxy::getInstance();
    // Channels missing from the map are not moved. The proxy is a process-wide instance, so the
    // grouping is not tied to one document.
    for (const auto& [group, members] : groups)
        for (const auto channel : members)
            proxy->moveChannelToGroup(group, channel);
}

DspJobErrors runStage(const juce::String& name, const std::function<void(std::uint64_t)>& queue,
                      int timeoutMs)
{
    auto* manager = DspJobManager::getInstance();
    bool done = false;
    DspJobErrors result;
    const auto id = manager->createTask(name);
    // The group is started before its jobs are queued, so the completion callback is in place by
    // the time the first job can end. The callback stores the errors before it sets done, which
    // ends the wait.
    manager->startGroup(
        id, nullptr,
        [&](std::uint32_t, void*, const DspJobErrors& errors)
        {
            result = errors;
            done = true;
        },
        1);
    queue(id);
    EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return done; }, timeoutMs)) << name;
    // After a time-out this is still empty, so an empty result means success only together with
    // the expectation above.
    return result;
}

ERR_CODE finaliseTimeCorrection(ovrin::OvrinDocument& document)
{
    for (const auto& [channel, filters] : document.getAllChannelFilters())
    {
        const auto record = filters->serverInputData;
        // A channel without a valid record is passed over without an error and gets no
        // time-correction FIR here.
        if (!record.isValid)
            continue;
        for (const auto rate : record.desiredSampleRates)
        {
            float* fir = nullptr;
            int length = 0;
            // A failure ends the whole run, but the FIRs stored before it stay in the document.
            if (const ERR_CODE code = timeCorrectionFir(record, rate, &fir, length); code != OK)
                return code;
            OtbPtr<float> owner(fir);
            const Vector<float> taps{length, fir};
            // Only the storing is done under the document's lock; the design before it works on a
            // copy of the record. The vector merely points at the taps, which owner frees at the
            // end of each pass.
            const juce::ScopedLock lock(document.mutex);
            filters->setTimeCorrFIR(rate, &taps);
        }
    }
    return OK;
}

std::map<juce::String, DspJobErrors> runDesignStages(const ovrin::OvrinDocument::Ptr& document,
                                                     std::map<juce::String, double>* stageSeconds)
{
    // The empty Finaliser tests as false in the other overload, which then uses
    // finaliseTimeCorrection.
    return runDesignStages(document, stageSeconds, {});
}

std::map<juce::String, DspJobErrors> runDesignStages(const ovrin::OvrinDocument::Ptr& document,
                                                     std::map<juce::String, double>* stageSeconds,
                                                     const Finaliser& finalise)
{
    std::map<juce::String, DspJobErrors> failures;
    const std::uint32_t channels = document->channels.get();
    // Runs one job group and files its errors only if there are some, so a stage without errors
    // has no entry in the map. The measured time covers queueing as well as waiting.
    auto stage = [&](const juce::String& name, const std::function<void(std::uint64_t)>& queue)
    {
        const auto start = std::chrono::steady_clock::now();
        auto errors = runStage(name, queue);
        if (stageSeconds != nullptr)
            (*stageSeconds)[name] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!errors.empty())
            failures[name] = std::move(errors);
    };
    auto* pool = DspJobManager::getInstance();
    stage("CreateChannelDataJob",
          [&](std::uint64_t id)
          {
              for (std::uint32_t c = 0; c < channels; ++c)
                  pool->addJob(new CreateChannelDataJob(id, c, document), true);
          });
    stage("AutoTargetJob", [&](std::uint64_t id) { pool->addJob(new AutoTargetJob(id, document), true); });
    {
        const auto start = std::chrono::steady_clock::now();
        // This step runs directly on the calling thread instead of as a job group, so it is timed
        // by hand, and its single code is filed under wholeJobChannel because it belongs to no one
        // channel.
        if (const ERR_CODE code = finalise ? finalise(document) : finaliseTimeCorrection(*document);
            code != OK)
            failures["TimeCorrFinalisation"][wholeJobChannel] = code;
        if (stageSeconds != nullptr)
            (*stageSeconds)["TimeCorrFinalisation"] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    stage("MagnCorrFilterDesignJob",
          [&](std::uint64_t id)
          {
              for (std::uint32_t c = 0; c < channels; ++c)
                  pool->addJob(new MagnCorrFilterDesignJob(id, c, document), true);
          });
    stage("DelayAndGainCalibrationJob",
          [&](std::uint64_t id) { pool->addJob(new DelayAndGainCalibrationJob(id, document), true); });
    return failures;
}

} // namespace designchain
