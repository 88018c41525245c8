/*
 * Calibrates gain and delay between the channels and stores both corrections with the channel
 * data. Position 0 supplies the responses for the two calibrations; the onsets found there then
 * shift the quick validation responses of every position and their averages. Gain and delay have
 * to be computed before the shifts, because they read the same responses that are shifted in
 * place. The corrections are written at the end of each run, as zeros after a failure.
 */
#include "dsp/jobs/DelayAndGainCalibrationJob.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/jobs/GainDelayCalibration.h"
#include "dsp/toolbox/MeasurementAnalysis.h"
#include "dsp/toolbox/TargetCurve.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "utils/tasks/TaskManager.h"
#include "utils/text/FloatArrayText.h"

#include <algorithm>
#include <new>

using namespace ovrintoolbox;

namespace
{
constexpr float subwooferLift = 10.0f;

/** The delay stored with channel c at position id, 0 when there is none. Document lock held. */
int storedDelay(const ovrin::OvrinDocument& document, std::uint32_t id, std::uint32_t c)
{
    const auto position = document.measurements.find(id);
    if (position == document.measurements.end() || position->second == nullptr)
        return 0;
    const auto record = position->second->channels.find(c);
    return record != position->second->channels.end() && record->second != nullptr ? record->second->delay
                                                                                   : 0;
}
} // namespace

DelayAndGainCalibrationJob::DelayAndGainCalibrationJob(std::uint64_t group, ovrin::OvrinDocument::Ptr doc)
    : DspJob<DelayAndGainCalibrationJob>(group, "DelayAndGainCalibrationJob"), document(std::move(doc))
{
}

ERR_CODE DelayAndGainCalibrationJob::run()
{
    std::map<unsigned, float> gainCal, delayCal;
    std::optional<unsigned> failedChannel;
    const ERR_CODE code = calibrate(gainCal, delayCal, failedChannel);
    // Empty maps make storeCorrections write 0 for each channel that has data, so neither partial
    // results nor values of an earlier run remain.
    if (code != OK)
        gainCal.clear(), delayCal.clear();
    storeCorrections(gainCal, delayCal);
    // Only the gain calibration can name a channel. Its error is recorded for that channel and the
    // job itself returns OK; an error without a channel becomes the job's own result.
    if (code != OK && failedChannel)
    {
        recordDspJobError(groupId, code, *failedChannel);
        return OK;
    }
    return code;
}

void DelayAndGainCalibrationJob::reportProgress(int stepsDone, int stepCount) const
{
    // The group number doubles as the task id, so a job outside a group has no task to update.
    if (groupId == noDspJobGroup)
        return;
    try
    {
        TaskManager::getInstance()->updateTask(
            static_cast<std::uint32_t>(groupId),
            std::clamp(static_cast<float>(stepsDone) / stepCount, 0.0f, 1.0f));
    }
    catch (const TaskCancelledException&)
    {
        // The calibration is short and leaves consistent results: it finishes.
    }
}

ERR_CODE DelayAndGainCalibrationJob::shiftQuickValidationResponses(std::uint32_t id, std::uint32_t n,
                                                                   std::map<unsigned, int>& onsets)
{
    // The lock is held across the kernel call as well, because the map holds pointers into the
    // document and the responses change in place.
    const juce::ScopedLock lock(document->mutex);
    const auto position = document->measurements.find(id);
    if (position == document->measurements.end() || position->second == nullptr)
        return APPLYDELAYCALTOQVIMPS_INVALID_INPUT;
    std::map<unsigned, Vector<float>*> responses;
    // Channels without a record at this position are left out of the map; only a missing position
    // is an error.
    for (std::uint32_t c = 0; c < n; ++c)
        if (const auto m = position->second->channels.find(c);
            m != position->second->channels.end() && m->second != nullptr)
            responses[c] = &m->second->qvimpresp;
    return applyDelayCalToQvImps(&responses, &onsets);
}

ERR_CODE DelayAndGainCalibrationJob::shiftAveragedQuickValidationResponses(std::uint32_t n,
                                                                           std::map<unsigned, int>& onsets)
{
    const juce::ScopedLock lock(document->mutex);
    std::map<unsigned, Vector<float>*> averages;
    for (std::uint32_t c = 0; c < n; ++c)
    {
        const auto record = document->chdata.find(c);
        // Unlike at the single positions, a channel without averaged data is an error here.
        if (record == document->chdata.end() || record->second == nullptr)
            return APPLYDELAYCALTOQVIMPS_INVALID_INPUT;
        averages[c] = &record->second->avgQVImpResp;
    }
    return applyDelayCalToQvImps(&averages, &onsets);
}

void DelayAndGainCalibrationJob::storeCorrections(const std::map<unsigned, float>& gainCal,
                                                  const std::map<unsigned, float>& delayCal)
{
    const juce::ScopedLock lock(document->mutex);
    const std::uint32_t n = document->channels.raw();
    for (std::uint32_t c = 0; c < n; ++c)
    {
        const auto found = document->chdata.find(c);
        if (found == document->chdata.end() || found->second == nullptr)
            continue;
        const auto gain = gainCal.find(c);
        const auto delay = delayCal.find(c);
        // A channel absent from the maps gets 0 rather than keeping its old value.
        found->second->gainCorrection_dB = gain != gainCal.end() ? gain->second : 0.0f;
        found->second->delayCorrection_ms = delay != delayCal.end() ? delay->second : 0.0f;
    }
    document->markModified();
}

ERR_CODE DelayAndGainCalibrationJob::calibrate(std::map<unsigned, float>& gainCal,
                                               std::map<unsigned, float>& delayCal,
                                               std::optional<unsigned>& failedChannel)
{
    const auto ids = document->getMeasurementIds();
    // Without the main position nothing can be calibrated: an error, so the export stays locked.
    if (std::find(ids.begin(), ids.end(), 0u) == ids.end())
        return GAINCALIBRATION_INVALID_INPUT;
    const int fs = static_cast<int>(document->srPlay.get());
    const std::uint32_t n = document->channels.get();
    // The three extra steps are gain, delay and the averaged responses. With 5 positions there are
    // 8 steps: 1 and 2 for the calibrations, 3 to 7 for the positions and 8 for the averages.
    const int stepCount = static_cast<int>(ids.size()) + 3;
    const bool dump = jobsettings::dataDump();

    std::map<unsigned, CalibrationChannel> channels;
    std::vector<ovrin::MultiChannelMeasurement::Ptr> held;
    std::vector<float> gains, bulkDelays;
    try
    {
        // All inputs are collected under one lock, so they describe the same state of the
        // document. The delays for the dump are read here too, as storedDelay needs the lock,
        // while the files are written after its release.
        const juce::ScopedLock lock(document->mutex);
        const auto main = document->measurements.at(0);
        if (main == nullptr)
            return GAINCALIBRATION_INVALID_INPUT;
        // The response pointers collected below are used after the lock is released; this
        // reference keeps the position that owns them alive.
        held.push_back(main);
        for (std::uint32_t c = 0; c < n; ++c)
        {
            CalibrationChannel ch;
            if (const auto t = document->chtargets.find(c); t != document->chtargets.end())
                ch.target = t->second;
            ch.isSubwoofer = document->isSubwoofer(c);
            // A channel without a record at position 0 still enters the map, with its response
            // fields left at their defaults, and the kernels decide what to do with it.
            if (const auto m = main->channels.find(c); m != main->channels.end() && m->second != nullptr)
            {
                ch.response = m->second->qvimpresp.items;
                ch.responseLength = m->second->qvimpresp.size;
                ch.gain = m->second->gain;
                ch.delay = m->second->delay;
            }
            gains.push_back(ch.gain.value_or(0.0f));
            if (dump)
                for (const auto id : ids)
                    bulkDelays.push_back(static_cast<float>(storedDelay(*document, id, c)));
            channels[c] = ch;
        }
    }
    catch (const std::bad_alloc&)
    {
        return GAINCALIBRATION_MEM_ALLOC_ERR;
    }

    if (dump)
    {
        const size_t perChannel = ids.size();
        for (std::uint32_t c = 0; c < n; ++c)
        {
            // The delays lie channel by channel: with 3 positions, those of channel 2 start at
            // index 6.
            dumpFloatsToTextFile("bulkDelays_Ch" + juce::String(c), bulkDelays.data() + c * perChannel,
                                 perChannel);
            if (channels[c].target)
            {
                float* values = nullptr;
                int count = 0;
                targetParamsToArray(&values, &count, &*channels[c].target);
                // The array returned by the kernel is owned from here on and is freed at the end
                // of the block, after the dump.
                OtbPtr<float> owner(values);
                if (values != nullptr)
                    dumpFloatsToTextFile("target_ch" + juce::String(c), values, static_cast<size_t>(count));
            }
        }
        dumpFloatsToTextFile("NormFactorsMicPos0", gains.data(), gains.size());
    }

    // A single channel has no other to be matched to, so both corrections are 0 and its responses
    // are not shifted.
    if (n == 1)
    {
        gainCal[0] = 0.0f;
        delayCal[0] = 0.0f;
    }
    else
    {
        if (const ERR_CODE code = gainCalibration(channels, fs, gainCal, &failedChannel); code != OK)
            return code;
        reportProgress(1, stepCount);

        // The lift is applied only to systems of at least three channels that are not marked as
        // custom.
        if (n >= 3 && !document->customSystem.get())
        {
            int subwoofer = -1;
            for (const auto& [c, ch] : channels)
                if (ch.isSubwoofer)
                    subwoofer = static_cast<int>(c);
            if (subwoofer >= 0)
            {
                float& sub = gainCal[static_cast<unsigned>(subwoofer)];
                sub += subwooferLift;
                if (sub > 0.0f)
                {
                    // The excess is copied first because sub refers to an entry that the loop
                    // itself changes. Lowering all channels by the same amount keeps their
                    // relation: gains of -3, -2 and -4 dB with the third as subwoofer become -3,
                    // -2 and 6, then -9, -8 and 0, so the lift leaves the subwoofer at no more
                    // than 0 dB.
                    const float excess = sub;
                    for (auto& [c, value] : gainCal)
                        value -= excess;
                }
            }
        }

        std::map<unsigned, int> onsets, totals;
        if (const ERR_CODE code = delayCalibration(channels, fs, delayCal, onsets, totals); code != OK)
            return code;
        reportProgress(2, stepCount);

        // The responses are shifted in place under the document's lock, which the proxy, the
        // filter-set XML and the save take to read them.
        int step = 3;
        // The onsets from position 0 are applied to every position, so differences between the
        // positions are not evened out. The lock is taken anew for each one, which lets readers in
        // between.
        for (const auto id : ids)
        {
            if (const ERR_CODE code = shiftQuickValidationResponses(id, n, onsets); code != OK)
                return code;
            reportProgress(step++, stepCount);
        }
        if (const ERR_CODE code = shiftAveragedQuickValidationResponses(n, onsets); code != OK)
            return code;
        reportProgress(stepCount, stepCount);
    }

    if (dump)
    {
        std::vector<float> gainValues, delayValues;
        for (std::uint32_t c = 0; c < n; ++c)
        {
            // Indexing adds a 0 for a channel the kernels left out, the same value
            // storeCorrections would write for it.
            gainValues.push_back(gainCal[c]);
            delayValues.push_back(delayCal[c]);
        }
        dumpFloatsToTextFile("gainCalValues", gainValues.data(), gainValues.size());
        dumpFloatsToTextFile("delayCalValues", delayValues.data(), delayValues.size());
    }
    return OK;
}
