/*
 * Runs downloadFilterToEndpoint against a simulated device and checks the calls it made, the
 * progress it reported and what the device stored. The fixture parses a two-rate set, starts the
 * simulator and connects a client to it; a test may then plant a fault, alter the device or close
 * its port before downloading. A good run opens a transfer, fills the cells channel by channel and
 * ends the transfer, which commits the slot. The failure tests rest on that last step: without
 * EndFilterTransfer nothing is committed.
 */
#include "EndpointDownload.h"

#include "ReferenceData.h"
#include "SignalKernels.h"
#include "TestSources.h"

#include <client.h>
#include <endpoint_channel.h>
#include <endpoint_simulator.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using ovrin::topology::downloadFilterToEndpoint;
using velumo::endpoint_sim::EndpointSimulator;
using velumo::endpoint_sim::Fault;
namespace ep = ovi::endpoint;

namespace
{
/** The default simulated device with FIIR cells at 48 and 96 kHz. */
velumo::endpoint_sim::DeviceConfig fiirDevice(ep::FilterType type = ep::FIIR_FILTER)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    config.mutable_cell()->set_filter_type(type);
    config.mutable_fiir_variants()->Clear();
    // The tap count follows the rate: 48000 / 48 = 1000 and 96000 / 48 = 2000. The 96 kHz variant
    // is second, and tests rely on this order when they read fiirs[1] or alter variant 1.
    for (const int rate : {48000, 96000})
    {
        auto& variant = *config.add_fiir_variants();
        variant.set_variant(rate == 48000 ? 0 : 1);
        variant.set_samplerate(static_cast<float>(rate));
        variant.set_num_fir_taps(rate / 48);
        variant.set_num_biquads(30);
    }
    return config;
}

std::unique_ptr<FilterSetsImpl> referenceSet()
{
    auto set = std::make_unique<FilterSetsImpl>("");
    EXPECT_EQ(ovrin::parser::FIIR::ParseXML(reference::text("two_rate_set.xml").c_str(), set.get(), "Ovrin"),
              0);
    return set;
}

/** Progress calls as the download made them. */
struct ProgressLog
{
    std::vector<float> fractions;
    std::function<bool(float, const juce::String&)> function()
    {
        return [this](float fraction, const juce::String&)
        {
            fractions.push_back(fraction);
            return true;
        };
    }
};

class EndpointDownloadTest : public ::testing::Test
{
protected:
    void start(velumo::endpoint_sim::DeviceConfig config = fiirDevice())
    {
        simulator = std::make_unique<EndpointSimulator>(std::move(config));
        simulator->start();
        client = std::make_unique<ovi::client::client>(ovi::client::client_settings{});
        client->install_channel(ovrinio::v2::makeEndpointChannel(simulator->host(), simulator->port()));
    }

    juce::Result download(const ovrin::topology::ProgressFunction& progress, unsigned slot = 1)
    {
        return downloadFilterToEndpoint(*client, slot, "Room", "FIIR", &source, progress);
    }

    std::vector<std::string> channelCalls(int channels)
    {
        // A channel takes seven calls: three to select, query and set the cell, then an info and a
        // transfer call for each of the two device variants. Two channels give 14.
        std::vector<std::string> calls;
        for (int i = 0; i < channels; ++i)
            for (const char* call : {"SetTransferCell", "GetCellInfo", "SetInputGainDelay", "GetFIIRInfo",
                                     "SetCellFIIR", "GetFIIRInfo", "SetCellFIIR"})
                calls.push_back(call);
        return calls;
    }

    // The order of these members matters: source is built from *set, so set comes first, and
    // destruction runs in reverse, so the client goes before the simulator it talks to.
    std::unique_ptr<FilterSetsImpl> set = referenceSet();
    test_sources::SetSource source{*set};
    std::unique_ptr<EndpointSimulator> simulator;
    std::unique_ptr<ovi::client::client> client;
};

TEST_F(EndpointDownloadTest, SendsEveryCellAndCommitsTheSet)
{
    start();
    ProgressLog progress;
    const auto result = download(progress.function());
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

    std::vector<std::string> expected{"BeginFilterTransfer"};
    const auto channels = channelCalls(2);
    expected.insert(expected.end(), channels.begin(), channels.end());
    expected.push_back("EndFilterTransfer");
    EXPECT_EQ(simulator->methodNames(), expected);
    // Seven reports: one at the start, one after each of the two channels, which share the first
    // half (0 and 0.25), and four for the device's closing steps, 0.5 + 0.125 k for k = 1 to 4.
    EXPECT_THAT(progress.fractions, ::testing::ElementsAre(0.0f, 0.0f, 0.25f, 0.625f, 0.75f, 0.875f, 1.0f));

    const auto state = simulator->state();
    ASSERT_TRUE(state.slots.contains(1));
    const auto& committed = state.slots.at(1);
    EXPECT_EQ(committed.slotInfo.name(), "Room");
    EXPECT_EQ(committed.slotInfo.filter_type_name(), "FIIR");
    EXPECT_EQ(committed.slotInfo.num_inputs(), 2);
    const auto& sub = committed.cells.at({1, 1});
    EXPECT_FLOAT_EQ(sub.gainDelay->gain_db(), -1.5f);
    EXPECT_FLOAT_EQ(sub.gainDelay->delay_ms(), 0.25f);
    ASSERT_EQ(sub.fiirs.size(), 2u);
    const auto& at96k = sub.fiirs[1];
    EXPECT_EQ(at96k.info().samplerate(), 96000.0f) << "the device's info goes back unchanged";
    EXPECT_EQ(at96k.info().num_fir_taps(), 2000);
    const auto& coeffs = set->filters[1]->coeffs.at({96000u, false});
    EXPECT_THAT(at96k.fir().fir_taps(), ::testing::ElementsAreArray(coeffs.taps));
    ASSERT_EQ(at96k.iir().biquads_size(), static_cast<int>(coeffs.sections.size()));
    for (int s = 0; s < at96k.iir().biquads_size(); ++s)
    {
        const auto& biquad = at96k.iir().biquads(s);
        // The coefficients must arrive unchanged, so plain equality is used. A section has no b2,
        // and the device's field for it must be 0.
        EXPECT_EQ(biquad.a1(), coeffs.sections[s].a1);
        EXPECT_EQ(biquad.a2(), coeffs.sections[s].a2);
        EXPECT_EQ(biquad.b0(), coeffs.sections[s].b0);
        EXPECT_EQ(biquad.b1(), coeffs.sections[s].b1);
        EXPECT_EQ(biquad.b2(), 0.0f);
    }
}

TEST_F(EndpointDownloadTest, ARefusedStartSendsNothing)
{
    start();
    // The first progress call comes before any device call, so refusing it leaves the device
    // untouched.
    const auto result = download([](float, const juce::String&) { return false; });
    EXPECT_EQ(result.getErrorMessage(), "interrupted");
    EXPECT_TRUE(simulator->calls().empty());
}

TEST_F(EndpointDownloadTest, LaterProgressAnswersAreNotUsedButAThrowStopsTheDownload)
{
    start();
    int calls = 0;
    auto result = download([&](float, const juce::String&) { return ++calls == 1; });
    EXPECT_TRUE(result.wasOk()) << "only the first answer can stop the download";

    // The second part counts afresh and uses slot 0, because the first part has filled slot 1 and
    // would hide a wrong commit there.
    simulator->clearCalls();
    calls = 0;
    result = download(
        [&](float, const juce::String&)
        {
            // The second report follows the first channel, so the throw comes with that channel's
            // seven calls made. Its text becomes the result's error message.
            if (++calls == 2)
                throw std::runtime_error("interrupted");
            return true;
        },
        0);
    EXPECT_EQ(result.getErrorMessage(), "interrupted");
    std::vector<std::string> expected{"BeginFilterTransfer"};
    const auto channel = channelCalls(1);
    expected.insert(expected.end(), channel.begin(), channel.end());
    EXPECT_EQ(simulator->methodNames(), expected) << "stopped after the first channel, and never ended";
    EXPECT_FALSE(simulator->state().slots.contains(0)) << "nothing was committed";
}

TEST_F(EndpointDownloadTest, AFailureMidTransferCommitsNothingAndTheNextDownloadGoesThrough)
{
    start();
    Fault fault;
    fault.code = grpc::StatusCode::INTERNAL;
    fault.message = "filter memory full";
    // A channel makes two SetCellFIIR calls, so the third is the first one of the second channel,
    // when one whole channel is already on the device.
    fault.onCall = 3;
    simulator->setFault("SetCellFIIR", fault);
    const auto failed = download({});
    EXPECT_EQ(failed.getErrorMessage(), "filter memory full");
    const auto names = simulator->methodNames();
    EXPECT_THAT(names, ::testing::Not(::testing::Contains("EndFilterTransfer")));
    EXPECT_EQ(names.back(), "SetCellFIIR");
    EXPECT_TRUE(simulator->state().slots.empty());
    EXPECT_TRUE(simulator->state().transfer.has_value()) << "the partial transfer is left open on the device";

    simulator->clearFaults();
    ASSERT_TRUE(download({}).wasOk());
    const auto state = simulator->state();
    EXPECT_FALSE(state.transfer.has_value());
    ASSERT_TRUE(state.slots.contains(1));
    EXPECT_EQ(state.slots.at(1).cells.at({0, 0}).fiirs.size(), 2u)
        << "nothing of the failed transfer remains";
}

// One cell type and the error it must give. filterType is a plain int, so a case can also hold 7,
// which is given without an enum name.
struct CellTypeCase
{
    const char* name;
    int filterType;
    const char* message;
};

// GoogleTest finds this overload through the type's namespace and prints the name instead of the
// raw bytes.
void PrintTo(const CellTypeCase& value, std::ostream* out)
{
    *out << value.name;
}

class EndpointCellTypeTest : public EndpointDownloadTest, public ::testing::WithParamInterface<CellTypeCase>
{
};

TEST_P(EndpointCellTypeTest, CellsTheLibraryCannotFillEndTheDownload)
{
    start(fiirDevice(static_cast<ep::FilterType>(GetParam().filterType)));
    const auto result = download({});
    EXPECT_EQ(result.getErrorMessage(), GetParam().message);
    // The type is refused after gain and delay have been sent but before any filter data, and the
    // transfer is not ended.
    EXPECT_THAT(simulator->methodNames(), ::testing::ElementsAre("BeginFilterTransfer", "SetTransferCell",
                                                                 "GetCellInfo", "SetInputGainDelay"));
    EXPECT_TRUE(simulator->state().slots.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Types, EndpointCellTypeTest,
    ::testing::Values(CellTypeCase{"FIR", ep::FIR_FILTER, "FIR transfer not implemented"},
                      CellTypeCase{"IIR", ep::IIR_FILTER, "IIR transfer not implemented"},
                      CellTypeCase{"DualRate", ep::DUAL_RATE_FILTER, "Dual-rate transfer not implemented"},
                      CellTypeCase{"Unknown", 7, "filter type download not implemented"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndpointDownloadTest, AVariantRateOutsideTheAcceptedRangeIsRefused)
{
    auto config = fiirDevice();
    // The 48 kHz variant stays valid, so its cell can be filled before the second GetFIIRInfo
    // returns 1e9 Hz. That rate is refused before a SetCellFIIR is made for it.
    config.mutable_fiir_variants(1)->set_samplerate(1e9f);
    start(config);
    const auto result = download({});
    EXPECT_THAT(result.getErrorMessage().toStdString(), ::testing::HasSubstr("outside 8000 to 768000 Hz"));
    EXPECT_EQ(simulator->methodNames().back(), "GetFIIRInfo");
}

TEST_F(EndpointDownloadTest, AnEmptySetOpensAndEndsTheTransfer)
{
    start();
    FilterSetsImpl empty("");
    test_sources::SetSource none(empty);
    ProgressLog progress;
    ASSERT_TRUE(downloadFilterToEndpoint(*client, 0, "Empty", "FIIR", &none, progress.function()).wasOk());
    EXPECT_THAT(simulator->methodNames(), ::testing::ElementsAre("BeginFilterTransfer", "EndFilterTransfer"));
    EXPECT_EQ(progress.fractions.front(), 0.0f);
    EXPECT_EQ(progress.fractions.size(), 5u) << "the start and the device's four steps";

    EXPECT_EQ(downloadFilterToEndpoint(*client, 0, "x", "FIIR", nullptr, {}).getErrorMessage(),
              "no filter set to download");
}

TEST_F(EndpointDownloadTest, UnreachableDeviceFailsWithTheCallLayersText)
{
    start();
    // The client already holds the address, so the failure shows when a call is made. The text
    // comes from the call layer, so the test asks only that it is not empty.
    simulator->closePort();
    const auto result = download({});
    EXPECT_TRUE(result.failed());
    EXPECT_FALSE(result.getErrorMessage().isEmpty());
}

TEST(EndpointDownloadConcurrencyTest, TwoDownloadsRunAtOnce)
{
    EndpointSimulator first(fiirDevice()), second(fiirDevice());
    first.start();
    second.start();
    // Both results start as failures, so a run that stored nothing would show. The vectors have
    // their full size before the threads start, and each thread writes its own element, so no lock
    // is needed.
    std::vector<juce::Result> results(2, juce::Result::fail("not run"));
    std::vector<double> sums(2);
    const auto run = [&](EndpointSimulator& device, int k)
    {
        auto set = referenceSet();
        test_sources::SetSource source(*set);
        ovi::client::client client(ovi::client::client_settings{});
        client.install_channel(ovrinio::v2::makeEndpointChannel(device.host(), device.port()));
        results[k] = downloadFilterToEndpoint(client, 0, "Set " + juce::String(k), "FIIR", &source, {});
        // The responses and kernels the dual-rate split runs, on both threads at once.
        const auto& response = source.getFIRForChannel(0, 44100);
        int start = 0;
        // Both sets come from the same file, so the two sums must be exactly equal; scratch data
        // shared between the threads could make them differ.
        sums[k] =
            Eigen_DSP::fir2firfir(Eigen_DSP::fftConvolution(response, response.head(512)), 1024, &start, 0)
                .abs()
                .sum();
    };
    std::thread a(run, std::ref(first), 0), b(run, std::ref(second), 1);
    a.join();
    b.join();
    EXPECT_TRUE(results[0].wasOk()) << results[0].getErrorMessage();
    EXPECT_TRUE(results[1].wasOk()) << results[1].getErrorMessage();
    EXPECT_EQ(sums[0], sums[1]);
    EXPECT_EQ(first.state().slots.at(0).slotInfo.name(), "Set 0");
    EXPECT_EQ(second.state().slots.at(0).slotInfo.name(), "Set 1");
}

} // namespace
