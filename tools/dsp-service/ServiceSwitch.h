#pragma once

#include "ControlFifo.h"

#include <string>

namespace velumo::dspservice
{
class DspService;

/** The service's switch for whole-application runs: command lines read from a named pipe
    (velumo::ControlFifo) while the service runs.

        down   the service stops listening: every new request is refused a connection
        up     the service listens again at the same port

    Each command is confirmed with a line "dsp-service: switch: <command>" on standard output once
    it applies ("dsp-service: switch refused: <line>" for an unknown one or one that failed). */
class ServiceSwitch
{
public:
    /** Throws std::runtime_error when the pipe cannot be made. */
    ServiceSwitch(DspService& service, const std::string& fifoPath);

    /** Applies one command line; false for an unknown one or when the service could not follow it. */
    static bool apply(DspService& service, const std::string& line);

private:
    velumo::ControlFifo fifo;
};
} // namespace velumo::dspservice
