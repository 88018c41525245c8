#pragma once

#include "simroom/PlaybackSource.h"
#include "simroom/SimulatedRoom.h"

#include <atomic>
#include <memory>

namespace simroom
{

struct StreamingOptions
{
    /** Largest block process() and pull() handle in one go; larger calls are split up. */
    int maxBlockSize = 4096;

    /** FFT partition of the convolution (power of two, 16 to 8192): smaller costs more per sample
        in the FFT part, larger more in the direct part. Never adds latency. */
    int partitionSize = 256;
};

/** The room in real time: fed blocks of played samples, it gives blocks of recorded samples, the
    same (within float rounding) as OfflineRenderer gives for the whole signal at once. There is no
    latency besides the room's own: while the clocks agree, process() returns as many recorded
    samples as it was given played ones, and recorded sample i belongs to played sample i.

    With a clock error the count drifts (a fast capture clock yields more), and the interpolation
    of the capture clock has to see 24 played samples ahead, so the first recorded samples come
    that much later from process(). pull() hides both: it asks its PlaybackSource for as many
    played samples as the wanted recorded samples need.

    Construction computes the impulse responses and takes all memory (well under a second). After
    that, process() and pull() neither allocate nor lock nor throw: they may run on an audio
    thread. One thread at a time calls them; setInputGainDb() may be called from any thread. */
class StreamingRenderer
{
public:
    /** Throws std::out_of_range for a bad position, std::invalid_argument for a bad rate or option. */
    StreamingRenderer(const SimulatedRoom& room, int position, double sampleRate,
                      StreamingOptions options = {});
    ~StreamingRenderer();
    StreamingRenderer(const StreamingRenderer&) = delete;
    StreamingRenderer& operator=(const StreamingRenderer&) = delete;

    int getNumChannels() const noexcept;
    int getPosition() const noexcept { return position; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getMaxBlockSize() const noexcept { return options.maxBlockSize; }

    /** Room `recorded` must have for process() of numPlayed samples. */
    int getMaxRecordedSamples(int numPlayed) const noexcept;

    /** Push form: plays numPlayed samples of every output channel (played[c], or silence where
        played[c] is null; played holds getNumChannels() pointers) and writes the recorded samples
        that result; returns their number. */
    int process(const float* const* played, int numPlayed, float* recorded) noexcept;

    /** Pull form: writes exactly numRecorded recorded samples, reading the played samples they
        need from `source`. Samples that one call makes beyond its numRecorded are kept for the next.
        Do not mix with process() on the same renderer. */
    void pull(PlaybackSource& source, float* recorded, int numRecorded) noexcept;

    /** Changes the input gain for the following blocks (any thread). */
    void setInputGainDb(float gainDb) noexcept { inputGainDb.store(gainDb, std::memory_order_relaxed); }

    /** Back to the state right after construction: silent history, noise and drops from the start. */
    void reset() noexcept;

private:
    struct State;
    int processBlock(const float* const* played, int numPlayed, float* recorded) noexcept;

    std::unique_ptr<State> state;
    int position;
    double sampleRate;
    StreamingOptions options;
    std::atomic<float> inputGainDb;
};

} // namespace simroom
