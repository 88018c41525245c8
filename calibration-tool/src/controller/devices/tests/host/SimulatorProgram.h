#pragma once

// A simulator program run as a user runs it, for the tests of the host with the real library.
#include "utils/testsupport/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hosttest
{
/** The PORT of a "listening on HOST:PORT" line; 0 while there is none. */
inline int printedPort(const std::string& output)
{
    const std::string marker = "listening on ";
    const auto start = output.find(marker);
    if (start == std::string::npos)
        return 0;
    const auto end = output.find_first_of(" \n", start + marker.size());
    if (end == std::string::npos)
        return 0;
    const auto colon = output.rfind(':', end);
    if (colon == std::string::npos || colon < start)
        return 0;
    return juce::String(output.substr(colon + 1, end - colon - 1)).getIntValue();
}

/** A simulator program; its port is read from the "listening on HOST:PORT" line it prints. Ended
    (SIGTERM) and waited for when destroyed. */
class SimulatorProgram
{
public:
    explicit SimulatorProgram(const std::vector<std::string>& arguments) : process(arguments, {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && process.isRunning())
        {
            if ((port = printedPort(process.outputSoFar())) > 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // polls the printed output
        }
    }
    ~SimulatorProgram()
    {
        if (process.isRunning())
            ::kill(process.getPid(), SIGTERM);
        process.waitForExit(10000);
    }
    int port = 0;

private:
    testsupport::ChildProcess process;
};

#ifdef TCP_DEVICE_SIM_PROGRAM
/** The TCP device simulator playing a 5.1 room, on this port (0: one the system picks). */
inline std::unique_ptr<SimulatorProgram> firstGenerationUnit(int port = 0)
{
    return std::make_unique<SimulatorProgram>(
        std::vector<std::string>{TCP_DEVICE_SIM_PROGRAM, "--port", std::to_string(port), "--layout", "5.1"});
}
#endif
} // namespace hosttest
