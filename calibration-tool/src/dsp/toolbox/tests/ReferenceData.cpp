/*
 * Frees the owned block, keeping the allocator header out of ReferenceData.h.
 */
#include "ReferenceData.h"

#include "dsp/toolbox/ToolboxAlloc.h"

OtbBlock::~OtbBlock()
{
    otb_free(data);
}
