// simroom: the simulated listening room on the command line. Writes true impulse responses and
// recorded sweeps as WAV files, describes the room, or plays a file through the room into a JACK
// port.

#include "RoomReport.h"
#include "WavFiles.h"
#include "simroom/JackMicrophoneClient.h"
#include "simroom/LogSweep.h"
#include "simroom/OfflineRenderer.h"
#include "simroom/SimulatedRoom.h"

#include <boost/program_options.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

namespace po = boost::program_options;
namespace fs = std::filesystem;
using namespace simroom;

namespace
{
constexpr const char* kUsage = R"(Usage: simroom <command> [options]

Commands:
  info    describe the room: dimensions, reverberation, loudspeakers and distances
  irs     write the true impulse responses (one WAV per channel and position), room.json and
          the microphone's calibration file mic-calibration.txt
  sweep   play a logarithmic sweep on one channel and write sweep.wav (played), recorded.wav,
          truth.wav (the channel's true response) and room.json
  jack    play a WAV file (one channel per loudspeaker) through the room into a JACK output port
)";

// Set by the signal handler and polled by runJack. An atomic store is all the handler does, since
// little else is allowed there.
std::atomic<bool> stopRequested{false};

// C linkage, as std::signal takes a C handler.
extern "C" void onStopSignal(int)
{
    stopRequested.store(true);
}

// Turns "10,11,40" into 10, 11 and 40, keeping order and duplicates. Empty text gives an empty
// list. An empty item in the middle makes stoll throw, while a single trailing comma is ignored
// because getline yields no item after it.
std::vector<std::int64_t> parseBlockList(const std::string& text)
{
    std::vector<std::int64_t> blocks;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
    {
        std::size_t used = 0;
        // stoll stops at the first character that is not a digit, so used tells whether the whole
        // item was a number: "11x" uses 2 of 3 characters and is refused.
        const long long value = std::stoll(item, &used);
        if (used != item.size() || value < 0)
            throw std::invalid_argument("bad block index \"" + item + "\"");
        blocks.push_back(value);
    }
    return blocks;
}

// What all commands accept. Options that need checking or translating are held here as plain text
// or numbers until makeRoom moves them into settings; the others are written straight into
// settings.
struct CommonOptions
{
    RoomSettings settings;
    double sampleRate = 48000.0;
    std::string layout = "5.1";
    int invertedChannel = -1;
    std::string droppedBlocks;
    std::string dropMode = "silence";
};

// The description keeps pointers into o, which must therefore outlive it and stay where it is. The
// members receive their values at po::notify in main, not here.
po::options_description commonOptions(CommonOptions& o)
{
    po::options_description d("Room and recording");
    auto& s = o.settings;
    d.add_options()("help,h", "show this help")("seed", po::value(&s.seed)->default_value(1),
                                                "chooses the room: the same seed gives the same room")(
        "layout", po::value(&o.layout)->default_value("5.1"),
        "loudspeaker layout: Mono (1.0), 2.0, 5.1 or 7.1")(
        "positions", po::value(&s.numListeningPositions)->default_value(9),
        "listening positions, 1 to 9")("spacing", po::value(&s.positionSpacingMetres)->default_value(0.3),
                                       "distance between positions in m (0.1-0.5)")(
        "invert", po::value(&o.invertedChannel)->default_value(-1),
        "channel wired with inverted polarity")("rate", po::value(&o.sampleRate)->default_value(48000.0),
                                                "sample rate in Hz (44100, 48000, 88200, 96000)")(
        "flat-mic", po::bool_switch(&s.microphone.flatResponse), "an ideal microphone capsule")(
        "two-way", po::bool_switch(&s.twoWayLoudspeakers),
        "two-way full-range loudspeakers: their crossover's all-pass in the direct sound")(
        "sensitivity-db", po::value(&s.microphone.sensitivityDb)->default_value(-20.0),
        "capsule sensitivity in dB")("noise-db",
                                     po::value(&s.microphone.selfNoiseDbfs)->default_value(-100.0),
                                     "microphone self-noise in dBFS (-200 or less: none)")(
        "gain-db", po::value(&s.microphone.inputGainDb)->default_value(0.0), "input gain in dB")(
        "latency", po::value(&s.recording.extraLatencySamples)->default_value(0),
        "extra capture latency in samples")("ppm", po::value(&s.recording.clockErrorPpm)->default_value(0.0),
                                            "capture clock error in ppm")(
        "block-size", po::value(&s.recording.blockSize)->default_value(512),
        "capture block size for --drop-blocks")("drop-blocks", po::value(&o.droppedBlocks),
                                                "capture blocks to lose, e.g. 10,11,40")(
        "drop-mode", po::value(&o.dropMode)->default_value("silence"), "silence or skip");
    return d;
}

// Completes o.settings from the raw options and builds the room. Every command calls it first, so
// a bad common option throws before a folder or file is created.
SimulatedRoom makeRoom(CommonOptions& o)
{
    const auto layout = parseLayout(o.layout);
    if (!layout)
        throw std::invalid_argument("unknown layout \"" + o.layout + "\"");
    o.settings.layout = *layout;
    // The default of -1 means no channel is inverted by this option, and the setting is then left
    // as it was.
    if (o.invertedChannel >= 0)
        o.settings.invertedChannel = o.invertedChannel;
    if (!o.droppedBlocks.empty())
        o.settings.recording.droppedBlocks = parseBlockList(o.droppedBlocks);
    // Checked ahead of the choice below, which would otherwise take any misspelt mode for silence.
    if (o.dropMode != "silence" && o.dropMode != "skip")
        throw std::invalid_argument("drop mode must be silence or skip");
    o.settings.recording.dropMode = o.dropMode == "skip" ? DropMode::Skip : DropMode::Silence;
    // Written as a negated range so that NaN is refused too: its comparisons are false, which
    // makes the whole condition true.
    if (!(o.sampleRate >= 8000.0 && o.sampleRate <= 384000.0))
        throw std::invalid_argument("the sample rate must be 8 to 384 kHz");
    return SimulatedRoom(o.settings);
}

// Creates missing parent folders as well; a folder that already exists is fine and its files stay.
fs::path prepareFolder(const std::string& folder)
{
    if (folder.empty())
        throw std::invalid_argument("--out is required");
    fs::create_directories(folder);
    return fs::path(folder);
}

int runInfo(CommonOptions& o)
{
    const auto room = makeRoom(o);
    std::cout << cli::describeRoom(room, o.sampleRate);
    return 0;
}

// Writes a mono WAV for each channel at each chosen position, then the room description and the
// calibration. An onlyPosition below 0 selects all positions.
int runImpulseResponses(CommonOptions& o, const std::string& out, const std::string& kindName,
                        int onlyPosition)
{
    const auto room = makeRoom(o);
    const auto folder = prepareFolder(out);
    // Recorded is set in advance, so the last branch has only to reject names that are none of the
    // three.
    ResponseKind kind = ResponseKind::Recorded;
    if (kindName == "acoustic")
        kind = ResponseKind::Acoustic;
    else if (kindName == "microphone")
        kind = ResponseKind::Microphone;
    else if (kindName != "recorded")
        throw std::invalid_argument("kind must be acoustic, microphone or recorded");
    for (int p = 0; p < room.getNumPositions(); ++p)
    {
        if (onlyPosition >= 0 && p != onlyPosition)
            continue;
        // One call returns the responses of all loudspeakers at this position, indexed by channel.
        const auto responses = room.getImpulseResponses(p, o.sampleRate, kind);
        for (int c = 0; c < room.getNumChannels(); ++c)
        {
            // A channel with the short name L at position 0 goes to ir_L_pos0.wav. Short names
            // must differ within a layout, or one file would replace another.
            const auto name =
                "ir_" + room.getLoudspeaker(c).channel.shortName + "_pos" + std::to_string(p) + ".wav";
            cli::writeWav(folder / name, {responses[static_cast<std::size_t>(c)]}, o.sampleRate);
        }
    }
    // Describes all positions even when a single one was exported, so its indices match the
    // numbers in the file names.
    cli::writeTextFile(folder / "room.json", cli::roomJson(room, o.sampleRate));
    cli::writeTextFile(folder / "mic-calibration.txt", cli::microphoneCalibration(room, o.sampleRate));
    std::cout << "wrote impulse responses to " << folder.string() << "\n";
    return 0;
}

// The initial values are repeated as option defaults in main, and those are the ones that apply
// after parsing; change both together.
struct SweepOptions
{
    int channel = 0;
    int position = 0;
    double seconds = 10.0;
    double startHz = 20.0;
    double endHz = 20000.0;
    double levelDb = -6.0;
};

// Plays one sweep through the room and writes what was played, what was recorded and the true
// response, so that a measurement made from the first two can be compared with the third.
int runSweep(CommonOptions& o, const std::string& out, const SweepOptions& sweepOptions)
{
    const auto room = makeRoom(o);
    const auto folder = prepareFolder(out);
    const auto& s = sweepOptions;
    // Also bounds the sample count: 60 s at the highest rate of 384 kHz is 23,040,000 samples,
    // which fits an int.
    if (s.seconds <= 0.0 || s.seconds > 60.0)
        throw std::invalid_argument("the sweep must last 0 to 60 s");
    // With the defaults this asks for 480,000 samples at an amplitude of 10^(-6/20), about 0.501.
    // The last argument is 5 ms in samples, 240 at 48 kHz.
    const auto sweep =
        makeLogSweep(o.sampleRate, static_cast<int>(s.seconds * o.sampleRate), s.startHz, s.endHz,
                     std::pow(10.0, s.levelDb / 20.0), static_cast<int>(0.005 * o.sampleRate));
    // The renderer gets one signal per loudspeaker; those that stay empty belong to the channels
    // that do not play.
    std::vector<std::vector<float>> played(static_cast<std::size_t>(room.getNumChannels()));
    // Must come before the indexing below, as operator[] does not check its range.
    if (s.channel < 0 || s.channel >= room.getNumChannels())
        throw std::out_of_range("no output channel " + std::to_string(s.channel));
    played[static_cast<std::size_t>(s.channel)] = sweep;

    // The time measured covers the true response and the rendering, but not the writing of files.
    const auto started = std::chrono::steady_clock::now();
    const auto truth = room.getImpulseResponse(s.channel, s.position, o.sampleRate, ResponseKind::Recorded);
    // Extends the recording past the sweep by the response's length plus the added latency, so the
    // decay of the last samples is not cut off. A response of 24,000 samples with a latency of 100
    // gives a tail of 24,100.
    const int tail = static_cast<int>(truth.size()) + o.settings.recording.extraLatencySamples;
    const auto recording = render(room, played, s.position, o.sampleRate, tail);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    cli::writeWav(folder / "sweep.wav", {sweep}, o.sampleRate);
    cli::writeWav(folder / "recorded.wav", {recording}, o.sampleRate);
    cli::writeWav(folder / "truth.wav", {truth}, o.sampleRate);
    // The sweep's parameters go in as extra numbers, so a script can find the channel, the
    // position and the expected arrival without knowing the command line.
    cli::writeTextFile(
        folder / "room.json",
        cli::roomJson(room, o.sampleRate,
                      {{"sweepChannel", s.channel},
                       {"sweepPosition", s.position},
                       {"sweepStartHz", s.startHz},
                       {"sweepEndHz", s.endHz},
                       {"sweepArrivalSamples", room.getArrivalTime(s.channel, s.position) * o.sampleRate}}));
    std::printf("rendered %.1f s of sweep in %.3f s; wrote %s\n", s.seconds, elapsed,
                folder.string().c_str());
    return 0;
}

// The members are filled by the options of the jack command, except client.connectTo, which main
// copies in after parsing.
struct JackCommandOptions
{
    std::string input;
    int position = 0;
    bool loop = false;
    JackMicrophoneOptions client;
};

// Plays the file into JACK until it ends, a signal arrives or the client is shut down. Room and
// player are declared before the client that takes them, so they are destroyed after it.
int runJack(CommonOptions& o, const JackCommandOptions& j)
{
    const auto room = makeRoom(o);
    double fileRate = 0.0;
    auto played = cli::readAudioFile(j.input, fileRate);
    // Fewer channels than loudspeakers are accepted; more would have nowhere to play.
    if (static_cast<int>(played.size()) > room.getNumChannels())
        throw std::invalid_argument("the file has more channels than the layout has loudspeakers");
    BufferPlayer player(std::move(played), j.loop);
    player.start();
    JackMicrophoneClient microphone(room, j.position, player, j.client);
    // The samples are not resampled, so at another rate they play faster or slower: a 44100 Hz
    // file on a 48000 Hz server runs about 9 % fast. This is a warning, not an error.
    if (microphone.getSampleRate() != fileRate)
        std::cerr << "warning: the file's rate " << fileRate << " Hz differs from JACK's "
                  << microphone.getSampleRate() << " Hz; playing it unconverted\n";
    std::cout << "playing into " << microphone.getPortName() << "; Ctrl-C stops\n";
    // Installed after the client is connected up; a signal during the set-up above still ends the
    // program by default.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // Wait for playing to begin, then for it to end (or for a stop request).
    while (!stopRequested.load() && !microphone.wasShutDown() && player.getStartFrame() < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Polling is enough here, since this thread has nothing else to do; a stop request is noticed
    // within about 50 ms.
    while (!stopRequested.load() && !microphone.wasShutDown() && player.isPlaying())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A stop by signal or the end of the file counts as success; losing the client does not.
    return microphone.wasShutDown() ? 1 : 0;
}
} // namespace

// Picks the command, builds the options it accepts, parses, then runs it. The status is 0 on
// success, 2 for a missing or unknown command and 1 for other errors.
int main(int argc, char** argv)
{
    // Help without a command is handled here, as the first argument is otherwise taken for the
    // command's name.
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")
    {
        std::cout << kUsage;
        return argc < 2 ? 2 : 0;
    }
    const std::string command = argv[1];
    CommonOptions common;
    po::options_description options = commonOptions(common);

    std::string out, kind = "recorded";
    int irPosition = -1;
    SweepOptions sweep;
    JackCommandOptions jack;
    std::vector<std::string> connections;
    po::options_description specific("Command");
    // Just the chosen command's options are registered, so those of another are rejected as
    // unknown: "irs --loop" fails in the parser. This also lets "position" have a default of -1
    // for irs and 0 for the others.
    if (command == "irs")
        specific.add_options()("out", po::value(&out), "output folder")(
            "kind", po::value(&kind)->default_value("recorded"), "acoustic, microphone or recorded")(
            "position", po::value(&irPosition)->default_value(-1), "only this listening position");
    else if (command == "sweep")
        specific.add_options()("out", po::value(&out), "output folder")(
            "channel", po::value(&sweep.channel)->default_value(0), "output channel that plays")(
            "position", po::value(&sweep.position)->default_value(0), "listening position")(
            "length", po::value(&sweep.seconds)->default_value(10.0), "sweep length in s")(
            "start", po::value(&sweep.startHz)->default_value(20.0), "start frequency in Hz")(
            "end", po::value(&sweep.endHz)->default_value(20000.0), "end frequency in Hz")(
            "level", po::value(&sweep.levelDb)->default_value(-6.0), "sweep level in dBFS");
    else if (command == "jack")
        specific.add_options()("input", po::value(&jack.input), "WAV file, one channel per loudspeaker")(
            "position", po::value(&jack.position)->default_value(0),
            "listening position")("loop", po::bool_switch(&jack.loop), "play the file over and over")(
            "server", po::value(&jack.client.serverName), "JACK server name")(
            "client", po::value(&jack.client.clientName)->default_value("simroom"), "JACK client name")(
            "connect", po::value(&connections)->composing(), "input port to feed (repeatable)");
    else if (command != "info")
    {
        std::cerr << "unknown command \"" << command << "\"\n" << kUsage;
        return 2;
    }
    // Adding copies the group as it is now, so it has to be filled first.
    options.add(specific);

    try
    {
        po::variables_map values;
        // Shifted by one so that the command sits where the parser expects the program's name and
        // skips it.
        po::store(po::parse_command_line(argc - 1, argv + 1, options), values);
        // Help is answered before notify, so no option value is needed or stored.
        if (values.count("help") != 0)
        {
            std::cout << kUsage << "\n" << options;
            return 0;
        }
        // This is the step that writes the parsed values and defaults into common, sweep, jack and
        // the local variables. Nothing may read them earlier.
        po::notify(values);
        // Has to follow notify, which fills connections.
        jack.client.connectTo = connections;

        if (command == "info")
            return runInfo(common);
        if (command == "irs")
            return runImpulseResponses(common, out, kind, irPosition);
        if (command == "sweep")
            return runSweep(common, out, sweep);
        // The other commands have returned by now, so what remains is jack.
        if (jack.input.empty())
            throw std::invalid_argument("--input is required");
        return runJack(common, jack);
    }
    catch (const std::exception& e)
    {
        // Parser errors, rejected settings and failed file access all arrive here as exceptions
        // and end in one line on stderr.
        std::cerr << "simroom: " << e.what() << "\n";
        return 1;
    }
}
