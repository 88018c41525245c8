#include "dsp/toolbox/SpectrumShaping.h"

#include "dsp/toolbox/ToolboxAlloc.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ovrintoolbox
{
namespace
{
// The window of bin i has f - 1 bins (f even) centred on i, weights 1, 2, .. f/2 .. 2, 1, and is
// normalised by (f/2)^2. Positions beyond the last bin read the last bin.
struct SmoothingGeometry
{
    float x = 0.0f;        // bandwidth factor per bin
    int firstSmoothed = 0; // bins below it are copied
    int halfWidest = 0;    // half of the widest window (W / 2)
    int widest = 0;        // W
};

int halfWindowAt(int i, float x)
{
    int f = static_cast<int>(std::lround(static_cast<float>(i) * x));
    f += f % 2;
    return f / 2;
}

class Spectrum
{
public:
    Spectrum(const float* values, int n) : values_(values), last_(n - 1) {}
    double operator()(long j) const { return values_[std::clamp<long>(j, 0, last_)]; }

private:
    const float* values_;
    long last_;
};

// Bins first..last smoothed by summing each window directly.
void smoothDirect(const Spectrum& v, float x, int first, int last, float* out)
{
    for (int i = first; i <= last; ++i)
    {
        const int m = halfWindowAt(i, x);
        const long start = i - m + 1;
        double sum = 0.0;
        for (int k = 1; k < 2 * m; ++k)
            sum += std::min(k, 2 * m - k) * v(start + k - 1);
        out[i] = static_cast<float>(sum) * (1.0f / static_cast<float>(m * m));
    }
}

// The triangle of m + m - 1 bins is two boxes of m bins convolved, so each window sum is a second
// difference of the twice-summed spectrum: q[s + 2m] - 2 q[s + m] + q[s]. The running sums restart
// for every chunk of bins, so that they stay of the order of the windows they serve.
void smoothRunningSums(const Spectrum& v, float x, int first, int last, float* out, std::vector<double>& q)
{
    for (int chunkStart = first; chunkStart <= last;)
    {
        const int chunkLength = std::max(64, 2 * halfWindowAt(chunkStart, x));
        const int chunkEnd = std::min(last, chunkStart + chunkLength - 1);
        const long anchor = chunkStart - halfWindowAt(chunkStart, x) + 1;
        const long reach = chunkEnd + halfWindowAt(chunkEnd, x) + 2 - anchor;
        q.resize(static_cast<size_t>(reach) + 1);
        double p = 0.0;
        q[0] = 0.0;
        for (long t = 0; t < reach; ++t)
        {
            q[static_cast<size_t>(t) + 1] = q[static_cast<size_t>(t)] + p;
            p += v(anchor + t);
        }
        for (int i = chunkStart; i <= chunkEnd; ++i)
        {
            const int m = halfWindowAt(i, x);
            const size_t s = static_cast<size_t>(i - m + 1 - anchor);
            const double sum = q[s + 2 * static_cast<size_t>(m)] - 2.0 * q[s + static_cast<size_t>(m)] + q[s];
            out[i] = static_cast<float>(sum) * (1.0f / static_cast<float>(m * m));
        }
        chunkStart = chunkEnd + 1;
    }
}

ERR_CODE smooth(float* magn, int n, float** out, float frac, bool direct)
{
    if (!(frac <= 1.0f) || !(frac >= 0.041f) || n < 8 || magn == nullptr || out == nullptr)
        return OCTMAGNSMOOTH_INVALID_INPUT;

    SmoothingGeometry g;
    g.x = static_cast<float>(static_cast<double>(frac) * 0.7071);
    const int a = static_cast<int>(std::floor(static_cast<float>(n) * g.x));
    if (a == 0)
        return OCTMAGNSMOOTH_MEM_ALLOC_ERR; // no window fits: the weight table would be empty
    g.widest = a + a % 2 - 1;
    g.halfWidest = g.widest / 2;
    g.firstSmoothed = static_cast<int>(std::lround(3.0f / g.x + 1.0f));

    const bool inPlace = *out == magn;
    OtbPtr<float> work;
    float* result = *out;
    if (result == nullptr || inPlace)
    {
        work = makeOtbArray<float>(n);
        if (!work)
            return OCTMAGNSMOOTH_MEM_ALLOC_ERR;
        result = work.get();
    }

    std::copy(magn, magn + std::min(g.firstSmoothed, n), result);
    const Spectrum v(magn, n);
    std::vector<double> scratch;
    auto smoothRange = [&](int first, int last)
    {
        if (direct)
            smoothDirect(v, g.x, first, last, result);
        else
            smoothRunningSums(v, g.x, first, last, result, scratch);
    };
    smoothRange(g.firstSmoothed, n - 1 - g.halfWidest);
    if (g.widest > 1)
        smoothRange(n - g.halfWidest, n - 1);

    if (inPlace)
        std::copy(result, result + n, magn);
    else if (*out == nullptr)
        *out = work.release();
    return OK;
}
} // namespace

ERR_CODE octMagnSmooth(float* magn, int n, float** out, float frac)
{
    return smooth(magn, n, out, frac, false);
}

ERR_CODE octMagnSmoothDirect(float* magn, int n, float** out, float frac)
{
    return smooth(magn, n, out, frac, true);
}

} // namespace ovrintoolbox
