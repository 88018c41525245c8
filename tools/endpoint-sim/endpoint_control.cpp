#include "endpoint_control.h"

#include "endpoint_simulator.h"
#include "room_stimulus_sink.h"

#include <iostream>
#include <sstream>

namespace velumo::endpoint_sim
{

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
        device.dropAfterFilterData(0);
        return true;
    }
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
