// The main window's content as the application builds it at start-up: it installs the design
// chain's export check from its features, so that a calibration opens the export step only outside
// the simplified workflow and on a device that takes filters. Its components need a display.

#include "dsp/jobs/DspJobManager.h"
#include "dsp/measurement/VelumoDspManager.h"
#include "model/OvrinFileManager.h"
#include "model/proxy/DataProxy.h"
#include "utils/tasks/TaskManager.h"
#include "view/pages/WorkflowPageSetup.h"
#include "view/pages/WorkflowPages.h"
#include "view/tests/ViewTestSupport.h"
#include "view/windows/MainComponent.h"
#include "view/windows/ProgressWindow.h"
#include "view/windows/WorkflowManager.h"

#include <velumo_io/DeviceCapabilities.h>
#include <velumo_io/testing/FakeDevice.h>

namespace
{
using testsupport::runMessageLoopUntil;

struct StartupCase
{
    const char* name;
    bool simplified;
    unsigned capabilities;
    bool exportOpens;
};

class StartupExportCheck : public ViewTest, public ::testing::WithParamInterface<StartupCase>
{
protected:
    void TearDown() override
    {
        ASSERT_TRUE(runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; }));
        ovrin::DataProxy::getInstance(true);
        ovrin::DataProxy::setDspManagerHooks({});
        ovrin::DataProxy::setWorkflowHooks({});
        ovrin::OvrinFileManager::getInstance(true);
        AudioManager::getInstance()->setDevices({});
        DspJobManager::getInstance(true);
        TaskManager::getInstance(true);
        ViewTest::TearDown();
    }
};

TEST_P(StartupExportCheck, ACalibrationOpensTheExportStepAsTheFeaturesSay)
{
    const auto& c = GetParam();
    WorkflowFeatures features;
    features.simplifiedWorkflow = c.simplified;
    auto main = std::make_unique<MainComponent>(nullptr, features);
    auto* workflow = WorkflowManager::getInstance();
    ASSERT_TRUE(runMessageLoopUntil([workflow] { return workflow->getCurrentPageIndex() == 0; }));
    const int exportStep = workflow->indexOfPage<ExportPage>();
    ASSERT_LT(exportStep, workflow->getNumPages());
    const auto& steps = main->getStepPanel()->steps;
    ASSERT_FALSE(steps[(size_t)exportStep].enabled);

    // The user chooses the device on the first page and measures a position (the channel curves
    // are refreshed after the calibration; a project without positions goes back to measuring).
    velumo_io::testing::FakeDeviceScript script;
    script.capabilities = c.capabilities;
    velumo_io::testing::FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());
    offerOnly(device);
    ASSERT_TRUE(AudioManager::getInstance()->setCurrentDevice(0));
    ovrin::OvrinFileManager::getInstance()->getDocument()->setMeasurement(
        new ovrin::MultiChannelMeasurement(0, false), 0);

    auto* context = new DspJobContext();
    context->document = new ovrin::OvrinDocument();
    VelumoDspManager::getInstance()->onDelayAndGainCalibrationDone(
        DspJobManager::getInstance()->createTask("DelayAndGainCalibrationJob"), context, {});
    // The unlock is posted to the message thread: a later message arrives after it.
    bool delivered = false;
    juce::MessageManager::callAsync([&delivered] { delivered = true; });
    ASSERT_TRUE(runMessageLoopUntil([&delivered] { return delivered; }));
    EXPECT_EQ(steps[(size_t)exportStep].enabled, c.exportOpens);
    main.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupExportCheck,
    ::testing::Values(StartupCase{"FullWorkflow", false, velumo_io::Capability_kFilterSlots, true},
                      StartupCase{"Simplified", true, velumo_io::Capability_kFilterSlots, false},
                      StartupCase{"DeviceWithoutFilterSlots", false, velumo_io::Capability_kCapture, false}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
