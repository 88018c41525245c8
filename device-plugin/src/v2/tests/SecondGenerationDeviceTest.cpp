// The second-generation device against the simulated endpoint device over loopback: creation and
// the answers read from it, every operation and what reaches the device, the filter download and
// discard, and each operation under the device's faults.
#include "DeviceFactories.h"
#include "PluginSettings.h"
#include "v2/FIIRSourceImpl.h"
#include "v2/WireValues.h"

#include "ParseString.h"
#include "TopologyImpl.h"

#include "tests/LastErrorReading.h"
#include "tests/PluginLogLines.h"

#include "EndpointDeviceTestSupport.h"

#include <endpoint_simulator.h>
#include <grpc_exception.h>
#include <raw_endpoint_server.h>

#include <velumo_io/FilterSet.h>
#include <velumo_io/IProgressCallback.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <tuple>

using velumo::endpoint_sim::DeviceConfig;
using velumo::endpoint_sim::EndpointSimulator;
using velumo::endpoint_sim::Fault;
using namespace velumo_io;
using endpoint_device_test::lastError;
using endpoint_device_test::SettingsFile;
using endpoint_device_test::smallSet;
namespace ep = ovi::endpoint;

namespace
{
namespace fs = std::filesystem;

// HALVEX_TOPOLOGY_TEST_DIR comes from the build. The tests below rely on what this reference file
// holds: the name "Reference room", two channels (the first called "Left") and FIIR coefficients
// at 48 and 96 kHz but none at 44.1 kHz. Changing the file means changing the expected values
// there.
const fs::path kTwoRateSet = fs::path(HALVEX_TOPOLOGY_TEST_DIR) / "reference" / "two_rate_set.xml";

// A file that cannot be opened gives an empty string and no error here, so a wrong path shows up
// in the caller as a set that does not parse. Binary mode keeps the bytes exactly as they are
// stored.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

/** Progress as the host sees it; answers false from the given call on (counted from 1). */
class ProgressLog : public IProgressCallback
{
public:
    // A stopAt of 0 means the host never cancels. With 1 the very first progress call is answered
    // false, with 4 the first three are answered true and the fourth false.
    explicit ProgressLog(int stopAt = 0) : stopAt(stopAt) {}
    bool message(const char* text, int length) override
    {
        // The text is copied by its given length, so it need not be terminated and may go away
        // after the call.
        messages.emplace_back(text, std::size_t(length));
        return true;
    }
    bool progress(float fraction) override
    {
        // The fraction is stored before the answer is worked out, so the log also holds the one
        // that was refused: with stopAt 2 a cancelled operation leaves two entries. A third entry
        // would mean that the operation went on after the host had said stop.
        fractions.push_back(fraction);
        return stopAt == 0 || int(fractions.size()) < stopAt;
    }
    std::vector<std::string> messages;
    std::vector<float> fractions;
    int stopAt;
};

// Holds one simulated device and one session to it. The usual course is start() with a changed
// configuration, or none for the defaults, then open(), then the operation, then a look at the
// simulator's state or calls. The members are public because the rows of OperationFault reach them
// through a reference to the fixture, from outside the class.
class SecondGenerationDevice : public ::testing::Test
{
public:
    // Takes the configuration by value, so a test can change its own copy and start again with it.
    // A second start replaces the running simulator, and a session made before still belongs to
    // the old one until open() or create() gives a new session.
    void start(DeviceConfig config = velumo::endpoint_sim::defaultDeviceConfig())
    {
        simulator = std::make_unique<EndpointSimulator>(std::move(config));
        simulator->start();
    }
    // Returns the new session without storing it and lets the factory's exception through, which
    // the creation fault tests depend on. A simulator must have been started before, since its
    // host and port are read here.
    std::unique_ptr<ovrinio::DeviceSession> create(const SettingsFile& settings = SettingsFile())
    {
        return ovrinio::v2::createDevice(simulator->host(), unsigned(simulator->port()), settings.get());
    }
    // Starts a default device unless the test has already started its own. The calls made by the
    // creation are cleared, so whatever a test then finds in calls() was caused by the operation
    // it ran. The reference is good until session is replaced or reset.
    Device2& open()
    {
        if (!simulator)
            start();
        session = create();
        simulator->clearCalls();
        return *session->device();
    }
    // Gives the serialized requests of one method in the order they arrived. A message whose
    // fields all hold their defaults appears as an empty string, so the number of entries counts
    // the calls even where nothing was put on the wire.
    std::vector<std::string> requestsOf(const std::string& method) const
    {
        std::vector<std::string> bytes;
        for (const auto& call : simulator->calls())
            if (call.method == method)
                bytes.push_back(call.requestBytes);
        return bytes;
    }
    // Null means that the slot has no set at this index, which the tests use to show that a list
    // has ended or is empty. The lookup goes through the session member, so a device made in
    // another way must be stored there first.
    FilterSet* setAt(unsigned slot, unsigned index) const
    {
        FilterSet* set = nullptr;
        return session->device()->enumFilterSets(slot, index, &set) ? set : nullptr;
    }

    // The order of these two members matters: members are destroyed in reverse, so the session
    // goes first, while the device it talks to is still running.
    std::unique_ptr<EndpointSimulator> simulator;
    std::unique_ptr<ovrinio::DeviceSession> session;
};

// ---------------------------------------------------------------------------------------------
// Creation and what it reads

TEST_F(SecondGenerationDevice, CreationReadsTheDeviceOnceAndAnswersFromIt)
{
    start();
    session = create();
    const Device2& device = *session->device();
    // The full order of the calls is checked. GetSpeakerInfo comes once for each of the three
    // speakers, and the sweep and noise calls alternate, two of each. GetMicGainInfo is absent
    // because this device has no microphone.
    EXPECT_EQ(simulator->methodNames(),
              (std::vector<std::string>{"GetDeviceInfo", "GetSpeakerInfo", "GetSpeakerInfo", "GetSpeakerInfo",
                                        "GetSpeakerGainInfo", "GetStimuliGainInfo", "GetStimuliInfo",
                                        "GetLogSweepInfo", "GetPinkNoiseInfo", "GetLogSweepInfo",
                                        "GetPinkNoiseInfo", "GetStreamingInfo"}));
    // Emptied here so that the last check of this test can show that none of the queries in
    // between went to the device.
    simulator->clearCalls();

    EXPECT_STREQ(device.name(), "Halvex|Endpoint Simulator");
    EXPECT_EQ(device.getCapabilities(), 0x10u);
    EXPECT_EQ(device.maxNoOfInputChannels(), 0u);
    ASSERT_EQ(device.maxNoOfOutputChannels(), 3u);
    char name[32] = {};
    for (const auto& [index, expected] :
         std::vector<std::pair<unsigned, std::string>>{{0, "Left"}, {1, "Right"}, {2, "Sub#SUB"}})
    {
        ASSERT_EQ(device.getOutputChannelName(index, name, sizeof name), Result_kOk);
        EXPECT_EQ(std::string(name), expected);
    }
    EXPECT_EQ(device.getOutputChannelName(3, name, sizeof name), Result_kIndexOutOfRange);
    // Three bytes hold "Le" and the terminator. The name is cut to fit and still terminated, and
    // the result tells the host that it is not whole.
    EXPECT_EQ(device.getOutputChannelName(0, name, 3), Result_kBufferTooSmall);
    EXPECT_STREQ(name, "Le");

    unsigned rate = 0;
    std::vector<unsigned> rates;
    // The host finds the number of rates by asking for rising indices until the answer is false,
    // so the device must refuse the first index past its list or this loop would not end.
    for (unsigned i = 0; device.enumerateSamplerates(i, &rate); ++i)
        rates.push_back(rate);
    EXPECT_EQ(rates, (std::vector<unsigned>{44100, 48000}));
    EXPECT_EQ(device.defaultSamplerate(), 48000u);
    EXPECT_EQ(device.getNumberOfSlots(), 2u);
    EXPECT_EQ(device.queryStimulusLatency(), 0.0);
    EXPECT_TRUE(device.isConnected());
    EXPECT_EQ(device.getSerialNumber(name, sizeof name), Result_kOk);
    EXPECT_STREQ(name, "SIM-0001");
    EXPECT_FLOAT_EQ(device.getChannelMaxAttenuation(), 60.0f);
    // With no failure so far the last error is an empty text, and reading it counts as a success.
    EXPECT_EQ(device.getLastErrorMessage(name, sizeof name), Result_kOk);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(simulator->calls().empty()) << "answers from what creation read";
}

// One microphone turns the capabilities from 0x10 into 0x11, so bit 0 stands for capture. It also
// adds a call to the creation, the one for the microphone gain range.
TEST_F(SecondGenerationDevice, MicrophonesGiveTheCaptureBit)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    config.mutable_device_info()->set_num_mics(1);
    start(config);
    session = create();
    EXPECT_EQ(session->device()->getCapabilities(), 0x11u);
    EXPECT_THAT(simulator->methodNames(), ::testing::Contains("GetMicGainInfo"));
}

/** The stimulus rates a device reports, and the default rate the device then offers. */
struct RateCase
{
    // Rates as the device reports them, in floating point and in no particular order. They may lie
    // beside a whole number, and the same rate may occur in both lists.
    std::vector<float> sweepRates;
    std::vector<float> noiseRates;
    std::vector<unsigned> rates;
    // Expected to be 0 when the device has no stimulus at all and so offers no rate.
    unsigned defaultRate;
};

class SampleRates : public SecondGenerationDevice, public ::testing::WithParamInterface<RateCase>
{
};

TEST_P(SampleRates, AreRoundedSortedAndDistinct)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    // The default stimuli are removed from both places, the variant descriptions and the list that
    // names them, so that the rates of the case are the only ones the device can report.
    config.clear_log_sweeps();
    config.clear_pink_noises();
    config.mutable_stimuli()->clear_stimuli();
    // One counter runs through sweeps and noises, so no two stimuli share a variant number. Each
    // description and its entry in the list get the same number, which is how the two are matched.
    int variant = 0;
    for (const float rate : GetParam().sweepRates)
    {
        auto& sweep = *config.add_log_sweeps();
        sweep.set_variant(variant);
        sweep.set_samplerate(rate);
        auto& entry = *config.mutable_stimuli()->add_stimuli();
        entry.set_type(ep::LOG_SWEEP_STIMULUS);
        entry.set_variant(variant++);
    }
    for (const float rate : GetParam().noiseRates)
    {
        auto& noise = *config.add_pink_noises();
        noise.set_variant(variant);
        noise.set_samplerate(rate);
        auto& entry = *config.mutable_stimuli()->add_stimuli();
        entry.set_type(ep::PINK_NOISE_STIMULUS);
        entry.set_variant(variant++);
    }
    start(config);
    auto& device = open();
    std::vector<unsigned> rates;
    unsigned rate = 0;
    for (unsigned i = 0; device.enumerateSamplerates(i, &rate); ++i)
        rates.push_back(rate);
    EXPECT_EQ(rates, GetParam().rates);
    EXPECT_EQ(device.defaultSamplerate(), GetParam().defaultRate);
}

// In the first row 48000 comes from both lists and is offered once, and 44100 is sorted before it.
// In the second 47999.6 is rounded to 48000. The default is 48000 where that is offered, even with
// a lower rate present. In the fourth row 46000 and 50000 are both 2000 Hz away from 48000 and the
// lower one is the default.
INSTANTIATE_TEST_SUITE_P(Devices, SampleRates,
                         ::testing::Values(RateCase{{48000.0f, 44100.0f}, {48000.0f}, {44100, 48000}, 48000},
                                           RateCase{{47999.6f}, {96000.0f}, {48000, 96000}, 48000},
                                           RateCase{{44100.0f, 96000.0f}, {}, {44100, 96000}, 44100},
                                           RateCase{{50000.0f}, {46000.0f}, {46000, 50000}, 46000},
                                           RateCase{{}, {}, {}, 0}));

/** Every call of the creation, failed by the device: the factory throws the device's status. */
class CreationFaults : public SecondGenerationDevice, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(CreationFaults, AreThrownWithTheDevicesMessageAndCode)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    // Without a microphone the creation does not ask for the microphone gain range, and the
    // GetMicGainInfo case would end without an exception.
    config.mutable_device_info()->set_num_mics(1);
    start(config);
    const std::string method = GetParam();
    simulator->setFault(method, Fault{.code = grpc::StatusCode::INTERNAL, .message = method + " broke"});
    try
    {
        create();
        // Reached when the factory returns in spite of the fault. Without this line such a case
        // would pass, because the checks of the message and the code stand in the handler.
        ADD_FAILURE() << "no exception";
    }
    catch (const ovi::client::grpc_exception& error)
    {
        EXPECT_EQ(std::string(error.what()), method + " broke");
        EXPECT_EQ(error.code(), int(grpc::StatusCode::INTERNAL));
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, CreationFaults,
                         ::testing::Values("GetDeviceInfo", "GetSpeakerInfo", "GetSpeakerGainInfo",
                                           "GetMicGainInfo", "GetStimuliGainInfo", "GetStimuliInfo",
                                           "GetLogSweepInfo", "GetPinkNoiseInfo", "GetStreamingInfo"));

TEST_F(SecondGenerationDevice, AnAbsentDeviceMakesTheFactoryThrow)
{
    start();
    // The port number is taken while the simulator still listens. Once closePort() has run nobody
    // answers there, and the factory must report this with the same exception type as a status
    // sent by a device, so a caller needs one handler for both.
    const auto port = unsigned(simulator->port());
    simulator->closePort();
    SettingsFile settings({{std::string("Timeout"), std::string("500")}});
    EXPECT_THROW(ovrinio::v2::createDevice("127.0.0.1", port, settings.get()), ovi::client::grpc_exception);
}

// ---------------------------------------------------------------------------------------------
// Stimulus and topology texts

TEST_F(SecondGenerationDevice, StimulusParametersComeFromTheMatchingVariant)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    // Several fields of the 48 kHz sweep get values of their own, so the expected text cannot come
    // from the other variant or from fixed defaults. StartFreq and Periods are left as the
    // simulator's configuration has them.
    auto& sweep = *config.mutable_log_sweeps(1); // 48 kHz
    sweep.set_end_freq(24000.0f);
    sweep.set_length(131072);
    sweep.set_silence(24000);
    sweep.set_fade_out_tail_hz(19000.5);
    start(config);
    auto& device = open();

    char text[128] = {};
    const std::string sweepText =
        "StartFreq=20;EndFreq=24000;Length=131072;Silence=24000;Periods=1;FadeOutTailHz=19000.5";
    EXPECT_EQ(device.queryStimulus(Device::kSineLogSweep, 48000, text, sizeof text), Result_kOk);
    EXPECT_EQ(std::string(text), sweepText);
    // The subwoofer level calibration is answered with the text of the logarithmic sweep at the
    // same rate.
    EXPECT_EQ(device.queryStimulus(Device::kSubwooferLevelCal, 48000, text, sizeof text), Result_kOk);
    EXPECT_EQ(std::string(text), sweepText);
    EXPECT_EQ(device.queryStimulus(Device::kNoise, 44100, text, sizeof text), Result_kOk);
    // The length is in samples: 441000 at 44100 Hz are ten seconds.
    EXPECT_STREQ(text, "Length=441000");
    // The result tells two kinds of refusal apart: a known stimulus without a variant at the rate,
    // and a stimulus value the device does not offer at any rate.
    EXPECT_EQ(device.queryStimulus(Device::kSineLogSweep, 96000, text, sizeof text),
              Result_kSamplerateNotSupported);
    EXPECT_EQ(device.queryStimulus(Device::EStimulus(7), 48000, text, sizeof text), Result_kNotImplemented);
    // A null buffer is refused when the host claims that it has 16 bytes, but accepted with size
    // 0, where there is nothing to write.
    EXPECT_EQ(device.queryStimulus(Device::kNoise, 48000, nullptr, 16), Result_kParameterNull);
    EXPECT_EQ(device.queryStimulus(Device::kNoise, 48000, nullptr, 0), Result_kOk);
}

TEST_F(SecondGenerationDevice, ADeviceWithoutNoiseDoesNotOfferIt)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    // The noise is taken out of the descriptions and of the list. The list is then built again
    // from the sweeps that remain, with their own variant numbers, so the device still describes
    // itself consistently.
    config.clear_pink_noises();
    config.mutable_stimuli()->clear_stimuli();
    for (const auto& sweep : config.log_sweeps())
    {
        auto& entry = *config.mutable_stimuli()->add_stimuli();
        entry.set_type(ep::LOG_SWEEP_STIMULUS);
        entry.set_variant(sweep.variant());
    }
    start(config);
    char text[64] = {};
    // The answer is "not implemented" and not "sample rate not supported", because no noise exists
    // at any rate.
    EXPECT_EQ(open().queryStimulus(Device::kNoise, 48000, text, sizeof text), Result_kNotImplemented);
}

TEST_F(SecondGenerationDevice, DualRateCellsGiveTheirTopologyText)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    // The cell refers to its variants by number, so the new OVFIR variant needs the same number 2
    // that is added to the cell here. Without the match the cell would have no answer at 96 kHz.
    config.mutable_cell()->add_filter_variants(2);
    auto& at96k = *config.add_ovfir_variants();
    at96k.set_variant(2);
    at96k.set_samplerate(96000.0f);
    start(config);
    auto& device = open();

    char text[64] = {};
    EXPECT_EQ(device.getTopologyInformation("FIIR", 48000, text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=1000;NbrOfIIRSections=30");
    // The text is 37 characters long. A buffer of 38 bytes takes it with its terminator, and one
    // of 37 bytes loses the last digit, so "30" reads as "3". That cut text looks valid, so a host
    // must go by the result and not by the text.
    EXPECT_EQ(device.getTopologyInformation("FIIR", 96000, text, 38), Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=2000;NbrOfIIRSections=30");
    EXPECT_EQ(device.getTopologyInformation("FIIR", 96000, text, 37), Result_kBufferTooSmall);
    EXPECT_STREQ(text, "NbrOfFIRTaps=2000;NbrOfIIRSections=3");
    EXPECT_EQ(device.getTopologyInformation("FIIR", 32000, text, sizeof text),
              Result_kSamplerateNotSupported);
    EXPECT_EQ(device.getTopologyInformation("FIR", 48000, text, sizeof text), Result_kTopologyNotSupported);
    // Topology names are compared with regard to case, so "fiir" is as unknown as any other name.
    EXPECT_EQ(device.getTopologyInformation("fiir", 48000, text, sizeof text), Result_kTopologyNotSupported);
    EXPECT_EQ(device.getTopologyInformation(nullptr, 48000, text, sizeof text), Result_kParameterNull);
}

TEST_F(SecondGenerationDevice, OtherCellTypesAnswerFromTheirVariants)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    config.mutable_cell()->set_filter_type(ep::FIIR_FILTER);
    // The value 777 is given to one variant, the one at 48 kHz, so finding it in the text proves
    // that the taps were read from the variant that matches both the cell type and the rate.
    config.mutable_fiir_variants(1)->set_num_fir_taps(777);
    start(config);
    char text[64] = {};
    EXPECT_EQ(open().getTopologyInformation("FIIR", 48000, text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=777;NbrOfIIRSections=30");

    // A cell of plain FIR type cannot take a FIIR filter, so the topology is refused although the
    // configuration still describes FIIR variants.
    config.mutable_cell()->set_filter_type(ep::FIR_FILTER);
    start(config);
    EXPECT_EQ(open().getTopologyInformation("FIIR", 48000, text, sizeof text), Result_kTopologyNotSupported);
}

// ---------------------------------------------------------------------------------------------
// Measurement mode, stimuli, slots

TEST_F(SecondGenerationDevice, StartStopAndFilteringSetTheOperationMode)
{
    auto& device = open();
    // Reads the mode from the simulator anew at each use. The order of the five values is gain,
    // delay, filtering, measuring, streaming, as in the vectors compared below.
    const auto mode = [&]
    {
        const auto m = simulator->state().operationMode;
        return std::vector<bool>{m.gain_enabled(), m.delay_enabled(), m.filtering_enabled(),
                                 m.measure_enabled(), m.streaming_enabled()};
    };
    const int channels[] = {2, 0};
    EXPECT_EQ(device.start(96000, channels, 2, nullptr), Result_kSamplerateNotSupported);
    // The device has three speakers, so a count of four is refused. Neither this refusal nor the
    // one for the rate may reach the device, which the next check shows.
    EXPECT_EQ(device.start(48000, channels, 4, nullptr), Result_kNoOfChannelsNotSupported);
    EXPECT_TRUE(simulator->calls().empty());

    // A started measurement runs with all processing off, so that the plain speaker is heard.
    // Stopping turns gain, delay and filtering on together, and setFilteringEnabled switches the
    // same three flags.
    EXPECT_EQ(device.start(48000, channels, 2, nullptr), Result_kOk);
    EXPECT_EQ(mode(), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_FALSE(device.getFilteringEnabled());
    EXPECT_TRUE(device.stop());
    EXPECT_EQ(mode(), (std::vector<bool>{true, true, true, false, false}));
    device.setFilteringEnabled(false);
    EXPECT_EQ(mode(), (std::vector<bool>{false, false, false, false, false}));
    device.setFilteringEnabled(true);
    EXPECT_TRUE(device.getFilteringEnabled());

    simulator->clearCalls();
    // Starting without any channel is allowed, with a null pointer as well, and costs exactly one
    // call.
    EXPECT_EQ(device.start(44100, nullptr, 0, nullptr), Result_kOk);
    EXPECT_EQ(simulator->methodNames(), std::vector<std::string>{"SetOperationMode"});
}

TEST_F(SecondGenerationDevice, StimuliPlayOnTheSpeakersOfTheStartedChannels)
{
    auto& device = open();
    const unsigned position[] = {1};
    // Before start() the device has no sample rate, so even a stimulus it offers cannot be matched
    // to a variant.
    EXPECT_EQ(device.playStimulus(Device::kSineLogSweep, position, 1, nullptr),
              Result_kSamplerateNotSupported)
        << "nothing started: no variant at 0 Hz";
    const float samples[] = {0.0f};
    // Playing samples supplied by the host is not offered, whatever has been started.
    EXPECT_EQ(device.playStimulus(samples, 1, position, 1, nullptr), Result_kNotImplemented);

    // The positions given to playStimulus index this list and are not speaker numbers. Position 1
    // therefore means speaker 2 here.
    const int channels[] = {0, 2};
    ASSERT_EQ(device.start(48000, channels, 2, nullptr), Result_kOk);
    // Speaker 2 exists, but position 2 does not, since two channels were started. The refusal has
    // to come before anything is prepared on the device.
    const unsigned beyond[] = {2};
    EXPECT_EQ(device.playStimulus(Device::kSineLogSweep, beyond, 1, nullptr), Result_kIndexOutOfRange);
    EXPECT_FALSE(simulator->state().preparedStimulus.has_value());

    ASSERT_EQ(device.playStimulus(Device::kSineLogSweep, position, 1, nullptr), Result_kOk);
    const auto state = simulator->state();
    ASSERT_TRUE(state.preparedStimulus.has_value());
    EXPECT_EQ(state.preparedStimulus->stimulus().type(), ep::LOG_SWEEP_STIMULUS);
    EXPECT_EQ(state.preparedStimulus->stimulus().variant(), 2); // the 48 kHz sweep
    EXPECT_THAT(state.preparedStimulus->speaker_idxs(), ::testing::ElementsAre(2));
    EXPECT_TRUE(state.stimulusPlaying);
    EXPECT_TRUE(device.isStimulusPlaying());
    device.stopStimulus();
    EXPECT_FALSE(simulator->state().stimulusPlaying);

    // The speakers are sent in the order of the positions: 1 and 0 become speakers 2 and 0, not a
    // sorted list.
    const unsigned both[] = {1, 0};
    ASSERT_EQ(device.playStimulus(Device::kNoise, both, 2, nullptr), Result_kOk);
    EXPECT_EQ(simulator->state().preparedStimulus->stimulus().type(), ep::PINK_NOISE_STIMULUS);
    EXPECT_THAT(simulator->state().preparedStimulus->speaker_idxs(), ::testing::ElementsAre(2, 0));
}

TEST_F(SecondGenerationDevice, TheActiveSlotIsTheDevices)
{
    auto& device = open();
    EXPECT_TRUE(device.setActiveSlot(1));
    EXPECT_EQ(simulator->state().activeSlot, 1);
    EXPECT_EQ(device.getActiveSlot(), 1u);
    // The device has the slots 0 and 1. A refused change leaves the earlier choice in force, which
    // the last check of this test reads back.
    EXPECT_FALSE(device.setActiveSlot(2));
    EXPECT_EQ(lastError(device), "no filter slot 2");
    EXPECT_EQ(device.getActiveSlot(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Volume and attenuation

TEST_F(SecondGenerationDevice, VolumeMapsOntoTheSpeakerGainRange)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    // The range becomes -60 to 0 dB. Volume maps onto it linearly, so 0.25 gives -60 + 0.25 * 60 =
    // -45 dB and 0.5 gives -30 dB. A range other than the default shows that the limits are taken
    // from the device.
    config.mutable_speaker_gain_range()->set_min_value(-60.0);
    start(config);
    auto& device = open();
    EXPECT_TRUE(device.setMasterVolume(0.25f));
    EXPECT_DOUBLE_EQ(simulator->state().speakerGain, -45.0);
    EXPECT_TRUE(device.setMasterVolume(0.5f));
    char text[16] = {};
    // Reading turns the gain back into a volume, (-30 + 60) / 60 = 0.5, and writes the decibel
    // text beside it. The text is optional: the next call with a null buffer of size 0 gives the
    // same volume.
    EXPECT_FLOAT_EQ(device.getMasterVolume(text, sizeof text), 0.5f);
    EXPECT_STREQ(text, "-30.0 dB");
    EXPECT_FLOAT_EQ(device.getMasterVolume(nullptr, 0), 0.5f);
}

/** Volumes and attenuations outside the device's range, and the gain the device then receives. */
struct ClampCase
{
    // Becomes part of the test's name, so it may hold letters and digits but no spaces.
    const char* label;
    std::function<bool(Device2&)> set;
    // The call expected to carry the gain. The test also picks the message type for reading the
    // request by this name.
    const char* method;
    double sentGain;
    // Whether the host's value had to be changed, which must leave one warning in the log. A value
    // inside the range must leave none.
    bool warns;
};

class Clamping : public SecondGenerationDevice, public ::testing::WithParamInterface<ClampCase>
{
};

TEST_P(Clamping, KeepsTheValueInsideTheDevicesRange)
{
    auto& device = open();
    // Set up after open(), so that log lines written while the device was created do not count.
    PluginLogLines warnings;
    EXPECT_TRUE(GetParam().set(device));
    EXPECT_EQ(warnings.lines().size(), GetParam().warns ? 1u : 0u);
    // The size check above does not end the test when it fails, so the list is tested for being
    // empty before its first line is read.
    if (GetParam().warns && !warnings.lines().empty())
    {
        EXPECT_THAT(warnings.lines().front(), ::testing::HasSubstr("is outside"));
    }
    const auto sent = requestsOf(GetParam().method);
    ASSERT_EQ(sent.size(), 1u);
    double gain = 0.0;
    // The bytes do not say which message they are, so the type has to be chosen here. A gain of
    // zero is left out of the request and reads back as 0.0, which is the value those rows expect.
    if (std::string(GetParam().method) == "SetSpeakerGain")
    {
        ep::Gain request;
        ASSERT_TRUE(request.ParseFromString(sent[0]));
        gain = request.gain();
    }
    else
    {
        ep::StimuliGain request;
        ASSERT_TRUE(request.ParseFromString(sent[0]));
        gain = request.gain();
    }
    EXPECT_EQ(gain, GetParam().sentGain);
}

// The default ranges are -80 to 0 dB for the speaker gain and 0 to 60 dB for the attenuation.
// Volume 1.5 is held at 1 and sent as 0 dB, and -2 is held at 0 and sent as -80 dB. Attenuation
// 100 is held at 60 and sent as -60 dB, and -5 is held at 0. The row inside the range makes sure
// that an ordinary value passes unchanged and without a warning.
INSTANTIATE_TEST_SUITE_P(
    Values, Clamping,
    ::testing::Values(ClampCase{"VolumeAboveOne", [](Device2& d) { return d.setMasterVolume(1.5f); },
                                "SetSpeakerGain", 0.0, true},
                      ClampCase{"VolumeBelowZero", [](Device2& d) { return d.setMasterVolume(-2.0f); },
                                "SetSpeakerGain", -80.0, true},
                      ClampCase{"AttenuationInRange",
                                [](Device2& d) { return d.setChannelAttenuation(2, 6.0f); }, "SetStimuliGain",
                                -6.0, false},
                      ClampCase{"AttenuationBeyondTheMaximum",
                                [](Device2& d) { return d.setChannelAttenuation(1, 100.0f); },
                                "SetStimuliGain", -60.0, true},
                      ClampCase{"NegativeAttenuation",
                                [](Device2& d) { return d.setChannelAttenuation(1, -5.0f); },
                                "SetStimuliGain", 0.0, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SecondGenerationDevice, AttenuationIsTheNegatedStimulusGain)
{
    auto& device = open();
    EXPECT_TRUE(device.setChannelAttenuation(2, 6.0f));
    // The device knows gains and the host knows attenuations, so 6 dB is stored as -6 dB, and the
    // sign is turned back when it is read.
    EXPECT_DOUBLE_EQ(simulator->state().stimuliGains[2], -6.0);
    EXPECT_FLOAT_EQ(device.getChannelAttenuation(2), 6.0f);
    // Speakers are numbered from 0 to 2 here. An unknown one is an error and is not moved to the
    // nearest valid number, unlike a level outside its range.
    EXPECT_FALSE(device.setChannelAttenuation(3, 6.0f));
    EXPECT_EQ(lastError(device), "no speaker 3");
    // NaN compares false with both ends of a range, so it cannot be brought inside one as other
    // values are. It has to be refused instead.
    EXPECT_FALSE(device.setMasterVolume(std::nanf("")));
    EXPECT_FALSE(device.setChannelAttenuation(0, std::nanf("")));
    EXPECT_EQ(requestsOf("SetSpeakerGain").size(), 0u) << "nothing sent for a value that is not a number";
}

// A zero gain travels as no field at all, whatever the sign of the zero.
TEST_F(SecondGenerationDevice, NegativeZeroNeverReachesTheWire)
{
    auto& device = open();
    ASSERT_TRUE(device.setChannelAttenuation(1, 0.0f)); // gain -0.0
    // The two bytes are field 1 with the value 1, the speaker index. No gain field follows. The
    // length is passed explicitly so that the string is compared as raw bytes.
    EXPECT_EQ(requestsOf("SetStimuliGain"), std::vector<std::string>{std::string("\x08\x01", 2)});
    ASSERT_TRUE(device.setChannelAttenuation(0, -0.0f));
    // Here the speaker index is 0 as well, so both fields are left out and the whole message is
    // empty.
    EXPECT_EQ(requestsOf("SetStimuliGain").back(), std::string());

    // The sign bit is tested because -0.0 == 0.0 is true, so an ordinary comparison would pass
    // even if the sign had been kept.
    EXPECT_EQ(std::signbit(ovrinio::v2::wireValue(-0.0)), false);
    EXPECT_EQ(std::signbit(ovrinio::v2::wireValue(-0.0f)), false);
    EXPECT_EQ(ovrinio::v2::wireValue(-1.5f), -1.5f);
    EXPECT_TRUE(std::isnan(ovrinio::v2::wireValue(std::nan(""))));
}

// ---------------------------------------------------------------------------------------------
// Filter sets

TEST_F(SecondGenerationDevice, RecordingAFilterSetChecksSlotTextAndChannels)
{
    auto& device = open();
    const auto front = smallSet("Front", {1, 2});
    const auto rear = smallSet("Rear", {3});
    // Both ways of loading check the slot and must give the same text. The calls below for slot 1
    // use the same kind of set, so the slot number alone is what is refused here.
    EXPECT_EQ(device.loadFilterSetFromXML(2, front.c_str(), unsigned(front.size())), Result_kFailed);
    EXPECT_EQ(lastError(device), "Filter slot 2 does not exist: the device has 2 slots");
    EXPECT_EQ(device.loadFilterSetFromXMLWithProgress(2, front.c_str(), unsigned(front.size()), nullptr),
              Result_kFailed);
    EXPECT_EQ(lastError(device), "Filter slot 2 does not exist: the device has 2 slots");
    // The 12 bytes end inside the second tag, so the text is not well-formed. A null text is told
    // apart from this with a result of its own.
    EXPECT_EQ(device.loadFilterSetFromXML(1, "<Ovrin><Mera", 12), Result_kParsingFailed);
    EXPECT_EQ(device.loadFilterSetFromXML(1, nullptr, 0), Result_kParameterNull);
    ASSERT_EQ(device.loadFilterSetFromXML(1, front.c_str(), unsigned(front.size())), Result_kOk);
    // One slot can hold several sets as long as no channel occurs twice. Front has the channels 1
    // and 2 and Rear has 3, so both are kept. Overlap uses channel 2 again and is refused.
    ASSERT_EQ(device.loadFilterSetFromXML(1, rear.c_str(), unsigned(rear.size())), Result_kOk);
    const auto overlap = smallSet("Overlap", {2});
    EXPECT_EQ(device.loadFilterSetFromXML(1, overlap.c_str(), unsigned(overlap.size())),
              Result_kChannelOverlap);
    ASSERT_NE(setAt(1, 0), nullptr);
    EXPECT_STREQ(setAt(1, 0)->name(), "Front");
    EXPECT_STREQ(setAt(1, 1)->name(), "Rear");
    // The refused set has left no entry behind, and slot 0 was not touched by what was recorded
    // for slot 1.
    EXPECT_EQ(setAt(1, 2), nullptr);
    EXPECT_EQ(setAt(0, 0), nullptr);
    EXPECT_TRUE(simulator->calls().empty()) << "recording sends nothing";
}

TEST_F(SecondGenerationDevice, TheHostsTextIsReadWithinItsLength)
{
    auto& device = open();
    const auto xml = smallSet("Unterminated", {1});
    // The vector ends with the last character of the text, so a reader that looked for a
    // terminator would run past the end of the buffer.
    const std::vector<char> bytes(xml.begin(), xml.end()); // no terminator behind the text
    EXPECT_EQ(device.loadFilterSetFromXML(0, bytes.data(), unsigned(bytes.size())), Result_kOk);
    // Half of a valid text must fail to parse although the rest follows directly in memory. This
    // shows that the given length is what ends the text.
    EXPECT_EQ(device.loadFilterSetFromXML(1, xml.c_str(), unsigned(xml.size() / 2)), Result_kParsingFailed);
}

TEST_F(SecondGenerationDevice, DownloadFillsTheSlotAndDiscardEmptiesIt)
{
    auto& device = open();
    const auto xml = readFile(kTwoRateSet);
    ProgressLog progress;
    // The variant with progress transfers the set to the device, while plain loadFilterSetFromXML
    // just records it. It does so even when the progress pointer is null, as other tests use it.
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              Result_kOk)
        << lastError(device);
    ASSERT_FALSE(progress.fractions.empty());
    EXPECT_EQ(progress.fractions.front(), 0.0f);
    EXPECT_EQ(progress.fractions.back(), 1.0f);
    // The fractions come from several stages, preparing the channels and then the device's own
    // stream, and must join into one sequence that never runs backwards.
    EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));

    auto state = simulator->state();
    ASSERT_TRUE(state.slots.contains(1));
    const auto& slot = state.slots.at(1);
    EXPECT_EQ(slot.slotInfo.name(), "Reference room");
    EXPECT_EQ(slot.slotInfo.filter_type_name(), "FIIR");
    EXPECT_EQ(slot.slotInfo.num_inputs(), 2);
    // A cell is addressed by input and output. A filter for one channel lies where the two are
    // equal, so two channels fill (0,0) and (1,1).
    for (const int cell : {0, 1})
    {
        ASSERT_TRUE(slot.cells.contains({cell, cell}));
        EXPECT_EQ(slot.cells.at({cell, cell}).ovfirs.size(), 2u) << "one per rate of the cell";
    }
    EXPECT_FLOAT_EQ(slot.cells.at({0, 0}).gainDelay->gain_db(), -1.5f);
    FilterSet* recorded = setAt(1, 0);
    ASSERT_NE(recorded, nullptr);
    EXPECT_STREQ(recorded->name(), "Reference room");

    // Cleared so that the calls of the discard can be compared as a complete list.
    simulator->clearCalls();
    ProgressLog discardProgress;
    ASSERT_TRUE(device.discardFilterSetWithProgress(recorded, &discardProgress)) << lastError(device);
    // A transfer that is opened and closed with nothing in between leaves the slot empty, so a
    // discard needs no call of its own.
    EXPECT_EQ(simulator->methodNames(),
              (std::vector<std::string>{"BeginFilterTransfer", "EndFilterTransfer"}));
    EXPECT_EQ(discardProgress.fractions, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_FALSE(simulator->state().slots.contains(1));
    // The set must go from both sides, the device's slot and the list kept for the host, or the
    // host would be shown a filter that no longer runs.
    EXPECT_EQ(setAt(1, 0), nullptr);
}

/** A filter set whose channels carry the given numbers, and where the download must put them. */
struct PlacementCase
{
    const char* label;
    std::string xml;
    /** The cells (input = output) filled, or empty when the download is refused. */
    std::vector<int> cells;
    // The number of inputs the slot must report. It follows the highest channel used and not the
    // number of filters: the channels 1 and 4 need 4 inputs for two filters.
    int inputs;
    // The last error expected for a refused set. It is not looked at when cells are expected.
    const char* error;
};

// GoogleTest finds this function by argument lookup and prints the label for a failed case, where
// it would otherwise dump the bytes of the structure.
void PrintTo(const PlacementCase& row, std::ostream* out)
{
    *out << row.label;
}

class Placement : public SecondGenerationDevice, public ::testing::WithParamInterface<PlacementCase>
{
};

// Each filter goes to the cell of its own channel index, whatever its place in the set; channels
// without filters get no cell.
TEST_P(Placement, FollowsTheFiltersChannelIndex)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    *config.add_speakers() = config.speakers(0);
    // The speaker count in the device information is a separate field and has to be raised
    // together with the list of speakers above. The fourth speaker is needed for the rows that use
    // channel 4.
    config.mutable_device_info()->set_num_speakers(4);
    start(config);
    auto& device = open();
    const auto& row = GetParam();
    const auto result =
        device.loadFilterSetFromXMLWithProgress(0, row.xml.c_str(), unsigned(row.xml.size()), nullptr);
    // No cells in a row means that the set must be refused. The check comes before any call, so a
    // bad set cannot leave a transfer half open.
    if (row.cells.empty())
    {
        EXPECT_EQ(result, Result_kFailed);
        EXPECT_EQ(lastError(device), row.error);
        EXPECT_TRUE(simulator->calls().empty()) << "refused before anything is sent";
        return;
    }
    ASSERT_EQ(result, Result_kOk) << lastError(device);
    const auto state = simulator->state();
    ASSERT_TRUE(state.slots.contains(0));
    const auto& slot = state.slots.at(0);
    EXPECT_EQ(slot.slotInfo.num_inputs(), row.inputs);
    // The cells are collected from the device and compared as one list, so a filter in a wrong
    // cell and an extra cell for a channel without a filter both fail the test.
    std::vector<int> filled;
    for (const auto& [cell, content] : slot.cells)
    {
        EXPECT_EQ(cell.first, cell.second);
        EXPECT_TRUE(content.gainDelay.has_value()) << "cell " << cell.first;
        EXPECT_EQ(content.ovfirs.size(), 2u) << "cell " << cell.first;
        filled.push_back(cell.first);
    }
    EXPECT_EQ(filled, row.cells);
}

// A set that is well-formed except that its channel has no Number attribute. The smallSet helper
// writes a number for every channel and cannot make such a text.
std::string setWithoutNumber()
{
    return "<Ovrin><Mera ProjectName=\"Loose\" Technology=\"FIR\" ChannelCount=\"1\"><Channel "
           "Name=\"Nowhere\">"
           "<Coefficients Topology=\"FIR\" Fs=\"48000\"><FIR NbrOfTaps=\"1\"><taps>[1 ]</taps></FIR>"
           "</Coefficients></Channel></Mera></Ovrin>";
}

// The numbers in a set count from 1 and the cells from 0, so the channels 3 and 4 fill the cells 2
// and 3. For {2, 1} the filled cells are 0 and 1 in spite of the order in the set. The last two
// rows are refused because a filter would have no cell of its own.
INSTANTIATE_TEST_SUITE_P(
    Sets, Placement,
    ::testing::Values(
        PlacementCase{"RearPair", smallSet("Rear", {3, 4}), {2, 3}, 4, ""},
        PlacementCase{"OutOfOrder", smallSet("Swapped", {2, 1}), {0, 1}, 2, ""},
        PlacementCase{"Gap", smallSet("Gap", {1, 4}), {0, 3}, 4, ""},
        PlacementCase{"TwoFiltersForOneChannel",
                      smallSet("Twice", {2, 2}),
                      {},
                      0,
                      "the filter set holds two filters for channel 2"},
        PlacementCase{
            "NoChannelNumber", setWithoutNumber(), {}, 0, "filter 'Nowhere' has no channel number"}),
    [](const auto& info) { return std::string(info.param.label); });

// The gain and delay of each filter reach the input of its own channel.
TEST_F(SecondGenerationDevice, GainAndDelayFollowTheChannel)
{
    auto& device = open();
    // The third channel stands first in the text and the gains differ. If gain were assigned by
    // place in the set, -6 dB would end up at input 0.
    const auto xml = "<Ovrin><Mera ProjectName=\"Mixed\" Technology=\"FIR\" ChannelCount=\"2\">"
                     "<Channel Name=\"Sub\" Number=\"3\" GaindB=\"-6\"><Coefficients Topology=\"FIR\" "
                     "Fs=\"48000\"><FIR NbrOfTaps=\"1\"><taps>[1 ]</taps></FIR></Coefficients></Channel>"
                     "<Channel Name=\"Left\" Number=\"1\" GaindB=\"-1\"><Coefficients Topology=\"FIR\" "
                     "Fs=\"48000\"><FIR NbrOfTaps=\"1\"><taps>[1 ]</taps></FIR></Coefficients></Channel>"
                     "</Mera></Ovrin>";
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(0, xml, unsigned(std::strlen(xml)), nullptr),
              Result_kOk)
        << lastError(device);
    const auto cells = simulator->state().slots.at(0).cells;
    ASSERT_TRUE(cells.contains({2, 2}));
    ASSERT_TRUE(cells.contains({0, 0}));
    // Channel 2 has no filter in the set, so its cell must not be filled, although the slot
    // reaches up to channel 3.
    EXPECT_FALSE(cells.contains({1, 1}));
    EXPECT_EQ(cells.at({2, 2}).gainDelay->input_idx(), 2);
    EXPECT_FLOAT_EQ(cells.at({2, 2}).gainDelay->gain_db(), -6.0f);
    EXPECT_FLOAT_EQ(cells.at({0, 0}).gainDelay->gain_db(), -1.0f);
}

// The reason the set's model refuses a rate reaches the host as the device's last error.
TEST_F(SecondGenerationDevice, ARefusedSampleRateSaysWhy)
{
    auto& device = open();
    auto xml = smallSet("Fast", {1, 2});
    // The search runs from the end, so the rate of the second channel is replaced and the first
    // stays valid. The 10 is the length of the text Fs="48000" with its quotes. The error must
    // then name channel 2 and not just the set.
    xml.replace(xml.rfind("Fs=\"48000\""), 10, "Fs=\"800000\"");
    // Both ways of loading parse the text, so both must pass on the same reason.
    for (const bool withProgress : {false, true})
    {
        const auto result =
            withProgress
                ? device.loadFilterSetFromXMLWithProgress(0, xml.c_str(), unsigned(xml.size()), nullptr)
                : device.loadFilterSetFromXML(0, xml.c_str(), unsigned(xml.size()));
        EXPECT_EQ(result, Result_kParsingFailed);
        EXPECT_EQ(lastError(device), "Channel 2: sample rate 800000 Hz is outside 8000 to 768000 Hz");
    }
    EXPECT_EQ(setAt(0, 0), nullptr);
}

TEST_F(SecondGenerationDevice, ADownloadReplacesEverySetOfTheSlot)
{
    auto& device = open();
    const auto front = smallSet("Front", {1});
    const auto rear = smallSet("Rear", {2, 3});
    // Recorded without a transfer. The download that follows has no channel in common with it, so
    // it is not an overlap that removes this set but the download itself, which fills the whole
    // slot.
    ASSERT_EQ(device.loadFilterSetFromXML(1, front.c_str(), unsigned(front.size())), Result_kOk);
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, rear.c_str(), unsigned(rear.size()), nullptr),
              Result_kOk)
        << lastError(device);
    ASSERT_NE(setAt(1, 0), nullptr);
    EXPECT_STREQ(setAt(1, 0)->name(), "Rear");
    EXPECT_EQ(setAt(1, 1), nullptr);
    EXPECT_EQ(simulator->state().slots.at(1).slotInfo.name(), "Rear");
}

TEST_F(SecondGenerationDevice, ADiscardDropsEverySetRecordedForTheSlot)
{
    auto& device = open();
    const auto front = smallSet("Front", {1});
    const auto rear = smallSet("Rear", {2});
    ASSERT_EQ(device.loadFilterSetFromXML(1, front.c_str(), unsigned(front.size())), Result_kOk);
    ASSERT_EQ(device.loadFilterSetFromXML(1, rear.c_str(), unsigned(rear.size())), Result_kOk);
    ASSERT_EQ(device.loadFilterSetFromXML(0, rear.c_str(), unsigned(rear.size())), Result_kOk);
    // The handle of the second set is given, and the first one goes as well: a discard empties the
    // slot, and the list must agree with that.
    ASSERT_TRUE(device.discardFilterSet(setAt(1, 1)));
    EXPECT_EQ(setAt(1, 0), nullptr);
    EXPECT_NE(setAt(0, 0), nullptr) << "other slots keep their sets";

    simulator->clearCalls();
    // This set was made by the test and never recorded, so it belongs to no slot. It must be
    // refused like a null pointer, and without any call, since there is no slot to empty.
    auto stranger = std::make_unique<FilterSetsImpl>("Stranger");
    EXPECT_FALSE(device.discardFilterSet(stranger.get()));
    EXPECT_FALSE(device.discardFilterSet(nullptr));
    EXPECT_TRUE(simulator->calls().empty());
}

// A set taken out of its slot, replaced or discarded, keeps what its handle reads (a listing on
// another thread may still read it, and the host compares the handles it keeps), not its coefficients.
TEST_F(SecondGenerationDevice, ASetTakenOutOfItsSlotKeepsItsHandleButNotItsCoefficients)
{
    auto& device = open();
    // Counts the coefficient sets over all filters. The host's interface does not show them, so
    // the handle is cast to the class behind it.
    const auto coefficientSets = [](FilterSet* set)
    {
        std::size_t count = 0;
        for (const auto& filter : static_cast<FilterSetsImpl*>(set)->filters)
            count += filter->coeffs.size();
        return count;
    };
    const auto front = smallSet("Front", {1, 2});
    const auto rear = smallSet("Rear", {3});
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, front.c_str(), unsigned(front.size()), nullptr),
              Result_kOk)
        << lastError(device);
    // Kept across the next download on purpose. The set behind it is replaced there, and the
    // pointer is read again at the end of the test.
    auto* replaced = setAt(1, 0);
    ASSERT_EQ(coefficientSets(replaced), 2u);
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, rear.c_str(), unsigned(rear.size()), nullptr),
              Result_kOk)
        << lastError(device);
    auto* discarded = setAt(1, 0);
    ASSERT_TRUE(device.discardFilterSet(discarded));
    // Recorded after the other two were taken out. If their memory had been released, this set
    // could be given one of the old addresses, and a host comparing handles would mistake it for
    // the earlier set.
    ASSERT_EQ(device.loadFilterSetFromXML(0, rear.c_str(), unsigned(rear.size())), Result_kOk);

    // Each row holds a handle, the name it must still give and the index of its first channel.
    // Indices count from 0 and the names from 1, so Rear with channel 3 has index 2 and a filter
    // called C3.
    for (const auto& [set, name, channel] :
         {std::tuple{replaced, "Front", 0u}, std::tuple{discarded, "Rear", 2u}})
    {
        EXPECT_STREQ(set->name(), name);
        Filter* filter = nullptr;
        ASSERT_TRUE(set->enumFilters(0, &filter)) << name;
        EXPECT_EQ(filter->getChannelIndex(), channel);
        EXPECT_STREQ(filter->name(), ("C" + std::to_string(channel + 1)).c_str());
        EXPECT_EQ(coefficientSets(set), 0u) << name;
        EXPECT_NE(set, setAt(0, 0)) << "no later set takes the handle of one taken out";
    }
    EXPECT_EQ(coefficientSets(setAt(0, 0)), 1u) << "a set in its slot keeps its coefficients";
}

TEST_F(SecondGenerationDevice, AHostCancelEndsTheDownloadAndRecordsNothing)
{
    auto& device = open();
    const auto xml = smallSet("Front", {1, 2});
    // Refuses the first progress call, which comes before the transfer is opened. The device
    // therefore has nothing to undo, and its list of calls stays empty.
    ProgressLog first(1);
    EXPECT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &first),
              Result_kFailed);
    EXPECT_EQ(lastError(device), "interrupted");
    EXPECT_TRUE(simulator->calls().empty()) << "cancelled before the transfer opened";
    EXPECT_EQ(setAt(1, 0), nullptr);

    // Cancelled while the device streams the end of a transfer that never ends by itself: the
    // call returns at the host's answer, not at the transfer deadline.
    SettingsFile patient({{std::string("FilterTransferTimeout"), std::string("600000")}});
    session = create(patient);
    auto& again = *session->device();
    // The device sends one progress message and then keeps the stream open. The long transfer
    // timeout set above means that only the host's answer can end this call within a reasonable
    // time.
    Fault stalled;
    stalled.streamMessages = 1;
    stalled.neverEnd = true;
    simulator->setFault("EndFilterTransfer", stalled);
    ProgressLog streaming(4); // 0, two channels, then the first streamed fraction
    EXPECT_EQ(again.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &streaming),
              Result_kFailed);
    EXPECT_EQ(lastError(again), "interrupted");
    // No fifth entry may follow the refusal. The fourth lies above 0.5 because the device's own
    // progress takes up the second half of the scale.
    EXPECT_EQ(streaming.fractions.size(), 4u);
    EXPECT_GT(streaming.fractions.back(), 0.5f);
    FilterSet* set = nullptr;
    EXPECT_FALSE(again.enumFilterSets(1, 0, &set));
    // The cells had already been sent when the host cancelled, so this checks that the device did
    // not put the unfinished transfer into the slot.
    EXPECT_FALSE(simulator->state().slots.contains(1));
}

// A device that streams the end of a discard without ever finishing it: the host's cancel ends the
// call at its answer, not at the transfer deadline, and the set stays recorded.
TEST_F(SecondGenerationDevice, AHostCancelEndsADiscardWhileTheDeviceStreams)
{
    start();
    SettingsFile shortDeadline({{std::string("FilterTransferTimeout"), std::string("5000")}});
    session = create(shortDeadline);
    auto& device = *session->device();
    const auto xml = smallSet("Front", {1, 2});
    // The set has to be downloaded before the fault is set, because a download ends with the same
    // EndFilterTransfer call and would be held up by it.
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), nullptr),
              Result_kOk)
        << lastError(device);
    Fault stalled;
    // Far more messages than are needed, so that others follow the one at which the host cancels.
    // Reading any of them would give the log a third entry.
    stalled.streamMessages = 50;
    stalled.neverEnd = true;
    simulator->setFault("EndFilterTransfer", stalled);
    ProgressLog cancelling(2);
    EXPECT_FALSE(device.discardFilterSetWithProgress(setAt(1, 0), &cancelling));
    EXPECT_EQ(lastError(device), "Discard cancelled");
    EXPECT_EQ(cancelling.fractions.size(), 2u) << "nothing read after the host's cancel";
    EXPECT_NE(setAt(1, 0), nullptr) << "the set stays recorded";

    // The device is still usable: without the fault the discard goes through.
    simulator->clearFaults();
    // Never cancels, so this second attempt shows that the cancelled one left no transfer open
    // that would block the next.
    ProgressLog patient;
    EXPECT_TRUE(device.discardFilterSetWithProgress(setAt(1, 0), &patient)) << lastError(device);
    EXPECT_EQ(setAt(1, 0), nullptr);
}

// FIIR cells take the set's own coefficients at each variant's rate: a set without any at one of
// them (this one has 48 kHz only) is refused, naming the filter and the rate, and nothing is kept.
TEST_F(SecondGenerationDevice, AFiirCellRefusesASetWithoutCoefficientsAtItsRate)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    config.mutable_cell()->set_filter_type(ep::FIIR_FILTER);
    start(config);
    auto& device = open();
    // The gain text "-0" gives a negative zero, so the last check of this test also shows that its
    // sign is dropped in the message for gain and delay.
    const auto xml = smallSet("Front", {1, 2}, "-0");
    EXPECT_EQ(device.loadFilterSetFromXMLWithProgress(0, xml.c_str(), unsigned(xml.size()), nullptr),
              Result_kFailed);
    EXPECT_EQ(lastError(device), "the filter set has no FIIR filter for C1 at 44100 Hz");
    EXPECT_EQ(setAt(0, 0), nullptr);
    // The refusal comes after the transfer has begun, since one gain and delay message was already
    // sent. The slot must stay empty all the same.
    EXPECT_FALSE(simulator->state().slots.contains(0));
    // Gain -0 dB, no delay: the first channel's gain and delay message carries no field at all.
    EXPECT_EQ(requestsOf("SetInputGainDelay"), std::vector<std::string>{std::string()});
}

// A set's FIIR filters (176 taps and 4 sections at 48 and 96 kHz) go to FIIR cells as they are when
// the cells' variants take them; a cell of fewer biquads refuses the whole set with the sizes.
TEST_F(SecondGenerationDevice, FiirCellsTakeTheSetsFiltersUpToTheirVariantsSize)
{
    for (const int biquads : {4, 3})
    {
        SCOPED_TRACE(biquads);
        session.reset(); // the session of the last round goes before its device
        auto config = velumo::endpoint_sim::defaultDeviceConfig();
        velumo::endpoint_sim::useFiirCells(config, biquads);
        // The variants are set to the two rates at which the set has coefficients, and to exactly
        // its 176 taps. The number of biquads is then the one thing that differs between the two
        // rounds.
        for (int i = 0; i < config.fiir_variants_size(); ++i)
        {
            config.mutable_fiir_variants(i)->set_samplerate(i == 0 ? 48000.0f : 96000.0f);
            config.mutable_fiir_variants(i)->set_num_fir_taps(176);
        }
        start(config);
        auto& device = open();
        const auto xml = readFile(kTwoRateSet);
        const auto result =
            device.loadFilterSetFromXMLWithProgress(0, xml.c_str(), unsigned(xml.size()), nullptr);
        // Four sections fit a cell of four exactly, so the limit itself is allowed. With three the
        // set is one section too large and is refused as a whole, not shortened.
        if (biquads == 4)
        {
            ASSERT_EQ(result, Result_kOk) << lastError(device);
            const auto state = simulator->state();
            ASSERT_TRUE(state.slots.contains(0));
            ASSERT_EQ(state.slots.at(0).cells.size(), 2u);
            for (const auto& [key, cell] : state.slots.at(0).cells)
            {
                // One filter for each of the two variants, both with the full size of the set's
                // own filter.
                ASSERT_EQ(cell.fiirs.size(), 2u);
                for (const auto& fiir : cell.fiirs)
                {
                    EXPECT_EQ(fiir.iir().biquads_size(), 4);
                    EXPECT_EQ(fiir.fir().fir_taps_size(), 176);
                }
            }
        }
        else
        {
            EXPECT_EQ(result, Result_kFailed);
            EXPECT_EQ(lastError(device),
                      "the FIIR filter of Left at 48000 Hz has 176 FIR taps and 4 IIR sections; "
                      "the device's cell takes 176 and 3");
            EXPECT_FALSE(simulator->state().slots.contains(0));
        }
    }
}

TEST_F(SecondGenerationDevice, FilterSourceReadsTheSetInItsOwnOrder)
{
    FilterSetsImpl set("");
    const auto xml = readFile(kTwoRateSet);
    // The parser returns 0 for success and fills the set passed to it. The source below refers to
    // the same data, so the set is declared before it and outlives it.
    ASSERT_EQ(ovrin::parser::FIIR::ParseXML(xml.c_str(), &set, "Ovrin"), 0);
    const ovrinio::v2::FIIRSourceImpl source(set);
    EXPECT_EQ(source.noOfChannels(), 2u);
    EXPECT_EQ(source.getPhysicalChannelIndex(1), 1u);
    // A response has as many samples as the rate has in one second. It is available at 44100 Hz
    // too, although the set has no FIIR coefficients there.
    EXPECT_EQ(source.getFIRForChannel(0, 44100).size(), 44100);
    EXPECT_EQ(source.getFIRForChannel(0, 48000).size(), 48000);
    EXPECT_FLOAT_EQ(float(source.getMaxGain(0)), 2.5f);
    // A channel beyond the set gives a maximum gain of 0.0 and no exception, unlike
    // getFIIRForChannel below.
    EXPECT_EQ(source.getMaxGain(2), 0.0);
    EXPECT_EQ(source.getChannelName(0), "Left");
    // The set's own FIIR coefficients go to a FIIR cell unchanged; a channel beyond the set or a
    // rate the set has none at is refused with what is missing.
    const auto fiir = source.getFIIRForChannel(0, 48000);
    const auto& stored = set.filters[0]->coeffs.at({48000u, false});
    ASSERT_EQ(fiir.taps.size(), Eigen::Index(stored.taps.size()));
    EXPECT_EQ(fiir.taps[0], stored.taps[0]);
    EXPECT_EQ(fiir.sections.size(), stored.sections.size());
    // A wrong channel and a missing rate throw different types: std::out_of_range is not a
    // std::runtime_error, so a handler for one does not catch the other.
    EXPECT_THROW(source.getFIIRForChannel(5, 48000), std::out_of_range);
    try
    {
        source.getFIIRForChannel(0, 44100);
        ADD_FAILURE() << "no exception for a rate without coefficients";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "the filter set has no FIIR filter for Left at 44100 Hz");
    }
}

namespace
{
/** The second-generation source at one rate, offered as FIR data only, so that the FIIR handler
    converts every channel's response (the handlers ask at rate 0). */
class FirOnlyAtRate : public ovrin::topology::IFIRSource
{
public:
    // Keeps a reference to the source and no copy, so the source must live longer than this
    // object.
    FirOnlyAtRate(const ovrin::topology::IFIRSource& s, unsigned r) : source(s), rate(r) {}
    // The rate asked for is ignored and the fixed one is used, because the handlers ask with 0.
    // The source's reference is passed straight on, so the test below really checks how long the
    // source keeps its responses in place.
    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned) const override
    {
        return source.getFIRForChannel(channel, rate);
    }
    double getMaxGain(unsigned channel) const override { return source.getMaxGain(channel); }
    float getDelay(unsigned channel) const override { return source.getDelay(channel); }
    float getGain(unsigned channel) const override { return source.getGain(channel); }
    unsigned getPhysicalChannelIndex(unsigned channel) const override
    {
        return source.getPhysicalChannelIndex(channel);
    }
    juce::String getChannelName(unsigned channel) const override { return source.getChannelName(channel); }
    unsigned noOfChannels() const override { return source.noOfChannels(); }
    void log(LogLevel level, const juce::String& text) const override { source.log(level, text); }

private:
    const ovrin::topology::IFIRSource& source;
    const unsigned rate;
};
} // namespace

// The FIIR handler takes every channel's response before its pool converts them: each must still be
// that channel's response when its conversion runs.
TEST_F(SecondGenerationDevice, FilterSourceResponsesStayPutWhileOthersAreAskedFor)
{
    FilterSetsImpl set("");
    const auto xml = readFile(kTwoRateSet);
    ASSERT_EQ(ovrin::parser::FIIR::ParseXML(xml.c_str(), &set, "Ovrin"), 0);
    const ovrinio::v2::FIIRSourceImpl source(set);
    constexpr unsigned rate = 48000;
    const FirOnlyAtRate firOnly(source, rate);

    // Each conversion writes its response's sum and energy as the one section's a1 and a2.
    ovrin::topology::FIIRHandler handler(
        {},
        [](const Eigen_DSP::FloatArray& fir, int taps, int sections, double)
        {
            ovrin::topology::FIIRCoefficients c;
            c.taps = fir.head(taps);
            c.sections.assign(std::size_t(sections), {fir.sum(), fir.square().sum(), 0.0f, 0.0f});
            return c;
        });
    juce::MemoryBlock block;
    const juce::PropertySet noSettings;
    const auto result = handler.createMemoryBlock(
        &firOnly, utility::text::parseString("NbrOfFIRTaps=4;NbrOfIIRSections=1"), rate, &block, noSettings);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    // Two channels with eight values each: four taps, then the four values of one section.
    ASSERT_EQ(block.getSize(), 2u * 8u * sizeof(float));
    const auto* values = static_cast<const float*>(block.getData());
    std::vector<float> sums;
    for (unsigned channel = 0; channel < 2; ++channel)
    {
        const auto expected = set.transientFullRateFIR(rate, channel);
        // The section starts after the four taps, so a1 is at offset 4 and a2 at 5. For channel 1
        // these are the values 12 and 13 of the block. The expected numbers are computed from the
        // set directly and do not pass through the source under test.
        EXPECT_FLOAT_EQ(values[channel * 8 + 4], expected.sum()) << "channel " << channel;
        EXPECT_FLOAT_EQ(values[channel * 8 + 5], expected.square().sum()) << "channel " << channel;
        sums.push_back(expected.square().sum());
    }
    EXPECT_NE(sums[0], sums[1]) << "the two channels must differ for this check to tell them apart";

    // A response handed out earlier is unchanged by a later request for another channel or rate.
    const auto& first = source.getFIRForChannel(0, rate);
    // The copy keeps the values while first stays a reference into the source. If later requests
    // moved or overwrote the stored response, the comparison at the end would show it.
    const Eigen_DSP::FloatArray copy = first;
    source.getFIRForChannel(1, rate);
    source.getFIRForChannel(0, 44100);
    EXPECT_TRUE((first == copy).all());
}

// The transfer's progress stream is read raw (the device installs the channel, not only a stub): a
// malformed progress message fails the discard at once instead of waiting for the transfer deadline.
TEST_F(SecondGenerationDevice, AMalformedProgressMessageFailsTheDiscardAtOnce)
{
    velumo::endpoint_sim::RawEndpointServer raw;
    // Wraps one serialized message as the complete answer to a call.
    const auto reply = [](const google::protobuf::MessageLite& message)
    {
        velumo::endpoint_sim::RawReply r;
        r.messages = {message.SerializeAsString()};
        return r;
    };
    // No speakers, microphones or stimuli are described, so the creation asks for none of their
    // details and few replies have to be prepared.
    ep::DeviceInfo info;
    info.set_manufacturer("Raw");
    info.set_name("Device");
    info.set_num_filter_slots(2);
    raw.setReply("GetDeviceInfo", reply(info));
    // An empty message has no bytes and can be read as any message type with every field at its
    // default, so one reply serves all these methods.
    for (const char* method : {"GetSpeakerGainInfo", "GetStimuliGainInfo", "GetStimuliInfo",
                               "GetStreamingInfo", "BeginFilterTransfer"})
        raw.setReply(method, reply(ep::Void()));
    ep::Progress half;
    half.set_progress(0.5f);
    velumo::endpoint_sim::RawReply stream;
    // The middle message begins a 32-bit value in field 1, which needs four bytes, but two follow,
    // so it cannot be parsed. The valid message after it must not be reported any more.
    stream.messages = {half.SerializeAsString(), std::string("\x0D\x00\x00", 3), half.SerializeAsString()};
    raw.setReply("EndFilterTransfer", stream);

    SettingsFile patient({{std::string("FilterTransferTimeout"), std::string("600000")}});
    session = ovrinio::v2::createDevice("127.0.0.1", unsigned(raw.port()), patient.get());
    auto& device = *session->device();
    EXPECT_STREQ(device.name(), "Raw|Device");
    const auto xml = smallSet("Front", {1});
    // Recorded without a transfer, so the server needs no replies for cells and filters. The
    // discard still sends its two transfer calls.
    ASSERT_EQ(device.loadFilterSetFromXML(1, xml.c_str(), unsigned(xml.size())), Result_kOk);
    ProgressLog progress;
    EXPECT_FALSE(device.discardFilterSetWithProgress(setAt(1, 0), &progress));
    EXPECT_THAT(lastError(device), ::testing::HasSubstr("EndFilterTransfer"));
    // The single entry is the message before the malformed one. A stream that breaks counts as a
    // failed discard, so the set is kept, as with a refusal by the device.
    EXPECT_EQ(progress.fractions, std::vector<float>{0.5f});
    EXPECT_NE(setAt(1, 0), nullptr) << "the set stays recorded";
}

// ---------------------------------------------------------------------------------------------
// Every device call an operation makes, failed by the device: the operation's failure value, the
// device's text as the last error, and nothing half-done on either side.

struct OperationFault
{
    // The call that the device refuses. It may appear in several rows when different operations
    // make the same call.
    const char* method;
    /** Brings device and simulator into the state the operation starts from. */
    std::function<void(SecondGenerationDevice&, Device2&)> prepare;
    // Runs the operation and gives its result as a double, so that result codes, truth values and
    // levels can be compared in one way. An operation without a result returns 0.0, and its row
    // then rests on the last error and the check of the state.
    std::function<double(Device2&)> run;
    // The expected result: 1 is Result_kFailed, 0 is false or the value of an operation without a
    // better answer, and -1 is what the volume and attenuation queries give, since 0 would be a
    // valid level.
    double failure;
    /** Checks that nothing was half-done. */
    std::function<void(SecondGenerationDevice&, Device2&)> unchanged;
};

// For rows that need no preparation or have no state to check. The functions are called without a
// test for being empty, so every row has to give one.
void nothing(SecondGenerationDevice&, Device2&) {}

const std::string kSmallSet = smallSet("Front", {1, 2});

// The helpers are static so that the table can name them as plain functions, and they reach the
// fixture through the reference they are given.
class OperationFaults : public SecondGenerationDevice, public ::testing::WithParamInterface<OperationFault>
{
public:
    // Playing a stimulus needs a sample rate and channels, so rows for the playing calls begin
    // here. The assertion leaves just this function when it fails, not the test that called it.
    static void started(SecondGenerationDevice&, Device2& device)
    {
        const int channels[] = {0, 1};
        ASSERT_EQ(device.start(48000, channels, 2, nullptr), Result_kOk);
    }
    static void downloaded(SecondGenerationDevice&, Device2& device)
    {
        ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, kSmallSet.c_str(), unsigned(kSmallSet.size()),
                                                          nullptr),
                  Result_kOk);
    }
    static double download(Device2& device)
    {
        return device.loadFilterSetFromXMLWithProgress(1, kSmallSet.c_str(), unsigned(kSmallSet.size()),
                                                       nullptr);
    }
    static double discard(Device2& device)
    {
        FilterSet* set = nullptr;
        // This check matters because a null handle also gives false. Without it, a discard row
        // would pass even if no set had been recorded and the faulty call had never been made.
        EXPECT_TRUE(device.enumFilterSets(1, 0, &set));
        return device.discardFilterSet(set);
    }
    static void nothingPrepared(SecondGenerationDevice& test, Device2&)
    {
        EXPECT_FALSE(test.simulator->state().preparedStimulus.has_value());
    }
    static void notPlaying(SecondGenerationDevice& test, Device2&)
    {
        EXPECT_FALSE(test.simulator->state().stimulusPlaying);
    }
    // Looks at both sides: a failed download must leave neither an entry in the host's list nor a
    // filled slot on the device.
    static void noSetRecorded(SecondGenerationDevice& test, Device2& device)
    {
        FilterSet* set = nullptr;
        EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
        EXPECT_FALSE(test.simulator->state().slots.contains(1));
    }
    // The opposite of the check above: after a failed discard the list and the device must still
    // agree that the set is there.
    static void setStillHeld(SecondGenerationDevice& test, Device2& device)
    {
        FilterSet* set = nullptr;
        EXPECT_TRUE(device.enumFilterSets(1, 0, &set));
        EXPECT_TRUE(test.simulator->state().slots.contains(1));
    }
};

TEST_P(OperationFaults, GiveTheFailureValueAndTheDevicesText)
{
    const auto& row = GetParam();
    auto& device = open();
    // The preparation comes before the fault, because it can use the very call that is to fail.
    // The row for stop(), for example, first needs a start() that succeeds, and both send
    // SetOperationMode.
    row.prepare(*this, device);
    const std::string text = std::string(row.method) + " refused";
    simulator->setFault(row.method, Fault{.code = grpc::StatusCode::FAILED_PRECONDITION, .message = text});
    EXPECT_EQ(row.run(device), row.failure);
    EXPECT_EQ(lastError(device), text);
    // The first reading takes the text away, so an old error cannot be mistaken for that of a
    // later operation.
    EXPECT_EQ(lastError(device), "") << "reading hands the text over";
    row.unchanged(*this, device);
}

// The index comes first because several rows share a method name, and the names within a suite
// must be unique.
std::string faultName(const ::testing::TestParamInfo<OperationFault>& info)
{
    return std::to_string(info.index) + "_" + info.param.method;
}

using F = OperationFaults;
INSTANTIATE_TEST_SUITE_P(
    Calls, OperationFaults,
    ::testing::Values(
        OperationFault{"SetOperationMode", nothing,
                       [](Device2& d)
                       {
                           const int channels[] = {0};
                           return double(d.start(48000, channels, 1, nullptr));
                       },
                       1, nothing},
        OperationFault{"SetOperationMode", F::started, [](Device2& d) { return double(d.stop()); }, 0,
                       [](SecondGenerationDevice&, Device2& d)
                       {
                           // The device refused the new mode, yet the measurement has ended for
                           // the host: without a rate no variant can be found, just as before the
                           // first start.
                           const unsigned position[] = {0};
                           EXPECT_EQ(d.playStimulus(Device::kSineLogSweep, position, 1, nullptr),
                                     Result_kSamplerateNotSupported)
                               << "the rate and channels are cleared all the same";
                       }},
        OperationFault{"SetOperationMode", nothing,
                       [](Device2& d)
                       {
                           // This operation returns nothing, so the last error is the only way for
                           // the host to learn that the device refused.
                           d.setFilteringEnabled(false);
                           return 0.0;
                       },
                       0, nothing},
        OperationFault{"GetOperationMode", nothing,
                       [](Device2& d) { return double(d.getFilteringEnabled()); }, 0, nothing},
        OperationFault{"GetLogSweepInfo", F::started,
                       [](Device2& d)
                       {
                           // The variants are looked up on the device again when a stimulus is
                           // played, so this call can fail even though the creation had already
                           // made it.
                           const unsigned position[] = {0};
                           return double(d.playStimulus(Device::kSineLogSweep, position, 1, nullptr));
                       },
                       1, F::nothingPrepared},
        OperationFault{"PrepareStimuli", F::started,
                       [](Device2& d)
                       {
                           const unsigned position[] = {0};
                           return double(d.playStimulus(Device::kNoise, position, 1, nullptr));
                       },
                       1, F::nothingPrepared},
        OperationFault{"StartStimuli", F::started,
                       [](Device2& d)
                       {
                           // The stimulus has been prepared by the time this call fails, so the
                           // row checks that nothing plays and not that nothing was prepared.
                           const unsigned position[] = {1};
                           return double(d.playStimulus(Device::kSineLogSweep, position, 1, nullptr));
                       },
                       1, F::notPlaying},
        OperationFault{"StopStimuli", nothing,
                       [](Device2& d)
                       {
                           d.stopStimulus();
                           return 0.0;
                       },
                       0, nothing},
        OperationFault{"GetStimuliProgress", nothing,
                       [](Device2& d) { return double(d.isStimulusPlaying()); }, 0, nothing},
        OperationFault{"SetActiveSlot", nothing, [](Device2& d) { return double(d.setActiveSlot(1)); }, 0,
                       [](SecondGenerationDevice& t, Device2&)
                       {
                           // The slot asked for is 1 and the device starts at 0, so a change made
                           // in spite of the refusal would show.
                           EXPECT_EQ(t.simulator->state().activeSlot, 0);
                       }},
        OperationFault{"GetActiveSlot", nothing, [](Device2& d) { return double(d.getActiveSlot()); }, 0,
                       nothing},
        OperationFault{"SetSpeakerGain", nothing, [](Device2& d) { return double(d.setMasterVolume(0.5f)); },
                       0,
                       [](SecondGenerationDevice& t, Device2&)
                       {
                           EXPECT_EQ(t.simulator->state().speakerGain, 0.0);
                       }},
        OperationFault{"GetSpeakerGain", nothing,
                       [](Device2& d)
                       {
                           // The buffer starts with a text of its own to show that a failed
                           // reading writes nothing into it, not even an empty string.
                           char text[16] = "untouched";
                           const double volume = d.getMasterVolume(text, sizeof text);
                           EXPECT_STREQ(text, "untouched");
                           return volume;
                       },
                       -1, nothing},
        OperationFault{"SetStimuliGain", nothing,
                       [](Device2& d) { return double(d.setChannelAttenuation(0, 6.0f)); }, 0,
                       [](SecondGenerationDevice& t, Device2&)
                       {
                           EXPECT_EQ(t.simulator->state().stimuliGains[0], 0.0);
                       }},
        OperationFault{"GetStimuliGain", nothing,
                       [](Device2& d) { return double(d.getChannelAttenuation(0)); }, -1, nothing},
        OperationFault{"GetCellInfo", nothing,
                       [](Device2& d)
                       {
                           // The topology query reads the cell first and then its variants. The
                           // two rows for it fail one of these steps each and expect the same
                           // result.
                           char text[64] = {};
                           return double(d.getTopologyInformation("FIIR", 48000, text, sizeof text));
                       },
                       1, nothing},
        OperationFault{"GetOVFIRInfo", nothing,
                       [](Device2& d)
                       {
                           char text[64] = {};
                           return double(d.getTopologyInformation("FIIR", 48000, text, sizeof text));
                       },
                       1, nothing},
        OperationFault{"GetPinkNoiseInfo", nothing,
                       [](Device2& d)
                       {
                           // A query for a stimulus text asks the device as well, so it fails with
                           // the device's own reason and not with "sample rate not supported".
                           char text[64] = {};
                           return double(d.queryStimulus(Device::kNoise, 48000, text, sizeof text));
                       },
                       1, nothing},
        OperationFault{"BeginFilterTransfer", nothing, F::download, 1, F::noSetRecorded},
        OperationFault{"SetTransferCell", nothing, F::download, 1, F::noSetRecorded},
        OperationFault{"GetCellInfo", nothing, F::download, 1, F::noSetRecorded},
        OperationFault{"SetInputGainDelay", nothing, F::download, 1, F::noSetRecorded},
        OperationFault{"GetOVFIRInfo", nothing, F::download, 1, F::noSetRecorded},
        OperationFault{"SetCellOVFIR", nothing, F::download, 1, F::noSetRecorded},
        OperationFault{"EndFilterTransfer", nothing, F::download, 1, F::noSetRecorded},
        OperationFault{"BeginFilterTransfer", F::downloaded, F::discard, 0, F::setStillHeld},
        OperationFault{"EndFilterTransfer", F::downloaded, F::discard, 0, F::setStillHeld}),
    faultName);

// A refusal longer than the host's buffer reaches it cut, and a cut reading does not lose it.
TEST_F(SecondGenerationDevice, ARefusalLongerThanTheHostsBufferIsNotLostByACutReading)
{
    // The text has 3010 characters, far more than the 512 bytes that lastError() offers, so that
    // helper cannot be used for it here.
    const std::string refusal = "Slot busy " + std::string(3000, 'r');
    auto& device = open();
    simulator->setFault("BeginFilterTransfer",
                        Fault{.code = grpc::StatusCode::FAILED_PRECONDITION, .message = refusal});
    // The download fails at its first call to the device, and the refusal waits as the last error
    // until the host has taken all of it.
    ASSERT_EQ(OperationFaults::download(device), Result_kFailed);
    plugintest::expectHandedOverCutUntilTakenWhole(device, refusal);
}

} // namespace
