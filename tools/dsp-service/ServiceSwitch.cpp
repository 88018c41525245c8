/*
 * Hands each line read from the pipe to a static handler that turns the service's listening on or
 * off, then prints the line with its outcome. The pipe's callback holds the service by reference,
 * so the service must outlive the switch.
 */
#include "ServiceSwitch.h"

#include "DspService.h"

#include <iostream>

namespace velumo::dspservice
{

ServiceSwitch::ServiceSwitch(DspService& service, const std::string& fifoPath)
    : fifo(fifoPath,
           [&service](const std::string& line)
           {
               const bool applied = apply(service, line);
               std::cout << ("dsp-service: switch" + std::string(applied ? ": " : " refused: ") + line + "\n")
                         << std::flush;
           })
{
}

bool ServiceSwitch::apply(DspService& service, const std::string& line)
{
    if (line == "down")
        return service.setListening(false);
    if (line == "up")
        return service.setListening(true);
    return false;
}

} // namespace velumo::dspservice
