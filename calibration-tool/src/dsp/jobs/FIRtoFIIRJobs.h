#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

#include <utility>
#include <vector>

/** Which FIR of a rate a conversion job turns into FIIR form. */
enum class FiirConversionKind
{
    mixedPhase,
    minPhase
};

/** The FIR taps and IIR sections of the device's FIIR topology at rate, as the conversion takes
    them: the default taps and 30 sections where the topology has no record there. */
std::pair<int, int> fiirLayout(const ovrin::OvrinDocument& document, std::uint32_t rate);

/** How much room a channel's FIRs at one rate leave a delay override that is precomputed into
    them: the device's FIR taps against the later of the two FIRs' main impulses. */
struct PrecomputeRoom
{
    std::uint32_t rate = 0;
    /** The FIR taps the device's FIIR topology takes at the rate. */
    int taps = 0;
    /** The tap of the later main impulse (largest magnitude) of the rate's FIRs, without overrides. */
    int peak = 0;

    /** Whether a delay override of delayMs keeps the main impulse within the taps, the delay
        counted in whole samples as the conversion counts it. */
    bool holds(float delayMs) const;
    /** The longest delay override in steps of 0.1 ms that holds; below 0 when the main impulse
        lies at or past the taps without any. */
    float longestDelayMs() const;
};

/**
    Converts one channel's mixed-phase or minimum-phase FIR at one rate into FIIR form with the
    device's FIIR topology (its FIR taps and IIR sections at the rate; 30 sections and the default
    taps when the topology has no record there) and stores the filter object. With the document's
    gainDelayInFilter set, the channel's gain and delay overrides are applied to the FIR first.
    A document without the "FIIR" topology needs no conversion: the job stores nothing, removes the
    rate's earlier object of that kind and succeeds.

    Only a filter that stands for its FIR is stored. Whatever happens otherwise, the rate's
    previous object of that kind is removed, so that nothing can be sent as if it were this FIR, and
    the group gets a reason that names the channel and the rate and says what the user can do:
    - a missing FIR (FIR2FIIR_INVALID_INPUT);
    - a FIR whose main impulse lies at or past the device's FIR taps, whatever moved it there (a
      delay override, or a design for a device with longer FIRs), which the IIR sections cannot
      hold (FIR2FIIR_INVALID_INPUT, checked before converting);
    - a failing conversion (the code of fir2fiir);
    - a result that departs from its FIR in a way no sound conversion on a device of this many
      sections does (judgeFiirConversion: its 1/6-octave magnitude from the channel's target low
      limit to fiirBandHighestHz, its broadband offset and its response error;
      FIR2FIIR_INVALID_INPUT).
    Where the device's section count or taps are the cause, the reason says so and that another
    Optimize makes the same filter. A filter that departs more than fiirUsualBounds, as close as
    the device's sections and taps allow, is stored with a remark (FiltersForSampleRate), which
    is logged; any later conversion or removal of that filter clears it.
*/
class FIRtoFIIRJobBase
{
public:
    /** The FIR as it is converted: the stored FIR with the overrides applied. Empty when the rate
        holds no FIR. Any thread; reads the document under its lock. */
    static std::vector<float> firWithOverrides(ovrin::OvrinDocument& document, std::uint32_t channel,
                                               std::uint32_t rate, FiirConversionKind kind);

    /** The lowest frequency the check follows the channel's FIRs from: the channel's target low
        limit (the design corrects from there) when it lies below fiirBandLowestHz, else that. Any
        thread; reads the document under its lock. */
    static double checkedLowestHz(const ovrin::OvrinDocument& document, std::uint32_t channel);

    /** The room of the channel's FIRs at each rate they are converted at (the project rate and the
        filter-design rates) that holds one, ascending; empty when the document has no "FIIR"
        topology. Any thread; reads the document under its lock. */
    static std::vector<PrecomputeRoom> precomputeRoom(ovrin::OvrinDocument& document, std::uint32_t channel);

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
