// The sound-system panel: the device list, the choice after a scan, and the device change with its
// questions, against fake devices in the device registry.

#include "HostTestSupport.h"
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "view/pages/SoundSetupComponent.h"
#include "view/tests/ViewTestSupport.h"

#include <velumo_io/testing/FakeDevice.h>

namespace
{
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;

// An entry without device pointers, which is enough for tests that look at texts and positions.
// Where a device has to be made current, the caller attaches a fake.
AudioManager::SDeviceEntry entry(const char* type, const char* name, const char* detail = "",
                                 bool connected = true)
{
    AudioManager::SDeviceEntry e;
    e.type = type;
    e.name = name;
    e.detail = detail;
    e.connected = connected;
    return e;
}

TEST(DeviceListItems, HeadingsIdsDetailsAndDisconnectedDevices)
{
    const auto items = buildDeviceListItems({entry("Alpha", "One"), entry("Alpha", "Two", "room 2"),
                                             entry("Beta", "Three", "", false), entry("Beta", "Four")},
                                            "(not connected)");
    // Stops the test on a wrong size, because the loop below indexes the expected rows with the
    // position in items.
    ASSERT_EQ(items.size(), 4u);
    // Heading, text, id and enabled state. The heading stands only at the first device of a type.
    // Ids are the position plus 1, since 0 means no selection in a combo box. A disconnected
    // device keeps its id 3, so the ids after it still match the registry.
    const std::vector<std::tuple<const char*, const char*, int, bool>> expected{
        {"Alpha", "One", 1, true},
        {"", "Two 'room 2'", 2, true},
        {"Beta", "Three (not connected)", 3, false},
        {"", "Four", 4, true}};
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ(items[i].heading, std::get<0>(expected[i])) << i;
        EXPECT_EQ(items[i].text, std::get<1>(expected[i])) << i;
        EXPECT_EQ(items[i].id, std::get<2>(expected[i])) << i;
        EXPECT_EQ(items[i].enabled, std::get<3>(expected[i])) << i;
    }
}

// Both remembered devices are written as type, colon, name; expected is a position in the list,
// counted from 0.
struct RescanChoice
{
    const char* name;
    const char* previous;
    const char* lastOutput;
    int expected;
};

class RescanFallback : public ::testing::TestWithParam<RescanChoice>
{
};

TEST_P(RescanFallback, PreviousThenLastSelectedThenFirst)
{
    // Two types have a device called One. Beta:One must give 2, which a search by name alone would
    // miss by stopping at 0.
    const std::vector<AudioManager::SDeviceEntry> entries{entry("Alpha", "One"), entry("Alpha", "Two"),
                                                          entry("Beta", "One")};
    EXPECT_EQ(chooseDeviceAfterRescan(entries, GetParam().previous, GetParam().lastOutput),
              GetParam().expected);
    // The fallback to the first device needs a device: with an empty list the answer is -1,
    // whatever was remembered.
    EXPECT_EQ(chooseDeviceAfterRescan({}, GetParam().previous, GetParam().lastOutput), -1);
}

// PreviousGone shows the order: Beta:Gone is not in the list, so the last selected Alpha:Two
// decides and gives 1. In BothGone neither is found, which leaves position 0.
INSTANTIATE_TEST_SUITE_P(Table, RescanFallback,
                         ::testing::Values(RescanChoice{"PreviousStillPresent", "Beta:One", "Alpha:Two", 2},
                                           RescanChoice{"PreviousGone", "Beta:Gone", "Alpha:Two", 1},
                                           RescanChoice{"BothGone", "Beta:Gone", "Gamma:One", 0},
                                           RescanChoice{"NothingRemembered", "", "", 0},
                                           RescanChoice{"TypeMustMatchToo", "Gamma:One", "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

/** Two fake devices of one plug-in type and one of another; the panel on a scan result. */
class SoundSetup : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        // Must be set before a panel is built, because the constructor already starts a scan.
        // Tests then report the end of the scan themselves.
        SoundSetupComponent::setScanStarter([this](SoundSetupComponent&, bool first)
                                            { scans.push_back(first); });
        FakeDeviceScript stereo;
        FakeDeviceScript surround;
        surround.outputChannelNames = {"Left",     "Right",         "Center",
                                       "LFE #SUB", "Left Surround", "Right Surround"};
        // The single rate matters: projects that play at 48000 Hz do not fit this device, which is
        // what the tests with questions build on.
        surround.sampleRates = {44100};
        devices.push_back(std::make_unique<FakeDevice>(stereo, log));
        devices.push_back(std::make_unique<FakeDevice>(surround, log));
        devices.push_back(std::make_unique<FakeDevice>(stereo, log));
        // The order must match the devices above, since the loop pairs them by position. The third
        // entry shares its name with the first, but differs in type and is not connected.
        std::vector<AudioManager::SDeviceEntry> entries{entry("Fake", "Stereo"), entry("Fake", "Surround"),
                                                        entry("Other", "Stereo", "", false)};
        for (size_t i = 0; i < entries.size(); ++i)
        {
            entries[i].device = devices[i].get();
            entries[i].device2 = devices[i].get();
        }
        AudioManager::getInstance()->setDevices(entries);
        ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
    }
    void TearDown() override
    {
        // The panel goes first, then the current device, then the list. The fakes behind the
        // entries live on until the fixture itself is destroyed.
        panel.reset();
        AudioManager::getInstance()->setCurrentDevice(-1);
        AudioManager::getInstance()->setDevices({});
        ViewTest::TearDown();
    }

    // Delivers the result by a direct call, then lets the notifications run that the refilled
    // lists send.
    void scanEnded(const juce::String& previous = {})
    {
        panel->handleMessage(DevicesRescannedMessage(previous, -1, true));
        settle();
    }
    /** Lets the lists' asynchronous change notifications arrive. */
    void settle() { testsupport::runMessageLoopFor(50); }

    // Takes a registry position, not a list id: choose(1) selects id 2, the surround device. The
    // notification is asynchronous, so the change and any question it raises happen while settle
    // runs the loop.
    void choose(int position)
    {
        panel->getDeviceList().setSelectedId(position + 1, juce::sendNotificationAsync);
        settle();
    }

    // Fetched on each call, so it follows a project that a test installs later.
    static ovrin::OvrinDocument::Ptr document()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }

    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::vector<bool> scans;
    std::unique_ptr<SoundSetupComponent> panel;
};

TEST_F(SoundSetup, FirstScanFillsTheListAndMakesTheFirstDeviceCurrent)
{
    panel = std::make_unique<SoundSetupComponent>(0);
    EXPECT_EQ(scans, std::vector<bool>{true});
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_EQ(panel->getDeviceList().getTextWhenNothingSelected(), "Initialising...");

    scanEnded();
    auto& list = panel->getDeviceList();
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_EQ(list.getNumItems(), 3);
    // The text is looked up by position, the enabled state by id: position 2 and id 3 are the same
    // third device.
    EXPECT_EQ(list.getItemText(2), "Stereo " + juce::translate("SS_NotConnected"));
    EXPECT_FALSE(list.isItemEnabled(3));
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 0);
    EXPECT_EQ(list.getSelectedId(), 1);
    // Stored in the form of type, colon, name, which is the form chooseDeviceAfterRescan compares
    // with after a later scan.
    EXPECT_EQ(SettingsManager::userSettings().getValue("LastSelectedOutput"), "Fake:Stereo");
    EXPECT_EQ(document()->playback.get(), "Fake:Stereo");
    // The device defines the configuration: two named outputs are one stereo pair.
    EXPECT_EQ(panel->getHeading(), "System configuration");
    EXPECT_EQ(panel->getConfigurationList().getText(), "2.0");
    EXPECT_EQ(document()->channels.get(), 2u);
    EXPECT_EQ(document()->getDefaultChannelGroups(), (ovrin::ChannelGroups{{0, {1, 2}}}));
    EXPECT_FALSE(panel->getConfigurationList().isEnabled());
    // The new project's configuration came from the device, not from the user: nothing to save.
    EXPECT_FALSE(document()->isModified());
    // Built-in plug-ins show no library details.
    EXPECT_EQ(panel->getDetailText(0), "");

    // The click locks the panel until the next result arrives and reports a scan that is not the
    // first.
    panel->rescanClicked();
    EXPECT_EQ(scans, (std::vector<bool>{true, false}));
    EXPECT_FALSE(panel->isEnabled());
}

TEST_F(SoundSetup, RescanKeepsTheDeviceThatWasCurrent)
{
    // The setting names the other device, so ending up on the surround device proves that the
    // previously current one goes before the remembered one.
    SettingsManager::userSettings().setValue("LastSelectedOutput", "Fake:Stereo");
    panel = std::make_unique<SoundSetupComponent>(0);
    scanEnded("Fake:Surround");
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 1);
    EXPECT_EQ(panel->getDeviceList().getSelectedId(), 2);
    EXPECT_EQ(panel->getConfigurationList().getText(), "5.1");
    EXPECT_TRUE(document()->isSubwoofer(3));
    // Groups count channels from 1, isSubwoofer from 0: channel 3 there is the group {4} here.
    EXPECT_EQ(document()->getDefaultChannelGroups(),
              (ovrin::ChannelGroups{{0, {1, 2}}, {1, {3}}, {2, {4}}, {3, {5, 6}}}));
}

TEST_F(SoundSetup, NothingSelectedMakesNoDeviceCurrent)
{
    panel = std::make_unique<SoundSetupComponent>(0);
    scanEnded();
    // A device has to be current first, or the -1 below would prove nothing.
    ASSERT_EQ(AudioManager::getInstance()->getCurrentIndex(), 0);
    // Id 0 clears the selection of a combo box and stands for no device.
    panel->getDeviceList().setSelectedId(0, juce::sendNotificationAsync);
    settle();
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), -1);
    EXPECT_EQ(AudioManager::getInstance()->getCurrentDevice().device, nullptr);
    EXPECT_EQ(document()->playback.get(), "");
}

TEST_F(SoundSetup, ChannelInfoSurvivesRescansAndGoesWithARealDeviceChange)
{
    panel = std::make_unique<SoundSetupComponent>(0);
    scanEnded();
    // Values a device does not supply itself. If they are still there after a scan, the channel
    // info was kept and not written anew.
    document()->setChannelMapping(0, 1, "Left main");
    document()->setChannelAttenuation(0, -3.0f);

    // The scan reports the device that was already current, so selecting it again must not count
    // as a change of device.
    scanEnded("Fake:Stereo");
    EXPECT_EQ(document()->getChannelName(0), "Left main");
    EXPECT_FLOAT_EQ(document()->getChannelAttenuation(0), -3.0f);

    // Now another device becomes current, and the channel info written for the first one has to
    // go.
    choose(1);
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 1);
    EXPECT_NE(document()->getChannelName(0), "Left main");
    // A configured project that changes its device is a change of the user's.
    EXPECT_TRUE(document()->isModified());
}

// A device's name and details come from its plug-in: a log line quotes a few hundred characters.
TEST_F(SoundSetup, ALongDeviceNameIsQuotedCutInTheLog)
{
    // The lengths return in the log texts below: 9 characters plus 5000 make 5009, and 5 plus 4000
    // make 4005.
    const auto longName = "Surround " + std::string(5000, 'n');
    const auto longDetail = "Room " + std::string(4000, 'd');
    std::vector<AudioManager::SDeviceEntry> entries{entry("Fake", "Stereo"),
                                                    entry("Fake", longName.c_str(), longDetail.c_str())};
    // Uses the first two of the fixture's fakes, so the long name belongs to the surround device.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        entries[i].device = devices[i].get();
        entries[i].device2 = devices[i].get();
    }
    AudioManager::getInstance()->setDevices(entries);
    panel = std::make_unique<SoundSetupComponent>(0);
    scanEnded();
    auto doc = document();
    // A rate the surround device lacks, together with a measurement, makes the change below log
    // its warning and ask before it goes on.
    doc->srPlay = 48000u;
    doc->setMeasurement(new ovrin::MultiChannelMeasurement(2, false), 1);

    // Hides the fixture's call log of the same name. Created after the first scan, so that the
    // lines checked belong to the device change.
    hosttest::LogCapture log;
    testsupport::ScriptedDialogs dialogs;
    // Agreeing is necessary: on Cancel the device would not change, and the line about the
    // selected device could not be expected.
    dialogs.answerNext(true);
    choose(1); // the surround device plays 44100 Hz only: a warning, then the choice
    ASSERT_EQ(AudioManager::getInstance()->getCurrentIndex(), 1);
    EXPECT_TRUE(log.contains("Device Surround nnn")) << log.all().substr(0, 2000);
    EXPECT_TRUE(log.contains("... (5009 characters) does not support document playback samplerate"));
    EXPECT_TRUE(log.contains("Current playback device selected 'Surround nnn"));
    EXPECT_TRUE(log.contains("... (4005 characters)'"));
    // Holds for the other captured lines too, so a name quoted in full anywhere would be found.
    // The failure text is cut as well.
    for (const auto& line : log.lines())
        EXPECT_LE(line.size(), 1000u) << line.substr(0, 200);
}

// The answer to the question a change raises, shared by the tests for the device and for the
// system configuration.
struct QuestionCase
{
    const char* name;
    bool answerOk;
};

class DeviceChangeQuestion : public SoundSetup, public ::testing::WithParamInterface<QuestionCase>
{
};

TEST_P(DeviceChangeQuestion, UnsupportedProjectRateAsksAndCancelChangesNothing)
{
    panel = std::make_unique<SoundSetupComponent>(0);
    scanEnded();
    auto doc = document();
    doc->srPlay = 48000u;
    doc->setMeasurement(new ovrin::MultiChannelMeasurement(2, false), 1);
    // Cleared after the project is prepared, so that an unmodified project after Cancel means that
    // the refused change left no trace.
    doc->setModified(false);

    testsupport::ScriptedDialogs dialogs;
    // Queued before the choice, because the box opens while choose runs the message loop.
    dialogs.answerNext(GetParam().answerOk);
    choose(1); // the surround device plays 44100 Hz only
    // One box in all: the unsupported rate and the measurement must not lead to two questions.
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Device changed");
    EXPECT_EQ(dialogs.boxes()[0].text,
              "Current setup has settings or measurements that will be discarded if you "
              "change the output device, continue?");
    if (GetParam().answerOk)
    {
        EXPECT_FALSE(doc->hasMeasurements());
        EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 1);
        EXPECT_EQ(doc->playback.get(), "Fake:Surround");
    }
    else
    {
        EXPECT_TRUE(doc->hasMeasurements());
        EXPECT_FALSE(doc->isModified());
        EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 0);
        // The list already showed id 2 when the question came up, so Cancel has to put it back to
        // the device that stayed current.
        EXPECT_EQ(panel->getDeviceList().getSelectedId(), 1);
        EXPECT_EQ(doc->playback.get(), "Fake:Stereo");
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, DeviceChangeQuestion,
                         ::testing::Values(QuestionCase{"Ok", true}, QuestionCase{"Cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });
/** The user chooses the system configuration (the device-defined mode off). */
class UserChosenConfiguration : public SoundSetup
{
protected:
    void SetUp() override
    {
        // A static setting, made before a test builds its panel, so that the panel is in this mode
        // from the start.
        SoundSetupComponent::setDeviceDefinedConfiguration(false);
        SoundSetup::SetUp();
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the panel is gone before the setting changes, and since the
        // setting is static it must not stay for later tests.
        SoundSetup::TearDown();
        SoundSetupComponent::setDeviceDefinedConfiguration(std::nullopt);
    }

    // Returned by value, so that the project's lock is released before a test compares the result.
    static std::map<uint32_t, uint32_t> routing()
    {
        const juce::ScopedLock lock(document()->mutex);
        std::map<uint32_t, uint32_t> result;
        for (const auto& [channel, info] : document()->chinfomap)
            result[channel] = info.output;
        return result;
    }

    /** The surround device current and a measured stereo project routed crosswise. */
    void measuredStereoProjectOnTheSurroundDevice()
    {
        panel = std::make_unique<SoundSetupComponent>(0);
        scanEnded();
        // Makes the surround device current first. Choosing it configures the project anew, which
        // would overwrite the stereo setup below if it came later.
        choose(1);
        auto doc = document();
        // Removes the six channels the device has just written. Setting the count alone might
        // leave their entries in the map, and the routing must hold exactly two.
        doc->clearChannelInfo();
        doc->channels = 2u;
        doc->customSystem = false;
        doc->setChannelMapping(0, 1, "L");
        doc->setChannelMapping(1, 0, "R");
        doc->setMeasurement(new ovrin::MultiChannelMeasurement(2, false), 1);
        // The project was changed behind the panel's back, so the lists have to be read from it
        // again before a test chooses in them.
        panel->refreshSelections(false);
        settle();
        // Checks the starting point the questions depend on: id 2, the fixed stereo system, and
        // the crossed routing. A failure here leaves this helper, while the test itself goes on.
        ASSERT_EQ(panel->getConfigurationList().getSelectedId(), 2);
        ASSERT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 1}, {1, 0}}));
        // Comes last, because the preparation itself marks the project as changed.
        doc->setModified(false);
    }
};

TEST_F(UserChosenConfiguration, ANewDeviceStartsAsACustomSystemOfAllItsOutputs)
{
    panel = std::make_unique<SoundSetupComponent>(0);
    scanEnded();
    EXPECT_EQ(panel->getHeading(), "Choose system configuration");
    EXPECT_TRUE(panel->getConfigurationList().isEnabled());
    EXPECT_EQ(panel->getConfigurationList().getSelectedId(), SoundSetupComponent::customConfigurationId);
    EXPECT_TRUE(panel->getChannelCountList().isVisible());
    EXPECT_EQ(document()->channels.get(), 2u);
    EXPECT_TRUE(document()->customSystem.get());
    // A custom system starts with its channels routed straight to the outputs, here the two of the
    // stereo device.
    EXPECT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 0}, {1, 1}}));

    // A new project given its first configuration counts as unchanged.
    ovrin::OvrinFileManager::getInstance()->setDocument(new ovrin::OvrinDocument());
    // In this list, id 1 is a system of one channel. The project is fresh, so its first
    // configuration, too, is not a change to save.
    panel->getConfigurationList().setSelectedId(1, juce::sendNotificationAsync);
    settle();
    EXPECT_EQ(document()->channels.get(), 1u);
    EXPECT_FALSE(document()->customSystem.get());
    EXPECT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 0}}));
    EXPECT_FALSE(document()->isModified());

    // A fixed 5.1 system on the stereo device: the first device with six outputs takes its place
    // (and, being a new device, starts as a custom system of its outputs).
    panel->getConfigurationList().setSelectedId(6, juce::sendNotificationAsync);
    settle();
    // The stereo device has two outputs and cannot carry six channels, so the panel moves to
    // position 1 by itself, without a choice in the device list.
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 1);
    EXPECT_EQ(document()->channels.get(), 6u);
    EXPECT_EQ(routing().size(), 6u);
    // Chosen again on that device it stays; devices with too few outputs cannot be chosen.
    panel->getConfigurationList().setSelectedId(6, juce::sendNotificationAsync);
    settle();
    EXPECT_FALSE(document()->customSystem.get());
    EXPECT_FALSE(panel->getChannelCountList().isVisible());
    // List ids again: 1 is the stereo device with two outputs, too few for six channels, and 2 is
    // the surround device.
    EXPECT_FALSE(panel->getDeviceList().isItemEnabled(1));
    EXPECT_TRUE(panel->getDeviceList().isItemEnabled(2));
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 1);
    EXPECT_EQ(document()->channels.get(), 6u);
}

class ConfigurationQuestion : public UserChosenConfiguration,
                              public ::testing::WithParamInterface<QuestionCase>
{
};

TEST_P(ConfigurationQuestion, FixedToCustomAsksAndCancelChangesNothing)
{
    // Needs a measured project, since without anything to lose the change would raise no question
    // to answer.
    measuredStereoProjectOnTheSurroundDevice();
    testsupport::ScriptedDialogs dialogs;
    dialogs.answerNext(GetParam().answerOk);
    panel->getConfigurationList().setSelectedId(SoundSetupComponent::customConfigurationId,
                                                juce::sendNotificationAsync);
    settle();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "System configuration changed");
    EXPECT_EQ(dialogs.boxes()[0].text,
              "Current setup has settings or measurements that will be discarded if you "
              "change the system configuration, continue?");
    if (GetParam().answerOk)
    {
        EXPECT_FALSE(document()->hasMeasurements());
        EXPECT_TRUE(document()->customSystem.get());
        EXPECT_TRUE(panel->getChannelCountList().isVisible());
        // The count stays at 2 although the current device has six outputs: the change to a custom
        // system keeps the channels and resets their routing.
        EXPECT_EQ(document()->channels.get(), 2u);
        EXPECT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 0}, {1, 1}}));
    }
    else
    {
        EXPECT_TRUE(document()->hasMeasurements());
        // The choice had already moved the list to the custom entry, so Cancel has to bring back
        // id 2 and must not have touched the crossed routing.
        EXPECT_EQ(panel->getConfigurationList().getSelectedId(), 2);
        EXPECT_FALSE(document()->customSystem.get());
        EXPECT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 1}, {1, 0}}));
        EXPECT_EQ(document()->getChannelName(0), "L");
        EXPECT_FALSE(document()->isModified());
    }
}

TEST_P(ConfigurationQuestion, FixedToFixedAsksOnceForTheCountAndCancelKeepsTheRouting)
{
    measuredStereoProjectOnTheSurroundDevice();
    testsupport::ScriptedDialogs dialogs;
    dialogs.answerNext(GetParam().answerOk);
    // Id 6 is the 5.1 system, so the channel count changes along with the configuration. Both
    // together may raise only one question.
    panel->getConfigurationList().setSelectedId(6, juce::sendNotificationAsync);
    settle();
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "System configuration changed");
    if (GetParam().answerOk)
    {
        EXPECT_FALSE(document()->hasMeasurements());
        EXPECT_EQ(document()->channels.get(), 6u);
        EXPECT_EQ(routing().size(), 6u);
        // The last of the six channels goes to the last output, so the crossed stereo routing has
        // been replaced by a straight one.
        EXPECT_EQ(routing().at(5), 5u);
    }
    else
    {
        EXPECT_TRUE(document()->hasMeasurements());
        EXPECT_EQ(document()->channels.get(), 2u);
        EXPECT_EQ(panel->getConfigurationList().getSelectedId(), 2);
        EXPECT_FALSE(document()->customSystem.get());
        EXPECT_EQ(routing(), (std::map<uint32_t, uint32_t>{{0, 1}, {1, 0}}));
        EXPECT_FALSE(document()->isModified());
        // The next choice compares with the configuration that stayed.
        dialogs.answerNext(false);
        // Id 2 is in force again, so choosing it changes nothing. The count below stays at the one
        // box from before; a panel that still remembered the refused 6 would ask a second time.
        panel->getConfigurationList().setSelectedId(2, juce::sendNotificationAsync);
        settle();
        EXPECT_EQ(dialogs.boxes().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfigurationQuestion,
                         ::testing::Values(QuestionCase{"Ok", true}, QuestionCase{"Cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace

namespace
{
// One outcome of a rescan for the recording device, where ALSA:B at position 1 was in use before.
struct InputRescanCase
{
    const char* name;
    std::vector<const char*> inputsAfter;
    // The position in the new list, or -1 when the input is gone and none may be selected in its
    // place.
    std::int32_t expectedInput;
    bool toldGone;
};

class InputAfterRescan : public SoundSetup, public ::testing::WithParamInterface<InputRescanCase>
{
};

CaptureManager::SCaptureDevice captureInput(const char* name)
{
    return {name, {48000}, 1, true};
}

TEST_P(InputAfterRescan, IsFoundAgainByName)
{
    const auto& c = GetParam();
    panel = std::make_unique<SoundSetupComponent>(0);
    scanEnded();
    auto* capture = CaptureManager::getInstance();
    capture->setCaptureDevices({captureInput("ALSA:A"), captureInput("ALSA:B")});
    // The index is only good for the list just set. It is left at 1 when the list is replaced
    // below, so it may point to another input or past the end.
    capture->currentInput.store(1); // B

    std::vector<CaptureManager::SCaptureDevice> after;
    for (const auto* name : c.inputsAfter)
        after.push_back(captureInput(name));
    capture->setCaptureDevices(after);
    testsupport::ScriptedDialogs dialogs;
    dialogs.keepBoxesOpenFor(50); // the box runs the message loop while it is open
    // Carries the old position and the old name. With an input inserted before, position 1 is
    // ALSA:A, and only the name leads to ALSA:B at 2.
    panel->handleMessage(DevicesRescannedMessage({}, 1, false, "ALSA:B"));
    settle();

    // Checked after the box was open for a while, so that messages handled in the meantime cannot
    // have selected another input unnoticed.
    EXPECT_EQ(capture->currentInput.load(), c.expectedInput);
    if (c.toldGone)
    {
        ASSERT_EQ(dialogs.boxes().size(), 1u);
        EXPECT_TRUE(dialogs.boxes()[0].text.contains("'ALSA:B'")) << dialogs.boxes()[0].text;
    }
    else
        EXPECT_TRUE(dialogs.boxes().empty());
    // The playback device stays, whatever the rescan did to the recording device.
    EXPECT_EQ(AudioManager::getInstance()->getCurrentIndex(), 0);
    // The list is checked along with the registry, because refilling it could lose the selection
    // although the device itself stays current.
    EXPECT_EQ(panel->getDeviceList().getSelectedId(), 1);
    EXPECT_EQ(panel->getDeviceList().getText(), "Stereo");
    EXPECT_EQ(document()->playback.get(), "Fake:Stereo");
    // The capture manager is shared between tests and SoundSetup's TearDown resets the playback
    // side only, so the inputs are cleared here.
    capture->currentInput.store(-1);
    capture->setCaptureDevices({});
}

// Gone leaves one other input in the list, yet -1 is expected: a lost microphone is reported and
// not replaced by whichever is left.
INSTANTIATE_TEST_SUITE_P(Table, InputAfterRescan,
                         ::testing::Values(InputRescanCase{"Unchanged", {"ALSA:A", "ALSA:B"}, 1, false},
                                           InputRescanCase{
                                               "InsertedBefore", {"ALSA:C", "ALSA:A", "ALSA:B"}, 2, false},
                                           InputRescanCase{"Gone", {"ALSA:A"}, -1, true},
                                           InputRescanCase{"AllGone", {}, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
