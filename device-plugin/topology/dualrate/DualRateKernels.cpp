/*
 * Convolves signals with FFTW and uses that to find where a signal's energy sits. energeticStretch
 * convolves the squared signal with a sloped window and turns the position of the peak into a
 * start index. Planning and plan destruction share one process-wide mutex, while the transforms
 * run outside it on arrays local to each call.
 */
#include "DualRateKernels.h"

#include <fftw3.h>

#include <algorithm>
#include <complex>
#include <memory>
#include <mutex>
#include <new>

namespace ovrin::topology::dualrate
{

namespace
{
// FFTW's planner is not thread-safe; execution with new arrays is.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct FftwFree
{
    void operator()(void* p) const { fftwf_free(p); }
};

template <typename T> std::unique_ptr<T[], FftwFree> fftwArray(size_t count)
{
    // FFTW's allocator provides the alignment its plans may rely on, and its memory must go back
    // through fftwf_free, hence the deleter. The contents start uninitialised.
    auto* p = static_cast<T*>(fftwf_malloc(sizeof(T) * std::max<size_t>(count, 1)));
    if (p == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<T[], FftwFree>(p);
}

struct PlanPair
{
    fftwf_plan forward = nullptr;
    fftwf_plan inverse = nullptr;
    // Locks the planner mutex, so a PlanPair must not be destroyed by a thread that already holds
    // it; convolve therefore closes its planning scope before the null check that can throw.
    ~PlanPair()
    {
        const std::lock_guard lock(plannerMutex());
        if (forward != nullptr)
            fftwf_destroy_plan(forward);
        if (inverse != nullptr)
            fftwf_destroy_plan(inverse);
    }
};

uint32_t nextPowerOfTwo(uint32_t value)
{
    // Copies the top set bit into all lower ones: 1000 becomes 999, then 1023, and returns 1024.
    // The minus 1 keeps 1024 itself at 1024.
    uint32_t v = value - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}
} // namespace

Eigen::ArrayXf convolve(const Eigen::ArrayXf& x, const Eigen::ArrayXf& y)
{
    if (x.size() == 0 || y.size() == 0)
        return {};
    const Eigen::Index length = x.size() + y.size() - 1;
    // With at least length points the circular convolution cannot wrap its tail onto the start:
    // 1000 and 500 samples give 1499, so 2048 points.
    const auto size = static_cast<int>(nextPowerOfTwo(static_cast<uint32_t>(length)));
    const size_t bins = static_cast<size_t>(size) / 2 + 1;
    auto a = fftwArray<float>(static_cast<size_t>(size));
    auto b = fftwArray<float>(static_cast<size_t>(size));
    auto sa = fftwArray<fftwf_complex>(bins);
    auto sb = fftwArray<fftwf_complex>(bins);
    PlanPair plans;
    {
        const std::lock_guard lock(plannerMutex());
        plans.forward = fftwf_plan_dft_r2c_1d(size, a.get(), sa.get(), FFTW_ESTIMATE);
        plans.inverse = fftwf_plan_dft_c2r_1d(size, sa.get(), a.get(), FFTW_ESTIMATE);
    }
    if (plans.forward == nullptr || plans.inverse == nullptr)
        throw std::bad_alloc();
    std::fill(a.get(), a.get() + size, 0.0f);
    std::fill(b.get(), b.get() + size, 0.0f);
    std::copy(x.data(), x.data() + x.size(), a.get());
    std::copy(y.data(), y.data() + y.size(), b.get());
    fftwf_execute_dft_r2c(plans.forward, a.get(), sa.get());
    // The plan made for a also serves b, because both arrays have the same size and the same
    // allocator's alignment.
    fftwf_execute_dft_r2c(plans.forward, b.get(), sb.get());
    auto* za = reinterpret_cast<std::complex<float>*>(sa.get());
    const auto* zb = reinterpret_cast<const std::complex<float>*>(sb.get());
    for (size_t k = 0; k < bins; ++k)
        za[k] *= zb[k];
    fftwf_execute_dft_c2r(plans.inverse, sa.get(), a.get());
    // FFTW does not normalise, so a forward and an inverse pass together multiply by size.
    const float scale = 1.0f / static_cast<float>(size);
    return Eigen::Map<const Eigen::ArrayXf>(a.get(), length) * scale;
}

Eigen::ArrayXf energeticStretch(const Eigen::ArrayXf& x, int n, int* start, int limit)
{
    const Eigen::ArrayXf energy = x.square();
    const int rise = static_cast<int>(static_cast<float>(n) * 0.4f);
    Eigen::ArrayXf window(n);
    // For n below 3, rise is 0 and only the falling branch runs, so nothing is divided by zero.
    for (int i = 0; i < n; ++i)
        window[i] = i < rise ? static_cast<float>(i) / static_cast<float>(rise)
                             : static_cast<float>(n - i) / static_cast<float>(n - rise);
    const Eigen::ArrayXf caught = convolve(energy, window);
    Eigen::Index peak = 0;
    if (caught.size() >= 2)
        caught.maxCoeff(&peak);
    // With n = 1000 and rise = 400, a lone pulse at sample 5000 gives a peak at 5400; going back
    // 800 starts the stretch at 4600 and puts the pulse at index 400, where the window is highest.
    int first = std::max(0, static_cast<int>(peak) - 2 * rise);
    if (limit > 0 && first > limit)
        first = limit;
    *start = first;
    Eigen::ArrayXf stretch = Eigen::ArrayXf::Zero(n);
    const Eigen::Index available = std::clamp<Eigen::Index>(x.size() - first, 0, n);
    stretch.head(available) = x.segment(first, available);
    return stretch;
}

} // namespace ovrin::topology::dualrate
