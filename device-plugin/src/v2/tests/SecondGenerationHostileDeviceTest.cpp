// The second-generation device against endpoint devices that misbehave on purpose, over loopback:
// counts, texts and replies larger than any real device has, a device that keeps answering slowly,
// and filter cells that ask for more than a real device does. Each case checks the bound the
// device now has and that the error says why.
#include "DeviceFactories.h"
#include "EndpointDownload.h"
#include "FilterSetsImpl.h"
#include "PluginSettings.h"

#include "EndpointDeviceTestSupport.h"

#include <endpoint_simulator.h>
#include <grpc_exception.h>
#include <raw_endpoint_server.h>

#include <velumo_io/FilterSet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using velumo::endpoint_sim::EndpointSimulator;
using velumo::endpoint_sim::Fault;
using velumo::endpoint_sim::RawEndpointServer;
using velumo::endpoint_sim::RawReply;
using namespace velumo_io;
namespace ep = ovi::endpoint;
using namespace std::chrono_literals;
using endpoint_device_test::SettingsFile;
using endpoint_device_test::smallSet;

namespace
{

RawReply replyOf(const google::protobuf::MessageLite& message)
{
    RawReply reply;
    reply.messages = {message.SerializeAsString()};
    return reply;
}

/** What a hostile device answers at creation: a plausible device with one thing changed. */
struct CreationCase
{
    const char* label;
    std::function<void(ep::DeviceInfo&, ep::SpeakerInfo&, ep::StimuliInfo&)> change;
    const char* error; ///< part of the factory's error text
    int code;          ///< its gRPC status code
    /** Most calls the creation may make before it gives up. */
    std::size_t mostCalls;
};

void PrintTo(const CreationCase& row, std::ostream* out)
{
    *out << row.label;
}

class HostileCreation : public ::testing::TestWithParam<CreationCase>
{
};

TEST_P(HostileCreation, IsRefusedWithoutFollowingTheDevice)
{
    ep::DeviceInfo info;
    info.set_manufacturer("Hostile");
    info.set_name("Device");
    info.set_num_speakers(2);
    info.set_num_filter_slots(1);
    ep::SpeakerInfo speaker;
    speaker.set_name("Speaker");
    ep::StimuliInfo stimuli;
    ep::LogSweepInfo sweep;
    sweep.set_samplerate(48000.0f);
    GetParam().change(info, speaker, stimuli);

    RawEndpointServer raw;
    raw.setReply("GetDeviceInfo", replyOf(info));
    raw.setReply("GetSpeakerInfo", replyOf(speaker));
    raw.setReply("GetStimuliInfo", replyOf(stimuli));
    raw.setReply("GetLogSweepInfo", replyOf(sweep));
    for (const char* method : {"GetSpeakerGainInfo", "GetStimuliGainInfo", "GetStreamingInfo"})
        raw.setReply(method, replyOf(ep::Void()));

    const SettingsFile settings;
    try
    {
        ovrinio::v2::createDevice("127.0.0.1", unsigned(raw.port()), settings.get());
        ADD_FAILURE() << "the device was made";
    }
    catch (const ovi::client::grpc_exception& error)
    {
        EXPECT_THAT(error.what(), ::testing::HasSubstr(GetParam().error));
        EXPECT_EQ(error.code(), GetParam().code);
    }
    EXPECT_LE(raw.requests().size(), GetParam().mostCalls);
}

constexpr int kOutOfRange = int(grpc::StatusCode::OUT_OF_RANGE);
constexpr int kResourceExhausted = int(grpc::StatusCode::RESOURCE_EXHAUSTED);

INSTANTIATE_TEST_SUITE_P(
    Devices, HostileCreation,
    ::testing::Values(
        CreationCase{"EndlessSpeakers",
                     [](ep::DeviceInfo& info, ep::SpeakerInfo&, ep::StimuliInfo&)
                     { info.set_num_speakers(INT32_MAX); },
                     "the device reports 2147483647 speakers; at most 64 are accepted", kOutOfRange, 1},
        CreationCase{"LongSpeakerName",
                     [](ep::DeviceInfo&, ep::SpeakerInfo& speaker, ep::StimuliInfo&)
                     { speaker.set_name(std::string(60000, 'n')); },
                     "the name of speaker 0 is 60000 bytes long; at most 256 are accepted", kOutOfRange, 2},
        CreationCase{"LongDeviceName",
                     [](ep::DeviceInfo& info, ep::SpeakerInfo&, ep::StimuliInfo&)
                     { info.set_name(std::string(300, 'd')); },
                     "the device's name is 300 bytes long", kOutOfRange, 1},
        CreationCase{"EndlessStimuli",
                     [](ep::DeviceInfo&, ep::SpeakerInfo&, ep::StimuliInfo& stimuli)
                     {
                         for (int i = 0; i < 5000; ++i)
                             stimuli.add_stimuli()->set_type(ep::LOG_SWEEP_STIMULUS);
                     },
                     "the device reports 5000 stimuli; at most 64 are accepted", kOutOfRange, 6},
        // Replies are read up to a limit that fits the largest real one, far below what a device
        // could otherwise make the host hold per call.
        CreationCase{"OversizedReply",
                     [](ep::DeviceInfo& info, ep::SpeakerInfo&, ep::StimuliInfo&)
                     { info.set_model_name(std::string(1 << 20, 'm')); },
                     "Received message larger than max", kResourceExhausted, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// A device that answers every call, each just within the call deadline, cannot hold the scan:
// creation as a whole ends at its own deadline.
TEST(HostileDevice, CreationEndsAtItsDeadline)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    auto& speakers = *config.mutable_speakers();
    while (speakers.size() < 64)
        *speakers.Add() = config.speakers(0);
    config.mutable_device_info()->set_num_speakers(64);
    EndpointSimulator simulator(config);
    simulator.start();
    Fault slow;
    slow.delay = 50ms;
    simulator.setFault("GetSpeakerInfo", slow);

    const SettingsFile settings({{"Timeout", "2000"}, {"CreationTimeout", "400"}});
    const auto started = std::chrono::steady_clock::now();
    try
    {
        ovrinio::v2::createDevice(simulator.host(), unsigned(simulator.port()), settings.get());
        ADD_FAILURE() << "the device was made";
    }
    catch (const ovi::client::grpc_exception& error)
    {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("the device did not describe itself within 400 ms"));
        EXPECT_EQ(error.code(), int(grpc::StatusCode::DEADLINE_EXCEEDED));
    }
    // 64 speakers at 50 ms each would take 3.2 s; the deadline ends creation well before.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_LT(simulator.methodNames().size(), 20u);
}

// ---------------------------------------------------------------------------------------------
// Downloads into cells that list more than a real device does

/** A device whose dual-rate cells list `count` variants, each at its own rate below 48 kHz. */
velumo::endpoint_sim::DeviceConfig manyRateDevice(int count)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    auto& cell = *config.mutable_cell();
    cell.clear_filter_variants();
    const auto model = config.ovfir_variants(0);
    config.clear_ovfir_variants();
    for (int v = 0; v < count; ++v)
    {
        cell.add_filter_variants(v);
        auto& variant = *config.add_ovfir_variants();
        variant = model;
        variant.set_variant(v);
        variant.set_samplerate(float(8000 + 1000 * v));
    }
    return config;
}

class HostileDownload : public ::testing::Test
{
public:
    Device2& open(velumo::endpoint_sim::DeviceConfig config)
    {
        simulator = std::make_unique<EndpointSimulator>(std::move(config));
        simulator->start();
        session = ovrinio::v2::createDevice(simulator->host(), unsigned(simulator->port()), settings.get());
        return *session->device();
    }
    EResult download(Device2& device)
    {
        const auto xml = smallSet("Front", {1, 2});
        return device.loadFilterSetFromXMLWithProgress(0, xml.c_str(), unsigned(xml.size()), nullptr);
    }
    std::string lastError() const { return endpoint_device_test::lastError(*session->device()); }

    const SettingsFile settings;
    std::unique_ptr<EndpointSimulator> simulator;
    std::unique_ptr<ovrinio::DeviceSession> session;
};

// The device's variants decide the rates of the responses the download makes; a set keeps only
// those of its own rates, however many rates the device asks for.
TEST_F(HostileDownload, ResampledResponsesAreNotKept)
{
    auto& device = open(manyRateDevice(ovrin::topology::maxCellVariants));
    ASSERT_EQ(download(device), Result_kOk) << lastError();
    FilterSet* recorded = nullptr;
    ASSERT_TRUE(device.enumFilterSets(0, 0, &recorded));
    const auto* set = dynamic_cast<FilterSetsImpl*>(recorded);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->cachedResponseBytes(), 2u * 48000u * sizeof(float)) << "two filters at their own rate";
    const auto cells = simulator->state().slots.at(0).cells;
    ASSERT_TRUE(cells.contains({1, 1}));
    EXPECT_EQ(cells.at({1, 1}).ovfirs.size(), std::size_t(ovrin::topology::maxCellVariants));
}

TEST_F(HostileDownload, ACellWithMoreVariantsThanARealDeviceIsRefused)
{
    auto& device = open(manyRateDevice(ovrin::topology::maxCellVariants + 1));
    EXPECT_EQ(download(device), Result_kFailed);
    EXPECT_EQ(lastError(), "the cell of channel 1 lists 33 filter variants; at most 32 are accepted");
    EXPECT_THAT(simulator->methodNames(), ::testing::Not(::testing::Contains("GetOVFIRInfo")));
    EXPECT_FALSE(simulator->state().slots.contains(0));

    char text[64] = {};
    EXPECT_EQ(device.getTopologyInformation("FIIR", 8000, text, sizeof text), Result_kFailed);
    EXPECT_EQ(lastError(), "the device's cell lists 33 filter variants; at most 32 are accepted");
}

} // namespace
