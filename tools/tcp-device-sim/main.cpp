// tcp-device-sim: a first-generation network sound processor on 127.0.0.1, for trying the
// calibration tool without hardware. Prints its port and runs until interrupted.
#include "SimFaultSwitch.h"
#include "TcpDeviceSimulator.h"

#include "simroom/SpeakerLayout.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
// The text is written by hand, so a new option in main's parsing chain needs its line here too.
// The numbers 30 and 255 for --sections repeat defaultIirSections and maxIirSections and have to
// change with them.
void usage()
{
    std::cout
        << "usage: tcp-device-sim [--port N] [--layout Mono|2.0|5.1|7.1] [--seed N] [--two-way] [--position "
           "N]\n"
           "                      [--message-limit N] [--answer-delay-ms N] [--no-pong] [--empty-unit]\n"
           "                      [--sweep-seconds S] [--silence-seconds S] [--packet-samples N]\n"
           "                      [--dump-filter-data DIR] [--control PATH] [--rates LIST]\n"
           "                      [--sections N]\n"
           "  --port 0 (the default) picks a free port; the port is printed on start.\n"
           "  --layout, --seed and --position choose the simulated room and where the microphone stands;\n"
           "  --two-way gives its full-range loudspeakers a woofer and a tweeter behind a crossover.\n"
           "  --sweep-seconds and --silence-seconds shape the sweep and the silence between channels.\n"
           "  --dump-filter-data DIR writes every filter data block that arrives whole to\n"
           "  DIR/slot<slot>-<rate>.bin, and what each slot received per channel to\n"
           "  DIR/slot<slot>-received.json.\n"
           "  --control makes a named pipe that takes fault switches while the device runs (README).\n"
           "  --rates 44100,48000,96000: the unit's sample rates (44100 and 48000 by default; 48000 is its\n"
           "  default rate and must be among them), with a topology and stimuli at each.\n"
           "  --sections N: the IIR sections of its FIIR topology at every rate (30 by default, 1 to 255).\n";
}
} // namespace

// Parses the options into a config and a fault set, builds what depends on several options at
// once, then starts the device and sleeps until SIGINT or SIGTERM. The exit code is 2 for a bad
// command line, 1 when a setting is refused later or the start fails, and 0 after a normal stop or
// --help.
int main(int argc, char** argv)
{
    velumo::tcpsim::SimDeviceConfig config;
    velumo::tcpsim::SimFaults faults;
    int port = 0;
    std::string controlPath;
    // Rates and sections wait in locals because the unit, the topology and the stimulus texts are
    // built from them only after the whole command line is read, so the order of the options does
    // not matter.
    auto rates = velumo::tcpsim::SimDeviceConfig::defaultRates();
    int sections = velumo::tcpsim::SimDeviceConfig::defaultIirSections;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the word after the current option and moves i onto it, so the loop does not read
        // it as an option: in "--port 5000", i goes from 1 to 2 and the loop goes on at 3. It must
        // be called at most once per option. A missing value ends the process here with code 2.
        const auto value = [&]() -> std::string
        {
            if (i + 1 >= argc)
            {
                std::cerr << "tcp-device-sim: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        try
        {
            if (arg == "--port")
                port = std::stoi(value());
            else if (arg == "--layout")
            {
                // An unknown layout gives an empty result rather than an exception, so it is
                // thrown here to reach the same "bad value" message as a number that does not
                // parse.
                const auto layout = simroom::parseLayout(value());
                if (!layout)
                    throw std::invalid_argument("layout");
                config.room.layout = *layout;
                config.unit = velumo::tcpsim::SimDeviceConfig::defaultUnit(*layout);
            }
            else if (arg == "--seed")
                config.room.seed = std::stoull(value());
            else if (arg == "--two-way")
                config.room.twoWayLoudspeakers = true;
            else if (arg == "--position")
                config.listeningPosition = std::stoi(value());
            else if (arg == "--message-limit")
                config.messageLimit = std::uint32_t(std::stoul(value()));
            else if (arg == "--answer-delay-ms")
                faults.answerDelayMs = std::stoi(value());
            else if (arg == "--no-pong")
                faults.answerPing = false;
            else if (arg == "--empty-unit")
                faults.emptyUnit = true;
            else if (arg == "--sweep-seconds")
                config.stimulus.seconds = std::stod(value());
            else if (arg == "--silence-seconds")
                config.stimulus.silenceSeconds = std::stod(value());
            else if (arg == "--dump-filter-data")
                config.filterDataFolder = value();
            else if (arg == "--packet-samples")
                config.audioPacketSamples = std::stoi(value());
            else if (arg == "--control")
                controlPath = value();
            else if (arg == "--rates")
                rates = velumo::tcpsim::SimDeviceConfig::parseRates(value());
            else if (arg == "--sections")
                sections = velumo::tcpsim::SimDeviceConfig::parseSections(value());
            else if (arg == "--help" || arg == "-h")
                return usage(), 0;
            else
                return usage(), 2;
        }
        catch (const std::exception&)
        {
            // Number conversions, parseRates and parseSections report bad text by throwing; arg is
            // declared outside the try so that the message can name the option.
            std::cerr << "tcp-device-sim: bad value for " << arg << "\n";
            return 2;
        }
    }
    if (port < 0 || port > 65535)
    {
        std::cerr << "tcp-device-sim: the port must be 0 to 65535\n";
        return 2;
    }

    // sigwait below needs these signals blocked, and the mask must be set before the device starts
    // any thread: a thread with them unblocked could take the signal, and its default action would
    // end the process without the orderly stop.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // every thread inherits the mask
    std::signal(SIGPIPE, SIG_IGN); // a reader that stopped reading the log must not end the device

    // The switch holds on to the device, so it is declared second and destroyed first, also when
    // an exception leads to the early return.
    std::unique_ptr<velumo::tcpsim::TcpDeviceSimulator> device;
    std::unique_ptr<velumo::tcpsim::SimFaultSwitch> faultSwitch;
    try
    {
        config.room.validate();
        // Written as a negated range so that "nan", which std::stod accepts, is refused too: every
        // comparison with it is false. A sweep of 0 seconds is refused, a silence of 0 is allowed.
        if (!(config.stimulus.seconds > 0.0 && config.stimulus.seconds <= 60.0) ||
            !(config.stimulus.silenceSeconds >= 0.0 && config.stimulus.silenceSeconds <= 60.0))
            throw std::invalid_argument("sweep and silence last 0 to 60 seconds");
        // The stimulus texts tell the host the sweep the device plays; the microphone streams on
        // while the device measures.
        config.stimulusInfo = velumo::tcpsim::SimDeviceConfig::defaultStimulusInfo(config.stimulus, rates);
        config.unit = velumo::tcpsim::SimDeviceConfig::defaultUnit(config.room.layout, rates);
        config.topology = velumo::tcpsim::SimDeviceConfig::defaultTopology(rates, sections);
        config.streamUntilStopped = true;
        // Positions count from 0: in a room with 5 of them, 4 is accepted and 5 is refused with "0
        // to 4".
        if (config.listeningPosition < 0 || config.listeningPosition >= config.room.numListeningPositions)
            throw std::invalid_argument("the listening position must be 0 to " +
                                        std::to_string(config.room.numListeningPositions - 1));
        device = std::make_unique<velumo::tcpsim::TcpDeviceSimulator>(config);
        // Set before start, so that the first client already meets the faults chosen on the
        // command line.
        device->setFaults(faults);
        device->start(port);
        if (!controlPath.empty())
            faultSwitch = std::make_unique<velumo::tcpsim::SimFaultSwitch>(*device, controlPath);
    }
    catch (const std::exception& e)
    {
        std::cerr << "tcp-device-sim: " << e.what() << "\n";
        return 1;
    }
    auto& simulator = *device;
    // The port comes from the simulator, since the requested one may be 0. std::endl flushes, so a
    // script reading through a pipe sees the line before main blocks.
    std::cout << "tcp-device-sim listening on 127.0.0.1:" << simulator.port() << " (connection text "
              << simulator.connectionText() << ")" << std::endl;
    int received = 0;
    // A signal that came during the start has stayed pending and makes this return at once. Which
    // of the two arrived makes no difference.
    sigwait(&signals, &received);
    // The switch goes before the device stops, as it works on that device.
    faultSwitch.reset();
    simulator.stop();
    return 0;
}
