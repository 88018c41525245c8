#pragma once

#include "TopologyInterfaces.h"

#include <string>

namespace ovi::client
{
class client;
}

namespace ovrin::topology
{

/** Most filter variants a device cell may list: every standard rate from 8 to 768 kHz twice over.
    Each variant costs two calls and a response at its rate, so the device must not choose freely. */
constexpr int maxCellVariants = 32;

/** Throws std::out_of_range naming `cell` ("the cell of channel 2") when a device cell lists more
    than maxCellVariants variants. */
void checkVariantCount(int count, const std::string& cell);

/** Transfers source into filter slot `slot` of an endpoint device, cell by cell: opens the
    transfer, selects each channel's cell, sets its input gain and delay, sends the coefficients
    of every variant of the cell, and closes the transfer, whose end the device reports as progress.
    A dual-rate cell gets the split of the channel's response at each variant's rate, its high-rate
    stretch wherever the response's high band lies (the stretch's start goes into the delay).
    Source channel i goes to the cell (p, p) and input p of its physical channel index p; the
    transfer announces inputs up to the highest of them. Refused before anything is sent: a channel
    index beyond int32 (a filter without a channel number) and two channels with one index. A cell
    listing more than maxCellVariants variants ends the download.

    progress (may be empty) hears 0 first (false there stops before anything is sent), then
    i / count * 0.5 after each channel, then 0.5 + 0.5 * the device's progress while the transfer
    ends; those later answers are not used, but an exception it throws stops the download there.

    Returns ok when the device committed the set, else a failure with the reason. A failure after
    the transfer was opened never ends it: the device keeps nothing of it and drops it when the
    next transfer opens. Blocks on every call; runs on the caller's thread; nothing is thrown. */
juce::Result downloadFilterToEndpoint(ovi::client::client& client, unsigned slot, const juce::String& name,
                                      const juce::String& filterTypeName, const IFIIRSource* source,
                                      ProgressFunction progress);

} // namespace ovrin::topology
