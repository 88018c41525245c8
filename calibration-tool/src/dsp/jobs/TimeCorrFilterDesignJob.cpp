/*
 * Works out how long a channel's time-correction FIR may be, searches the excess-phase zeros for
 * that length and leaves both, with the design parameters, in the channel's serverInputData.
 * runChannel drives the two static helpers: the rate list from the first bounds the length in the
 * second, and that length then goes into the search. The document's mutex is held while the old
 * filters are cleared and again while the outcome is stored, but not during the search between
 * them.
 */
#include "dsp/jobs/TimeCorrFilterDesignJob.h"

#include "dsp/jobs/ChannelResponses.h"
#include "dsp/toolbox/ExcessPhaseZeros.h"
#include "utils/settings/SettingKeys.h"

#include <algorithm>

using namespace ovrintoolbox;

TimeCorrFilterDesignJob::TimeCorrFilterDesignJob(std::uint64_t group, std::uint32_t channelIndex,
                                                 ovrin::OvrinDocument::Ptr doc)
    : DspChannelJob<TimeCorrFilterDesignJob>(group, "TimeCorrFilterDesignJob", channelIndex),
      document(std::move(doc))
{
}

std::vector<std::uint32_t>
TimeCorrFilterDesignJob::designRatesWithProjectRate(const ovrin::OvrinDocument& document)
{
    auto rates = document.getFilterDesignRates();
    const std::uint32_t fs = document.srPlay.get();
    if (std::find(rates.begin(), rates.end(), fs) == rates.end())
    {
        rates.push_back(fs);
        std::sort(rates.begin(), rates.end());
    }
    return rates;
}

float TimeCorrFilterDesignJob::timeCorrectionLengthMs(const ovrin::OvrinDocument& document,
                                                      const std::vector<std::uint32_t>& rates,
                                                      double marginMs)
{
    float length = 1000.0f;
    for (const auto rate : rates)
    {
        // The FIIR tap count decides where there is one; the FIR count is asked for only when the
        // first lookup gives -1.
        int taps = document.getTopologyParameter("FIIR", rate, "NbrOfFIRTaps", 2000);
        if (taps == -1)
            taps = document.getTopologyParameter("FIR", rate, "NbrOfFIRTaps", 20000);
        if (taps == -1 || rate == 0)
            continue; // a rate with neither topology does not shorten the filter
        // With 2000 taps at 48000 Hz and a margin of 4.5 ms the candidate is 41.67 - 4.5 = 37.17
        // ms. The same taps at 96000 Hz leave 16.33 ms, so the higher rate then decides.
        const float candidate =
            static_cast<float>(static_cast<unsigned>(taps)) / static_cast<float>(rate) * 1000.0f -
            static_cast<float>(marginMs);
        // Once the length has dropped to 1 ms it stays there, because a later candidate of 1 ms or
        // more cannot raise the minimum.
        length = candidate < 1.0f ? 1.0f : std::min(length, candidate);
    }
    return length;
}

ERR_CODE TimeCorrFilterDesignJob::runChannel(std::uint32_t c)
{
    const ChannelResponses responses(*document, c);
    const bool subwoofer = document->isSubwoofer(c);
    const int fs = static_cast<int>(document->srPlay.get());
    const auto rates = designRatesWithProjectRate(*document);
    const double margin = jobsettings::real(settingkeys::timeCorrFIRSafetyMarginMs, 4.5);
    const float tolerance =
        static_cast<float>(jobsettings::real(settingkeys::dBMagnDeviationFromAllPassTolerance, 0.5));
    const bool onlyFirst = jobsettings::flag(settingkeys::onlyFirstImpRespForTimeCorrFilterDesign, false);
    const float lengthMs = timeCorrectionLengthMs(*document, rates, margin);

    auto& filters = document->getChannelFilters(c);
    {
        const juce::ScopedLock lock(document->mutex);
        for (const auto rate : rates)
            filters.setTimeCorrFIR(rate, nullptr);
    }

    // The zeros are searched in the average over the positions, so they are read aligned to the first:
    // positions a few samples apart would cancel the top octaves of the average.
    std::vector<cplxZeroPolarForm> zeros;
    bool reverseSign = false;
    std::vector<std::vector<float>> aligned;
    ERR_CODE code = responses.alignedCopies(fs, subwoofer, aligned);
    if (code == OK)
    {
        // These pointers lead into the vectors of aligned, which must stay alive and keep their
        // sizes until the search has returned.
        std::vector<float*> imps;
        for (auto& response : aligned)
            imps.push_back(response.data());
        code = excessPhaseZerosForTimeCorrFilter(imps.data(), responses.count(), responses.length, fs, zeros,
                                                 reverseSign, lengthMs, tolerance, 0.1f * lengthMs, onlyFirst,
                                                 subwoofer);
    }
    const juce::ScopedLock lock(document->mutex);
    if (code != OK)
    {
        // The other fields may still hold an earlier design, so whoever reads the record has to
        // look at isValid first.
        filters.serverInputData.isValid = false;
        return code;
    }
    SingleChannelServerComputationInputData record;
    record.desiredSampleRates = rates;
    record.excessPhaseZeros = std::move(zeros);
    record.reverseSign = reverseSign;
    record.sampleRate = static_cast<std::uint32_t>(fs);
    record.filterLengthMs = lengthMs;
    record.winLengthMs = 0.1f * lengthMs;
    record.magnDistThreshold = 1.5f * tolerance;
    record.isValid = true;
    filters.serverInputData = std::move(record);
    return OK;
}
