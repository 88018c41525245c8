#pragma once

#include "ReceivedFilterRecord.h"
#include "simulated_device.h"

namespace velumo::endpoint_sim
{

/** What a committed set brought to the device, cell by cell: each input's gain and delay and each
    cell's filters at the rates of their variants (FIIR: taps and sections; dual-rate: high-rate taps
    with their delay and low-rate taps). */
tcpsim::ReceivedFilterSet receivedFilterSet(const DeviceConfig& config, int slot, const FilterSet& set);

} // namespace velumo::endpoint_sim
