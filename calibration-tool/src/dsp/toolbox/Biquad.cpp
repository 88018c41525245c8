/*
 * Designs second-order low-pass and high-pass sections and runs them in place over float samples.
 * The designers return coefficients already divided by a0, with cleared states. A section's states
 * carry over from one processing call to the next, so a signal may be filtered in consecutive
 * blocks, but a new signal needs cleared states.
 */
#include "dsp/toolbox/Biquad.h"

#include <cmath>

namespace ovrintoolbox
{

BiquadSection BiquadSection::highPass(float w0, float q)
{
    const float cosW0 = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * q);
    const float norm = 1.0f + alpha;
    BiquadSection s;
    s.b0 = (1.0f + cosW0) / 2.0f / norm;
    // b1 is -2 b0, so the numerator sums to zero and blocks a constant input. For w0 = pi/2 and q
    // = 0.7071, b0 is 0.293, b1 is -0.586, b2 is 0.293, a1 is 0 and a2 is 0.172.
    s.b1 = -(1.0f + cosW0) / norm;
    s.b2 = s.b0;
    s.a1 = -2.0f * cosW0 / norm;
    s.a2 = (1.0f - alpha) / norm;
    return s;
}

BiquadSection BiquadSection::lowPass(float w0, float q)
{
    const float cosW0 = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * q);
    const float norm = 1.0f + alpha;
    BiquadSection s;
    s.b0 = (1.0f - cosW0) / 2.0f / norm;
    s.b1 = (1.0f - cosW0) / norm;
    s.b2 = s.b0;
    s.a1 = -2.0f * cosW0 / norm;
    s.a2 = (1.0f - alpha) / norm;
    return s;
}

namespace
{
template <int Step> void runSection(BiquadSection& s, float* data, int count)
{
    float w1 = s.w1, w2 = s.w2;
    float* p = Step > 0 ? data : data + count - 1;
    for (int i = 0; i < count; ++i, p += Step)
    {
        // w is the new state of the recursion. The offset enters here, before both states, so it
        // reaches them even when the input is silent.
        const float w = *p - s.a1 * w1 - s.a2 * w2 + s.e;
        *p = s.b0 * w + s.b1 * w1 + s.b2 * w2;
        w2 = w1;
        w1 = w;
    }
    s.w1 = w1;
    s.w2 = w2;
    s.e = -s.e;
}
} // namespace

void BiquadSection::processForward(float* data, int count)
{
    runSection<1>(*this, data, count);
}

void BiquadSection::processBackward(float* data, int count)
{
    runSection<-1>(*this, data, count);
}

DoubleBiquadSection DoubleBiquadSection::highPass(double w0, double q)
{
    const double cosW0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double norm = 1.0 + alpha;
    DoubleBiquadSection s;
    s.b0 = (1.0 + cosW0) / 2.0 / norm;
    s.b1 = -(1.0 + cosW0) / norm;
    s.b2 = s.b0;
    s.a1 = -2.0 * cosW0 / norm;
    s.a2 = (1.0 - alpha) / norm;
    return s;
}

void DoubleBiquadSection::processForward(float* data, int count)
{
    // Double precision keeps its states far above the denormal range: no offset is needed.
    for (int i = 0; i < count; ++i)
    {
        const double w = data[i] - a1 * w1 - a2 * w2;
        data[i] = static_cast<float>(b0 * w + b1 * w1 + b2 * w2);
        w2 = w1;
        w1 = w;
    }
}

void BiquadSection::processZeroPhase(float* data, int count)
{
    processForward(data, count);
    // Without this the backward pass would start with the forward pass's last states. The forward
    // pass itself starts from whatever the states hold, so a reused section must be cleared by the
    // caller first.
    clearState();
    processBackward(data, count);
}

} // namespace ovrintoolbox
