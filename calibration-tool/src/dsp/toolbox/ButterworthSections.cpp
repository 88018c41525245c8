/*
 * Turns a table of poles and zeros into a cascade of second-order sections and evaluates its
 * response. butterworthPoles fills the record with the analog prototype, whose zeros lie at
 * infinity; zpk2sos needs finite zeros, so the record has to be mapped to the z-plane between the
 * two calls. zpk2sos then uses sosResponse on its own unscaled result to set the gain.
 */
#include "dsp/toolbox/ButterworthSections.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace ovrintoolbox
{

void butterworthPoles(ZeroPoleRecord* record, int order)
{
    // The order serves as the cache key. A caller that has changed the poles or zeros in place
    // must reset it to get the prototype back. The fields w0 and k are left alone.
    if (record == nullptr || record->order == order)
        return;
    record->order = order;
    record->poleCount = 0;
    if (order < 0 || order > ZeroPoleRecord::capacity)
    {
        record->order = -1;
        return;
    }
    const double infinity = std::numeric_limits<double>::infinity();
    int entry = 0;
    for (int i = 0; i < order / 2; ++i, ++entry)
    {
        // The angles lie in the left half plane, evenly spaced on the unit circle. Order 2 gives 3
        // pi / 4, hence the pole pair -0.707 +/- 0.707i.
        const double theta = (2.0 * i + 1.0) * std::numbers::pi / (2.0 * order) + std::numbers::pi / 2.0;
        ZeroPoleEntry& e = record->entries[entry];
        e.pole1 = {std::cos(theta), std::sin(theta)};
        e.pole2 = std::conj(e.pole1);
        e.zero1 = {infinity, 0.0};
        e.zero2 = {infinity, -0.0};
        record->poleCount += 2;
    }
    if (order % 2 == 1)
    {
        ZeroPoleEntry& e = record->entries[entry];
        e.pole1 = {-1.0, 0.0};
        // The exact zeros in pole2 and zero2 mark a first-order entry; zpk2sos tests for both.
        e.pole2 = 0.0;
        e.zero1 = {infinity, 0.0};
        e.zero2 = 0.0;
        record->poleCount += 1;
    }
}

void zpk2sos(SectionRecord* sections, const ZeroPoleRecord* record)
{
    if (sections == nullptr || record == nullptr)
        return;
    // Rounding up gives the odd pole its own section: 5 poles make 3 sections, and the record's
    // limit of 16 makes 8, the capacity of SectionRecord.
    sections->sectionCount = (record->poleCount + 1) / 2;
    for (int s = 0; s < sections->sectionCount; ++s)
    {
        const ZeroPoleEntry& e = record->entries[s];
        double* c = sections->sections[s];
        double a1, a2, b0 = 1.0, b1, b2;
        if (e.pole2 == 0.0 && e.zero2 == 0.0)
        {
            // First order; the numerator z^-1 - z1 has the magnitude of 1 - z1 z^-1 for a real zero.
            a1 = -e.pole1.real();
            a2 = 0.0;
            b0 = -e.zero1.real();
            b1 = 1.0;
            b2 = 0.0;
        }
        else
        {
            auto quadratic = [](std::complex<double> r1, std::complex<double> r2, double& c1, double& c2)
            {
                // For a complex root r2 is taken to be the conjugate of r1 and is not read: 0.5 +
                // 0.5i gives c1 = -1 and c2 = 0.5. Two real roots may differ, so both are used.
                if (r1.imag() != 0.0)
                {
                    c1 = -2.0 * r1.real();
                    c2 = std::norm(r1);
                }
                else
                {
                    c1 = -(r1.real() + r2.real());
                    c2 = r1.real() * r2.real();
                }
            };
            quadratic(e.pole1, e.pole2, a1, a2);
            quadratic(e.zero1, e.zero2, b1, b2);
        }
        c[0] = 1.0;
        c[1] = a1;
        c[2] = a2;
        c[3] = b1;
        c[4] = b2;
        c[5] = b0;
    }
    if (sections->sectionCount == 0)
        return;
    // The whole correction goes into the numerator of the first section, which leaves the poles as
    // they are. The unscaled response must not be zero at w0, as it is the divisor.
    const double gain = record->k / std::abs(sosResponse(sections, record->w0 / (2.0 * std::numbers::pi)));
    double* first = sections->sections[0];
    first[5] *= gain;
    first[3] *= gain;
    first[4] *= gain;
}

std::complex<double> sosResponse(const SectionRecord* sections, double f)
{
    const double omega = 2.0 * std::numbers::pi * f;
    const std::complex<double> e1 = std::polar(1.0, -omega), e2 = std::polar(1.0, -2.0 * omega);
    std::complex<double> h = 1.0;
    for (int s = 0; s < sections->sectionCount; ++s)
    {
        const double* c = sections->sections[s];
        const double a0 = c[0];
        h *= (c[5] * a0 / a0 + c[3] * a0 / a0 * e1 + c[4] * a0 / a0 * e2) / (1.0 + c[1] * e1 + c[2] * e2);
    }
    return h;
}

} // namespace ovrintoolbox
