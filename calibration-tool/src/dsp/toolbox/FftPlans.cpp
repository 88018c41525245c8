#include "dsp/toolbox/FftPlans.h"

#include <algorithm>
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
// plans are small next to the buffers they transform. They are destroyed at exit.
struct PlanCache
{
    std::mutex plannerMutex;
    std::map<int, PlanPair> plans;

    ~PlanCache()
    {
        for (auto& entry : plans)
        {
            fftwf_destroy_plan(entry.second.forward);
            fftwf_destroy_plan(entry.second.inverse);
        }
        fftwf_cleanup();
    }
};

PlanPair plansFor(int n)
{
    static PlanCache cache;

    std::lock_guard<std::mutex> lock(cache.plannerMutex);
    auto it = cache.plans.find(n);
    if (it != cache.plans.end())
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
    cache.plans.emplace(n, plans);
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

FftWorkspace::FftWorkspace(int n, int spectra)
    : fft_(n), time_(static_cast<size_t>(n)), spectrumCount_(spectra)
{
    for (int i = 0; i < spectra; ++i)
        spectra_[i] = ComplexBuffer(static_cast<size_t>(n / 2 + 1));
}

ERR_CODE FftWorkspace::check(ERR_CODE memoryError, ERR_CODE planError) const
{
    if (!time_ || !spectra_[0] || (spectrumCount_ > 1 && !spectra_[1]))
        return memoryError;
    return fft_.valid() ? OK : planError;
}

void FftWorkspace::forwardPadded(const float* values, int count, int i) const
{
    std::copy(values, values + count, time_.get());
    std::fill(time_.get() + count, time_.get() + fft_.size(), 0.0f);
    fft_.forward(time_.get(), spectra_[i].get());
}

} // namespace ovrintoolbox
