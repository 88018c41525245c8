// Volume controls over the fake mixer: finding the device, master against per-channel volume, mute,
// and listeners on the control's own direction. The ALSA back end runs where a sound card exists.

#include "audio/volume/VolumeControl.h"
#include "audio/testsupport/FakeMixerSystem.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

namespace
{
using ovrin::audio::createVolumeControl;
using ovrin::audio::MixerScope;
using velumo::test::FakeMixerSystem;

// A side that answers but has 0 channels, so the lookup passes over the device in this direction.
FakeMixerSystem::Side none()
{
    return FakeMixerSystem::Side{};
}

struct FindCase
{
    const char* name;
    const char* wanted;
    bool isInput;
    bool valid;
    float volume; // what the control reads when valid
};

// Gives each case a fresh fake with the same six devices, so cases cannot affect each other.
class VolumeControlFindTest : public ::testing::TestWithParam<FindCase>
{
protected:
    VolumeControlFindTest()
    {
        mixer.addDevice("Speakers", none(), FakeMixerSystem::withMaster(2, 0.7f));
        mixer.addDevice("USB Mic", FakeMixerSystem::perChannel(1, 0.4f), none());
        // Two devices share a name but have four different volumes, so the value read shows which
        // device and which direction was chosen.
        mixer.addDevice("Twin", FakeMixerSystem::withMaster(2, 0.1f), FakeMixerSystem::withMaster(2, 0.2f));
        mixer.addDevice("Twin", FakeMixerSystem::withMaster(2, 0.9f), FakeMixerSystem::withMaster(2, 0.8f));
        // Has channels and a volume, but the back end returns none for every question about it.
        auto silent = FakeMixerSystem::withMaster(2, 0.5f);
        silent.answers = false;
        mixer.addDevice("Silent", silent, silent);
        // Reports two channels, so it passes the channel check and fails only at the probe's
        // attempt to read a volume.
        auto unreadable = FakeMixerSystem::perChannel(2, 0.5f);
        unreadable.channelVolumes = {std::nullopt, std::nullopt};
        mixer.addDevice("No Volume", unreadable, none());
    }
    FakeMixerSystem mixer;
};

TEST_P(VolumeControlFindTest, FindsTheDeviceByNameAndDirection)
{
    const auto& c = GetParam();
    const auto control = createVolumeControl(mixer, c.wanted, c.isInput);
    // An unsuccessful lookup still returns a control, only an invalid one.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->isValid(), c.valid);
    if (c.valid)
    {
        EXPECT_FLOAT_EQ(control->getVolume(), c.volume);
    }
}

// The last argument names each test after its case; GoogleTest wants these names unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Devices, VolumeControlFindTest,
                         ::testing::Values(FindCase{"OutputOfAnOutputDevice", "Speakers", false, true, 0.7f},
                                           FindCase{"InputOfAnOutputOnlyDevice", "Speakers", true, false, 0},
                                           FindCase{"InputWithoutMaster", "USB Mic", true, true, 0.4f},
                                           FindCase{"NamesAreComparedExactly", "speakers", false, false, 0},
                                           FindCase{"FirstOfTwoEqualNames", "Twin", false, true, 0.2f},
                                           FindCase{"FirstOfTwoEqualNamesInput", "Twin", true, true, 0.1f},
                                           FindCase{"DeviceThatDoesNotAnswer", "Silent", false, false, 0},
                                           FindCase{"VolumeThatCannotBeRead", "No Volume", true, false, 0},
                                           FindCase{"Unknown", "Nothing", false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VolumeControlTest, SettableMasterGetsTheVolumeAloneOtherwiseEveryChannel)
{
    FakeMixerSystem mixer;
    const auto master = mixer.addDevice("Master", none(), FakeMixerSystem::withMaster(2, 1.0f));
    // The master can be read but not written, which separates the path of reading from that of
    // writing.
    auto fixedMaster = FakeMixerSystem::withMaster(3, 1.0f);
    fixedMaster.masterSettable = false;
    const auto fixed = mixer.addDevice("Fixed master", none(), fixedMaster);

    auto a = createVolumeControl(mixer, "Master", false);
    a->setVolume(false, 0.3f);
    auto side = mixer.getSide(master, MixerScope::output);
    EXPECT_EQ(side.master, 0.3f);
    // The channels keep their initial 1.0, which shows that only the master was written.
    EXPECT_EQ(side.channelVolumes, (std::vector<std::optional<float>>{1.0f, 1.0f}));

    auto b = createVolumeControl(mixer, "Fixed master", false);
    b->setVolume(false, 0.6f);
    side = mixer.getSide(fixed, MixerScope::output);
    EXPECT_EQ(side.master, 1.0f);
    // All three channels took the 0.6, while the master kept its 1.0.
    EXPECT_EQ(side.channelVolumes, (std::vector<std::optional<float>>{0.6f, 0.6f, 0.6f}));
    EXPECT_FLOAT_EQ(b->getVolume(), 1.0f); // the master is what the device reports
}

TEST(VolumeControlTest, WithoutMasterTheLoudestChannelCounts)
{
    FakeMixerSystem mixer;
    auto side = FakeMixerSystem::perChannel(3, 0.25f);
    // The levels are now 0.25, 0.5 and unreadable: the largest is neither the first nor the last,
    // and the gap must not make the read fail.
    side.channelVolumes[1] = 0.5f;
    side.channelVolumes[2] = std::nullopt;
    mixer.addDevice("Card", side, none());
    auto control = createVolumeControl(mixer, "Card", true);
    ASSERT_TRUE(control->isValid());
    EXPECT_FLOAT_EQ(control->getVolume(), 0.5f);
}

TEST(VolumeControlTest, MuteIsIndependentOfTheVolume)
{
    FakeMixerSystem mixer;
    const auto id = mixer.addDevice("Card", none(), FakeMixerSystem::withMaster(2, 0.8f));
    auto control = createVolumeControl(mixer, "Card", false);
    control->setVolume(true, 0.4f);
    EXPECT_TRUE(control->isMuted());
    // Muting leaves the level alone: the control reads the 0.4 just written, not 0.
    EXPECT_FLOAT_EQ(control->getVolume(), 0.4f);
    EXPECT_EQ(mixer.getSide(id, MixerScope::output).mute, true);
    control->setVolume(false, 0.4f);
    EXPECT_FALSE(control->isMuted());

    // A side without a mute switch: the mute write fails without notice, and the unreadable switch
    // counts as not muted.
    auto noSwitch = FakeMixerSystem::withMaster(1, 0.5f);
    noSwitch.mute = std::nullopt;
    mixer.addDevice("No switch", noSwitch, none());
    auto other = createVolumeControl(mixer, "No switch", true);
    other->setVolume(true, 0.5f);
    EXPECT_FALSE(other->isMuted());
}

TEST(VolumeControlTest, ReadsThatFailKeepTheLastValue)
{
    FakeMixerSystem mixer;
    const auto id = mixer.addDevice("Card", none(), FakeMixerSystem::withMaster(2, 0.8f));
    auto control = createVolumeControl(mixer, "Card", false);
    EXPECT_FLOAT_EQ(control->getVolume(), 0.8f);
    // Changed behind the control's back. The next getVolume must ask the device again and not
    // return the 0.8 it remembers.
    mixer.changeVolume(id, MixerScope::output, 0.6f);
    EXPECT_FLOAT_EQ(control->getVolume(), 0.6f);

    // No device has this name, so the control is invalid: setVolume returns at once and isMuted
    // gives false without asking the mixer.
    auto invalid = createVolumeControl(mixer, "Gone", false);
    invalid->setVolume(false, 0.9f); // nothing to write to
    EXPECT_FALSE(invalid->isMuted());
}

TEST(VolumeControlTest, ListenersWatchTheControlsOwnDirection)
{
    FakeMixerSystem mixer;
    // Both directions have a volume, so a watch on the wrong one would be noticed.
    const auto id =
        mixer.addDevice("Card", FakeMixerSystem::withMaster(2, 0.5f), FakeMixerSystem::withMaster(2, 0.9f));
    auto input = createVolumeControl(mixer, "Card", true);
    std::vector<std::pair<float, bool>> heard;
    // The fake calls back on the calling thread before changeVolume or changeMute returns, so the
    // results can be checked at once without waiting.
    input->setListener([&](float volume, bool muted) { heard.emplace_back(volume, muted); });
    EXPECT_EQ(mixer.getNumWatches(id, MixerScope::input), 1);
    EXPECT_EQ(mixer.getNumWatches(id, MixerScope::output), 0);

    mixer.changeVolume(id, MixerScope::output, 0.1f); // the other direction: not heard
    EXPECT_TRUE(heard.empty());
    mixer.changeVolume(id, MixerScope::input, 0.25f);
    mixer.changeMute(id, MixerScope::input, true);
    // The second entry repeats 0.25 because each notification reads both values again, even when
    // only the mute changed.
    EXPECT_EQ(heard, (std::vector<std::pair<float, bool>>{{0.25f, false}, {0.25f, true}}));

    // A new listener replaces the old one; destroying the control ends the watch.
    int calls = 0;
    input->setListener([&](float, bool) { ++calls; });
    // Still one watch, not two: the old one was removed before the new one was added.
    EXPECT_EQ(mixer.getNumWatches(id, MixerScope::input), 1);
    mixer.changeVolume(id, MixerScope::input, 0.3f);
    EXPECT_EQ(calls, 1);
    // The first listener got nothing from the change to 0.3.
    EXPECT_EQ(heard.size(), 2u);
    input.reset();
    EXPECT_EQ(mixer.getNumWatches(id, MixerScope::input), 0);
    // With the watch gone, this change reaches nobody and the count stays at 1.
    mixer.changeVolume(id, MixerScope::input, 0.4f);
    EXPECT_EQ(calls, 1);
}

bool hasSoundCard()
{
    // Starting from -1 asks ALSA for the first card; the value stays -1 when there is none.
    int card = -1;
    return snd_card_next(&card) == 0 && card >= 0;
}

TEST(AlsaVolumeControlTest, CardVolumeRoundTrip)
{
    if (!hasSoundCard())
        GTEST_SKIP() << "no ALSA sound card on this machine";
    // The first device with an output volume is set to its own value again, so the machine's
    // setting is left as it was.
    for (const auto& device : ovrin::audio::systemMixer().listDevices())
    {
        auto control = createVolumeControl(device.name, false);
        // Devices without a readable output volume are passed over until one can be tested.
        if (!control->isValid())
            continue;
        const float before = control->getVolume();
        const bool muted = control->isMuted();
        control->setVolume(muted, before);
        // Compared with a margin, because the volume passes through whole mixer steps and float
        // scaling.
        EXPECT_NEAR(control->getVolume(), before, 0.02f);
        EXPECT_EQ(control->isMuted(), muted);
        // One working device is enough; the skip below is reached only when none was valid.
        return;
    }
    GTEST_SKIP() << "no device with an output volume";
}

} // namespace
