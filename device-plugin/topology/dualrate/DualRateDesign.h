#pragma once

#include "DualRateBlock.h"
#include "DualRateDumps.h"
#include "DualRateSplit.h"

#include <juce_core/juce_core.h>

#include "EigenDsp.h"

#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace ovrin::topology
{

/** Makes the diagnostic test sweep for a sample rate (only called when dumping is on). */
using DualRateSweepMaker = std::function<Eigen_DSP::FloatArray(uint32_t fs)>;

/** Fills a channel's record from its high-rate and low-rate taps, high-rate delay, physical index and
    the attenuation in dB (the handlers' createFilterBlock). */
template <typename Record>
using DualRateRecordFiller =
    std::function<void(Record& record, const Eigen_DSP::FloatArray& high, const Eigen_DSP::FloatArray& low,
                       int highRateDelay, int physicalIndex, float attenuation)>;

/** The value of the parameter whose key equals key exactly (letter case counts), if present. */
std::optional<juce::String> exactParameter(const juce::StringPairArray& parameters, const juce::String& key);

/** Latency of a dual-rate block in ms: the "latency" parameter (samples, read like atoi) over fs, or
    256 samples without it. */
float dualRateLatencyMs(const juce::StringPairArray& parameters, uint32_t fs);

/** Refuses tap counts a dual-rate block cannot carry: T must be positive, and N channels of T taps
    per branch must fit the format's capacity. Checked before any array is made. */
template <typename Record> juce::Result checkDualRateSize(unsigned channels, int taps)
{
    if (taps <= 0)
        return juce::Result::fail("OVFIR: NbrOfFIRTaps must be a positive number, not " + juce::String(taps));
    const uint64_t size =
        12 + uint64_t{channels} * (DualRateFormat<Record>::descriptorBytes + 8 * static_cast<uint64_t>(taps));
    if (size > uint64_t{DualRateFormat<Record>::capacityWords} * 4)
        return juce::Result::fail("OVFIR: " + juce::String(channels) + " channels of " + juce::String(taps) +
                                  " taps exceed the device's capacity of " +
                                  juce::String(DualRateFormat<Record>::capacityWords * 4) + " bytes");
    return juce::Result::ok();
}

/** The failure of a channel whose high band the limit on the high-rate start would cut off: names
    the channel (its name and output), the rate, the device's taps and both starts. */
juce::String dualRateCutText(const juce::String& channelName, unsigned physicalIndex, uint32_t fs, int taps,
                             const DualRateTaps& split);

/** Builds the data block of one sample rate for a dual-rate device from a filter source (any type
    with the filter source's operations noOfChannels, getPhysicalChannelIndex, getMaxGain,
    getFIRForChannel, getChannelName and log with a nested LogLevel): the tap count from the
    "NbrOfFIRTaps" parameter, the common attenuation, the split of every channel, the block, and the
    "BlobPath" dumps. fill makes each channel's record (fillFilterBlock when empty). A channel whose
    high band the limit on the high-rate start would cut off fails the block. On failure the block is
    unchanged and the result says why. Runs on the caller's thread; memory exhaustion while splitting
    leaves as std::bad_alloc. */
template <typename Record, typename Source>
juce::Result createDualRateBlock(const Source& source, const juce::StringPairArray& parameters, uint32_t fs,
                                 juce::MemoryBlock& block, const juce::PropertySet& settings,
                                 const DualRateSweepMaker& makeSweep,
                                 const DualRateRecordFiller<Record>& fill = {})
{
    using Level = typename Source::LogLevel;
    const auto log = [&source](int level, const juce::String& text)
    {
        source.log(static_cast<Level>(level), text);
    };

    const std::optional<juce::String> tapText = exactParameter(parameters, "NbrOfFIRTaps");
    if (!tapText)
    {
        log(4, "OVFIR: Required parameter NbrOfFIRTaps not found");
        return juce::Result::fail("Required topology parameter not found");
    }
    const int taps = std::atoi(tapText->toRawUTF8());
    const unsigned channels = source.noOfChannels();

    juce::StringArray indices;
    for (unsigned k = 0; k < channels; ++k)
        indices.add(juce::String(static_cast<int>(source.getPhysicalChannelIndex(k))));
    log(2, "OVFIR: SR = " + juce::String(fs) + ", Channels = " + juce::String(channels) + " (" +
               indices.joinIntoString(",") + "), FIR length = " + juce::String(taps));

    if (const juce::Result size = checkDualRateSize<Record>(channels, taps); size.failed())
    {
        log(4, size.getErrorMessage());
        return size;
    }

    const DualRateDumps dumps(settings, fs);
    Eigen_DSP::FloatArray sweep;
    if (!dumps.isOn() && settings.getValue("BlobPath", {}).isNotEmpty())
        log(3, "OVFIR: BlobPath '" + settings.getValue("BlobPath", {}) +
                   "' is not an absolute path; no files dumped");
    if (dumps.isOn())
    {
        log(2, "OVFIR: Dumping files to path '" + dumps.getFolder().getFullPathName() + "'");
        if (makeSweep)
            sweep = makeSweep(fs);
        dumps.dumpSweep(sweep);
    }

    std::vector<double> maxGains;
    for (unsigned k = 0; k < channels; ++k)
        maxGains.push_back(source.getMaxGain(k));
    std::optional<double> limit;
    if (settings.containsKey("MaxFilterAttenuation"))
        limit = settings.getDoubleValue("MaxFilterAttenuation");
    const float attenuation = commonAttenuation(maxGains, limit);
    const int maxStart = dualRateCutLimit(taps);

    std::vector<DualRateTaps> splits;
    splits.reserve(channels);
    std::vector<Record> records(channels);
    for (unsigned k = 0; k < channels; ++k)
    {
        Eigen_DSP::FloatArray response = source.getFIRForChannel(k, 0);
        applyAttenuation(response, attenuation);
        splits.push_back(splitDualRate(response, taps, taps, maxStart));
        const DualRateTaps& split = splits.back();
        // The limit on the stretch's start holds the high band while the filter peaks early enough
        // for the device's high-rate taps; a filter that peaks later would be played cut off above
        // about 1 kHz, so its block is refused rather than sent.
        if (split.capLoss() > maxDualRateCapLoss)
        {
            const juce::String text =
                dualRateCutText(source.getChannelName(k), source.getPhysicalChannelIndex(k), fs, taps, split);
            log(4, text);
            return juce::Result::fail(text);
        }
        const bool atLimit = split.start == maxStart;
        if (atLimit)
            log(3, "OVFIR: Offset == maxoffset, HR filter cutout possibly failed");
        const juce::String name = dumps.isOn() ? source.getChannelName(k) : juce::String();
        dumps.dumpSplit(name, split, atLimit);
        const int physicalIndex = static_cast<int>(source.getPhysicalChannelIndex(k));
        if (fill)
            fill(records[k], split.high, split.low, split.highRateDelay(), physicalIndex, attenuation);
        else
            fillFilterBlock(records[k], split.high, split.low, split.highRateDelay(), physicalIndex,
                            attenuation);
        if (dumps.isOn() && sweep.size() > 0)
            dumps.dumpSimulation(name, sweep, response, records[k]);
    }

    int clipped = 0;
    const juce::Result written = writeDualRateBlock(records, fs, block, clipped);
    if (written.failed())
    {
        log(4, written.getErrorMessage() == "Out of memory" ? juce::String("OVFIR: Failed to create BLOB")
                                                            : written.getErrorMessage());
        return written;
    }
    if (clipped > 0)
        log(3, "Total no of clipped coefficients: " + juce::String(clipped));
    dumps.dumpBlock(block, taps);
    return juce::Result::ok();
}

} // namespace ovrin::topology
