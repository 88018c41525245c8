/*
 * Tests a filter set that the XML parser fills and that is then asked for impulse responses at
 * given rates. The fixture parses a two-rate reference document, while several other tests build
 * small documents from the string helpers. A response comes either from running the stored taps
 * and sections over an impulse or from resampling a higher rate, and is checked against reference
 * data, a direct filter run or positions worked out by hand. The set keeps responses it has handed
 * out by reference, so the order of requests matters where a test looks at addresses or at the
 * kept size.
 */
#include "FilterSetsImpl.h"

#include "ReferenceData.h"
#include "Resampler.h"

#include <fiir/FiirFilter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

using ovrin::parser::FIIR::ParseXML;

namespace
{
// The set itself receives the parser's callbacks. A wrong result is only a non-fatal failure, so
// the set is returned even after a refused document and the caller can still read lastError().
std::unique_ptr<FilterSetsImpl> parsed(const std::string& xml, int expected = 0)
{
    auto set = std::make_unique<FilterSetsImpl>("");
    EXPECT_EQ(ParseXML(xml.c_str(), set.get(), "Ovrin"), expected) << set->lastError();
    return set;
}

// The outer element has to match the "Ovrin" name that parsed() hands to ParseXML.
std::string setXml(const std::string& channels)
{
    return "<Ovrin><Mera ProjectName=\"P\" Technology=\"T\">" + channels + "</Mera></Ovrin>";
}

// The count is written as NbrOfTaps without being checked against the taps text, so the caller
// must keep the two in step. The extra text lands after the FIR element but still inside
// Coefficients.
std::string firCoefficients(const std::string& attributes, const std::string& taps, int count,
                            const std::string& extra = "")
{
    return "<Coefficients Topology=\"FIR\" " + attributes + "><FIR NbrOfTaps=\"" + std::to_string(count) +
           "\"><taps>" + taps + "</taps></FIR>" + extra + "</Coefficients>";
}

// Magnitude in dB of the response at f Hz (a plain DTFT of the given head).
double magnitudeDb(const Eigen_DSP::FloatArray& h, long length, double rate, double f)
{
    std::complex<double> sum = 0.0;
    // Phase step per sample: at a quarter of the rate it is -pi/2, so four samples make one turn.
    const double w = -2.0 * 3.14159265358979323846 * f / rate;
    for (long n = 0; n < length; ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, w * static_cast<double>(n));
    // A sum of exactly zero gives minus infinity here, not an error.
    return 20.0 * std::log10(std::abs(sum));
}

class TwoRateSetTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so each one starts with a freshly
    // parsed set and no responses asked for yet. The byte count in the transient test relies on
    // that.
    std::unique_ptr<FilterSetsImpl> set = parsed(reference::text("two_rate_set.xml"));
};

TEST_F(TwoRateSetTest, HoldsTheDocumentsChannels)
{
    EXPECT_STREQ(set->name(), "Reference room");
    EXPECT_STREQ(set->description(), "FIIR");
    ASSERT_EQ(set->filters.size(), 2u);
    velumo_io::Filter* filter = nullptr;
    // The index is a zero-based position in the set: with two filters, 1 is the last one and 2
    // already returns false.
    ASSERT_TRUE(set->enumFilters(1, &filter));
    EXPECT_STREQ(filter->name(), "Sub");
    EXPECT_EQ(filter->getChannelIndex(), 1u);
    EXPECT_FALSE(set->enumFilters(2, &filter));

    const FilterImpl& left = *set->filters[0];
    EXPECT_EQ(left.channelIndex, 0);
    EXPECT_FLOAT_EQ(left.gain, -1.5f);
    EXPECT_FLOAT_EQ(left.delay, 0.25f);
    EXPECT_FLOAT_EQ(left.maxFilterGain, 2.5f);
    EXPECT_EQ(left.subwoofer, 0);
    EXPECT_EQ(left.coeffs.size(), 2u);
    // 480 samples at 48000 Hz; the later 960 at 96000 Hz does not replace it.
    EXPECT_FLOAT_EQ(left.extraDelay, 10.0f);
}

TEST_F(TwoRateSetTest, FullRateResponsesMatchTheReference)
{
    for (const unsigned rate : {48000u, 96000u})
    {
        const auto expected = reference::floats("fullrate_" + std::to_string(rate) + "_head.f32");
        const Eigen_DSP::FloatArray& left = set->getFullRateFIR(rate, 0);
        const Eigen_DSP::FloatArray& sub = set->getFullRateFIR(rate, 1);
        // A response is one second long, as many samples as the rate. The sizes are asserted
        // because the loop and the tail below index on the strength of them.
        ASSERT_EQ(left.size(), rate);
        ASSERT_EQ(sub.size(), rate);
        double worst = 0.0;
        for (Eigen::Index n = 0; n < expected.size(); ++n)
            worst = std::max(worst, std::abs(static_cast<double>(left[n] - expected[n])));
        // Single-precision sections next to the unit circle (0.9975 at 96 kHz) differ from
        // lfilter's double precision by up to 1.8e-4 here, as a float32 model of them does too.
        EXPECT_LT(worst, 3e-4) << rate;
        // The reference covers only the head of the response, so the rest has no values to compare
        // with and is only required to have died away.
        EXPECT_LT(left.tail(rate - expected.size()).abs().maxCoeff(), 2e-5) << rate;
        EXPECT_TRUE(sub.isApprox(left * 0.5f, 1e-5f)) << "the second channel is the first at half gain";
    }
}

TEST_F(TwoRateSetTest, ResponsesEqualAWholeFilterRunOverAnImpulse)
{
    for (const unsigned rate : {48000u, 96000u})
    {
        // These are the coefficients as parsed, so the run below uses the same input as the set
        // does.
        const auto& coeffs = set->filters[0]->coeffs.at({rate, false});
        FIIR_FILTER_tag* filter = fiirCreate();
        ASSERT_TRUE(fiirSetFIR(filter, coeffs.taps.data(), static_cast<unsigned>(coeffs.taps.size())));
        for (const auto& s : coeffs.sections)
            ASSERT_TRUE(fiirAddSection(filter, s.a1, s.a2, s.b0, s.b1));
        // The sections are prepared after the last one is added and before the first process call.
        ASSERT_TRUE(fiirPrepareSections(filter));
        Eigen_DSP::FloatArray whole = Eigen_DSP::FloatArray::Zero(rate);
        whole[0] = 1.0f;
        // Input and output are the same buffer, so the impulse is overwritten by the response in
        // one call over the full length.
        filter->process(filter, whole.data(), whole.data(), rate, 0, 1);
        fiirRelease(filter);
        // There is no tolerance: even a change that merely reorders the float arithmetic on one
        // side can fail here.
        EXPECT_EQ((set->getFullRateFIR(rate, 0) - whole).abs().maxCoeff(), 0.0f) << rate;
    }
}

TEST_F(TwoRateSetTest, AMissingRateIsResampledFromTheNextHigherOne)
{
    // This reference is held across the later requests on purpose, as its address is compared
    // twice further down.
    const Eigen_DSP::FloatArray& resampled = set->getFullRateFIR(44100, 0);
    ASSERT_EQ(resampled.size(), 44100);
    const auto frequencies = reference::floats("resample_frequencies.f32");
    const auto expectedDb = reference::floats("resample_44100_magnitude_db.f32");
    // Only the first 8192 of the 44100 samples enter each sum, which bounds the cost of the direct
    // transform at every frequency.
    double worst = 0.0;
    for (Eigen::Index k = 0; k < frequencies.size(); ++k)
        worst =
            std::max(worst, std::abs(magnitudeDb(resampled, 8192, 44100.0, frequencies[k]) - expectedDb[k]));
    EXPECT_LT(worst, 0.2) << "dB, up to 0.9 of the Nyquist frequency";

    EXPECT_EQ(&set->getFullRateFIR(44100, 0), &resampled) << "a later request is answered from the cache";
    // 32000 Hz comes from 48000 Hz as well; the gain at 0 Hz (the sum) stays that of the source.
    const Eigen_DSP::FloatArray& lower = set->getFullRateFIR(32000, 0);
    ASSERT_EQ(lower.size(), 32000);
    EXPECT_NEAR(lower.sum(), set->getFullRateFIR(48000, 0).sum(), 1e-3);
    // 88200 Hz lies above 48000 Hz, so only the 96000 Hz set can be its source.
    EXPECT_EQ(set->getFullRateFIR(88200, 1).size(), 88200);
    EXPECT_EQ(&set->getFullRateFIR(44100, 0), &resampled) << "new rates do not move earlier responses";
}

TEST_F(TwoRateSetTest, RatesBeyondTheSetAndBadArgumentsAreAnsweredSafely)
{
    // A valid rate without a source gives an empty response, whereas a bad channel or a rate
    // outside the range throws.
    EXPECT_EQ(set->getFullRateFIR(192000, 0).size(), 0) << "no higher rate to resample from";
    EXPECT_THROW(set->getFullRateFIR(48000, 2), std::out_of_range);
    // 7999 and 768001 lie one step outside the range of 8000 to 768000 Hz.
    EXPECT_THROW(set->getFullRateFIR(7999, 0), std::out_of_range);
    EXPECT_THROW(set->getFullRateFIR(768001, 0), std::out_of_range);
}

// A response made for the caller only equals the kept one, and only the set's own rates stay.
TEST_F(TwoRateSetTest, TransientResponsesEqualKeptOnesAndKeepOnlyOwnRates)
{
    // One rate for each path: 44100 is resampled from 48000, 48000 is the set's own, 88200 is
    // resampled from 96000, and 192000 has no source.
    const std::vector<unsigned> rates{44100, 48000, 88200, 192000};
    std::vector<Eigen_DSP::FloatArray> transient;
    for (const unsigned rate : rates)
        transient.push_back(set->transientFullRateFIR(rate, 1));
    // Two channels at both own rates make 2 * 144000 floats, or 1152000 bytes with four-byte
    // floats. This must be checked before the loop below, because getFullRateFIR also keeps the
    // resampled rates.
    EXPECT_EQ(set->cachedResponseBytes(), 2u * (48000u + 96000u) * sizeof(float));
    for (std::size_t k = 0; k < rates.size(); ++k)
    {
        // The elementwise comparison needs equal lengths. At 192000 Hz both sides are empty, and
        // all() is true for an empty array.
        ASSERT_EQ(transient[k].size(), set->getFullRateFIR(rates[k], 1).size()) << rates[k];
        EXPECT_TRUE((transient[k] == set->getFullRateFIR(rates[k], 1)).all()) << rates[k];
    }
    EXPECT_THROW(set->transientFullRateFIR(48000, 2), std::out_of_range);
    EXPECT_THROW(set->transientFullRateFIR(7999, 0), std::out_of_range);
}

TEST(FilterSetsImplTest, AnImpulseKeepsItsPositionWhenResampled)
{
    // The 481 taps are zero except the last, which puts the impulse at sample 480. 480 * 44100 /
    // 48000 is exactly 441, so the peak falls on a sample and is not split between two neighbours.
    std::string taps = "[";
    for (int i = 0; i < 481; ++i)
        taps += i == 480 ? "1 " : "0 ";
    auto set = parsed(
        setXml("<Channel Number=\"1\">" + firCoefficients("Fs=\"48000\"", taps + "]", 481) + "</Channel>"));
    const Eigen_DSP::FloatArray& response = set->getFullRateFIR(44100, 0);
    Eigen::Index peak = 0;
    response.abs().maxCoeff(&peak);
    EXPECT_EQ(peak, 441) << "480 samples at 48 kHz are 441 at 44.1 kHz";
    EXPECT_NEAR(response[peak], 1.0f, 0.06f) << "a band-limited impulse";
}

TEST(ResamplerTest, KeepsPositionsUpAndDownAndGivesTheAskedLength)
{
    std::vector<float> impulse(3000, 0.0f);
    impulse[300] = 1.0f;
    // The ratio is output rate over input rate. The impulse at 300 should move to 600, to 150 and,
    // for 160/147, from 326.53 to the nearest sample, 327.
    for (const double ratio : {2.0, 0.5, 160.0 / 147.0})
    {
        Resampler resampler(ratio);
        // The cast drops the fraction: 3000 * 160 / 147 is 3265.3 and asks for 3265 samples.
        const auto length = static_cast<std::size_t>(3000 * ratio);
        const std::vector<float> out = resampler.process(impulse.data(), impulse.size(), length);
        ASSERT_EQ(out.size(), length);
        // Peaks are compared by magnitude, so a negative ripple is judged by its size as well.
        const auto peak = std::max_element(out.begin(), out.end(),
                                           [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(peak - out.begin(), std::lround(300 * ratio)) << ratio;
    }
    EXPECT_THROW(Resampler(0.0), std::invalid_argument);
    EXPECT_THROW(Resampler(100.0), std::invalid_argument);
}

TEST(FilterSetsImplTest, CoefficientSetsAndExtraDelays)
{
    // Three channels: one with nothing but a minimum-phase set, one numbered 3 with two sets at
    // 48000 Hz and one without Fs, and another one numbered 3.
    auto set = parsed(setXml(
        "<Channel>" + firCoefficients("Fs=\"48000\" MinPhase=\"1\"", "[1 ]", 1) + "</Channel>" +
        "<Channel Number=\"3\">" + firCoefficients("Fs=\"48000\"", "[1 ]", 1, "<Extra>delay=480</Extra>") +
        firCoefficients("Fs=\"48000\"", "[0.5 0.25 ]", 2, "<Extra>Delay=x</Extra>") +
        firCoefficients("", "[1 ]", 1, "<Extra>Delay=480</Extra>") + "</Channel>" + "<Channel Number=\"3\">" +
        firCoefficients("Fs=\"48000\"", "[0.75 ]", 1) + "</Channel>"));
    ASSERT_EQ(set->filters.size(), 3u);
    const FilterImpl& minPhaseOnly = *set->filters[0];
    EXPECT_TRUE(minPhaseOnly.coeffs.empty()) << "minimum-phase sets are skipped";
    EXPECT_EQ(minPhaseOnly.channelIndex, -1) << "no Number";
    EXPECT_STREQ(minPhaseOnly.name(), "");
    // A channel without coefficients answers with an empty response and does not throw.
    EXPECT_EQ(set->getFullRateFIR(48000, 0).size(), 0);

    const FilterImpl& second = *set->filters[1];
    ASSERT_EQ(second.coeffs.size(), 2u) << "one set at 48000 Hz (the later one) and one without a rate";
    // The later set at the same rate replaces the taps of the earlier one.
    EXPECT_EQ(second.coeffs.at({48000u, false}).taps, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(second.extraDelay, 0.0f) << "\"delay\" is not \"Delay\", and a set without Fs gives no delay";
    // Without sections the response is simply the taps, so sample 1 is the second tap. The channel
    // argument is the position in filters, not the document's Number.
    EXPECT_FLOAT_EQ(set->getFullRateFIR(48000, 1)[1], 0.25f);

    // Two filters on the same channel index keep their own responses.
    EXPECT_FLOAT_EQ(set->getFullRateFIR(48000, 2)[0], 0.75f);
    // Asked again after channel 2, so a response stored under the shared index would show up here
    // as 0.75.
    EXPECT_FLOAT_EQ(set->getFullRateFIR(48000, 1)[0], 0.5f);
}

TEST(FilterSetsImplTest, ARateOutsideTheAcceptedRangeIsRefusedWithAReason)
{
    // One value below the range, one above it and one negative, which must not slip through as a
    // large unsigned number.
    for (const char* fs : {"4000", "1000000", "-48000"})
    {
        // The refusal comes from the set's callback and ends the parse with its own result code,
        // while the reason stays readable in lastError().
        auto set = parsed(
            setXml("<Channel>" + firCoefficients("Fs=\"" + std::string(fs) + "\"", "[1 ]", 1) + "</Channel>"),
            ovrin::parser::FIIR::Result_CallbackRefused);
        EXPECT_NE(set->lastError().find("outside 8000 to 768000 Hz"), std::string::npos) << set->lastError();
    }
}

TEST(FilterSetsImplTest, ASetWithoutChannelsAndTheFixedGains)
{
    FilterSetsImpl empty("Slot 1");
    EXPECT_STREQ(empty.name(), "Slot 1");
    // A marker address that is only compared and never dereferenced; it shows that a failed lookup
    // leaves the caller's pointer alone.
    velumo_io::Filter* untouched = reinterpret_cast<velumo_io::Filter*>(0x1);
    EXPECT_FALSE(empty.enumFilters(0, &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<velumo_io::Filter*>(0x1));

    FilterImpl filter("L", 0, -2.0f, 1.0f, 0.0f, 0, 0.0f);
    // Both start at a value no getter should produce, so a write by a call that reports "not
    // implemented" can be noticed.
    float a = 7.0f, b = 7.0f;
    EXPECT_EQ(filter.getGainRange(&a, &b), velumo_io::Result_kNotImplemented);
    EXPECT_EQ(filter.setGain(3.0f), velumo_io::Result_kNotImplemented);
    EXPECT_EQ(filter.getMaximumDelay(&a), velumo_io::Result_kNotImplemented);
    EXPECT_EQ(filter.setDelay(3.0f), velumo_io::Result_kNotImplemented);
    EXPECT_EQ(a, 7.0f);
    // The refused setters must leave the gain and delay given at construction.
    EXPECT_EQ(filter.getGain(), -2.0f);
    EXPECT_EQ(filter.getDelay(), 1.0f);
}

} // namespace
