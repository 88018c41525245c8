#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

/**
    Derives an automatic target curve for every channel group of the filter-design page
    (GroupsHolder::getGroups of the DataProxy) from the channels' averaged spectra and stores it as
    the channels' targets. The limit hint comes from the feature table. Queue it on the DspJobManager's
    pool after the channel-data group has ended.
*/
class AutoTargetJob : public DspJob<AutoTargetJob>
{
public:
    AutoTargetJob(std::uint64_t group, ovrin::OvrinDocument::Ptr document);

    /** Worker thread. 0, or the code of createAutoTarget for the first failing group (140 to 142);
        groups handled before keep their new targets. */
    ovrintoolbox::ERR_CODE run() override;

private:
    const ovrin::OvrinDocument::Ptr document;
};
