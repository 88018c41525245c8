// The local sound-card plug-in over the fake device type: the device list, stimuli on mapped
// channels with their callbacks, refused channels, volume, attenuation, topology and error texts.

#include "audio/local/JuceAudioDevicePlugin.h"
#include "audio/tests/HostTestSupport.h"
#include "audio/testsupport/FakeAudioDeviceType.h"
#include "audio/testsupport/FakeMixerSystem.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "utils/testsupport/TemporaryHome.h"
#include "velumo_test/AllocationCounter.h"

#include <velumo_io/IStimulusCallback.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace velumo::test
{
namespace
{
using velumo_io::EResult;

/** Notes the stimulus callbacks, which come on the device's audio thread. */
struct StimulusJournal : velumo_io::IStimulusCallback
{
    void stimulusStarted(unsigned int channel) override { note("started " + std::to_string(channel)); }
    void stimulusFinished(unsigned int channel) override { note("finished " + std::to_string(channel)); }
    void stimulusCompleted() override { note("completed"); }
    // Called on the audio thread while the test thread may be in get(), so each access to entries
    // takes the mutex. The string and the vector can allocate here, which rules this journal out
    // for the allocation test.
    void note(const std::string& entry)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> get()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // The copy is made while the lock is held, so the caller can compare it while callbacks go
        // on adding entries.
        return entries;
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

/** A plug-in over one fake type with a stereo and a four-output device and an input-only one. */
class LocalPluginTest : public ::testing::Test
{
protected:
    // Describes three devices to one fake type, hands the type to the plug-in and scans, so every
    // test body starts with a scanned device list and no running stream.
    LocalPluginTest()
    {
        auto fake = std::make_unique<FakeAudioDeviceType>("Fake");
        FakeDeviceScript stereo;
        stereo.name = "Speakers";
        stereo.outputChannelNames = {"Left", "Right"};
        stereo.sampleRates = {32000.0, 44100.0, 48000.0};
        fake->addDevice(stereo);
        FakeDeviceScript quad;
        quad.name = "Quad Out";
        quad.outputChannelNames = {"1", "2", "3", "4"};
        quad.inputChannelNames = {"In"};
        quad.controlPanel = true;
        quad.bufferSizes = {1920};
        quad.blockSizes = {480};
        // Appends each pumped block to the recording, so recorded[c][k] is sample k of device
        // output c, counted from the first pumped block.
        quad.output = [this](const float* const* outputs, int numOutputs, int n)
        {
            const std::lock_guard<std::mutex> lock(outputLock);
            // After the first block this changes nothing; samples already recorded stay in place.
            recorded.resize(static_cast<std::size_t>(numOutputs));
            for (int c = 0; c < numOutputs; ++c)
                recorded[static_cast<std::size_t>(c)].insert(recorded[static_cast<std::size_t>(c)].end(),
                                                             outputs[c], outputs[c] + n);
        };
        fake->addDevice(quad);
        FakeDeviceScript mic;
        mic.name = "Mic";
        mic.inputChannelNames = {"In"};
        fake->addDevice(mic);
        // The pointer must be taken before the unique_ptr is moved into the type list, since fake
        // is null afterwards.
        type = fake.get();
        // Speakers alone gets a mixer entry, starting at volume 0.25; Quad Out has none, and the
        // volume test relies on that difference.
        mixer.addDevice("Speakers", FakeMixerSystem::Side{}, FakeMixerSystem::withMaster(2, 0.25f));

        JuceAudioDevicePlugin::DeviceTypeList types;
        types.push_back(std::move(fake));
        plugin = std::make_unique<JuceAudioDevicePlugin>("Sound cards", std::move(types), &mixer);
        EXPECT_TRUE(plugin->scanForDevices());
    }

    // The index counts listed devices, those with outputs: 0 is Speakers and 1 is Quad Out. The
    // cast relies on the plug-in's devices being Device2 objects.
    velumo_io::Device2* device(unsigned int index)
    {
        velumo_io::Device* d = nullptr;
        EXPECT_TRUE(plugin->enumDevices(index, &d));
        return static_cast<velumo_io::Device2*>(d);
    }

    // Reads any const text getter of the device through a member pointer. The result code is
    // dropped, and a getter that writes nothing yields an empty string because the buffer starts
    // zeroed.
    std::string text(velumo_io::Device2* d, EResult (velumo_io::Device2::*op)(char*, unsigned) const)
    {
        char buffer[256] = {};
        (d->*op)(buffer, sizeof buffer);
        return buffer;
    }

    testsupport::TemporaryHome home;
    // Declared before the plug-in, which is given its address, so it is destroyed after it.
    FakeMixerSystem mixer;
    // Not owned: the object belongs to the plug-in's type list once the constructor has moved it
    // there.
    FakeAudioDeviceType* type = nullptr;
    std::unique_ptr<JuceAudioDevicePlugin> plugin;
    // Guards recorded, which the output callback fills and the tests read.
    std::mutex outputLock;
    std::vector<std::vector<float>> recorded;
};

TEST_F(LocalPluginTest, ListsTheOutputDevicesWithTheirProperties)
{
    EXPECT_STREQ(plugin->type(), "Sound cards");
    EXPECT_STREQ(plugin->version(), "0.9.0");
    velumo_io::Device* none = nullptr;
    EXPECT_FALSE(plugin->enumDevices(2, &none)); // the input-only device is not listed
    EXPECT_EQ(none, nullptr);

    auto* speakers = device(0);
    EXPECT_STREQ(speakers->name(), "Speakers");
    EXPECT_EQ(speakers->getCapabilities(), 0x2u | 0x4u);
    // The default is neither the first nor the highest rate of the list 32000, 44100, 48000.
    EXPECT_EQ(speakers->defaultSamplerate(), 44100u);
    unsigned rate = 0;
    // Index 2 is the last of the three scripted rates. Index 3 ends the enumeration with false,
    // and a null result pointer is refused even for a valid index.
    EXPECT_TRUE(speakers->enumerateSamplerates(2, &rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_FALSE(speakers->enumerateSamplerates(3, &rate));
    EXPECT_FALSE(speakers->enumerateSamplerates(0, nullptr));

    auto* quad = device(1);
    EXPECT_EQ(quad->getCapabilities(), 0x2u | 0x4u | 0x8u); // no capture: not an "ASIO" device
    EXPECT_EQ(quad->maxNoOfOutputChannels(), 4u);
    char name[8] = {};
    // Index 3 is the last of the four outputs, so the next call with 4 is the first one out of
    // range.
    EXPECT_EQ(quad->getOutputChannelName(3, name, sizeof name), velumo_io::Result_kOk);
    EXPECT_STREQ(name, "4");
    EXPECT_EQ(quad->getOutputChannelName(4, name, sizeof name), velumo_io::Result_kIndexOutOfRange);
    EXPECT_EQ(quad->queryStimulus(velumo_io::Device::kSineLogSweep, 48000, name, sizeof name),
              velumo_io::Result_kNotImplemented);
}

// Covers the route from host channel to device output, the playing order and the attenuation in
// one run, by comparing single recorded samples with the stimulus.
TEST_F(LocalPluginTest, BufferStimulusPlaysOnTheMappedOutputsInOrder)
{
    auto* quad = device(1);
    const int channels[] = {3, 1, 0}; // host channel i plays on device output channels[i]
    ASSERT_EQ(quad->start(48000, channels, 3, nullptr), velumo_io::Result_kOk);
    auto* fake = type->findDevice("Quad Out");
    ASSERT_NE(fake, nullptr);
    // The attenuation is set on host channel 1 alone, so host channel 0 must come out at full
    // level.
    ASSERT_TRUE(quad->setChannelAttenuation(1, 6.0f));

    std::vector<float> stimulus(1000);
    for (std::size_t k = 0; k < stimulus.size(); ++k)
        stimulus[k] = 0.5f * std::sin(0.01f * static_cast<float>(k));
    StimulusJournal journal;
    // The list sets the playing order: channel 1 sounds first and channel 0 follows when it has
    // finished.
    const unsigned play[] = {1, 0};
    ASSERT_EQ(quad->playStimulus(stimulus.data(), 1000, play, 2, &journal), velumo_io::Result_kOk);
    EXPECT_TRUE(quad->isStimulusPlaying());
    // Blocks are 480 samples long, so six give 2880, more than the 2000 that two channels of 1000
    // need.
    fake->pumpBlocks(6); // 2880 samples: both channels and the completion
    EXPECT_EQ(journal.get(),
              (std::vector<std::string>{"started 1", "finished 1", "started 0", "finished 0", "completed"}));
    EXPECT_FALSE(quad->isStimulusPlaying());

    const std::lock_guard<std::mutex> lock(outputLock);
    ASSERT_EQ(recorded.size(), 4u);
    // 6 dB down is a factor of 10^(-0.3), about 0.501.
    const float attenuated = std::pow(10.0f, -6.0f / 20.0f);
    // Host channel 1 (device output 1) first, then host channel 0 (device output 3).
    for (int k : {0, 1, 500, 999})
    {
        // The channel played first starts at recorded sample 0, so the stimulus index is also the
        // recording index.
        EXPECT_NEAR(recorded[1][static_cast<std::size_t>(k)],
                    stimulus[static_cast<std::size_t>(k)] * attenuated, 1e-6f);
        // The second channel follows without a gap: its sample k lies at 1000 + k, after the 1000
        // samples of the first.
        EXPECT_NEAR(recorded[3][static_cast<std::size_t>(1000 + k)], stimulus[static_cast<std::size_t>(k)],
                    1e-6f);
    }
    // Everything else carries only the low noise.
    for (std::size_t k = 0; k < recorded[0].size(); ++k)
        ASSERT_LE(std::abs(recorded[0][k]), 0.00026f) << k;
    // Sample 1500 of output 1 lies after its own turn, which covers samples 0 to 999.
    EXPECT_LE(std::abs(recorded[1][1500]), 0.00026f);
    // Sample 500 of output 3 lies before its turn, which begins at sample 1000.
    EXPECT_LE(std::abs(recorded[3][500]), 0.00026f);
}

TEST_F(LocalPluginTest, ChannelsOutsideTheStartListAreRefused)
{
    auto* quad = device(1);
    const unsigned first[] = {0};
    StimulusJournal journal;
    // No start() has been called yet, so even a valid channel is refused, and the reason can be
    // read from the error text.
    EXPECT_EQ(quad->playStimulus(std::vector<float>(10, 0.1f).data(), 10, first, 1, &journal),
              velumo_io::Result_kFailed);
    EXPECT_EQ(text(quad, &velumo_io::Device2::getLastErrorMessage), "Device is not streaming");

    // Quad Out has outputs 0 to 3, so 4 is the first index past the end. The valid 0 beside it
    // does not save the call.
    const int tooFar[] = {0, 4};
    EXPECT_EQ(quad->start(48000, tooFar, 2, nullptr), velumo_io::Result_kIndexOutOfRange);
    const int negative[] = {-1};
    EXPECT_EQ(quad->start(48000, negative, 1, nullptr), velumo_io::Result_kIndexOutOfRange);
    // Every index here exists, but five entries exceed the four outputs, so the count is what gets
    // reported.
    const int five[] = {0, 1, 2, 3, 0};
    EXPECT_EQ(quad->start(48000, five, 5, nullptr), velumo_io::Result_kNoOfChannelsNotSupported);
    const int two[] = {2, 3};
    // The channel list is valid, which leaves the rate as the only reason to refuse. The next
    // call, with the same list and a listed rate, succeeds, so earlier refusals do not block the
    // device.
    EXPECT_EQ(quad->start(12345, two, 2, nullptr), velumo_io::Result_kSamplerateNotSupported);
    ASSERT_EQ(quad->start(48000, two, 2, nullptr), velumo_io::Result_kOk);

    const unsigned beyondList[] = {0, 2}; // host channel 2 has no output in a list of two
    EXPECT_EQ(quad->playStimulus(std::vector<float>(10, 0.1f).data(), 10, beyondList, 2, &journal),
              velumo_io::Result_kIndexOutOfRange);
    // The overload for built-in stimuli checks the channels too. Host channel 0 is valid in both
    // calls, yet nothing plays: one bad channel refuses the whole request.
    EXPECT_EQ(quad->playStimulus(velumo_io::Device::kNoise, beyondList, 2, &journal),
              velumo_io::Result_kIndexOutOfRange);
    EXPECT_FALSE(quad->isStimulusPlaying());
    // Channel 0 is valid and the stream runs, so the refusal comes from the kind of stimulus.
    EXPECT_EQ(quad->playStimulus(velumo_io::Device::kSineLogSweep, first, 1, &journal),
              velumo_io::Result_kNotImplemented);
}

// One second at 48000 Hz is 100 blocks of 480 samples; the test stops one block short of that and
// then goes one past it.
TEST_F(LocalPluginTest, NoiseLastsOneSecondPerChannelAndFadesIn)
{
    auto* quad = device(1);
    const int channels[] = {0, 1};
    ASSERT_EQ(quad->start(48000, channels, 2, nullptr), velumo_io::Result_kOk);
    auto* fake = type->findDevice("Quad Out");
    StimulusJournal journal;
    const unsigned play[] = {1};
    ASSERT_EQ(quad->playStimulus(velumo_io::Device::kNoise, play, 1, &journal), velumo_io::Result_kOk);
    fake->pumpBlocks(99); // 47520 samples: not yet a second
    // The noise is already playing, yet the journal is empty: unlike a buffer stimulus, noise
    // reports no start.
    EXPECT_TRUE(journal.get().empty());
    // Brings the total to 101 blocks, or 48480 samples, so the end of the second is passed and
    // samples up to 47999 can be read below.
    fake->pumpBlocks(2);
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"finished 1", "completed"}));

    const std::lock_guard<std::mutex> lock(outputLock);
    const auto& out = recorded[1];
    float firstPeak = 0, laterPeak = 0;
    // A linear ramp to 0.5 over a 480-sample block would reach about 0.05 in 48 samples, just
    // under the 0.06 limit below.
    for (std::size_t k = 0; k < 48; ++k)
        firstPeak = std::max(firstPeak, std::abs(out[k]));
    // Starts at the second block, after the ramp, and stops where the second of noise ends.
    for (std::size_t k = 480; k < 48000; ++k)
        laterPeak = std::max(laterPeak, std::abs(out[k]));
    EXPECT_LT(firstPeak, 0.06f); // the first block ramps up from silence
    EXPECT_GT(laterPeak, 0.45f);
    EXPECT_LE(laterPeak, 0.5f);
}

TEST_F(LocalPluginTest, LowFrequencySweepStimulus)
{
    auto* speakers = device(0);
    const int channels[] = {0, 1};
    ASSERT_EQ(speakers->start(44100, channels, 2, nullptr), velumo_io::Result_kOk);
    StimulusJournal journal;
    const unsigned play[] = {0};
    ASSERT_EQ(speakers->playStimulus(velumo_io::Device::kSubwooferLevelCal, play, 1, &journal),
              velumo_io::Result_kOk);
    // 13 blocks of 1764 are 22932 samples; half a second at 44100 Hz is 22050.
    type->findDevice("Speakers")->pumpBlocks(13); // 1764-sample blocks: more than half a second
    EXPECT_EQ(journal.get(), (std::vector<std::string>{"started 0", "finished 0", "completed"}));

    // The sweep generator has no 32000 Hz: nothing plays, and the text says why.
    ASSERT_EQ(speakers->start(32000, channels, 2, nullptr), velumo_io::Result_kOk);
    // Speakers lists 32000 Hz, so start() accepts it and the failure shows only when the sweep is
    // generated. The code returned is Result_kOutOfMemory, so the error text is what names the
    // cause.
    EXPECT_EQ(speakers->playStimulus(velumo_io::Device::kSubwooferLevelCal, play, 1, &journal),
              velumo_io::Result_kOutOfMemory);
    EXPECT_EQ(text(speakers, &velumo_io::Device2::getLastErrorMessage), "generateLogSweep failed");
    EXPECT_FALSE(speakers->isStimulusPlaying());
}

TEST_F(LocalPluginTest, MasterVolumeInSoftwareOrThroughTheVolumeControl)
{
    auto* quad = device(1); // no mixer entry: software volume
    EXPECT_TRUE(quad->setMasterVolume(0.5f));
    char buffer[32] = {};
    EXPECT_FLOAT_EQ(quad->getMasterVolume(buffer, sizeof buffer), 0.5f);
    // The text does not follow the amplitude ratio, which would be about -6 dB for 0.5. Both texts
    // checked here fit 60 * (volume - 1): -30 dB at 0.5 and 0 dB at 1.0.
    EXPECT_STREQ(buffer, "-30.0 dB");
    // Values above 1 are limited to 1, not refused.
    quad->setMasterVolume(2.0f);
    EXPECT_FLOAT_EQ(quad->getMasterVolume(buffer, sizeof buffer), 1.0f);
    EXPECT_STREQ(buffer, "0.0 dB");

    auto* speakers = device(0); // the mixer has its output volume
    EXPECT_FLOAT_EQ(speakers->getMasterVolume(buffer, sizeof buffer), 0.25f);
    // The buffer still held "0.0 dB" from the call before, so the empty text shows that the call
    // wrote to it.
    EXPECT_STREQ(buffer, "");
    // Mutes the output from the mixer's side; setting a volume through the plug-in must also lift
    // the mute, as checked below.
    mixer.changeMute(1, ovrin::audio::MixerScope::output, true);
    speakers->setMasterVolume(0.7f);
    const auto side = mixer.getSide(1, ovrin::audio::MixerScope::output);
    EXPECT_EQ(side.master, 0.7f);
    EXPECT_EQ(side.mute, false);
}

TEST_F(LocalPluginTest, ChannelAttenuationIsLimitedTo24Decibels)
{
    auto* quad = device(1);
    // No stream is needed to set an attenuation. A value outside 0 to 24 dB still returns true and
    // is stored at the nearer limit: 30 becomes 24 and -3 becomes 0.
    EXPECT_TRUE(quad->setChannelAttenuation(2, 30.0f));
    EXPECT_NEAR(quad->getChannelAttenuation(2), 24.0f, 1e-4f);
    EXPECT_TRUE(quad->setChannelAttenuation(2, -3.0f));
    EXPECT_NEAR(quad->getChannelAttenuation(2), 0.0f, 1e-6f);
    // A channel index that is too high is refused, not limited, and reading it gives 0.
    EXPECT_FALSE(quad->setChannelAttenuation(128, 6.0f));
    EXPECT_EQ(quad->getChannelAttenuation(128), 0.0f);
}

struct TopologyCase
{
    const char* name;
    const char* topology;
    unsigned rate;
    // The size told to the call, not that of the real buffer, which has 64 bytes in every case.
    unsigned size;
    EResult result;
    // Expected buffer content, checked on failure too: cut off when the size is too small, empty
    // when the topology is refused.
    const char* text;
};

class LocalTopologyTest : public LocalPluginTest, public ::testing::WithParamInterface<TopologyCase>
{
};

TEST_P(LocalTopologyTest, TopologyFromTheSettingOrComputed)
{
    // Written after the fixture has built and scanned the plug-in, so the value must be read when
    // the topology is asked for. The name is in capitals while the device is "Quad Out", so
    // matching must ignore case.
    SettingsManager::userSettings().setValue(
        settingkeys::topologyInformation,
        "<Topologies><Other/><Device name=\"QUAD OUT\"><SampleRate value=\"44100\">NbrOfFIRTaps=512;"
        "NbrOfIIRSections=10</SampleRate></Device></Topologies>");
    const auto& c = GetParam();
    char buffer[64] = {};
    EXPECT_EQ(device(1)->getTopologyInformation(c.topology, c.rate, buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.text);
}

// Computed taps grow with the rate: 1000 at 48000 and 2000 at 96000. At 88200 the proportional
// value 1837.5 comes out as 1840, while the sections stay at 30. A size of 10 leaves nine
// characters and the terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalTopologyTest,
    ::testing::Values(
        TopologyCase{"Computed48k", "fiir", 48000, 64, velumo_io::Result_kOk,
                     "NbrOfFIRTaps=1000;NbrOfIIRSections=30"},
        TopologyCase{"Computed96k", "FIIR", 96000, 64, velumo_io::Result_kOk,
                     "NbrOfFIRTaps=2000;NbrOfIIRSections=30"},
        TopologyCase{"FromTheSetting", "FIIR", 44100, 64, velumo_io::Result_kOk,
                     "NbrOfFIRTaps=512;NbrOfIIRSections=10"},
        TopologyCase{"RateMissingInTheSetting", "FIIR", 88200, 64, velumo_io::Result_kOk,
                     "NbrOfFIRTaps=1840;NbrOfIIRSections=30"},
        TopologyCase{"BufferTooSmall", "FIIR", 48000, 10, velumo_io::Result_kBufferTooSmall, "NbrOfFIRT"},
        TopologyCase{"OtherTopology", "FIR", 48000, 64, velumo_io::Result_kTopologyNotSupported, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorTextCase
{
    const char* name;
    bool withError;
    // Must stay below 48, the length of the test's buffer, because the byte at this index is read
    // as a guard.
    unsigned size;
    EResult result;
    const char* text;
};

class LocalErrorTextTest : public LocalPluginTest, public ::testing::WithParamInterface<ErrorTextCase>
{
};

// "Device is not streaming" has 23 characters.
TEST_P(LocalErrorTextTest, LastErrorMessageFillsTheBuffer)
{
    const auto& c = GetParam();
    auto* quad = device(1);
    if (c.withError)
    {
        // Both playStimulus overloads fail without a stream. The message is expected once, so a
        // second error does not append to the first.
        const unsigned channel[] = {0};
        quad->playStimulus(velumo_io::Device::kNoise, channel, 1, nullptr);
        const float one = 1.0f;
        quad->playStimulus(&one, 1, channel, 1, nullptr);
    }
    char buffer[48];
    // With no zero bytes in the buffer beforehand, the terminator found by the text comparison
    // must come from the call itself.
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    EXPECT_EQ(quad->getLastErrorMessage(buffer, c.size), c.result);
    // The no-error case is left out, since its buffer need not hold a terminated string.
    if (c.result == velumo_io::Result_kOk || c.result == velumo_io::Result_kBufferTooSmall)
    {
        EXPECT_STREQ(buffer, c.text);
    }
    EXPECT_EQ(buffer[c.size], 'x'); // nothing written past the buffer
}

// The 23 characters and their terminator need 24 bytes, so 24 is the smallest size that succeeds.
// With 23, the text loses its last letter and is still terminated.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalErrorTextTest,
    ::testing::Values(ErrorTextCase{"NoError", false, 40, velumo_io::Result_kNoErrors, ""},
                      ErrorTextCase{"Roomy", true, 40, velumo_io::Result_kOk, "Device is not streaming"},
                      ErrorTextCase{"ExactFit", true, 24, velumo_io::Result_kOk, "Device is not streaming"},
                      ErrorTextCase{"OneShort", true, 23, velumo_io::Result_kBufferTooSmall,
                                    "Device is not streamin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalPluginTest, NullErrorBufferAndStopWithoutStream)
{
    auto* quad = device(1);
    // No error has occurred either, so the null check must come before the answer
    // Result_kNoErrors.
    EXPECT_EQ(quad->getLastErrorMessage(nullptr, 10), velumo_io::Result_kParameterNull);
    EXPECT_TRUE(quad->stop());
    EXPECT_EQ(quad->queryStimulusLatency(), 0.0);
    // Quad Out is scripted with a control panel and Speakers is not, which decides between the two
    // results.
    EXPECT_EQ(quad->getDeviceSettingsPanel(nullptr), velumo_io::Result_kOk);
    EXPECT_EQ(device(0)->getDeviceSettingsPanel(nullptr), velumo_io::Result_kNotImplemented);
}

// Null is a regular answer of this function, so its callers have to cope with having no local
// plug-in.
TEST(LocalPluginSwitchTest, TheBuildCreatesNoLocalPlugin)
{
    EXPECT_EQ(createLocalAudioPlugin(), nullptr);
}

/** What the process writes on stderr (file descriptor 2) while it lives. */
class StderrCapture
{
public:
    // Redirects the descriptor, not the stream, so output that a library writes straight to
    // descriptor 2 is caught as well.
    StderrCapture() : file(std::tmpfile()), saved(::dup(2))
    {
        // Text buffered before this point still goes to the old target and does not count as
        // captured.
        std::fflush(stderr);
        ::dup2(::fileno(file), 2);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file);
    }
    // Ends the capture: stderr is restored first, so whatever is written after this call is not in
    // the file.
    std::string text()
    {
        restore();
        std::string all;
        // The redirected descriptor shares its file offset with the stream, so after the writes
        // the position is at the end.
        std::rewind(file);
        // c is an int so that EOF stays distinct from every byte value.
        for (int c; (c = std::fgetc(file)) != EOF;)
            all += static_cast<char>(c);
        return all;
    }

private:
    void restore()
    {
        // Runs from both text() and the destructor; only the first call may switch the descriptor
        // back and close the copy.
        if (saved < 0)
            return;
        // Must come before the switch, or buffered text would reach the terminal and be missing
        // from the file.
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    std::FILE* file;
    // Copy of the original stderr descriptor; -1 once it has been restored.
    int saved;
};

// With no JACK server running, looking for the system's devices (as every device scan and every
// capture device list does) leaves the terminal to the application: what the JACK library says
// about it goes to the log.
TEST(SystemDeviceTypes, WithoutAJackServerTheJackLibrarySpeaksOnlyToTheLog)
{
    // The process number makes it unlikely that a running server has this name.
    const auto server = "velumo-absent-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    hosttest::LogCapture log;
    StderrCapture terminal;
    {
        // The inner scope destroys the device types before the text is read, so anything printed
        // during their destruction is checked too.
        auto types = JuceAudioDevicePlugin::systemDeviceTypes();
        for (auto& type : types)
            type->scanForDevices();
    }
    const auto printed = terminal.text();
    ::unsetenv("JACK_DEFAULT_SERVER");
    EXPECT_EQ(printed.find("Cannot connect to server"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("jack server"), std::string::npos) << printed;
    // The message must turn up in the log, so the test also fails if it is merely swallowed.
    EXPECT_TRUE(log.contains("JACK: Cannot connect to server")) << log.all();
}

} // namespace
} // namespace velumo::test

namespace velumo::test
{
namespace
{
/** Counts the stimulus callbacks without touching the heap. */
struct CountingCallback : velumo_io::IStimulusCallback
{
    void stimulusStarted(unsigned int) override { ++started; }
    void stimulusFinished(unsigned int) override { ++finished; }
    void stimulusCompleted() override { ++completed; }
    // Plain counters need no heap, unlike the strings of StimulusJournal, and being atomic they
    // can be read from another thread.
    std::atomic<int> started{0}, finished{0}, completed{0};
};

TEST_F(LocalPluginTest, TheAudioThreadAllocatesNothing)
{
    auto* speakers = device(0);
    const int channels[] = {1, 0};
    ASSERT_EQ(speakers->start(48000, channels, 2, nullptr), velumo_io::Result_kOk);
    auto* fake = type->findDevice("Speakers");
    // Everything the test itself allocates, such as this buffer, is made before the counter
    // exists.
    std::vector<float> stimulus(5000, 0.1f);
    CountingCallback callback;
    const unsigned play[] = {0, 1};
    ASSERT_EQ(speakers->playStimulus(stimulus.data(), 5000, play, 2, &callback), velumo_io::Result_kOk);
    speakers->setMasterVolume(0.8f);
    {
        AllocationCounter allocations;
        // 8 blocks give 15360 samples and the two channels take 10000, so the last 5360 cover the
        // idle path after completion.
        fake->pumpBlocks(8); // 1920-sample blocks: both channels, the completion, then noise only
        EXPECT_EQ(allocations.getCount(), 0);
    }
    EXPECT_EQ(callback.finished.load(), 2);
    EXPECT_EQ(callback.completed.load(), 1);
}
} // namespace
} // namespace velumo::test
