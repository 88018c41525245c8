/*
 * Convolves each input with its response in two parts and sums the results. process() applies the
 * first blockSize taps directly to the samples as they arrive, on top of a tail computed
 * beforehand. Whenever a block fills up, completeBlock() transforms the latest two blocks of each
 * input and combines the stored spectra with the later partitions to make the tail of the next
 * block. The delay of a whole block is hidden because those partitions start blockSize taps in.
 * Counts of silent blocks let both parts skip inputs that can no longer be heard.
 */
#include "PartitionedConvolver.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace simroom
{

// State of one input. The head and partitions are fixed by the constructor, while the history,
// spectra ring and silence counters change with the signal and are what reset() clears.
struct PartitionedConvolver::Input
{
    fft::AlignedBuffer<float> reversedHead;               // taps [0, blockSize) reversed
    int headLength = 0;                                   // taps from the first non-zero one on
    int numPartitions = 0;                                // partitions after the head
    fft::AlignedBuffer<std::complex<float>> partitions;   // numPartitions spectra of numBins
    fft::AlignedBuffer<std::complex<float>> inputSpectra; // ring of numSlots spectra of numBins
    fft::AlignedBuffer<float> history;                    // previous block, then the current one
    int quietBlocks = 0;                                  // completed blocks in a row without signal
    bool blockHasSignal = false;                          // the current block so far
};

namespace
{
bool isPowerOfTwo(int n)
{
    // A power of two shares no bit with the number below it: 16 & 15 is 0, but 24 & 23 is 16.
    return n > 0 && (n & (n - 1)) == 0;
}

// Returns the size so that it can run in the initialiser list. blockSize is the first member, so a
// bad size throws before the FFT is made.
int checkedPartitionSize(int size)
{
    if (!isPowerOfTwo(size) || size < 16 || size > 8192)
        throw std::invalid_argument("partition size must be a power of two from 16 to 8192");
    return size;
}

/** Partitions after the head of a response of `length` taps. */
int partitionsAfterHead(int length, int blockSize)
{
    return std::max(0, (length - 1) / blockSize);
}

bool hasSignal(const float* samples, int count)
{
    for (int i = 0; i < count; ++i)
        if (samples[i] != 0.0f)
            return true;
    return false;
}

// acc += a * b over interleaved complex floats, written out so that it vectorises.
void multiplyAccumulate(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* acc,
                        int count)
{
    // The standard lets an array of std::complex<float> be read as alternating real and imaginary
    // floats.
    const float* x = reinterpret_cast<const float*>(a);
    const float* y = reinterpret_cast<const float*>(b);
    float* z = reinterpret_cast<float*>(acc);
    for (int k = 0; k < count; ++k)
    {
        const float re = x[2 * k] * y[2 * k] - x[2 * k + 1] * y[2 * k + 1];
        const float im = x[2 * k] * y[2 * k + 1] + x[2 * k + 1] * y[2 * k];
        z[2 * k] += re;
        z[2 * k + 1] += im;
    }
}
} // namespace

// binStride rounds the bin count up to a multiple of 8: a partition size of 256 has 257 bins and a
// stride of 264.
PartitionedConvolver::PartitionedConvolver(const std::vector<std::vector<float>>& responses,
                                           int partitionSize)
    : blockSize(checkedPartitionSize(partitionSize)), numBins(partitionSize + 1),
      binStride((static_cast<std::size_t>(partitionSize) + 1 + 7) & ~std::size_t{7}), numSlots(1),
      fft(2 * partitionSize)
{
    const auto bins = static_cast<std::size_t>(numBins);
    const auto fftSize = static_cast<std::size_t>(2 * blockSize);
    timeScratch = fft::allocate<float>(fftSize);
    spectrumScratch = fft::allocate<std::complex<float>>(bins);
    accumulator = fft::allocate<std::complex<float>>(bins);
    tailOutput.assign(static_cast<std::size_t>(blockSize), 0.0f);

    // All inputs share one ring length, set by the longest response. It stays at least 1, so the
    // modulo in completeBlock() is valid even when no response outlasts the head.
    for (const auto& response : responses)
        numSlots = std::max(numSlots, partitionsAfterHead(static_cast<int>(response.size()), blockSize));

    inputs.resize(responses.size());
    for (std::size_t c = 0; c < responses.size(); ++c)
    {
        const auto& h = responses[c];
        const int length = static_cast<int>(h.size());
        Input& input = inputs[c];
        input.history = fft::allocate<float>(fftSize);
        input.inputSpectra =
            fft::allocate<std::complex<float>>(binStride * static_cast<std::size_t>(numSlots));

        input.reversedHead = fft::allocate<float>(static_cast<std::size_t>(blockSize));
        const int headEnd = std::min(length, blockSize);
        const int firstTap = static_cast<int>(
            std::find_if(h.begin(), h.begin() + headEnd, [](float v) { return v != 0.0f; }) - h.begin());
        // With a block of 256 and a first tap at 100, headLength is 156 and that tap sits at index
        // 155, the last one read. A head of zeros gets length 0 and costs no multiplications.
        input.headLength = headEnd > firstTap ? blockSize - firstTap : 0;
        for (int i = 0; i < headEnd; ++i)
            input.reversedHead[blockSize - 1 - i] = h[static_cast<std::size_t>(i)];

        input.numPartitions = partitionsAfterHead(length, blockSize);
        input.partitions = fft::allocate<std::complex<float>>(
            binStride * static_cast<std::size_t>(std::max(1, input.numPartitions)));
        // For 600 taps and a block of 256, partition 0 holds taps 256 to 511 and partition 1 the
        // remaining 88.
        for (int j = 0; j < input.numPartitions; ++j)
        {
            // The zeros after the taps confine circular wrap-around to the first half of each
            // inverse transform, which completeBlock() discards.
            std::fill(timeScratch.get(), timeScratch.get() + fftSize, 0.0f);
            const int start = blockSize * (j + 1);
            const int count = std::min(blockSize, length - start);
            std::copy(h.begin() + start, h.begin() + start + count, timeScratch.get());
            fft.forward(timeScratch.get(), input.partitions.get() + static_cast<std::size_t>(j) * binStride);
        }
    }
    reset();
}

PartitionedConvolver::~PartitionedConvolver() = default;

int PartitionedConvolver::getNumInputs() const noexcept
{
    return static_cast<int>(inputs.size());
}

// Leaves the responses alone. The starting quietBlocks exceeds every numPartitions, so neither the
// head nor the partitions run for an input until its first signal.
void PartitionedConvolver::reset() noexcept
{
    for (auto& input : inputs)
    {
        std::fill(input.history.get(), input.history.get() + 2 * blockSize, 0.0f);
        std::fill(input.inputSpectra.get(),
                  input.inputSpectra.get() + binStride * static_cast<std::size_t>(numSlots),
                  std::complex<float>{});
        // Everything before the start counts as silence that has lasted forever.
        input.quietBlocks = numSlots + 1;
        input.blockHasSignal = false;
    }
    std::fill(tailOutput.begin(), tailOutput.end(), 0.0f);
    positionInBlock = 0;
    newestSlot = 0;
}

// The tail is written to output before the inputs are read, so output must not overlap an input
// buffer.
void PartitionedConvolver::process(const float* const* inputSignals, int numSamples, float* output) noexcept
{
    int done = 0;
    while (done < numSamples)
    {
        // Stops at the block boundary, because the next sample needs a new tail. At position 200
        // of a 256-sample block, 100 samples are handled as 56 and then 44.
        const int count = std::min(numSamples - done, blockSize - positionInBlock);
        std::copy(tailOutput.begin() + positionInBlock, tailOutput.begin() + positionInBlock + count,
                  output + done);

        for (std::size_t c = 0; c < inputs.size(); ++c)
        {
            Input& input = inputs[c];
            float* current = input.history.get() + blockSize + positionInBlock;
            const float* signal = inputSignals[c] != nullptr ? inputSignals[c] + done : nullptr;
            if (signal != nullptr && hasSignal(signal, count))
            {
                std::copy(signal, signal + count, current);
                input.blockHasSignal = true;
            }
            else
            {
                // The second half of the history still holds the previous block's samples, so
                // silence must be written over them.
                std::fill(current, current + count, 0.0f);
            }
            // The head reaches back at most blockSize - 1 samples. If the previous block was
            // silent and this one has been so far, it would only sum zeros.
            if (!input.blockHasSignal && input.quietBlocks > 0)
                continue; // nothing within reach of the head
            // y(T) = sum over taps i of h(i) x(T - i), T = blockSize + positionInBlock + t. With
            // k = blockSize - 1 - i the taps run forwards through reversedHead and x(T - i) is
            // history[positionInBlock + t + 1 + k]; taps before the first non-zero one lie beyond
            // headLength.
            const float* head = input.reversedHead.get();
            for (int t = 0; t < count; ++t)
            {
                const float* x = input.history.get() + positionInBlock + t + 1;
                float sum = 0.0f;
                for (int k = 0; k < input.headLength; ++k)
                    sum += head[k] * x[k];
                output[done + t] += sum;
            }
        }

        positionInBlock += count;
        done += count;
        if (positionInBlock == blockSize)
            completeBlock();
    }
}

// Prepares tailOutput for the block about to start. It runs once the current block is full, before
// any sample of the next one is produced.
void PartitionedConvolver::completeBlock() noexcept
{
    const auto bins = static_cast<std::size_t>(numBins);
    newestSlot = (newestSlot + 1) % numSlots;
    std::fill(accumulator.get(), accumulator.get() + bins, std::complex<float>{});
    bool anyContribution = false;

    for (auto& input : inputs)
    {
        // The cap stops the count from overflowing in long silence and still lies above every
        // numPartitions.
        input.quietBlocks = input.blockHasSignal ? 0 : std::min(input.quietBlocks + 1, numSlots + 2);
        input.blockHasSignal = false;
        std::complex<float>* newest =
            input.inputSpectra.get() + static_cast<std::size_t>(newestSlot) * binStride;
        // The window spans two blocks, so after one silent block its first half may still hold
        // signal. After two it is all zeros, and so is its spectrum. The slot must be written even
        // then, since it holds an old spectrum.
        if (input.quietBlocks >= 2)
            std::fill(newest, newest + bins, std::complex<float>{});
        else
            fft.forward(input.history.get(), newest);

        // The window ending with block m - 1 - j meets partition j in output block m.
        if (input.quietBlocks <= input.numPartitions)
        {
            // These windows reach back numPartitions blocks before the newest. With 3 partitions,
            // a signal followed by 3 silent blocks still touches the last partition; after 4 it
            // touches none.
            for (int j = 0; j < input.numPartitions; ++j)
            {
                // Adding numSlots keeps the index from going negative: with 4 slots, newest 1 and
                // j = 3, the slot is 2.
                const int slot = (newestSlot - j + numSlots) % numSlots;
                multiplyAccumulate(input.partitions.get() + static_cast<std::size_t>(j) * binStride,
                                   input.inputSpectra.get() + static_cast<std::size_t>(slot) * binStride,
                                   accumulator.get(), numBins);
            }
            // An input with no partitions can get here but adds nothing, so it must not trigger
            // the inverse transform.
            anyContribution = anyContribution || input.numPartitions > 0;
        }
        // Must follow the forward transform, which needs both the old and the new block.
        std::copy(input.history.get() + blockSize, input.history.get() + 2 * blockSize, input.history.get());
    }

    if (anyContribution)
    {
        fft.inverse(accumulator.get(), timeScratch.get());
        // FFTW's transforms are unnormalised, so a forward and inverse pair multiplies by the FFT
        // length.
        const float scale = 1.0f / static_cast<float>(2 * blockSize);
        // Only the second half is a true linear convolution; the first contains wrapped-around
        // samples.
        for (int i = 0; i < blockSize; ++i)
            tailOutput[static_cast<std::size_t>(i)] = timeScratch[blockSize + i] * scale;
    }
    else
    {
        // Without this the previous block's tail would sound again.
        std::fill(tailOutput.begin(), tailOutput.end(), 0.0f);
    }
    positionInBlock = 0;
}

} // namespace simroom
