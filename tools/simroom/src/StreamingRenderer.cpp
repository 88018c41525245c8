/*
 * Renders what a microphone at one position records, block by block, keeping its state between
 * calls. Played channels pass through the convolver into one capsule signal, which the capture
 * chain turns into recorded samples, whose number can differ from the number played. process() is
 * driven by the samples played and returns how many it recorded, while pull() is driven by the
 * samples wanted and reads as much from the source as that takes. Both work in chunks of at most
 * maxBlockSize, the size the buffers are made for at construction.
 */
#include "simroom/StreamingRenderer.h"

#include "PartitionedConvolver.h"
#include "RenderSetup.h"

#include <algorithm>
#include <stdexcept>

namespace simroom
{

struct StreamingRenderer::State
{
    State(const RenderSetup& setup, const StreamingOptions& options)
        : convolver(setup.responses, options.partitionSize), chain(setup.makeCaptureChain()),
          capsule(static_cast<std::size_t>(options.maxBlockSize)),
          playedScratch(setup.responses.size(),
                        std::vector<float>(static_cast<std::size_t>(options.maxBlockSize))),
          playedPointers(setup.responses.size()), offsetPointers(setup.responses.size())
    {
        // These pointers stay valid only while the scratch vectors are not resized.
        for (std::size_t c = 0; c < playedScratch.size(); ++c)
            playedPointers[c] = playedScratch[c].data();
        carry.resize(static_cast<std::size_t>(options.maxBlockSize +
                                              chain.getMaxRecordedSamples(options.maxBlockSize)));
    }

    PartitionedConvolver convolver;
    CaptureChain chain;
    std::vector<float> capsule;
    std::vector<std::vector<float>> playedScratch; // pull(): played samples read from the source
    std::vector<float*> playedPointers;
    std::vector<const float*> offsetPointers; // process(): the caller's channels, advanced per chunk
    std::vector<float> carry;                 // pull(): recorded samples made but not yet handed out
    int carryCount = 0;
    float appliedGainDb = 0.0f;
};

namespace
{
// Runs in the constructor's initialiser list, so a bad size throws before State allocates buffers
// from it.
StreamingOptions checkedOptions(const StreamingOptions& options)
{
    if (options.maxBlockSize < 1 || options.maxBlockSize > (1 << 20))
        throw std::invalid_argument("the maximum block size must be 1 to 1048576");
    return options;
}
} // namespace

StreamingRenderer::StreamingRenderer(const SimulatedRoom& room, int renderPosition, double rate,
                                     StreamingOptions streamingOptions)
    : position(renderPosition), sampleRate(rate), options(checkedOptions(streamingOptions)),
      inputGainDb(static_cast<float>(room.getSettings().microphone.inputGainDb))
{
    const RenderSetup setup(room, renderPosition, rate);
    state = std::make_unique<State>(setup, options);
    // Starts equal to the current gain, so processBlock() calls setInputGainDb() only after a
    // change.
    state->appliedGainDb = inputGainDb.load();
}

StreamingRenderer::~StreamingRenderer() = default;

int StreamingRenderer::getNumChannels() const noexcept
{
    return state->convolver.getNumInputs();
}

int StreamingRenderer::getMaxRecordedSamples(int numPlayed) const noexcept
{
    // Split into chunks of maxBlockSize, each of which may yield its own rounding extra.
    const int chunks = (numPlayed + options.maxBlockSize - 1) / options.maxBlockSize;
    // With maxBlockSize 256, 1000 played samples make (1000 + 255) / 256 = 4 chunks and so 8
    // samples of allowance.
    return state->chain.getMaxRecordedSamples(numPlayed) + 2 * chunks;
}

void StreamingRenderer::reset() noexcept
{
    state->convolver.reset();
    state->chain.reset();
    state->carryCount = 0;
}

// Needs numPlayed to be at most maxBlockSize, since the capsule buffer holds no more; process()
// and pull() see to that. A new input gain takes effect at the start of a block, never inside one.
int StreamingRenderer::processBlock(const float* const* played, int numPlayed, float* recorded) noexcept
{
    const float gainDb = inputGainDb.load(std::memory_order_relaxed);
    if (gainDb != state->appliedGainDb)
    {
        state->chain.setInputGainDb(gainDb);
        state->appliedGainDb = gainDb;
    }
    state->convolver.process(played, numPlayed, state->capsule.data());
    int produced = 0;
    // push() reports how many samples it wrote, so the output position follows that count and not
    // i.
    for (int i = 0; i < numPlayed; ++i)
        produced += state->chain.push(state->capsule[static_cast<std::size_t>(i)], recorded + produced);
    return produced;
}

// The buffer recorded needs room for getMaxRecordedSamples(numPlayed) samples.
int StreamingRenderer::process(const float* const* played, int numPlayed, float* recorded) noexcept
{
    const auto numChannels = state->offsetPointers.size();
    int produced = 0;
    for (int done = 0; done < numPlayed;)
    {
        const int count = std::min(numPlayed - done, options.maxBlockSize);
        // A null channel must stay null in later chunks, as adding the offset would turn it into a
        // bad pointer.
        for (std::size_t c = 0; c < numChannels; ++c)
            state->offsetPointers[c] = played[c] != nullptr ? played[c] + done : nullptr;
        produced += processBlock(state->offsetPointers.data(), count, recorded + produced);
        done += count;
    }
    return produced;
}

void StreamingRenderer::pull(PlaybackSource& source, float* recorded, int numRecorded) noexcept
{
    State& s = *state;
    const int numChannels = static_cast<int>(s.playedPointers.size());
    for (int done = 0; done < numRecorded;)
    {
        const int wanted = std::min(numRecorded - done, options.maxBlockSize);
        // One chunk may not be enough, because the request is capped at maxBlockSize. Asking for
        // at least one sample keeps the source moving even when the estimate is zero.
        while (s.carryCount < wanted)
        {
            // Never ask for more than fits: the carry holds at most maxBlockSize plus one chunk's output.
            const auto needed = s.chain.playedSamplesNeededFor(wanted - s.carryCount);
            const int count = static_cast<int>(std::clamp<std::int64_t>(needed, 1, options.maxBlockSize));
            source.readPlayed(s.playedPointers.data(), numChannels, count);
            s.carryCount += processBlock(s.playedPointers.data(), count, s.carry.data() + s.carryCount);
        }
        std::copy(s.carry.begin(), s.carry.begin() + wanted, recorded + done);
        // Samples beyond those wanted move to the front for the next round or the next call. The
        // ranges may overlap, which a forward copy allows because the destination starts before
        // the source.
        std::copy(s.carry.begin() + wanted, s.carry.begin() + s.carryCount, s.carry.begin());
        s.carryCount -= wanted;
        done += wanted;
    }
}

} // namespace simroom
