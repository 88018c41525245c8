// The levels page and its channel map against fake playback devices: the input-gain scale, the output
// volume, the rows built from the device's outputs, routing edits with their question, the channel
// volume, and the refresh rules (no restart under a running measurement, no change without a change).

#include "view/pages/LevelsPage.h"
#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "view/pages/LevelsPageComponent.h"
#include "view/tests/ViewTestSupport.h"

#include <velumo_io/testing/FakeDevice.h>

#include <map>
#include <set>

#include <cmath>
#include <optional>
#include <thread>

namespace
{
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;

struct GainRow
{
    const char* name;
    double position;
    bool volumeControl;
    float gain;                  // closed form of the scale
    std::optional<float> volume; // what the input's volume control gets
    float softwareGain;
};

class InputGainScale : public ::testing::TestWithParam<GainRow>
{
};

TEST_P(InputGainScale, PositionGivesGainAndItsSplit)
{
    const auto& row = GetParam();
    const float gain = inputgain::fromPosition(row.position);
    EXPECT_NEAR(gain, row.gain, 1e-5f * juce::jmax(1.0f, row.gain));
    EXPECT_NEAR(inputgain::toPosition(gain), row.position, 1e-6);
    const auto split = inputgain::split(gain, row.volumeControl);
    ASSERT_EQ(split.volume.has_value(), row.volume.has_value());
    if (row.volume)
    {
        EXPECT_NEAR(*split.volume, *row.volume, 1e-6f);
    }
    EXPECT_NEAR(split.softwareGain, row.softwareGain, 1e-5f * juce::jmax(1.0f, row.softwareGain));
}

// Below unity without a volume control the positions cover -40 dB .. 0 dB: gain 0.5 is 10^(-0.5*2).
INSTANTIATE_TEST_SUITE_P(
    Table, InputGainScale,
    ::testing::Values(GainRow{"HalfWithVolumeControl", 0.35, true, 0.5f, 0.5f, 1.0f},
                      GainRow{"HalfSoftwareOnly", 0.35, false, 0.5f, std::nullopt, 0.1f},
                      GainRow{"UnityWithVolumeControl", 0.7, true, 1.0f, 1.0f, 1.0f},
                      GainRow{"UnitySoftwareOnly", 0.7, false, 1.0f, std::nullopt, 1.0f},
                      GainRow{"PlusTwentyWithVolumeControl", 1.0, true, 10.0f, 1.0f, 10.0f},
                      GainRow{"PlusTwentySoftwareOnly", 1.0, false, 10.0f, std::nullopt, 10.0f},
                      GainRow{"PlusTenSoftwareOnly", 0.85, false, 3.1622777f, std::nullopt, 3.1622777f},
                      GainRow{"BottomSoftwareOnly", 0.0, false, 0.0f, std::nullopt, 0.01f}),
    [](const auto& info) { return std::string(info.param.name); });

/** A 5.1 device with a named subwoofer and channel volume, and a stereo device without channel volume;
    a six-channel project, the 5.1 device current and streaming at 48 kHz. */
class LevelsPage : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        FakeDeviceScript surround;
        surround.outputChannelNames = {"Left",     "Right",         "Center",
                                       "LFE #SUB", "Left Surround", "Right Surround"};
        surround.playableStimuli = {velumo_io::Device::kNoise, velumo_io::Device::kSubwooferLevelCal};
        FakeDeviceScript stereo;
        stereo.maxAttenuation = 0.0f;
        stereo.hasOutputChannelNames = false;
        stereo.outputChannelNames = {"", "", "", "", "", ""};
        stereo.playableStimuli = surround.playableStimuli;
        devices.push_back(std::make_unique<FakeDevice>(surround, log));
        devices.push_back(std::make_unique<FakeDevice>(stereo, log));
        std::vector<AudioManager::SDeviceEntry> entries(2);
        const char* names[] = {"Surround Processor", "Plain Amplifier"};
        for (size_t i = 0; i < entries.size(); ++i)
        {
            entries[i].type = "Fake";
            entries[i].name = names[i];
            entries[i].device = devices[i].get();
            entries[i].device2 = devices[i].get();
        }
        auto* audio = AudioManager::getInstance();
        audio->setDevices(entries);
        auto* doc = new ovrin::OvrinDocument();
        doc->channels = 6u;
        ovrin::OvrinFileManager::getInstance()->setDocument(doc);
        choose(0);
    }
    void TearDown() override
    {
        page.reset();
        LevelsPageComponent::setMeasurementRunningQuery({});
        auto* audio = AudioManager::getInstance();
        audio->setCurrentDevice(-1);
        audio->setDevices({});
        audio->setSampleRate(0);
        ViewTest::TearDown();
    }

    /** Makes a device current at the rate the negotiation would choose without a capture input. */
    static void choose(int index)
    {
        AudioManager::getInstance()->setCurrentDevice(index);
        AudioManager::getInstance()->setSampleRate(48000);
    }

    static ovrin::OvrinDocument::Ptr document()
    {
        return ovrin::OvrinFileManager::getInstance()->getDocument();
    }
    ChannelMapsComponent& maps() { return *page->getChannelMaps(); }
    FakeDevice& surround() { return *devices[0]; }

    void build(LevelsPageComponent::StartupLevels levels = {})
    {
        page = std::make_unique<LevelsPageComponent>(2, levels);
        page->setSize(800, 500);
        ASSERT_NE(page->getChannelMaps(), nullptr);
    }

    std::shared_ptr<velumo_io::testing::CallLog> log = std::make_shared<velumo_io::testing::CallLog>();
    std::vector<std::unique_ptr<FakeDevice>> devices;
    std::unique_ptr<LevelsPageComponent> page;
};

TEST_F(LevelsPage, RowsFollowTheDeviceOutputsAndTheProjectIsRoutedOneToOne)
{
    build();
    ASSERT_EQ(maps().getNumRows(), 6);
    // Device-named outputs lock the name and the output choice; its named subwoofer locks the toggle.
    EXPECT_EQ(maps().getLockedControls(),
              channelmap::locksName | channelmap::locksOutput | channelmap::locksSubwoofer);
    EXPECT_EQ(maps().getVisibleParts(),
              channelmap::showsOutput | channelmap::showsSubwoofer | channelmap::showsVolume);
    const char* names[] = {"Left", "Right", "Center", "LFE", "Left Surround", "Right Surround"};
    for (int k = 0; k < 6; ++k)
    {
        auto* row = maps().getRow(k);
        EXPECT_EQ(row->getOutput(), k);
        EXPECT_EQ(row->getOutputChoice().getText(), names[k]);
        EXPECT_EQ(row->isSubwooferOn(), k == 3) << k;
        EXPECT_EQ(document()->isSubwoofer((uint32_t)k), k == 3) << k;
        EXPECT_EQ(row->getNameLabel().getText(), names[k]);
        EXPECT_EQ(row->isSelected(), k == 0);
        EXPECT_DOUBLE_EQ(row->getVolumeSlider().getMinimum(), -40.0);
        EXPECT_DOUBLE_EQ(row->getVolumeSlider().getMaximum(), 0.0);
    }
    // The stream runs with the project's routing.
    EXPECT_TRUE(surround().isStreaming());
    EXPECT_EQ(surround().streamingChannels(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST_F(LevelsPage, UnnamedOutputsAndADeviceWithoutChannelVolume)
{
    choose(1);
    build();
    EXPECT_EQ(maps().getVisibleParts(), channelmap::showsOutput | channelmap::showsSubwoofer);
    auto* row = maps().getRow(2);
    // Outputs without a name from the device get the host's channel names; the standard 5.1 position
    // names label the rows, and the LFE position is the subwoofer.
    EXPECT_EQ(row->getOutputChoice().getItemText(0), "Channel #1");
    EXPECT_EQ(row->getNameLabel().getText(), "Center");
    EXPECT_TRUE(maps().getRow(3)->isSubwooferOn());
    EXPECT_TRUE(row->getNameLabel().isEnabled());

    // Left and Right change nothing: the device has no channel volume.
    log->clear();
    const auto attenuationsBefore = document()->getChannelAttenuation(0);
    maps().adjustSelectedVolume(1.0f);
    maps().adjustSelectedVolume(-1.0f);
    maps().getRow(0)->getVolumeSlider().setValue(3.0, juce::sendNotificationSync);
    EXPECT_EQ(log->count("setChannelAttenuation"), 0u);
    EXPECT_EQ(document()->getChannelAttenuation(0), attenuationsBefore);
}

TEST_F(LevelsPage, ArrowStepsStayWithinTheVolumeRange)
{
    build();
    maps().moveSelection(+1);
    auto* row = maps().getRow(1);
    for (int i = 0; i < 3; ++i)
        maps().adjustSelectedVolume(1.0f);
    EXPECT_DOUBLE_EQ(row->getVolumeSlider().getValue(), -3.0);
    EXPECT_FLOAT_EQ(surround().getChannelAttenuation(1), 3.0f);
    EXPECT_FLOAT_EQ(document()->getChannelAttenuation(1), 3.0f);
    EXPECT_EQ(row->getValueLabel().getText(), "-3.0");
    for (int i = 0; i < 10; ++i)
        maps().adjustSelectedVolume(-1.0f);
    EXPECT_DOUBLE_EQ(row->getVolumeSlider().getValue(), 0.0);
    for (int i = 0; i < 45; ++i)
        maps().adjustSelectedVolume(1.0f);
    EXPECT_DOUBLE_EQ(row->getVolumeSlider().getValue(), -40.0);
    EXPECT_FLOAT_EQ(surround().getChannelAttenuation(1), 40.0f);
}

TEST_F(LevelsPage, ChoosingAUsedOutputSwapsAndRewritesEveryRow)
{
    build();
    maps().getRow(1)->setAttenuation(juce::sendNotificationSync, 6.0f);
    // Row 0 takes output 2 (id 3); row 2 gets row 0's output and the two volumes swap.
    maps().getRow(0)->getOutputChoice().setSelectedId(3, juce::sendNotificationSync);
    EXPECT_EQ(maps().getRow(0)->getOutput(), 2);
    EXPECT_EQ(maps().getRow(2)->getOutput(), 0);
    maps().getRow(1)->getOutputChoice().setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(maps().getRow(1)->getOutput(), 0);
    EXPECT_EQ(maps().getRow(2)->getOutput(), 1);
    EXPECT_FLOAT_EQ(maps().getRow(1)->getAttenuation(), 0.0f);
    EXPECT_FLOAT_EQ(maps().getRow(2)->getAttenuation(), 6.0f);
    const std::vector<int> expected{2, 0, 1, 3, 4, 5};
    for (uint32_t k = 0; k < 6; ++k)
    {
        const juce::ScopedLock lock(document()->mutex);
        EXPECT_EQ((int)document()->chinfomap.at(k).output, expected[k]) << k;
    }
    EXPECT_FLOAT_EQ(document()->getChannelAttenuation(2), 6.0f);
    EXPECT_EQ(surround().streamingChannels(), expected);
    EXPECT_TRUE(maps().getRow(1)->isSelected());
}

TEST_F(LevelsPage, ChoosingAnOutputWithoutChannelVolumeKeepsOneChannelPerOutput)
{
    choose(1); // no channel volume: the rows show no output, the project routes one to one
    build();
    ASSERT_EQ(maps().getRow(3)->getOutput(), -1);
    maps().getRow(0)->getOutputChoice().setSelectedId(4, juce::sendNotificationSync);
    maps().getRow(5)->getOutputChoice().setSelectedId(2, juce::sendNotificationSync);
    const std::vector<int> expected{3, 5, 2, 0, 4, 1};
    std::vector<int> routed;
    {
        const juce::ScopedLock lock(document()->mutex);
        for (uint32_t k = 0; k < 6; ++k)
            routed.push_back((int)document()->chinfomap.at(k).output);
    }
    EXPECT_EQ(routed, expected);
}

struct SharedOutputCase
{
    const char* name;
    std::map<uint32_t, uint32_t> project; // channel -> output; a channel not listed has no routing
    int row;
    int chosenOutput;
    std::vector<int> expected;
};

class OutputChoiceWithoutChannelVolume : public LevelsPage,
                                         public ::testing::WithParamInterface<SharedOutputCase>
{
};

// A three-channel project on the six-output device without channel volume: after any choice every
// output serves one channel at most, also where the project routed two channels to one output.
TEST_P(OutputChoiceWithoutChannelVolume, LeavesNoOutputServingTwoChannels)
{
    const auto& c = GetParam();
    auto doc = document();
    doc->channels = 3u;
    for (const auto& [channel, output] : c.project)
        doc->setChannelMapping(channel, output, {});
    choose(1);
    build();
    ASSERT_EQ(maps().getNumRows(), 3);
    maps().getRow(c.row)->getOutputChoice().setSelectedId(c.chosenOutput + 1, juce::sendNotificationSync);

    std::vector<int> routed;
    {
        const juce::ScopedLock lock(document()->mutex);
        for (uint32_t k = 0; k < 3; ++k)
            routed.push_back((int)document()->chinfomap.at(k).output);
    }
    EXPECT_EQ(routed, c.expected);
    EXPECT_EQ(std::set<int>(routed.begin(), routed.end()).size(), routed.size()) << "an output is shared";
    EXPECT_EQ(devices[1]->streamingChannels(), c.expected) << "the stream plays the new routing";
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutputChoiceWithoutChannelVolume,
    ::testing::Values(
        // The unrouted channel 1 is given output 1, which channel 0 has already.
        SharedOutputCase{"UnroutedRowBesideARoutedOne", {{0, 1}, {2, 2}}, 2, 0, {1, 2, 0}},
        SharedOutputCase{"ProjectSharesAnOutput", {{0, 1}, {1, 1}, {2, 2}}, 2, 0, {1, 2, 0}},
        // The chooser takes the shared output: one of its holders swaps, the other moves.
        SharedOutputCase{"ChoosingTheSharedOutput", {{0, 1}, {1, 1}, {2, 2}}, 2, 1, {2, 0, 1}},
        SharedOutputCase{"PlainSwap", {{0, 0}, {1, 1}, {2, 2}}, 0, 2, {2, 1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

enum class MouseEdit
{
    volume,
    name,
    output
};

class KeysAfterAMouseEdit : public LevelsPage, public ::testing::WithParamInterface<MouseEdit>
{
};

TEST_P(KeysAfterAMouseEdit, ActOnTheEditedRow)
{
    if (GetParam() == MouseEdit::name)
        choose(1); // names are editable where the device does not name its outputs
    build();
    ASSERT_TRUE(maps().getRow(0)->isSelected());
    auto* edited = maps().getRow(2);
    switch (GetParam())
    {
    case MouseEdit::volume:
        edited->getVolumeSlider().setValue(-5.0, juce::sendNotificationSync);
        break;
    case MouseEdit::name:
        edited->getNameLabel().setText("Centre", juce::sendNotificationSync);
        break;
    case MouseEdit::output:
        edited->getOutputChoice().setSelectedId(5, juce::sendNotificationSync);
        break;
    }
    EXPECT_TRUE(edited->isSelected());
    if (GetParam() == MouseEdit::volume)
    {
        maps().adjustSelectedVolume(1.0f); // Left
        EXPECT_DOUBLE_EQ(edited->getVolumeSlider().getValue(), -6.0);
        EXPECT_DOUBLE_EQ(maps().getRow(0)->getVolumeSlider().getValue(), 0.0) << "row 0 is left alone";
        EXPECT_FLOAT_EQ(surround().getChannelAttenuation(0), 0.0f);
    }
    maps().moveSelection(+1); // Down moves on from the edited row
    EXPECT_TRUE(maps().getRow(3)->isSelected());
    EXPECT_FALSE(maps().getRow(1)->isSelected());
}

std::string mouseEditName(const ::testing::TestParamInfo<MouseEdit>& info)
{
    switch (info.param)
    {
    case MouseEdit::volume:
        return "Volume";
    case MouseEdit::name:
        return "Name";
    case MouseEdit::output:
        return "Output";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Edits, KeysAfterAMouseEdit,
                         ::testing::Values(MouseEdit::volume, MouseEdit::name, MouseEdit::output),
                         mouseEditName);

struct QuestionCase
{
    const char* name;
    bool ok;
};

class ChannelQuestion : public LevelsPage, public ::testing::WithParamInterface<QuestionCase>
{
};

TEST_P(ChannelQuestion, OutputAndSubwooferEditsOfAMeasuredProjectAskFirst)
{
    build();
    document()->setMeasurement(new ovrin::MultiChannelMeasurement(6, false), 1);
    testsupport::ScriptedDialogs dialogs;
    dialogs.answerNext(GetParam().ok);
    maps().getRow(0)->getOutputChoice().setSelectedId(2, juce::sendNotificationSync);
    ASSERT_EQ(dialogs.boxes().size(), 1u);
    EXPECT_EQ(dialogs.boxes()[0].title, "Channel configuration changed");
    if (GetParam().ok)
    {
        EXPECT_FALSE(document()->hasMeasurements());
        EXPECT_EQ(maps().getRow(0)->getOutput(), 1);
        EXPECT_EQ(maps().getRow(1)->getOutput(), 0);
        const juce::ScopedLock lock(document()->mutex);
        EXPECT_EQ(document()->chinfomap.at(0).output, 1u);
        EXPECT_EQ(document()->chinfomap.size(), 6u);
    }
    else
    {
        EXPECT_TRUE(document()->hasMeasurements());
        EXPECT_EQ(maps().getRow(0)->getOutput(), 0);
        EXPECT_EQ(maps().getRow(0)->getOutputChoice().getSelectedId(), 1);
        EXPECT_EQ(maps().getRow(1)->getOutput(), 1);
        const juce::ScopedLock lock(document()->mutex);
        EXPECT_EQ(document()->chinfomap.at(0).output, 0u);
    }

    document()->setMeasurement(new ovrin::MultiChannelMeasurement(6, false), 2);
    dialogs.answerNext(GetParam().ok);
    auto& toggle = maps().getRow(4)->getSubwooferToggle();
    toggle.setToggleState(true, juce::dontSendNotification);
    maps().subwooferChanged(maps().getRow(4), true);
    EXPECT_EQ(document()->hasMeasurements(), !GetParam().ok);
    EXPECT_EQ(document()->isSubwoofer(4), GetParam().ok);
    EXPECT_EQ(toggle.getToggleState(), GetParam().ok);
    // After OK the project keeps its routing.
    const juce::ScopedLock lock(document()->mutex);
    EXPECT_EQ(document()->chinfomap.size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(OkCancel, ChannelQuestion,
                         ::testing::Values(QuestionCase{"Ok", true}, QuestionCase{"Cancel", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LevelsPage, RefreshOfAnUnchangedMapLeavesTheProjectUnmodified)
{
    build();
    document()->setModified(false);
    page->documentChanged();
    page->refreshChannelMap(false);
    EXPECT_FALSE(document()->isModified());
    maps().getRow(0)->getNameLabel().setText("Main L", juce::sendNotificationSync);
    EXPECT_TRUE(document()->isModified());
    EXPECT_EQ(document()->getChannelName(0), "Main L");
    page->documentChanged();
    EXPECT_EQ(maps().getRow(0)->getNameLabel().getText(), "Main L");
}

TEST_F(LevelsPage, RefreshWaitsWhileAMeasurementRuns)
{
    build();
    bool measuring = true;
    LevelsPageComponent::setMeasurementRunningQuery([&] { return measuring; });
    log->clear();
    page->documentChanged();
    page->refreshChannelMap(false);
    EXPECT_EQ(log->count("start"), 0u);
    EXPECT_EQ(log->count("stop"), 0u);
    EXPECT_EQ(log->count("getChannelMaxAttenuation"), 0u) << "the map was rebuilt";
    EXPECT_TRUE(page->isRefreshPending());

    measuring = false;
    page->refreshChannelMap(false); // the page's activation: the waiting refresh is forced
    EXPECT_FALSE(page->isRefreshPending());
    EXPECT_EQ(log->count("getChannelMaxAttenuation"), 1u);
    EXPECT_GE(log->count("start"), 1u);
}

TEST_F(LevelsPage, OutputVolumeCapOncePerDeviceAndTheVolumeText)
{
    surround().updateScript([](FakeDeviceScript& s) { s.masterVolume = 0.9f; });
    build({1000, 60, -1});
    EXPECT_FLOAT_EQ(surround().script().masterVolume, 0.6f);
    EXPECT_DOUBLE_EQ(page->getOutputVolumeSlider().getValue(), 0.6f);
    EXPECT_EQ(page->getVolumeLabel().getText(), "-20.0 dB");

    // The user turns it up: later refreshes keep it, until another device is chosen.
    page->getOutputVolumeSlider().setValue(0.8, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(surround().script().masterVolume, 0.8f);
    page->refreshChannelMap(true);
    EXPECT_FLOAT_EQ(surround().script().masterVolume, 0.8f);
    choose(1);
    choose(0);
    page->refreshChannelMap(true);
    EXPECT_FLOAT_EQ(surround().script().masterVolume, 0.6f);

    // A device without a volume text shows the slider's value.
    surround().updateScript([](FakeDeviceScript& s) { s.masterVolumeText.clear(); });
    page->getOutputVolumeSlider().setValue(0.5, juce::sendNotificationSync);
    EXPECT_EQ(page->getVolumeLabel().getText(), "0.50");
}

TEST_F(LevelsPage, NoDeviceOrNoChannelsShowsNoMap)
{
    document()->channels = 0u;
    page = std::make_unique<LevelsPageComponent>(2, LevelsPageComponent::StartupLevels{});
    EXPECT_EQ(page->getChannelMaps(), nullptr);
    AudioManager::getInstance()->setCurrentDevice(-1);
    document()->channels = 6u;
    page->refreshChannelMap(true);
    EXPECT_EQ(page->getChannelMaps(), nullptr);
    EXPECT_FALSE(page->getOutputVolumeSlider().isEnabled());
    EXPECT_EQ(page->getOutputVolumeSlider().getTooltip(), "No playback device has been selected");
    EXPECT_FALSE(page->getInputGainSlider().isEnabled());
    EXPECT_EQ(page->getInputGainSlider().getTooltip(), "No recording device has been selected");
}

TEST_F(LevelsPage, TestSignalFailureShowsThePlayError)
{
    build();
    surround().updateScript(
        [](FakeDeviceScript& s)
        {
            s.scriptedResults["playStimulus"] = velumo_io::Result_kFailed;
            s.lastError = "Amplifier in standby";
        });
    testsupport::ScriptedDialogs dialogs;
    maps().getRow(2)->startTestSignal();
    EXPECT_FALSE(maps().isTestSignalPlaying());
    EXPECT_FALSE(maps().getRow(2)->isPlaying());
    ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }));
    EXPECT_EQ(dialogs.boxes()[0].title, "Play error");
    EXPECT_EQ(dialogs.boxes()[0].text, "Play stimulus failed:\nAmplifier in standby");
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(maps().getRow(k)->isEnabled()) << k;
}

TEST_F(LevelsPage, ACompletionOfAnEarlierSignalLeavesALaterOneAlone)
{
    build();
    maps().getRow(0)->startTestSignal();
    ASSERT_TRUE(maps().isTestSignalPlaying());
    // The device reports the end on its own thread; before the report is handled the list is rebuilt
    // (which stops the signal) and a new signal starts on the new list.
    std::thread device([&] { EXPECT_TRUE(surround().completeStimulus()); });
    device.join();
    page->refreshChannelMap(true);
    maps().getRow(1)->startTestSignal();
    ASSERT_TRUE(maps().isTestSignalPlaying());
    testsupport::runMessageLoopFor(50);
    EXPECT_TRUE(maps().isTestSignalPlaying());
    EXPECT_TRUE(maps().getRow(1)->isPlaying());
    EXPECT_TRUE(surround().isStimulusPlaying());
    // What the row only draws (the stop button, the highlight) is published for the tree dump.
    EXPECT_TRUE((bool)maps().getRow(1)->getProperties()["playing"]);
    EXPECT_TRUE((bool)maps().getRow(1)->getProperties()["selected"]);
    EXPECT_FALSE((bool)maps().getRow(0)->getProperties()["selected"]);

    // Its own end stops it, and rebuilding the list stops a playing signal before the list goes.
    std::thread again([&] { EXPECT_TRUE(surround().completeStimulus()); });
    again.join();
    EXPECT_TRUE(testsupport::runMessageLoopUntil([&] { return !maps().isTestSignalPlaying(); }));
    EXPECT_FALSE(maps().getRow(1)->isPlaying());
    EXPECT_FALSE((bool)maps().getRow(1)->getProperties()["playing"]);
    maps().getRow(2)->startTestSignal();
    log->clear();
    page.reset();
    EXPECT_EQ(log->count("stopStimulus"), 1u);
    EXPECT_FALSE(surround().isStimulusPlaying());
}
TEST_F(LevelsPage, LeavingThePageStopsTheTestSignalAndComingBackRefreshes)
{
    ::LevelsPage workPage;
    workPage.getContent()->setSize(900, 600);
    workPage.createContent();
    auto* panel = workPage.getPanel();
    ASSERT_NE(panel, nullptr);
    auto* maps = panel->getChannelMaps();
    ASSERT_NE(maps, nullptr);
    maps->getRow(4)->startTestSignal();
    ASSERT_TRUE(surround().isStimulusPlaying());
    workPage.deactivate();
    EXPECT_FALSE(surround().isStimulusPlaying());
    EXPECT_FALSE(maps->isTestSignalPlaying());
    for (int k = 0; k < maps->getNumRows(); ++k)
        EXPECT_FALSE(maps->getRow(k)->isPlaying()) << k;
    EXPECT_TRUE(maps->getRow(4)->isSelected());
    // Coming back keeps the map (nothing changed) and the device streaming.
    workPage.activate();
    EXPECT_NE(panel->getChannelMaps(), nullptr);
    EXPECT_TRUE(surround().isStreaming());
}

} // namespace

namespace
{
// The microphone captured through the playback device (input -2): while a row's test noise plays,
// what the device captures moves that row's meter. A new project is routed only when the list is
// built, so the stream (with the capture) must still start on the page's first build.
TEST_F(LevelsPage, TheRowMeterFollowsTheMicrophoneCapturedThroughTheDevice)
{
    surround().updateScript([](FakeDeviceScript& s) { s.capabilities |= velumo_io::Capability_kCapture; });
    auto* capture = CaptureManager::getInstance();
    capture->setCaptureDevices({});
    capture->setParameters(-2, 1, 48000.0);
    document()->recChannel = 1u;
    build();
    auto* row = maps().getRow(1);
    ASSERT_TRUE(maps().playTestSignal(row));
    auto& meter = row->getLevelMeter();

    // The device's audio thread hands the microphone's blocks over while the noise plays.
    std::vector<float> noise(512);
    juce::Random random(7);
    for (auto& s : noise)
        s = 0.25f * (random.nextFloat() * 2.0f - 1.0f);
    bool delivered = false;
    std::thread device(
        [&]
        {
            for (int i = 0; i < 20; ++i)
                delivered = surround().deliverCapture(noise.data(), (unsigned int)noise.size()) || delivered;
        });
    device.join();
    EXPECT_TRUE(delivered) << "the stream was not started with the capture";
    meter.tick();
    EXPECT_GT(meter.level, 0.5f); // about -10 dB on the 36 dB scale
    maps().stopTestSignal(row);
    capture->setParameters(-1, 0, 0.0);
}
} // namespace
