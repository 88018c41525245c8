#pragma once

namespace ovrintoolbox
{

/** One second-order section in direct form II (a0 = 1) with its two states and a tiny offset
    whose sign flips after every pass, so that the states never sink into denormal numbers. */
struct BiquadSection
{
    float a1 = 0.0f;
    float a2 = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float w1 = 0.0f;
    float w2 = 0.0f;
    float e = 1e-20f;

    /** Audio-EQ-cookbook high-pass; w0 in radians per sample. */
    static BiquadSection highPass(float w0, float q);
    /** Audio-EQ-cookbook low-pass; w0 in radians per sample. */
    static BiquadSection lowPass(float w0, float q);

    /** Filters count samples in place, first to last; then flips the offset's sign. */
    void processForward(float* data, int count);
    /** Filters count samples in place, last to first; then flips the offset's sign. */
    void processBackward(float* data, int count);
    /** Clears the two states (before a backward pass or the next section of a cascade). */
    void clearState() { w1 = w2 = 0.0f; }

    /** Zero-phase run: forward pass, states cleared, backward pass. */
    void processZeroPhase(float* data, int count);
};

/** The same direct-form-II section with its coefficients and states in double precision, for
    filters whose poles lie so close to z = 1 that single precision cannot hold them (a high-pass of
    a few hertz at the high rates: at 96 kHz the distance of a 5 Hz pole from 1 is 3e-4, and the
    states of the single-precision form carry the signal some 70 dB above its output). The
    samples stay single precision. */
struct DoubleBiquadSection
{
    double a1 = 0.0;
    double a2 = 0.0;
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double w1 = 0.0;
    double w2 = 0.0;

    /** Audio-EQ-cookbook high-pass; w0 in radians per sample. */
    static DoubleBiquadSection highPass(double w0, double q);

    /** Filters count samples in place, first to last. */
    void processForward(float* data, int count);
};

} // namespace ovrintoolbox
