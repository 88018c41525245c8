#pragma once

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ToolboxTypes.h"

namespace ovrintoolbox
{

/** The exponential sine sweep of sweepSamples samples from startHz to endHz (amplitude 1),
    followed by silenceSamples zeros, with a half-cosine fade from the instant the sweep reaches
    endHz - fadeOutHz when fadeOutHz > 1. On success the items of out are replaced (the old block
    is released with otb_free); on failure out is left as it was. The parameters come from devices,
    so a start equal to the end or a fade reaching down to the start are refused (123). */
ERR_CODE generateLogSweep(Vector<float>* out, int sweepSamples, int silenceSamples, int sampleRate,
                          double startHz, double endHz, double fadeOutHz);

} // namespace ovrintoolbox
