// The call layer against the simulated device over loopback gRPC: deadlines, failures, the
// progress stream, malformed replies and message-size limits.
#include "client.h"
#include "endpoint_channel.h"
#include "endpoint_simulator.h"
#include "endpoint_test_support.h"
#include "raw_endpoint_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace ep = ovi::endpoint;
namespace sim = velumo::endpoint_sim;
using ovi::client::client;
using ovi::client::client_settings;
using ovi::client::grpc_exception;

namespace
{

// Only the transfer deadline has a default here, so tests of plain calls name one value. The
// transfer deadline bounds the progress stream and the call deadline the single-reply calls.
client_settings deadlines(std::chrono::milliseconds call, std::chrono::milliseconds transfer = 10s)
{
    client_settings settings;
    settings.call_timeout = call;
    settings.transfer_timeout = transfer;
    return settings;
}

using endpoint_test::connectedClient;
using endpoint_test::failureCode;

// Each test gets a simulator of its own, so a fault set or a call recorded in one test cannot show
// up in the next.
class EndpointClient : public testing::Test
{
protected:
    // The simulator has to run before connect(), which reads its port.
    EndpointClient() { simulator.start(); }

    client connect(client_settings settings = deadlines(10s))
    {
        return connectedClient(simulator.host(), simulator.port(), settings);
    }

    // Opens a transfer on the device, which must come before call_ep_with_progress can end one.
    // The type pair Void, SlotInfo is what selects BeginFilterTransfer.
    void beginTransfer(const client& c, int slot)
    {
        c.call_ep<ep::Void, ep::SlotInfo>([slot](ep::SlotInfo& info) { info.set_slot_index(slot); });
    }

    sim::EndpointSimulator simulator;
};

TEST_F(EndpointClient, ReturnsTheDevicesReply)
{
    const auto c = connect();
    // Reply type first, request type second: together they pick the remote call, here
    // GetDeviceInfo. The empty braces send the request with its defaults.
    const auto info = c.call_ep<ep::DeviceInfo, ep::Void>({});
    EXPECT_EQ(info.manufacturer(), "Halvex");
    EXPECT_EQ(info.num_speakers(), 3);
    // Checked at compile time only, as decltype never runs its operand: call_ep turns a Void reply
    // into no result, while call_raw still hands back the message.
    static_assert(std::is_void_v<decltype(c.call_ep<ep::Void, ep::Void>({}))>);
    static_assert(std::is_same_v<decltype(c.call_raw<ep::Void, ep::Void>({})), ep::Void>);
}

TEST_F(EndpointClient, DeadlineOverrunGivesCode4)
{
    sim::Fault slow;
    // The delay is a hundred times the 100 ms deadline, so a slow test machine cannot turn the
    // overrun into a success. Code 4 is DEADLINE_EXCEEDED.
    slow.delay = 10s;
    simulator.setFault("GetDeviceInfo", slow);
    const auto c = connect(deadlines(100ms));
    EXPECT_EQ(failureCode([&] { c.call_ep<ep::DeviceInfo, ep::Void>({}); }), 4);
}

TEST_F(EndpointClient, WithoutDeadlineWaitsForASlowDevice)
{
    sim::Fault slow;
    slow.delay = 300ms;
    simulator.setFault("GetSpeakerGain", slow);
    // Zero and negative timeouts both mean that no deadline is set. Taken literally, either would
    // have expired before the 300 ms reply arrived.
    for (const auto off : {0ms, -1ms})
    {
        const auto c = connect(deadlines(off));
        // GetSpeakerGain and GetMicGain share the same request and reply types, so the third
        // template argument has to say which is meant.
        EXPECT_NO_THROW((c.call_ep<ep::Gain, ep::Void, ovi::client::detail::speaker>({})));
    }
}

TEST(EndpointClientUnreachable, GivesCode14AtOnce)
{
    int closedPort = 0;
    {
        // The inner scope destroys the simulator before the client is made, which leaves a port
        // number that it no longer listens on.
        sim::EndpointSimulator gone;
        gone.start();
        closedPort = gone.port();
    }
    // A deadline far longer than the test may take: a fail-fast call must not wait for it.
    const auto c = connectedClient("127.0.0.1", closedPort, deadlines(60s));
    EXPECT_EQ(failureCode([&] { c.call_ep<ep::DeviceInfo, ep::Void>({}); }), 14);
    // The stream has to report UNAVAILABLE just as the plain call does, although it runs under the
    // transfer deadline instead of the 60 s set above.
    EXPECT_EQ(failureCode([&] { c.call_ep_with_progress<ep::Index>({}, {}); }), 14);
}

TEST_F(EndpointClient, DeviceErrorsKeepTheirCodeAndText)
{
    sim::Fault busy;
    busy.code = grpc::StatusCode::FAILED_PRECONDITION;
    busy.message = "busy";
    simulator.setFault("SetOperationMode", busy);
    const auto c = connect();
    const auto setMode = [&]
    {
        c.call_ep<ep::Void, ep::OperationMode>({});
    };
    // The same request is sent under two different faults, so only the fault can explain the
    // different code and text.
    const auto busyFailure = endpoint_test::callFailure(setMode);
    EXPECT_EQ(busyFailure.code(), 9);
    EXPECT_STREQ(busyFailure.what(), "busy");

    // This fault has no message, and the exception must then carry an empty text instead of one
    // made up by the client.
    simulator.setFault("SetOperationMode", sim::Fault{.code = grpc::StatusCode::INTERNAL});
    const auto silentFailure = endpoint_test::callFailure(setMode);
    EXPECT_EQ(silentFailure.code(), 13);
    EXPECT_STREQ(silentFailure.what(), "");
    simulator.clearFaults();
    EXPECT_NO_THROW((c.call_ep<ep::Void, ep::OperationMode>({}))) << "a failed call leaves the client usable";
}

TEST_F(EndpointClient, WithoutStubRefusesToCall)
{
    // No channel was installed, so nothing was asked of gRPC: the result is a logic_error and not
    // a grpc_exception with a status code.
    const client c(deadlines(1s));
    EXPECT_THROW((c.call_ep<ep::DeviceInfo, ep::Void>({})), std::logic_error);
}

TEST_F(EndpointClient, ExceptionFromTheFillPassesThroughBeforeAnythingIsSent)
{
    const auto c = connect();
    // The fill runs on the caller's side while the request is built. Its exception must arrive
    // with its own type, not wrapped in grpc_exception, in the plain call and in the stream alike.
    EXPECT_THROW(
        (c.call_ep<ep::Void, ep::CellIndex>([](ep::CellIndex&) { throw std::out_of_range("fill"); })),
        std::out_of_range);
    EXPECT_THROW(c.call_ep_with_progress<ep::Index>([](ep::Index&) { throw std::out_of_range("fill"); }, {}),
                 std::out_of_range);
    // The simulator records incoming calls, so an empty list shows that neither request left the
    // client.
    EXPECT_TRUE(simulator.calls().empty());
}

// One course of the EndFilterTransfer stream, with what the caller should receive and how the call
// should end.
struct StreamCase
{
    const char* name;
    // The step count is also the divisor of the progress values: with 4 steps, the first two
    // messages carry 0.25 and 0.5.
    int configuredSteps;
    // Without a value the device sends all its configured steps and ends normally.
    std::optional<sim::Fault> fault;
    std::vector<float> expectedProgress;
    int expectedCode; // 0: the stream ends with OK
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

// Describes a stream that sends the given number of messages and then ends with the code. With
// neverEnd it stays open after them, so the client's deadline has to end it.
sim::Fault streamFault(int messages, grpc::StatusCode code, bool neverEnd = false)
{
    sim::Fault fault;
    fault.streamMessages = messages;
    fault.code = code;
    fault.message = "transfer failed";
    fault.neverEnd = neverEnd;
    return fault;
}

// Progress values are compared exactly, which is why the thirds are written as float divisions and
// not as rounded decimals.
const StreamCase streamCases[] = {
    {"ThreeMessagesThenOk", 3, std::nullopt, {1.0f / 3, 2.0f / 3, 1.0f}, 0},
    {"NoMessagesThenOk", 0, std::nullopt, {}, 0},
    {"MessagesThenError", 4, streamFault(2, grpc::StatusCode::ABORTED), {0.25f, 0.5f}, 10},
    {"ErrorWithoutMessages", 4, streamFault(0, grpc::StatusCode::DATA_LOSS), {}, 15},
    {"SilentDeviceHitsTheTransferDeadline", 4, streamFault(1, grpc::StatusCode::OK, true), {0.25f}, 4},
};

class ProgressStream : public testing::TestWithParam<StreamCase>
{
};

TEST_P(ProgressStream, HandsOnEveryMessageInOrderThenTheStatus)
{
    const auto& c = GetParam();
    auto config = sim::defaultDeviceConfig();
    config.set_transfer_progress_steps(c.configuredSteps);
    sim::EndpointSimulator simulator(config);
    simulator.start();
    if (c.fault)
        simulator.setFault("EndFilterTransfer", *c.fault);
    // Only the transfer deadline is short. It keeps the silent-device case quick, and the other
    // cases must finish their streams within the same 300 ms.
    const auto endpoint = connectedClient(simulator.host(), simulator.port(), deadlines(10s, 300ms));
    // EndFilterTransfer below names slot 1, so the transfer has to be opened for that slot. The
    // name lets the test recognise the stored slot afterwards.
    endpoint.call_ep<ep::Void, ep::SlotInfo>(
        [](ep::SlotInfo& info)
        {
            info.set_slot_index(1);
            info.set_name("Room A");
        });

    std::vector<float> received;
    // Kept as a callable because the success branch and the failure branch wrap the same call in
    // different checks.
    const auto end = [&]
    {
        endpoint.call_ep_with_progress<ep::Index>([](ep::Index& index) { index.set_i(1); },
                                                  [&](float progress) { received.push_back(progress); });
    };
    if (c.expectedCode == 0)
    {
        EXPECT_NO_THROW(end());
        EXPECT_EQ(simulator.state().slots.at(1).slotInfo.name(), "Room A");
    }
    else
    {
        EXPECT_EQ(failureCode(end), c.expectedCode);
        // A transfer that did not end with OK must leave no slot behind, even if some progress had
        // already been reported.
        EXPECT_EQ(simulator.state().slots.count(1), 0u);
    }
    // Checked on both branches: messages that came before a failure still count as delivered.
    EXPECT_EQ(received, c.expectedProgress);
}

INSTANTIATE_TEST_SUITE_P(EndpointClient, ProgressStream, testing::ValuesIn(streamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointClient, ExceptionFromTheProgressFunctionCancelsTheStreamAndPassesThrough)
{
    const auto c = connect();
    // Slot 0 matches the empty fill below, which leaves the index at its default of 0.
    beginTransfer(c, 0);
    int calls = 0;
    EXPECT_THROW(c.call_ep_with_progress<ep::Index>({},
                                                    [&](float)
                                                    {
                                                        // Throwing on the second message, not the first,
                                                        // shows that delivery had begun. The count of
                                                        // exactly 2 then shows that no message was handed on
                                                        // after the exception.
                                                        if (++calls == 2)
                                                            throw std::runtime_error("user cancelled");
                                                    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
    EXPECT_NO_THROW((c.call_ep<ep::Index, ep::Void>({}))) << "the client stays usable";
}

TEST_F(EndpointClient, EmptyProgressFunctionReadsTheStreamToItsEnd)
{
    const auto c = connect();
    beginTransfer(c, 1);
    EXPECT_NO_THROW(c.call_ep_with_progress<ep::Index>([](ep::Index& i) { i.set_i(1); }, {}));
    // The device has closed its transfer, so the stream was really read to the end although nobody
    // listened to the progress.
    EXPECT_FALSE(simulator.state().transfer.has_value());
}

// Wraps serialised messages as they are, without parsing them: one string answers a plain call,
// several make up a stream.
sim::RawReply replyOf(std::vector<std::string> messages)
{
    sim::RawReply reply;
    reply.messages = std::move(messages);
    return reply;
}

// Runs against a server that sends prepared bytes for each call name, so replies can be broken in
// ways the message classes would never serialise.
class RawReplies : public testing::Test
{
protected:
    client connect(const ovrinio::v2::endpoint_channel_limits& limits = {})
    {
        return connectedClient("127.0.0.1", raw.port(), deadlines(10s), limits);
    }

    sim::RawEndpointServer raw;
};

TEST_F(RawReplies, MalformedReplyGivesCode12)
{
    // Lengths are given explicitly so that the strings hold exactly these bytes. In the first, C3
    // opens a two-byte character that 28 cannot continue. The second announces five bytes of text
    // and brings one. The third announces a number for field 5 and stops.
    const std::vector<std::string> malformed = {
        std::string("\x12\x02\xC3\x28", 4), // name that is not UTF-8
        std::string("\x0A\x05\x41", 3),     // truncated string
        std::string("\x28", 1),             // key without its value
    };
    const auto c = connect();
    for (const auto& bytes : malformed)
    {
        raw.setReply("GetDeviceInfo", replyOf({bytes}));
        EXPECT_EQ(failureCode([&] { c.call_ep<ep::DeviceInfo, ep::Void>({}); }), 12);
    }
}

TEST_F(RawReplies, MissingReplyGivesCode12)
{
    // A reply without any message differs from an empty message, which would read as index 0. The
    // client must fail and not invent that index.
    raw.setReply("GetActiveSlot", {});
    const auto c = connect();
    EXPECT_EQ(failureCode([&] { c.call_ep<ep::Index, ep::Void>({}); }), 12);
}

TEST_F(RawReplies, UnknownFieldsAreDroppedAndNeverSentBack)
{
    // FIIRInfo {variant 1, samplerate 48000} plus an undeclared field 9.
    raw.setReply("GetFIIRInfo", replyOf({std::string("\x08\x01\x15\x00\x80\x3B\x47\x48\x07", 9)}));
    const auto c = connect();
    const auto info = c.call_ep_variant<ep::FIIRInfo>(1);
    // 15 is the key of field 2 as a four-byte float, and 00 80 3B 47 is 48000 in little-endian
    // order.
    EXPECT_EQ(info.samplerate(), 48000.0f);
    ep::FIIR filter;
    *filter.mutable_info() = info;
    // Protobuf normally keeps unknown fields and writes them out again. Nine bytes came in and
    // seven go out: the missing two, 48 07, are field 9, so a copied info cannot carry it back to
    // the device.
    EXPECT_EQ(filter.info().SerializeAsString(), std::string("\x08\x01\x15\x00\x80\x3B\x47", 7));
}

// The typed reader would stop at a progress message it cannot parse and then wait for a status
// queued behind the unread messages until the transfer deadline; the call must fail at once instead.
TEST_F(RawReplies, MalformedProgressMessageFailsTheStreamWithCode12)
{
    const auto progressBytes = [](float value)
    {
        ep::Progress message;
        message.set_progress(value);
        return message.SerializeAsString();
    };
    // A valid 0.75 follows the broken message on purpose: it must not reach the progress function,
    // since delivery stops at the first message that cannot be parsed.
    raw.setReply("EndFilterTransfer", replyOf({progressBytes(0.25f), progressBytes(0.5f),
                                               std::string("\x0D\x00\x00", 3), // float cut short
                                               progressBytes(0.75f)}));
    // With 60 s for the transfer, a client that waited for the deadline would stand out by its
    // duration and by code 4 in place of 12.
    const auto c = connectedClient("127.0.0.1", raw.port(), deadlines(10s, 60s));
    std::vector<float> received;
    const auto error = endpoint_test::callFailure(
        [&] { c.call_ep_with_progress<ep::Index>({}, [&](float p) { received.push_back(p); }); });
    EXPECT_EQ(error.code(), 12);
    EXPECT_NE(std::string(error.what()).find("EndFilterTransfer"), std::string::npos) << error.what();
    EXPECT_EQ(received, (std::vector<float>{0.25f, 0.5f}));

    raw.setReply("EndFilterTransfer", replyOf({progressBytes(1.0f)}));
    received.clear();
    EXPECT_NO_THROW(c.call_ep_with_progress<ep::Index>({}, [&](float p) { received.push_back(p); }))
        << "the cancelled stream leaves the channel usable";
    EXPECT_EQ(received, std::vector<float>{1.0f});
}

// The plug-in receives no filter data: a reply beyond the channel's receive limit (far below the
// send limit) fails the call with code 8 instead of being held.
TEST_F(RawReplies, RepliesArriveUpToTheReceiveLimitOnly)
{
    constexpr int limit = ovrinio::v2::endpoint_channel_limits::default_max_receive_bytes;
    const auto replyWithName = [&](std::size_t bytes)
    {
        ep::DeviceInfo info;
        info.set_model_name(std::string(bytes, 'x'));
        raw.setReply("GetDeviceInfo", replyOf({info.SerializeAsString()}));
    };
    replyWithName(limit - 16); // the message is a few bytes more than its text
    // Sixteen bytes are room enough for the key and length in front of the text, so this reply
    // stays just under the limit.
    EXPECT_EQ((connect().call_ep<ep::DeviceInfo, ep::Void>({}).model_name().size()), std::size_t(limit - 16));

    // With exactly limit bytes of text, the key and length push the message just over the limit.
    // The second size is far beyond it.
    for (const std::size_t bytes : {std::size_t(limit), std::size_t(5) * 1024 * 1024})
    {
        replyWithName(bytes);
        const auto error =
            endpoint_test::callFailure([&] { connect().call_ep<ep::DeviceInfo, ep::Void>({}); });
        EXPECT_EQ(error.code(), 8) << bytes;
        EXPECT_THAT(error.what(), testing::HasSubstr("larger than max")) << bytes;
    }

    // The server still holds the 5 MiB reply from the last loop pass, so the wider limit alone
    // makes the difference between failure and success.
    ovrinio::v2::endpoint_channel_limits wide;
    wide.max_receive_bytes = 6 * 1024 * 1024;
    EXPECT_EQ((connect(wide).call_ep<ep::DeviceInfo, ep::Void>({}).model_name().size()),
              std::size_t(5) * 1024 * 1024);
}

TEST(EndpointClientLimits, RequestsBeyondFourMebibytesReachTheDeviceWithinTheChannelLimit)
{
    // 1536 * 1024 = 1572864 floats of four bytes each, or 6291456 bytes.
    constexpr int taps = 1536 * 1024; // 6 MiB of taps
    auto config = sim::defaultDeviceConfig();
    config.mutable_ovfir_variants(0)->set_num_fir_taps_hi(taps);
    sim::EndpointSimulator simulator(config);
    simulator.start();

    // The filter repeats the device's own variant info, and both tap arrays have the lengths that
    // this info declares.
    const auto fill = [&](ep::OVFIR& filter)
    {
        *filter.mutable_info() = config.ovfir_variants(0);
        filter.mutable_fir_hi()->mutable_fir_taps()->Resize(taps, 0.25f);
        filter.mutable_fir_lo()->mutable_fir_taps()->Resize(config.ovfir_variants(0).num_fir_taps_lo(), 0.5f);
    };
    // The order matters: open the transfer, choose the cell (the empty request means input 0,
    // output 0), then send its filter. Only the third request is large.
    const auto download = [&](const client& c)
    {
        c.call_ep<ep::Void, ep::SlotInfo>([](ep::SlotInfo& info) { info.set_num_inputs(1); });
        c.call_ep<ep::Void, ep::CellIndex>({});
        c.call_ep<ep::Void, ep::OVFIR>(fill);
    };

    // Six mebibytes through the sanitizers on a busy machine can take longer than the default call
    // deadline; the limit on the size is what is tested here.
    EXPECT_NO_THROW(download(connectedClient(simulator.host(), simulator.port(), deadlines(60s))));
    ovrinio::v2::endpoint_channel_limits tight;
    // 4 MiB lets the two small requests pass and stops the 6 MiB filter, so code 8,
    // RESOURCE_EXHAUSTED, comes from the send limit.
    tight.max_send_bytes = 4 * 1024 * 1024;
    EXPECT_EQ(failureCode(
                  [&]
                  { download(connectedClient(simulator.host(), simulator.port(), deadlines(10s), tight)); }),
              8);
}

TEST(EndpointChannel, TargetIsHostColonDecimalPort)
{
    EXPECT_EQ(ovrinio::v2::endpointTarget("192.168.1.20", 50051), "192.168.1.20:50051");
    EXPECT_EQ(ovrinio::v2::endpointTarget("device.local", 7), "device.local:7");
}

} // namespace
