// Activating the export page against the TCP device simulator through the real plug-in: a 7.1
// processor with 8 filter slots, slot 1 holding the factory set and two more holding a set. Activation
// rebuilds the page on the message thread (slot listing, filtering state, active slot, volume), so its time
// is how long the window is held. The bound is one device query round trip (the active slot); the ratio says
// how many round trips an activation costs.

#include "utils/testsupport/TemporaryHome.h"
#include "view/components/export/tests/ExportSimulatorSupport.h"
#include "view/pages/ExportPageComponent.h"

#include "../RatioMeasure.h"
#include "model/OvrinFileManager.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
void BM_ActivateExportPageEightSlots(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    exporttest::SimulatorWithPlugin simulator;
    simulator.startWithPlugin(8, simroom::SpeakerLayout::Surround71);
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->title = "Living room";
    ovrin::OvrinFileManager::getInstance()->setDocument(document);

    const auto entry = AudioManager::getInstance()->getCurrentDevice();
    const auto set = juce::File(VELUMO_SOURCE_DIR "/device-plugin/topology/tests/reference/two_rate_set.xml")
                         .loadFileAsString()
                         .toStdString();
    for (unsigned int slot : {2u, 5u})
    {
        const auto result = entry.device2->loadFilterSetFromXMLWithProgress(
            slot, set.c_str(), (unsigned int)set.size(), nullptr);
        if (result != velumo_io::Result_kOk)
        {
            char error[512] = {};
            entry.device->getLastErrorMessage(error, sizeof error);
            state.SkipWithError(
                ("the reference set did not load: " + std::to_string(result) + " " + error).c_str());
            break;
        }
    }

    {
        ExportPageComponent page;
        page.setBounds(0, 0, 1100, 600);
        velumo::bench::measureAgainstBound(
            state, [&] { page.setDevice(AudioManager::getInstance()->getCurrentDevice()); },
            [&] { benchmark::DoNotOptimize(entry.device->getActiveSlot()); });
        int sets = 0;
        for (int column = 2; column < 10; ++column)
            if (auto* cell = page.getMatrix()->getSlotCell(column))
                sets += cell->getNumFilterSets();
        state.counters["sets_listed"] = sets;
    }
    simulator.shutDown();
    ovrin::OvrinFileManager::getInstance(true);
}
BENCHMARK(BM_ActivateExportPageEightSlots)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
} // namespace

BENCHMARK_MAIN();
