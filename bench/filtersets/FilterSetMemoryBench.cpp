// Two hundred exports in a row into one slot of a second-generation device (the simulated endpoint
// device over loopback), as a long session of measuring and exporting makes them: each export
// discards the slot's set and sends a new one; the device keeps a discarded set's handle as long as a
// host may hold it. Reports the
// heap the process holds after the first export and after the last, and the growth per export.
#include "DeviceFactories.h"
#include "PluginSettings.h"

#include <endpoint_simulator.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUMO_BENCH_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELUMO_BENCH_ASAN 1
#endif

#ifdef VELUMO_BENCH_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

namespace
{
/** Bytes the process has allocated and not freed. */
double heapBytes()
{
#ifdef VELUMO_BENCH_ASAN
    return double(__sanitizer_get_current_allocated_bytes());
#else
    return double(mallinfo2().uordblks);
#endif
}

/** A set for the simulator's three outputs, each a FIR of `taps` taps at 48 kHz and at 96 kHz, as a
    room correction of a few thousand taps carries. */
std::string correctionSet(int taps)
{
    std::ostringstream xml;
    xml << "<Ovrin><Mera ProjectName=\"Living room\" Technology=\"FIR\" ChannelCount=\"3\">";
    for (int number = 1; number <= 3; ++number)
    {
        xml << "<Channel Name=\"C" << number << "\" Number=\"" << number << "\" GaindB=\"-2\">";
        for (const int rate : {48000, 96000})
        {
            xml << "<Coefficients Topology=\"FIR\" Fs=\"" << rate << "\"><FIR NbrOfTaps=\"" << taps
                << "\"><taps>[";
            for (int i = 0; i < taps; ++i)
                xml << (i == 0 ? 1.0 : 0.5 / double(i * i)) << ' ';
            xml << "]</taps></FIR></Coefficients>";
        }
        xml << "</Channel>";
    }
    xml << "</Mera></Ovrin>";
    return xml.str();
}

void BM_TwoHundredExportsIntoOneSlot(benchmark::State& state)
{
    constexpr int exports = 200;
    velumo::endpoint_sim::EndpointSimulator simulator(velumo::endpoint_sim::defaultDeviceConfig());
    simulator.start();
    const ovrinio::PluginSettings settings(juce::File::createTempFile(".settings")); // none: the defaults
    const auto session = ovrinio::v2::createDevice(simulator.host(), unsigned(simulator.port()), settings);
    if (session == nullptr)
    {
        state.SkipWithError("the simulated device could not be opened");
        return;
    }
    auto& device = *session->device();
    const auto xml = correctionSet(int(state.range(0)));
    // As the export page overwrites a slot: the set there is discarded, then the new one sent.
    const auto exportOnce = [&]
    {
        simulator.clearCalls(); // the simulator's record of the calls is not the device's memory
        velumo_io::FilterSet* previous = nullptr;
        if (device.enumFilterSets(1, 0, &previous) && !device.discardFilterSet(previous))
            return false;
        return device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), nullptr) ==
               velumo_io::Result_kOk;
    };
    const auto failed = [&](int number)
    {
        char error[512] = {};
        device.getLastErrorMessage(error, sizeof error);
        state.SkipWithError(("export " + std::to_string(number + 1) + " failed: " + error).c_str());
    };
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (!exportOnce())
            return failed(0);
        const double afterFirst = heapBytes();
        for (int i = 1; i < exports; ++i)
            if (!exportOnce())
                return failed(i);
        const double afterLast = heapBytes();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        state.counters["heap_MiB_after_first"] = afterFirst / (1 << 20);
        state.counters["heap_MiB_after_200"] = afterLast / (1 << 20);
        state.counters["growth_KiB_per_export"] = (afterLast - afterFirst) / (exports - 1) / 1024;
    }
}
BENCHMARK(BM_TwoHundredExportsIntoOneSlot)
    ->Arg(4096)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
} // namespace

BENCHMARK_MAIN();
