/*
 * Carries out text commands arriving through a named pipe on a running simulator. The pipe's
 * callback passes each line to apply, which parses it strictly and then sets a fault, arms a
 * dropped connection, moves the microphone or clears the faults. Its result decides how the line
 * is echoed.
 */
#include "endpoint_control.h"

#include "endpoint_simulator.h"
#include "room_stimulus_sink.h"

#include <chrono>
#include <iostream>
#include <sstream>

namespace velumo::endpoint_sim
{

// The callback keeps references to device and room, so both must outlive this object. The echo is
// joined into one string before it is written, which keeps the line in one piece.
EndpointControl::EndpointControl(EndpointSimulator& device, RoomStimulusSink* room,
                                 const std::string& fifoPath)
    : fifo(fifoPath,
           [&device, room](const std::string& line)
           {
               const bool applied = apply(device, room, line);
               std::cout << ("endpoint-sim: fault switch: " + std::string(applied ? "" : "refused: ") + line +
                             "\n")
                         << std::flush;
           })
{
}

namespace
{
/** "refuse-next METHOD" and "late-next METHOD": the method's next call, once. */
bool switchNextCall(EndpointSimulator& device, bool late, std::istringstream& words)
{
    std::string method;
    // Exactly one word is accepted; anything but white space after it refuses the command.
    if (!(words >> method) || !(words >> std::ws).eof())
        return false;
    Fault fault;
    // setFault restarts the method's count, so call 1 is the next one and later calls pass.
    fault.onCall = 1;
    if (late)
    {
        // Longer than any caller waits: the caller's deadline ends the call.
        fault.delay = std::chrono::minutes(2);
        fault.announcement = method + " answered late by the fault switch";
    }
    else
    {
        fault.code = grpc::StatusCode::FAILED_PRECONDITION;
        fault.message = method + " refused by the device";
        fault.announcement = method + " refused by the fault switch";
    }
    device.setFault(method, fault);
    return true;
}
} // namespace

bool EndpointControl::apply(EndpointSimulator& device, RoomStimulusSink* room, const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    int value = 0;
    if (command == "clear")
    {
        if (!(words >> std::ws).eof())
            return false;
        // A count of 0 disarms a pending drop.
        device.dropAfterFilterData(0);
        device.clearFaults();
        return true;
    }
    if (command == "refuse-next" || command == "late-next")
        return switchNextCall(device, command == "late-next", words);
    if (command != "position" && command != "drop-after-filter-data")
        return false;
    if (!(words >> value) || !(words >> std::ws).eof())
        return false;
    if (command == "position")
        return room != nullptr && room->moveMicrophone(value);
    if (value < 1)
        return false;
    device.dropAfterFilterData(value);
    return true;
}

} // namespace velumo::endpoint_sim
