#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

/**
    Predicts what the listener gets from one channel's new filter: the mixed-phase FIIR filter of the
    project rate is run over each position's measured response (aligned in time as the channel data
    aligns them) and added to its spectrum, and over
    the averages; the corrected responses and spectra are stored for the charts (qvimpresp,
    qvspectrum of every position, avgQVImpResp, avgQVSpectrum of the channel data), and the filter's
    own impulse response and spectrum with the rate's filters. Queued by the mixed-phase conversion
    at the project rate.
*/
class QuickValidJob : public DspChannelJob<QuickValidJob>
{
public:
    QuickValidJob(std::uint64_t group, std::uint32_t channel, ovrin::OvrinDocument::Ptr document);

    /** Worker thread. 0, 138, 139, 120, 121, a time-alignment code or a kernel's code; the filter's responses
       stored before a failure of the validation stay. */
    ovrintoolbox::ERR_CODE runChannel(std::uint32_t channel) override;

    /** The number of filter-design rates of the current project document. */
    virtual int getNumberOfFilterDesignRates();

private:
    const ovrin::OvrinDocument::Ptr document;
};
