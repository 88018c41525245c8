// dsp-service: the remote time-correction service on this machine, for trying the application
// without the real one.
//   dsp-service [--port P] [--payload-parameter NAME] [--success STATUS] [--failure STATUS]
//               [--control PATH] [--fault NAME] [--trickle-bytes-per-second N]
// Prints "port <P>" once it listens; runs until interrupted. --control makes a named pipe that takes
// "down" and "up" while the service runs (ServiceSwitch). --fault makes every reply show one fault
// (trickle, error-status-ok-body, oversized-body, truncated-body, late, garbage, ...).
#include "DspService.h"
#include "ServiceSwitch.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}
} // namespace

int main(int argc, char** argv)
{
    velumo::dspservice::ServiceConfig config;
    int port = 0;
    std::string controlPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
        {
            std::cerr << "usage: dsp-service [--port P] [--payload-parameter NAME] [--success STATUS]"
                         " [--failure STATUS] [--control PATH] [--fault NAME]"
                         " [--trickle-bytes-per-second N]\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--port")
            port = std::atoi(value.c_str());
        else if (option == "--payload-parameter")
            config.payloadParameter = value;
        else if (option == "--success")
            config.successStatus = value;
        else if (option == "--failure")
            config.failureStatus = value;
        else if (option == "--control")
            controlPath = value;
        else if (option == "--fault" &&
                 velumo::dspservice::faultNamed(value) != velumo::dspservice::Fault::none)
            config.fault = velumo::dspservice::faultNamed(value);
        else if (option == "--trickle-bytes-per-second")
            config.trickleBytesPerSecond = std::atoi(value.c_str());
        else
        {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    velumo::dspservice::DspService service(config, static_cast<std::uint16_t>(port));
    std::unique_ptr<velumo::dspservice::ServiceSwitch> serviceSwitch;
    if (!controlPath.empty())
        serviceSwitch = std::make_unique<velumo::dspservice::ServiceSwitch>(service, controlPath);
    std::cout << "port " << service.port() << std::endl;
    while (stopRequested == 0)
        pause();
    return 0;
}
