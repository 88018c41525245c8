#pragma once

#include "TopologyInterfaces.h"

#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace ovrin::topology
{

/** Turns a channel's full FIR into FIIR form with exactly taps taps and sections sections for a
    device running at sampleRate. Pure: runs on the FIIR handler's pool threads, one call per channel. */
using FIR2FIIRConversion = std::function<FIIRCoefficients(const Eigen_DSP::FloatArray& fir, int taps,
                                                          int sections, double sampleRate)>;

/** The library's FIR-to-FIIR conversion; empty while the library has none, and the FIIR handler's
    conversion path then refuses FIR-only sources. */
FIR2FIIRConversion fir2fiirConversion();

/** Largest topology parameters a device may announce: one second of taps at the highest accepted
    rate, and the sections the conversion can make. */
inline constexpr int maxTopologyTaps = 768000;
inline constexpr int maxTopologySections = 256;

/** The integer value of a topology parameter as atoi reads it (0 for text that is no number), or
    nothing when the key is absent. Keys are compared exactly, letter case included. */
std::optional<int> topologyParameter(const juce::StringPairArray& parameters, const juce::String& key);

/** Plain FIR taps: "NbrOfFIRTaps" little-endian floats per channel, channels in source order. */
class FIRHandler : public ITopology
{
public:
    FIRHandler() = default;

    /** Fails "Required topology parameter not found" without "NbrOfFIRTaps", on a count out of
        range and with the text of a failing source; a response shorter than the count is padded
        with zeros. */
    juce::Result createMemoryBlock(const IFIRSource* source, const juce::StringPairArray& parameters,
                                   unsigned sampleRate, juce::MemoryBlock* block,
                                   const juce::PropertySet& settings) override;
    /** "NbrOfFIRTaps", or 0 without it. */
    int numOfFIRtapsNeeded(const juce::StringPairArray& parameters, unsigned sampleRate) override;
    float latencyInMilliseconds(const juce::StringPairArray&, unsigned) const override { return 0.0f; }

private:
    juce::Result writeFirBlock(const IFIRSource& source, const juce::StringPairArray& parameters,
                               juce::MemoryBlock& block);
};

/** FIR taps plus IIR sections: per channel a window of "NbrOfFIRTaps" floats and "NbrOfIIRSections"
    sections (a1, a2, b0, b1), little-endian, channels in source order. An IFIIRSource's ready
    coefficients are copied; a FIR-only source is converted channel by channel on a thread pool
    owned by each createMemoryBlock call. Unused parts of a window are zero. */
class FIIRHandler : public ITopology
{
public:
    class FIR2FIIRJob;
    class FIIRCopyJob;

    /** progress (may be empty) hears the conversion path's progress on the calling thread. */
    explicit FIIRHandler(ProgressFunction progress, FIR2FIIRConversion conversion = fir2fiirConversion());

    juce::Result createMemoryBlock(const IFIRSource* source, const juce::StringPairArray& parameters,
                                   unsigned sampleRate, juce::MemoryBlock* block,
                                   const juce::PropertySet& settings) override;
    /** Half the sample rate; the parameters are not read. */
    int numOfFIRtapsNeeded(const juce::StringPairArray& parameters, unsigned sampleRate) override;
    float latencyInMilliseconds(const juce::StringPairArray&, unsigned) const override { return 0.0f; }

private:
    juce::Result copyReadyFiir(const IFIIRSource& source, int taps, int sections, juce::MemoryBlock& block);
    juce::Result convertFir(const IFIRSource& source, int taps, int sections, unsigned sampleRate,
                            juce::MemoryBlock& block);

    ProgressFunction progress_;
    FIR2FIIRConversion conversion_;
};

/** Makes handlers of one class for the registry. */
template <class Handler> struct StaticCreator
{
    static std::unique_ptr<ITopology> create(ProgressFunction progress)
    {
        if constexpr (std::is_constructible_v<Handler, ProgressFunction>)
            return std::make_unique<Handler>(std::move(progress));
        else
            return std::make_unique<Handler>();
    }
};

/** One registered topology: its name and the factory of its handler. */
struct TopologyEntry
{
    const char* name;
    std::function<std::unique_ptr<ITopology>(ProgressFunction)> create;
};

/** The registry, in lookup order. Filled when the library loads; read-only afterwards. */
extern const std::vector<TopologyEntry> topologies;

/** A new handler for the first registered name equal to name ignoring case, or null. */
std::unique_ptr<ITopology> createTopology(const char* name, ProgressFunction progress);

} // namespace ovrin::topology
