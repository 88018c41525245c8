// The registry over in-process fake devices: current device, streaming, errors and channel names.

#include "HostTestSupport.h"

#include "audio/AudioManager.h"
#include "audio/capture/CaptureManager.h"
#include "model/OvrinDocument.h"
#include "model/OvrinFileManager.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"

#include <velumo_io/testing/FakePlugin.h>

#include <gtest/gtest.h>

namespace
{
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;
using velumo_io::testing::FakePlugin;
using velumo_io::testing::FakePluginScript;
using velumo_io::testing::typicalDeviceScript;

// Drives the singleton registry the way the tests need it: a project supplies the outputs, scan()
// supplies the devices, then a device is made current, a rate is set and the stream is started.
// The hook and the two signal connections record what the registry reports, so the tests can check
// how often and in which order it does so.
class DeviceRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The choice of capture callback at a stream start depends on the capture input, so each
        // test begins with none. The default project maps its two channels to outputs 0 and 1,
        // which lets a start succeed without further setup.
        CaptureManager::getInstance()->setParameters(-1, 0, 0.0);
        useProject({0, 1});
        registry->setHostSelectionHook([this](velumo_io::Device* device, bool selected)
                                       { selections.emplace_back(device, selected); });
        // The slots capture this fixture while the registry lives on, so the connections are kept
        // for TearDown to cut.
        connections.push_back(registry->deviceChanged.connect([this] { ++deviceChanges; }));
        connections.push_back(registry->streamStarted.connect([this] { ++streamStarts; }));
    }

    void TearDown() override
    {
        // The counters are disconnected first, so that giving up the current device no longer
        // reaches them. The device is deselected before the hook is taken away and before the
        // plug-ins that own the device objects are unloaded.
        for (auto& connection : connections)
            connection.disconnect();
        registry->setCurrentDevice(-1);
        registry->setHostSelectionHook({});
        ovrin::OvrinFileManager::getInstance()->setDocument(nullptr);
        registry->setSampleRate(0);
        registry->unloadPlugins();
    }

    /** A new current project with one channel per output given (-1: the channel has no output); with
        extraChannels more channels that are not mapped at all. */
    static void useProject(const std::vector<int>& channelOutputs, std::uint32_t extraChannels = 0)
    {
        // An output of -1 becomes 4294967295 in the cast to unsigned, the value stored for a
        // channel without output. The extra channels only raise the channel count and get no
        // mapping call, which is a different state from being mapped to -1.
        ovrin::OvrinDocument::Ptr document = new ovrin::OvrinDocument();
        document->channels = static_cast<std::uint32_t>(channelOutputs.size()) + extraChannels;
        for (std::size_t channel = 0; channel < channelOutputs.size(); ++channel)
            document->setChannelMapping(static_cast<std::uint32_t>(channel),
                                        static_cast<std::uint32_t>(channelOutputs[channel]), "Channel");
        ovrin::OvrinFileManager::getInstance()->setDocument(document);
    }

    /** Scans a fake plug-in with the given devices into the registry; returns the plug-in. */
    FakePlugin& scan(std::vector<FakeDeviceScript> devices)
    {
        FakePluginScript script;
        script.type = "Fake";
        script.devices = std::move(devices);
        auto entry = std::make_shared<AudioManager::SPluginEntry>();
        // Kept under its own type as well, because the tests need the fake's device() and
        // callLog(). The reference returned at the end is used only until the plug-ins are
        // unloaded.
        auto* plugin = new FakePlugin(script);
        entry->plugin = plugin;
        entry->version = 5;
        registry->addPlugin(entry);
        std::vector<AudioManager::SDeviceEntry> found;
        AudioManager::scanDevices(found, entry);
        registry->setDevices(found);
        return *plugin;
    }

    static FakeDeviceScript named(const char* name)
    {
        auto script = typicalDeviceScript();
        script.name = name;
        return script;
    }

    // Members are built in this order and destroyed in reverse, so JUCE is set up before the
    // others and shut down after them.
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    AudioManager* registry = AudioManager::getInstance();
    std::vector<std::pair<velumo_io::Device*, bool>> selections;
    std::vector<boost::signals2::connection> connections;
    int deviceChanges = 0;
    int streamStarts = 0;
};

TEST_F(DeviceRegistry, EntriesByIndexNameAndKey)
{
    // Two devices share type and name and differ only in the third part, the detail. "Plain" has
    // no type of its own and takes the plug-in's, which gives "Fake:Plain".
    auto& plugin = scan({named("Maker|Unit|Room 1"), named("Plain"), named("Maker|Unit|Room 2")});
    ASSERT_EQ(registry->getNumDevices(), 3u);
    EXPECT_EQ(registry->getDevice(1).name, "Plain");
    EXPECT_EQ(registry->getDevice(3).device, nullptr) << "out of range gives an empty entry";
    EXPECT_EQ(registry->getDevice(3).capabilities, -1);
    EXPECT_TRUE(registry->getDevice(3).connected);

    EXPECT_EQ(registry->getDeviceName(&plugin.device(0)), "Maker:Unit");
    EXPECT_EQ(registry->getDeviceName(&plugin.device(1)), "Fake:Plain");
    EXPECT_EQ(registry->getDeviceName(nullptr), "");

    // The search key is type and name joined by a colon. It finds both rooms in list order, but a
    // key without the colon or with the detail added finds nothing.
    const auto units = registry->findDevices("Maker:Unit");
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].detail, "Room 1");
    EXPECT_EQ(units[1].detail, "Room 2");
    EXPECT_TRUE(registry->findDevices("MakerUnit").empty());
    EXPECT_TRUE(registry->findDevices("Maker:Unit:Room 1").empty());
    EXPECT_TRUE(registry->findDevices("Maker:Other").empty());
}

TEST_F(DeviceRegistry, CurrentDeviceIsRememberedByIdentityNotPosition)
{
    auto& plugin = scan({named("First"), named("Second")});
    EXPECT_TRUE(registry->setCurrentDevice(1));
    EXPECT_EQ(deviceChanges, 1);
    EXPECT_EQ(registry->getCurrentDevice().device, &plugin.device(1));

    // The list reordered: the current device is still the second device, now at position 0.
    auto reordered = std::vector<AudioManager::SDeviceEntry>{registry->getDevice(1), registry->getDevice(0)};
    // The entries keep their device pointers when they are swapped, so the registry can find the
    // current device again: index 1 becomes index 0.
    registry->setDevices(reordered);
    EXPECT_EQ(registry->getCurrentIndex(), 0);
    EXPECT_EQ(registry->getCurrentDevice().device, &plugin.device(1));

    // A new scan makes new device objects: the old current device is gone.
    registry->unloadPlugins();
    // The names and positions are the same as before, so a registry that remembered either of them
    // would wrongly report a current device here.
    scan({named("First"), named("Second")});
    EXPECT_EQ(registry->getCurrentIndex(), -1);
    EXPECT_EQ(registry->getCurrentDevice().device, nullptr);
    EXPECT_FALSE(registry->stopCurrentDevice());
}

TEST_F(DeviceRegistry, ChangingTheCurrentDeviceStopsTheOldOneAndTellsTheListeners)
{
    auto& plugin = scan({named("First"), named("Second")});
    registry->setCurrentDevice(0);
    registry->setSampleRate(48000);
    // The first device must really be streaming, otherwise the check that the change stopped it
    // would prove nothing.
    ASSERT_TRUE(registry->tryStartAudioStream());
    ASSERT_TRUE(plugin.device(0).isStreaming());

    // The change resets the rate to 0, so the call succeeds without starting the new device.
    // Callers have to set a rate again before they start a stream.
    EXPECT_TRUE(registry->setCurrentDevice(1)) << "no rate right after a change: nothing to start";
    EXPECT_FALSE(plugin.device(0).isStreaming());
    EXPECT_EQ(registry->getSampleRate(), 0u);
    // One change from none to the first device and one from the first to the second.
    EXPECT_EQ(deviceChanges, 2);
    EXPECT_FALSE(plugin.device(1).isStreaming());

    // The old device is deselected before the new one is selected, and the first selection has no
    // old device to deselect, which leaves three records.
    const std::vector<std::pair<velumo_io::Device*, bool>> expected{
        {&plugin.device(0), true}, {&plugin.device(0), false}, {&plugin.device(1), true}};
    EXPECT_EQ(selections, expected);
}

TEST_F(DeviceRegistry, SameDeviceAgainSelectsTheHostAgainAndRestartsWithoutAChange)
{
    auto& plugin = scan({named("First")});
    registry->setCurrentDevice(0);
    registry->setSampleRate(96000);
    // Counted after the first selection, so that only a stop made by selecting the same device
    // again would show.
    const auto stopsBefore = plugin.callLog()->count("stop");

    // Unlike a change to another device, this keeps the rate of 96000, so the call can start the
    // stream by itself. The hook has then run twice, once for each selection, while the change
    // signal has fired once.
    EXPECT_TRUE(registry->setCurrentDevice(0));
    EXPECT_EQ(deviceChanges, 1);
    EXPECT_EQ(plugin.callLog()->count("stop"), stopsBefore);
    EXPECT_EQ(selections.size(), 2u);
    EXPECT_TRUE(plugin.device(0).isStreaming());
    EXPECT_EQ(plugin.device(0).streamingRate(), 96000u);
}

TEST_F(DeviceRegistry, StreamStartsWithTheProjectOutputsAndTheRightCaptureCallback)
{
    auto playbackOnly = named("Player");
    // Replaces the typical capabilities, so this device has no capture flag and needs no callback.
    playbackOnly.capabilities = velumo_io::Capability_kHostStimulus;
    auto& plugin = scan({named("Capturing"), playbackOnly});
    // Three channels in an order that differs from the outputs' own, with a gap up to 4. The
    // device must receive the outputs in channel order, neither sorted nor renumbered.
    useProject({1, 0, 4});
    registry->setSampleRate(48000);

    registry->setCurrentDevice(0);
    // Set again because making the device current has just reset the rate to 0; the start would
    // otherwise have no rate.
    registry->setSampleRate(48000);
    ASSERT_TRUE(registry->tryStartAudioStream());
    EXPECT_EQ(plugin.device(0).streamingChannels(), (std::vector<int>{1, 0, 4}));
    EXPECT_EQ(streamStarts, 1);
    // A device that captures itself gets a callback (the one that drops its data).
    EXPECT_EQ(plugin.callLog()->recordsOf("start").back().arguments.back(), "set");
    // The dummy asks for channel 0 and answers false to the data it is given.
    EXPECT_EQ(DummyCaptureCallback::instance().captureChannel(), 0);
    EXPECT_FALSE(DummyCaptureCallback::instance().captureData(nullptr, 0));

    // Input -2 captures through the playback device itself. The log tells only whether a callback
    // was passed, not which one.
    CaptureManager::getInstance()->setParameters(-2, 1, 48000);
    ASSERT_TRUE(registry->tryStartAudioStream());
    EXPECT_EQ(plugin.callLog()->recordsOf("start").back().arguments.back(), "set");
    // Back to no input before the device changes, so the next start is judged by the playback-only
    // device alone.
    CaptureManager::getInstance()->setParameters(-1, 0, 0.0);

    // Neither capturing through the device nor a device that captures: no callback.
    registry->setCurrentDevice(1);
    registry->setSampleRate(48000);
    ASSERT_TRUE(registry->tryStartAudioStream());
    EXPECT_EQ(plugin.callLog()->recordsOf("start").back().arguments.back(), "null");
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(DeviceRegistry, StreamDoesNotStartWithoutOutputsForEveryChannel)
{
    auto& plugin = scan({named("First")});
    registry->setCurrentDevice(0);
    registry->setSampleRate(48000);
    // The three ways to lack an output: a project with no channels, a channel mapped to -1, and a
    // second channel that was never mapped.
    const struct
    {
        std::vector<int> outputs;
        std::uint32_t unmapped;
    } projects[] = {{{}, 0}, {{0, -1}, 0}, {{0}, 1}};
    for (const auto& project : projects)
    {
        useProject(project.outputs, project.unmapped);
        EXPECT_FALSE(registry->tryStartAudioStream());
    }
    // The registry refuses before it calls the device, and since no device failed there is no box
    // either.
    EXPECT_EQ(plugin.callLog()->count("start"), 0u);
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(DeviceRegistry, FailedStartShowsTheDevicesErrorOnce)
{
    auto failing = named("First");
    // This device fails because of the rate set below, and the box then quotes that reason and not
    // this older text.
    failing.lastError = "Unit restarted";
    auto silent = named("Second");
    silent.scriptedResults["start"] = velumo_io::Result_kFailed;
    scan({failing, silent});

    registry->setCurrentDevice(0);
    registry->setSampleRate(22050); // not among the device's rates
    EXPECT_FALSE(registry->tryStartAudioStream());
    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(boxes[0].title, "Device Error");
    EXPECT_EQ(boxes[0].text, "Failed to initialize device:\nSample rate 22050 Hz is not supported");
    EXPECT_EQ(registry->getSampleRate(), 22050u) << "kept for a later retry";

    registry->setCurrentDevice(1);
    // A valid rate, so the failure comes from the scripted result of start alone.
    registry->setSampleRate(48000);
    EXPECT_FALSE(registry->tryStartAudioStream());
    EXPECT_EQ(dialogs.boxes().size(), 1u) << "no box for an empty error text";
}

// One action of the user (a project load, a page set up for it) starts a device that is gone once
// and tells its error once, when the action ends; the next action asks again. A device that refused
// only the rate is asked again at another rate.
TEST_F(DeviceRegistry, WithinOneActionAFailedStartIsMadeOnceAndShownOnce)
{
    // A scripted failure of start holds at any rate, unlike the refusal of the second device,
    // which depends on the rate.
    auto gone = named("Gone");
    gone.scriptedResults["start"] = velumo_io::Result_kFailed;
    gone.lastError = "Connection lost";
    auto& plugin = scan({gone, named("Picky")});
    // The log belongs to the plug-in, so this count runs over both devices and through the whole
    // test.
    const auto starts = [&]
    {
        return plugin.callLog()->count("start");
    };
    const auto boxTexts = [&]
    {
        juce::StringArray texts;
        for (const auto& box : dialogs.boxes())
            texts.add(box.title + ": " + box.text);
        return texts;
    };
    registry->setCurrentDevice(0);
    registry->setSampleRate(48000);
    {
        // The attempts are shared for as long as this object lives. A failed start is remembered
        // meanwhile, and its box is shown when the scope closes.
        AudioManager::StartAttempts action;
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(registry->tryStartAudioStream());
        // This failure was not about the rate, so a new rate does not lead to another call of the
        // device.
        registry->setSampleRate(96000);
        EXPECT_FALSE(registry->tryStartAudioStream()) << "a device that is gone, at another rate";
        {
            // An object made inside a running action joins it. Its end neither shows the box nor
            // forgets the failure, as the check after this block confirms.
            AudioManager::StartAttempts joined;
            EXPECT_FALSE(registry->tryStartAudioStream());
        }
        EXPECT_TRUE(dialogs.boxes().empty()) << "the box waits for the end of the action";
    }
    // Five tries in the action, three in the loop and one each for the new rate and the joined
    // scope, reached the device once.
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(
        boxTexts().joinIntoString(" | "),
        juce::String("Device Error: Failed to initialize device:\nConnection lost\nPlayback device 'Gone' "
                     "lost its connection, please check your connection then press 'Rescan' button on "
                     "the first page"));

    {
        // A new action forgets the old failure, so its first try calls the device again and brings
        // the count to 2. Reporting the failure suppresses the box but not the memory: the second
        // try is still answered without a call.
        AudioManager::StartAttempts action;
        EXPECT_FALSE(registry->tryStartAudioStream());
        action.failuresReported(); // the action's own report told of it
        EXPECT_FALSE(registry->tryStartAudioStream());
    }
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(dialogs.boxes().size(), 1u);

    registry->setCurrentDevice(1);
    registry->setSampleRate(22050); // not among the device's rates
    {
        // The refused rate costs one call and its repetition none. The new rate is asked for and
        // succeeds, so the total goes from 2 to 4.
        AudioManager::StartAttempts action;
        EXPECT_FALSE(registry->tryStartAudioStream());
        EXPECT_FALSE(registry->tryStartAudioStream());
        registry->setSampleRate(48000);
        EXPECT_TRUE(registry->tryStartAudioStream());
    }
    EXPECT_EQ(starts(), 4u);
    // The refusal is still shown at the end of the action, although a later start in the same
    // action succeeded.
    EXPECT_EQ(
        boxTexts()[1],
        juce::String("Device Error: Failed to initialize device:\nSample rate 22050 Hz is not supported"));
    EXPECT_EQ(dialogs.boxes().size(), 2u);
}

TEST_F(DeviceRegistry, ThrowingDeviceCallsCostOnlyThatCall)
{
    auto& plugin = scan({named("First")});
    // The failures are scripted only after the scan, because a device that throws while its rates
    // are listed gets no entry and could not be made current.
    plugin.device(0).updateScript(
        [](FakeDeviceScript& script)
        {
            script.throwingOperations = {"stop",
                                         "start",
                                         "getLastErrorMessage",
                                         "enumerateSamplerates",
                                         "maxNoOfOutputChannels",
                                         "getOutputChannelName"};
        });
    registry->setCurrentDevice(0);
    registry->setSampleRate(48000);
    EXPECT_FALSE(registry->tryStartAudioStream());
    EXPECT_FALSE(registry->stopCurrentDevice());
    EXPECT_EQ(registry->getLastErrorMessage(), "");
    EXPECT_TRUE(registry->getSamplerates().empty());
    EXPECT_EQ(registry->getNumOutputChannels(), 0u);
    // When the name cannot be read, the channel gets a default name that counts from one: channel
    // 3 is "Channel #4".
    const auto channel = AudioManager::getChannelName(registry->getCurrentDevice(), false, 3, 8);
    EXPECT_EQ(channel.name, "Channel #4");
}

TEST_F(DeviceRegistry, ADevicesLongTextsAreCutWhereTheyAreQuoted)
{
    hosttest::LogCapture log;
    auto talkative = named("Talkative");
    // Both texts are far longer than what may be quoted, so a cut has to happen for the name in
    // the log as well as for the error.
    talkative.name = std::string(5000, 'n');
    talkative.lastError = std::string(1000, 'e');
    auto plain = named("Plain");
    plain.lastError = "Unit restarted";
    scan({talkative, plain});

    registry->setCurrentDevice(0);
    const auto error = registry->getLastErrorMessage();
    // The first 300 characters are kept and followed by the full length, 1000.
    EXPECT_TRUE(error.startsWith(juce::String::repeatedString("e", 300) + "... (1000 characters)")) << error;
    for (const auto& line : log.lines())
        EXPECT_LE(line.size(), 1000u) << line.substr(0, 300);
    EXPECT_TRUE(log.contains("Loading 'Fake:nnnn")) << log.all().substr(0, 2000);

    registry->setCurrentDevice(1);
    EXPECT_EQ(registry->getLastErrorMessage(), "Unit restarted");
}

// A text longer than the buffer it is first read into is taken whole from a device that hands it
// over, so the next reading gives only what failed since.
TEST_F(DeviceRegistry, ALongTextHandedOverIsTakenWholeOnce)
{
    auto unit = named("Unit");
    // The opening words with their space take 15 characters, so the whole text has 3015. Cut at
    // 300 it keeps 285 of the letters, and the count shows that the rest was read too.
    unit.lastError = "Unit restarted " + std::string(3000, 'e');
    unit.clearErrorOnRead = true;
    scan({unit});
    registry->setCurrentDevice(0);
    EXPECT_EQ(registry->getLastErrorMessage(),
              "Unit restarted " + juce::String::repeatedString("e", 285) + "... (3015 characters)");
    // The device clears its text when it is read, so a second reading finds nothing new.
    EXPECT_EQ(registry->getLastErrorMessage(), "");
}

TEST_F(DeviceRegistry, CurrentDeviceQuestions)
{
    // Asked before anything is scanned: without a current device the answers are empty or zero,
    // not errors.
    EXPECT_EQ(registry->getLastErrorMessage(), "");
    EXPECT_TRUE(registry->getSamplerates().empty());
    EXPECT_EQ(registry->getNumOutputChannels(), 0u);

    auto script = named("First");
    script.sampleRates = {44100, 48000, 192000};
    script.lastError = "Unit restarted";
    scan({script});
    registry->setCurrentDevice(0);
    EXPECT_EQ(registry->getSamplerates(), (std::vector<std::uint32_t>{44100, 48000, 192000}));
    // The five outputs come from the typical script, which this test leaves as it is.
    EXPECT_EQ(registry->getNumOutputChannels(), 5u);
    EXPECT_EQ(registry->getLastErrorMessage(), "Unit restarted");
}

// One channel of a fake device and what its name must decode to. The channel index has to be below
// 8, the number of names the test fills in.
struct ChannelCase
{
    const char* name;
    const char* deviceText; // nothing named: the device has no channel names
    bool customSystem;
    unsigned int channel;
    int channelCount;
    AudioManager::SChannelInfo expected;
};

class ChannelNames : public ::testing::TestWithParam<ChannelCase>
{
};

TEST_P(ChannelNames, DecodeEveryMarker)
{
    const auto& c = GetParam();
    FakeDeviceScript script;
    // All eight names start empty and only the tested one is set, so a name read from the wrong
    // channel would show up as empty.
    script.outputChannelNames.assign(8, "");
    script.hasOutputChannelNames = c.deviceText != nullptr;
    if (c.deviceText != nullptr)
        script.outputChannelNames[c.channel] = juce::CharPointer_UTF8(c.deviceText).getAddress();
    FakeDevice device(script, std::make_shared<velumo_io::testing::CallLog>());
    // Only the device is filled in; the decoding works without a registry, a scan or a current
    // device.
    AudioManager::SDeviceEntry entry;
    entry.device = &device;

    const auto info = AudioManager::getChannelName(entry, c.customSystem, c.channel, c.channelCount);
    EXPECT_EQ(info.name, juce::String::fromUTF8(c.expected.name.toRawUTF8()));
    EXPECT_EQ(info.isSubwoofer, c.expected.isSubwoofer);
    EXPECT_EQ(info.named, c.expected.named);
    EXPECT_EQ(info.noEq, c.expected.noEq);
    EXPECT_EQ(info.group, c.expected.group);
    EXPECT_EQ(info.index, c.expected.index);
}

// The values go in the order of the fields of SChannelInfo. The name is converted explicitly
// because a juce::String made from a plain char pointer expects ASCII, and one case has other
// letters.
AudioManager::SChannelInfo channelInfo(const char* name, bool sub, bool named, bool noEq, int group,
                                       int index)
{
    return {juce::String::fromUTF8(name), sub, named, noEq, group, index};
}

// Without device names, channel 3 counts as subwoofer with six or eight channels, but not with two
// or in a custom system. An empty name still counts as named, so that rule does not apply to it.
// Markers are cut out wherever they stand: "#SUBTief#GRP7ton" gives "Tiefton" in group 7. The
// index is hexadecimal, so "0a" is 10 and "1F" is 31, and "z1" gives 1. Without an index marker
// the channel number stands, and without a group marker the group is -1, while a group that is not
// a digit gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelNames,
    ::testing::Values(ChannelCase{"UnnamedLfeOfEight", nullptr, false, 3, 8,
                                  channelInfo("Channel #4", true, false, false, -1, 3)},
                      ChannelCase{"UnnamedLfeOfSix", nullptr, false, 3, 6,
                                  channelInfo("Channel #4", true, false, false, -1, 3)},
                      ChannelCase{"UnnamedCustomSystem", nullptr, true, 3, 8,
                                  channelInfo("Channel #4", false, false, false, -1, 3)},
                      ChannelCase{"UnnamedStereo", nullptr, false, 3, 2,
                                  channelInfo("Channel #4", false, false, false, -1, 3)},
                      ChannelCase{"IndexAndNoEq", "Front Left#IDX0a#NOEQ", false, 0, 8,
                                  channelInfo("Front Left", false, true, true, -1, 10)},
                      ChannelCase{"GroupAndSub", "Rear#GRP2#SUB", false, 1, 8,
                                  channelInfo("Rear", true, true, false, 2, 1)},
                      ChannelCase{"MarkersAnywhere", "#SUBTief#GRP7ton", false, 2, 8,
                                  channelInfo("Tiefton", true, true, false, 7, 2)},
                      ChannelCase{"GroupNotADigit", "Centre#GRPx", false, 2, 8,
                                  channelInfo("Centre", false, true, false, 0, 2)},
                      ChannelCase{"IndexSkipsNonHexDigits", "Top#IDXz1", false, 5, 8,
                                  channelInfo("Top", false, true, false, -1, 1)},
                      ChannelCase{"IndexUpperCase", "Top#IDX1F", false, 5, 8,
                                  channelInfo("Top", false, true, false, -1, 31)},
                      ChannelCase{"OnlyFirstOccurrence", "A#SUB#SUB", false, 0, 8,
                                  channelInfo("A#SUB", true, true, false, -1, 0)},
                      ChannelCase{"MarkerCaseMatters", "Low#sub", false, 3, 8,
                                  channelInfo("Low#sub", false, true, false, -1, 3)},
                      ChannelCase{"NonAscii", "H\xc3\xb6he \xe2\x9c\x93#NOEQ", false, 4, 8,
                                  channelInfo("H\xc3\xb6he \xe2\x9c\x93", false, true, true, -1, 4)},
                      ChannelCase{"EmptyName", "", false, 3, 8, channelInfo("", false, true, false, -1, 3)}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
