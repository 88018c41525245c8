/*
 * Supplies played samples to a reader that asks for them block by block through readPlayed().
 * PlaybackQueue is a ring for one pushing and one reading thread: each side stores only its own
 * running frame counter and reads the other's to learn what is free or ready. BufferPlayer instead
 * holds complete signals and begins them at the first block read after a start request. Both fill
 * whatever they cannot supply with silence.
 */
#include "simroom/PlaybackSource.h"

#include <algorithm>
#include <stdexcept>

namespace simroom
{

// One frame more than requested is allocated, and push() keeps it unused.
PlaybackQueue::PlaybackQueue(int channels, int capacityFrames)
    : numChannels(channels), capacity(capacityFrames + 1)
{
    if (channels < 1 || capacityFrames < 1)
        throw std::invalid_argument("a playback queue needs channels and room");
    frames.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(numChannels), 0.0f);
}

int PlaybackQueue::getNumQueued() const noexcept
{
    return static_cast<int>(writeIndex.load(std::memory_order_acquire) -
                            readIndex.load(std::memory_order_acquire));
}

// Returns the number of frames accepted, which is less than numSamples when the queue is nearly
// full; the caller keeps the rest. A null channel is queued as silence.
int PlaybackQueue::push(const float* const* channels, int numSamples) noexcept
{
    const std::int64_t write = writeIndex.load(std::memory_order_relaxed);
    // Pairs with the release in readPlayed(), so a slot is reused only after its frame has been
    // copied out.
    const std::int64_t read = readIndex.load(std::memory_order_acquire);
    const int room = capacity - 1 - static_cast<int>(write - read);
    const int count = std::clamp(numSamples, 0, room);
    for (int i = 0; i < count; ++i)
    {
        // The counters never wrap, only the slot does: frame 7 in a ring of 5 goes to slot 2.
        float* frame = frames.data() + static_cast<std::size_t>((write + i) % capacity) * numChannels;
        for (int c = 0; c < numChannels; ++c)
            frame[c] = channels[c] != nullptr ? channels[c][i] : 0.0f;
    }
    // Published last, so the reader cannot see a frame before its samples are in place.
    writeIndex.store(write + count, std::memory_order_release);
    return count;
}

void PlaybackQueue::readPlayed(float* const* channels, int channelCount, int numSamples) noexcept
{
    const std::int64_t read = readIndex.load(std::memory_order_relaxed);
    const std::int64_t write = writeIndex.load(std::memory_order_acquire);
    const int available = static_cast<int>(std::min<std::int64_t>(write - read, numSamples));
    for (int i = 0; i < available; ++i)
    {
        const float* frame = frames.data() + static_cast<std::size_t>((read + i) % capacity) * numChannels;
        // Requested channels that the queue lacks are silent; queued channels beyond channelCount
        // are dropped.
        for (int c = 0; c < channelCount; ++c)
            channels[c][i] = c < numChannels ? frame[c] : 0.0f;
    }
    for (int c = 0; c < channelCount; ++c)
        std::fill(channels[c] + available, channels[c] + numSamples, 0.0f);
    // Only frames really read are consumed. The shortfall counts as underrun and does not skip
    // later frames.
    readIndex.store(read + available, std::memory_order_release);
    if (available < numSamples)
        underrunFrames.fetch_add(numSamples - available, std::memory_order_relaxed);
}

BufferPlayer::BufferPlayer(std::vector<std::vector<float>> played, bool looping)
    : signals(std::move(played)), loop(looping)
{
    // Shorter signals are padded with silence up to the longest, so all channels loop together.
    for (const auto& s : signals)
        length = std::max(length, s.size());
}

void BufferPlayer::readPlayed(float* const* channels, int numChannels, int numSamples) noexcept
{
    const int requests = startRequests.load(std::memory_order_acquire);
    // Several requests between two reads cause a single restart.
    if (requests != startsSeen)
    {
        startsSeen = requests;
        position = 0;
        // framesRead does not yet include this block, so startFrame is the block's first frame. It
        // is stored before playing, so a thread that sees playing set through an acquiring load
        // also sees the new start.
        startFrame.store(framesRead.load(std::memory_order_relaxed), std::memory_order_release);
        playing.store(length > 0, std::memory_order_release);
    }
    for (int c = 0; c < numChannels; ++c)
        std::fill(channels[c], channels[c] + numSamples, 0.0f);

    int done = 0;
    while (playing.load(std::memory_order_relaxed) && done < numSamples)
    {
        // position stays below length while playing, so count is at least 1 and the loop advances.
        // A loop of 100 at position 90 fills 30 samples as 10 and then 20.
        const int count = static_cast<int>(std::min<std::size_t>(numSamples - done, length - position));
        for (int c = 0; c < numChannels && c < static_cast<int>(signals.size()); ++c)
        {
            const auto& s = signals[static_cast<std::size_t>(c)];
            for (int i = 0; i < count; ++i)
                channels[c][done + i] = position + i < s.size() ? s[position + i] : 0.0f;
        }
        position += static_cast<std::size_t>(count);
        done += count;
        if (position == length)
        {
            position = 0;
            if (!loop)
                playing.store(false, std::memory_order_release);
        }
    }
    // Counts silent frames too, so it serves as a clock for startFrame.
    framesRead.fetch_add(numSamples, std::memory_order_release);
}

} // namespace simroom
