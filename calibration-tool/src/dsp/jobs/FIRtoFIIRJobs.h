#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

#include <vector>

/** Which FIR of a rate a conversion job turns into FIIR form. */
enum class FiirConversionKind
{
    mixedPhase,
    minPhase
};

/**
    Converts one channel's mixed-phase or minimum-phase FIR at one rate into FIIR form with the
    device's FIIR topology (its FIR taps and IIR sections at the rate; 30 sections and the default
    taps when the topology has no record there) and stores the filter object. With the document's
    gainDelayInFilter set, the channel's gain and delay overrides are applied to the FIR first.
    A document without the "FIIR" topology needs no conversion: the job stores nothing and succeeds.
    On a failure of the conversion the rate's previous object stays. A conversion that would not
    stand for its FIR is refused with FIR2FIIR_INVALID_INPUT and a reason for the group that names
    the channel, the rate and the delay override, and the rate's previous object of that kind is
    removed: a delay override that moves the FIR's main impulse past the FIR taps, or a result whose
    impulse response differs from the FIR by more than fiirResponseErrorLimitDb of its energy.
*/
class FIRtoFIIRJobBase
{
public:
    /** The FIR as it is converted: the stored FIR with the overrides applied. Empty when the rate
        holds no FIR. Any thread; reads the document under its lock. */
    static std::vector<float> firWithOverrides(ovrin::OvrinDocument& document, std::uint32_t channel,
                                               std::uint32_t rate, FiirConversionKind kind);

    /** The conversion itself; queues the channel's QuickValidJob after a mixed-phase conversion at
        the project rate. Worker thread. */
    static ovrintoolbox::ERR_CODE convert(std::uint64_t group, std::uint32_t channel,
                                          const ovrin::OvrinDocument::Ptr& document, std::uint32_t rate,
                                          FiirConversionKind kind);
};

/** The conversion of one kind of FIR as a job of the pool; the two kinds are the two classes below. */
template <FiirConversionKind kind> class FIRtoFIIRJob : public DspChannelJob<FIRtoFIIRJob<kind>>
{
public:
    FIRtoFIIRJob(std::uint64_t group, std::uint32_t channelIndex, ovrin::OvrinDocument::Ptr doc,
                 std::uint32_t sampleRate)
        : DspChannelJob<FIRtoFIIRJob<kind>>(group,
                                            kind == FiirConversionKind::mixedPhase ? "FIRtoFIIRMixedPhaseJob"
                                                                                   : "FIRtoFIIRMinPhaseJob",
                                            channelIndex),
          document(std::move(doc)), rate(sampleRate)
    {
    }

    /** Worker thread. 0, or the code of fir2fiir (96 to 107); FIR2FIIR_INVALID_INPUT also for a
        refused conversion. */
    ovrintoolbox::ERR_CODE runChannel(std::uint32_t channelIndex) override
    {
        return FIRtoFIIRJobBase::convert(this->groupId, channelIndex, document, rate, kind);
    }

    const ovrin::OvrinDocument::Ptr document;
    const std::uint32_t rate;
};

/** The conversion of the mixed-phase FIR; at the project rate it then queues the QuickValidJob. */
using FIRtoFIIRMixedPhaseJob = FIRtoFIIRJob<FiirConversionKind::mixedPhase>;

/** The conversion of the minimum-phase FIR. */
using FIRtoFIIRMinPhaseJob = FIRtoFIIRJob<FiirConversionKind::minPhase>;
