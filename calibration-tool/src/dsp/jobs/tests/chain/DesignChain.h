#pragma once

#include "dsp/jobs/DspJobManager.h"
#include "model/OvrinDocument.h"

#include <simroom/SimulatedRoom.h>

#include <functional>
#include <map>
#include <vector>

/** The design stages run on a simulated room, for the chain tests and the benchmark: measured
    positions stored as the measurement chain stores them, the stages queued as the job chain queues
    them, each as one job group whose completion is awaited on the message thread. */
namespace designchain
{

/** Stores every listening position of room (ids 0, 1, ...) as a measurement of its channels at fs,
    the way the impulse-response job stores one: the true response cut 10 ms before its onset
    (delay = the cut's first sample), normalised to its mean level, with its smoothed power spectrum.
    Channels listed in subwoofers are marked as such. Message thread. */
void storeSimulatedMeasurements(ovrin::OvrinDocument& document, const simroom::SimulatedRoom& room, int fs,
                                const std::vector<std::uint32_t>& subwoofers);

/** Gives the document a device topology through a scripted fake device: per rate (FIR taps, IIR
    sections) of the "FIIR" topology. The rates become the filter sample rates. Message thread. */
void setFiirTopology(ovrin::OvrinDocument& document,
                     const std::map<unsigned, std::pair<int, int>>& tapsAndSections);

/** Puts the channels into the filter-design page's groups (group id to channels) of the DataProxy,
    which the automatic target reads. Message thread. */
void setChannelGroups(const std::map<std::uint32_t, std::vector<std::uint32_t>>& groups);

/** Runs one job group: queue adds its jobs with the group id; returns the group's errors once its
    last job (children included) has finished. Message thread; fails the test on a time-out. */
DspJobErrors runStage(const juce::String& name, const std::function<void(std::uint64_t)>& queue,
                      int timeoutMs = 600000);

/** The stand-in of the remote finalisation: every channel's time-correction FIR at each desired
    rate of its record, from timeCorrectionFir. Returns the first failing code. */
ovrintoolbox::ERR_CODE finaliseTimeCorrection(ovrin::OvrinDocument& document);

/** The stages in chain order, each timed (seconds) into stageSeconds when given:
    channel data (with the time-correction designs), automatic targets, the finalisation stand-in,
    magnitude correction with the FIIR conversions and quick validation, calibration. Returns the
    errors of every stage that had any, by stage name. */
std::map<juce::String, DspJobErrors> runDesignStages(const ovrin::OvrinDocument::Ptr& document,
                                                     std::map<juce::String, double>* stageSeconds = nullptr);

/** The same with another finalisation in place of the stand-in (the remote one, for instance). */
using Finaliser = std::function<ovrintoolbox::ERR_CODE(const ovrin::OvrinDocument::Ptr&)>;
std::map<juce::String, DspJobErrors> runDesignStages(const ovrin::OvrinDocument::Ptr& document,
                                                     std::map<juce::String, double>* stageSeconds,
                                                     const Finaliser& finalise);

} // namespace designchain
