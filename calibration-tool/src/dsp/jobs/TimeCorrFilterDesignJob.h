#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

#include <vector>

/**
    Prepares one channel's time correction: decides how long its time-correction FIR may be on the
    current device, finds the excess-phase zeros of its responses (aligned in time as the channel
    data aligns them, ChannelResponses::alignedCopies) and stores them with the design
    parameters as the channel's serverInputData, the input of the time-correction finalisation. The
    channel's previous time-correction FIRs are cleared. Queue it on the DspJobManager's pool.
*/
class TimeCorrFilterDesignJob : public DspChannelJob<TimeCorrFilterDesignJob>
{
public:
    TimeCorrFilterDesignJob(std::uint64_t group, std::uint32_t channel, ovrin::OvrinDocument::Ptr document);

    /** Worker thread. The code of excessPhaseZerosForTimeCorrFilter; on failure isValid of the
        channel's serverInputData is false and the rest of the record is unchanged. */
    ovrintoolbox::ERR_CODE runChannel(std::uint32_t channel) override;

    /** The longest time-correction FIR in ms that every rate's topology takes, after the margin:
        1000 ms at most, 1 ms at least. */
    static float timeCorrectionLengthMs(const ovrin::OvrinDocument& document,
                                        const std::vector<std::uint32_t>& rates, double marginMs);

    /** The filter-design rates with the project rate added, ascending. */
    static std::vector<std::uint32_t> designRatesWithProjectRate(const ovrin::OvrinDocument& document);

private:
    const ovrin::OvrinDocument::Ptr document;
};
