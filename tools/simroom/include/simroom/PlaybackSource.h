#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace simroom
{

/** Where a pulling renderer (StreamingRenderer::pull, the JACK client) gets the samples the
    loudspeakers play. */
class PlaybackSource
{
public:
    virtual ~PlaybackSource() = default;

    /** Writes the next numSamples played samples of each of numChannels output channels to
        channels[c][0 .. numSamples). Called on the rendering thread (in JACK mode the JACK process
        thread): must not block, allocate or throw. */
    virtual void readPlayed(float* const* channels, int numChannels, int numSamples) noexcept = 0;
};

/** A lock-free queue of played samples between one producer thread (a device simulator's playback
    path) and the rendering thread. When the queue runs empty, the loudspeakers play silence and
    the shortfall is counted. */
class PlaybackQueue final : public PlaybackSource
{
public:
    /** Room for `capacityFrames` frames of `numChannels` channels; allocates here only. */
    PlaybackQueue(int numChannels, int capacityFrames);

    /** Producer thread: appends up to numSamples frames (channels[c] may be null for silence);
        returns how many fitted. */
    int push(const float* const* channels, int numSamples) noexcept;

    /** Frames waiting to be played (either thread; a snapshot). */
    int getNumQueued() const noexcept;

    /** Frames the renderer wanted while the queue was empty. */
    std::int64_t getUnderrunFrames() const noexcept { return underrunFrames.load(std::memory_order_relaxed); }

    void readPlayed(float* const* channels, int numChannels, int numSamples) noexcept override;

private:
    int numChannels;
    int capacity;              // frames, one more than the usable room
    std::vector<float> frames; // interleaved
    std::atomic<std::int64_t> writeIndex{0};
    std::atomic<std::int64_t> readIndex{0};
    std::atomic<std::int64_t> underrunFrames{0};
};

/** Plays fixed signals, one per output channel, once or in a loop, after start() is called;
    silence before and after. start() and isPlaying() may be called from any thread. */
class BufferPlayer final : public PlaybackSource
{
public:
    explicit BufferPlayer(std::vector<std::vector<float>> signals, bool loop = false);

    /** Starts (or restarts) playing from the beginning with the next block the renderer reads. */
    void start() noexcept { startRequests.fetch_add(1, std::memory_order_release); }

    /** True from the block in which playing began until the last sample was read (or forever when
        looping). */
    bool isPlaying() const noexcept { return playing.load(std::memory_order_acquire); }

    /** Frames read by the renderer since construction, including silence; the frame at which
        playing last began. */
    std::int64_t getFramesRead() const noexcept { return framesRead.load(std::memory_order_acquire); }
    std::int64_t getStartFrame() const noexcept { return startFrame.load(std::memory_order_acquire); }

    void readPlayed(float* const* channels, int numChannels, int numSamples) noexcept override;

private:
    std::vector<std::vector<float>> signals;
    std::size_t length = 0;
    bool loop;
    std::atomic<int> startRequests{0};
    int startsSeen = 0;
    std::size_t position = 0;
    std::atomic<bool> playing{false};
    std::atomic<std::int64_t> framesRead{0};
    std::atomic<std::int64_t> startFrame{-1};
};

} // namespace simroom
