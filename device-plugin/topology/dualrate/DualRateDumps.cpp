/*
 * Writes the intermediate results of a block build as text files and the finished block as raw
 * bytes, so that a design can be compared with a simulation of the device structure. The
 * constructor sets the folder once, and the dump methods write nothing while it is unset.
 * Per-channel names go through channelFile, whose unset result makes dumpArrayToFile skip the
 * write.
 */
#include "DualRateDumps.h"

#include "DualRateSimulation.h"
#include "DualRateTables.h"
#include "SignalKernels.h"

#include <locale>
#include <sstream>

namespace ovrin::topology
{

void dumpArrayToFile(const Eigen_DSP::FloatArray& values, const juce::File& file)
{
    if (file == juce::File())
        return;
    (void)file.getParentDirectory().createDirectory();
    // FileOutputStream opens an existing file at its end, so the position is reset and the old
    // contents cut off below; without that a second run would append to the first.
    juce::FileOutputStream stream(file, 32768);
    if (stream.failedToOpen())
        return;
    (void)stream.setPosition(0);
    (void)stream.truncate();
    std::ostringstream text;
    // The classic locale keeps the decimal point a dot whatever the global locale is; a decimal
    // comma would clash with the comma that ends each value.
    text.imbue(std::locale::classic());
    for (Eigen::Index i = 0; i < values.size(); ++i)
        text << static_cast<double>(values[i]) << ",\n";
    const std::string bytes = text.str();
    (void)stream.write(bytes.data(), bytes.size());
}

DualRateDumps::DualRateDumps(const juce::PropertySet& settings, uint32_t fs) : fs(fs)
{
    const juce::String path = settings.getValue("BlobPath", {});
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return;
    folder = juce::File(path);
    (void)folder.createDirectory();
}

juce::File DualRateDumps::channelFile(const juce::String& prefix, const juce::String& channelName) const
{
    if (!isOn())
        return {};
    // Prefix sigOut at 48000 Hz for channel Left gives sigOut_48000_Left.txt; channels whose legal
    // names are equal share a file, and the later one replaces it.
    const juce::String name =
        prefix + "_" + juce::String(fs) + "_" + juce::File::createLegalFileName(channelName) + ".txt";
    if (name.containsAnyOf("/\\") || name == "." || name == "..")
        return {};
    const juce::File file = folder.getChildFile(name);
    return file.getParentDirectory() == folder ? file : juce::File();
}

void DualRateDumps::dumpSweep(const Eigen_DSP::FloatArray& sweep) const
{
    if (isOn())
        dumpArrayToFile(sweep, folder.getChildFile("sigIn_" + juce::String(fs) + ".txt"));
}

void DualRateDumps::dumpSplit(const juce::String& channelName, const DualRateTaps& taps,
                              bool startAtLimit) const
{
    if (!isOn())
        return;
    if (startAtLimit)
        dumpArrayToFile(taps.alignedHigh, channelFile("FIR_HRfull", channelName));
    dumpArrayToFile(taps.low, channelFile("FIR_LR", channelName));
    dumpArrayToFile(taps.high, channelFile("FIR_HR", channelName));
}

template <typename Record>
void DualRateDumps::dumpSimulation(const juce::String& channelName, const Eigen_DSP::FloatArray& sweep,
                                   const Eigen_DSP::FloatArray& response, const Record& record) const
{
    if (!isOn())
        return;
    Eigen_DSP::FloatArray structure = filterThroughMIMOStruct(sweep, record);
    // The leading zeros delay the reference by lowRateLag samples, so that it can be compared with
    // the structure's output, which carries that lag.
    Eigen_DSP::FloatArray delayedSweep = Eigen_DSP::FloatArray::Zero(lowRateLag + sweep.size());
    delayedSweep.tail(sweep.size()) = sweep;
    Eigen_DSP::FloatArray reference = Eigen_DSP::fftConvolution(delayedSweep, response);
    // The two results can differ in length; cutting both to the shorter one lets the files be
    // compared line by line.
    const Eigen::Index n = std::min(reference.size(), structure.size());
    reference.conservativeResize(n);
    structure.conservativeResize(n);

    // The zeros after the impulse leave room for the response to appear, including its part
    // delayed by lowRateLag.
    Eigen_DSP::FloatArray impulse = Eigen_DSP::FloatArray::Zero(sweep.size() + lowRateLag);
    impulse[0] = 1.0f;
    const Eigen_DSP::FloatArray structureImpulse = filterThroughMIMOStruct(impulse, record);

    dumpArrayToFile(reference, channelFile("sigOut", channelName));
    dumpArrayToFile(structure, channelFile("sigOutMIMO", channelName));
    dumpArrayToFile(response, channelFile("FIR_full", channelName));
    dumpArrayToFile(structureImpulse, channelFile("FIR_OVFIR", channelName));
}

void DualRateDumps::dumpBlock(const juce::MemoryBlock& block, int taps) const
{
    if (isOn())
        (void)folder.getChildFile("blob_" + juce::String(fs) + "_" + juce::String(taps) + ".bin")
            .replaceWithData(block.getData(), block.getSize());
}

// The template's body is in this source file, so each record type used elsewhere needs its
// instantiation here to link.
template void DualRateDumps::dumpSimulation(const juce::String&, const Eigen_DSP::FloatArray&,
                                            const Eigen_DSP::FloatArray&, const DFIIR::SFilterBlock&) const;
template void DualRateDumps::dumpSimulation(const juce::String&, const Eigen_DSP::FloatArray&,
                                            const Eigen_DSP::FloatArray&, const DFIIR2::SFilterBlock&) const;

} // namespace ovrin::topology
