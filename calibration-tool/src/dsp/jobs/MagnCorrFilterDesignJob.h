#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

/**
    Designs one channel's magnitude correction: a minimum-phase FIR per rate (the project rate and
    every filter-design rate) from the channel's responses and target, and the mixed-phase FIR (the
    minimum-phase FIR convolved with the rate's time-correction FIR) where a time-correction FIR
    exists; then queues the FIR-to-FIIR conversions in the same group.

    Every rate is designed before anything is stored or queued, so a failure at any rate stores
    nothing, clears the channel's minimum- and mixed-phase FIRs, and no conversion of this run can
    be reading a FIR while it is cleared. A FIR that is cleared (a failure, or a rate without a
    time-correction FIR) takes its FIIR filters with it, so that none is sent for a FIR that is
    gone. Queue it on the DspJobManager's pool.
*/
class MagnCorrFilterDesignJob : public DspChannelJob<MagnCorrFilterDesignJob>
{
public:
    MagnCorrFilterDesignJob(std::uint64_t group, std::uint32_t channel, ovrin::OvrinDocument::Ptr document);

    /** Worker thread. 0, or the code of designMinPhaseFilters, fftfiltInto or applyHalfWindow. */
    ovrintoolbox::ERR_CODE runChannel(std::uint32_t channel) override;

private:
    const ovrin::OvrinDocument::Ptr document;
};
