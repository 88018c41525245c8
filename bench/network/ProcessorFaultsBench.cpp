// The network processors' faults with the product's time limits: how long the scan or the request
// takes to end when peers misbehave, what is listed, and the process's peak memory. Each host is a
// loopback address of its own; a hub passes the discovery query on. Run one benchmark per process
// (--benchmark_filter) for its own peak memory.

#include "LoopbackHub.h"
#include "NetprocSimulator.h"
#include "audio/network/VelumoPlugin.h"
#include "ipc/TcpConnection.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace velumo::netprocsim;

namespace
{
// Sets up misbehaving network processors on loopback and measures how long a scan or a request
// takes to end. The scan benchmarks fill a Network with simulators, each registered with a hub
// under its own address, and scan through a VelumoPlugin aimed at that hub. The request benchmarks
// skip discovery and use a Link, one simulator with a device connected to it. Both are built anew
// inside the loop, so the benchmark's own time includes setup and teardown, while the counters
// hold the times that matter.
double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Linux gives ru_maxrss in KiB, so 1024 turns it into MiB. It is a high-water mark that doesn't
// fall again: a benchmark run later in the same process reports at least the peak of those before
// it.
double peakMegabytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

/** Processors on loopback hosts and the discovery that reaches all of them. */
class Network
{
public:
    NetprocSimulator& add(const std::string& name, const std::string& address, NetprocFaults faults = {},
                          NetprocAnnouncement announcement = {})
    {
        NetprocConfig config;
        config.name = name;
        config.bindAddress = address;
        config.queryPort = 0;
        config.renderRoom = false;
        config.announcement = announcement;
        // Held by unique_ptr, so the returned reference stays valid when the vector grows.
        auto& processor = *processors.emplace_back(std::make_unique<NetprocSimulator>(config));
        // The faults are in place before the start, so the first contact already meets them. The
        // hub is told the port after the start, when the simulator has one.
        processor.setFaults(faults);
        processor.start();
        hub.addListener(address, processor.getQueryPort());
        return processor;
    }

    ovrin::pnp::DiscoveryOptions discovery() const
    {
        ovrin::pnp::DiscoveryOptions options;
        // The query goes to the hub's port, and the hub hands it to the listeners added so far.
        options.queryPort = hub.getPort();
        options.replyPort = 0;
        options.interfaces.add(juce::IPAddress("127.0.0.1"));
        options.destination = juce::IPAddress("127.0.0.1");
        return options;
    }

    /** Scans with the product's limits; reports the time and what was listed. */
    void scan(benchmark::State& state, const std::string& wanted)
    {
        VelumoPlugin plugin(discovery());
        const auto start = std::chrono::steady_clock::now();
        plugin.scanForDevices();
        state.counters["scan_s"] = secondsSince(start);
        int devices = 0;
        bool found = false;
        velumo_io::Device* device = nullptr;
        // Counts until enumDevices refuses an index; found stays true once the wanted name has
        // turned up.
        for (unsigned i = 0; plugin.enumDevices(i, &device); ++i, ++devices)
            found = found || device->name() == wanted;
        state.counters["devices"] = devices;
        state.counters["well_behaved_listed"] = found ? 1 : 0;
    }

private:
    // Declared before the processors and therefore destroyed after them.
    LoopbackHub hub;
    std::vector<std::unique_ptr<NetprocSimulator>> processors;
};

void BM_AnswersWithEndpointsThatNeverAccept(benchmark::State& state)
{
    for (auto _ : state)
    {
        Network network;
        network.add("Living room", "127.0.0.1");
        NetprocAnnouncement doors;
        // Two such hosts offer 62 endpoints that don't accept, beside the one processor the scan
        // should list.
        doors.neverAcceptingEndpoints = 31;
        network.add("Door 1", "127.0.0.2", {}, doors);
        network.add("Door 2", "127.0.0.3", {}, doors);
        network.scan(state, "Living room");
    }
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_SixtyFourAnswersThatAcceptAndNeverAnswer(benchmark::State& state)
{
    for (auto _ : state)
    {
        Network network;
        NetprocFaults silent;
        silent.silent = true;
        NetprocAnnouncement eight;
        eight.extraAnswers = 7;
        for (int host = 2; host < 10; ++host)
            network.add("Mute", "127.0.0." + std::to_string(host), silent, eight);
        // No processor here is called "none", so well_behaved_listed is expected to be 0 and the
        // scan time is what counts.
        network.scan(state, "none");
    }
    state.counters["peak_MB"] = peakMegabytes();
}

void BM_OneHostAnswersSixtyFourTimesFirst(benchmark::State& state)
{
    for (auto _ : state)
    {
        Network network;
        NetprocAnnouncement many;
        many.extraAnswers = 63;
        // Added before the well-behaved processor, so the hub has its 64 answers' source first in
        // line.
        network.add("Flood", "127.0.0.2", {}, many);
        network.add("Living room", "127.0.0.1");
        network.scan(state, "Living room");
    }
    state.counters["peak_MB"] = peakMegabytes();
}

/** A processor and a device connected to it directly. */
struct Link
{
    explicit Link(NetprocFaults faults = {})
    {
        // The order matters: faults before the start, and the connection after it, when the TCP
        // port is known. Faults passed in here already apply to queryCaps().
        processor.setFaults(faults);
        processor.start();
        connection.connectToSocket("127.0.0.1", processor.getTcpPort(), 3000);
        device.queryCaps();
    }
    static NetprocConfig config()
    {
        NetprocConfig c;
        c.queryPort = -1;
        c.renderRoom = false;
        return c;
    }
    // The member order is needed: the device keeps a pointer to the connection, so it is built
    // last and destroyed first, and the processor outlives both.
    NetprocSimulator processor{config()};
    ovrin::ipc::TcpConnection connection{5};
    VelumoPluginDevice device{&connection};
};

void BM_ProcessorAnsweringLate(benchmark::State& state)
{
    for (auto _ : state)
    {
        Link link;
        // Two different values tell the channels' answers apart further down.
        link.processor.setAttenuation(0, 4.5f);
        link.processor.setAttenuation(1, 7.5f);
        NetprocFaults late;
        late.answerDelayMs = 1200;
        // Set after the Link is built, so that connecting and queryCaps() run without the delay.
        link.processor.setFaults(late);
        const auto start = std::chrono::steady_clock::now();
        link.device.getChannelAttenuation(0);
        state.counters["error_s"] = secondsSince(start);
        link.processor.setFaults({});
        // The late answer for channel 0 may still arrive after the first request has ended. Taken
        // for this request's answer it would read 4.5 and the counter would show 0. 7.5 is exact
        // in binary, so comparing with == is sound.
        state.counters["channel1_right"] = link.device.getChannelAttenuation(1) == 7.5f ? 1 : 0;
    }
}

void BM_ProcessorReadingSlowly(benchmark::State& state)
{
    const std::vector<float> stimulus(4 * 1024 * 1024, 0.25f); // 16 MB
    const unsigned int outputs[1] = {0};
    for (auto _ : state)
    {
        NetprocFaults slow;
        // At 256 KiB/s the 16 MiB stimulus would need about 64 s to be read.
        slow.readBytesPerSecond = 256 * 1024;
        Link sending(slow);
        auto start = std::chrono::steady_clock::now();
        const auto result = sending.device.playStimulus(stimulus.data(), unsigned(stimulus.size()), outputs, 1, nullptr);
        state.counters["send_error_s"] = secondsSince(start);
        state.counters["send_failed"] = result != velumo_io::Result_kOk ? 1 : 0;

        // A second Link, because the first connection has just been through a send that was meant
        // to fail.
        Link stopping(slow);
        // playStimulus blocks while it sends, so it runs on a thread of its own.
        // std::launch::async forces that; a deferred call would not begin before get().
        auto playing = std::async(std::launch::async,
                                  [&]
                                  {
                                      return stopping.device.playStimulus(stimulus.data(), unsigned(stimulus.size()),
                                                                          outputs, 1, nullptr);
                                  });
        // After 3 s about 768 KiB of the 16 MiB can have been read, so the stop falls in the
        // middle of the transfer.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        start = std::chrono::steady_clock::now();
        stopping.device.stopStimulus();
        state.counters["stop_s"] = secondsSince(start);
        // Waits for the sending thread, which still uses stopping and the stimulus, before the
        // Link is destroyed. This wait is not part of stop_s.
        playing.get();
    }
    state.counters["peak_MB"] = peakMegabytes();
}
} // namespace

// One iteration each, as the counters are overwritten in the loop and would otherwise show the
// last pass alone.
BENCHMARK(BM_AnswersWithEndpointsThatNeverAccept)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SixtyFourAnswersThatAcceptAndNeverAnswer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OneHostAnswersSixtyFourTimesFirst)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProcessorAnsweringLate)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ProcessorReadingSlowly)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
