/*
 * Builds FFTW plans for real transforms once per length and precision and shares them between
 * threads. A BasicRealFft constructor asks plansFor, which searches the process-wide PlanCache and
 * on a miss has createPlans make a forward and inverse pair under the planner's lock. The object
 * then copies the raw plan pointers and keeps a shared_ptr beside them, so dropping a length from
 * the cache cannot invalidate a transform in use. FftWorkspace adds the buffers a kernel needs;
 * its check has to return OK before the buffers are filled.
 */
#include "dsp/toolbox/FftPlans.h"

#include <algorithm>
#include <list>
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
        // FFTW_ESTIMATE plans without touching the arrays, so the buffers passed in may still be
        // uninitialised.
        return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan planInverse(int n, Complex* in, float* out)
    {
        return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static void destroy(Plan plan) { fftwf_destroy_plan(plan); }
    static void cleanup() { fftwf_cleanup(); }
    // The new-array execute calls run a plan on buffers other than those it was planned with. That
    // holds only for the same alignment and for separate input and output, which is why buffers
    // come from FftBuffer.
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

template <typename Real> std::mutex& plannerMutex();
template <> std::mutex& plannerMutex<float>()
{
    return floatPlannerMutex();
}
template <> std::mutex& plannerMutex<double>()
{
    return doublePlannerMutex();
}

// The forward and inverse plan of one length; destroyed under the planner's lock when the last
// owner (the cache or a transform object) lets go of it.
template <typename Real> struct PlanPair
{
    typename Fftw<Real>::Plan forward = nullptr;
    typename Fftw<Real>::Plan inverse = nullptr;

    PlanPair() = default;
    PlanPair(const PlanPair&) = delete;
    PlanPair& operator=(const PlanPair&) = delete;
    ~PlanPair()
    {
        // The early return avoids taking the lock for a pair that never got a plan. When only one
        // of the two was created, that one is still destroyed.
        if (forward == nullptr && inverse == nullptr)
            return;
        std::lock_guard<std::mutex> lock(plannerMutex<Real>());
        if (forward != nullptr)
            Fftw<Real>::destroy(forward);
        if (inverse != nullptr)
            Fftw<Real>::destroy(inverse);
    }
};

template <typename Real> using SharedPlans = std::shared_ptr<const PlanPair<Real>>;

// Plans by length, most recently used first. Most kernels use a handful of lengths, but some
// lengths come from the data (all-pass responses, the excess-phase search), so the cache is
// bounded. Lock order: the cache's lock, then the planner's.
template <typename Real> struct PlanCache
{
    // Guards the list, including its order, since even a hit moves an entry.
    std::mutex mutex;
    std::list<std::pair<int, SharedPlans<Real>>> plans;

    ~PlanCache()
    {
        // FFTW's own state may go only when no plan survives the cache.
        const bool lastOwner = std::all_of(plans.begin(), plans.end(),
                                           [](const auto& entry) { return entry.second.use_count() == 1; });
        // The owners are counted before this line because all_of on an emptied list is true.
        // Clearing comes before the cleanup because FFTW leaves plans undefined after it, so they
        // could no longer be destroyed.
        plans.clear();
        if (lastOwner)
            Fftw<Real>::cleanup();
    }
};

template <typename Real> PlanCache<Real>& planCache()
{
    // The planner's lock is created first so that it outlives the cache at exit.
    plannerMutex<Real>();
    static PlanCache<Real> cache;
    return cache;
}

template <typename Real> SharedPlans<Real> createPlans(int n)
{
    using Api = Fftw<Real>;
    // Scratch buffers for planning only; they are freed on return, and each transform passes its
    // own.
    FftBuffer<Real> time(static_cast<size_t>(n));
    FftBuffer<std::complex<Real>> spectrum(static_cast<size_t>(n / 2 + 1));
    if (!time || !spectrum)
        return nullptr;
    auto plans = std::make_shared<PlanPair<Real>>();
    // std::complex has the layout of two consecutive reals, the same as FFTW's complex type, so
    // the cast is enough.
    auto* bins = reinterpret_cast<typename Api::Complex*>(spectrum.get());
    {
        // The lock must end with this block. If a plan is missing, the return below destroys the
        // pair, whose destructor takes the same mutex, and std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(plannerMutex<Real>());
        plans->forward = Api::planForward(n, time.get(), bins);
        plans->inverse = Api::planInverse(n, bins, time.get());
    }
    if (plans->forward == nullptr || plans->inverse == nullptr)
        return nullptr;
    return plans;
}

template <typename Real> SharedPlans<Real> plansFor(int n)
{
    PlanCache<Real>& cache = planCache<Real>();
    // Declared before the lock so that it is destroyed after the lock is released: a dropped pair
    // then waits for the planner's lock without holding up the cache.
    SharedPlans<Real> evicted;
    // Held through createPlans as well, so two threads asking for the same new length cannot both
    // create and insert it.
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = std::find_if(cache.plans.begin(), cache.plans.end(),
                                 [n](const auto& entry) { return entry.first == n; });
    if (it != cache.plans.end())
    {
        // Moves the node to the front without copying it; the iterator stays valid, so it can
        // still be read in the return.
        cache.plans.splice(cache.plans.begin(), cache.plans, it);
        return it->second;
    }

    SharedPlans<Real> plans = createPlans<Real>(n);
    // A failure is not cached, so the next request for this length tries again, and no entry has
    // been dropped for it yet.
    if (plans == nullptr)
        return nullptr;
    // With 32 lengths held, a 33rd drops the one at the back, the least recently used.
    if (cache.plans.size() >= fftPlanCacheCapacity)
    {
        // Plans still in use elsewhere live on with their users.
        evicted = std::move(cache.plans.back().second);
        cache.plans.pop_back();
    }
    cache.plans.emplace_front(n, plans);
    return plans;
}
} // namespace

std::mutex& floatPlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::mutex& doublePlannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

template <typename Real> size_t cachedFftPlanCount()
{
    PlanCache<Real>& cache = planCache<Real>();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.plans.size();
}

// The template bodies live in this source file, so other sources can link only against the
// precisions instantiated here.
template size_t cachedFftPlanCount<float>();
template size_t cachedFftPlanCount<double>();

template <typename Real> BasicRealFft<Real>::BasicRealFft(int n) : n_(n)
{
    // Both plan pointers stay null on this path and when plansFor fails, which is what valid()
    // reports.
    if (n < 1)
        return;
    SharedPlans<Real> plans = plansFor<Real>(n);
    if (plans == nullptr)
        return;
    forward_ = plans->forward;
    inverse_ = plans->inverse;
    // Moved last, since the two lines above still read through the pointer. From here on this
    // member keeps forward_ and inverse_ alive.
    plans_ = std::move(plans);
}

template <typename Real> void BasicRealFft<Real>::forward(Real* time, std::complex<Real>* spectrum) const
{
    Fftw<Real>::forward(static_cast<typename Fftw<Real>::Plan>(forward_), time,
                        reinterpret_cast<typename Fftw<Real>::Complex*>(spectrum));
}

template <typename Real> void BasicRealFft<Real>::inverse(std::complex<Real>* spectrum, Real* time) const
{
    // Forward followed by inverse multiplies by the length: for n = 8, eight ones give 8 in bin 0
    // and come back as eight values of 8. Callers divide by n themselves.
    Fftw<Real>::inverse(static_cast<typename Fftw<Real>::Plan>(inverse_),
                        reinterpret_cast<typename Fftw<Real>::Complex*>(spectrum), time);
}

template class BasicRealFft<float>;
template class BasicRealFft<double>;

FftWorkspace::FftWorkspace(int n, int spectra)
    : fft_(n), time_(static_cast<size_t>(n)), spectrumCount_(spectra)
{
    // spectra must not exceed 2, the size of the array. A buffer that could not be allocated stays
    // null until check reports it.
    for (int i = 0; i < spectra; ++i)
        spectra_[i] = ComplexBuffer(static_cast<size_t>(n / 2 + 1));
}

ERR_CODE FftWorkspace::check(ERR_CODE memoryError, ERR_CODE planError) const
{
    // A missing buffer is reported ahead of a missing plan. The second spectrum counts only when
    // it was requested.
    if (!time_ || !spectra_[0] || (spectrumCount_ > 1 && !spectra_[1]))
        return memoryError;
    return fft_.valid() ? OK : planError;
}

void FftWorkspace::forwardPadded(const float* values, int count, int i) const
{
    // count must lie between 0 and the transform length. Although the method is const it
    // overwrites the shared time buffer, so one workspace must not serve two threads at once.
    std::copy(values, values + count, time_.get());
    std::fill(time_.get() + count, time_.get() + fft_.size(), 0.0f);
    fft_.forward(time_.get(), spectra_[i].get());
}

} // namespace ovrintoolbox
