// A project loaded through the step panel of the main window while its own unit is off or has gone,
// with the real plug-in library reaching both simulators (the first-generation tcp-device-sim and the
// endpoint-sim) on loopback, in a real X window driven by real pointer events: the load's report
// names the device the project now plays on, or that it was not loaded and which device stays in
// use, and the "Output & Levels" page shows that device. Screenshots are saved under
// <build>/test-artefacts/load-fallback-screenshots.

#include "controller/devices/tests/host/PluginFolder.h"
#include "controller/devices/tests/host/SimulatorProgram.h"
#include "dsp/measurement/MeasurementManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/language/LanguageFile.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"
#include "view/pages/LevelsPage.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/components/designactions/tests/DesignActionsTestSupport.h"
#include "view/tests/support/TopLevelWindow.h"
#include "view/tests/support/XWindowDriver.h"
#include "view/windows/DesktopServices.h"
#include "view/windows/MainComponent.h"
#include "view/windows/OvrinLookAndFeel.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace
{
using namespace xwindowtest;
using hosttest::SimulatorProgram;

const juce::String unitName = "Sim Processor", unitListName = "Sim Processor 'Main'",
                   endpointName = "Endpoint Simulator 5.1 DR";

struct Host : TopLevelWindow
{
    explicit Host(juce::Component& content) : TopLevelWindow("Velumo", {20, 20, 1240, 820}, content, 0) {}
};

/** A simulated unit. */
enum class Unit
{
    firstGeneration,
    endpoint
};

struct FallbackCase
{
    const char* name;
    /** The unit the project was saved on. */
    Unit savedOn;
    /** Ended before the load, then "Rescan" on the first page: the scan does not find them. */
    std::vector<Unit> offAtTheScan;
    /** Ended after the scan that listed them, before the load. */
    std::vector<Unit> endedAfterTheScan;
    /** The load's report after "Load messages:\n". */
    const char* report;
    /** Whether the project is loaded (else it is refused and the current one stays). */
    bool loaded;
    /** The device in use afterwards: on the "Output & Levels" page's device line when the project is
        loaded, in the first page's list when it is refused (the steps after it stay locked). */
    const char* shownDevice;
    /** The box the step to the "Output & Levels" page gives first, as "title: text"; empty: none. (How
        many it gives is the step panel's own matter, not the load's.) */
    const char* levelsBox = "";
};

void PrintTo(const FallbackCase& c, std::ostream* os)
{
    *os << c.name;
}

std::unique_ptr<SimulatorProgram> endpointUnit()
{
    return std::make_unique<SimulatorProgram>(
        std::vector<std::string>{ENDPOINT_SIM_PROGRAM, "--port", "0", "--config",
                                 VELUMO_SOURCE_DIR "/tools/endpoint-sim/example-5.1-dual-rate.txtpb"});
}

class ProjectLoadOnAnotherDevice : public testing::TestWithParam<FallbackCase>
{
protected:
    void SetUp() override
    {
        if (!haveTools())
            GTEST_SKIP() << "needs a display, xdotool and ImageMagick's import";
        ASSERT_TRUE(pointer.enter(120000));
        juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
        loadLanguageFile("en_US");
        firstGeneration = hosttest::firstGenerationUnit();
        endpoint = endpointUnit();
        ASSERT_GT(firstGeneration->port, 0) << "tcp-device-sim did not start";
        ASSERT_GT(endpoint->port, 0) << "endpoint-sim did not start";
        hosttest::useLoopbackHost();
        const auto plugins = getAppFolder(AppFolder::plugins);
        hosttest::installPlugin(plugins.getChildFile("gen1"),
                                hosttest::deviceSettings(firstGeneration->port, 1, "true"));
        hosttest::installPlugin(plugins.getChildFile("gen2"),
                                hosttest::deviceSettings(endpoint->port, 2, "5000"));
        folder = home.getFolder().getChildFile("projects");
        ASSERT_TRUE(folder.createDirectory().wasOk());

        // The application's main window: the first page scans at once and makes the first device
        // found current.
        main = std::make_unique<MainComponent>(nullptr, WorkflowFeatures::fromFeatureTable());
        host = std::make_unique<Host>(*main);
        run("xdotool search --sync --onlyvisible --pid " + juce::String((int)getpid()));
        ASSERT_TRUE(waitFor([&] { return soundPanel() != nullptr && scanEnded(); }));
        ASSERT_EQ(hosttest::registeredDevices().size(), 2u);
    }

    void TearDown() override
    {
        if (!haveTools())
            return;
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; });
        // A box a failed check left up goes while the message loop runs: left to the end of the GUI
        // it would be deleted after the windowing it needs, and the run would crash instead of
        // reporting the failure.
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        testsupport::runMessageLoopUntil(
            [] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
        testsupport::runMessageLoopFor(100); // their deletion, which follows
        host.reset();
        main.reset(); // and the workflow with its pages
        MeasurementManager::getInstance(true);
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setSampleRate(0);
        ovrin::OvrinFileManager::getInstance(true);
        ovrin::DataProxy::getInstance(true);
        ovrin::DataProxy::setDspManagerHooks({});
        ovrin::DataProxy::setWorkflowHooks({});
        hosttest::releaseHost();
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        pointer.exit();
    }

    static SoundSetupComponent* soundPanel()
    {
        auto* workflow = WorkflowManager::getInstance();
        auto* page = dynamic_cast<SoundCardPage*>(workflow->getPage(workflow->indexOfPage<SoundCardPage>()));
        return page != nullptr ? page->getPanel() : nullptr;
    }

    /** The first page's scan has ended: its list is filled and the panel enabled again. */
    static bool scanEnded()
    {
        auto* panel = soundPanel();
        return panel->isEnabled() && panel->getDeviceList().getNumItems() > 0 &&
               DspJobManager::getInstance()->getBusyCount() == 0;
    }

    /** The project saved on its unit, as "Saved.oprj": the current project (which the first page set
        up for the unit found first) playing and recording through that unit. */
    juce::File saveProjectOn(Unit unit)
    {
        auto document = ovrin::OvrinFileManager::getInstance()->getDocument();
        const auto key = "Halvex:" + (unit == Unit::firstGeneration ? unitName : endpointName);
        document->title = "Saved";
        document->playback = key;
        document->record = key;
        document->srPlay = 48000u;
        document->srCapture = 48000u;
        const auto file = folder.getChildFile("Saved.oprj");
        EXPECT_TRUE(document->saveDocument(file, nullptr).wasOk());
        document->title = "Working";
        document->setModified(false);
        return file;
    }

    /** The registry's entry of the device named name; an empty entry when it is not listed. */
    static AudioManager::SDeviceEntry listedDevice(const juce::String& name)
    {
        for (const auto& entry : hosttest::registeredDevices())
            if (entry.name == name)
                return entry;
        return {};
    }

    void end(Unit unit) { (unit == Unit::firstGeneration ? firstGeneration : endpoint).reset(); }

    /** Clicks the step of page P in the step panel. */
    template <typename P> void clickStep()
    {
        auto* workflow = WorkflowManager::getInstance();
        auto* steps = main->getStepPanel();
        const int index = workflow->indexOfPage<P>();
        const auto at =
            steps->getScreenPosition() +
            juce::Point<int>(100, ProgressWindow::firstRowTop + index * ProgressWindow::rowHeight +
                                      ProgressWindow::rowHeight / 2);
        run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y - 1));
        run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y) + " click 1");
        ASSERT_TRUE(waitFor([&] { return workflow->getCurrentPageIndex() == index; }));
    }

    juce::StringArray boxesSince(std::size_t count) const
    {
        juce::StringArray texts;
        const auto boxes = dialogs.boxes();
        for (auto i = count; i < boxes.size(); ++i)
            texts.add(boxes[i].title + ": " + boxes[i].text);
        return texts;
    }

    /** The titles of the boxes up that do not go through the dialog service, joined by " | ". */
    static juce::String openNativeBoxes()
    {
        juce::StringArray titles;
        auto* modal = juce::ModalComponentManager::getInstance();
        for (int i = 0; i < modal->getNumModalComponents(); ++i)
            if (auto* box = modal->getModalComponent(i))
                titles.add(box->getName());
        return titles.joinIntoString(" | ");
    }

    void screenshot(const juce::String& name)
    {
        saveScreenshot(*host, "load-fallback-screenshots", juce::String(GetParam().name) + "-" + name);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    OvrinLookAndFeel lookAndFeel;
    juce::InterProcessLock pointer{xwindowtest::pointerLockName()};
    testsupport::ScriptedDialogs dialogs;
    designactionstest::ScriptedChooser chooser;
    std::unique_ptr<SimulatorProgram> firstGeneration, endpoint;
    juce::File folder;
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Host> host;
};

TEST_P(ProjectLoadOnAnotherDevice, TheReportAndTheLevelsPageNameTheDeviceInUse)
{
    const auto& c = GetParam();
    const auto saved = saveProjectOn(c.savedOn);
    if (!c.offAtTheScan.empty())
    {
        for (const auto unit : c.offAtTheScan)
            end(unit);
        click(soundPanel()->getRescanButton());
        const auto listed = 2u - c.offAtTheScan.size();
        ASSERT_TRUE(waitFor([&] { return scanEnded() && hosttest::registeredDevices().size() == listed; }));
    }
    for (const auto unit : c.endedAfterTheScan)
        end(unit);
    // The first-generation device has seen its connection close (the unit ended before the load,
    // not during it).
    if (std::count(c.endedAfterTheScan.begin(), c.endedAfterTheScan.end(), Unit::firstGeneration) > 0)
    {
        ASSERT_TRUE(waitFor(
            []
            {
                const auto unit = listedDevice(unitName);
                return unit.device2 != nullptr && !unit.device2->isConnected();
            }));
    }
    screenshot("before-the-load");

    // "Load project" in the step panel, the project chosen in the load dialog.
    auto* steps = main->getStepPanel();
    // The scan that did not find a unit changed the current project: the user lets it go.
    const bool asked = ovrin::OvrinFileManager::getInstance()->getDocument()->isModified();
    if (asked)
        dialogs.answerNext(true);
    const auto before = dialogs.boxes().size() + (asked ? 1 : 0);
    chooser.answers.push_back(saved);
    click(steps->loadButton);
    ASSERT_TRUE(waitFor([&] { return dialogs.boxes().size() > before && steps->loadButton.isEnabled(); }))
        << boxesSince(0).joinIntoString(" | ");
    testsupport::runMessageLoopFor(300); // anything the load left for the message loop
    screenshot("loaded");
    EXPECT_EQ(boxesSince(before).joinIntoString(" | "),
              "Load project: Load messages:\n" + juce::String(c.report));
    EXPECT_EQ(ovrin::OvrinFileManager::getInstance()->getDocument()->title.get(),
              c.loaded ? juce::String("Saved") : juce::String("Working"));
    // Nor does any other box come up over the first page (the topology read of a device that was
    // made current without answering shows a native one).
    EXPECT_EQ(openNativeBoxes(), juce::String()) << "after the load";

    if (!c.loaded)
    {
        EXPECT_EQ(soundPanel()->getDeviceList().getText(), juce::String(c.shownDevice));
        return;
    }

    // The levels page plays on the device the report named.
    const auto beforeTheStep = dialogs.boxes().size();
    ASSERT_NO_FATAL_FAILURE(clickStep<LevelsPage>());
    auto* workflow = WorkflowManager::getInstance();
    auto* levels = dynamic_cast<LevelsPage*>(workflow->getPage(workflow->indexOfPage<LevelsPage>()));
    ASSERT_NE(levels, nullptr);
    ASSERT_NE(levels->getPanel(), nullptr);
    EXPECT_TRUE(
        waitFor([&] { return levels->getPanel()->getCurrentDeviceLabel().getText() == c.shownDevice; }))
        << levels->getPanel()->getCurrentDeviceLabel().getText();
    testsupport::runMessageLoopFor(500); // a box of the page's set-up would show now
    const auto shown = boxesSince(beforeTheStep);
    if (juce::String(c.levelsBox).isEmpty())
        EXPECT_TRUE(shown.isEmpty()) << shown.joinIntoString(" | ");
    else
        EXPECT_EQ(shown[0], juce::String(c.levelsBox)) << shown.joinIntoString(" | ");
    EXPECT_EQ(openNativeBoxes(), juce::String()) << "on the levels page";
    screenshot("levels");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProjectLoadOnAnotherDevice,
    ::testing::Values(
        FallbackCase{"UnitOffAtTheScan",
                     Unit::firstGeneration,
                     {Unit::firstGeneration},
                     {},
                     "- Playback device 'Sim Processor' currently not available\n"
                     "- Recording device 'Halvex:Sim Processor' currently not available\n"
                     "- Project not loaded, playback device 'Endpoint Simulator 5.1 DR' stays in use",
                     false,
                     "Endpoint Simulator 5.1 DR"},
        FallbackCase{"EndpointOffAtTheScan",
                     Unit::endpoint,
                     {Unit::endpoint},
                     {},
                     "- Playback device 'Endpoint Simulator 5.1 DR' currently not available\n"
                     "- Recording device 'Halvex:Endpoint Simulator 5.1 DR' currently not available\n"
                     "- Project not loaded, playback device 'Sim Processor 'Main'' stays in use",
                     false,
                     "Sim Processor 'Main'"},
        FallbackCase{"UnitEndedAfterTheScan",
                     Unit::firstGeneration,
                     {},
                     {Unit::firstGeneration},
                     "- Playback device 'Sim Processor' cannot be opened\n"
                     "- Playback device 'Sim Processor 'Main'' lost its connection, please check your "
                     "connection then press 'Rescan' button on the first page\n"
                     "- Project will use playback device 'Endpoint Simulator 5.1 DR'",
                     true,
                     "Playback device: Endpoint Simulator 5.1 DR"},
        FallbackCase{"NoDeviceLeft",
                     Unit::firstGeneration,
                     {Unit::endpoint},
                     {Unit::firstGeneration},
                     "- Playback device 'Sim Processor' cannot be opened\n"
                     "- Playback device 'Sim Processor 'Main'' lost its connection, please check your "
                     "connection then press 'Rescan' button on the first page\n"
                     "- No playback device can be used for the project",
                     true,
                     "Playback device: Sim Processor",
                     "Device Error: Failed to initialize device:\nConnection lost\nPlayback device 'Sim "
                     "Processor 'Main'' lost its connection, please check your connection then press "
                     "'Rescan' button on the first page"}),
    [](const auto& info) { return std::string(info.param.name); });

// A second-generation unit ended after the scan that listed it: its device says it is connected
// whatever happens on the wire (it connects anew for each call), so the load asks it whether it
// answers before it makes it current, and goes on with the unit that does.
INSTANTIATE_TEST_SUITE_P(
    SecondGenerationGoneAfterTheScan, ProjectLoadOnAnotherDevice,
    ::testing::Values(FallbackCase{
        "EndpointEndedAfterTheScan",
        Unit::endpoint,
        {},
        {Unit::endpoint},
        "- Recording device 'Halvex:Endpoint Simulator 5.1 DR' currently not available\n"
        "- Playback device 'Endpoint Simulator 5.1 DR' cannot be opened\n"
        "- Playback device 'Endpoint Simulator 5.1 DR' lost its connection, please check "
        "your connection then press 'Rescan' button on the first page\n"
        "- Project will use playback device 'Sim Processor 'Main''",
        true,
        "Playback device: Sim Processor"}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
