// The levels page with 24 channel rows: the message thread's time for one second of level-meter
// updates (50 polls of every row's meter, 20 ms apart in the application, with the repaints they
// cause). "busy" is that time as a share of the second.

#include "audio/AudioManager.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/windows/OvrinLookAndFeel.h"

#include <benchmark/benchmark.h>
#include <velumo_io/testing/FakeDevice.h>

#include <chrono>
#include <cmath>
#include <functional>

namespace
{
constexpr int rows = 24;
constexpr int pollsPerSecond = 50;

struct Environment
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::unique_ptr<velumo_io::testing::FakeDevice> device;
    std::unique_ptr<LevelsPageComponent> page;

    Environment()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        SoundSetupComponent::setScanStarter([](SoundSetupComponent&, bool) {});
        velumo_io::testing::FakeDeviceScript script;
        script.outputChannelNames.clear();
        for (int i = 0; i < rows; ++i)
            script.outputChannelNames.push_back("Output " + std::to_string(i + 1));
        device = std::make_unique<velumo_io::testing::FakeDevice>(script, log);
        AudioManager::SDeviceEntry entry;
        entry.type = "Fake";
        entry.name = "24 Channel Processor";
        entry.device = device.get();
        entry.device2 = device.get();
        AudioManager::getInstance()->setDevices({entry});
        AudioManager::getInstance()->setCurrentDevice(0);
        AudioManager::getInstance()->setSampleRate(48000);
        auto* doc = new ovrin::OvrinDocument();
        doc->channels = (std::uint32_t)rows;
        ovrin::OvrinFileManager::getInstance()->setDocument(doc);
        page = std::make_unique<LevelsPageComponent>(2);
        // Every row on the screen at once: the header, the sliders and 24 rows of 40 pixels.
        page->setSize(960, 100 + 24 + rows * 40);
    }
    ~Environment()
    {
        page.reset();
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
        SoundSetupComponent::setScanStarter({});
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }

    std::vector<VULevelMeter*> meters() const
    {
        std::vector<VULevelMeter*> result;
        auto* maps = page->getChannelMaps();
        for (int i = 0; i < maps->getNumRows(); ++i)
            result.push_back(&maps->getRow(i)->getLevelMeter());
        return result;
    }
};

/** A microphone level that moves like speech over the second, the same for every meter. */
float levelAt(int poll)
{
    return 0.05f + 0.04f * (float)std::sin(0.7 * poll);
}

/** One second of meter polls: each poll every meter reads the level, then repaint draws what the
    screen would repaint into an image of the page; the busy time per second is the counter. */
void measureMeterSecond(
    benchmark::State& state,
    const std::function<void(Environment&, const std::vector<VULevelMeter*>&, juce::Graphics&)>& repaint)
{
    Environment environment;
    auto meters = environment.meters();
    int poll = 0;
    for (auto* meter : meters)
        meter->levelSource = [&poll]
        {
            return levelAt(poll);
        };
    juce::Image screen(juce::Image::ARGB, environment.page->getWidth(), environment.page->getHeight(), true);
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        for (poll = 0; poll < pollsPerSecond; ++poll)
        {
            for (auto* meter : meters)
                meter->tick();
            juce::Graphics g(screen);
            repaint(environment, meters, g);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["busy"] = benchmark::Counter(seconds / (double)state.iterations());
}

/** Each poll: every meter repaints its own area (what the screen repaints). */
void BM_LevelsPage24RowsMeterSecond(benchmark::State& state)
{
    measureMeterSecond(
        state,
        [](Environment& environment, const std::vector<VULevelMeter*>& meters, juce::Graphics& g)
        {
            for (auto* meter : meters)
            {
                const auto area = environment.page->getLocalArea(meter, meter->getLocalBounds());
                juce::Graphics::ScopedSaveState save(g);
                g.reduceClipRegion(area);
                g.setOrigin(area.getPosition());
                meter->paintEntireComponent(g, false);
            }
        });
}
BENCHMARK(BM_LevelsPage24RowsMeterSecond)->Unit(benchmark::kMillisecond);

/** The upper bound: each poll repaints the whole page with its 24 rows. */
void BM_LevelsPage24RowsFullRepaintSecond(benchmark::State& state)
{
    measureMeterSecond(state, [](Environment& environment, const std::vector<VULevelMeter*>&,
                                 juce::Graphics& g) { environment.page->paintEntireComponent(g, false); });
}
BENCHMARK(BM_LevelsPage24RowsFullRepaintSecond)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
