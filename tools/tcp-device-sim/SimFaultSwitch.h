#pragma once

#include "ControlFifo.h"

#include <string>

namespace velumo::tcpsim
{
class TcpDeviceSimulator;

/** The simulator's fault switch for whole-application runs: command lines read from a named pipe
    (ControlFifo) change the running device's faults.

        drop-after-filter-data N   the next download's connection is dropped once its N-th FilterData
                                   message (one per sample rate, counted from 1) has arrived
        silent                     no reply or acknowledgement is sent any more
        garble                     every reply and acknowledgement is sent undecodable
        refuse-next KIND           the next message of that kind is refused, once: a command by its
                                   message name (FilteringState, Volume), a query by its request
                                   name (GetVolume, GetStimulusState); printed as "KIND refused by
                                   the fault switch" when it fires
        ignore-next KIND           the next message of that kind is never answered, once (the host's
                                   limit ends its wait); printed as "KIND left unanswered by the
                                   fault switch"
        hold-stream-at N           the next microphone stream is held once it has sent N samples,
                                   until the host stops it: the stop ends the stream at sample N
                                   (printed as "microphone stream held at sample N until the host
                                   stops it")
        clear                      every switched fault off
        position N                 the microphone moves to the room's listening position N

    Each command is confirmed with a line "tcp-device-sim: fault switch: <command>" on standard
    output once it applies (an unknown or malformed one: "... refused: <line>"). */
class SimFaultSwitch
{
public:
    /** Throws std::runtime_error when the pipe cannot be made. */
    SimFaultSwitch(TcpDeviceSimulator& device, const std::string& fifoPath);

    /** Applies one command line to the device; false (and nothing changed) for an unknown one. */
    static bool apply(TcpDeviceSimulator& device, const std::string& line);

private:
    velumo::ControlFifo fifo;
};

} // namespace velumo::tcpsim
