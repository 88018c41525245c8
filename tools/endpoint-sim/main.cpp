// endpoint-sim: a simulated second-generation (endpoint) device on a gRPC port.
//   endpoint-sim [--host ADDRESS] [--port N] [--config FILE]
// Prints "endpoint-sim listening on HOST:PORT" once it serves, then runs until SIGINT or SIGTERM.
// example-5.1-device.txtpb beside this file shows the configuration format.
#include "endpoint_simulator.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{

void printUsage()
{
    std::cerr << "usage: endpoint-sim [--host ADDRESS] [--port N] [--config FILE]\n"
                 "  --host    address to listen on (default 127.0.0.1)\n"
                 "  --port    TCP port (default 0: the system chooses)\n"
                 "  --config  device configuration in protobuf text format (default: a 2.1 device)\n";
}

bool parsePort(const std::string& text, int& port)
{
    try
    {
        std::size_t used = 0;
        port = std::stoi(text, &used);
        return used == text.size() && port >= 0 && port <= 65535;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    int port = 0;
    std::string configFile;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--host" && hasValue)
        {
            host = argv[++i];
        }
        else if (option == "--port" && hasValue)
        {
            if (!parsePort(argv[++i], port))
            {
                std::cerr << "endpoint-sim: bad port " << argv[i] << "\n";
                return 2;
            }
        }
        else if (option == "--config" && hasValue)
        {
            configFile = argv[++i];
        }
        else
        {
            printUsage();
            return option == "--help" ? 0 : 2;
        }
    }

    // Block the stop signals before gRPC starts its threads, then wait for one here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try
    {
        auto config = configFile.empty() ? velumo::endpoint_sim::defaultDeviceConfig()
                                         : velumo::endpoint_sim::loadDeviceConfig(configFile);
        velumo::endpoint_sim::EndpointSimulator simulator(std::move(config));
        simulator.start(host, port);
        std::cout << "endpoint-sim listening on " << simulator.address() << std::endl;
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::cout << "endpoint-sim stopping" << std::endl;
    }
    catch (const std::exception& error)
    {
        std::cerr << "endpoint-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
