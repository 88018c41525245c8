// Every call the plug-in makes reaches its own method on the device, with the request bytes the
// caller filled, also where several calls share request and reply types.
#include "client.h"
#include "endpoint_channel.h"
#include "endpoint_simulator.h"
#include "endpoint_test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ep = ovi::endpoint;
namespace sim = velumo::endpoint_sim;
namespace tag = ovi::client::detail;

namespace
{

// Makes the calls in a fixed order and then compares the names the simulator recorded with an
// equally ordered list. A call added, dropped or moved here therefore needs the same change in
// that list, and in the positions used to index the recorded calls further down.
TEST(EndpointCalls, EachCallReachesItsOwnMethod)
{
    auto config = sim::defaultDeviceConfig();
    config.mutable_device_info()->set_num_mics(1);
    sim::EndpointSimulator simulator(config);
    simulator.start();
    const auto c = endpoint_test::connectedClient(simulator.host(), simulator.port());

    // Device creation.
    const auto info = c.call_ep<ep::DeviceInfo, ep::Void>({});
    // The list below holds three GetSpeakerInfo entries, so the test relies on the default
    // configuration having three speakers.
    for (int speaker = 0; speaker < info.num_speakers(); ++speaker)
        c.call_ep_indexed<ep::SpeakerInfo>(speaker);
    // These three calls have the same request and reply types; the tag alone selects the method.
    // Comparing each range with its own configured one shows that the replies are not mixed up
    // either.
    const auto speakerRange = c.call_ep<ep::GainInfo, ep::Void, tag::speaker>({});
    const auto micRange = c.call_ep<ep::GainInfo, ep::Void, tag::mic>({});
    const auto stimuliRange = c.call_ep<ep::GainInfo, ep::Void, tag::stimuli>({});
    EXPECT_EQ(speakerRange.min_value(), config.speaker_gain_range().min_value());
    EXPECT_EQ(micRange.max_value(), config.mic_gain_range().max_value());
    EXPECT_EQ(stimuliRange.min_value(), config.stimuli_gain_range().min_value());
    const auto catalogue = c.call_ep<ep::StimuliInfo, ep::Void>({});
    EXPECT_EQ((c.call_ep_variant<ep::LogSweepInfo>(catalogue.stimuli(0).variant()).samplerate()), 44100.0f);
    EXPECT_EQ((c.call_ep_variant<ep::PinkNoiseInfo>(catalogue.stimuli(1).variant()).samplerate()), 44100.0f);
    c.call_ep<ep::StreamingInfo, ep::Void>({});

    // Volume, attenuation, operation mode, slots.
    c.call_ep<ep::Void, ep::Gain, tag::speaker>([](ep::Gain& gain) { gain.set_gain(-60.0); });
    // The second pair of parentheses keeps the commas between template arguments from being read
    // as separators of the macro's arguments.
    EXPECT_EQ((c.call_ep<ep::Gain, ep::Void, tag::speaker>({}).gain()), -60.0);
    // The stimulus index travels inside the gain message here, while the read below sends it as an
    // Index. Using 2 rather than 0 makes sure that a real number arrives, since 0 is what an unset
    // field gives.
    c.call_ep<ep::Void, ep::StimuliGain, tag::stimuli>(
        [](ep::StimuliGain& gain)
        {
            gain.set_index(2);
            gain.set_gain(-6.0);
        });
    EXPECT_EQ((c.call_ep_indexed<ep::StimuliGain, tag::stimuli>(2).gain()), -6.0);
    // An empty fill function is skipped, so the request goes out with its default values and
    // filtering_enabled reads back as false.
    c.call_ep<ep::Void, ep::OperationMode>({});
    EXPECT_FALSE((c.call_ep<ep::OperationMode, ep::Void>({}).filtering_enabled()));
    // Swapping request and reply types selects the opposite method: Index in and Void out sets the
    // active slot, Void in and Index out reads it.
    c.call_ep<ep::Void, ep::Index>([](ep::Index& index) { index.set_i(1); });
    EXPECT_EQ((c.call_ep<ep::Index, ep::Void>({}).i()), 1);

    // Stimulus playback.
    c.call_ep<ep::Void, ep::StimuliPrepare>(
        [](ep::StimuliPrepare& prepare)
        {
            prepare.mutable_stimulus()->set_type(ep::LOG_SWEEP_STIMULUS);
            prepare.add_speaker_idxs(0);
        });
    c.call_ep<ep::Void, ep::StimuliStart>({});
    EXPECT_LT((c.call_ep<ep::Progress, ep::Void>({}).progress()), 1.0f);
    // Void in both directions is bound to StopStimuli; the progress is below 1 before it and
    // exactly 1 after it.
    c.call_ep<ep::Void, ep::Void>({});
    EXPECT_EQ((c.call_ep<ep::Progress, ep::Void>({}).progress()), 1.0f);

    // Topology and a filter download into slot 0.
    const auto cell = c.call_ep<ep::CellInfo, ep::CellIndex>({});
    c.call_ep_variant<ep::FIIRInfo>(0);
    // Opens the transfer. No slot number is filled in, and the result is looked up under slot 0
    // below.
    c.call_ep<ep::Void, ep::SlotInfo>(
        [](ep::SlotInfo& slot)
        {
            slot.set_name("Living room");
            slot.set_num_inputs(1);
        });
    // Selects the cell that the following gain and filter calls write to; those requests name no
    // cell themselves.
    c.call_ep<ep::Void, ep::CellIndex>({});
    c.call_ep<ep::CellInfo, ep::CellIndex>({});
    c.call_ep<ep::Void, ep::GainDelay>([](ep::GainDelay& gd) { gd.set_gain_db(-3.0f); });
    const auto variant = c.call_ep_variant<ep::OVFIRInfo>(cell.filter_variants(0));
    // The variant's info is copied into the request and both tap arrays are sized from it, so that
    // the filter matches what the device announced.
    c.call_ep<ep::Void, ep::OVFIR>(
        [&](ep::OVFIR& filter)
        {
            *filter.mutable_info() = variant;
            filter.mutable_fir_hi()->mutable_fir_taps()->Resize(variant.num_fir_taps_hi(), 0.0f);
            filter.mutable_fir_lo()->mutable_fir_taps()->Resize(variant.num_fir_taps_lo(), 0.0f);
        });
    // The simulated cells take dual-rate filters: an FIIR filter reaches its method and is refused.
    EXPECT_THROW((c.call_ep<ep::Void, ep::FIIR>({})), ovi::client::grpc_exception);
    // Both functions may be empty: a default Index is sent and progress values are dropped. The
    // call returns only after a final status of OK, so the state read below is that after the
    // transfer.
    c.call_ep_with_progress<ep::Index>({}, {});

    // The refused SetCellFIIR is listed too, because the simulator also records calls that it
    // answers with an error.
    const std::vector<std::string> expected = {
        "GetDeviceInfo",      "GetSpeakerInfo",     "GetSpeakerInfo",      "GetSpeakerInfo",
        "GetSpeakerGainInfo", "GetMicGainInfo",     "GetStimuliGainInfo",  "GetStimuliInfo",
        "GetLogSweepInfo",    "GetPinkNoiseInfo",   "GetStreamingInfo",    "SetSpeakerGain",
        "GetSpeakerGain",     "SetStimuliGain",     "GetStimuliGain",      "SetOperationMode",
        "GetOperationMode",   "SetActiveSlot",      "GetActiveSlot",       "PrepareStimuli",
        "StartStimuli",       "GetStimuliProgress", "StopStimuli",         "GetStimuliProgress",
        "GetCellInfo",        "GetFIIRInfo",        "BeginFilterTransfer", "SetTransferCell",
        "GetCellInfo",        "SetInputGainDelay",  "GetOVFIRInfo",        "SetCellOVFIR",
        "SetCellFIIR",        "EndFilterTransfer",
    };
    EXPECT_EQ(simulator.methodNames(), expected);

    const auto calls = simulator.calls();
    EXPECT_EQ(calls[0].requestBytes, "") << "Void travels empty";
    EXPECT_EQ(calls[1].requestBytes, "") << "speaker 0";
    // Protobuf writes field 1 as the key byte 08 followed by the value 01. Speaker 0 is the
    // default value and is left out, which is why the call before it is empty.
    EXPECT_EQ(calls[2].requestBytes, std::string("\x08\x01", 2));
    // Key byte 09 marks field 1 as a 64-bit value; the rest is -60.0 as a little-endian double,
    // C04E000000000000. The length is given because the text contains zero bytes, at which a plain
    // C string would end.
    EXPECT_EQ(calls[11].requestBytes, std::string("\x09\x00\x00\x00\x00\x00\x00\x4E\xC0", 9));
    EXPECT_EQ(calls[16].requestBytes, "");
    EXPECT_EQ(calls[20].requestBytes, "") << "StartStimuli with start time 0";

    const auto state = simulator.state();
    // Stops the test when slot 0 is missing, since at(0) below would throw.
    ASSERT_EQ(state.slots.count(0), 1u);
    EXPECT_EQ(state.slots.at(0).slotInfo.name(), "Living room");
    EXPECT_EQ(state.slots.at(0).cells.at({0, 0}).ovfirs.size(), 1u);
    EXPECT_EQ(state.slots.at(0).cells.at({0, 0}).gainDelay->gain_db(), -3.0f);
}

} // namespace
