#pragma once

#include "dsp/toolbox/ErrorCodes.h"

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>
#include <mutex>

namespace ovrintoolbox
{

/** A buffer from FFTW's allocator, aligned for its vector code, so that the cached plans can be
    executed on it. Empty (null) when the allocation failed. */
template <typename T> class FftBuffer
{
public:
    FftBuffer() = default;
    explicit FftBuffer(size_t count) : data_(static_cast<T*>(fftwf_malloc(count * sizeof(T)))) {}

    T* get() const { return data_.get(); }
    explicit operator bool() const { return data_ != nullptr; }
    T& operator[](size_t i) const { return data_[i]; }

private:
    struct Free
    {
        void operator()(T* p) const { fftwf_free(p); }
    };
    std::unique_ptr<T[], Free> data_;
};

using RealBuffer = FftBuffer<float>;
using ComplexBuffer = FftBuffer<std::complex<float>>;

/** The lock of FFTW's single-precision planner (fftwf_plan_*, fftwf_destroy_plan). FFTW's planner
    is not thread-safe: every piece of code that creates or destroys a plan of that precision holds
    this lock while it does; executing a plan needs no lock. */
std::mutex& floatPlannerMutex();
/** The same for FFTW's double-precision planner (fftw_plan_*, fftw_destroy_plan). */
std::mutex& doublePlannerMutex();

/** The most plan pairs each precision's cache keeps; the least recently used ones go first. */
constexpr size_t fftPlanCacheCapacity = 32;

/** Number of lengths whose plans the cache of one precision holds now (for tests). */
template <typename Real> size_t cachedFftPlanCount();

/** Real FFTs of one length in single (float) or double precision. The plans come from a
    process-wide cache of at most fftPlanCacheCapacity lengths per precision, created with
    FFTW_ESTIMATE under the planner's lock; a length not used for a while is dropped when a new one
    needs room. An object shares the ownership of its plans, so they stay valid for as long as it
    exists, even when the cache has dropped them meanwhile. Executing needs no lock, so kernels on
    several threads transform at once. Buffers must come from FftBuffer (FFTW's alignment): a time
    buffer of n values and a spectrum of n / 2 + 1 bins. */
template <typename Real> class BasicRealFft
{
public:
    /** Plans for length n; valid() is false when a plan could not be created. */
    explicit BasicRealFft(int n);

    bool valid() const { return forward_ != nullptr && inverse_ != nullptr; }
    int size() const { return n_; }
    int bins() const { return n_ / 2 + 1; }

    /** Time buffer to spectrum; the time buffer is kept. */
    void forward(Real* time, std::complex<Real>* spectrum) const;
    /** Spectrum to time buffer, unnormalised; the spectrum is overwritten. */
    void inverse(std::complex<Real>* spectrum, Real* time) const;

private:
    int n_;
    std::shared_ptr<const void> plans_;
    void* forward_ = nullptr;
    void* inverse_ = nullptr;
};

using RealFft = BasicRealFft<float>;
using RealFftDouble = BasicRealFft<double>;

/** What a kernel needs for transforms of length n: the plans, one time buffer and `spectra` (1 or
    2) spectrum buffers. check() maps a missing part to the kernel's own error code. */
class FftWorkspace
{
public:
    FftWorkspace(int n, int spectra);

    /** OK, or memoryError when a buffer is missing, or planError when a plan is missing. */
    ERR_CODE check(ERR_CODE memoryError, ERR_CODE planError) const;

    const RealFft& fft() const { return fft_; }
    float* time() const { return time_.get(); }
    std::complex<float>* spectrum(int i) const { return spectra_[i].get(); }

    /** Transforms count values (zero-padded to the length) into spectrum i. */
    void forwardPadded(const float* values, int count, int i) const;

private:
    RealFft fft_;
    RealBuffer time_;
    ComplexBuffer spectra_[2];
    int spectrumCount_;
};

} // namespace ovrintoolbox
