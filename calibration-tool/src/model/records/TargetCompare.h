#pragma once

#include "dsp/toolbox/ToolboxTypes.h"

namespace ovrin
{
/** Whether two targets shape the same correction: limits within 0.5 Hz, the same tilt (NaN never
    equal), the same spectrum modes and filter types, and breakpoints pairwise within 0.01 Hz and
    0.001 dB. Slopes, cut-offs, orders and the second breakpoint list take no part. */
bool isSameTarget(const ovrintoolbox::targetParamS& a, const ovrintoolbox::targetParamS& b);
} // namespace ovrin
