#pragma once

#include <complex>

namespace ovrintoolbox
{

/** Poles and zeros of a filter, two of each per entry (a conjugate pair), or for a single real
    pole an entry whose pole 2 and zero 2 are 0. The cascade built from it has magnitude k at the
    normalised angular frequency w0. */
struct ZeroPoleEntry
{
    std::complex<double> pole1, pole2, zero1, zero2;
};

struct ZeroPoleRecord
{
    static constexpr int capacity = 16;
    int poleCount = 0;
    ZeroPoleEntry entries[capacity];
    int order = -1;
    double w0 = 0.0; // radians per sample
    double k = 1.0;
};

/** Second-order sections (b0 + b1 z^-1 + b2 z^-2) / (a0 + a1 z^-1 + a2 z^-2), six doubles each in
    the order a0, a1, a2, b1, b2, b0. */
struct SectionRecord
{
    static constexpr int capacity = 8;
    int sectionCount = 0;
    double sections[capacity][6] = {};
};

/** The analog Butterworth low-pass prototype of the order (0 to 16; other orders leave the record
    empty); nothing is done when the record already holds that order. */
void butterworthPoles(ZeroPoleRecord* record, int order);

/** Second-order sections of the record's entries, the first scaled to magnitude k at w0. */
void zpk2sos(SectionRecord* sections, const ZeroPoleRecord* record);

/** Complex response of the cascade at f cycles per sample; 1 for an empty cascade. */
std::complex<double> sosResponse(const SectionRecord* sections, double f);

} // namespace ovrintoolbox
