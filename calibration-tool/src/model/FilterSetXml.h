#pragma once

#include "model/OvrinDocument.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ovrin
{
/** The namespace of the maker's filter-set documents (also written by the spectrum export); no reader
    looks at it. */
inline constexpr const char* filterSetNamespace = "urn:velumo:filter-set";

/**
    Builds the filter-set XML document of a project: the root (named by the feature table, "Ovrin")
    with one "Mera" element holding one "Channel" element per channel with designed filters, and in
    it one "Coefficients" element per exported rate and FIIR variant.

    The document is read through one snapshot taken under its lock, so a job changing it meanwhile
    cannot tear the result. firstChannelNumber -1 keeps each channel's own device output; any other
    value renumbers the outputs so that the lowest becomes firstChannelNumber + 1. The topology is
    "FIIR". Runs on any thread (a DSP worker for the export, the message thread for the save); the
    estimate of gain and delay costs one 65536-point FFT per coefficient set.
*/
std::unique_ptr<juce::XmlElement> createFilterXml(OvrinDocument& document, const juce::String& topology,
                                                  int firstChannelNumber);

/** The same document built from a snapshot taken before and the filter sample rates to export
    (getFilterSampleRates): nothing is read from the project itself, so a caller that took both at
    one moment sends the project as it stood then. The records the snapshot shares are read under
    its recordLock. */
std::unique_ptr<juce::XmlElement> createFilterXml(const ProjectSnapshot& project,
                                                  const std::vector<uint32_t>& rates, int firstChannelNumber);

/** The document's filter sample rates in stored order. When the feature table asks for the full
    standard rate list, the document's list is replaced by it first (marking the document modified
    when it differed). Any thread. */
std::vector<uint32_t> getFilterSampleRates(OvrinDocument& document);

/** The rate a filter exported at rate is designed at: halved while above 96000 Hz. */
uint32_t filterDesignRate(uint32_t rate);

/** A number list as the filter-set document writes it: "[" then every value in the form of "%.9g"
    followed by a blank, then "]", independent of the process locale. */
juce::String formatFilterNumberList(const float* values, size_t count);

/** A value in the form of printf's "%g" (6 significant digits), independent of the process locale. */
juce::String formatGeneralNumber(double value);

/** High-frequency gain (linear) and latency in samples of an FIR, as the device side expects them in
    a coefficient set's "Extra" text. */
struct FilterGainDelay
{
    float gain = 0.0f;
    uint32_t delay = 0;
};

/** Estimates gain and delay of count taps (5 to 2000000; otherwise, or when the transform cannot be
    set up, both are 0): the mean magnitude a of the bins 0.2375 to 0.2625 of the rate in a
    65536-point transform of the first 65536 taps, and the tap within 10 of the largest one at which
    adding or subtracting a raises the magnitude sum over 0.198 to 0.315 of the rate the most; the
    gain is a with the sign that did. Any thread. */
FilterGainDelay estimateFilterGainDelay(const float* taps, uint32_t count);
} // namespace ovrin
