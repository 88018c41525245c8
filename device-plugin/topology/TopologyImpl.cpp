/*
 * Turns per-channel filter data into the zero-padded, little-endian byte block a device topology
 * expects, and picks the handler for a topology by name. createTopology makes a handler; its
 * createMemoryBlock checks parameters and pointers, then builds the data in a local block through
 * WindowWriter. Ready FIIR coefficients are copied on the calling thread, while FIR responses that
 * need converting go through a thread pool whose jobs write to separate windows of that block. The
 * caller's block is swapped in as the last step, so a failure on the way leaves it as it was.
 * Exceptions derived from std::exception end up as failed results.
 */
#include "TopologyImpl.h"

#include "DualRateHandlers.h"

#include <ipc/ThreadPriority.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace ovrin::topology
{
namespace
{
// Both keys are matched with letter case by topologyParameter, so their spelling is part of the
// contract with whoever fills the parameters.
const juce::String tapsKey = "NbrOfFIRTaps";
const juce::String sectionsKey = "NbrOfIIRSections";

// One section is a1, a2, b0 and b1, 16 bytes. The windowBytes sums further down count the same
// four floats and have to change together with this.
constexpr std::size_t sectionBytes = 4 * sizeof(float);

// Writes floats little-endian into a window of fixed size.
class WindowWriter
{
public:
    WindowWriter(char* window, std::size_t bytes) : position_(window), end_(window + bytes) {}

    void write(float value)
    {
        // A value that no longer fits is dropped silently, which keeps an oversized channel from
        // spilling into its neighbour's window. Callers that must not lose data compare sizes
        // beforehand, as copyReadyFiir does.
        if (position_ + sizeof(float) > end_)
            return;
        std::uint32_t bits;
        // Copying through an integer allows the byte swap on big-endian hosts and puts no
        // alignment demand on the window.
        std::memcpy(&bits, &value, sizeof bits);
        bits = juce::ByteOrder::swapIfBigEndian(bits);
        std::memcpy(position_, &bits, sizeof bits);
        position_ += sizeof bits;
    }

    void skipTo(char* position) { position_ = std::min(position, end_); }

private:
    char* position_;
    char* end_;
};

// One channel's FIIR window: taps padded with zeros to `taps`, then the sections. The window must
// be zero already; sections beyond the coefficients stay zero and take no part in filtering.
void writeFiirWindow(char* window, int taps, int sections, const float* tapData, std::size_t tapCount,
                     const std::vector<Eigen_DSP::SSection>& sectionData)
{
    // The sections start after the announced taps, not after the ones supplied. With taps = 8 and
    // sections = 2 the sections begin at byte 32 and the window ends at byte 64; if just 5 taps
    // come in, bytes 20 to 31 stay zero.
    const std::size_t tapBytes = static_cast<std::size_t>(taps) * sizeof(float);
    WindowWriter tapWriter(window, tapBytes);
    for (std::size_t i = 0; i < tapCount; ++i)
        tapWriter.write(tapData[i]);
    // A second writer with its own end keeps surplus taps out of the section area and surplus
    // sections out of the next channel.
    WindowWriter sectionWriter(window + tapBytes, static_cast<std::size_t>(sections) * sectionBytes);
    for (const auto& s : sectionData)
        for (const float value : {s.a1, s.a2, s.b0, s.b1})
            sectionWriter.write(value);
}

// Reads, for example, "FIIR(4096/12) vs. Device (2048/8)", with taps before sections on both
// sides.
juce::String mismatchText(const FIIRCoefficients& fiir, int taps, int sections)
{
    return "FIIR taps/sections mismatch: FIIR(" + juce::String(static_cast<juce::int64>(fiir.taps.size())) +
           "/" + juce::String(static_cast<juce::int64>(fiir.sections.size())) + ") vs. Device (" +
           juce::String(taps) + "/" + juce::String(sections) + ")";
}

bool parametersInRange(int taps, int sections)
{
    // Both bounds are inclusive and zero is accepted. Because negatives are refused here, the
    // later casts to size_t cannot wrap into huge sizes.
    return taps >= 0 && taps <= maxTopologyTaps && sections >= 0 && sections <= maxTopologySections;
}

// Failures of the source (or of memory) become the handler's result; nothing is thrown.
template <class Work> juce::Result failuresAsResult(Work&& work)
{
    try
    {
        return work();
    }
    catch (const std::exception& error)
    {
        // The message is decoded as UTF-8, so non-ASCII text from a source survives.
        return juce::Result::fail(juce::String::fromUTF8(error.what()));
    }
}

juce::String rangeText(int taps, int sections)
{
    // FIRHandler passes 0 for the sections, so in its message that number is a filler and not a
    // value read from the parameters.
    return "Topology parameters out of range: " + tapsKey + "=" + juce::String(taps) + ", " + sectionsKey +
           "=" + juce::String(sections);
}
} // namespace

std::optional<int> topologyParameter(const juce::StringPairArray& parameters, const juce::String& key)
{
    // Presence is tested separately because looking up a missing key yields an empty string, which
    // would read as 0 and look like a real setting.
    if (!parameters.getAllKeys().contains(key, false))
        return std::nullopt;
    // strtoll saturates on overflow and the clamp then narrows to int without wrapping.
    // "3000000000" becomes 2147483647, which the range checks refuse, instead of a negative
    // number.
    const long long value = std::strtoll(parameters[key].toRawUTF8(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// ---------------------------------------------------------------------------------------------
// FIR

int FIRHandler::numOfFIRtapsNeeded(const juce::StringPairArray& parameters, unsigned)
{
    return topologyParameter(parameters, tapsKey).value_or(0);
}

juce::Result FIRHandler::createMemoryBlock(const IFIRSource* source, const juce::StringPairArray& parameters,
                                           unsigned, juce::MemoryBlock* block, const juce::PropertySet&)
{
    // Checked before the lambda below dereferences both pointers.
    if (!source || !block)
        return juce::Result::fail("No filter source or block");
    return failuresAsResult([&] { return writeFirBlock(*source, parameters, *block); });
}

juce::Result FIRHandler::writeFirBlock(const IFIRSource& source, const juce::StringPairArray& parameters,
                                       juce::MemoryBlock& block)
{
    const auto taps = topologyParameter(parameters, tapsKey);
    if (!taps)
        return juce::Result::fail("Required topology parameter not found");
    if (*taps > maxTopologyTaps)
        return juce::Result::fail(rangeText(*taps, 0));
    // The max with 0 keeps a negative count from becoming an enormous size_t.
    const std::size_t count = static_cast<std::size_t>(std::max(0, *taps));
    const unsigned channels = source.noOfChannels();
    // Zero-filled, which is what pads short responses. Two channels of 512 taps take 4096 bytes,
    // and channel 1 starts at byte 2048.
    juce::MemoryBlock data(channels * count * sizeof(float), true);
    for (unsigned c = 0; c < channels; ++c)
    {
        const Eigen_DSP::FloatArray& fir = source.getFIRForChannel(c, 0);
        char* window = static_cast<char*>(data.getData()) + c * count * sizeof(float);
        WindowWriter writer(window, count * sizeof(float));
        // A response longer than the announced count is cut to its first count samples.
        const std::size_t available = std::min(count, static_cast<std::size_t>(fir.size()));
        for (std::size_t i = 0; i < available; ++i)
            writer.write(fir[static_cast<Eigen::Index>(i)]);
    }
    block.swapWith(data);
    return juce::Result::ok();
}

// ---------------------------------------------------------------------------------------------
// FIIR

/** Converts one channel's FIR on a pool thread and writes it into the channel's window. */
class FIIRHandler::FIR2FIIRJob : public juce::ThreadPoolJob
{
public:
    // The response, the conversion and the event are held by reference and the window points into
    // the caller's block, so all four must outlive the job. convertFir ensures this by declaring
    // them outside the scope of its pool.
    FIR2FIIRJob(const Eigen_DSP::FloatArray& fir, int taps, int sections, unsigned sampleRate, char* window,
                const FIR2FIIRConversion& conversion, std::function<void(const juce::String&)> onFailure,
                juce::WaitableEvent& finished)
        : juce::ThreadPoolJob("FIR2FIIRJob"), fir_(fir), taps_(taps), sections_(sections),
          sampleRate_(sampleRate), window_(window), conversion_(conversion), onFailure_(std::move(onFailure)),
          finished_(finished)
    {
    }

    JobStatus runJob() override
    {
        try
        {
            // A response of exactly taps_ samples also takes this branch, so the conversion is
            // called just for longer ones.
            if (fir_.size() <= taps_)
            {
                // Nothing beyond the taps: the FIR alone is the exact filter.
                writeFiirWindow(window_, taps_, sections_, fir_.data(), static_cast<std::size_t>(fir_.size()),
                                {});
            }
            else
            {
                const FIIRCoefficients fiir = conversion_(fir_, taps_, sections_, sampleRate_);
                writeFiirWindow(window_, taps_, sections_, fiir.taps.data(),
                                static_cast<std::size_t>(fiir.taps.size()), fiir.sections);
            }
        }
        catch (const std::exception& error)
        {
            // An exception must not leave the pool thread, so it is handed over as text. The
            // window may then hold nothing useful, but convertFir discards the whole block once a
            // failure is recorded.
            onFailure_(error.what());
        }
        // Signalled after success and failure alike, and after any failure text is stored. It
        // merely wakes the waiting loop early; the loop counts jobs by asking the pool.
        finished_.signal();
        return jobHasFinished;
    }

private:
    const Eigen_DSP::FloatArray& fir_;
    const int taps_, sections_;
    const unsigned sampleRate_;
    char* const window_;
    const FIR2FIIRConversion& conversion_;
    const std::function<void(const juce::String&)> onFailure_;
    juce::WaitableEvent& finished_;
};

/** Copies one channel's ready FIIR into its window; runs on the calling thread. */
class FIIRHandler::FIIRCopyJob : public juce::ThreadPoolJob
{
public:
    FIIRCopyJob(FIIRCoefficients fiir, int taps, int sections, char* window)
        : juce::ThreadPoolJob("FIIRCopyJob"), fiir_(std::move(fiir)), taps_(taps), sections_(sections),
          window_(window)
    {
    }

    // Called directly by copyReadyFiir on a job that lives on the stack, so no pool ever owns or
    // deletes it.
    JobStatus runJob() override
    {
        writeFiirWindow(window_, taps_, sections_, fiir_.taps.data(),
                        static_cast<std::size_t>(fiir_.taps.size()), fiir_.sections);
        return jobHasFinished;
    }

private:
    const FIIRCoefficients fiir_;
    const int taps_, sections_;
    char* const window_;
};

// An empty conversion is accepted here. It matters only once a source without ready coefficients
// arrives, and convertFir refuses it then.
FIIRHandler::FIIRHandler(ProgressFunction progress, FIR2FIIRConversion conversion)
    : progress_(std::move(progress)), conversion_(std::move(conversion))
{
}

int FIIRHandler::numOfFIRtapsNeeded(const juce::StringPairArray&, unsigned sampleRate)
{
    // Integer division: 48000 gives 24000. Half of any unsigned value fits an int, so the cast
    // cannot overflow.
    return static_cast<int>(sampleRate / 2);
}

juce::Result FIIRHandler::createMemoryBlock(const IFIRSource* source, const juce::StringPairArray& parameters,
                                            unsigned sampleRate, juce::MemoryBlock* block,
                                            const juce::PropertySet&)
{
    // Parameters are checked before the pointers, so a missing key is reported even when the
    // source is null as well.
    const auto taps = topologyParameter(parameters, tapsKey);
    const auto sections = topologyParameter(parameters, sectionsKey);
    if (!taps || !sections)
        return juce::Result::fail("Required topology parameters not found");
    if (!parametersInRange(*taps, *sections))
        return juce::Result::fail(rangeText(*taps, *sections));
    if (!source || !block)
        return juce::Result::fail("No filter source or block");
    return failuresAsResult(
        [&]
        {
            // The source's runtime type decides: one that implements IFIIRSource never reaches the
            // conversion, even if its coefficients do not fit.
            if (const auto* fiirSource = dynamic_cast<const IFIIRSource*>(source))
                return copyReadyFiir(*fiirSource, *taps, *sections, *block);
            return convertFir(*source, *taps, *sections, sampleRate, *block);
        });
}

juce::Result FIIRHandler::copyReadyFiir(const IFIIRSource& source, int taps, int sections,
                                        juce::MemoryBlock& block)
{
    // Every channel must fit its window: a larger one would lose its tail without a word.
    const unsigned channels = source.noOfChannels();
    // All channels are fetched and checked before the output is allocated, so one bad channel
    // rejects the set as a whole. Sizes equal to the limits pass.
    std::vector<FIIRCoefficients> ready;
    ready.reserve(channels);
    for (unsigned c = 0; c < channels; ++c)
    {
        ready.push_back(source.getFIIRForChannel(c, 0));
        if (ready.back().taps.size() > taps ||
            ready.back().sections.size() > static_cast<std::size_t>(sections))
            return juce::Result::fail(mismatchText(ready.back(), taps, sections));
    }
    // Four bytes for each tap and for each of a section's four values; 8 taps and 2 sections make
    // (8 + 8) * 4 = 64, the same layout writeFiirWindow fills.
    const std::size_t windowBytes =
        (static_cast<std::size_t>(taps) + 4u * static_cast<std::size_t>(sections)) * 4u;
    juce::MemoryBlock data(channels * windowBytes, true);
    for (unsigned c = 0; c < channels; ++c)
    {
        FIIRCopyJob job(std::move(ready[c]), taps, sections,
                        static_cast<char*>(data.getData()) + c * windowBytes);
        job.runJob();
    }
    block.swapWith(data);
    return juce::Result::ok();
}

juce::Result FIIRHandler::convertFir(const IFIRSource& source, int taps, int sections, unsigned sampleRate,
                                     juce::MemoryBlock& block)
{
    // Tested up front, because calling an empty std::function on a pool thread would throw once
    // per converted channel.
    if (!conversion_)
        return juce::Result::fail("FIR to FIIR conversion is not available");
    const int channels = static_cast<int>(source.noOfChannels());
    const std::size_t windowBytes =
        (static_cast<std::size_t>(taps) + 4u * static_cast<std::size_t>(sections)) * 4u;
    juce::MemoryBlock data(static_cast<std::size_t>(channels) * windowBytes, true);

    // Every response is taken before the first job is queued: a source that fails then fails
    // before any conversion runs.
    std::vector<const Eigen_DSP::FloatArray*> responses;
    // Pointers suffice because the source keeps its responses unchanged while it exists. The
    // source itself is queried on this thread alone; pool threads just read the arrays.
    responses.reserve(static_cast<std::size_t>(channels));
    for (int c = 0; c < channels; ++c)
        responses.push_back(&source.getFIRForChannel(static_cast<unsigned>(c), 0));

    // These three are declared before the pool so that they are destroyed after it; running jobs
    // still refer to them.
    std::mutex failureLock;
    juce::String failure;
    juce::WaitableEvent jobFinished;
    {
        juce::ThreadPool pool(juce::SystemStats::getNumCpus(), 0, ovrin::ipc::toThreadPriority(1));
        try
        {
            for (int c = 0; c < channels; ++c)
            {
                // The channel number is captured by value since the loop moves on while jobs run.
                // The first failure in time wins, not the lowest channel, and later ones are
                // ignored.
                auto onFailure = [&failureLock, &failure, c](const juce::String& text)
                {
                    const std::lock_guard lock(failureLock);
                    if (failure.isEmpty())
                        failure = "FIR to FIIR conversion of channel " + juce::String(c) + " failed: " + text;
                };
                // The flag passed as true hands the job to the pool, which deletes it when it has
                // finished.
                pool.addJob(new FIR2FIIRJob(*responses[static_cast<std::size_t>(c)], taps, sections,
                                            sampleRate, static_cast<char*>(data.getData()) + c * windowBytes,
                                            conversion_, std::move(onFailure), jobFinished),
                            true);
            }
            if (progress_)
                progress_(0.0f, {});
            // A conversion cannot be cancelled: progress answers are not used.
            for (int reported = channels;;)
            {
                // Counts queued and running jobs. With 4 channels and 3 jobs left the progress is
                // 0.25; if two finish between looks, it jumps. With no channels, remaining equals
                // reported at once, so the division by zero is never reached.
                const int remaining = pool.getNumJobs();
                if (remaining != reported && progress_)
                    progress_(static_cast<float>(channels - remaining) / static_cast<float>(channels), {});
                reported = remaining;
                if (remaining == 0)
                    break;
                // A job signals shortly before the pool removes it, so the count may still include
                // it after a wake-up. The 100 ms limit makes the loop look again even if no
                // further signal comes.
                jobFinished.wait(100);
            }
        }
        catch (...)
        {
            // Queued jobs are dropped and running ones finish before the pool, the block and the
            // failure text they write to go away.
            pool.removeAllJobs(true, -1);
            // Passes on to failuresAsResult in createMemoryBlock, which makes it the returned
            // result.
            throw;
        }
    }
    // The pool is gone by now, so the text can be read without the lock. One failed channel
    // discards the data of all.
    if (failure.isNotEmpty())
        return juce::Result::fail(failure);
    block.swapWith(data);
    return juce::Result::ok();
}

// ---------------------------------------------------------------------------------------------
// Registry

const std::vector<TopologyEntry> topologies = {
    {"FIIR", StaticCreator<FIIRHandler>::create},
    {"FIR", StaticCreator<FIRHandler>::create},
    {"OVFIR", StaticCreator<OVFIRHandler<DFIIR::SFilterBlock, DFIIR::SFilter>>::create},
    {"OVFIR2", StaticCreator<OVFIR2Handler>::create},
};

std::unique_ptr<ITopology> createTopology(const char* name, ProgressFunction progress)
{
    if (!name)
        return nullptr;
    // Whole names are compared: "ovfir" finds OVFIR and never OVFIR2. The progress function is
    // moved at most once, since the first match returns.
    for (const auto& entry : topologies)
        if (juce::String(entry.name).equalsIgnoreCase(juce::String::fromUTF8(name)))
            return entry.create(std::move(progress));
    return nullptr;
}

} // namespace ovrin::topology
