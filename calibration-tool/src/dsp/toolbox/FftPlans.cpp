#include "dsp/toolbox/FftPlans.h"

#include <map>
#include <mutex>
#include <utility>

namespace ovrintoolbox
{
namespace
{
struct PlanPair
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
};

// Plans are kept for the life of the process: the kernels use a handful of lengths, and FFTW
// plans are small next to the buffers they transform.
PlanPair plansFor(int n)
{
    static std::mutex plannerMutex;
    static std::map<int, PlanPair> cache;

    std::lock_guard<std::mutex> lock(plannerMutex);
    auto it = cache.find(n);
    if (it != cache.end())
        return it->second;

    PlanPair plans;
    RealBuffer time(static_cast<size_t>(n));
    ComplexBuffer spectrum(static_cast<size_t>(n / 2 + 1));
    if (!time || !spectrum)
        return plans;
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.get());
    plans.forward = fftwf_plan_dft_r2c_1d(n, time.get(), bins, FFTW_ESTIMATE);
    plans.inverse = fftwf_plan_dft_c2r_1d(n, bins, time.get(), FFTW_ESTIMATE);
    if (plans.forward == nullptr || plans.inverse == nullptr)
    {
        if (plans.forward != nullptr)
            fftwf_destroy_plan(plans.forward);
        if (plans.inverse != nullptr)
            fftwf_destroy_plan(plans.inverse);
        return {};
    }
    cache.emplace(n, plans);
    return plans;
}
} // namespace

RealFft::RealFft(int n) : n_(n)
{
    if (n < 1)
        return;
    const PlanPair plans = plansFor(n);
    forward_ = plans.forward;
    inverse_ = plans.inverse;
}

void RealFft::forward(float* time, std::complex<float>* spectrum) const
{
    fftwf_execute_dft_r2c(forward_, time, reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealFft::inverse(std::complex<float>* spectrum, float* time) const
{
    fftwf_execute_dft_c2r(inverse_, reinterpret_cast<fftwf_complex*>(spectrum), time);
}

} // namespace ovrintoolbox
