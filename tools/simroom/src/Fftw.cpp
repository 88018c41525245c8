/*
 * Puts FFTW's separate float and double interfaces behind one template. Api picks the matching
 * calls for each precision, and RealFft plans both directions once on temporary arrays, then runs
 * those plans on the caller's arrays. Creating and destroying plans goes through one mutex shared
 * by both precisions, while executing them takes no lock.
 */
#include "Fftw.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace simroom::fft
{
namespace
{
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The float and double libraries each have their own planner, so both need the call; call_once
// lets any number of constructors ask for it.
void enableThreadSafePlanner()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       fftw_make_planner_thread_safe();
                       fftwf_make_planner_thread_safe();
                   });
}

// Has no general definition, so a precision other than float or double fails to compile.
template <typename Real> struct Api;

template <> struct Api<float>
{
    using Plan = fftwf_plan;
    static Plan planForward(int n, float* in, fftwf_complex* out)
    {
        return fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan planInverse(int n, fftwf_complex* in, float* out)
    {
        return fftwf_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static void destroy(Plan p) { fftwf_destroy_plan(p); }
    static void forward(Plan p, const float* in, std::complex<float>* out)
    {
        // FFTW takes a mutable input pointer, but an out-of-place real-to-complex transform leaves
        // the input intact, so the const_cast is sound. std::complex has the same layout as FFTW's
        // two-element array.
        fftwf_execute_dft_r2c(p, const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
    }
    static void inverse(Plan p, std::complex<float>* in, float* out)
    {
        fftwf_execute_dft_c2r(p, reinterpret_cast<fftwf_complex*>(in), out);
    }
};

template <> struct Api<double>
{
    using Plan = fftw_plan;
    static Plan planForward(int n, double* in, fftw_complex* out)
    {
        return fftw_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE);
    }
    static Plan planInverse(int n, fftw_complex* in, double* out)
    {
        return fftw_plan_dft_c2r_1d(n, in, out, FFTW_ESTIMATE);
    }
    static void destroy(Plan p) { fftw_destroy_plan(p); }
    static void forward(Plan p, const double* in, std::complex<double>* out)
    {
        fftw_execute_dft_r2c(p, const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out));
    }
    static void inverse(Plan p, std::complex<double>* in, double* out)
    {
        fftw_execute_dft_c2r(p, reinterpret_cast<fftw_complex*>(in), out);
    }
};
} // namespace

template <typename T> AlignedBuffer<T> allocate(std::size_t count)
{
    // Asking for at least one element means a null result signals failure even when count is 0.
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(T);
    void* memory = fftw_malloc(bytes);
    if (memory == nullptr)
        throw std::bad_alloc();
    std::memset(memory, 0, bytes);
    return AlignedBuffer<T>(static_cast<T*>(memory));
}

// The template body is visible only here, so each element type used by other sources must be
// instantiated in this list.
template AlignedBuffer<float> allocate<float>(std::size_t);
template AlignedBuffer<double> allocate<double>(std::size_t);
template AlignedBuffer<std::complex<float>> allocate<std::complex<float>>(std::size_t);
template AlignedBuffer<std::complex<double>> allocate<std::complex<double>>(std::size_t);

// Holds bare handles without a destructor; RealFft destroys them itself so that it can hold the
// planner lock meanwhile.
template <typename Real> struct RealFft<Real>::Plans
{
    typename Api<Real>::Plan forward = nullptr;
    typename Api<Real>::Plan inverse = nullptr;
};

template <typename Real> RealFft<Real>::RealFft(int fftSize) : size(fftSize), plans(std::make_unique<Plans>())
{
    if (size < 2 || size % 2 != 0)
        throw std::invalid_argument("FFT size must be even and at least 2");
    enableThreadSafePlanner();
    // FFTW_ESTIMATE never touches the arrays, but they fix the alignment the plans assume.
    auto time = allocate<Real>(static_cast<std::size_t>(size));
    // These temporary arrays are freed when the constructor ends. Input and output are distinct
    // here, so they must be distinct in forward and inverse too.
    auto spectrum = allocate<std::complex<Real>>(static_cast<std::size_t>(getNumBins()));
    using Complex = std::conditional_t<std::is_same_v<Real, float>, fftwf_complex, fftw_complex>;
    auto* complexData = reinterpret_cast<Complex*>(spectrum.get());
    std::lock_guard lock(plannerMutex());
    plans->forward = Api<Real>::planForward(size, time.get(), complexData);
    plans->inverse = Api<Real>::planInverse(size, complexData, time.get());
    // A constructor that throws never reaches ~RealFft, so a plan that did succeed is destroyed
    // here, still under the lock.
    if (plans->forward == nullptr || plans->inverse == nullptr)
    {
        if (plans->forward != nullptr)
            Api<Real>::destroy(plans->forward);
        if (plans->inverse != nullptr)
            Api<Real>::destroy(plans->inverse);
        throw std::runtime_error("FFTW could not make a plan");
    }
}

template <typename Real> RealFft<Real>::~RealFft()
{
    // Destroying a plan touches planner state shared with other instances, hence the same lock as
    // in the constructor.
    std::lock_guard lock(plannerMutex());
    Api<Real>::destroy(plans->forward);
    Api<Real>::destroy(plans->inverse);
}

template <typename Real>
void RealFft<Real>::forward(const Real* timeIn, std::complex<Real>* spectrumOut) const
{
    Api<Real>::forward(plans->forward, timeIn, spectrumOut);
}

template <typename Real> void RealFft<Real>::inverse(std::complex<Real>* spectrumIn, Real* timeOut) const
{
    Api<Real>::inverse(plans->inverse, spectrumIn, timeOut);
}

template class RealFft<float>;
template class RealFft<double>;

// Doubles from 1, so 0 and 1 both give 1 and 129 gives 256. n must not exceed 2^30 for the result
// to fit a 32-bit int.
int nextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n)
        p <<= 1;
    return static_cast<int>(p);
}

} // namespace simroom::fft
