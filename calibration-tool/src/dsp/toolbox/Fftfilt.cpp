/*
 * Filters and correlates real signals by multiplying their spectra. fftfilt and fftfiltInto check
 * their arguments, obtain the output block and pass both on to overlapAdd, which takes the
 * cheapest transform length from chooseFftfiltLength and adds up the filtered blocks. Filtering in
 * place goes through a temporary block, because overlapAdd clears its output before it reads the
 * input. xcorr needs no blocks: it transforms both signals whole, at one length.
 */
#include "dsp/toolbox/Fftfilt.h"

#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/FftPlans.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/VectorMath.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace ovrintoolbox
{
namespace
{
// Relative cost of one transform of length 2^(i+1).
constexpr int64_t transformCost[20] = {18,      59,      138,     303,      660,      1441,    3150,
                                       6875,    14952,   32373,   69762,    149647,   319644,  680105,
                                       1441974, 3047619, 6422736, 13500637, 28311786, 59244791};

// Equals the longest transform in the cost table, so an accepted filter has at least one candidate
// length with a block of one value or more.
constexpr int maxTaps = 1 << 20;

// Output block: the caller's, or a new one stored in *y. Null when it could not be had.
float* outputBlock(float** y, int count)
{
    // A block allocated here stays in *y when a later step fails, so the caller has to release it
    // after an error code too.
    if (*y == nullptr)
        *y = allocArray<float>(count);
    return *y;
}

// Overlap-add of x by b into out (ny values, cleared here). out must not alias x.
ERR_CODE overlapAdd(const float* x, int nx, const float* b, int nb, float* out, int ny)
{
    const FftfiltPlan plan = chooseFftfiltLength(nx, nb);
    const int n = plan.fftLength;
    // This is n - nb + 1, so a block convolved with the filter yields at most n values and nothing
    // wraps round in the circular convolution.
    const int blockLength = plan.blockLength;
    std::fill(out, out + ny, 0.0f);

    const FftWorkspace work(n, 2);
    if (const ERR_CODE missing = work.check(FFTFILT_MEM_ALLOC_ERR, FFTFILT_FFT_SETUP_ERR); missing != OK)
        return missing;
    const RealFft& fft = work.fft();
    const int bins = fft.bins();
    float* time = work.time();
    std::complex<float>* filterSpectrum = work.spectrum(0);
    std::complex<float>* blockSpectrum = work.spectrum(1);
    work.forwardPadded(b, nb, 0);
    // The 1/N of the inverse transform is applied once, to the filter spectrum.
    vm::scale(reinterpret_cast<float*>(filterSpectrum), 2 * bins, 1.0f / static_cast<float>(n));

    // The 64-bit counter cannot overflow when the last step passes the end of a very long signal.
    // Blocks that start at or beyond ny are skipped, as they cannot reach the output.
    for (int64_t start = 0; start < nx && start < ny; start += blockLength)
    {
        const int count = static_cast<int>(std::min<int64_t>(blockLength, nx - start));
        work.forwardPadded(x + start, count, 1);
        vm::complexMultiply(blockSpectrum, filterSpectrum, blockSpectrum, bins);
        fft.inverse(blockSpectrum, time);
        // Each block's result runs up to nb - 1 values into the next block's range, where the two
        // are summed. With n = 64, blocks of 54 and ny = 100, the first block adds 64 values at 0
        // and the second only 46 at 54.
        const int reach = static_cast<int>(std::min<int64_t>(n, ny - start));
        vm::add(time, out + start, reach);
    }
    return OK;
}

bool validFilterArguments(int nx, const float* b, int nb, int ny)
{
    return nx >= 50 && nb >= 2 && nb <= maxTaps && ny > 0 && b != nullptr;
}
} // namespace

FftfiltPlan chooseFftfiltLength(int nx, int nb)
{
    FftfiltPlan best;
    if (nb < 2 || nb > maxTaps || nx < 1)
        return best;
    // The cost of the longest transform with one new value per block. The product is formed in 64
    // bits, as it exceeds the int range even for short signals.
    int64_t bestCost = transformCost[19] * static_cast<int64_t>(nx);
    for (int i = 1; i <= 20; ++i)
    {
        const int64_t length = int64_t{1} << i;
        if (length < nb)
            continue;
        const int64_t blockLength = length - nb + 1;
        // Rounds up. For nx = 100 and nb = 11, length 32 takes 5 blocks of 22 (cost 3300), 64
        // takes 2 of 54 (2882) and 128 takes 1 (3150), so 64 is chosen.
        const int64_t blocks = (nx + blockLength - 1) / blockLength;
        const int64_t cost = transformCost[i - 1] * blocks;
        // A filter of 2^20 taps has only the one candidate, whose cost equals the starting bound.
        if (cost < bestCost || (best.fftLength == 0 && i == 20))
        {
            bestCost = cost;
            best = {static_cast<int>(length), static_cast<int>(blockLength), blocks};
        }
    }
    return best;
}

ERR_CODE fftfilt(float** x, int nx, const float* b, int nb, float** y, int ny)
{
    if (x == nullptr || *x == nullptr || y == nullptr || !validFilterArguments(nx, b, nb, ny))
        return FFTFILT_INVALID_INPUT;
    // A null *y never counts as in place, because *x has already been checked to be non-null.
    const bool inPlace = y == x || *y == *x;
    if (inPlace && nx != ny)
        return FFTFILT_INVALID_INPUT;

    if (!inPlace)
    {
        float* out = outputBlock(y, ny);
        if (out == nullptr)
            return FFTFILT_MEM_ALLOC_ERR;
        return overlapAdd(*x, nx, b, nb, out, ny);
    }

    OtbPtr<float> work = makeOtbArray<float>(ny);
    if (!work)
        return FFTFILT_MEM_ALLOC_ERR;
    const ERR_CODE result = overlapAdd(*x, nx, b, nb, work.get(), ny);
    // Copied only on success, so a failed call leaves the caller's signal unchanged.
    if (result == OK)
        std::copy(work.get(), work.get() + ny, *x);
    return result;
}

ERR_CODE fftfiltInto(const float* x, int nx, const float* b, int nb, float** y, int ny)
{
    // y is tested for null before *y is read. An output equal to x is refused because clearing it
    // would erase the input.
    if (x == nullptr || y == nullptr || !validFilterArguments(nx, b, nb, ny) || *y == x)
        return FFTFILT_INVALID_INPUT;
    float* out = outputBlock(y, ny);
    if (out == nullptr)
        return FFTFILT_MEM_ALLOC_ERR;
    return overlapAdd(x, nx, b, nb, out, ny);
}

ERR_CODE xcorr(const float* x, int nx, const float* y, int ny, float** out, int nOut)
{
    // The sum is checked in 64 bits because nx + ny is formed as an int just below.
    if (x == nullptr || y == nullptr || out == nullptr || nx < 100 || ny < 100 || nOut <= 0 ||
        static_cast<int64_t>(nx) + ny > INT32_MAX)
        return XCORR_INVALID_INPUT;
    // Sized for both signals together so that positive lags from the start and negative lags
    // wrapped to the end do not mix.
    const int n = nextFftSize(nx + ny);
    if (n < nOut)
        return XCORR_INVALID_INPUT;

    float* result = outputBlock(out, nOut);
    if (result == nullptr)
        return XCORR_FFT_MEM_ALLOC_ERR;
    // Cleared before the workspace check, so the output holds zeros if buffers or plans are
    // missing.
    std::fill(result, result + nOut, 0.0f);

    const FftWorkspace work(n, 2);
    if (const ERR_CODE missing = work.check(XCORR_FFT_MEM_ALLOC_ERR, XCORR_FFT_SETUP_ERR); missing != OK)
        return missing;
    work.forwardPadded(x, nx, 0);
    work.forwardPadded(y, ny, 1);
    vm::complexMultiplyConj(work.spectrum(1), work.spectrum(0), work.spectrum(1), work.fft().bins());
    work.fft().inverse(work.spectrum(1), work.time());

    const float scale = 1.0f / static_cast<float>(n);
    // Lag -m sits at index n - m, so it appears in the output only when nOut is greater than n -
    // m. If y is x delayed by 5 samples, the peak is at index 5.
    for (int k = 0; k < nOut; ++k)
        result[k] = work.time()[k] * scale;
    return OK;
}

} // namespace ovrintoolbox
