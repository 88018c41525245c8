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

// Upsampling with the taps of both wings in one row per left phase p, in input order: x[-35] .. x[0]
// from the wing at p, x[1] .. x[35] from the wing at 4095 - p, which is the right phase unless the
// output falls exactly on a table phase (then interpolateUp computes it). Same taps as interpolateUp.
struct UpTable
{
    static constexpr int taps = 72;
    static constexpr int origin = 35;
    std::vector<float> rows;

    explicit UpTable(const PhaseTable& table) : rows(static_cast<size_t>(valuesPerCrossing) * taps, 0.0f)
    {
        for (int p = 0; p < valuesPerCrossing; ++p)
        {
            float* row = rows.data() + static_cast<size_t>(p) * taps;
            const int right = valuesPerCrossing - 1 - p;
            const int rightCount = right + (tapsPerWing - 1) * valuesPerCrossing < wingLength - 1
                                       ? tapsPerWing
                                       : tapsPerWing - 1;
            for (int j = 0; j < tapsPerWing; ++j)
                row[origin - j] = table.row(p)[j];
            for (int j = 0; j < rightCount; ++j)
                row[origin + 1 + j] = table.row(right)[j];
        }
    }
};

const UpTable& upTable()
{
    static const UpTable table(phaseTable());
    return table;
}

// Factors just below 1 (the clock-drift correction): an output's taps depend only on its phase,
// so the taps of tablePhases + 1 evenly spaced phases are tabulated once per call, each row holding
// the whole filter over x[-35] .. x[36] in input order; an output is then one contiguous inner
// product with the row of its nearest phase. The rows are read off the wing exactly as wingSum
// reads it, so the only difference to the direct form is the phase rounded to 1 / tablePhases of a
// sample, which moves each tap by less than half a step of the wing table.
constexpr int tablePhases = 16384;
constexpr int rowTaps = 72;
constexpr int rowOrigin = 35; // row index of x[0]

void fillRow(float* row, const float* wing, double phase, double step)
{
    constexpr double unit = 4294967296.0;
    const uint64_t increment = static_cast<uint64_t>(step * unit);
    std::fill(row, row + rowTaps, 0.0f);
    uint64_t position = static_cast<uint64_t>(phase * step * unit);
    for (int j = 0; j <= rowOrigin && position < (static_cast<uint64_t>(wingLength) << 32);
         ++j, position += increment)
        row[rowOrigin - j] = wing[position >> 32];
    position = static_cast<uint64_t>((1.0 - phase) * step * unit);
    for (int j = 0; rowOrigin + 1 + j < rowTaps && position < (static_cast<uint64_t>(wingLength - 1) << 32);
         ++j, position += increment)
        row[rowOrigin + 1 + j] = wing[position >> 32];
}

// Eight independent partial sums, so that the products run in vector registers.
inline float innerProduct(const float* h, const float* x)
{
    static_assert(UpTable::taps == rowTaps && UpTable::origin == rowOrigin);
    float partial[8] = {};
    for (int t = 0; t < rowTaps; t += 8)
        for (int l = 0; l < 8; ++l)
            partial[l] += h[t + l] * x[t + l];
    return ((partial[0] + partial[4]) + (partial[1] + partial[5])) +
           ((partial[2] + partial[6]) + (partial[3] + partial[7]));
}

// The table-driven loops are built twice, for AVX2 and for the baseline, and the loader picks the
// one the processor runs; both add in the same order, so their results are the same.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VELUMO_RESAMPLER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELUMO_RESAMPLER_CLONES
#endif

VELUMO_RESAMPLER_CLONES
void convertUp(const float* x, int count, double factor, float* out, int capacity, int& produced)
{
    const PhaseTable& table = phaseTable();
    const UpTable& up = upTable();
    const double timeStep = 1.0 / factor;
    for (; produced < capacity; ++produced)
    {
        const double time = produced * timeStep;
        if (!(time < count))
            break;
        const double whole = std::floor(time);
        const double phase = time - whole;
        const float* at = x + static_cast<int64_t>(whole);
        const int left = static_cast<int>(phase * valuesPerCrossing);
        const bool onTablePhase =
            static_cast<int>((1.0 - phase) * valuesPerCrossing) != valuesPerCrossing - 1 - left;
        out[produced] = onTablePhase
                            ? interpolateUp(table, at, phase)
                            : innerProduct(up.rows.data() + static_cast<size_t>(left) * UpTable::taps,
                                           at - UpTable::origin);
    }
}

VELUMO_RESAMPLER_CLONES
void convertNearUnityRows(const float* rows, const float* x, int count, double factor, float* out,
                          int capacity, int& produced)
{
    const double timeStep = 1.0 / factor;
    const float gain = static_cast<float>(factor);
    for (; produced < capacity; ++produced)
    {
        const double time = produced * timeStep;
        if (!(time < count))
            break;
        const double whole = std::floor(time);
        const auto p = static_cast<size_t>((time - whole) * tablePhases + 0.5);
        out[produced] = gain * innerProduct(rows + p * rowTaps, x + static_cast<int64_t>(whole) - rowOrigin);
    }
}

bool convertNearUnity(const float* x, int count, double factor, float* out, int capacity, int& produced)
{
    static_assert(rowTaps % 8 == 0 && rowOrigin + 1 + tapsPerWing <= rowTaps);
    const double step = factor * valuesPerCrossing;
    // A step shorter than this would need more taps than a row holds.
    if (!(wingLength <= step * (rowOrigin + 1)))
        return false;
    OtbPtr<float> table = makeOtbArray<float>(static_cast<int64_t>(tablePhases + 1) * rowTaps);
    if (!table)
        return false;
    const float* wing = wingTable().data();
    for (int p = 0; p <= tablePhases; ++p)
        fillRow(table.get() + static_cast<size_t>(p) * rowTaps, wing, static_cast<double>(p) / tablePhases,
                step);
    convertNearUnityRows(table.get(), x, count, factor, out, capacity, produced);
    return true;
}
} // namespace

const float* resamplerFilterWing()
{
    return wingTable().data();
}

namespace
{
ERR_CODE resample(float** in, int* inCount, float** out, int outCount, double factor, bool tables)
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
    if (factor >= 1.0 && tables)
        convertUp(x, count, factor, converted.get(), capacity, produced);
    else if (factor >= 1.0)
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
    else if (factor > 0.99 && tables)
    {
        if (!convertNearUnity(x, count, factor, converted.get(), capacity, produced))
            return RESAMPL_MEM_ALLOC_ERR;
    }
    else if (factor > 0.99)
        convertDown(PhaseMajorWing{phaseTable()}, x, count, factor, converted.get(), capacity, produced);
    else
        convertDown(PlainWing{wingTable().data()}, x, count, factor, converted.get(), capacity, produced);

    float* result = nullptr;
    if (out == in)
    {
        // The input is released only once its replacement exists.
        result = allocArray<float>(outCount);
        if (result == nullptr)
            return RESAMPL_MEM_ALLOC_ERR;
        otb_free(*in);
        *in = result;
        *inCount = outCount;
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
} // namespace

ERR_CODE resampl(float** in, int* inCount, float** out, int outCount, double factor)
{
    return resample(in, inCount, out, outCount, factor, true);
}

ERR_CODE resamplDirect(float** in, int* inCount, float** out, int outCount, double factor)
{
    return resample(in, inCount, out, outCount, factor, false);
}

} // namespace ovrintoolbox
