/*
 * Downloads dual-rate filters to a simulated endpoint device and inspects what arrived. RateSource
 * supplies synthetic responses and gains, dualRateDevice sets the tap counts and factor the device
 * announces, and the fixture connects a client to the running simulator. A test calls start, then
 * download, and afterwards reads the simulator's recorded calls and slot state. The received taps
 * are compared with a direct splitDualRate, or played through the structure to rebuild the
 * response. Variants with unusable numbers must end the transfer early.
 */
#include "DualRateBlock.h"
#include "DualRateSimulation.h"
#include "DualRateSplit.h"
#include "DualRateTables.h"
#include "EndpointDownload.h"

#include <client.h>
#include <endpoint_channel.h>
#include <endpoint_simulator.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

using ovrin::topology::downloadFilterToEndpoint;
using velumo::endpoint_sim::EndpointSimulator;
namespace ep = ovi::endpoint;

namespace
{

/** How a source's responses look from their onset on. */
enum class Shape
{
    /** A slow decaying low tone: most of the energy in the low-rate band. */
    lowTone,
    /** A unit peak and a short resonance, as a designed correction filter: broadband. */
    peak,
};

/** A second-generation style source: one-second responses at any of its rates, no FIIR data. */
class RateSource : public ovrin::topology::IFIIRSource
{
public:
    // The number of gains sets the number of channels. impulseAt is a sample index and stays the
    // same at each rate, so the onset comes earlier in time at higher rates.
    RateSource(std::vector<double> maxGains, int impulseAt, Shape shape = Shape::lowTone)
        : maxGains_(std::move(maxGains)), impulseAt_(impulseAt), shape_(shape)
    {
    }

    // Builds a response on first request and keeps it under its channel and rate. The returned
    // reference stays valid while further responses are added, because std::map does not move its
    // elements.
    const Eigen_DSP::FloatArray& getFIRForChannel(unsigned channel, unsigned rate) const override
    {
        auto& response = responses_[{channel, rate}];
        if (response.size() == 0)
        {
            response = Eigen_DSP::FloatArray::Zero(rate);
            for (int i = impulseAt_; i < static_cast<int>(rate); ++i)
            {
                const auto k = static_cast<float>(i - impulseAt_);
                // Channel 1 gets twice the frequency of channel 0. At 48 kHz the peak shape's 0.05
                // radians per sample is about 382 Hz for channel 0 and 764 Hz for channel 1.
                const auto tone = static_cast<float>(channel + 1) * k;
                response[i] = shape_ == Shape::lowTone ? 0.5f * std::pow(0.999f, k) * std::cos(0.01f * tone)
                                                       : 0.3f * std::pow(0.995f, k) * std::cos(0.05f * tone);
            }
            // The onset sample becomes 0.3 + 1 = 1.3. The bound matters because an onset at or
            // past the end has no sample to raise.
            if (shape_ == Shape::peak && impulseAt_ < static_cast<int>(rate))
                response[impulseAt_] += 1.0f;
        }
        return response;
    }
    double getMaxGain(unsigned channel) const override { return maxGains_.at(channel); }
    float getDelay(unsigned) const override { return 0.5f; }
    float getGain(unsigned) const override { return -1.0f; }
    unsigned getPhysicalChannelIndex(unsigned channel) const override { return channel; }
    juce::String getChannelName(unsigned channel) const override { return "Out " + juce::String(channel); }
    unsigned noOfChannels() const override { return static_cast<unsigned>(maxGains_.size()); }
    void log(LogLevel, const juce::String&) const override {}
    // The dual-rate download must manage with the FIR responses; asking for FIIR data would end in
    // this exception.
    ovrin::topology::FIIRCoefficients getFIIRForChannel(unsigned, unsigned) const override
    {
        throw std::logic_error("Not implemented!!");
    }

private:
    std::vector<double> maxGains_;
    int impulseAt_;
    Shape shape_;
    // Mutable because the const getter fills it on demand.
    mutable std::map<std::pair<unsigned, unsigned>, Eigen_DSP::FloatArray> responses_;
};

/** The simulator's default device: dual-rate cells with variants at 44.1 and 48 kHz. */
velumo::endpoint_sim::DeviceConfig dualRateDevice(int highTaps = 512, int lowTaps = 256, int factor = 16)
{
    auto config = velumo::endpoint_sim::defaultDeviceConfig();
    // The tests rely on the default cell being dual-rate; if that default changed, this line would
    // report it rather than a puzzling download failure.
    EXPECT_EQ(config.cell().filter_type(), ep::DUAL_RATE_FILTER);
    for (auto& variant : *config.mutable_ovfir_variants())
    {
        // The variants all get the same numbers, while their sample rates stay as the default
        // configuration has them.
        variant.set_num_fir_taps_hi(highTaps);
        variant.set_num_fir_taps_lo(lowTaps);
        variant.set_sub_sampling_factor(factor);
    }
    return config;
}

class EndpointDualRateTest : public ::testing::Test
{
protected:
    // The simulator has to be running before the client's channel is made from its host and port.
    // Call this once, before download.
    void start(velumo::endpoint_sim::DeviceConfig config)
    {
        simulator = std::make_unique<EndpointSimulator>(std::move(config));
        simulator->start();
        client = std::make_unique<ovi::client::client>(ovi::client::client_settings{});
        client->install_channel(ovrinio::v2::makeEndpointChannel(simulator->host(), simulator->port()));
    }

    // The 1 is the slot that the tests later look up in the simulator's state.
    juce::Result download(const RateSource& source)
    {
        return downloadFilterToEndpoint(*client, 1, "Room", "OVFIR", &source, {});
    }

    // Members are destroyed in reverse order, so the client goes before the simulator it is
    // connected to.
    std::unique_ptr<EndpointSimulator> simulator;
    std::unique_ptr<ovi::client::client> client;
};

} // namespace

TEST_F(EndpointDualRateTest, SendsTheSplitOfEveryVariant)
{
    start(dualRateDevice());
    const RateSource source({-3.0, 2.5}, 600);
    const auto result = download(source);
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();

    // The expected order is 16 calls: begin, seven per channel and end. The last four of a
    // channel's seven are a GetOVFIRInfo and SetCellOVFIR pair for each of the two variants.
    std::vector<std::string> expected{"BeginFilterTransfer"};
    for (int channel = 0; channel < 2; ++channel)
        for (const char* call : {"SetTransferCell", "GetCellInfo", "SetInputGainDelay", "GetOVFIRInfo",
                                 "SetCellOVFIR", "GetOVFIRInfo", "SetCellOVFIR"})
            expected.push_back(call);
    expected.push_back("EndFilterTransfer");
    EXPECT_EQ(simulator->methodNames(), expected);

    const auto state = simulator->state();
    ASSERT_TRUE(state.slots.contains(1));
    for (unsigned channel = 0; channel < 2; ++channel)
    {
        // The filters sit on the diagonal: channel n is sent to the cell with both indices n.
        const auto& cell = state.slots.at(1).cells.at({static_cast<int>(channel), static_cast<int>(channel)});
        ASSERT_EQ(cell.ovfirs.size(), 2u);
        for (const auto& sent : cell.ovfirs)
        {
            const auto rate = static_cast<unsigned>(sent.info().samplerate());
            // The limit is 0 because the download does not cap the start of the high-rate stretch.
            const auto split =
                ovrin::topology::splitDualRate(source.getFIRForChannel(channel, rate), 512, 256, 0);
            EXPECT_EQ(sent.info().sub_sampling_factor(), 16) << "the device's info goes back unchanged";
            EXPECT_THAT(sent.fir_hi().fir_taps(), ::testing::ElementsAreArray(split.high.data(), 512));
            EXPECT_THAT(sent.fir_lo().fir_taps(), ::testing::ElementsAreArray(split.low.data(), 256));
            EXPECT_EQ(sent.delay_hi(), split.start + 298);
            // Both channels carry the largest gain of the source: channel 0 has -3.0 itself but is
            // sent 2.5.
            EXPECT_EQ(sent.max_gain(), 2.5f);
        }
    }
}

TEST_F(EndpointDualRateTest, HighRateStretchReachesALateOnset)
{
    // Far beyond three quarters of the high-rate taps, where the first-generation block caps it.
    start(dualRateDevice(1024, 128));
    const int onset = 3000;
    const RateSource source({-3.0}, onset);
    ASSERT_TRUE(download(source).wasOk());
    const auto state = simulator->state();
    const auto& cell = state.slots.at(1).cells.at({0, 0});
    ASSERT_EQ(cell.ovfirs.size(), 2u);
    for (const auto& sent : cell.ovfirs)
    {
        // Taking the lag off the sent delay gives back the start of the stretch. The onset must
        // lie within the 1024 samples from there, or the high-rate taps would miss it.
        const int stretchStart = sent.delay_hi() - ovrin::topology::lowRateLag;
        EXPECT_LE(stretchStart, onset);
        EXPECT_GT(stretchStart + 1024, onset);
        // The source's single gain is -3.0, so the value sent does not go below zero.
        EXPECT_EQ(sent.max_gain(), 0.0f);
        EXPECT_EQ(sent.fir_lo().fir_taps_size(), 128);
    }
}

// What the device plays is its two branches added: for a faithful split, the channel's response
// delayed by the low-rate branch's lag (298 samples). A designed filter peaks some 700 samples in;
// with 512 high-rate taps, a stretch held below sample 86 would carry none of its high band and the
// sum would miss it by about -6 dB of the response's energy. What the 512 and 256 taps leave out of
// the resonance lies at -66 dB (channel 0) and -54 dB (channel 1, its tone nearer the branches'
// crossover), as numpy's model of the split and the structure finds too.
TEST_F(EndpointDualRateTest, DevicesSumRebuildsADesignedFilter)
{
    start(dualRateDevice(512, 256));
    const RateSource source({0.0, 0.0}, 720, Shape::peak);
    ASSERT_TRUE(download(source).wasOk());
    const auto state = simulator->state();
    for (unsigned channel = 0; channel < 2; ++channel)
    {
        const auto& cell = state.slots.at(1).cells.at({static_cast<int>(channel), static_cast<int>(channel)});
        ASSERT_EQ(cell.ovfirs.size(), 2u);
        for (const auto& sent : cell.ovfirs)
        {
            const auto rate = static_cast<Eigen::Index>(sent.info().samplerate());
            // The received taps are copied into arrays of their own, in the form fillFilterBlock
            // takes.
            const Eigen_DSP::FloatArray high = Eigen::Map<const Eigen_DSP::FloatArray>(
                sent.fir_hi().fir_taps().data(), sent.fir_hi().fir_taps_size());
            const Eigen_DSP::FloatArray low = Eigen::Map<const Eigen_DSP::FloatArray>(
                sent.fir_lo().fir_taps().data(), sent.fir_lo().fir_taps_size());
            ovrin::topology::DFIIR2::SFilterBlock record;
            // delay_hi already includes the 298 samples, so it goes in as received.
            ovrin::topology::fillFilterBlock(record, high, low, sent.delay_hi(), 0, 0.0f);
            // A unit impulse makes the output the structure's own impulse response, which can be
            // held against the channel's response directly.
            Eigen_DSP::FloatArray impulse = Eigen_DSP::FloatArray::Zero(rate);
            impulse[0] = 1.0f;
            const Eigen_DSP::FloatArray played = ovrin::topology::filterThroughMIMOStruct(impulse, record);

            const Eigen_DSP::FloatArray& response =
                source.getFIRForChannel(channel, static_cast<unsigned>(rate));
            const Eigen::Index lag = ovrin::topology::lowRateLag;
            Eigen_DSP::FloatArray expected = Eigen_DSP::FloatArray::Zero(rate);
            // The first lag samples stay zero and the response's last lag samples fall off the
            // end, so both signals cover one second.
            expected.tail(rate - lag) = response.head(rate - lag);
            ASSERT_GE(played.size(), rate);
            const double error = (played.head(rate).cast<double>() - expected.cast<double>()).square().sum();
            const double errorDb = 10.0 * std::log10(error / expected.cast<double>().square().sum());
            // The bound leaves about 4 dB above the -54 dB of channel 1, the worse of the two.
            EXPECT_LT(errorDb, -50.0) << "channel " << channel << " at " << rate << " Hz";
        }
    }
}

// One set of device numbers that must be refused: name becomes the test's suffix, and message is a
// part of the expected error text.
struct RefusedVariant
{
    const char* name;
    int highTaps, lowTaps, factor;
    const char* message;
};

class EndpointDualRateRefusal : public EndpointDualRateTest,
                                public ::testing::WithParamInterface<RefusedVariant>
{
};

// The numbers are checked once the device has reported them, so GetOVFIRInfo is the last call:
// neither SetCellOVFIR nor EndFilterTransfer follows, and no slot is filled.
TEST_P(EndpointDualRateRefusal, EndsTheDownloadBeforeTheCellIsSent)
{
    start(dualRateDevice(GetParam().highTaps, GetParam().lowTaps, GetParam().factor));
    const RateSource source({0.0}, 600);
    const auto result = download(source);
    EXPECT_TRUE(result.failed());
    EXPECT_THAT(result.getErrorMessage().toStdString(), ::testing::HasSubstr(GetParam().message));
    EXPECT_EQ(simulator->methodNames().back(), "GetOVFIRInfo");
    EXPECT_TRUE(simulator->state().slots.empty());
}

// The cases cover a wrong factor, a zero factor, a huge count and a negative one. Two billion
// still fits an int, so it reaches the range check as a positive number. The name function has to
// return unique names of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndpointDualRateRefusal,
    ::testing::Values(RefusedVariant{"factor8", 512, 256, 8, "sub-sampling factor 8; only 16 is supported"},
                      RefusedVariant{"factor0", 512, 256, 0, "sub-sampling factor 0"},
                      RefusedVariant{"hugeHigh", 2000000000, 256, 16, "high-rate taps, outside 0 to 768000"},
                      RefusedVariant{"negativeLow", 512, -1, 16, "low-rate taps, outside"}),
    [](const auto& info) { return std::string(info.param.name); });
