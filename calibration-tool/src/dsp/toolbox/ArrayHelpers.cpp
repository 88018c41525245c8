/*
 * Small array routines for the signal kernels: searches for a maximum, an in-place shift with zero
 * fill, a sample-rate check and the choice of FFT length. They share no state except the table of
 * lengths, which the first lookup in nextFftSize builds and later lookups only read. That first
 * lookup allocates memory.
 */
#include "dsp/toolbox/ArrayHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace ovrintoolbox
{

int argMax(const float* values, int count)
{
    if (count <= 0 || values == nullptr)
        return -1;
    int best = 0;
    for (int i = 1; i < count; ++i)
        if (values[i] > values[best])
            best = i;
    return best;
}

namespace
{
// All admissible FFT lengths in ascending order, built once.
const std::vector<int>& fftSizeTable()
{
    static const std::vector<int> table = []
    {
        std::vector<int> sizes;
        // Each combination of exponents gives a different product, so the table has no duplicates.
        // The largest, about 2.7e13, is too big for int but fits in int64_t, so the limit can be
        // tested after multiplying.
        for (int64_t p11 = 1, e = 0; e <= 1; ++e, p11 *= 11)
            for (int64_t p7 = p11, d = 0; d <= 3; ++d, p7 *= 7)
                for (int64_t p5 = p7, c = 0; c <= 3; ++c, p5 *= 5)
                    for (int64_t p3 = p5, b = 0; b <= 3; ++b, p3 *= 3)
                        for (int64_t p2 = p3, a = 0; a <= 21; ++a, p2 *= 2)
                            if (p2 <= INT32_MAX)
                                sizes.push_back(static_cast<int>(p2));
        // The nested loops do not yield ascending values, and the binary search in nextFftSize
        // relies on the order; it maps 13 to 14, for instance.
        std::sort(sizes.begin(), sizes.end());
        return sizes;
    }();
    return table;
}
} // namespace

int nextFftSize(int n)
{
    if (n < 8)
        return 0;
    const auto& table = fftSizeTable();
    auto it = std::lower_bound(table.begin(), table.end(), n);
    return it == table.end() ? 0 : *it;
}

bool shiftArray(float* data, int n, int k)
{
    // Widening before abs matters for the most negative int, whose magnitude does not fit in an
    // int.
    if (data == nullptr || n <= 1 || std::abs(static_cast<long long>(k)) >= n)
        return false;
    if (k > 0)
    {
        // The ranges overlap, so the copy runs from the end: with n = 5 and k = 2, 1 2 3 4 5
        // becomes 0 0 1 2 3.
        std::copy_backward(data, data + (n - k), data + n);
        std::fill(data, data + k, 0.0f);
    }
    else if (k < 0)
    {
        const int m = -k;
        std::copy(data + m, data + n, data);
        std::fill(data + (n - m), data + n, 0.0f);
    }
    return true;
}

float peakAbs(const float* values, unsigned count)
{
    // Four independent maxima keep the loop vectorisable; max is exact, so the order of the
    // comparisons does not change the result for input without NaN.
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    unsigned i = 0;
    for (; i + 4 <= count; i += 4)
        for (unsigned l = 0; l < 4; ++l)
            lanes[l] = std::max(lanes[l], std::fabs(values[i + l]));
    float peak = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < count; ++i)
        peak = std::max(peak, std::fabs(values[i]));
    return peak;
}

bool isSupportedSampleRate(long long sampleRate)
{
    return sampleRate == 44100 || sampleRate == 48000 || sampleRate == 88200 || sampleRate == 96000;
}

} // namespace ovrintoolbox
