#pragma once

#include "DualRateSplit.h"

#include <juce_core/juce_core.h>

#include "EigenDsp.h"

namespace ovrin::topology
{

/** Writes one value per line, each as a double in the default stream format (six significant
    digits) followed by a comma, replacing the file. Creates the file's folder first. Failures are
    silent: the dumps are diagnostics and never change a design. Caller's thread. */
void dumpArrayToFile(const Eigen_DSP::FloatArray& values, const juce::File& file);

/** Diagnostic dumps of the dual-rate handlers into the folder named by the plug-in setting
    "BlobPath". Every file lands directly in that folder; nothing is written when the setting is
    absent, empty or not an absolute path. Runs on the handler's thread. */
class DualRateDumps
{
public:
    /** Dumping is on when the settings name an absolute "BlobPath"; the folder is created then. */
    DualRateDumps(const juce::PropertySet& settings, uint32_t fs);

    bool isOn() const { return folder != juce::File(); }
    const juce::File& getFolder() const { return folder; }

    /** The file prefix_fs_<channel name made legal>.txt in the folder; an unset file when it would
        not lie directly in the folder (or dumping is off). */
    juce::File channelFile(const juce::String& prefix, const juce::String& channelName) const;

    /** "sigIn_<fs>.txt": the test sweep. */
    void dumpSweep(const Eigen_DSP::FloatArray& sweep) const;

    /** "FIR_HRfull" (only when the cut start hit its limit), "FIR_LR" and "FIR_HR" of a channel. */
    void dumpSplit(const juce::String& channelName, const DualRateTaps& taps, bool startAtLimit) const;

    /** "sigOut", "sigOutMIMO", "FIR_full" and "FIR_OVFIR" of a channel: the response (after the
        attenuation) applied to the sweep delayed by 298 samples, the two-branch structure applied
        to the sweep (both cut to the shorter length), the response, and the structure's impulse
        response over the sweep's length plus 298 samples. */
    template <typename Record>
    void dumpSimulation(const juce::String& channelName, const Eigen_DSP::FloatArray& sweep,
                        const Eigen_DSP::FloatArray& response, const Record& record) const;

    /** "blob_<fs>_<taps>.bin": the bytes of the finished block. */
    void dumpBlock(const juce::MemoryBlock& block, int taps) const;

private:
    juce::File folder;
    uint32_t fs;
};

} // namespace ovrin::topology
