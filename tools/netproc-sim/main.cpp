// netproc-sim: a network audio processor on this machine, for trying the application without one.
//   netproc-sim [--name N] [--bind ADDRESS] [--port P] [--query-port Q] [--channels C] [--rate R]
//               [--slots S] [--endpoint ADDRESS:PORT]... [--silent] [--silent-caps] [--refuse]
//               [--delay-ms D] [--read-rate B] [--extra-answers N] [--never-accepting N]
//   netproc-sim [options] --write-answer FILE   writes one discovery answer datagram and exits
#include "NetprocSimulator.h"

#include <fstream>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
// The handler and main share nothing but this flag; volatile sig_atomic_t is the type the language
// lets a signal handler write.
volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int)
{
    stopRequested = 1;
}

// Returns the exit status so that the parser can leave with "return usage()". 2 marks a bad
// command line, apart from the 1 of a failed bind.
int usage()
{
    std::cerr << "usage: netproc-sim [--name N] [--bind ADDRESS] [--port P] [--query-port Q] [--channels C]\n"
                 "                   [--rate R] [--slots S] [--endpoint ADDRESS:PORT]... [--silent]\n"
                 "                   [--silent-caps] [--refuse] [--delay-ms D] [--read-rate B]\n"
                 "                   [--extra-answers N] [--never-accepting N] [--write-answer FILE]\n";
    return 2;
}
} // namespace

// Parses the options into a configuration and a set of faults, then either writes one answer
// datagram or runs the simulator until SIGINT or SIGTERM.
int main(int argc, char** argv)
{
    using namespace velumo::netprocsim;
    NetprocConfig config;
    NetprocFaults faults;
    std::string answerFile;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        // Steps i onto the argument, so the loop does not take it for an option next. Call it at
        // most once per option and only after hasValue; an option that lacks its value falls
        // through to usage().
        auto value = [&]() -> std::string
        {
            return argv[++i];
        };
        try
        {
            if (option == "--name" && hasValue)
                config.name = value();
            else if (option == "--bind" && hasValue)
                config.bindAddress = value();
            else if (option == "--port" && hasValue)
                config.tcpPort = std::stoi(value());
            else if (option == "--query-port" && hasValue)
                config.queryPort = std::stoi(value());
            else if (option == "--channels" && hasValue)
                config.outputChannels = std::stoi(value());
            else if (option == "--rate" && hasValue)
                config.sampleRate = std::stoi(value());
            else if (option == "--slots" && hasValue)
                config.slots = std::stoi(value());
            else if (option == "--endpoint" && hasValue)
            {
                const auto text = value();
                // The last colon separates the port, so an address with colons of its own stays
                // whole: "::1:5000" gives "::1" and 5000. Repeated options add to the list in the
                // order given.
                const auto colon = text.rfind(':');
                if (colon == std::string::npos)
                    return usage();
                config.advertisedEndpoints.emplace_back(text.substr(0, colon),
                                                        std::stoi(text.substr(colon + 1)));
            }
            else if (option == "--delay-ms" && hasValue)
                faults.answerDelayMs = std::stoi(value());
            else if (option == "--read-rate" && hasValue)
                faults.readBytesPerSecond = std::stoi(value());
            else if (option == "--extra-answers" && hasValue)
                config.announcement.extraAnswers = std::stoi(value());
            else if (option == "--never-accepting" && hasValue)
                config.announcement.neverAcceptingEndpoints = std::stoi(value());
            else if (option == "--write-answer" && hasValue)
                answerFile = value();
            else if (option == "--silent")
                faults.silent = true;
            else if (option == "--silent-caps")
                faults.silentCaps = true;
            else if (option == "--refuse")
                faults.refuse = true;
            else
                return usage();
        }
        catch (const std::exception&)
        {
            // std::stoi throws when the text does not start with a number or the number does not
            // fit an int; both end here.
            return usage();
        }
    }

    if (!answerFile.empty())
    {
        // No stimulus arrives in this mode, as the simulator is never started, so rendering is
        // switched off.
        config.renderRoom = false;
        // The random word is fixed, so the first two words of the UDP prefix are the same in every
        // file written.
        const auto frame = NetprocSimulator(config).discoveryAnswerFrame(0x5EED5EEDu);
        std::ofstream out(answerFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        return out ? 0 : 1;
    }

    NetprocSimulator simulator(config);
    // Faults and logger go in before start(), so that the first query or connection already meets
    // them.
    simulator.setFaults(faults);
    simulator.setLogger([](const std::string& line) { std::cout << line << std::endl; });
    if (!simulator.start())
    {
        std::cerr << "netproc-sim: cannot bind " << config.bindAddress << " (TCP " << config.tcpPort
                  << ", UDP " << config.queryPort << ")\n";
        return 1;
    }
    // Asks the simulator for the ports, since the configured ones may be 0 and then the system
    // picks.
    std::cout << "netproc-sim '" << config.name << "' on " << config.bindAddress << ": tcp port "
              << simulator.getTcpPort() << ", query port " << simulator.getQueryPort() << std::endl;

    // Installed once the simulator runs; until then the signals keep their default action and
    // simply end the program.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (stopRequested == 0)
        ::pause();
    // Ends the discovery, accepting and connection threads before main returns.
    simulator.stop();
    return 0;
}
