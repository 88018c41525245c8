#pragma once

// Element-wise vector arithmetic of the toolbox: plain loops the compiler vectorises, in place of
// a vendor math library. Every function has the ordinary element-wise meaning.

#include <complex>

namespace ovrintoolbox::vm
{

/** y[i] *= a */
inline void scale(float* y, int n, float a)
{
    for (int i = 0; i < n; ++i)
        y[i] *= a;
}

/** y[i] += x[i] */
inline void add(const float* x, float* y, int n)
{
    for (int i = 0; i < n; ++i)
        y[i] += x[i];
}

/** c[i] = a[i] * b[i], or a[i] * conj(b[i]) when ConjugateB, for complex values, written out so
    that it vectorises (no special handling of infinities). */
template <bool ConjugateB = false>
inline void complexMultiply(const std::complex<float>* a, const std::complex<float>* b,
                            std::complex<float>* c, int n)
{
    constexpr float sign = ConjugateB ? -1.0f : 1.0f;
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    float* pc = reinterpret_cast<float*>(c);
    for (int i = 0; i < n; ++i)
    {
        const float ar = pa[2 * i], ai = pa[2 * i + 1];
        const float br = pb[2 * i], bi = sign * pb[2 * i + 1];
        pc[2 * i] = ar * br - ai * bi;
        pc[2 * i + 1] = ar * bi + ai * br;
    }
}

/** c[i] = a[i] * conj(b[i]) */
inline void complexMultiplyConj(const std::complex<float>* a, const std::complex<float>* b,
                                std::complex<float>* c, int n)
{
    complexMultiply<true>(a, b, c, n);
}

/** y[i] = re^2 + im^2 */
inline void powerOf(const std::complex<float>* x, float* y, int n)
{
    const float* p = reinterpret_cast<const float*>(x);
    for (int i = 0; i < n; ++i)
        y[i] = p[2 * i] * p[2 * i] + p[2 * i + 1] * p[2 * i + 1];
}

} // namespace ovrintoolbox::vm
