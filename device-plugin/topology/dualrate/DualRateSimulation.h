#pragma once

#include "DualRateBlock.h"

#include "EigenDsp.h"

namespace ovrin::topology
{

/** Output of one channel's two-branch structure as a data block describes it, for input x: the
    high-rate taps delayed by the high-rate delay, plus x through _LP, kept every 16th sample,
    through the low-rate taps, expanded by 15 zeros per sample, through _LP again and times 16. The
    result is as long as the shorter of the two branch outputs. Reads only the records' taps, counts
    and delay. Caller's thread; throws std::bad_alloc when memory runs out. */
template <typename Record>
Eigen_DSP::FloatArray filterThroughMIMOStruct(const Eigen_DSP::FloatArray& x, const Record& record);

} // namespace ovrin::topology
