#pragma once

#include "ControlFifo.h"

#include <string>

namespace velumo::endpoint_sim
{
class EndpointSimulator;
class RoomStimulusSink;

/** The endpoint simulator's switches for whole-application runs, read as command lines from a
    named pipe (ControlFifo) while the device runs, as the TCP device simulator takes them:

        position N                 the microphone moves to the room's listening position N
        drop-after-filter-data N   the next transfer's connection drops once its N-th filter message
                                   has arrived (SimulatedDevice::dropAfterFilterData)
        refuse-next METHOD         the method's next call (GetSpeakerGain, SetOperationMode, ...) is
                                   refused (FAILED_PRECONDITION), once; printed as "METHOD refused by
                                   the fault switch" when it fires
        late-next METHOD           the method's next call is answered only after the caller gave up
                                   (its deadline passed), once; printed as "METHOD answered late by
                                   the fault switch"
        clear                      every switched fault off

    Each command is confirmed with a line "endpoint-sim: fault switch: <command>" on standard output
    once it applies (an unknown or malformed one, or a position without a room: "... refused: <line>"). */
class EndpointControl
{
public:
    /** room may be null (no simulated room: the microphone cannot move). Throws std::runtime_error
        when the pipe cannot be made. */
    EndpointControl(EndpointSimulator& device, RoomStimulusSink* room, const std::string& fifoPath);

    /** Applies one command line; false (and nothing changed) for one that does not apply. */
    static bool apply(EndpointSimulator& device, RoomStimulusSink* room, const std::string& line);

private:
    velumo::ControlFifo fifo;
};

} // namespace velumo::endpoint_sim
