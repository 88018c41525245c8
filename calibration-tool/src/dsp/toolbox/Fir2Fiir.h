#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/FiirResponseCheckBounds.h"
#include "fiir/FiirFilter.h"

#include <optional>

namespace ovrintoolbox
{

/** Converts a long FIR of length count into FIIR form: the first firTaps taps stay an FIR, the rest
    (the tail, at least 80 ms) becomes sectionCount parallel second-order sections found by a subspace
    fit on a frequency-warped copy of the tail. On success *filterOut holds a new object (the caller
    owns its one reference) and, when impulseLength is above 0, *impulseOut the filter's impulse
    response (allocated with otb_alloc when *impulseOut is null). Runs on a worker thread; writes the
    chosen model order to standard output when the singular values fix it. sectionCount must lie in
    1 .. fir2fiir_steps::largestSectionCount (384): the Hankel size bounds the model order. Returns 0 or
   FIR2FIIR_*, WARPIMPULSERESPONSE_* codes; on failure no object is returned. */
ERR_CODE fir2fiir(const float* fir, int count, int sectionCount, int firTaps, int fs,
                  FIIR_FILTER_tag** filterOut, float** impulseOut, int impulseLength);

/** How the filter fir2fiirClosest kept stands against its FIR. */
struct Fir2FiirJudgedFit
{
    /** Its departure over the band from the lowest frequency asked for; nothing when the check
        could not compare it (a silent FIR). */
    std::optional<FiirDeparture> departure;
    /** Its response error in dB re the FIR's energy; nothing as for departure. */
    std::optional<double> responseErrorDb;
    /** judgeFiirConversion on the device's section count; refused when nothing could be compared. */
    FiirJudgement judgement{FiirVerdict::refused, FiirDepartureFigure::none, {}};
    /** The section count whose fit was kept (the device's count or fewer; the rest are empty); 0
        where the FIR part alone was kept (a device of one section). */
    int fittedSections = 0;
};

/** fir2fiir for a device of sectionCount sections, fitted at that count and at smaller ones from
    the same decomposition, keeping the filter that departs least from the FIR as the conversion check
    judges it (from lowestHz up, on the impulse response of impulseLength samples, which must be at
    least 1): a device offering more sections than the fit can use well gets a filter at least as
    close as the best of the smaller counts tried. Every filter has sectionCount sections, the unused
    ones empty. On a device of one section, which leaves the fit no room for a pole, the filter is the
    FIR part alone with its section empty, judged the same way. Returns 0 when some count gave a
    filter, else the code of the fit at sectionCount; on failure no object is returned. Worker
    thread. */
ERR_CODE fir2fiirClosest(const float* fir, int count, int sectionCount, int firTaps, int fs, double lowestHz,
                         FIIR_FILTER_tag** filterOut, float** impulseOut, int impulseLength,
                         Fir2FiirJudgedFit& judged);

} // namespace ovrintoolbox
