// endpoint-sim: a simulated second-generation (endpoint) device on a gRPC port.
//   endpoint-sim [--host ADDRESS] [--port N] [--config FILE]
//                [--jack] [--jack-server NAME] [--jack-connect PORT]... [--room-seed N] [--position N]
//                [--sweep-seconds S] [--silence-seconds S] [--dump-filter-data DIR] [--control PATH]
//                [--fiir-sections N]
// Prints "endpoint-sim listening on HOST:PORT" once it serves, then runs until SIGINT or SIGTERM. While
// it runs it prints a line per stimulus started, per filter transfer begun and per set committed.
// example-5.1-device.txtpb beside this file shows the configuration format.
#include "endpoint_control.h"
#include "endpoint_simulator.h"
#include "room_stimulus_sink.h"

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

namespace
{

// The text goes to stderr even for --help, which leaves stdout to the status and event lines.
void printUsage()
{
    std::cerr
        << "usage: endpoint-sim [--host ADDRESS] [--port N] [--config FILE] [--jack] [--jack-server NAME]\n"
           "                    [--jack-connect PORT]... [--room-seed N] [--two-way] [--position N]\n"
           "                    [--sweep-seconds S] [--silence-seconds S] [--dump-filter-data DIR]\n"
           "                    [--control PATH] [--fiir-sections N]\n"
           "  --host          address to listen on (default 127.0.0.1)\n"
           "  --port          TCP port (default 0: the system chooses)\n"
           "  --config        device configuration in protobuf text format (default: a 2.1 device)\n"
           "  --jack          play stimuli through the simulated room into the JACK port simroom:mic\n"
           "  --jack-server   the JACK server to join (implies --jack; default: the default server)\n"
           "  --jack-connect  connect the microphone port to this input port (repeatable)\n"
           "  --room-seed     seed of the simulated room (default 1)\n"
           "  --two-way       the room's full-range loudspeakers have a woofer and a tweeter behind a "
           "crossover\n"
           "  --position      listening position of the microphone, 0 to 8 (default 0)\n"
           "  --sweep-seconds, --silence-seconds\n"
           "                  length of every log sweep and of the silence after it (0 to 60 s)\n"
           "  --dump-filter-data  write the filter data of every committed set to DIR/slot<slot>-<rate>.bin\n"
           "                  and what it brought per cell to DIR/slot<slot>-received.json\n"
           "  --control       a named pipe that takes switches while the device runs: position N,\n"
           "                  drop-after-filter-data N, refuse-next METHOD, late-next METHOD, clear\n"
           "                  (README)\n"
           "  --fiir-sections the cell takes FIIR filters of N biquads (1 to 255) at every FIIR variant's "
           "rate\n";
}

// Accepts text only if stoi consumes all of it: "80x" stops after 2 of 3 characters and is
// refused. Text that is no number, or too large for int, makes stoi throw and leaves value as it
// was. A number outside low to high is still written to value before false comes back, so callers
// must not use value after a failure.
bool parseNumber(const std::string& text, int low, int high, int& value)
{
    try
    {
        std::size_t used = 0;
        value = std::stoi(text, &used);
        return used == text.size() && value >= low && value <= high;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Works like parseNumber, with fixed bounds. stod also reads "inf" and "nan", which isfinite turns
// away; "1e1" passes as 10 seconds.
bool parseSeconds(const std::string& text, double& value)
{
    try
    {
        std::size_t used = 0;
        value = std::stod(text, &used);
        return used == text.size() && std::isfinite(value) && value >= 0.0 && value <= 60.0;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

/** One write per line, so that lines of calls served at the same time do not mix. */
void printEvent(const std::string& line)
{
    // The flush hands each line to a reader on a pipe at once, where stdout would otherwise be
    // held back in a buffer.
    std::cout << ("endpoint-sim: " + line + "\n") << std::flush;
}

} // namespace

// Reads the options, builds the device from them and sleeps until a stop signal. Returns 2 for a
// bad command line, 1 when setting up or running throws, and 0 after a normal stop or --help.
int main(int argc, char** argv)
{
    std::string host = "127.0.0.1";
    int port = 0;
    std::string configFile;
    int fiirSections = 0; // 0: the configuration's own cells
    bool useJack = false;
    simroom::JackMicrophoneOptions jackOptions;
    simroom::RoomSettings room;
    int position = 0;
    int seed = 1;
    // Negative means the option was not given; parseSeconds refuses negative input, so a user
    // cannot enter this value.
    double sweepSeconds = -1.0;
    double silenceSeconds = -1.0;
    std::string filterDataFolder;
    std::string controlPath;
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // An option that needs a value but comes last fails its own test, drops through the whole
        // chain and ends in the usage text with exit code 2.
        const bool hasValue = i + 1 < argc;
        if (option == "--host" && hasValue)
        {
            host = argv[++i];
        }
        else if (option == "--port" && hasValue)
        {
            if (!parseNumber(argv[++i], 0, 65535, port))
            {
                // The index has already moved on to the value, so argv[i] is the text that was
                // refused, not the option's name.
                std::cerr << "endpoint-sim: bad port " << argv[i] << "\n";
                return 2;
            }
        }
        else if (option == "--fiir-sections" && hasValue)
        {
            if (!parseNumber(argv[++i], 1, velumo::endpoint_sim::maxFiirSections, fiirSections))
            {
                std::cerr << "endpoint-sim: bad FIIR section count " << argv[i] << "\n";
                return 2;
            }
        }
        else if (option == "--config" && hasValue)
        {
            configFile = argv[++i];
        }
        else if (option == "--jack")
        {
            useJack = true;
        }
        else if (option == "--jack-server" && hasValue)
        {
            useJack = true;
            jackOptions.serverName = argv[++i];
        }
        else if (option == "--jack-connect" && hasValue)
        {
            // Collected here but used only if --jack or --jack-server is given too, since the
            // microphone client is created only then. The same holds for the room's seed, its
            // two-way loudspeakers and the position.
            jackOptions.connectTo.push_back(argv[++i]);
        }
        else if (option == "--room-seed" && hasValue)
        {
            if (!parseNumber(argv[++i], 0, std::numeric_limits<int>::max(), seed))
            {
                std::cerr << "endpoint-sim: bad room seed " << argv[i] << "\n";
                return 2;
            }
        }
        else if (option == "--two-way")
        {
            room.twoWayLoudspeakers = true;
        }
        else if (option == "--position" && hasValue)
        {
            if (!parseNumber(argv[++i], 0, 8, position))
            {
                std::cerr << "endpoint-sim: bad position " << argv[i] << "\n";
                return 2;
            }
        }
        else if (option == "--dump-filter-data" && hasValue)
        {
            filterDataFolder = argv[++i];
        }
        else if (option == "--control" && hasValue)
        {
            controlPath = argv[++i];
        }
        else if ((option == "--sweep-seconds" || option == "--silence-seconds") && hasValue)
        {
            // One reference lets both options share the parsing. A silence of 0 is allowed,
            // whereas a sweep of 0 is refused by the extra test below.
            double& seconds = option == "--sweep-seconds" ? sweepSeconds : silenceSeconds;
            if (!parseSeconds(argv[++i], seconds) || (option == "--sweep-seconds" && seconds <= 0.0))
            {
                // substr(2) cuts off the two dashes, giving for example "bad sweep-seconds 61".
                std::cerr << "endpoint-sim: bad " << option.substr(2) << " " << argv[i] << "\n";
                return 2;
            }
        }
        else
        {
            printUsage();
            return option == "--help" ? 0 : 2;
        }
    }

    // A reader that stopped reading the event lines must not end the device.
    std::signal(SIGPIPE, SIG_IGN);

    // Block the stop signals before gRPC starts its threads, then wait for one here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit the signal mask of the thread that creates them. If one were created with
    // these signals unblocked, a stop signal could end the process there by default action, and
    // the destructors below would not run.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try
    {
        // The steps that change or read config must come before the simulator takes it by move:
        // first the file or the default, then the FIIR cells, the sweep timing and the speaker
        // wiring.
        auto config = configFile.empty() ? velumo::endpoint_sim::defaultDeviceConfig()
                                         : velumo::endpoint_sim::loadDeviceConfig(configFile);
        if (fiirSections > 0)
            velumo::endpoint_sim::useFiirCells(config, fiirSections);
        velumo::endpoint_sim::setSweepTiming(config, sweepSeconds, silenceSeconds);
        // Stays null without JACK, which the simulator's constructor also has as its default.
        // Being declared before the simulator and the control, it is destroyed after both, so
        // roomSink remains valid for as long as they exist.
        std::shared_ptr<velumo::endpoint_sim::StimulusSink> sink;
        velumo::endpoint_sim::RoomStimulusSink* roomSink = nullptr;
        if (useJack)
        {
            // The seed was parsed with a lower bound of 0, so the cast to unsigned keeps its
            // value.
            room.seed = static_cast<std::uint64_t>(seed);
            auto jackSink = std::make_shared<velumo::endpoint_sim::RoomStimulusSink>(
                room, position, velumo::endpoint_sim::wireSpeakers(config.speakers()), jackOptions);
            std::cout << "endpoint-sim microphone on JACK port " << jackSink->microphone().getPortName()
                      << " at " << jackSink->microphone().getSampleRate() << " Hz" << std::endl;
            // Taken before the move below empties jackSink. The control needs the concrete type,
            // while the simulator sees only the StimulusSink interface.
            roomSink = jackSink.get();
            sink = std::move(jackSink);
        }
        velumo::endpoint_sim::EndpointSimulator simulator(std::move(config), sink, printEvent);
        // Set before the port opens, so that a set committed by the very first caller is written
        // too.
        if (!filterDataFolder.empty())
            simulator.keepFilterData(filterDataFolder);
        simulator.start(host, port);
        // Declared after the simulator it refers to, so it is destroyed first.
        std::unique_ptr<velumo::endpoint_sim::EndpointControl> control;
        if (!controlPath.empty())
            control =
                std::make_unique<velumo::endpoint_sim::EndpointControl>(simulator, roomSink, controlPath);
        // Printed last, when both the port and any control pipe have been set up; a script can
        // wait for this line and read the port the system chose from it.
        std::cout << "endpoint-sim listening on " << simulator.address() << std::endl;
        int signal = 0;
        // sigwait takes a pending signal from the blocked set, so a stop signal that arrived
        // during start-up is not lost but ends the wait at once. Leaving the block then destroys
        // the control, the simulator and the sink, in that order.
        sigwait(&stopSignals, &signal);
        std::cout << "endpoint-sim stopping" << std::endl;
    }
    catch (const std::exception& error)
    {
        // Reached for a configuration that cannot be loaded or a port that cannot be opened, for
        // example; the objects built so far have been destroyed by then.
        std::cerr << "endpoint-sim: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
