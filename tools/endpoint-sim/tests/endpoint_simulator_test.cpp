// The simulated endpoint device: its state machine, stimulus playback, faults and configuration.
#include "client.h"
#include "device_config.h"
#include "endpoint_channel.h"
#include "endpoint_control.h"
#include "endpoint_simulator.h"
#include "endpoint_test_support.h"
#include "received_record.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

using namespace std::chrono_literals;
namespace ep = ovi::endpoint;
namespace sim = velumo::endpoint_sim;
using ovi::client::grpc_exception;

namespace
{

// Drives a simulated device inside the test process through a real gRPC client, then compares what
// the device holds, logs and plays with what was sent. A transfer runs in a fixed order: begin a
// slot, select a cell, send its filters, end; the set reaches its slot only at the end. The sink
// here records playbacks instead of sounding them, and the device's event lines are collected
// under a mutex because they arrive on server threads. Later tests need no client for the most
// part: they load or alter configurations and check which are refused.
class RecordingSink final : public sim::StimulusSink
{
public:
    void play(const sim::StimulusPlayback& playback) override { played.push_back(playback); }
    void stop() override { ++stops; }

    // Filled on a server thread without a lock of its own, so tests read it only after the call
    // that caused the playback has returned.
    std::vector<sim::StimulusPlayback> played;
    int stops = 0;
};

using endpoint_test::failureCode;

// Gives each test a freshly started device with the default configuration and a client connected
// to it. The helpers throw grpc_exception when the device refuses a call, so a test that expects a
// refusal wraps them in failureCode.
class Simulator : public testing::Test
{
protected:
    Simulator()
        : simulator(sim::defaultDeviceConfig(), sink,
                    [this](const std::string& line)
                    {
                        // The device calls this from its server threads while the test thread may
                        // be copying the list in eventLines.
                        std::lock_guard lock(eventsMutex);
                        events.push_back(line);
                    }),
          endpoint(ovi::client::client_settings{})
    {
        // Must come before the stub is made, which needs the port the device is listening on.
        simulator.start();
        endpoint.install_stub(ovrinio::v2::makeEndpointStub(simulator.host(), unsigned(simulator.port())));
    }

    // Opens a transfer. In call_ep the reply type comes first and the request type second; the
    // lambda fills in the request.
    void begin(int slot, const std::string& name, int inputs)
    {
        endpoint.call_ep<ep::Void, ep::SlotInfo>(
            [&](ep::SlotInfo& info)
            {
                info.set_slot_index(slot);
                info.set_name(name);
                info.set_num_inputs(inputs);
            });
    }
    // Selects the cell on the diagonal, where input and output have the same index. Filters sent
    // afterwards go to this cell until another is selected.
    void selectCell(int channel)
    {
        endpoint.call_ep<ep::Void, ep::CellIndex>(
            [&](ep::CellIndex& cell)
            {
                cell.set_input_idx(channel);
                cell.set_output_idx(channel);
            });
    }
    // Sends one dual-rate filter for the selected cell. A negative hiTaps means the tap count the
    // variant prescribes; any other value replaces the high-rate count, which lets a test send a
    // filter of the wrong length.
    void sendOvfir(int variant, int hiTaps = -1)
    {
        const auto& info = variantInfo(variant);
        endpoint.call_ep<ep::Void, ep::OVFIR>(
            [&](ep::OVFIR& filter)
            {
                *filter.mutable_info() = info;
                filter.mutable_fir_hi()->mutable_fir_taps()->Resize(
                    hiTaps < 0 ? info.num_fir_taps_hi() : hiTaps, 0.1f);
                filter.mutable_fir_lo()->mutable_fir_taps()->Resize(info.num_fir_taps_lo(), 0.2f);
            });
    }
    // Looks the variant up by its position in the list, so it relies on the default configuration
    // listing variant 0 first and variant 1 second.
    const ep::OVFIRInfo& variantInfo(int variant) const { return config.ovfir_variants(variant); }
    // Returns a copy, so the caller can inspect it without holding the mutex.
    std::vector<std::string> eventLines()
    {
        std::lock_guard lock(eventsMutex);
        return events;
    }
    /** Begins a transfer of the set "Room" (two inputs) to the slot and sends both cells' filters,
        two variants each; the transfer stays open. */
    void sendTwoChannelRoom(int slot)
    {
        begin(slot, "Room", 2);
        for (int channel = 0; channel < 2; ++channel)
        {
            selectCell(channel);
            sendOvfir(0);
            sendOvfir(1);
        }
    }
    // Ends the transfer and thereby commits it. The call reports progress, which the tests ignore
    // by passing an empty callback.
    void end(int slot)
    {
        endpoint.call_ep_with_progress<ep::Index>([&](ep::Index& index) { index.set_i(slot); }, {});
    }

    // A second copy of the configuration the simulator was given, from which tests work out
    // expected tap counts and rates without asking the device.
    const sim::DeviceConfig config = sim::defaultDeviceConfig();
    // Members are built in this order and destroyed in reverse. The sink, the mutex and the event
    // list must stay above the simulator, whose constructor takes the sink and a callback that
    // uses the other two, so that they outlive it.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::mutex eventsMutex;
    std::vector<std::string> events; // the device's event lines, as the program prints them
    sim::EndpointSimulator simulator;
    // Declared last so that the client goes away before the server it talks to.
    ovi::client::client endpoint;
};

TEST_F(Simulator, TransferCommitsItsFilterSetToTheSlot)
{
    begin(1, "Room", 2);
    for (int channel = 0; channel < 2; ++channel)
    {
        selectCell(channel);
        endpoint.call_ep<ep::Void, ep::GainDelay>(
            [&](ep::GainDelay& gd)
            {
                gd.set_input_idx(channel);
                // 1.5 has an exact float representation, so the comparison further down can use
                // plain equality.
                gd.set_delay_ms(1.5f);
            });
        sendOvfir(0);
        sendOvfir(1);
    }
    EXPECT_TRUE(simulator.state().slots.empty()) << "nothing is committed before the transfer ends";
    end(1);
    const auto state = simulator.state();
    EXPECT_FALSE(state.transfer.has_value());
    const auto& set = state.slots.at(1);
    EXPECT_EQ(set.slotInfo.name(), "Room");
    ASSERT_EQ(set.cells.size(), 2u);
    // The key {1, 1} is the second channel's diagonal cell; it must hold both variants, which
    // shows that the second filter was added beside the first and did not replace it.
    EXPECT_EQ(set.cells.at({1, 1}).ovfirs.size(), 2u);
    EXPECT_EQ(set.cells.at({1, 1}).gainDelay->delay_ms(), 1.5f);

    // Discarding: an empty transfer with an empty name clears the slot.
    begin(1, "", 0);
    end(1);
    EXPECT_EQ(simulator.state().slots.count(1), 0u);
}

// Checks each refusal by its gRPC code: 9 is FAILED_PRECONDITION for calls out of order, 3 is
// INVALID_ARGUMENT for wrong contents, and 11 is OUT_OF_RANGE for an index the device or the set
// does not have.
TEST_F(Simulator, FilterCallsOutsideAnOpenTransferAreRefused)
{
    EXPECT_EQ(failureCode([&] { selectCell(0); }), 9);
    EXPECT_EQ(failureCode([&] { endpoint.call_ep<ep::Void, ep::GainDelay>({}); }), 9);
    EXPECT_EQ(failureCode([&] { sendOvfir(0); }), 9);
    EXPECT_EQ(failureCode([&] { end(0); }), 9);
    // This transfer for slot 0 stays open through the remaining checks, so each later refusal
    // comes from the one thing that is wrong with its call.
    begin(0, "A", 1);
    EXPECT_EQ(failureCode([&] { sendOvfir(0); }), 9) << "no cell selected yet";
    EXPECT_EQ(failureCode([&] { end(1); }), 9) << "the open transfer is for slot 0";
    // Needed before the next two checks, which would otherwise fail with 9 for want of a cell
    // instead of reaching the check of the filter itself.
    selectCell(0);
    EXPECT_EQ(failureCode([&] { sendOvfir(0, 3); }), 3) << "wrong tap count";
    EXPECT_EQ(failureCode([&] { endpoint.call_ep<ep::Void, ep::FIIR>({}); }), 3)
        << "cells take dual-rate filters";
    // The set was begun with one input, so 0 is its only valid index.
    EXPECT_EQ(failureCode([&] { selectCell(1); }), 11) << "the set has one input";
    EXPECT_EQ(failureCode([&] { begin(2, "B", 1); }), 11) << "the device has two slots";
}

// The second begin must drop the cell selected under the first as well as its name. The commit
// then leaves a named set without cells, which still occupies the slot, unlike an empty set with
// an empty name.
TEST_F(Simulator, ANewTransferReplacesOneLeftOpen)
{
    begin(0, "abandoned", 1);
    selectCell(0);
    begin(0, "fresh", 1);
    end(0);
    EXPECT_EQ(simulator.state().slots.at(0).slotInfo.name(), "fresh");
    EXPECT_TRUE(simulator.state().slots.at(0).cells.empty());
}

TEST_F(Simulator, PlaysThePreparedStimulusOnItsSpeakers)
{
    // Sets the gain by device speaker index before anything is prepared; the playback must pick it
    // up later.
    endpoint.call_ep<ep::Void, ep::StimuliGain, ovi::client::detail::stimuli>(
        [](ep::StimuliGain& gain)
        {
            gain.set_index(2);
            gain.set_gain(-12.0);
        });
    EXPECT_EQ(failureCode([&] { endpoint.call_ep<ep::Void, ep::StimuliStart>({}); }), 9)
        << "nothing prepared";
    endpoint.call_ep<ep::Void, ep::StimuliPrepare>(
        [](ep::StimuliPrepare& prepare)
        {
            prepare.mutable_stimulus()->set_type(ep::LOG_SWEEP_STIMULUS);
            prepare.mutable_stimulus()->set_variant(2);
            // The speakers are requested out of index order on purpose. The playback keeps the
            // order 2, 0 and its gains follow it: -12 dB for speaker 2, then 0 dB for speaker 0,
            // whose gain was never set.
            prepare.add_speaker_idxs(2);
            prepare.add_speaker_idxs(0);
        });
    endpoint.call_ep<ep::Void, ep::StimuliStart>({});
    ASSERT_EQ(sink->played.size(), 1u);
    const auto& playback = sink->played[0];
    EXPECT_EQ(std::get<ep::LogSweepInfo>(playback.parameters).samplerate(), 48000.0f);
    EXPECT_EQ(playback.speakers, (std::vector<int>{2, 0}));
    EXPECT_EQ(playback.speakerGainsDb, (std::vector<double>{-12.0, 0.0}));
    EXPECT_TRUE(simulator.state().stimulusPlaying);
    // Asked straight after the start, so a sweep lasting seconds cannot have finished.
    EXPECT_LT((endpoint.call_ep<ep::Progress, ep::Void>({}).progress()), 1.0f)
        << "a sweep of several seconds";
    // With an empty request and an empty reply this is the stop call, as the sink's counter shows
    // next.
    endpoint.call_ep<ep::Void, ep::Void>({});
    EXPECT_EQ(sink->stops, 1);
    // A stopped stimulus reports full progress, so a caller that polls until 1 also finishes after
    // a stop.
    EXPECT_EQ((endpoint.call_ep<ep::Progress, ep::Void>({}).progress()), 1.0f);
}

TEST_F(Simulator, StimuliTransfersAndCommitsAreLoggedAsTheyHappen)
{
    const auto play = [&](ep::StimuliType type, int variant, std::vector<int> speakers)
    {
        endpoint.call_ep<ep::Void, ep::StimuliPrepare>(
            [&](ep::StimuliPrepare& prepare)
            {
                prepare.mutable_stimulus()->set_type(type);
                prepare.mutable_stimulus()->set_variant(variant);
                for (const int speaker : speakers)
                    prepare.add_speaker_idxs(speaker);
            });
        endpoint.call_ep<ep::Void, ep::StimuliStart>({});
    };
    // Speaker 2 is requested twice, but the log line names each output once: 2, 0.
    play(ep::LOG_SWEEP_STIMULUS, 2, {2, 0, 2});
    play(ep::PINK_NOISE_STIMULUS, 1, {1});

    sendTwoChannelRoom(1);
    end(1);
    // Begins and commits an empty, unnamed set so that the log also shows a slot being cleared.
    begin(1, "", 0);
    end(1);

    // Each rate's data is the serialised filters of both cells at that rate.
    const auto bytesOf = [&](int variant)
    {
        // Rebuilds the message that sendOvfir sends. Both cells carry filters of the same size,
        // hence the factor 2 on the serialised length. The tap counts must match those in
        // sendOvfir or the expected byte counts go wrong.
        ep::OVFIR filter;
        *filter.mutable_info() = variantInfo(variant);
        filter.mutable_fir_hi()->mutable_fir_taps()->Resize(variantInfo(variant).num_fir_taps_hi(), 0.1f);
        filter.mutable_fir_lo()->mutable_fir_taps()->Resize(variantInfo(variant).num_fir_taps_lo(), 0.2f);
        return std::to_string(2 * filter.ByteSizeLong());
    };
    // ElementsAre demands exactly these lines in this order, so a new event line anywhere in this
    // sequence has to be added here too. The filter data lines come at the commit, after the set's
    // announcement and before its own commit line.
    EXPECT_THAT(eventLines(),
                testing::ElementsAre("stimulus LOG_SWEEP_STIMULUS at 48000 Hz on outputs 2, 0",
                                     "stimulus PINK_NOISE_STIMULUS at 44100 Hz on output 1",
                                     "filter set 'Room' with 2 channels into slot 1",
                                     "filter data of slot 1 at 44100 Hz complete, " + bytesOf(0) + " bytes",
                                     "filter data of slot 1 at 48000 Hz complete, " + bytesOf(1) + " bytes",
                                     "filter set 'Room' committed into slot 1 with 2 cells",
                                     "filter set '' with 0 channels into slot 1", "slot 1 cleared"));
}

TEST_F(Simulator, KeepsTheFilterDataOfACommittedSetPerRate)
{
    // The process id keeps test processes that run at the same time out of each other's folders.
    const auto folder =
        std::filesystem::path(testing::TempDir()) / ("endpoint-dump-" + std::to_string(getpid()));
    // Clears what an aborted earlier run with the same process id may have left, which would
    // defeat the check that no file exists before the commit.
    std::filesystem::remove_all(folder);
    simulator.keepFilterData(folder.string());
    sendTwoChannelRoom(1);
    EXPECT_FALSE(std::filesystem::exists(folder / "slot1-48000.bin")) << "nothing is kept before the commit";
    end(1);

    // Each rate's file holds the serialised filters of the cells in order, as the set holds them.
    const auto set = simulator.state().slots.at(1);
    // Pairs each variant number with its rate, since the filters are chosen by variant while the
    // files are named by rate.
    for (const auto& [variant, rate] : {std::pair{0, 44100}, std::pair{1, 48000}})
    {
        // The file has no header or separators: it is the serialised filters of one variant joined
        // in the order of the cells.
        std::string expected;
        for (const auto& [key, cell] : set.cells)
            for (const auto& filter : cell.ovfirs)
                if (filter.info().variant() == variant)
                    expected += filter.SerializeAsString();
        std::ifstream file(folder / ("slot1-" + std::to_string(rate) + ".bin"), std::ios::binary);
        const std::string kept{std::istreambuf_iterator<char>(file), {}};
        EXPECT_EQ(kept.size(), expected.size()) << rate;
        // Compared as a boolean so that a mismatch reports the rate and does not print the binary
        // contents.
        EXPECT_TRUE(kept == expected) << rate;
    }
    std::filesystem::remove_all(folder);
}

// What a committed set brought, cell by cell: the input's gain and delay, each variant's high- and
// low-rate taps at its rate with the high-rate delay; written as JSON beside the blocks.
TEST_F(Simulator, RecordsEachCellsGainDelayAndFiltersOfACommittedSet)
{
    const auto folder =
        std::filesystem::path(testing::TempDir()) / ("endpoint-record-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    simulator.keepFilterData(folder.string());
    begin(1, "Room", 2);
    for (int channel = 0; channel < 2; ++channel)
    {
        selectCell(channel);
        endpoint.call_ep<ep::Void, ep::GainDelay>(
            [&](ep::GainDelay& gd)
            {
                gd.set_input_idx(channel);
                // Gain and delay differ per channel, so swapped cells would show: channel 0 gets 0
                // dB and 0.5 ms, channel 1 gets -3 dB and 1.5 ms.
                gd.set_gain_db(-3.0f * float(channel));
                gd.set_delay_ms(0.5f + float(channel));
            });
        for (int variant = 0; variant < 2; ++variant)
            endpoint.call_ep<ep::Void, ep::OVFIR>(
                [&](ep::OVFIR& filter)
                {
                    *filter.mutable_info() = variantInfo(variant);
                    // The high-rate taps identify the cell (1 or 2) and the low-rate taps the
                    // variant (0 or 10), so a filter filed under the wrong cell or rate fails the
                    // comparison below.
                    filter.mutable_fir_hi()->mutable_fir_taps()->Resize(
                        variantInfo(variant).num_fir_taps_hi(), float(channel + 1));
                    filter.mutable_fir_lo()->mutable_fir_taps()->Resize(
                        variantInfo(variant).num_fir_taps_lo(), float(10 * variant));
                    filter.set_delay_hi(300 + channel);
                });
    }
    end(1);

    // Builds the record from the committed state, which the file written by the device is compared
    // with at the end.
    const auto record = sim::receivedFilterSet(config, 1, simulator.state().slots.at(1));
    EXPECT_EQ(record.name, "Room");
    ASSERT_EQ(record.channels.size(), 2u);
    // Two cells with two variants each give four filters.
    ASSERT_EQ(record.filters.size(), 4u);
    for (const auto& filter : record.filters)
    {
        // Works the variant back from the rate, so the loop does not depend on the order of the
        // filters in the record.
        const int variant = filter.sampleRate == 48000 ? 1 : 0;
        EXPECT_EQ(filter.sampleRate, std::uint32_t(variantInfo(variant).samplerate()));
        // Holds because selectCell uses only diagonal cells, numbered here like their outputs.
        EXPECT_EQ(filter.output, filter.cell);
        EXPECT_EQ(filter.taps, std::vector<float>(std::size_t(variantInfo(variant).num_fir_taps_hi()),
                                                  float(filter.output + 1)));
        EXPECT_EQ(filter.lowTaps, std::vector<float>(std::size_t(variantInfo(variant).num_fir_taps_lo()),
                                                     float(10 * variant)));
        EXPECT_EQ(filter.highRateDelay, 300 + filter.output);
    }
    EXPECT_EQ(record.channels[1].index, 1);
    EXPECT_EQ(record.channels[1].gainDb, -3.0);
    EXPECT_EQ(record.channels[1].delayMs, 1.5);
    std::ifstream file(folder / velumo::tcpsim::receivedRecordFileName(1));
    const std::string kept{std::istreambuf_iterator<char>(file), {}};
    // The file must match the JSON of the record byte for byte.
    EXPECT_EQ(kept, velumo::tcpsim::receivedRecordJson(record));
    // 301 is 300 plus channel 1. This ties the text to a value that was sent, where the comparison
    // above only ties it to the record.
    EXPECT_THAT(kept, testing::HasSubstr("\"highRateDelay\":301"));
    std::filesystem::remove_all(folder);
}

// The control pipe's "drop-after-filter-data N": the N-th filter message of the next transfer fails
// as a dropped connection does, the device forgets the unfinished set, and the switch fires once.
TEST_F(Simulator, DropsTheTransferAtTheSwitchedFilterMessageOnce)
{
    // Arms the switch for the third filter message, counted across cells: both variants of cell 0
    // pass and the first one of cell 1 fails.
    ASSERT_TRUE(sim::EndpointControl::apply(simulator, nullptr, "drop-after-filter-data 3"));
    EXPECT_EQ(simulator.pendingFilterDataDrop(), 3);
    begin(1, "Room", 2);
    selectCell(0);
    sendOvfir(0);
    sendOvfir(1);
    selectCell(1);
    EXPECT_EQ(failureCode([&] { sendOvfir(0); }), grpc::StatusCode::UNAVAILABLE);
    EXPECT_FALSE(simulator.state().transfer.has_value()) << "the unfinished set is forgotten";
    // Zero means that no drop is armed, so the switch has disarmed itself by firing.
    EXPECT_EQ(simulator.pendingFilterDataDrop(), 0);
    EXPECT_THAT(eventLines(), testing::Contains("connection dropped after filter data message 3 of slot 1"));
    // With the transfer forgotten there is nothing to end, and slot 1 must stay empty instead of
    // taking the half-sent set.
    EXPECT_NE(failureCode([&] { end(1); }), grpc::StatusCode::OK);
    EXPECT_EQ(simulator.state().slots.count(1), 0u);

    // The next transfer goes through whole.
    sendTwoChannelRoom(1);
    end(1);
    EXPECT_EQ(simulator.state().slots.at(1).cells.size(), 2u);

    // Arms the switch again without sending anything, to show that clear disarms one that has not
    // fired.
    ASSERT_TRUE(sim::EndpointControl::apply(simulator, nullptr, "drop-after-filter-data 1"));
    ASSERT_TRUE(sim::EndpointControl::apply(simulator, nullptr, "clear"));
    EXPECT_EQ(simulator.pendingFilterDataDrop(), 0);
}

// The control pipe's "refuse-next METHOD" and "late-next METHOD" (the end-to-end walk's single failed
// call): the method's next call is refused, or answered only after the caller's deadline, and says so
// in the event log; its call after that and the other methods' calls are served; "clear" lifts both.
TEST_F(Simulator, OneTimeSwitchesFailTheMethodsNextCallOnly)
{
    // Reads the speaker gain, the method the switches name. The other lambda calls a method they
    // do not name.
    const auto readGain = [this]
    {
        endpoint.call_ep<ep::Gain, ep::Void, ovi::client::detail::speaker>({});
    };
    const auto readProgress = [this]
    {
        endpoint.call_ep<ep::Progress, ep::Void>({});
    };
    // One row per switch: the command, the status the client must see, and the line the device
    // must log.
    const struct
    {
        const char* command;
        grpc::StatusCode code;
        const char* line;
    } rows[] = {
        {"refuse-next GetSpeakerGain", grpc::StatusCode::FAILED_PRECONDITION,
         "GetSpeakerGain refused by the fault switch"},
        {"late-next GetSpeakerGain", grpc::StatusCode::DEADLINE_EXCEEDED,
         "GetSpeakerGain answered late by the fault switch"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.command);
        ASSERT_TRUE(sim::EndpointControl::apply(simulator, nullptr, row.command));
        // Called while the switch is armed: another method must neither fail nor use the switch
        // up.
        EXPECT_NO_THROW(readProgress());
        EXPECT_EQ(failureCode(readGain), int(row.code));
        EXPECT_THAT(eventLines(), testing::Contains(row.line));
        // The same method again; the switch was spent on the call before.
        EXPECT_NO_THROW(readGain());
    }
    ASSERT_TRUE(sim::EndpointControl::apply(simulator, nullptr, "refuse-next GetSpeakerGain"));
    ASSERT_TRUE(sim::EndpointControl::apply(simulator, nullptr, "clear"));
    EXPECT_NO_THROW(readGain());
}

// The lines cover a count of zero, missing arguments, extra words after a complete command, and an
// unknown command. An extra word refuses the whole line even where the rest would be valid, as in
// "clear now".
TEST_F(Simulator, ControlCommandsThatDoNotApplyAreRefused)
{
    for (const auto* line :
         {"drop-after-filter-data 0", "drop-after-filter-data", "drop-after-filter-data 2 more", "clear now",
          "sideways", "position 1", "position", "refuse-next", "late-next GetSpeakerGain now"})
        EXPECT_FALSE(sim::EndpointControl::apply(simulator, nullptr, line)) << line;
    // None of the refused drop commands may have armed the switch on the way.
    EXPECT_EQ(simulator.pendingFilterDataDrop(), 0);
}

TEST_F(Simulator, RefusesStimuliItCannotPlay)
{
    // Prepares a stimulus on a single speaker; each call below has one thing wrong with it.
    const auto prepare = [&](ep::StimuliType type, int variant, int speaker)
    {
        endpoint.call_ep<ep::Void, ep::StimuliPrepare>(
            [&](ep::StimuliPrepare& request)
            {
                request.mutable_stimulus()->set_type(type);
                request.mutable_stimulus()->set_variant(variant);
                request.add_speaker_idxs(speaker);
            });
    };
    EXPECT_EQ(failureCode([&] { prepare(ep::MLS_STIMULUS, 0, 0); }), 3);
    // A variant number counts only together with its type, so variant 1 existing as pink noise
    // does not make it a sweep.
    EXPECT_EQ(failureCode([&] { prepare(ep::LOG_SWEEP_STIMULUS, 1, 0); }), 3) << "variant 1 is pink noise";
    // Type and variant are valid here; speaker 3 is one past the last index, 2.
    EXPECT_EQ(failureCode([&] { prepare(ep::PINK_NOISE_STIMULUS, 1, 3); }), 11) << "three speakers";
    EXPECT_EQ(failureCode([&] { endpoint.call_ep_indexed<ep::SpeakerInfo>(3); }), 11);
}

TEST_F(Simulator, FaultOnTheKthCallOnly)
{
    sim::Fault third;
    third.code = grpc::StatusCode::UNAVAILABLE;
    // Calls are counted from 1, so the loop below meets the fault at k = 2.
    third.onCall = 3;
    simulator.setFault("GetActiveSlot", third);
    std::vector<int> codes;
    for (int k = 0; k < 4; ++k)
    {
        try
        {
            endpoint.call_ep<ep::Index, ep::Void>({});
            codes.push_back(0);
        }
        catch (const grpc_exception& error)
        {
            codes.push_back(error.code());
        }
    }
    // 0 stands for a call that succeeded and 14 is UNAVAILABLE. The fourth call succeeds again, so
    // the fault does not last.
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 14, 0}));
}

TEST_F(Simulator, CallsThePluginNeverMakesAreUnimplemented)
{
    // Uses the bare gRPC stub, which returns the status directly and can name a method that the
    // client wrapper is not asked for here.
    auto stub = ovrinio::v2::makeEndpointStub(simulator.host(), unsigned(simulator.port()));
    grpc::ClientContext context;
    ep::MicInfo reply;
    EXPECT_EQ(stub->GetMicInfo(&context, ep::Index{}, &reply).error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

TEST_F(Simulator, ClosedPortMakesTheDeviceUnreachable)
{
    // Shows that the device was reachable, so that the failure afterwards can only come from
    // closing the port.
    EXPECT_NO_THROW((endpoint.call_ep<ep::DeviceInfo, ep::Void>({})));
    simulator.closePort();
    EXPECT_EQ(failureCode([&] { endpoint.call_ep<ep::DeviceInfo, ep::Void>({}); }), 14);
}

// Holds a configuration text in a file for as long as the object lives. The name depends only on
// the process id, so a test must not keep two of these at once: they would share one file.
class TempFile
{
public:
    explicit TempFile(const std::string& text)
        : path_(std::filesystem::temp_directory_path() /
                ("endpoint-sim-" + std::to_string(::getpid()) + ".txtpb"))
    {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before anyone asks for the path.
        std::ofstream(path_) << text;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

TEST(SimulatorConfig, TextFileOverridesWholeSectionsAndKeepsTheRest)
{
    TempFile file(R"(device_info { manufacturer: "Acme" name: "Mono" num_speakers: 1 num_filter_slots: 4 }
speakers { name: "Centre" type: FULLRANGE_SPEAKER }
transfer_progress_steps: 2
)");
    const auto config = sim::loadDeviceConfig(file.path());
    EXPECT_EQ(config.device_info().manufacturer(), "Acme");
    // The default device has three speakers. Finding one shows that the file's list replaces the
    // default list and is not appended to it.
    ASSERT_EQ(config.speakers_size(), 1);
    EXPECT_EQ(config.speakers(0).name(), "Centre");
    EXPECT_EQ(config.transfer_progress_steps(), 2);
    // The file does not mention sweeps or the gain range, so both keep their defaults.
    EXPECT_EQ(config.log_sweeps_size(), sim::defaultDeviceConfig().log_sweeps_size());
    EXPECT_EQ(config.speaker_gain_range().min_value(), -80.0);
}

TEST(SimulatorConfig, ExampleFiveOneDeviceLoads)
{
    const auto config =
        sim::loadDeviceConfig(VELUMO_SOURCE_DIR "/tools/endpoint-sim/example-5.1-device.txtpb");
    // The example must satisfy the rules it illustrates: the announced speaker count equals the
    // number of speakers described.
    EXPECT_EQ(config.device_info().num_speakers(), config.speakers_size());
    EXPECT_EQ(config.speakers(3).type(), ovi::endpoint::SUBWOOFER_SPEAKER);
    EXPECT_EQ(config.cell().filter_type(), ovi::endpoint::FIIR_FILTER);
    EXPECT_EQ(config.fiir_variants_size(), config.cell().filter_variants_size());
}

TEST(SimulatorConfig, SweepTimingSetsEverySweepAtItsOwnRate)
{
    auto config = sim::defaultDeviceConfig();
    // Takes seconds and turns them into samples at each sweep's own rate: at 48000 Hz this gives
    // 48000 samples of sweep and 19200 of silence, at 44100 Hz 44100 and 17640.
    sim::setSweepTiming(config, 1.0, 0.4);
    ASSERT_EQ(config.log_sweeps_size(), 2);
    for (const auto& sweep : config.log_sweeps())
    {
        EXPECT_EQ(sweep.length(), int(sweep.samplerate())) << sweep.samplerate();
        EXPECT_EQ(sweep.silence(), int(sweep.samplerate() * 0.4f)) << sweep.samplerate();
    }
    // A negative length means no change, so the one-second sweep set above must survive at 48000
    // samples while the silence drops to 0.
    sim::setSweepTiming(config, -1.0, 0.0); // the sweep kept, the silence gone
    EXPECT_EQ(config.log_sweeps(1).length(), 48000);
    EXPECT_EQ(config.log_sweeps(1).silence(), 0);
    // Zero is a valid silence but not a valid sweep length.
    EXPECT_THROW(sim::setSweepTiming(config, 0.0, 0.0), std::invalid_argument);
}

TEST(SimulatorConfig, UnreadableOrInvalidFilesAreReported)
{
    // A missing file and, below, a text value in a numeric field both surface as runtime_error, so
    // a caller needs one handler for them.
    EXPECT_THROW(sim::loadDeviceConfig("/nonexistent/device.txtpb"), std::runtime_error);
    TempFile file("device_info { num_speakers: \"three\" }");
    EXPECT_THROW(sim::loadDeviceConfig(file.path()), std::runtime_error);
}

/** A configuration that contradicts itself, and what the refusal names. */
struct Inconsistency
{
    // Configuration text laid over the defaults, so a row only needs the sections that create the
    // contradiction.
    const char* text;
    // A part of the expected message, not all of it.
    const char* complaint;
};

// Lets each row of the table at the end of this suite run as a test of its own.
class InconsistentConfig : public testing::TestWithParam<Inconsistency>
{
};

TEST_P(InconsistentConfig, IsRefusedWithWhatIsWrong)
{
    TempFile file(GetParam().text);
    try
    {
        sim::loadDeviceConfig(file.path());
        // Reached only if loading did not throw; without it a configuration that was wrongly
        // accepted would pass unnoticed.
        ADD_FAILURE() << "the configuration was taken";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_THAT(error.what(), testing::HasSubstr("is not consistent"));
        EXPECT_THAT(error.what(), testing::HasSubstr(GetParam().complaint));
    }
}

// Each row sets one reference or count against the rest, partly against defaults: six announced
// speakers contradict the three default ones. The last two rows try the biquad counts just outside
// the allowed range of 1 to 255.
INSTANTIATE_TEST_SUITE_P(
    Files, InconsistentConfig,
    testing::Values(
        Inconsistency{"stimuli { stimuli { type: LOG_SWEEP_STIMULUS variant: 9 } }",
                      "log sweep variant 9 but log_sweeps has no such variant"},
        Inconsistency{"stimuli { stimuli { type: PINK_NOISE_STIMULUS variant: 0 } }",
                      "pink noise variant 0 but pink_noises has no such variant"},
        Inconsistency{"device_info { num_speakers: 6 }", "num_speakers is 6 but 3 speakers are described"},
        Inconsistency{"cell { filter_type: FIIR_FILTER filter_variants: [0, 5] }", "FIIR variant 5"},
        Inconsistency{"cell { filter_type: DUAL_RATE_FILTER filter_variants: [7] }", "dual-rate variant 7"},
        Inconsistency{"cell { filter_type: FIIR_FILTER filter_variants: [0] }\n"
                      "fiir_variants { variant: 0 samplerate: 48000 num_fir_taps: 1000 num_biquads: 0 }",
                      "FIIR variant 0 has 0 biquads; a cell takes 1 to 255"},
        Inconsistency{"cell { filter_type: FIIR_FILTER filter_variants: [0] }\n"
                      "fiir_variants { variant: 0 samplerate: 48000 num_fir_taps: 1000 num_biquads: 256 }",
                      "FIIR variant 0 has 256 biquads"}));

// --fiir-sections: the cell takes FIIR filters at every FIIR variant's rate with that many biquads.
TEST(SimulatorConfig, FiirCellsOfAChosenSectionCount)
{
    // Takes both ends of the allowed range and a value between; the second loop takes their
    // neighbours 0 and 256, and a negative count.
    for (const int sections : {1, 8, 255})
    {
        auto config = sim::defaultDeviceConfig();
        sim::useFiirCells(config, sections);
        EXPECT_EQ(config.cell().filter_type(), ep::FIIR_FILTER);
        ASSERT_EQ(config.cell().filter_variants_size(), config.fiir_variants_size());
        // The cell must list every FIIR variant in the same order, and each variant must carry the
        // chosen number of biquads.
        for (int i = 0; i < config.fiir_variants_size(); ++i)
        {
            EXPECT_EQ(config.cell().filter_variants(i), config.fiir_variants(i).variant());
            EXPECT_EQ(config.fiir_variants(i).num_biquads(), sections);
        }
    }
    for (const int sections : {0, -1, 256})
    {
        auto config = sim::defaultDeviceConfig();
        EXPECT_THROW(sim::useFiirCells(config, sections), std::invalid_argument) << sections;
    }
}

// A simulator given such a configuration in code refuses the stimulus instead of failing itself.
TEST(SimulatorConfig, AStimulusWithoutParametersIsRefusedNotPlayed)
{
    // A configuration passed in code does not go through loadDeviceConfig, which refuses this same
    // contradiction. The entry is added to the default catalogue without a sweep of variant 9
    // behind it.
    auto config = sim::defaultDeviceConfig();
    auto& entry = *config.mutable_stimuli()->add_stimuli();
    entry.set_type(ep::LOG_SWEEP_STIMULUS);
    entry.set_variant(9);
    sim::EndpointSimulator simulator(config);
    simulator.start();
    const auto c = endpoint_test::connectedClient(simulator.host(), simulator.port());
    // Preparing succeeds because the catalogue lists the variant. The missing parameters come to
    // light only at the start, which must then be refused with nothing left playing.
    c.call_ep<ep::Void, ep::StimuliPrepare>(
        [](ep::StimuliPrepare& request)
        {
            request.mutable_stimulus()->set_type(ep::LOG_SWEEP_STIMULUS);
            request.mutable_stimulus()->set_variant(9);
            request.add_speaker_idxs(0);
        });
    EXPECT_EQ(failureCode([&] { c.call_ep<ep::Void, ep::StimuliStart>({}); }),
              int(grpc::StatusCode::FAILED_PRECONDITION));
    EXPECT_FALSE(simulator.state().stimulusPlaying);
}

} // namespace
