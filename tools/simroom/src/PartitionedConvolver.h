#pragma once

#include "Fftw.h"

#include <complex>
#include <memory>
#include <vector>

namespace simroom
{

/** Convolves several input signals, each with its own impulse response, and sums them into one
    output, block by block and without latency: output sample t depends on input samples up to t.

    The first partition of every response is applied directly in the time domain (starting at its
    first non-zero tap, which in a room lies some way in, after the sound's flight time); the rest
    runs as uniformly partitioned overlap-save FFT convolution. An input that has been silent for
    longer than its response costs nothing.

    All memory is taken in the constructor; process() neither allocates nor locks. One thread at a
    time. */
class PartitionedConvolver
{
public:
    /** `partitionSize` is a power of two from 16 to 8192. Throws std::invalid_argument. */
    PartitionedConvolver(const std::vector<std::vector<float>>& responses, int partitionSize);
    ~PartitionedConvolver();

    int getNumInputs() const noexcept;

    /** Writes numSamples output samples. inputs holds getNumInputs() pointers; a null pointer
        stands for a silent input. Any numSamples >= 0. */
    void process(const float* const* inputSignals, int numSamples, float* output) noexcept;

    /** Forgets all input: the state of a freshly made convolver. */
    void reset() noexcept;

private:
    struct Input;

    void completeBlock() noexcept;

    int blockSize;
    int numBins;
    std::size_t binStride; // spectra sit this far apart: keeps each one aligned for FFTW's SIMD code
    int numSlots;          // spectra kept per input: the largest partition count
    fft::RealFft<float> fft;
    std::vector<Input> inputs;
    fft::AlignedBuffer<float> timeScratch;
    fft::AlignedBuffer<std::complex<float>> spectrumScratch;
    fft::AlignedBuffer<std::complex<float>> accumulator;
    std::vector<float> tailOutput; // what the partitions contribute to the current block
    int positionInBlock = 0;
    int newestSlot = 0;
};

} // namespace simroom
