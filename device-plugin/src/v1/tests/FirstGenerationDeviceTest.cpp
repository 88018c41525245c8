// The first-generation device against the simulated unit over loopback: creation, answers from
// the unit's description, every operation under the unit's faults, capture, and the filter
// download compared byte for byte with what the unit stored.
#include "DeviceFactories.h"
#include "PluginSettings.h"
#include "v1/DeviceImpl.h"
#include "v1/FIIRSourceImpl.h"
#include "v1/FilterBlocks.h"

#include "ParseString.h"
#include "TopologyImpl.h"

#include "tests/FilterSetListing.h"
#include "tests/PluginLogLines.h"
#include "tests/PluginSettingsFile.h"

#include "FilterDataDump.h"
#include "SimFaultSwitch.h"
#include "TcpDeviceSimulator.h"

#include <velumo_io/Filter.h>
#include <velumo_io/FilterSet.h>
#include <velumo_io/ICaptureCallback.h>
#include <velumo_io/IProgressCallback.h>

#include <velumo_test/TimeLimit.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using velumo::tcpsim::SimDeviceConfig;
using velumo::tcpsim::SimFaults;
using velumo::tcpsim::SimFaultSwitch;
using velumo::tcpsim::TcpDeviceSimulator;
using namespace velumo_io;

namespace
{
namespace fs = std::filesystem;

// Starts a simulated unit on loopback, connects a real device to it and checks three sides: what
// the call returned, what the last error says and what the unit recorded. The fixture owns
// simulator, settings and session, and create() makes the connection. Faults are normally set
// after create(), because creation itself asks the unit questions and would use up counted faults;
// the creation tests set them before on purpose. Later tests leave the connection aside and build
// blocks or filter sources directly, to compare them with what a download stored.
const fs::path kReference = fs::path(HALVEX_V1_TEST_DIR) / "reference";
const fs::path kTwoRateSet = fs::path(HALVEX_TOPOLOGY_TEST_DIR) / "reference" / "two_rate_set.xml";

// A file that cannot be opened gives an empty string and no error, so a test that compares with a
// reference should first check that it is not empty.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

using velumo_test::eventually;

using plugintest::SettingsFile;

// Reading takes the text away: a second call gives "" until something fails again. Tests use that
// both to check a text and to clear an old one. The zeroed buffer gives "" also if nothing is
// written to it.
std::string lastError(Device& device)
{
    char buffer[512] = {};
    device.getLastErrorMessage(buffer, sizeof buffer);
    return buffer;
}

/** A unit whose one configuration serves 48000 and 96000 Hz with the given channel order, and
    whose topology is FIIR with room for the reference set's filters at both rates. */
SimDeviceConfig twoRateUnit(std::vector<std::uint32_t> channelOrder = {0, 1},
                            const std::string& topologyName = "FIIR",
                            const std::string& information = "NbrOfFIRTaps=200;NbrOfIIRSections=8")
{
    // Lists are cleared before they are filled because the default description already serves
    // 44100 and 48000 Hz on two outputs. The default room of 200 taps and 8 sections holds the
    // reference set, which needs 176 and 4.
    SimDeviceConfig config;
    auto* device = config.unit.mutable_devices(0);
    auto* configuration = device->mutable_configurations(0);
    configuration->clear_samplerates();
    configuration->add_samplerates(48000);
    configuration->add_samplerates(96000);
    configuration->clear_channels();
    for (auto c : channelOrder)
        configuration->add_channels(c);
    config.topology.clear_topologies();
    // One topology entry per rate, since a block is built only for rates that the topology names.
    for (auto rate : {48000u, 96000u})
    {
        auto* entry = config.topology.add_topologies();
        entry->set_name(topologyName);
        entry->set_samplerate(rate);
        entry->set_information(information);
    }
    return config;
}

class FirstGeneration : public testing::Test
{
protected:
    // The simulator starts here so that its port is known when create() connects. Derived fixtures
    // pass their unit and settings through these two arguments.
    explicit FirstGeneration(SimDeviceConfig config = {},
                             std::vector<std::pair<std::string, std::string>> settingValues = {})
        : simulator(std::move(config)), settings(settingValues)
    {
        simulator.start();
    }

    // The session is kept in the fixture because the returned reference belongs to it. On a second
    // call the new connection would be made before the old session is released, so a test that
    // reconnects resets the session first.
    Device2& create()
    {
        session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "Hall", settings.get());
        EXPECT_NE(session, nullptr);
        return *session->device();
    }

    // Members are destroyed from the last to the first: the session disconnects while the settings
    // and the simulator it uses still exist.
    TcpDeviceSimulator simulator;
    SettingsFile settings;
    std::unique_ptr<ovrinio::DeviceSession> session;
};

// Nothing is set up beyond the default unit, so the expected values are those of the simulator's
// own description. Each list is also read one step past its end, to pin the answer for an index
// that does not exist.
TEST_F(FirstGeneration, DescribesTheUnitFromItsOpeningAnswers)
{
    auto& device = create();
    EXPECT_STREQ(device.name(), "Halvex|Sim Processor|Main");
    EXPECT_EQ(device.getCapabilities(),
              Capability_kFilterSlots | Capability_kMasterVolume | Capability_kCapture);
    EXPECT_EQ(device.maxNoOfInputChannels(), 0u);
    ASSERT_EQ(device.maxNoOfOutputChannels(), 2u);
    char text[256];
    EXPECT_EQ(device.getOutputChannelName(1, text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "Right#IDX01");
    EXPECT_EQ(device.getOutputChannelName(2, text, sizeof text), Result_kIndexOutOfRange);
    unsigned rate = 0;
    ASSERT_TRUE(device.enumerateSamplerates(0, &rate));
    EXPECT_EQ(rate, 44100u);
    ASSERT_TRUE(device.enumerateSamplerates(1, &rate));
    EXPECT_EQ(rate, 48000u);
    EXPECT_FALSE(device.enumerateSamplerates(2, &rate));
    EXPECT_EQ(device.defaultSamplerate(), 48000u);
    EXPECT_EQ(device.queryStimulus(Device::kSineLogSweep, 48000, text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "StartFreq=20;EndFreq=20000;Length=24000;Silence=4800;Periods=1");
    // The three stimulus queries separate the outcomes: known type and rate, known type at a rate
    // that is not served, and a type the unit does not describe.
    EXPECT_EQ(device.queryStimulus(Device::kSineLogSweep, 96000, text, sizeof text),
              Result_kSamplerateNotSupported);
    EXPECT_EQ(device.queryStimulus(Device::kSubwooferLevelCal, 48000, text, sizeof text), Result_kFailed);
    EXPECT_DOUBLE_EQ(device.queryStimulusLatency(), 12.0);
    EXPECT_EQ(device.getTopologyInformation("FIIR", 48000, text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=1000;NbrOfIIRSections=30;latency=0");
    EXPECT_EQ(device.getTopologyInformation("FIIR", 96000, text, sizeof text),
              Result_kSamplerateNotSupported);
    // Here the rate is valid and only the name is not, so the topology result must win over the
    // rate result.
    EXPECT_EQ(device.getTopologyInformation("fir", 48000, text, sizeof text), Result_kTopologyNotSupported);
    EXPECT_EQ(device.getSerialNumber(text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "SIM-0001");
    EXPECT_TRUE(device.isConnected());

    // The occupied slot 0 shows a placeholder set with one filter per output.
    ASSERT_EQ(device.getNumberOfSlots(), 2u);
    FilterSet* set = nullptr;
    ASSERT_TRUE(device.enumFilterSets(0, 0, &set));
    EXPECT_STREQ(set->name(), "Factory");
    Filter* filter = nullptr;
    ASSERT_TRUE(set->enumFilters(1, &filter));
    EXPECT_STREQ(filter->name(), "Right");
    EXPECT_EQ(filter->getChannelIndex(), 1u);
    EXPECT_FALSE(set->enumFilters(2, &filter));
    // Slot 0 holds just the placeholder, and slot 1 is free; the later download tests use slot 1
    // for that reason.
    EXPECT_FALSE(device.enumFilterSets(0, 1, &set));
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
}

class NoTopology : public FirstGeneration
{
protected:
    // Static, because it runs to produce the base class argument, before the fixture object
    // exists.
    static SimDeviceConfig withoutTopology()
    {
        SimDeviceConfig config;
        config.topology.clear_topologies();
        return config;
    }
    NoTopology() : FirstGeneration(withoutTopology()) {}
};

// With no announced topology the name is matched without regard to case, and 96000 Hz is accepted
// although the unit's configuration does not list it. The text has 37 characters, so with its end
// mark it fits 64 bytes but not 10.
TEST_F(NoTopology, DefaultFiirTextForAUnitThatAnnouncesNone)
{
    auto& device = create();
    char text[64];
    EXPECT_EQ(device.getTopologyInformation("fiir", 96000, text, sizeof text), Result_kOk);
    EXPECT_STREQ(text, "NbrOfFIRTaps=2000;NbrOfIIRSections=30");
    char small[10];
    EXPECT_EQ(device.getTopologyInformation("FIIR", 96000, small, sizeof small), Result_kBufferTooSmall);
}

struct CreationCase
{
    const char* name;
    // Changes a fresh SimFaults before the connection is made, as the exchanges under test are
    // those of creation.
    std::function<void(SimFaults&)> fault;
    bool created;
    /** A line the log must hold: the failed query and why it failed. */
    const char* logLine;
    friend void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }
};

class Creation : public FirstGeneration, public testing::WithParamInterface<CreationCase>
{
};

// Creation asks for ProtocolInfo first and for the unit second. Dropping one answer therefore
// loses only the first and creation goes on, while dropping two also loses the second and gives no
// session. The log is opened before the call, since it is the only place where the reason of a
// failed creation is found: there is no device to ask for a last error.
TEST_P(Creation, NeedsUnitTopologyAndStimulusButNotProtocolInfo)
{
    PluginLogLines log;
    SimFaults faults;
    GetParam().fault(faults);
    simulator.setFaults(faults);
    session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    EXPECT_EQ(session != nullptr, GetParam().created);
    if (GetParam().logLine != nullptr)
    {
        // Exactly one line, so a reason that is missing or logged twice both fail; the whole log
        // is printed then.
        EXPECT_EQ(log.count(GetParam().logLine), 1) << log.text();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Creation,
    testing::Values(CreationCase{"Normal", [](SimFaults&) {}, true, nullptr},
                    CreationCase{"ProtocolInfoUnanswered", [](SimFaults& f) { f.dropAnswers = 1; }, true,
                                 "Error retrieveing Protocol information: no answer within 1000 ms"},
                    CreationCase{"EmptyUnit", [](SimFaults& f) { f.emptyUnit = true; }, false,
                                 "Error retrieveing Unit information: The unit describes no device"},
                    CreationCase{"QueriesRefused", [](SimFaults& f) { f.refuseQueriesWith = "busy"; }, false,
                                 "Error retrieveing Unit information: the device refused the request: busy"},
                    CreationCase{"QueriesAcknowledgedOnly",
                                 [](SimFaults& f) { f.acknowledgeInsteadOfReply = true; }, false,
                                 "Error retrieveing Unit information: the device acknowledged the request "
                                 "instead of answering it"},
                    CreationCase{"UnitUnanswered", [](SimFaults& f) { f.dropAnswers = 2; }, false,
                                 "Error retrieveing Unit information: no answer within 2000 ms"},
                    // The fence's Pong and the reply of both queries arrive with a wrong checksum.
                    CreationCase{"BadChecksums", [](SimFaults& f) { f.badChecksumFrames = 4; }, false,
                                 "Error retrieveing Unit information: no answer within 2000 ms (2 frames "
                                 "with a bad checksum were dropped)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulator is started only to obtain a port and is destroyed at the end of the inner block,
// which leaves a port that nobody listens on.
TEST(FirstGenerationCreation, NoUnitListeningGivesNothing)
{
    SettingsFile settings;
    int port = 0;
    {
        TcpDeviceSimulator gone;
        port = gone.start();
    }
    EXPECT_EQ(ovrinio::v1::createDevice("127.0.0.1", unsigned(port), "", settings.get()), nullptr);
}

// The announced limit is unsigned and the one used is signed: 0x80000000 taken over as it is would
// be negative. Large values are cut to 32767, while values that are too small give 460 rather than
// the nearest allowed one, so 10 becomes 460 but 64 stays 64. The flag must be true exactly when
// the value was changed.
TEST(FirstGenerationCreation, MessageLimitsAreBounded)
{
    struct Case
    {
        std::uint32_t announced;
        std::int32_t used;
        bool adjusted;
    };
    for (const auto& c :
         {Case{1024, 1024, false}, Case{64, 64, false}, Case{0, 460, true}, Case{10, 460, true},
          Case{32767, 32767, false}, Case{0x80000000u, 32767, true}, Case{4000000000u, 32767, true}})
    {
        bool adjusted = false;
        EXPECT_EQ(ovrinio::v1::boundedMessageLimit(c.announced, adjusted), c.used) << c.announced;
        EXPECT_EQ(adjusted, c.adjusted) << c.announced;
    }
}

// The "Timeout" setting at "false" lifts the normal time limits of the exchanges.
class Untimed : public FirstGeneration
{
protected:
    Untimed() : FirstGeneration({}, {{"Timeout", "false"}}) {}
};

// Both answers come 100 ms after the limit at which the creation table expects a unit query to
// fail. Without time limits the same lateness must only slow creation down.
TEST_F(Untimed, ALateUnitReplyStillCompletesCreation)
{
    SimFaults faults;
    faults.answerDelayMs = 2100; // beyond the Unit query's limit of 2000 ms
    faults.delayedAnswers = 2;   // ProtocolInfo and Unit
    simulator.setFaults(faults);
    session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->device()->name(), "Halvex|Sim Processor|Main");
}

// ---------------------------------------------------------------------------------------------
// Operations under faults

enum class Fault
{
    none,
    silent,
    refusing
};

struct OperationCase
{
    const char* name;
    Fault fault;
    // Results of different types are turned into text so that a single table can hold them all.
    std::function<std::string(Device2&)> run; // the result as text
    std::string expected;
    std::string expectedError;
    friend void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }
};

class Operations : public FirstGeneration, public testing::WithParamInterface<OperationCase>
{
};

// The last error is emptied after creation so that only the operation can have filled it. The
// faults come after create(), and 1000 dropped answers are more than one operation can use, which
// keeps the unit silent throughout.
TEST_P(Operations, ResultAndLastError)
{
    auto& device = create();
    lastError(device);
    SimFaults faults;
    if (GetParam().fault == Fault::silent)
        faults.dropAnswers = 1000;
    if (GetParam().fault == Fault::refusing)
        faults.refuseQueriesWith = "busy";
    simulator.setFaults(faults);
    EXPECT_EQ(GetParam().run(device), GetParam().expected);
    EXPECT_EQ(lastError(device), GetParam().expectedError);
}

// These overloads write both the results and most of the expected values, so equal values give
// equal text and the float format does not matter.
std::string text(EResult r)
{
    return "result " + std::to_string(int(r));
}
std::string text(bool b)
{
    return b ? "true" : "false";
}
std::string text(float f)
{
    return std::to_string(f);
}

// At namespace scope, so that the table's lambdas can use it without a capture.
const unsigned kChannels[] = {0, 1};

// The error defaults to "", and the test compares it all the same: a row without an error text
// demands that no last error was left.
OperationCase op(const char* name, Fault fault, std::function<std::string(Device2&)> run,
                 std::string expected, std::string error = "")
{
    return {name, fault, std::move(run), std::move(expected), std::move(error)};
}

// Rows with a silent unit and no error text show that the device decided by itself: the unknown
// rate and the three channels would otherwise end in "Timeout". A getter that fails answers with a
// value outside its normal range where it has one, ~0u for the slot and -1 for volume and
// attenuation; the yes-or-no getters give false, and only the last error tells that apart from a
// real "no".
INSTANTIATE_TEST_SUITE_P(
    Table, Operations,
    testing::Values(
        op(
            "StartOk", Fault::none, [](Device2& d) { return text(d.start(48000, nullptr, 2, nullptr)); },
            text(Result_kOk)),
        op(
            "StartUnknownRate", Fault::silent,
            [](Device2& d) { return text(d.start(96000, nullptr, 2, nullptr)); },
            text(Result_kSamplerateNotSupported)),
        op(
            "StartTooManyChannels", Fault::silent,
            [](Device2& d) { return text(d.start(48000, nullptr, 3, nullptr)); },
            text(Result_kNoOfChannelsNotSupported)),
        op(
            "StartSilent", Fault::silent,
            [](Device2& d) { return text(d.start(48000, nullptr, 2, nullptr)); }, text(Result_kFailed),
            "Timeout"),
        op(
            "StopOk", Fault::none, [](Device2& d) { return text(d.stop()); }, "true"),
        op(
            "StopSilent", Fault::silent, [](Device2& d) { return text(d.stop()); }, "false", "Timeout"),
        op(
            "PlayOk", Fault::none,
            [](Device2& d) { return text(d.playStimulus(Device::kSineLogSweep, kChannels, 2, nullptr)); },
            text(Result_kOk)),
        op(
            "PlaySilent", Fault::silent,
            [](Device2& d) { return text(d.playStimulus(Device::kSineLogSweep, kChannels, 2, nullptr)); },
            text(Result_kFailed), "Timeout"),
        op(
            "PlayHostSamples", Fault::none,
            [](Device2& d)
            {
                // One sample is enough, as playing samples supplied by the host is answered with
                // "not implemented".
                const float s = 0;
                return text(d.playStimulus(&s, 1, kChannels, 1, nullptr));
            },
            text(Result_kNotImplemented)),
        op(
            "SetSlotOk", Fault::none, [](Device2& d) { return text(d.setActiveSlot(1)); }, "true"),
        op(
            "SetSlotBeyond", Fault::none, [](Device2& d) { return text(d.setActiveSlot(2)); }, "false"),
        op(
            "SetSlotSilent", Fault::silent, [](Device2& d) { return text(d.setActiveSlot(1)); }, "false",
            "Timeout sending ActiveFilterSlot"),
        op(
            "GetSlotRefused", Fault::refusing, [](Device2& d) { return std::to_string(d.getActiveSlot()); },
            std::to_string(~0u), "busy"),
        op(
            "PlayingRefused", Fault::refusing, [](Device2& d) { return text(d.isStimulusPlaying()); },
            "false", "busy"),
        op(
            "FilteringOk", Fault::none, [](Device2& d) { return text(d.getFilteringEnabled()); }, "true"),
        op(
            "FilteringRefused", Fault::refusing, [](Device2& d) { return text(d.getFilteringEnabled()); },
            "false", "busy"),
        op(
            "VolumeOk", Fault::none, [](Device2& d) { return text(d.getMasterVolume(nullptr, 0)); },
            text(0.5f)),
        op(
            "VolumeRefused", Fault::refusing, [](Device2& d) { return text(d.getMasterVolume(nullptr, 0)); },
            text(-1.0f), "busy"),
        op(
            "SetVolumeSilent", Fault::silent, [](Device2& d) { return text(d.setMasterVolume(0.3f)); },
            "false", "Timeout sending Volume"),
        op(
            "AttenuationBeyondChannels", Fault::none,
            [](Device2& d) { return text(d.setChannelAttenuation(9, 1)); }, "false"),
        op(
            "AttenuationRefused", Fault::refusing,
            [](Device2& d) { return text(d.getChannelAttenuation(0)); }, text(-1.0f), "busy")),
    [](const auto& info) { return std::string(info.param.name); });

// A unit that hangs or babbles after it was created: every volume, slot, filtering and stimulus
// operation ends at its deadline with a failure and a last error naming the message, never with a
// value, while a well-behaved unit beside it keeps answering.
struct SimpleOperation
{
    const char* message;
    std::function<std::string(Device2&)> run; // the result as text
    std::string failed;                       // what it answers when the unit does not
    std::string answered;                     // what the well-behaved unit's device answers
};

// The order is part of the table: each setter stands before its getter, so that reading the volume
// expects the 0.25 just set and reading the slot expects the 1 just set. Running the table again
// gives the same answers. It is one static object, and a test compares the addresses of its rows.
const std::vector<SimpleOperation>& simpleOperations()
{
    static const std::vector<SimpleOperation> table = {
        {"Volume", [](Device2& d) { return text(d.setMasterVolume(0.25f)); }, "false", "true"},
        {"GetVolume", [](Device2& d) { return text(d.getMasterVolume(nullptr, 0)); }, text(-1.0f),
         text(0.25f)},
        {"ChannelAttenuation", [](Device2& d) { return text(d.setChannelAttenuation(1, 5.0f)); }, "false",
         "true"},
        {"GetChannelAttenuation", [](Device2& d) { return text(d.getChannelAttenuation(1)); }, text(-1.0f),
         text(5.0f)},
        {"ActiveFilterSlot", [](Device2& d) { return text(d.setActiveSlot(1)); }, "false", "true"},
        {"GetActiveFilterSlot", [](Device2& d) { return std::to_string(d.getActiveSlot()); },
         std::to_string(~0u), "1"},
        {"FilteringState",
         [](Device2& d)
         {
             // This call returns nothing, so "-" stands for both outcomes and only the last error
             // can show a failure.
             d.setFilteringEnabled(true);
             return std::string("-");
         },
         "-", "-"},
        {"GetFilteringState", [](Device2& d) { return text(d.getFilteringEnabled()); }, "false", "true"},
        {"StopStimulus",
         [](Device2& d)
         {
             d.stopStimulus();
             return std::string("-");
         },
         "-", "-"},
        {"GetStimulusState", [](Device2& d) { return text(d.isStimulusPlaying()); }, "false", "false"},
    };
    return table;
}

class HangingUnit : public FirstGeneration, public testing::WithParamInterface<const char*>
{
};

// The fault goes to the first simulator only. A second thread keeps running the same table on the
// neighbour while the main thread waits out each deadline, which shows that one hanging unit does
// not disturb another device in the same process.
TEST_P(HangingUnit, SimpleOperationsFailWithTheirReasonBesideAWorkingUnit)
{
    auto& device = create();
    TcpDeviceSimulator neighbour;
    neighbour.start();
    const auto other = ovrinio::v1::createDevice("127.0.0.1", unsigned(neighbour.port()), "", settings.get());
    ASSERT_NE(other, nullptr);
    auto& working = *other->device();
    ASSERT_TRUE(SimFaultSwitch::apply(simulator, GetParam()));

    // The working unit is used all the while the hanging one is waited for.
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    // Written by the second thread alone and read after join, so it needs no lock.
    std::vector<std::string> neighbourMismatches;
    std::thread beside(
        [&]
        {
            while (!done)
            {
                for (const auto& operation : simpleOperations())
                {
                    const auto result = operation.run(working);
                    if (result != operation.answered)
                        neighbourMismatches.push_back(std::string(operation.message) + ": " + result + " " +
                                                      lastError(working));
                }
                ++rounds;
            }
        });
    for (const auto& operation : simpleOperations())
    {
        SCOPED_TRACE(operation.message);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_EQ(operation.run(device), operation.failed);
        const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
        EXPECT_EQ(lastError(device), "Timeout sending " + std::string(operation.message));
        // The time of each operation is stored in the test report and not checked.
        RecordProperty(std::string("ms_") + operation.message, int(elapsedMs));
    }
    // Without at least one full round the neighbour would have proved nothing, so the test waits
    // for it before it ends the thread.
    ASSERT_TRUE(eventually([&] { return rounds > 0; }, 30000));
    done = true;
    beside.join();
    EXPECT_TRUE(neighbourMismatches.empty()) << testing::PrintToString(neighbourMismatches);

    // Once the unit answers again, so does the device.
    ASSERT_TRUE(SimFaultSwitch::apply(simulator, "clear"));
    // The same table now gives its normal answers, which shows that the timeouts left the
    // connection usable.
    for (const auto& operation : simpleOperations())
        EXPECT_EQ(operation.run(device), operation.answered) << operation.message;
}

// "silent" gives no answers and "garble" gives unusable ones; both must end in the same timeout
// texts.
INSTANTIATE_TEST_SUITE_P(Faults, HangingUnit, testing::Values("silent", "garble"),
                         [](const auto& info) { return std::string(info.param); });

// The switches "refuse-next KIND" and "ignore-next KIND" (the end-to-end walk's single failed call):
// the next operation of that kind fails with the unit's refusal or its timeout, the one after it is
// answered again, and the operations of other kinds are answered all the while.
TEST_F(FirstGeneration, OneTimeSwitchesFailTheNextOperationOfTheirKindOnly)
{
    auto& device = create();
    // For every row and both switches the steps are the same: arm the switch, run another kind,
    // which must succeed, run the armed kind, which must fail, and run it again, which must
    // succeed.
    for (const auto* command : {"refuse-next", "ignore-next"})
        for (const auto& operation : simpleOperations())
        {
            SCOPED_TRACE(std::string(command) + " " + operation.message);
            ASSERT_TRUE(SimFaultSwitch::apply(simulator, std::string(command) + " " + operation.message));
            // Picks the first row, or the second when the armed operation is the first, so that it
            // is always of another kind. For the later rows this also sets the volume to 0.25
            // again, the value that the volume getter expects.
            const auto& other = simpleOperations()[&operation == &simpleOperations().front() ? 1 : 0];
            other.run(device);
            EXPECT_EQ(lastError(device), "") << other.message;
            EXPECT_EQ(operation.run(device), operation.failed);
            EXPECT_EQ(lastError(device), std::string(command) == "refuse-next"
                                             ? std::string(operation.message) + " refused by the device"
                                             : "Timeout sending " + std::string(operation.message));
            EXPECT_EQ(operation.run(device), operation.answered);
            EXPECT_EQ(lastError(device), "");
        }
    // A switch without a kind, or with words left over, is rejected as a whole.
    EXPECT_FALSE(SimFaultSwitch::apply(simulator, "refuse-next"));
    EXPECT_FALSE(SimFaultSwitch::apply(simulator, "ignore-next Volume now"));
}

// Values out of range are not refused: the setter answers true and the nearest bound takes effect.
// A volume of 1.5 arrives as 1 and -2 as 0; an attenuation of 30 reads back as the maximum of 20,
// -5 as 0, and 5 unchanged.
TEST_F(FirstGeneration, VolumeAndAttenuationAreClampedToTheUnitsRange)
{
    auto& device = create();
    EXPECT_TRUE(device.setMasterVolume(1.5f));
    EXPECT_FLOAT_EQ(simulator.volume(), 1.0f);
    EXPECT_TRUE(device.setMasterVolume(-2.0f));
    EXPECT_FLOAT_EQ(simulator.volume(), 0.0f);
    EXPECT_FLOAT_EQ(device.getChannelMaxAttenuation(), 20.0f);
    struct Case
    {
        float sent, readBack;
    };
    for (const auto& c : {Case{30.0f, 20.0f}, Case{-5.0f, 0.0f}, Case{5.0f, 5.0f}})
    {
        EXPECT_TRUE(device.setChannelAttenuation(0, c.sent));
        EXPECT_FLOAT_EQ(device.getChannelAttenuation(0), c.readBack) << c.sent;
    }
}

// One dropped answer makes a single call fail. The first read returns its text and empties it, so
// the second finds nothing.
TEST_F(FirstGeneration, LastErrorIsReadOnce)
{
    auto& device = create();
    SimFaults faults;
    faults.dropAnswers = 1;
    simulator.setFaults(faults);
    EXPECT_FALSE(device.stop());
    EXPECT_EQ(lastError(device), "Timeout");
    EXPECT_EQ(lastError(device), "");
}

// ---------------------------------------------------------------------------------------------
// Filter sets recorded in the device

TEST_F(FirstGeneration, RecordsFilterSetsPerSlot)
{
    auto& device = create();
    const auto xml = readFile(kTwoRateSet);
    const auto length = unsigned(xml.size());
    EXPECT_EQ(device.loadFilterSetFromXML(8, xml.c_str(), length), Result_kFailed);
    // The unit lists two slots: a set for a third could never be listed or discarded.
    EXPECT_EQ(device.loadFilterSetFromXML(2, xml.c_str(), length), Result_kFailed);
    EXPECT_EQ(lastError(device), "Filter slot 2 does not exist: the device has 2 slots");
    FilterSet* none = nullptr;
    EXPECT_FALSE(device.enumFilterSets(2, 0, &none));
    // The text has 14 characters, matching the given length, so the failure comes from the broken
    // markup and not from a cut.
    EXPECT_EQ(device.loadFilterSetFromXML(1, "<Ovrin><broken", 14), Result_kParsingFailed);
    EXPECT_EQ(device.loadFilterSetFromXML(0, xml.c_str(), length), Result_kChannelOverlap); // the placeholder
    ASSERT_EQ(device.loadFilterSetFromXML(1, xml.c_str(), length), Result_kOk);
    FilterSet* set = nullptr;
    ASSERT_TRUE(device.enumFilterSets(1, 0, &set));
    EXPECT_STREQ(set->name(), "Reference room");
    // The slot now holds these very channels, so loading the same set again overlaps with itself.
    // The next load gets the cut text into the same occupied slot and fails in parsing, which
    // shows that the text is parsed before the overlap is looked at.
    EXPECT_EQ(device.loadFilterSetFromXML(1, xml.c_str(), length), Result_kChannelOverlap);

    // The text is read within its given length: a cut document is not read past its end.
    EXPECT_EQ(device.loadFilterSetFromXML(1, xml.c_str(), length / 2), Result_kParsingFailed);

    // The reason the set's model refuses a rate reaches the host as the last error.
    auto fast = xml;
    // The search runs from the end and so hits the last filter at 96000 Hz, the one for channel 2
    // in the message. The replaced text is 10 characters long; the new one is longer, so the
    // length passed on is taken from the changed string.
    fast.replace(fast.rfind("Fs=\"96000\""), 10, "Fs=\"800000\"");
    EXPECT_EQ(device.loadFilterSetFromXML(1, fast.c_str(), unsigned(fast.size())), Result_kParsingFailed);
    EXPECT_EQ(lastError(device), "Channel 2: sample rate 800000 Hz is outside 8000 to 768000 Hz");

    // Counts the stored coefficient sets over all filters. It reads the implementation type,
    // because a host has no way to see them.
    const auto coefficientSets = [](FilterSet* listed)
    {
        std::size_t count = 0;
        for (const auto& filter : static_cast<FilterSetsImpl*>(listed)->filters)
            count += filter->coeffs.size();
        return count;
    };
    EXPECT_GT(coefficientSets(set), 0u);
    EXPECT_TRUE(device.discardFilterSet(set));
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
    EXPECT_GE(simulator.framesReceived("ovrinio.RemoveFilter"), 1);
    // The pointer is used again on purpose: a discarded set stays allocated for hosts that still
    // hold it, but no slot lists it any more, so it cannot be discarded twice.
    EXPECT_FALSE(device.discardFilterSet(set)) << "a set no slot holds";
    // Its handle still reads what a host may read; what only the unit was sent is gone.
    EXPECT_STREQ(set->name(), "Reference room");
    Filter* filter = nullptr;
    EXPECT_TRUE(set->enumFilters(0, &filter));
    // Discarding empties the coefficients while name and filters remain, so keeping old handles
    // readable costs little memory.
    EXPECT_EQ(coefficientSets(set), 0u);
}

// The removal gets no answer here. Unless the unit confirms it, the record must stay, or the host
// would no longer list a set that the unit may still hold.
TEST_F(FirstGeneration, ARefusedRemovalKeepsTheSet)
{
    auto& device = create();
    FilterSet* placeholder = nullptr;
    ASSERT_TRUE(device.enumFilterSets(0, 0, &placeholder));
    SimFaults faults;
    faults.dropAnswers = 1;
    simulator.setFaults(faults);
    EXPECT_FALSE(device.discardFilterSet(placeholder));
    EXPECT_TRUE(device.enumFilterSets(0, 0, &placeholder));
}

// ---------------------------------------------------------------------------------------------
// Capture

class RecordingCapture : public ICaptureCallback
{
public:
    int captureChannel() override { return 0; }
    void captureStarted(unsigned int) override
    {
        // Stored before the start is counted, so a test that sees the new count also sees the
        // matching packet number.
        callsAtLastStart.store(calls.load());
        started.fetch_add(1);
    }
    // The flag is up for the whole delivery, including the delay, and the packet is counted last:
    // a test that sees n calls can rely on n packets being stored. The lock covers only the copy,
    // so reading the samples does not wait for the delay. The return value false lets the stream
    // go on.
    bool captureData(const float* samples, unsigned int count) override
    {
        inside.store(true);
        if (slow)
            juce::Thread::sleep(20);
        {
            const std::lock_guard guard(lock);
            received.insert(received.end(), samples, samples + count);
        }
        inside.store(false);
        calls.fetch_add(1);
        return false;
    }
    // Returns a copy, since packets may still arrive on another thread while the test looks at it.
    std::vector<float> samples()
    {
        const std::lock_guard guard(lock);
        return received;
    }
    std::atomic<int> started{0}, calls{0};
    std::atomic<int> callsAtLastStart{-1}; ///< packets delivered before the last captureStarted
    std::atomic<bool> inside{false};
    // Has no lock and is not atomic, so set it before start() hands the callback to the device.
    bool slow = false;

private:
    std::mutex lock;
    std::vector<float> received;
};

// First the sweep has to end with at least one packet sent, and only then are delivered and sent
// packets compared, because until then the number sent still grows. After that all samples must be
// equal bit for bit and in order.
TEST_F(FirstGeneration, CapturedPacketsEqualTheMicrophoneSignal)
{
    auto& device = create();
    RecordingCapture capture;
    ASSERT_EQ(device.start(48000, nullptr, 2, &capture), Result_kOk);
    ASSERT_EQ(device.playStimulus(Device::kSineLogSweep, kChannels, 1, nullptr), Result_kOk);
    ASSERT_TRUE(
        eventually([&] { return !simulator.isPlaying() && simulator.audioPacketsSent() > 0; }, 10000));
    ASSERT_TRUE(eventually([&] { return capture.calls.load() == simulator.audioPacketsSent(); }));
    EXPECT_TRUE(device.stop());
    EXPECT_EQ(capture.started.load(), 1);
    EXPECT_EQ(capture.samples(), simulator.lastRecording());
}

// The unit streams its microphone only while a stimulus plays: the test signal stopped while it
// played ends one stream, and the sweep that follows opens the next, which the host must hear of
// before its first packet (it starts the processing of each stream from rest).
TEST_F(FirstGeneration, EveryStimulusOpensAStreamThatBeginsWithCaptureStarted)
{
    auto& device = create();
    RecordingCapture capture;
    ASSERT_EQ(device.start(48000, nullptr, 2, &capture), Result_kOk);
    // A sequence this long cannot end by itself within the test, so the stream is surely cut off
    // by stopStimulus.
    const std::vector<unsigned int> entries(3600, 1u);
    ASSERT_EQ(device.playStimulus(Device::kNoise, entries.data(), unsigned(entries.size()), nullptr),
              Result_kOk);
    ASSERT_TRUE(eventually([&] { return capture.calls.load() >= 2; }, 3000));
    device.stopStimulus();
    EXPECT_EQ(capture.started.load(), 1);
    // No packet came before the first start; at the second start the number must equal the packets
    // of the noise. If a packet of the sweep arrived before its start was announced, the two would
    // differ.
    EXPECT_EQ(capture.callsAtLastStart.load(), 0);
    const auto callsOfTheNoise = capture.calls.load(); // the unit stopped streaming before it answered

    ASSERT_EQ(device.playStimulus(Device::kSineLogSweep, kChannels, 1, nullptr), Result_kOk);
    ASSERT_TRUE(eventually([&] { return capture.calls.load() > callsOfTheNoise; }, 3000));
    EXPECT_EQ(capture.started.load(), 2);
    EXPECT_EQ(capture.callsAtLastStart.load(), callsOfTheNoise);
    device.stopStimulus();
    EXPECT_TRUE(device.stop());
}

// The levels page plays a row's test noise as one long sequence of entries (an hour of the row's
// output) and sets the level by the microphone meter: the microphone must stream while it plays, at
// once, and the stream must end with StopStimulus.
TEST_F(FirstGeneration, ALongTestSignalStreamsTheMicrophoneAtOnceUntilStopped)
{
    auto& device = create();
    RecordingCapture capture;
    ASSERT_EQ(device.start(48000, nullptr, 2, &capture), Result_kOk);
    const std::vector<unsigned int> entries(3600, 1u);
    ASSERT_EQ(device.playStimulus(Device::kNoise, entries.data(), unsigned(entries.size()), nullptr),
              Result_kOk);
    ASSERT_TRUE(eventually([&] { return capture.calls.load() >= 4; }, 3000))
        << "the microphone stayed silent";
    EXPECT_TRUE(device.isStimulusPlaying());
    const auto samples = capture.samples();
    float peak = 0.0f;
    // The peak of the absolute values tells real noise from a stream of zeros, which would pass
    // the packet count alone.
    for (const auto s : samples)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.01f) << "the microphone heard nothing of the noise";

    device.stopStimulus();
    EXPECT_FALSE(device.isStimulusPlaying());
    const auto calls = capture.calls.load();
    // One more packet may have been on its way when the noise was stopped. More than one within
    // 300 ms would mean that the stream goes on.
    EXPECT_FALSE(eventually([&] { return capture.calls.load() > calls + 1; }, 300));
    EXPECT_TRUE(device.stop());
}

/** A microphone that hears the first entry of a sequence at once and every later one only after the
    test opened the gate. */
class GatedMicrophone : public velumo::tcpsim::MicrophoneSource
{
public:
    // The first call returns at once and each later one blocks until the gate is open. The
    // condition is tested as well as the signal, so a gate opened beforehand lets the call
    // through. The stimulus itself is returned as the recording.
    std::vector<float> record(const std::vector<float>& stimulus, const std::vector<std::uint32_t>&,
                              double) override
    {
        std::unique_lock guard(lock);
        if (heard++ > 0)
            opened.wait(guard, [this] { return open; });
        return stimulus;
    }
    // The flag changes under the lock, so a call that is just about to wait cannot miss it.
    void openGate()
    {
        {
            const std::lock_guard guard(lock);
            open = true;
        }
        opened.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable opened;
    int heard = 0;
    bool open = false;
};

class GatedFirstGeneration : public FirstGeneration
{
protected:
    // The base class gets its configuration before this class's own members exist, so the
    // microphone is made in the helper, parked in a static and picked up by the member afterwards.
    GatedFirstGeneration() : FirstGeneration(withGatedMicrophone()) {}
    // Runs before the base class destroys the simulator. A recording still blocked at the gate is
    // let go first, so that shutting down cannot hang on it, even when a test ended early.
    ~GatedFirstGeneration() override { microphone->openGate(); }

    static SimDeviceConfig withGatedMicrophone()
    {
        lastMade() = std::make_shared<GatedMicrophone>();
        SimDeviceConfig config;
        config.microphone = lastMade();
        return config;
    }
    // Replaced for every fixture object, so no test gets a microphone whose gate an earlier one
    // opened.
    static std::shared_ptr<GatedMicrophone>& lastMade()
    {
        static std::shared_ptr<GatedMicrophone> made;
        return made;
    }
    std::shared_ptr<GatedMicrophone> microphone = lastMade();
};

// The microphone streams from the start of a sequence: what it hears of a later entry is not waited
// for before the first one goes out.
TEST_F(GatedFirstGeneration, TheMicrophoneStreamsBeforeLaterEntriesAreHeard)
{
    auto& device = create();
    RecordingCapture capture;
    ASSERT_EQ(device.start(48000, nullptr, 2, &capture), Result_kOk);
    // Four entries, of which just the first can be heard while the gate is shut: any packets that
    // arrive must come from it.
    const unsigned entries[] = {0, 1, 0, 1};
    ASSERT_EQ(device.playStimulus(Device::kNoise, entries, 4, nullptr), Result_kOk);
    EXPECT_TRUE(eventually([&] { return capture.calls.load() >= 4; }, 3000))
        << "nothing streamed while the second entry was not yet heard";
    microphone->openGate();
    device.stopStimulus();
    EXPECT_TRUE(device.stop());
}

// The delay of 20 ms in each delivery makes it likely that stop() is called while one is running.
// stop() must not return before that delivery is over, because a host may destroy its callback
// right afterwards.
TEST_F(FirstGeneration, StopWaitsForADeliveryAndNoneFollows)
{
    auto& device = create();
    RecordingCapture capture;
    capture.slow = true;
    ASSERT_EQ(device.start(48000, nullptr, 2, &capture), Result_kOk);
    ASSERT_EQ(device.playStimulus(Device::kSineLogSweep, kChannels, 1, nullptr), Result_kOk);
    ASSERT_TRUE(eventually([&] { return capture.inside.load(); }, 10000));
    device.stop();
    EXPECT_FALSE(capture.inside.load()) << "stop returned while the callback ran";
    const auto calls = capture.calls.load();
    // Sends a packet the unit would not send by itself after a stop, to show that the device no
    // longer passes anything on.
    simulator.sendToClients(
        []
        {
            ovrinio::AudioData late;
            late.set_packetnumber(99);
            late.add_data(1.0f);
            return late;
        }());
    EXPECT_FALSE(eventually([&] { return capture.calls.load() != calls; }, 200));
}

// The start gets no answer and fails. The packet sent afterwards must go nowhere, because after a
// failed start the host may drop its callback.
TEST_F(FirstGeneration, AFailedStartKeepsNoCallback)
{
    auto& device = create();
    RecordingCapture capture;
    SimFaults faults;
    faults.dropAnswers = 1;
    simulator.setFaults(faults);
    ASSERT_EQ(device.start(48000, nullptr, 2, &capture), Result_kFailed);
    simulator.setFaults({});
    ovrinio::AudioData packet;
    packet.set_packetnumber(0);
    packet.add_data(0.5f);
    simulator.sendToClients(packet);
    EXPECT_FALSE(eventually([&] { return capture.calls.load() > 0; }, 200));
}

// ---------------------------------------------------------------------------------------------
// Filter download

class Progress : public IProgressCallback
{
public:
    bool message(const char* text, int length) override
    {
        const std::lock_guard guard(lock);
        // A negative length is taken as 0, as converted to an unsigned size it would be huge.
        messages.emplace_back(text, std::size_t(std::max(length, 0)));
        return true;
    }
    // With cancelAfter at n the first n answers are "go on" and every later one is "cancel", so 3
    // cancels at the fourth call. The default -1 never cancels. Calls made by a cancel poll count
    // as well, not only those made for a piece.
    bool progress(float fraction) override
    {
        const std::lock_guard guard(lock);
        fractions.push_back(fraction);
        if (cancelAfter >= 0 && int(fractions.size()) > cancelAfter)
            return false;
        return true;
    }
    std::mutex lock;
    std::vector<std::string> messages;
    std::vector<float> fractions;
    int cancelAfter = -1;
};

// The order in which the unit's configuration lists its channels, with the word that names the
// matching reference files.
struct DownloadCase
{
    const char* name;
    std::vector<std::uint32_t> channelOrder;
    const char* expectedOrder;
    friend void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }
};

class Download : public testing::TestWithParam<DownloadCase>
{
};

// The channel order of the configuration changes the layout of the blocks, so each order has its
// own reference. The filter announcements follow the set and must be the same in both cases.
TEST_P(Download, TwoRateBlocksArriveByteForByte)
{
    TcpDeviceSimulator simulator(twoRateUnit(GetParam().channelOrder));
    simulator.start();
    SettingsFile settings;
    auto session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();
    const auto xml = readFile(kTwoRateSet);
    Progress progress;
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              Result_kOk)
        << lastError(device);
    for (auto rate : {48000u, 96000u})
    {
        const auto stored = simulator.filterBlock(1, rate);
        ASSERT_TRUE(stored.has_value()) << rate;
        const auto expected =
            readFile(kReference / ("two_rate_fiir_" + std::string(GetParam().expectedOrder) + "_" +
                                   std::to_string(rate) + ".bin"));
        // A reference that cannot be read would give an empty string; without this check the
        // failure would look like a wrong block.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(std::string(stored->begin(), stored->end()), expected) << rate;
    }
    // Each filter announced for its own channel, with its own values.
    const auto channels = simulator.filterChannels(1);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].channelindex(), 0u);
    EXPECT_EQ(channels[0].name(), "Left");
    EXPECT_FLOAT_EQ(channels[0].gain_db(), -1.5f);
    EXPECT_EQ(channels[1].channelindex(), 1u);
    EXPECT_EQ(channels[1].name(), "Sub");

    // Progress: the two messages, then rising fractions from 0, each piece the share sent before it,
    // and the whole transfer's end once all is sent.
    ASSERT_GE(progress.messages.size(), 2u);
    EXPECT_EQ(progress.messages[0], "#Preprocessing filters...");
    EXPECT_EQ(progress.messages[1], "");
    // Two blocks need at least one piece each, and the end adds one report, which makes three.
    // Equal neighbours are allowed, since a cancel poll repeats the last fraction.
    ASSERT_GE(progress.fractions.size(), 3u);
    EXPECT_FLOAT_EQ(progress.fractions.front(), 0.0f);
    EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
    EXPECT_LT(progress.fractions[progress.fractions.size() - 2], 1.0f);
    EXPECT_EQ(progress.fractions.back(), 1.0f);
    FilterSet* set = nullptr;
    EXPECT_TRUE(device.enumFilterSets(1, 0, &set));
}

INSTANTIATE_TEST_SUITE_P(Table, Download,
                         testing::Values(DownloadCase{"ConfigurationOrder", {0, 1}, "ordered"},
                                         DownloadCase{"ReversedConfiguration", {1, 0}, "reversed"}),
                         [](const auto& info) { return std::string(info.param.name); });

class DownloadFaults : public FirstGeneration
{
protected:
    // The shorter timeout keeps silent units cheap: five tries of 300 ms with four pauses of 500
    // ms take about 3.5 seconds, while the default of 3000 ms would take about 17.
    DownloadFaults() : FirstGeneration(twoRateUnit(), {{"FilterDataChunkTimeout", "300"}}) {}

    // Slot 1 by default, because the placeholder in slot 0 already covers both outputs and any set
    // would overlap with it.
    EResult download(Device2& device, Progress& progress, unsigned slot = 1)
    {
        const auto xml = readFile(kTwoRateSet);
        return device.loadFilterSetFromXMLWithProgress(slot, xml.c_str(), unsigned(xml.size()), &progress);
    }

    // Looks at the 48000 Hz block alone and compares it with the reference for the channel order
    // 0, 1 that this fixture uses. A block that is missing counts as not whole.
    bool storedWhole()
    {
        const auto expected = readFile(kReference / "two_rate_fiir_ordered_48000.bin");
        const auto stored = simulator.filterBlock(1, 48000);
        return stored && std::string(stored->begin(), stored->end()) == expected;
    }
};

// Two refusals stay below the limit of five tries, so the piece gets through at the third, and the
// stored bytes show that nothing was written twice or left out.
TEST_F(DownloadFaults, ARefusedChunkIsRetried)
{
    auto& device = create();
    SimFaults faults;
    faults.refuseChunkIndex = 3;
    faults.refuseChunkTimes = 2;
    simulator.setFaults(faults);
    Progress progress;
    ASSERT_EQ(download(device, progress), Result_kOk) << lastError(device);
    EXPECT_TRUE(storedWhole());
}

// 100 refusals are far more than the five tries, so the download gives up. The unit's own text
// becomes the last error, and both sides are checked for leftovers: the device lists no set in
// slot 1 and the unit holds no block for it.
TEST_F(DownloadFaults, AChunkRefusedEveryTimeFailsAndLeavesNoRecord)
{
    auto& device = create();
    SimFaults faults;
    faults.refuseChunkIndex = 1;
    faults.refuseChunkTimes = 100;
    simulator.setFaults(faults);
    Progress progress;
    EXPECT_EQ(download(device, progress), Result_kFailed);
    EXPECT_EQ(lastError(device), "Chunk refused");
    FilterSet* set = nullptr;
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
    EXPECT_FALSE(simulator.filterBlock(1, 48000).has_value()) << "the unit was told to drop the partial set";
    EXPECT_TRUE(device.enumFilterSets(0, 0, &set)) << "another slot's set stays";
}

// A unit's refusal may fill a whole frame: the library's log quotes a few hundred characters of it.
TEST_F(DownloadFaults, ALongRefusalIsQuotedCutInTheLibrarysLog)
{
    // The opening words have 10 characters, which together with 30000 gives the 30010 named in the
    // cut mark.
    const std::string refusal = "Slot busy " + std::string(30000, 'r');
    const std::string cutMark = "... (30010 characters)";
    auto& device = create();
    PluginLogLines log(log4cplus::ERROR_LOG_LEVEL);
    SimFaults refusingLoad;
    refusingLoad.refuseLoadWith = refusal;
    SimFaults refusingChunks;
    refusingChunks.refuseChunkIndex = 1;
    refusingChunks.refuseChunkTimes = 100;
    refusingChunks.chunkRefusalText = refusal;
    // The first round fails at LoadFilter and the second at a piece, because the two places write
    // their own log lines.
    for (const auto& faults : {refusingLoad, refusingChunks})
    {
        simulator.setFaults(faults);
        Progress progress;
        EXPECT_EQ(download(device, progress), Result_kFailed);
    }
    EXPECT_GE(log.count("Error sending LoadFilter to endpoint device. Slot busy rrr"), 1) << log.text();
    EXPECT_GE(log.count("Error message 'Slot busy rrr"), 1) << log.text();
    // At least three lines carry the mark: the refused LoadFilter, a refused piece and the final
    // line after the last try.
    EXPECT_GE(log.count(cutMark), 3) << log.text();
    for (const auto& line : log.lines())
        EXPECT_LE(line.size(), 1000u) << line.substr(0, 200);

    // A unit that takes the set still gets it whole.
    simulator.setFaults({});
    Progress progress;
    EXPECT_EQ(download(device, progress), Result_kOk) << lastError(device);
    EXPECT_TRUE(storedWhole());
}

// Each acknowledgement comes a second time 5 ms later, when the next piece may already be waiting
// for its answer. If the copy were taken for that answer, the refused piece would count as
// delivered and the stored block would be wrong.
TEST_F(DownloadFaults, ALateDuplicateAcknowledgementNeverAnswersAPiece)
{
    auto& device = create();
    SimFaults faults;
    faults.duplicateAcknowledge = true;
    faults.duplicateAcknowledgeDelayMs = 5;
    faults.refuseChunkIndex = 2; // a refusal right behind a duplicate "ok" must be seen as one
    faults.refuseChunkTimes = 1;
    simulator.setFaults(faults);
    Progress progress;
    ASSERT_EQ(download(device, progress), Result_kOk) << lastError(device);
    EXPECT_TRUE(storedWhole());
}

// The fourth progress call asks to cancel. The result is a plain failure, so the text is what
// tells a host that it was its own wish. The unit gets one DownloadCancelled message and must not
// hold the second block.
TEST_F(DownloadFaults, ACancelInTheMiddleIsNotReportedAsComplete)
{
    auto& device = create();
    Progress progress;
    progress.cancelAfter = 3;
    EXPECT_EQ(download(device, progress), Result_kFailed);
    EXPECT_EQ(lastError(device), "Download cancelled");
    FilterSet* set = nullptr;
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set)) << "a cancelled set is not listed";
    EXPECT_LT(progress.fractions.back(), 1.0f) << "a cancelled transfer is not shown complete";
    EXPECT_EQ(simulator.framesReceived("ovrinio.DownloadCancelled"), 1);
    EXPECT_FALSE(simulator.filterBlock(1, 96000).has_value());
}

// A failure the host did not read (a stimulus stop the unit did not acknowledge, a set for a slot the
// unit lacks) is not part of the text of a download that fails after it: each names itself alone.
TEST_F(DownloadFaults, AFailedDownloadNamesItselfAloneAfterAnUnreadFailure)
{
    auto& device = create();
    // Leaves an error that nobody reads: the stop gets no answer and returns nothing. The faults
    // are cleared again so that the download after it fails for its own reason only.
    const auto stopUnanswered = [&]
    {
        SimFaults faults;
        faults.dropAnswers = 1;
        simulator.setFaults(faults);
        device.stopStimulus();
        simulator.setFaults({});
    };
    stopUnanswered();
    Progress cancelling;
    cancelling.cancelAfter = 3;
    EXPECT_EQ(download(device, cancelling), Result_kFailed);
    EXPECT_EQ(lastError(device), "Download cancelled");

    const auto xml = readFile(kTwoRateSet);
    EXPECT_EQ(device.loadFilterSetFromXML(2, xml.c_str(), unsigned(xml.size())), Result_kFailed);
    SimFaults faults;
    // Only the pieces stay without an answer. The download gets past its announcements and then
    // uses up its tries, which gives the text for the final timeout and not that of a single
    // message.
    faults.unanswered = {"ovrinio.FilterDataChunk"};
    simulator.setFaults(faults);
    Progress progress;
    EXPECT_EQ(download(device, progress), Result_kFailed);
    EXPECT_EQ(lastError(device), "Filter data send failed, timeout");
    EXPECT_EQ(lastError(device), "");
}

TEST_F(DownloadFaults, AConnectionClosedMidFrameEndsTheDownloadAtOnce)
{
    auto& device = create();
    Progress progress;
    progress.cancelAfter = -1;
    // The first chunk's acknowledgement is cut in the middle and the connection closed.
    std::thread cutter(
        [&]
        {
            // The fault is armed only once the first block's header has arrived; set any earlier,
            // it would cut an answer to LoadFilter or FilterChannel.
            eventually([&] { return simulator.framesReceived("ovrinio.FilterData") >= 1; });
            SimFaults faults;
            faults.closeMidFrame = true;
            simulator.setFaults(faults);
        });
    const auto start = juce::Time::currentTimeMillis();
    EXPECT_EQ(download(device, progress), Result_kFailed);
    cutter.join();
    // The limit shows that a lost connection is not retried: five timeouts of 300 ms and four
    // pauses of 500 ms would take 3500 ms.
    EXPECT_LT(juce::Time::currentTimeMillis() - start, 3000);
    EXPECT_FALSE(device.isConnected());
    FilterSet* set = nullptr;
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
}

// The fault switch of whole-application runs, through the simulator's named pipe: the connection
// drops once the second block's header has arrived (the first block whole). Nothing of the set is
// listed, the unit keeps nothing of it, and a new connection (as after a rescan) loads it whole.
TEST_F(DownloadFaults, AConnectionDroppedBetweenBlocksLeavesNoSetAndANewConnectionLoadsIt)
{
    // The process number in the name keeps test runs that go on side by side from sharing a pipe.
    const auto pipe =
        fs::temp_directory_path() / ("tcp-device-sim-" + std::to_string(::getpid()) + ".control");
    SimFaultSwitch faultSwitch(simulator, pipe.string());
    // The temporary stream is closed at the end of the statement, which sends the line off. The
    // switch reads it on its own, so the test waits until the fault shows before it goes on.
    std::ofstream(pipe) << "drop-after-filter-data 2\n";
    ASSERT_TRUE(eventually([&] { return simulator.faults().dropAfterFilterData == 2; }));

    auto& device = create();
    Progress progress;
    const auto start = juce::Time::currentTimeMillis();
    EXPECT_EQ(download(device, progress), Result_kFailed);
    EXPECT_LT(juce::Time::currentTimeMillis() - start, 3000);
    EXPECT_FALSE(device.isConnected());
    FilterSet* set = nullptr;
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
    // The second header did arrive, so the unit had the first block whole and still has to give it
    // up with the rest of the set.
    EXPECT_EQ(simulator.framesReceived("ovrinio.FilterData"), 2);
    EXPECT_FALSE(simulator.filterBlock(1, 48000).has_value()) << "the unit forgot the unfinished set";
    EXPECT_TRUE(simulator.filterChannels(1).empty());
    EXPECT_EQ(simulator.faults().dropAfterFilterData, 0) << "the fault fires once";

    // The old session goes first, because create() would otherwise open the new connection while
    // the old one still exists.
    session.reset();
    auto& again = create();
    Progress second;
    ASSERT_EQ(download(again, second), Result_kOk) << lastError(again);
    EXPECT_TRUE(storedWhole());
    EXPECT_TRUE(again.enumFilterSets(1, 0, &set));

    // A count of 0, words left over and an unknown command are all rejected. After that a valid
    // switch is armed and cleared, which must set its count back to 0.
    EXPECT_FALSE(SimFaultSwitch::apply(simulator, "drop-after-filter-data 0"));
    EXPECT_FALSE(SimFaultSwitch::apply(simulator, "drop-after-filter-data 2 more"));
    EXPECT_FALSE(SimFaultSwitch::apply(simulator, "sideways"));
    ASSERT_TRUE(SimFaultSwitch::apply(simulator, "drop-after-filter-data 1"));
    ASSERT_TRUE(SimFaultSwitch::apply(simulator, "clear"));
    EXPECT_EQ(simulator.faults().dropAfterFilterData, 0);
}

class SilentUntimed : public FirstGeneration
{
protected:
    SilentUntimed() : FirstGeneration(twoRateUnit(), {{"Timeout", "false"}}) {}
};

// Without time limits the wait for LoadFilter would hardly end by itself, so only the cancel poll
// can end it. The third poll cancels after about half a second, and the clean-up message then runs
// to its own deadline even though limits are off.
TEST_F(SilentUntimed, TheHostCancelsAWaitOnASilentDevice)
{
    auto& device = create();
    SimFaults faults;
    faults.dropAnswers = 1000;
    simulator.setFaults(faults);
    Progress progress;
    progress.cancelAfter = 2; // the host's third answer asks to cancel
    const auto start = juce::Time::currentTimeMillis();
    const auto xml = readFile(kTwoRateSet);
    EXPECT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              Result_kFailed);
    // The cancel is seen within a poll; DownloadCancelled then waits its own 3000 ms.
    EXPECT_LT(juce::Time::currentTimeMillis() - start, 10000);
    // Nothing stays locked: the device answers again once the unit does.
    simulator.setFaults({});
    EXPECT_TRUE(device.setActiveSlot(1));
}

// ---------------------------------------------------------------------------------------------
// Hostile units: each keeps its bound (bounded memory, a reason for every failure, answers that
// belong to their requests) and a well-behaved unit beside it still works.

/** A unit whose device lists this many occupied slots and output channels. */
SimDeviceConfig crowdedUnit(int slotCount, int channelCount)
{
    // The slots are marked as occupied because an occupied slot is given a placeholder set with
    // one filter per output; free slots would not show the growth this test is about.
    SimDeviceConfig config;
    auto* device = config.unit.mutable_devices(0);
    device->clear_filterslots();
    for (int i = 0; i < slotCount; ++i)
        device->add_filterslots()->set_isoccupied(true);
    device->clear_outputchannels();
    for (int c = 0; c < channelCount; ++c)
    {
        auto* channel = device->add_outputchannels();
        channel->set_name("");
        channel->set_type(ovrinio::Unit::Device::ChannelInfo::Type_kLarge);
        channel->set_channelindex(std::uint32_t(c));
    }
    return config;
}

class CrowdedUnit : public FirstGeneration
{
protected:
    CrowdedUnit() : FirstGeneration(crowdedUnit(1000, 1000)) {}
};

// A 12 KB Unit reply would otherwise make a million placeholder filters.
TEST_F(CrowdedUnit, SlotsAndChannelsAreCutToTheProtocolsLimits)
{
    // Opened before create(), since the two warnings are written while the device is made.
    PluginLogLines log;
    auto& device = create();
    EXPECT_EQ(device.getNumberOfSlots(), 8u);
    EXPECT_EQ(device.maxNoOfOutputChannels(), 256u);
    FilterSet* set = nullptr;
    ASSERT_TRUE(device.enumFilterSets(7, 0, &set));
    Filter* filter = nullptr;
    // The placeholder follows the reduced channel count, so filter 255 is the last one. Eight
    // slots of 256 filters make 2048 placeholders.
    EXPECT_TRUE(set->enumFilters(255, &filter));
    EXPECT_FALSE(set->enumFilters(256, &filter));
    EXPECT_FALSE(device.enumFilterSets(8, 0, &set));
    EXPECT_EQ(log.count("The device lists 1000 filter slots; only the first 8 are used"), 1) << log.text();
    EXPECT_EQ(log.count("The device lists 1000 output channels; only the first 256 are used"), 1);

    TcpDeviceSimulator neighbour;
    neighbour.start();
    const auto other = ovrinio::v1::createDevice("127.0.0.1", unsigned(neighbour.port()), "", settings.get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->device()->getNumberOfSlots(), 2u);
}

// Two Pongs for one Ping: the second must not pass the fence of the next request, which would then
// take the late answer of the request before it.
TEST_F(FirstGeneration, PongsNobodyAskedForOpenNoFence)
{
    // The first query gives up at 500 ms and its answer, 0.1, arrives at 800 ms, while the second
    // query is under way. The volume is changed in between, so that the value read back shows
    // which of the two questions was answered.
    auto& device = create();
    simulator.setVolume(0.1f);
    SimFaults faults;
    faults.extraPongs = 1;
    faults.answerDelayMs = 800; // beyond the volume query's 500 ms
    faults.delayedAnswers = 1;
    simulator.setFaults(faults);
    EXPECT_FLOAT_EQ(device.getMasterVolume(nullptr, 0), -1.0f) << "no answer in time";
    simulator.setVolume(0.9f);
    EXPECT_FLOAT_EQ(device.getMasterVolume(nullptr, 0), 0.9f) << "not the late answer to the first query";
    EXPECT_TRUE(device.setActiveSlot(1));
}

// One kind of message that the unit leaves without an answer, and the text a host must then read.
struct ExchangeFailure
{
    const char* name;
    const char* unansweredMessage;
    const char* error;
    friend void PrintTo(const ExchangeFailure& c, std::ostream* os) { *os << c.name; }
};

class DownloadFailures : public DownloadFaults, public testing::WithParamInterface<ExchangeFailure>
{
};

// The failing message comes after the unit accepted LoadFilter, so the partial set has to be
// removed. The second download into the same slot succeeds only if neither the device nor the unit
// kept anything of the first.
TEST_P(DownloadFailures, TheLastErrorSaysWhatHappened)
{
    auto& device = create();
    SimFaults faults;
    faults.unanswered = {GetParam().unansweredMessage};
    simulator.setFaults(faults);
    Progress progress;
    EXPECT_EQ(download(device, progress), Result_kFailed);
    EXPECT_EQ(lastError(device), GetParam().error);
    FilterSet* set = nullptr;
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
    simulator.setFaults({});
    Progress again;
    EXPECT_EQ(download(device, again), Result_kOk) << lastError(device);
}

INSTANTIATE_TEST_SUITE_P(Table, DownloadFailures,
                         testing::Values(ExchangeFailure{"FilterChannel", "ovrinio.FilterChannel",
                                                         "Timeout sending FilterChannel"},
                                         ExchangeFailure{"FilterData", "ovrinio.FilterData",
                                                         "Timeout sending FilterData"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Operations that would name a timeout on a silent unit must all give the lost connection as their
// reason. The test waits until the device has noticed the closing, and the log must mention it
// once and not again for each failed call.
TEST_F(FirstGeneration, ALostConnectionIsTheReasonOfEveryLaterFailure)
{
    PluginLogLines log;
    auto& device = create();
    FilterSet* placeholder = nullptr;
    ASSERT_TRUE(device.enumFilterSets(0, 0, &placeholder));
    simulator.closeConnections();
    ASSERT_TRUE(eventually([&] { return !device.isConnected(); }));
    EXPECT_FALSE(device.setMasterVolume(0.3f));
    EXPECT_EQ(lastError(device), "Connection lost");
    EXPECT_FALSE(device.stop());
    EXPECT_EQ(lastError(device), "Connection lost");
    EXPECT_FALSE(device.discardFilterSet(placeholder));
    EXPECT_EQ(lastError(device), "Connection lost");
    EXPECT_EQ(log.count("Connection to the device lost"), 1) << log.text();
}

// The host lists sets on one thread while another downloads and discards (the export page's
// matrix does so on resize): the slot table is never changed under the listing, and a set the
// listing was handed stays readable while it reads its name and filters.
TEST_F(DownloadFaults, ListingWhileSetsAreDownloadedAndDiscarded)
{
    auto& device = create();
    FilterSetListing listing(device);
    for (int round = 0; round < 3; ++round)
    {
        Progress progress;
        FilterSet* set = nullptr;
        // The set is looked up only after a successful download, and discarded only if it was
        // found, so a failed round cannot pass on an old or null pointer.
        const bool downloaded = download(device, progress) == Result_kOk && device.enumFilterSets(1, 0, &set);
        EXPECT_TRUE(downloaded) << lastError(device);
        EXPECT_TRUE(downloaded && device.discardFilterSet(set)) << lastError(device);
    }
    // Stopped before its counters are read; they must be above zero, or the listing never ran
    // beside the downloads.
    listing.stop();
    EXPECT_GT(listing.listings(), 0);
    EXPECT_GT(listing.textBytes(), 0u);
}

// Without time limits a silent unit holds a discard for the long untimed limit: the host's cancel
// ends it at its answer, and the set stays.
TEST_F(SilentUntimed, TheHostCancelsADiscardOnASilentDevice)
{
    auto& device = create();
    FilterSet* placeholder = nullptr;
    ASSERT_TRUE(device.enumFilterSets(0, 0, &placeholder));
    SimFaults faults;
    faults.dropAnswers = 1000;
    simulator.setFaults(faults);
    Progress progress;
    // Exactly two calls are expected later on: one that lets the wait go on and one that ends it,
    // with no further question after the cancel.
    progress.cancelAfter = 1; // the host's second answer asks to cancel
    EXPECT_FALSE(device.discardFilterSetWithProgress(placeholder, &progress));
    EXPECT_EQ(lastError(device), "Discard cancelled");
    EXPECT_EQ(progress.fractions.size(), 2u);
    EXPECT_TRUE(device.enumFilterSets(0, 0, &placeholder)) << "the set stays";
    simulator.setFaults({});
    // The same discard must work once the unit answers, which shows that the cancelled one left
    // the set and the connection in order.
    Progress patient;
    EXPECT_TRUE(device.discardFilterSetWithProgress(placeholder, &patient)) << lastError(device);
}

} // namespace

namespace
{
// ---------------------------------------------------------------------------------------------
// Filter source

std::unique_ptr<FilterSetsImpl> referenceSet()
{
    // Parses the file into a set of its own, apart from any device, so that a test can compare
    // with values the download did not touch.
    auto set = std::make_unique<FilterSetsImpl>("");
    const auto xml = readFile(kTwoRateSet);
    EXPECT_EQ(ovrin::parser::FIIR::ParseXML(xml.c_str(), set.get(), "Ovrin"), 0);
    return set;
}

// Each pair names the filter's position in the set and the output it goes to. With {1, 5} alone,
// source channel 0 is the set's second filter on output 5, so positions in the source and in the
// set differ on purpose. A channel past the end has a maximum gain of 0.
TEST(FirstGenerationSource, ServesOneRateAndPairsEachFilterWithItsChannel)
{
    auto owned = referenceSet();
    auto& set = *owned;
    ASSERT_EQ(set.filters.size(), 2u);
    // Only the second filter (Sub), loaded into device output 5.
    ovrinio::v1::FIIRSourceImpl source(set, {{1, 5}}, 48000);
    EXPECT_EQ(source.noOfChannels(), 1u);
    EXPECT_EQ(source.getPhysicalChannelIndex(0), 5u);
    EXPECT_EQ(source.getChannelName(0), "Sub");
    EXPECT_DOUBLE_EQ(source.getMaxGain(0), double(set.filters[1]->maxFilterGain));
    EXPECT_DOUBLE_EQ(source.getMaxGain(1), 0.0);
    const auto& a = source.getFIRForChannel(0, 96000);
    const auto& b = source.getFIRForChannel(0, 0);
    EXPECT_EQ(&a, &b) << "the rate argument is ignored";
    // The length equals the rate given to the constructor and not the 96000 passed in the call.
    EXPECT_EQ(a.size(), 48000);
    const auto fiir = source.getFIIRForChannel(0, 96000);
    // Read straight from the set at 48000 Hz, to show that the stored coefficients are handed out
    // unchanged.
    const auto& stored = set.filters[1]->coeffs.at({48000u, false});
    ASSERT_EQ(std::size_t(fiir.taps.size()), stored.taps.size());
    EXPECT_TRUE(std::equal(stored.taps.begin(), stored.taps.end(), fiir.taps.data()));
    ASSERT_EQ(fiir.sections.size(), stored.sections.size());
    EXPECT_EQ(fiir.sections[0].b1, stored.sections[0].b1);
}

// The set holds nothing at 44100 Hz, so there are no ready coefficients to hand out, and the
// caller sees that from an empty result. The impulse response is still available, one second long
// at the new rate.
TEST(FirstGenerationSource, ARateWithoutStoredCoefficientsHasNoReadyFiirButAResampledResponse)
{
    auto owned = referenceSet();
    ovrinio::v1::FIIRSourceImpl source(*owned, {{0, 0}}, 44100);
    EXPECT_TRUE(source.getFIIRForChannel(0, 44100).empty());
    EXPECT_EQ(source.getFIRForChannel(0, 44100).size(), 44100);
}
} // namespace

namespace
{
// This topology has no reference files. The expected block is instead made here by the same
// handler from a separately parsed set, so the test covers the way through the device and over the
// connection, not the handler's arithmetic.
TEST(FirstGenerationDownload, DualRateBlocksArriveByteForByte)
{
    const std::string information = "NbrOfFIRTaps=256;latency=256";
    TcpDeviceSimulator simulator(twoRateUnit({0, 1}, "OVFIR", information));
    simulator.start();
    SettingsFile settings;
    auto session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();
    const auto xml = readFile(kTwoRateSet);
    Progress progress;
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              Result_kOk)
        << lastError(device);

    // The same block made by the handler directly, compared with what the unit stored.
    auto set = referenceSet();
    for (auto rate : {48000u, 96000u})
    {
        // Filters and outputs are paired in the order of the unit's configuration, 0 then 1;
        // another order would give a different block.
        ovrinio::v1::FIIRSourceImpl source(*set, {{0, 0}, {1, 1}}, rate);
        juce::MemoryBlock expected;
        auto handler = ovrin::topology::createTopology("OVFIR", {});
        ASSERT_NE(handler, nullptr);
        juce::PropertySet none;
        ASSERT_TRUE(
            handler
                ->createMemoryBlock(&source, utility::text::parseString(information), rate, &expected, none)
                .wasOk());
        const auto stored = simulator.filterBlock(1, rate);
        ASSERT_TRUE(stored.has_value()) << rate;
        ASSERT_EQ(stored->size(), expected.getSize()) << rate;
        EXPECT_EQ(std::memcmp(stored->data(), expected.getData(), expected.getSize()), 0) << rate;
    }
}
} // namespace

namespace
{
// The blocks buildRateBlocks makes from the unit's description are the ones the unit stores after a
// download, and the simulator's copies in its filter-data folder hold the same bytes.
TEST(FirstGenerationDownload, BuiltBlocksAreWhatTheUnitStoresAndWrites)
{
    auto config = twoRateUnit({1, 0});
    const auto folder = fs::temp_directory_path() / ("velumo-filter-data-" + std::to_string(::getpid()));
    // Removed before the run as well, since a folder left by an aborted run could hold files that
    // would pass for new ones.
    fs::remove_all(folder);
    config.filterDataFolder = folder.string();
    // Taken from the configuration given to the simulator, so the blocks built here rest on the
    // same description that the device receives.
    const auto unit = config.unit;
    const auto topology = config.topology;
    TcpDeviceSimulator simulator(config);
    simulator.start();
    SettingsFile settings;
    auto session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();
    const auto xml = readFile(kTwoRateSet);
    Progress progress;
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              Result_kOk)
        << lastError(device);

    auto set = referenceSet();
    std::vector<ovrinio::v1::RateBlock> blocks;
    // Given empty settings and its own copy of the set, the builder must still produce the bytes
    // the device sent.
    ASSERT_TRUE(
        ovrinio::v1::buildRateBlocks(unit.devices(0), topology, *set, juce::PropertySet(), blocks).wasOk());
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto& block : blocks)
    {
        const std::string expected(static_cast<const char*>(block.data.getData()), block.data.getSize());
        const auto stored = simulator.filterBlock(1, block.rate);
        ASSERT_TRUE(stored.has_value()) << block.rate;
        EXPECT_EQ(std::string(stored->begin(), stored->end()), expected) << block.rate;
        EXPECT_EQ(readFile(folder / velumo::tcpsim::filterDataFileName(1, block.rate)), expected)
            << block.rate;
    }
    fs::remove_all(folder);
}

// The unit's record of a download, read back through its own topology: every filter message's
// gain and delay, and at every rate each output's taps and sections as the set holds them for the
// filter of that output (the unit's channel order reversed, so that a window read for the wrong
// output shows); the same written as JSON beside the blocks.
TEST(FirstGenerationDownload, TheUnitRecordsEachOutputsFilterWithItsGainAndDelay)
{
    auto config = twoRateUnit({1, 0});
    const auto folder = fs::temp_directory_path() / ("velumo-received-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    config.filterDataFolder = folder.string();
    TcpDeviceSimulator simulator(config);
    simulator.start();
    SettingsFile settings;
    auto session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    const auto xml = readFile(kTwoRateSet);
    Progress progress;
    ASSERT_EQ(
        session->device()->loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
        Result_kOk);

    auto set = referenceSet();
    const auto received = simulator.receivedFilterSet(1);
    // Messages arrive in the order of the set, so position k on both sides is the same filter.
    // Gain and delay must be those of the set, as no compensation setting is in use here.
    ASSERT_EQ(received.channels.size(), set->filters.size());
    for (std::size_t k = 0; k < set->filters.size(); ++k)
    {
        EXPECT_EQ(received.channels[k].name, set->filters[k]->name()) << k;
        EXPECT_FLOAT_EQ(float(received.channels[k].gainDb), set->filters[k]->gain) << k;
        EXPECT_FLOAT_EQ(float(received.channels[k].delayMs), set->filters[k]->delay) << k;
    }
    ASSERT_EQ(received.filters.size(), 4u) << "two outputs at two rates";
    for (const auto& filter : received.filters)
    {
        SCOPED_TRACE(std::to_string(filter.output) + " at " + std::to_string(filter.sampleRate));
        // The filter is looked up by its output instead of by position, because the reversed
        // channel order is what could mix the two up.
        const auto k = std::size_t(std::find_if(set->filters.begin(), set->filters.end(),
                                                [&](const auto& f)
                                                { return int(f->getChannelIndex()) == filter.output; }) -
                                   set->filters.begin());
        ASSERT_LT(k, set->filters.size());
        ovrinio::v1::FIIRSourceImpl source(*set, {{unsigned(k), unsigned(filter.output)}}, filter.sampleRate);
        const auto expected = source.getFIIRForChannel(0, filter.sampleRate);
        // The unit reads back the full room of its topology, 200 taps and 8 sections, whatever the
        // filter needs. The filter's own taps come first and the rest must be zero: with 176 taps
        // that leaves 24.
        ASSERT_EQ(filter.taps.size(), 200u);
        ASSERT_EQ(filter.sections.size(), 8u);
        for (Eigen::Index t = 0; t < expected.taps.size(); ++t)
            ASSERT_EQ(filter.taps[std::size_t(t)], expected.taps[t]) << t;
        for (std::size_t t = std::size_t(expected.taps.size()); t < filter.taps.size(); ++t)
            ASSERT_EQ(filter.taps[t], 0.0f) << "padding " << t;
        for (std::size_t i = 0; i < expected.sections.size(); ++i)
        {
            // The unit stores each section as four numbers in the order a1, a2, b0, b1.
            const auto& e = expected.sections[i];
            EXPECT_EQ(filter.sections[i], (std::array<float, 4>{e.a1, e.a2, e.b0, e.b1})) << i;
        }
    }
    const auto json =
        juce::JSON::parse(juce::String(readFile(folder / velumo::tcpsim::receivedRecordFileName(1))));
    EXPECT_EQ(int(json["slot"]), 1);
    EXPECT_EQ(json["channels"].size(), int(set->filters.size()));
    // Two outputs at two rates, as in the record above.
    EXPECT_EQ(json["filters"].size(), 4);
    EXPECT_EQ(json["filters"][0]["taps"].size(), 200);
    fs::remove_all(folder);
}

// Calls the builder without any connection. Both cases already fail at the first rate, so the list
// must still be empty. In the second, the configured channels 4 and 5 match none of the set's
// filters.
TEST(FirstGenerationDownload, BuildingBlocksNamesWhatStopsIt)
{
    struct Case
    {
        const char* name;
        SimDeviceConfig config;
        const char* error;
    };
    const Case cases[] = {
        {"unknown topology", twoRateUnit({0, 1}, "NoSuchTopology"), "Topology NoSuchTopology not supported"},
        {"no filter on the unit's channels", twoRateUnit({4, 5}), "No supported filters"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto set = referenceSet();
        std::vector<ovrinio::v1::RateBlock> blocks;
        const auto result = ovrinio::v1::buildRateBlocks(c.config.unit.devices(0), c.config.topology, *set,
                                                         juce::PropertySet(), blocks);
        EXPECT_TRUE(result.failed());
        EXPECT_EQ(result.getErrorMessage(), c.error);
        EXPECT_TRUE(blocks.empty());
    }
}
} // namespace

namespace
{
// A unit for which no block can be made, with the exact text the host must read.
struct PreparationCase
{
    const char* name;
    SimDeviceConfig config;
    std::string error;
    friend void PrintTo(const PreparationCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadPreparation : public testing::TestWithParam<PreparationCase>
{
};

// No LoadFilter may have been received, which shows that all blocks are computed before the unit
// hears of the download. The set was recorded before that point, so its absence from slot 1 shows
// that the record is taken back.
TEST_P(DownloadPreparation, FailsBeforeAnythingIsSentAndLeavesNoRecord)
{
    TcpDeviceSimulator simulator(GetParam().config);
    simulator.start();
    SettingsFile settings;
    auto session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();
    const auto xml = readFile(kTwoRateSet);
    // An earlier failure the host did not read: the download's text names the download alone.
    EXPECT_EQ(device.loadFilterSetFromXML(2, xml.c_str(), unsigned(xml.size())), Result_kFailed);
    Progress progress;
    EXPECT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              Result_kFailed);
    EXPECT_EQ(lastError(device), GetParam().error);
    FilterSet* set = nullptr;
    EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
    EXPECT_EQ(simulator.framesReceived("ovrinio.LoadFilter"), 0);
}

// Keeps the two configured rates, so the rates are known and just the topology for them is
// missing.
SimDeviceConfig withoutTopologies()
{
    auto config = twoRateUnit();
    config.topology.clear_topologies();
    return config;
}

// The first, second and last case fail while a block is being built. The one without topologies
// builds nothing and reports no failure there; the download itself turns the empty result into an
// error. In the last case the filter's 176 taps do not fit the 100 on offer.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadPreparation,
    testing::Values(
        PreparationCase{"UnknownTopology", twoRateUnit({0, 1}, "FIR3"), "Topology FIR3 not supported"},
        PreparationCase{"NoFilterForTheConfiguredChannels", twoRateUnit({2, 3}), "No supported filters"},
        PreparationCase{"NoTopologyAtAnyRate", withoutTopologies(), "No topology supported"},
        PreparationCase{"BlockTooSmallForTheFilters",
                        twoRateUnit({0, 1}, "FIIR", "NbrOfFIRTaps=100;NbrOfIIRSections=8"),
                        "FIIR taps/sections mismatch: FIIR(176/4) vs. Device (100/8)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two features share one download: the setting and the flag on one output change the gains, and a
// name of 40 characters has to arrive with 32.
TEST(FirstGenerationDownload, NoEqCompensationFollowsEachOutputAndALongNameIsCut)
{
    auto config = twoRateUnit();
    config.unit.mutable_devices(0)->mutable_outputchannels(1)->set_noeq(true); // the Sub output
    TcpDeviceSimulator simulator(config);
    simulator.start();
    SettingsFile settings(
        std::vector<std::pair<std::string, std::string>>{{"NoEqCompensateLimits", "0;1.5"}});
    auto session = ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();
    auto xml = readFile(kTwoRateSet);
    const std::string longName(40, 'N');
    xml.replace(xml.find("Reference room"), std::string("Reference room").size(), longName);
    Progress progress;
    ASSERT_EQ(device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), &progress),
              Result_kOk)
        << lastError(device);
    const auto filter = simulator.loadedFilter(1);
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->name(), longName.substr(0, 32));
    EXPECT_EQ(filter->noofchannels(), 2u);
    // Each channel takes 200 taps and 8 sections of 4 numbers, which is 232 floats or 928 bytes;
    // two channels make 1856 per block, and there is a block for each of the two rates.
    EXPECT_EQ(filter->totalnoofbytes(), 2u * 1856u) << "two FIIR blocks of two channels";
    auto set = referenceSet();
    // Works out the expected shift in the same way as the download, from the set's larger maximum
    // gain and the setting's second number. If that gain were 4 dB, the first channel would go up
    // by 1.5 dB and the second down by 2.5.
    const float largest = std::max(set->filters[0]->maxFilterGain, set->filters[1]->maxFilterGain);
    const float shift = std::min(1.5f, largest), rest = largest - shift;
    const auto channels = simulator.filterChannels(1);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_FALSE(channels[0].noeq());
    EXPECT_FLOAT_EQ(channels[0].gain_db(), set->filters[0]->gain + shift);
    EXPECT_TRUE(channels[1].noeq());
    EXPECT_FLOAT_EQ(channels[1].gain_db(), set->filters[1]->gain - rest);
}
} // namespace
