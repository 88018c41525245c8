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

} // namespace ovrintoolbox
