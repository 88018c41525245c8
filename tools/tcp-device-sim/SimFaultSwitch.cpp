/*
 * Turns text lines from a named pipe into changes of the running device's faults. The pipe's
 * callback hands each line to apply, which edits a copy of the current faults according to the
 * first word and stores it whole at the end, so a refused line changes nothing. The outcome is
 * then echoed on standard output.
 */
#include "SimFaultSwitch.h"

#include "TcpDeviceSimulator.h"

#include <iostream>
#include <sstream>

namespace velumo::tcpsim
{

SimFaultSwitch::SimFaultSwitch(TcpDeviceSimulator& device, const std::string& fifoPath)
    : fifo(fifoPath,
           [&device](const std::string& line)
           {
               const bool applied = apply(device, line);
               std::cout << ("tcp-device-sim: fault switch: " + std::string(applied ? "" : "refused: ") +
                             line + "\n")
                         << std::flush;
           })
{
}

bool SimFaultSwitch::apply(TcpDeviceSimulator& device, const std::string& line)
{
    std::istringstream words(line);
    std::string command;
    words >> command;
    auto faults = device.faults();
    if (command == "drop-after-filter-data")
    {
        int count = 0;
        // The count must stand alone: "3" passes, while "0", "3 x" or a missing number is refused.
        // Skipping blanks first lets trailing spaces still count as the end.
        if (!(words >> count) || count < 1 || !(words >> std::ws).eof())
            return false;
        faults.dropAfterFilterData = count;
    }
    else if (command == "clear" && (words >> std::ws).eof())
        faults = SimFaults{};
    else if (command == "silent" && (words >> std::ws).eof())
        faults.silent = true;
    else if (command == "garble" && (words >> std::ws).eof())
        faults.garbledAnswers = true;
    else if (command == "refuse-next" || command == "ignore-next")
    {
        std::string kind;
        if (!(words >> kind) || !(words >> std::ws).eof())
            return false;
        (command == "refuse-next" ? faults.refuseNext : faults.ignoreNext).insert(kind);
    }
    else if (command == "hold-stream-at")
    {
        long long sample = 0;
        if (!(words >> sample) || sample < 1 || !(words >> std::ws).eof())
            return false;
        faults.holdStreamAtSample = std::size_t(sample);
    }
    else if (command == "position")
    {
        int position = -1;
        // The position is no fault, so the device is told directly and the stored faults are not
        // rewritten.
        return words >> position && (words >> std::ws).eof() && device.moveMicrophone(position);
    }
    else
        return false;
    device.setFaults(faults);
    return true;
}

} // namespace velumo::tcpsim
