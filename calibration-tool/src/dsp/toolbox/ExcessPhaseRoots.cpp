/*
 * Searches for zeros outside the unit circle by sampling |H(z)|^2 on circles of growing radius.
 * CircleSpectrum computes one circle per FFT, and the search keeps three neighbouring circles at a
 * time, testing each bin of the middle one against its neighbours. The results are grid points,
 * not refined roots. FFTW's planner is shared by the whole process, so plans are made and
 * destroyed under a mutex, while transforms run without it.
 */
#include "dsp/toolbox/ExcessPhaseRoots.h"

#include "dsp/toolbox/FftPlans.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <new>

namespace ovrintoolbox
{

namespace
{
constexpr double largestRadius = 6.0;
constexpr double radiusExponent = 1.04;
/** Weights below this are cleared rather than left to sink into denormal numbers. */
constexpr double negligibleWeight = 1e-280;

struct FftwFree
{
    void operator()(void* p) const { fftw_free(p); }
};
template <typename T> using FftwBuffer = std::unique_ptr<T[], FftwFree>;
template <typename T> FftwBuffer<T> makeFftwBuffer(size_t count)
{
    return FftwBuffer<T>(static_cast<T*>(fftw_malloc(count * sizeof(T))));
}

/** |H(z)|^2 on one circle: the transform of h[k] r^-k, squared magnitude per bin. */
class CircleSpectrum
{
public:
    CircleSpectrum(const float* h, int count)
        : h_(h), count_(count), length_(16 * count), bins_(8 * count + 1)
    {
    }

    // Must succeed before powerAt is called. On failure the destructor still cleans up whatever
    // was obtained.
    ERR_CODE prepare()
    {
        time_ = makeFftwBuffer<double>(length_);
        spectrum_ = makeFftwBuffer<fftw_complex>(bins_);
        if (!time_ || !spectrum_)
            return EXCESSPHASEROOTS_FFT_MEM_ALLOC_ERR;
        // powerAt rewrites only the first count_ samples; the zero padding behind them is set once
        // here. Planning with FFTW_ESTIMATE leaves the arrays untouched, and an out-of-place real
        // transform preserves its input by default.
        std::fill(time_.get(), time_.get() + length_, 0.0);
        std::lock_guard<std::mutex> lock(doublePlannerMutex());
        plan_ = fftw_plan_dft_r2c_1d(length_, time_.get(), spectrum_.get(), FFTW_ESTIMATE);
        return plan_ != nullptr ? OK : EXCESSPHASEROOTS_FFT_SETUP_ERR;
    }

    ~CircleSpectrum()
    {
        if (plan_ != nullptr)
        {
            std::lock_guard<std::mutex> lock(doublePlannerMutex());
            fftw_destroy_plan(plan_);
        }
    }

    int bins() const { return bins_; }

    // Expects a radius of at least 1, so that the weights do not grow. At radius 1 they stay at 1
    // and the whole response counts; at radius 6 they pass the limit after about 360 samples.
    void powerAt(double radius, double* power)
    {
        double* time = time_.get();
        const double step = 1.0 / radius;
        double weight = 1.0;
        int k = 0;
        for (; k < count_ && weight > negligibleWeight; ++k, weight *= step)
            time[k] = h_[k] * weight;
        // Clears what a previous call with a smaller radius may have left beyond the last weighted
        // sample.
        std::fill(time + k, time + count_, 0.0);
        fftw_execute(plan_);
        const fftw_complex* spectrum = spectrum_.get();
        for (int b = 0; b < bins_; ++b)
            power[b] = spectrum[b][0] * spectrum[b][0] + spectrum[b][1] * spectrum[b][1];
    }

    CircleSpectrum(const CircleSpectrum&) = delete;
    CircleSpectrum& operator=(const CircleSpectrum&) = delete;

private:
    const float* h_;
    int count_, length_, bins_;
    FftwBuffer<double> time_;
    FftwBuffer<fftw_complex> spectrum_;
    fftw_plan plan_ = nullptr;
};

/** True when bin b of the middle circle lies strictly below all its neighbours on the three circles. */
bool isLocalMinimum(const double* inner, const double* middle, const double* outer, int b, int bins)
{
    const double p = middle[b];
    // At 0 Hz and at Nyquist the neighbourhood is cut to the bins that exist.
    const int lo = std::max(b - 1, 0), hi = std::min(b + 1, bins - 1);
    for (int i = lo; i <= hi; ++i)
    {
        // Written as negated comparisons so that NaN rejects the bin. Equal neighbours reject it
        // too, so a flat stretch, such as an all-zero response, yields no zeros.
        if (!(p < inner[i]) || !(p < outer[i]))
            return false;
        if (i != b && !(p < middle[i]))
            return false;
    }
    return true;
}
} // namespace

double nextRootSearchRadius(double r)
{
    // Multiplies log r by 1.04, so the steps widen with the radius. A radius of 1 would map to
    // itself, which is why the search sets its second circle explicitly.
    return std::pow(r, radiusExponent);
}

ERR_CODE excessPhaseRoots(const float* h, int count, std::vector<cplxZeroPolarForm>& zeros)
{
    zeros.clear();
    CircleSpectrum circle(h, count);
    const int bins = circle.bins();
    std::unique_ptr<double[]> power[3];
    try
    {
        for (auto& p : power)
            p.reset(new double[bins]);
    }
    catch (const std::bad_alloc&)
    {
        return EXCESSPHASEROOTS_FFT_MEM_ALLOC_ERR;
    }
    if (const ERR_CODE code = circle.prepare(); code != OK)
        return code;

    // The first step is 1/32 of the angular bin spacing 2 pi / (16 count); for count = 1024 it is
    // about 1.2e-5.
    const float firstStep = 6.2831855f / (512.0f * static_cast<float>(count));
    double radius[3] = {1.0, 1.0 + static_cast<double>(firstStep), 0.0};
    radius[2] = nextRootSearchRadius(radius[1]);
    for (int i = 0; i < 3; ++i)
        circle.powerAt(radius[i], power[i].get());

    // Slots rotate: inner, middle, outer; the oldest slot takes the next radius.
    int inner = 0, middle = 1, outer = 2;
    // Bin 8 count is the Nyquist frequency, so the stored angle runs from 0 to 1: with count =
    // 1024, bin 4096 becomes 0.5.
    const double angleBins = 8.0 * count;
    try
    {
        for (;;)
        {
            for (int b = 0; b < bins; ++b)
                if (isLocalMinimum(power[inner].get(), power[middle].get(), power[outer].get(), b, bins))
                    zeros.push_back({b / angleBins, radius[middle]});
            // Tested after the search of the middle circle, so the first circle at or beyond the
            // limit is still examined. The outer circle serves only as its neighbour.
            if (!(radius[middle] < largestRadius))
                break;
            radius[inner] = nextRootSearchRadius(radius[outer]);
            circle.powerAt(radius[inner], power[inner].get());
            const int oldest = inner;
            inner = middle;
            middle = outer;
            outer = oldest;
        }
    }
    catch (const std::bad_alloc&)
    {
        return EXCESSPHASEROOTS_MEM_ALLOC_ERR;
    }
    // Circles are visited in order of growing radius, so the stable sort leaves zeros of equal
    // angle in ascending radius.
    std::stable_sort(zeros.begin(), zeros.end(),
                     [](const cplxZeroPolarForm& a, const cplxZeroPolarForm& b)
                     { return a.normAngle < b.normAngle; });
    return OK;
}

} // namespace ovrintoolbox
