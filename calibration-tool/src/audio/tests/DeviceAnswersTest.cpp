// Whether a listed device can be reached: what a device that says it is connected is asked, which
// answers count, and that one action asks each device once.

#include "audio/DeviceAnswers.h"

#include <velumo_io/testing/FakeDevice.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>

namespace
{
using velumo_io::testing::CallLog;
using velumo_io::testing::FakeDevice;
using velumo_io::testing::FakeDeviceScript;

constexpr unsigned projectRate = 48000;

struct AnswerCase
{
    const char* name;
    /** Whether the entry has the interface-5 view (isConnected and the rest). */
    bool version5;
    bool connected;
    /** The topologies the device answers, by rate ("FIIR" only). */
    std::vector<unsigned> topologyRates;
    /** A scripted result of the topology read, instead of the device's own answer. */
    std::optional<velumo_io::EResult> topologyResult;
    bool topologyThrows;
    bool reachable;
    /** How many topology reads the question made. */
    std::size_t reads;
};

void PrintTo(const AnswerCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceAnswersCase : public testing::TestWithParam<AnswerCase>
{
};

TEST_P(DeviceAnswersCase, CountsOnlyAFailedOrThrowingReadAsNoAnswer)
{
    const auto& c = GetParam();
    FakeDeviceScript script;
    script.name = "Unit";
    script.connected = c.connected;
    for (const auto rate : c.topologyRates)
        script.topologies["FIIR"][rate] = "NbrOfFIRTaps=1000;NbrOfIIRSections=30";
    if (c.topologyResult)
        script.scriptedResults["getTopologyInformation"] = *c.topologyResult;
    if (c.topologyThrows)
        script.throwingOperations.insert("getTopologyInformation");
    const auto log = std::make_shared<CallLog>();
    FakeDevice device(script, log);
    AudioManager::SDeviceEntry entry;
    entry.type = "Fake";
    entry.name = "Unit";
    entry.device = &device;
    entry.device2 = c.version5 ? &device : nullptr;

    DeviceAnswers answers(projectRate);
    EXPECT_EQ(answers.reachable(entry), c.reachable);
    const auto reads = log->recordsOf("getTopologyInformation");
    ASSERT_EQ(reads.size(), c.reads);
    if (!reads.empty())
    {
        EXPECT_EQ(reads[0].arguments[0], "FIIR");
        EXPECT_EQ(reads[0].arguments[1], std::to_string(projectRate));
    }

    // The same action asks no device twice: a unit that does not answer costs its wait once.
    EXPECT_EQ(answers.reachable(entry), c.reachable);
    EXPECT_EQ(log->count("getTopologyInformation"), c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceAnswersCase,
    testing::Values(
        AnswerCase{"Answers", true, true, {projectRate}, std::nullopt, false, true, 1},
        AnswerCase{"RefusesTheTopology", true, true, {}, std::nullopt, false, true, 1},
        AnswerCase{"LacksTheRate", true, true, {96000}, std::nullopt, false, true, 1},
        AnswerCase{"ShortBuffer", true, true, {}, velumo_io::Result_kBufferTooSmall, false, true, 1},
        AnswerCase{"ReadFails", true, true, {projectRate}, velumo_io::Result_kFailed, false, false, 1},
        AnswerCase{"ReadThrows", true, true, {projectRate}, std::nullopt, true, false, 1},
        AnswerCase{"SaysItLostItsConnection", true, false, {projectRate}, std::nullopt, false, false, 0},
        AnswerCase{"OlderInterfaceCannotTell", false, false, {}, velumo_io::Result_kFailed, false, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceAnswers, AnEntryWithoutADeviceIsNotReachable)
{
    DeviceAnswers answers(projectRate);
    EXPECT_FALSE(answers.reachable(AudioManager::SDeviceEntry{}));
}
} // namespace
