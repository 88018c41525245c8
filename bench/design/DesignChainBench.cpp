// The whole filter design (channel data, automatic targets, time and magnitude correction with
// their FIR-to-FIIR conversions at 48 and 96 kHz, quick validation, calibration) of 8 channels
// measured at 8 positions in the simulated room, on a pool of 2 threads, at a project rate of 48 and
// of 96 kHz. Each stage's time is a counter. When Debian's drc is installed, the same run also
// times DRC-FIR's "normal" preset on 2 channels of the same room at the same rate and reports
//   ratio = our 8 channels / drc's 2 channels   (the goal: below 1).

#include "DesignChain.h"

#include "dsp/jobs/DspJobManager.h"
#include "dsp/jobs/FinalizeTimeCorrFilterJob.h"
#include "model/proxy/DataProxy.h"
#include "utils/config/AppConfiguration.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/TemporaryHome.h"

#include "../RatioMeasure.h"

#include <DspService.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace
{
constexpr std::uint32_t subwoofer = 3; // 7.1: L, R, C, Sub, LS, RS, LB, RB
const juce::File drcBinary("/usr/bin/drc");

std::unique_ptr<simroom::SimulatedRoom> makeRoom()
{
    simroom::RoomSettings settings;
    settings.seed = 8;
    settings.layout = simroom::SpeakerLayout::Surround71;
    settings.numListeningPositions = 8;
    return std::make_unique<simroom::SimulatedRoom>(settings);
}

/** DRC-FIR's "normal" preset on one response (the main position's, 1 s of float samples), in a
    folder of its own; false when drc fails. */
bool runDrc(const simroom::SimulatedRoom& room, int channel, int fs, const juce::File& folder)
{
    const juce::String rateName = fs == 48000 ? "48.0" : fs == 96000 ? "96.0" : fs == 44100 ? "44.1" : "88.2";
    const juce::File config("/usr/share/drc/config/" + rateName + " kHz/normal-" + rateName + ".drc");
    const juce::File target("/usr/share/drc/target/" + rateName + " kHz/pa-" + rateName + ".txt");
    auto response = room.getImpulseResponse(channel, 0, fs, simroom::ResponseKind::Acoustic);
    response.resize(static_cast<size_t>(2 * fs), 0.0f);
    const auto input = folder.getChildFile("rs" + juce::String(channel) + ".pcm");
    if (!input.replaceWithData(response.data(), response.size() * sizeof(float)))
        return false;
    juce::ChildProcess drc;
    const juce::StringArray command{drcBinary.getFullPathName(),
                                    "--BCInFile=" + input.getFullPathName(),
                                    "--MCFilterType=N",
                                    "--PSPointsFile=" + target.getFullPathName(),
                                    "--PSOutFile=" + folder.getChildFile("rps.pcm").getFullPathName(),
                                    "--TCOutFile=" + folder.getChildFile("rtc.pcm").getFullPathName(),
                                    config.getFullPathName()};
    if (!drc.start(command, juce::ChildProcess::wantStdOut))
        return false;
    drc.readAllProcessOutput(); // also waits for the end
    return drc.getExitCode() == 0;
}

void BM_DesignChain(benchmark::State& state)
{
    const int fs = static_cast<int>(state.range(0));
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    SettingsManager::userSettings().setValue(settingkeys::cpu, 2);
    const auto room = makeRoom();
    ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
    designchain::storeSimulatedMeasurements(*document, *room, fs, {subwoofer});
    designchain::setFiirTopology(*document, {{48000, {2000, 30}}, {96000, {4000, 30}}});
    designchain::setChannelGroups({{0, {0, 1}}, {2, {2}}, {3, {3}}, {4, {4, 5}}, {6, {6, 7}}});

    // With the second argument 1 the time correction comes from the service stand-in over loopback
    // HTTP, as in the application, instead of being computed in place.
    const bool remote = state.range(1) != 0;
    std::unique_ptr<velumo::dspservice::DspService> service;
    designchain::Finaliser finalise;
    if (remote)
    {
        AppConfiguration::useFile(
            juce::File(VELUMO_SOURCE_DIR)
                .getChildFile("calibration-tool/src/utils/tests/data/crypto-test.conf"));
        service = std::make_unique<velumo::dspservice::DspService>(velumo::dspservice::ServiceConfig{});
        SettingsManager::userSettings().setValue("DspServiceLocation", juce::String(service->location()));
        finalise = [](const ovrin::OvrinDocument::Ptr& doc)
        {
            const auto errors = designchain::runStage(
                "FinalizeTimeCorrFilterJob",
                [&](std::uint64_t id) {
                    DspJobManager::getInstance()->addJob(new FinalizeTimeCorrFilterJob(id, doc, false), true);
                });
            return errors.empty() ? ovrintoolbox::OK : errors.begin()->second;
        };
    }

    std::map<juce::String, double> stages, totals;
    double designSeconds = 0.0;
    for (auto _ : state)
    {
        bool failed = false;
        const double seconds = velumo::bench::secondsOf(
            [&] { failed = !designchain::runDesignStages(document, &stages, finalise).empty(); });
        if (failed)
        {
            state.SkipWithError("a design stage failed");
            break;
        }
        state.SetIterationTime(seconds);
        designSeconds += seconds;
        for (const auto& [name, time] : stages)
            totals[name] += time;
    }
    const double n = static_cast<double>(state.iterations());
    for (const auto& [name, time] : totals)
        state.counters[(name + "_s").toStdString()] = time / n;
    state.counters["design_s"] = designSeconds / n;

    if (drcBinary.existsAsFile())
    {
        const juce::TemporaryFile scratch;
        const auto folder = scratch.getFile();
        folder.createDirectory();
        bool ok = true;
        const double drcSeconds = velumo::bench::secondsOf(
            [&]
            {
                for (const int channel : {0, 1})
                    ok = ok && runDrc(*room, channel, fs, folder);
            });
        folder.deleteRecursively();
        if (ok)
        {
            state.counters["drc_2ch_s"] = drcSeconds;
            state.counters["ratio"] = designSeconds / n / drcSeconds;
            std::printf(
                "fs %d%s: design of 8 channels %.2f s, DRC-FIR normal on 2 channels %.2f s, ratio %.2f\n", fs,
                remote ? " (remote time correction)" : "", designSeconds / n, drcSeconds,
                designSeconds / n / drcSeconds);
        }
        else
            std::printf("fs %d: drc failed; no ratio\n", fs);
    }
    else
        std::printf("drc is not installed (tools/setup-deps.sh installs it); no ratio\n");

    DspJobManager::getInstance(true);
    TaskManager::getInstance(true);
    ovrin::DataProxy::getInstance(true);
}
BENCHMARK(BM_DesignChain)
    ->Args({48000, 0})
    ->Args({96000, 0})
    ->Args({48000, 1})
    ->Args({96000, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
