#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

/**
    Rebuilds one channel's averaged results over all measurement positions: the mean power spectrum
    (smoothed, in dB) and the mean of the responses aligned in time to position 0; stores them as the
    channel's ChannelData and queues the channel's TimeCorrFilterDesignJob in the same group.

    The alignment works on copies: the stored responses and delays of the positions are never
    changed, so a rebuild gives the same result however often it runs. A response shorter than the
    others limits the length every position is read with.

    Construct on the message thread (or a worker of the same group) and queue it on the
    DspJobManager's pool; the chain creates one per channel in one group.
*/
class CreateChannelDataJob : public DspChannelJob<CreateChannelDataJob>
{
public:
    CreateChannelDataJob(std::uint64_t group, std::uint32_t channel, ovrin::OvrinDocument::Ptr document);

    /** Worker thread. 0, or 118, 119, 62, 64 to 68, 144 or a kernel's code; on failure the channel
        has no ChannelData and no time-correction job was queued. */
    ovrintoolbox::ERR_CODE runChannel(std::uint32_t channel) override;

    /** The hand-over after a successful run, called on the worker: queues the channel's next stage.
        By default the channel's TimeCorrFilterDesignJob in the same group. Returns the previous one. */
    using FollowUp =
        std::function<void(std::uint64_t group, std::uint32_t channel, const ovrin::OvrinDocument::Ptr&)>;
    static FollowUp setFollowUp(FollowUp followUp);

private:
    ovrintoolbox::ERR_CODE build(std::uint32_t channel);

    const ovrin::OvrinDocument::Ptr document;
};
