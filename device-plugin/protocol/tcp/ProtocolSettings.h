#pragma once

#include "FrameFormat.h"

namespace ovrinio
{

/** The protocol's time limits and sizes. The defaults are the protocol's own values; the plug-in
    library fills this from its settings file. */
struct ProtocolSettings
{
    /** Time limit for connecting to a device. */
    int connectTimeoutMs = 2000;
    /** A partial frame is dropped when its next bytes come this late. */
    int partialFrameGapMs = frame::defaultPartialFrameGapMs;
    /** Silence after which the heartbeat pings, and after which an unanswered ping counts as lost. */
    int heartbeatIntervalMs = 5000;
    /** How long a send may wait for the device to take bytes before the connection is closed. */
    int sendTimeoutMs = 5000;
    /** The deadline of every wait when the device is used without time limits ("Timeout" false):
        long enough for a slow device, short enough that a silent one never holds a caller forever. */
    int untimedAnswerLimitMs = 30000;
};

} // namespace ovrinio
