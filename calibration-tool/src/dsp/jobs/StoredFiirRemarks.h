#pragma once

#include "model/OvrinDocument.h"

/**
    Works out again the remarks of a document's stored FIIR filters. A project file keeps each
    rate's FIR and FIIR filters but not what their conversion found, so a loaded project would send
    filters as close as the device allows without telling the user. Each stored FIIR filter is
    judged against its FIR as its conversion judged it (FIRtoFIIRJobBase::convert): the FIR with the
    channel's overrides, from the channel's target low limit, with the IIR sections and FIR taps of
    the document's FIIR topology at the rate. A filter that departs more than the usual bounds gets
    its remark; every other stored filter has none. Changes nothing else.
    Any thread; reads and writes the document under its lock and filters copies of the stored
    filters, so a job that runs a stored filter meanwhile is not disturbed.
*/
void workOutStoredFiirRemarks(ovrin::OvrinDocument& document);
