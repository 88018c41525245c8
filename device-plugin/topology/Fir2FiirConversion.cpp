/*
 * Supplies a FIR2FIIRConversion built from empty braces, with nothing set here.
 */
#include "TopologyImpl.h"

namespace ovrin::topology
{

FIR2FIIRConversion fir2fiirConversion()
{
    return {};
}

} // namespace ovrin::topology
