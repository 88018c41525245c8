#include "dsp/toolbox/Resampler.h"

#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

// Bandlimited interpolation after J. O. Smith's published method: a low-pass windowed-sinc
// impulse response is tabulated finely (its right half, the "wing"); every output instant takes
// the inner product of the input samples to its left with the wing read at the instant's phase,
// and of the samples to its right with the wing read at the complementary phase. For a lower
// output rate the wing is stretched by the factor, so that the cut-off follows the output rate.

namespace ovrintoolbox
{
namespace
{
constexpr int valuesPerCrossing = resamplerValuesPerCrossing;
constexpr int zeroCrossings = 71; // filter length in zero crossings
constexpr int wingLength = resamplerWingLength;
static_assert(wingLength == valuesPerCrossing * (zeroCrossings - 1) / 2);
constexpr int tapsPerWing = wingLength / valuesPerCrossing; // 35
constexpr double rolloff = 0.9524;
constexpr double kaiserBeta = 6.0;

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    const double half = x / 2.0;
    for (int k = 1;; ++k)
    {
        const double ratio = half / k;
        term *= ratio * ratio;
        sum += term;
        if (term < 1e-21 * sum)
            return sum;
    }
}

std::vector<float> makeWing()
{
    std::vector<float> wing(wingLength);
    const double cutoff = 0.5 * rolloff;
    const double beta0 = besselI0(kaiserBeta);
    wing[0] = static_cast<float>(2.0 * cutoff);
    for (int i = 1; i < wingLength; ++i)
    {
        const double t = std::numbers::pi * i / valuesPerCrossing;
        const double r = static_cast<double>(i) / (wingLength - 1);
        const double window = besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / beta0;
        wing[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * cutoff * t) / t * window);
    }
    return wing;
}

// The wing regrouped by phase for upsampling: row p holds the values p, p + 4096, ... so that the
// taps of one output instant are contiguous. Row 4096 (phase exactly one crossing) is the row of
// phase 0 moved by one tap; entries past the wing are 0.
struct PhaseTable
{
    static constexpr int rows = valuesPerCrossing + 1;
    std::vector<float> taps;

    explicit PhaseTable(const std::vector<float>& wing) : taps(static_cast<size_t>(rows) * tapsPerWing, 0.0f)
    {
        for (int p = 0; p < rows; ++p)
            for (int j = 0; j < tapsPerWing; ++j)
            {
                const int index = p + j * valuesPerCrossing;
                if (index < wingLength)
                    taps[static_cast<size_t>(p) * tapsPerWing + j] = wing[static_cast<size_t>(index)];
            }
    }
    const float* row(int p) const { return taps.data() + static_cast<size_t>(p) * tapsPerWing; }
};

const std::vector<float>& wingTable()
{
    static const std::vector<float> wing = makeWing();
    return wing;
}

const PhaseTable& phaseTable()
{
    static const PhaseTable table(wingTable());
    return table;
}

// Upsampling (factor >= 1): the wing is read at its own spacing. The right wing leaves out the
// last wing value, as the left one already reaches it.
float interpolateUp(const PhaseTable& table, const float* x, double phase)
{
    const int left = static_cast<int>(phase * valuesPerCrossing);
    const int right = static_cast<int>((1.0 - phase) * valuesPerCrossing);
    const float* leftTaps = table.row(left);
    const float* rightTaps = table.row(right);
    const int rightCount =
        right + (tapsPerWing - 1) * valuesPerCrossing < wingLength - 1 ? tapsPerWing : tapsPerWing - 1;
    float sumLeft = 0.0f, sumRight = 0.0f;
    for (int j = 0; j < tapsPerWing; ++j)
        sumLeft += leftTaps[j] * x[-j];
    for (int j = 0; j < rightCount; ++j)
        sumRight += rightTaps[j] * x[1 + j];
    return sumLeft + sumRight;
}

// Downsampling (factor < 1): the wing is read every step values (step = factor x 4096). With a
// factor near 1 the step is close to 4096 floats (16 kB), and reading the plain wing at that stride
// makes every read of one output fall into the same cache set; there wing value i is fetched from
// the phase table instead (row i mod 4096, column i / 4096), where those reads are neighbours. The
// read position runs in 32.32 fixed point, and two accumulators keep the additions from forming
// one chain.
struct PlainWing
{
    const float* wing;
    float operator()(uint64_t index) const { return wing[index]; }
};

struct PhaseMajorWing
{
    const PhaseTable& table;
    float operator()(uint64_t index) const
    {
        return table.taps[(index % valuesPerCrossing) * tapsPerWing + index / valuesPerCrossing];
    }
};

template <typename Wing>
float wingSum(const Wing& wing, const float* x, double phase, double step, int direction, int end)
{
    constexpr double unit = 4294967296.0;
    uint64_t position = static_cast<uint64_t>(phase * step * unit);
    const uint64_t increment = static_cast<uint64_t>(step * unit);
    const uint64_t limit = static_cast<uint64_t>(end) << 32;
    float even = 0.0f, odd = 0.0f;
    for (; position + increment < limit; position += 2 * increment, x += 2 * direction)
    {
        even += wing(position >> 32) * x[0];
        odd += wing((position + increment) >> 32) * x[direction];
    }
    if (position < limit)
        even += wing(position >> 32) * x[0];
    return even + odd;
}

template <typename Wing>
void convertDown(const Wing& wing, const float* x, int count, double factor, float* out, int capacity,
                 int& produced)
{
    const double timeStep = 1.0 / factor;
    const double step = std::min<double>(valuesPerCrossing, factor * valuesPerCrossing);
    const float gain = static_cast<float>(factor);
    for (; produced < capacity; ++produced)
    {
        const double time = produced * timeStep;
        if (!(time < count))
            break;
        const double whole = std::floor(time);
        const float* at = x + static_cast<int64_t>(whole);
        const double phase = time - whole;
        out[produced] = gain * (wingSum(wing, at, phase, step, -1, wingLength) +
                                wingSum(wing, at + 1, 1.0 - phase, step, 1, wingLength - 1));
    }
}
} // namespace

const float* resamplerFilterWing()
{
    return wingTable().data();
}

ERR_CODE resampl(float** in, int* inCount, float** out, int outCount, double factor)
{
    if (in == nullptr || *in == nullptr || inCount == nullptr || out == nullptr || outCount < 0 ||
        !(factor >= 0.01) || *inCount < 100)
        return RESAMPL_INVALID_INPUT;
    const int count = *inCount;
    const double expected = std::ceil(count * factor);
    if (!(expected < INT32_MAX - 1100))
        return RESAMPL_INVALID_INPUT;
    const int n = static_cast<int>(expected);

    // Reach of the filter into the input on either side, in input samples.
    const int reach = static_cast<int>(36.0 * std::max(1.0, 1.0 / factor) + 10.0);
    const int64_t paddedLength = static_cast<int64_t>(count) + 2 * static_cast<int64_t>(reach) + 2;
    OtbPtr<float> padded = makeOtbArray<float>(paddedLength);
    OtbPtr<float> converted = makeOtbArray<float>(static_cast<int64_t>(n) + 1100);
    if (!padded || !converted)
        return RESAMPL_MEM_ALLOC_ERR;
    std::fill(padded.get(), padded.get() + paddedLength, 0.0f);
    std::copy(*in, *in + count, padded.get() + reach);
    std::fill(converted.get(), converted.get() + n + 1100, 0.0f);

    const float* x = padded.get() + reach; // x[0] is input sample 0
    const double timeStep = 1.0 / factor;
    const int capacity = n + 1000;
    int produced = 0;
    if (factor >= 1.0)
    {
        const PhaseTable& table = phaseTable();
        for (; produced < capacity; ++produced)
        {
            const double time = produced * timeStep;
            if (!(time < count))
                break;
            const double whole = std::floor(time);
            converted[produced] = interpolateUp(table, x + static_cast<int64_t>(whole), time - whole);
        }
    }
    else if (factor > 0.99)
        convertDown(PhaseMajorWing{phaseTable()}, x, count, factor, converted.get(), capacity, produced);
    else
        convertDown(PlainWing{wingTable().data()}, x, count, factor, converted.get(), capacity, produced);

    float* result = nullptr;
    if (out == in)
    {
        otb_free(*in);
        *in = nullptr;
        *inCount = outCount;
        *in = allocArray<float>(outCount);
        result = *in;
    }
    else
    {
        if (*out == nullptr)
            *out = allocArray<float>(outCount);
        result = *out;
    }
    if (result == nullptr)
        return RESAMPL_MEM_ALLOC_ERR;
    const int copied = std::min(n, outCount);
    std::copy(converted.get(), converted.get() + copied, result);
    std::fill(result + copied, result + outCount, 0.0f);
    return OK;
}

} // namespace ovrintoolbox
