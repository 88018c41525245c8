#include "dsp/toolbox/FftPlans.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace ovrintoolbox
{
namespace
{
// The FFTW interface of one precision.
template <typename Real> struct Fftw;

template <> struct Fftw<float>
{
    using Plan = fftwf_plan;
    using Complex = fftwf_complex;
    static Plan planForward(int n, float* in, Complex* out)
    {
        return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan planInverse(int n, Complex* in, float* out)
    {
        return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static void destroy(Plan plan) { fftwf_destroy_plan(plan); }
    static void cleanup() { fftwf_cleanup(); }
    static void forward(Plan plan, float* in, Complex* out) { fftwf_execute_dft_r2c(plan, in, out); }
    static void inverse(Plan plan, Complex* in, float* out) { fftwf_execute_dft_c2r(plan, in, out); }
};

template <> struct Fftw<double>
{
    using Plan = fftw_plan;
    using Complex = fftw_complex;
    static Plan planForward(int n, double* in, Complex* out)
    {
        return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan planInverse(int n, Complex* in, double* out)
    {
        return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static void destroy(Plan plan) { fftw_destroy_plan(plan); }
    static void cleanup() { fftw_cleanup(); }
    static void forward(Plan plan, double* in, Complex* out) { fftw_execute_dft_r2c(plan, in, out); }
    static void inverse(Plan plan, Complex* in, double* out) { fftw_execute_dft_c2r(plan, in, out); }
};

template <typename Real> struct PlanPair
{
    typename Fftw<Real>::Plan forward = nullptr;
    typename Fftw<Real>::Plan inverse = nullptr;
};

// Plans are kept for the life of the process: the kernels use a handful of lengths, and FFTW
// plans are small next to the buffers they transform. They are destroyed at exit.
template <typename Real> struct PlanCache
{
    std::mutex plannerMutex;
    std::map<int, PlanPair<Real>> plans;

    ~PlanCache()
    {
        for (auto& entry : plans)
        {
            Fftw<Real>::destroy(entry.second.forward);
            Fftw<Real>::destroy(entry.second.inverse);
        }
        Fftw<Real>::cleanup();
    }
};

template <typename Real> PlanPair<Real> plansFor(int n)
{
    using Api = Fftw<Real>;
    static PlanCache<Real> cache;

    std::lock_guard<std::mutex> lock(cache.plannerMutex);
    auto it = cache.plans.find(n);
    if (it != cache.plans.end())
        return it->second;

    PlanPair<Real> plans;
    FftBuffer<Real> time(static_cast<size_t>(n));
    FftBuffer<std::complex<Real>> spectrum(static_cast<size_t>(n / 2 + 1));
    if (!time || !spectrum)
        return plans;
    auto* bins = reinterpret_cast<typename Api::Complex*>(spectrum.get());
    plans.forward = Api::planForward(n, time.get(), bins);
    plans.inverse = Api::planInverse(n, bins, time.get());
    if (plans.forward == nullptr || plans.inverse == nullptr)
    {
        if (plans.forward != nullptr)
            Api::destroy(plans.forward);
        if (plans.inverse != nullptr)
            Api::destroy(plans.inverse);
        return {};
    }
    cache.plans.emplace(n, plans);
    return plans;
}
} // namespace

template <typename Real> BasicRealFft<Real>::BasicRealFft(int n) : n_(n)
{
    if (n < 1)
        return;
    const PlanPair<Real> plans = plansFor<Real>(n);
    forward_ = plans.forward;
    inverse_ = plans.inverse;
}

template <typename Real> void BasicRealFft<Real>::forward(Real* time, std::complex<Real>* spectrum) const
{
    Fftw<Real>::forward(static_cast<typename Fftw<Real>::Plan>(forward_), time,
                        reinterpret_cast<typename Fftw<Real>::Complex*>(spectrum));
}

template <typename Real> void BasicRealFft<Real>::inverse(std::complex<Real>* spectrum, Real* time) const
{
    Fftw<Real>::inverse(static_cast<typename Fftw<Real>::Plan>(inverse_),
                        reinterpret_cast<typename Fftw<Real>::Complex*>(spectrum), time);
}

template class BasicRealFft<float>;
template class BasicRealFft<double>;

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
