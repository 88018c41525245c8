// The workflow frame: building and painting the main component up to its first page, one step
// panel rendering, and the message thread's cost of 50 tasks updated by workers at 100 Hz.

#include "utils/settings/SettingsManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/components/TaskBarComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/windows/MainComponent.h"
#include "view/windows/OvrinLookAndFeel.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{
// Every benchmark here declares one as its first local, so JUCE and the look and feel outlive the
// components it builds. Members are built in the order gui, home, lookAndFeel and destroyed in
// reverse, after the destructor body has run.
struct Environment
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    Environment()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        // The frame is measured, not the device scan the sound-system page starts.
        SoundSetupComponent::setScanStarter([](SoundSetupComponent&, bool) {});
    }
    ~Environment()
    {
        SoundSetupComponent::setScanStarter({});
        // JUCE keeps only a pointer to the default look and feel, so it has to be reset before the
        // member lookAndFeel is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
};

void BM_MainComponentToFirstPagePainted(benchmark::State& state)
{
    Environment environment;
    for (auto _ : state)
    {
        // Building, laying out, painting and destroying the component all fall inside the timed
        // loop; no iteration reuses a component of the one before.
        auto main = std::make_unique<MainComponent>(nullptr, WorkflowFeatures{});
        main->setSize(1280, 720);
        testsupport::runMessageLoopUntil(
            [] { return WorkflowManager::getInstance()->getCurrentPageIndex() == 0; });
        const auto image = main->createComponentSnapshot(main->getLocalBounds());
        benchmark::DoNotOptimize(image.getPixelAt(640, 360));
        main.reset();
    }
}
BENCHMARK(BM_MainComponentToFirstPagePainted)->Unit(benchmark::kMillisecond);

void BM_StepPanelRender(benchmark::State& state)
{
    Environment environment;
    ProgressWindow panel(nullptr, false);
    panel.setSize(200, 615);
    WorkflowManager::getInstance()->setStepPanel(&panel);
    createWorkflowPages(*WorkflowManager::getInstance(), {});
    // One image serves all iterations, so its allocation is not part of the measured time.
    juce::Image target(juce::Image::ARGB, 200, 615, true);
    for (auto _ : state)
    {
        panel.renderSteps();
        juce::Graphics g(target);
        panel.paintEntireComponent(g, false);
    }
    WorkflowManager::getInstance(true);
}
BENCHMARK(BM_StepPanelRender)->Unit(benchmark::kMicrosecond);

/** One second of 50 tasks each updated 100 times by a worker: the message thread's time to apply
    them and refresh the task bar. */
void BM_FiftyTasksAt100Hz(benchmark::State& state)
{
    Environment environment;
    auto* registry = TaskManager::getInstance();
    auto* bar = getTaskBar(registry);
    bar->setSize(590, 70);
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(registry->addTask("Task " + juce::String(i)));
    // The waits below dereference findTask for the last id, so all 50 tasks have to be listed
    // before the loop starts.
    testsupport::runMessageLoopUntil([&] { return registry->getTasks().size() == ids.size(); });

    for (auto _ : state)
    {
        // Untimed preparation: progress goes back to 0, since the 1.0 left by the previous
        // iteration would end the timed wait at once.
        state.PauseTiming();
        for (auto id : ids)
            registry->updateTask(id, 0.0f);
        testsupport::runMessageLoopUntil([&]
                                         { return registry->findTask(ids.back())->getProgress() == 0.0f; });
        // The worker issues 100 * 50 = 5000 updates without pausing and is joined before timing
        // resumes, so its own run is not counted.
        std::thread worker(
            [&]
            {
                for (int tick = 1; tick <= 100; ++tick)
                    for (auto id : ids)
                        registry->updateTask(id, (float)tick / 100.0f);
            });
        worker.join();
        state.ResumeTiming();
        // The worker updates the last id at the end of each tick, and its final value is 100 /
        // 100.0f = 1.0f, which ends this wait.
        testsupport::runMessageLoopUntil([&]
                                         { return registry->findTask(ids.back())->getProgress() >= 1.0f; });
    }
    TaskManager::getInstance(true);
}
BENCHMARK(BM_FiftyTasksAt100Hz)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
