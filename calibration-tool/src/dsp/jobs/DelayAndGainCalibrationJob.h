#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

#include <map>
#include <optional>

/**
    The last job of the optimisation chain: from the quick-validation responses of measurement
    position 0, the channels' targets and the normalisation gains and delays stored with position 0,
    it computes every channel's gain correction (all channels at the same level over their targets,
    none above 0 dB) and delay correction (all arriving with the latest one) and stores them in the
    channels' ChannelData; then it shifts the quick-validation responses of every position and the
    averaged ones by the onsets it found. Overrides are neither read nor changed. Runs alone in its
    group; queue it on the DspJobManager's pool.
*/
class DelayAndGainCalibrationJob : public DspJob<DelayAndGainCalibrationJob>
{
public:
    DelayAndGainCalibrationJob(std::uint64_t group, ovrin::OvrinDocument::Ptr document);

    /** Worker thread. 0, or the code of the first failing step; after a failure, and without a
        measurement position 0, every channel's corrections are 0 (an error, so export stays locked).
        A channel whose level cannot be measured (a silent response) is recorded as that channel's
        error (147) in the group instead. Progress goes to the group's task as a fraction from 0 to 1. */
    ovrintoolbox::ERR_CODE run() override;

private:
    ovrintoolbox::ERR_CODE calibrate(std::map<unsigned, float>& gainCal, std::map<unsigned, float>& delayCal,
                                     std::optional<unsigned>& failedChannel);
    void reportProgress(int stepsDone, int stepCount) const;
    /** Shifts the quick-validation responses of channels 0 .. n-1 at position id by the onsets, in
        place under the document's lock. Worker thread. */
    ovrintoolbox::ERR_CODE shiftQuickValidationResponses(std::uint32_t id, std::uint32_t n,
                                                         std::map<unsigned, int>& onsets);
    /** The same for the channels' averaged quick-validation responses. */
    ovrintoolbox::ERR_CODE shiftAveragedQuickValidationResponses(std::uint32_t n,
                                                                 std::map<unsigned, int>& onsets);
    void storeCorrections(const std::map<unsigned, float>& gainCal,
                          const std::map<unsigned, float>& delayCal);

    const ovrin::OvrinDocument::Ptr document;
};
