#pragma once

// Small RAII layer over FFTW for this library: aligned buffers and real-to-complex plan pairs.
// Planning is serialised and FFTW's own thread-safe planner is switched on, so plans may be made
// on any thread while other code in the process plans too. Executing a plan is thread-safe.

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <memory>

namespace simroom::fft
{

struct FftwFree
{
    void operator()(void* p) const { fftw_free(p); }
};

template <typename T> using AlignedBuffer = std::unique_ptr<T[], FftwFree>;

/** A zeroed block of `count` values, aligned for FFTW's SIMD code. Throws std::bad_alloc. */
template <typename T> AlignedBuffer<T> allocate(std::size_t count);

/** Forward and inverse real FFT of one size, in single or double precision. The inverse is
    unnormalised (a round trip scales by size) and overwrites its complex input. Every buffer handed
    to forward and inverse must come from allocate(). */
template <typename Real> class RealFft
{
public:
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int getSize() const { return size; }
    int getNumBins() const { return size / 2 + 1; }

    void forward(const Real* timeIn, std::complex<Real>* spectrumOut) const;
    void inverse(std::complex<Real>* spectrumIn, Real* timeOut) const;

private:
    struct Plans;
    int size;
    std::unique_ptr<Plans> plans;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

/** Smallest power of two at or above n. */
int nextPowerOfTwo(std::size_t n);

} // namespace simroom::fft
