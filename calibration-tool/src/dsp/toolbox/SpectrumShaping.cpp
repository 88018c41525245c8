#include "dsp/toolbox/SpectrumShaping.h"

#include <lapacke.h>

#include <cmath>
#include <cstring>

namespace ovrintoolbox
{

ERR_CODE applyHalfWindow(float* data, int len, int wlen)
{
    if (data == nullptr || wlen > len || wlen < 2)
        return APPLYHALFWINDOW_INVALID_INPUT;
    const float step = 3.14159265358979f / static_cast<float>(wlen);
    for (int j = 1; j <= wlen; ++j)
        data[len - j] *= 0.5f * (1.0f - std::cos(static_cast<float>(j) * step));
    return OK;
}

ERR_CODE softClipSpectrum(float** spectrumValues, int n, const char* mode, float lo, float hi, float ceiling)
{
    if (!(lo <= ceiling) || !(lo <= hi) || !(lo >= -10.0f) || n <= 0 || spectrumValues == nullptr ||
        *spectrumValues == nullptr || mode == nullptr)
        return SOFTCLIPSPECTRUM_INVALID_INDATA;
    float d = 0.0f;
    if (std::strcmp(mode, "lin") == 0)
        d = 20.0f;
    else if (std::strcmp(mode, "pwr") == 0)
        d = 10.0f;
    else
        return SOFTCLIPSPECTRUM_INVALID_INDATA;

    // y(t) = p3 t^3 + p2 t^2 + p1 t + p0 with y'(lo) = 1, y'(hi) = 0, y(lo) = lo, y(hi) = ceiling.
    float matrix[16] = {3 * lo * lo,  2 * lo,  1,  0, 3 * hi * hi,  2 * hi,  1,  0,
                        lo * lo * lo, lo * lo, lo, 1, hi * hi * hi, hi * hi, hi, 1};
    float rhs[4] = {1.0f, 0.0f, lo, ceiling};
    // With lo = hi the system is singular, but then no level lies strictly between the two and
    // the cubic is never evaluated.
    if (lo < hi && LAPACKE_sgels(LAPACK_ROW_MAJOR, 'N', 4, 4, 1, matrix, 4, rhs, 1) != 0)
        return SOFTCLIPSPECTRUM_INVALID_INDATA;
    const float p3 = rhs[0], p2 = rhs[1], p1 = rhs[2], p0 = rhs[3];

    float* values = *spectrumValues;
    const float ceilingValue = std::pow(10.0f, ceiling / d);
    for (int i = 0; i < n; ++i)
    {
        const float t = d * std::log10(values[i]);
        if (t >= hi)
            values[i] = ceilingValue;
        else if (t > lo)
            values[i] = std::pow(10.0f, (((p3 * t + p2) * t + p1) * t + p0) / d);
    }
    return OK;
}

} // namespace ovrintoolbox
