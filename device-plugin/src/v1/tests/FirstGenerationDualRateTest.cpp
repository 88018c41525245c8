// A dual-rate filter download to the simulated first-generation unit, judged by what the unit plays:
// the two branches it was sent, added as the unit runs them, against the filter's own response.
#include "DeviceFactories.h"

#include "DualRateBlock.h"
#include "DualRateSimulation.h"
#include "DualRateTables.h"

#include "tests/PluginSettingsFile.h"

#include "TcpDeviceSimulator.h"

#include <velumo_io/FilterSet.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

using velumo::tcpsim::SimDeviceConfig;
using velumo::tcpsim::TcpDeviceSimulator;
using namespace velumo_io;

namespace
{
constexpr unsigned kRate = 48000;

/** A unit whose one configuration serves 48000 Hz on outputs 0 and 1 through a dual-rate topology
    with the given number of taps in each branch. */
SimDeviceConfig dualRateUnit(int taps)
{
    SimDeviceConfig config;
    auto* configuration = config.unit.mutable_devices(0)->mutable_configurations(0);
    configuration->clear_samplerates();
    configuration->add_samplerates(kRate);
    configuration->clear_channels();
    configuration->add_channels(0);
    configuration->add_channels(1);
    config.topology.clear_topologies();
    auto* entry = config.topology.add_topologies();
    entry->set_name("OVFIR");
    entry->set_samplerate(kRate);
    entry->set_information("NbrOfFIRTaps=" + std::to_string(taps));
    return config;
}

/** A designed correction filter's shape: silence, a unit peak at the given sample (its mixed-phase
    latency), then a decaying resonance, whose tone differs per channel. */
std::vector<float> designedFilter(int peak, unsigned channel)
{
    std::vector<float> taps(std::size_t(peak) + 1400, 0.0f);
    for (std::size_t i = std::size_t(peak); i < taps.size(); ++i)
    {
        const double k = double(i) - peak;
        taps[i] = float(0.2 * std::pow(0.995, k) * std::cos(0.05 * (channel + 1) * k));
    }
    taps[std::size_t(peak)] += 1.0f;
    return taps;
}

std::string filterSetXml(int peak)
{
    std::ostringstream xml;
    xml << "<Ovrin><Mera ProjectName=\"Late peak\" Technology=\"FIR\" ChannelCount=\"2\">";
    for (unsigned channel = 0; channel < 2; ++channel)
    {
        const auto taps = designedFilter(peak, channel);
        xml << "<Channel Name=\"" << (channel == 0 ? "Left" : "Right") << "\" Number=\"" << channel + 1
            << "\" GaindB=\"0\"><Coefficients Topology=\"FIR\" Fs=\"" << kRate << "\"><FIR NbrOfTaps=\""
            << taps.size() << "\"><taps>[";
        char number[32];
        for (const float t : taps)
        {
            std::snprintf(number, sizeof number, "%.9g ", double(t));
            xml << number;
        }
        xml << "]</taps></FIR></Coefficients></Channel>";
    }
    xml << "</Mera></Ovrin>";
    return xml.str();
}

std::string lastError(Device& device)
{
    char buffer[1024] = {};
    device.getLastErrorMessage(buffer, sizeof buffer);
    return buffer;
}

/** Energy of played - expected over the energy of expected, in dB. */
double errorDb(const Eigen_DSP::FloatArray& played, const Eigen_DSP::FloatArray& expected)
{
    const auto n = expected.size();
    const double error = (played.head(n).cast<double>() - expected.cast<double>()).square().sum();
    return 10.0 * std::log10(error / expected.cast<double>().square().sum());
}

struct CapCase
{
    const char* name;
    int taps;
    int peak;
    bool held; // the unit's taps hold the whole filter; otherwise the download is refused
    friend void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }
};

class DualRateDownload : public testing::TestWithParam<CapCase>
{
};

// The high-rate taps start no later than three quarters of the taps less 298 samples. With 1024 taps
// that start (470) holds a filter peaking at 720 (where the taps would start anyway) and one peaking
// at 1100 (the start held back from 691): the unit plays the filter, delayed by the low-rate
// branch's 298 samples, within -58 dB of its energy (-58 to -69 dB by numpy's model of the split and
// the branches, device-plugin/topology/dualrate/tests/reference/cap_loss_reference.py). With 512
// taps the start is held at 86, and taps from 86 to 597 hold none of a filter peaking at 720: the
// unit would play it cut off above about 1 kHz (-67 to -71 dB from 1.5 to 15 kHz, -4 dB of its
// energy missing), so the download fails, naming the channel and the rate. (The resonance stays
// below the low-rate taps' range of +-4.)
TEST_P(DualRateDownload, TheUnitPlaysTheFilterOrTheDownloadSaysWhyNot)
{
    TcpDeviceSimulator simulator(dualRateUnit(GetParam().taps));
    simulator.start();
    plugintest::SettingsFile settings;
    const auto session =
        ovrinio::v1::createDevice("127.0.0.1", unsigned(simulator.port()), "", settings.get());
    ASSERT_NE(session, nullptr);
    auto& device = *session->device();
    const auto xml = filterSetXml(GetParam().peak);
    const auto result =
        device.loadFilterSetFromXMLWithProgress(1, xml.c_str(), unsigned(xml.size()), nullptr);
    FilterSet* set = nullptr;
    if (!GetParam().held)
    {
        EXPECT_EQ(result, Result_kFailed);
        EXPECT_THAT(lastError(device), testing::HasSubstr("channel 'Left' (output 0) at 48000 Hz"));
        EXPECT_FALSE(device.enumFilterSets(1, 0, &set));
        EXPECT_EQ(simulator.framesReceived("ovrinio.LoadFilter"), 0) << "nothing is sent";
        return;
    }
    ASSERT_EQ(result, Result_kOk) << lastError(device);
    EXPECT_TRUE(device.enumFilterSets(1, 0, &set));

    const auto received = simulator.receivedFilterSet(1);
    ASSERT_EQ(received.filters.size(), 2u);
    for (const auto& filter : received.filters)
    {
        SCOPED_TRACE("output " + std::to_string(filter.output));
        ASSERT_TRUE(filter.highRateDelay.has_value());
        ASSERT_EQ(filter.taps.size(), std::size_t(GetParam().taps));
        ASSERT_EQ(filter.lowTaps.size(), std::size_t(GetParam().taps));
        const Eigen_DSP::FloatArray high =
            Eigen::Map<const Eigen_DSP::FloatArray>(filter.taps.data(), Eigen::Index(filter.taps.size()));
        const Eigen_DSP::FloatArray low = Eigen::Map<const Eigen_DSP::FloatArray>(
            filter.lowTaps.data(), Eigen::Index(filter.lowTaps.size()));
        ovrin::topology::DFIIR::SFilterBlock record;
        ovrin::topology::fillFilterBlock(record, high, low, *filter.highRateDelay, filter.output, 0.0f);
        Eigen_DSP::FloatArray impulse = Eigen_DSP::FloatArray::Zero(kRate);
        impulse[0] = 1.0f;
        const Eigen_DSP::FloatArray played = ovrin::topology::filterThroughMIMOStruct(impulse, record);

        const auto taps = designedFilter(GetParam().peak, unsigned(filter.output));
        Eigen_DSP::FloatArray expected = Eigen_DSP::FloatArray::Zero(kRate);
        const auto lag = Eigen::Index(ovrin::topology::lowRateLag);
        expected.segment(lag, Eigen::Index(taps.size())) =
            Eigen::Map<const Eigen_DSP::FloatArray>(taps.data(), Eigen::Index(taps.size()));
        ASSERT_GE(played.size(), expected.size());
        EXPECT_LT(errorDb(played, expected), -50.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DualRateDownload,
                         testing::Values(CapCase{"EarlyPeak1024Taps", 1024, 720, true},
                                         CapCase{"StartHeldBack1024Taps", 1024, 1100, true},
                                         CapCase{"CutOff512Taps", 512, 720, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
