#pragma once

#include "dsp/jobs/DspJob.h"
#include "model/OvrinDocument.h"

#include <map>
#include <vector>

/**
    Finishes the time correction of every channel: sends the channels' serverInputData records to the
    remote DSP service, stores the FIRs it returns as the channels' timeCorrFIR, and then checks each
    channel group for phase cancellation between its corrected channels, replacing a cancelling
    group's time correction by a plain delay. Any failure clears the requested time-correction FIRs
    and marks every channel's filters not valid. Queue it alone in its group on the DspJobManager's
    pool.

    The whole exchange, from connecting to the last byte of the reply, has one deadline (the setting
    DspServiceTimeoutMs, 30000 ms) and ends early when the pool or the group asks the job to end; a
    failed exchange is logged with its reason and named in the group's report (and, when
    interactive, in a box).

    The service location (an application setting with a default), the form's parameter names, the
    client text and the status table come from the enciphered configuration texts below. A plain
    http location is accepted only on the loopback interface; any other host needs https, whose
    certificate is verified.
*/
class FinalizeTimeCorrFilterJob : public DspJob<FinalizeTimeCorrFilterJob>
{
public:
    /** The job's failure record, thrown and caught inside run. */
    struct SError
    {
        int code = 0;
        juce::String info;
        juce::String message;
    };

    /** Reply codes; those from 23 on are failures of the transfer that the service's status table
        never names. */
    enum ReplyCode
    {
        channelMismatch = 12,
        success = 14,
        emptyReply = 20,
        noConnection = 21,
        httpError = 23,       // a status other than 2xx: "Server error N"
        unreadableReply = 24, // too large, truncated or undecodable
    };

    /** Thrown inside run when the job was asked to end while it waited for the reply. */
    struct ExchangeCancelled
    {
        double afterMs = 0.0;
    };

    /** What the exchange needs from the configuration. */
    struct ServiceSettings
    {
        juce::String location;
        juce::StringArray parameterNames; // seven
        juce::String client;
        std::map<juce::String, int> statusTable;
    };

    FinalizeTimeCorrFilterJob(std::uint64_t group, ovrin::OvrinDocument::Ptr document, bool interactive);

    /** Worker thread. 0; a toolbox code (of the phase check, or named by the service; 177 for an
        unknown name); -1 for a failure that carries none. */
    ovrintoolbox::ERR_CODE run() override;

    /** The settings from the configuration (hidden strings) and the location setting. */
    static ServiceSettings loadServiceSettings();

    /** Whether the job may send the request to location: http to a loopback host, or https. */
    static bool isAcceptedLocation(const juce::String& location);

    /** The result of an SError (the "OTB:" name in info, looked up without regard to case). */
    static ovrintoolbox::ERR_CODE resultOf(const SError& error);

    /** The status and payload of a reply body ("status;payload"); false when the body has no ";",
        which makes it no reply at all (status is then the whole text, payload empty). */
    static bool splitReply(const juce::String& body, juce::String& status, juce::String& payload);

    /** The limit of the whole exchange: the setting DspServiceTimeoutMs, 30000 ms by default. */
    static int requestTimeoutMs();

    /** The phase-cancellation step on the document's channel groups (exposed for tests). Worker
        thread. */
    static ovrintoolbox::ERR_CODE phaseCancellationCheck(ovrin::OvrinDocument& document,
                                                         std::vector<std::uint32_t>* lastRates);

private:
    /** Logs the failure, names it in the group's report and, when interactive, shows it; returns the
        job's result. Worker thread. */
    ovrintoolbox::ERR_CODE report(const SError& error) const;

    void exchange(std::uint32_t channels,
                  const std::vector<ovrintoolbox::SingleChannelServerComputationInputData>& records);

    const ovrin::OvrinDocument::Ptr document;
    const bool interactive;
};
