// The filter-set document the application writes, read by the device side's parser and filter-set
// model: every channel, rate, tap and section must arrive as written.
#include "model/FilterSetXml.h"

#include <FilterSetXml.h>
#include <FilterSetsImpl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
namespace parser = ovrin::parser::FIIR;

// Strings are copied out of the callback's arguments, so the tests do not depend on the parser's
// memory after ParseXML() returns.
struct ReadChannel
{
    std::string name;
    unsigned number;
    float gaindB;
    float delayMs;
    float maxFilterGaindB;
    int subwoofer;
    float xoverFreq;
};

// One reported filter: a channel, a rate and a phase type. Sections keep the order a1, a2, b0, b1,
// the same as in Written, so the two compare directly.
struct ReadSet
{
    unsigned channel;
    unsigned fs;
    bool minPhase;
    std::vector<float> taps;
    std::vector<std::array<float, 4>> sections;
    std::string extra;
};

/** Keeps everything the parser reports. */
class RecordingCallback : public parser::IFIIRCallback
{
public:
    unsigned IFIIRCallback_Wants() const override { return parser::Wants_All; }
    bool IFIIRCallback_FilterInfo(const char* projectName, const char*, unsigned count, const char*,
                                  const char*, const char*, const char*, const char*) override
    {
        // A null pointer from the parser becomes an empty string, since building a std::string
        // from null is undefined.
        project = projectName != nullptr ? projectName : "";
        channelCount = count;
        return true;
    }
    bool IFIIRCallback_ChannelInfo(unsigned, const char* name, unsigned number, float gaindB, float delayMs,
                                   float maxFilterGaindB, int subwoofer, float xoverFreq) override
    {
        channels.push_back(
            {name != nullptr ? name : "", number, gaindB, delayMs, maxFilterGaindB, subwoofer, xoverFreq});
        return true;
    }
    bool IFIIRCallback_FilterData(unsigned channel, unsigned fs, bool minPhase, const float* taps,
                                  unsigned tapCount, const parser::SSection* sections, unsigned sectionCount,
                                  const char* extra) override
    {
        ReadSet set{channel,  fs,
                    minPhase, std::vector<float>(taps, taps + tapCount),
                    {},       extra != nullptr ? extra : ""};
        for (unsigned s = 0; s < sectionCount; ++s)
            set.sections.push_back({sections[s].a1, sections[s].a2, sections[s].b0, sections[s].b1});
        sets.push_back(std::move(set));
        return true;
    }

    std::string project;
    unsigned channelCount = 0;
    std::vector<ReadChannel> channels;
    std::vector<ReadSet> sets;
};

/** What the application put into the document for one filter. */
struct Written
{
    std::vector<float> taps;
    std::vector<std::array<float, 4>> sections;
};

// Uses EXPECT and not ASSERT because the function returns a value, and a failing ASSERT returns
// without one. The caller passes the raw pointer on to the channel's filters.
FIIR_FILTER_tag* makeFiir(const Written& w)
{
    auto* filter = fiirCreate();
    EXPECT_TRUE(fiirSetFIR(filter, w.taps.data(), static_cast<unsigned>(w.taps.size())));
    for (const auto& s : w.sections)
        EXPECT_TRUE(fiirAddSection(filter, s[0], s[1], s[2], s[3]));
    return filter;
}

/** Awkward values: many digits, tiny and large magnitudes, negative zero. */
Written filterOf(uint32_t seed, size_t tapCount, size_t sectionCount)
{
    Written w;
    // A fixed seed gives the same values on every run, so a failure can be reproduced.
    juce::Random random(static_cast<juce::int64>(seed));
    // The exponent cycles from -9 to 3, so magnitudes range from below 1e-9 up to 500 and test
    // whether the text form keeps every digit.
    for (size_t i = 0; i < tapCount; ++i)
        w.taps.push_back((random.nextFloat() - 0.5f) * std::pow(10.0f, static_cast<float>(i % 13) - 9.0f));
    // Overwrites the middle tap, so tapCount must be at least 1. Only a comparison of bits can
    // tell this value from plain zero.
    w.taps[tapCount / 2] = -0.0f;
    for (size_t s = 0; s < sectionCount; ++s)
        w.sections.push_back({random.nextFloat() - 0.5f, random.nextFloat() * 0.9f, random.nextFloat() * 3.0f,
                              -1.0e-30f * static_cast<float>(s + 1)});
    return w;
}

// Builds a two-channel document, keeps what went into each filter in `written`, and writes the XML
// text that both tests then read with different receivers.
class FilterSetRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Markup characters, quotes and a non-ASCII letter make sure that the title is escaped and
        // encoded on the way out and restored on the way in.
        d->title = juce::String::fromUTF8("Salle <\xc3\xa0> & \"2\"");
        d->srPlay = 48000;
        d->channels = 2;
        // The document asks for 48000 and 192000 while filters are stored at 48000 and 96000
        // below: the 192000 set is derived from the 96000 design.
        d->filterSampleRates = std::vector<uint32_t>{48000, 192000};
        d->setChannelMapping(0, 2, juce::String::fromUTF8("Gauche \xc3\xa9"));
        d->setChannelMapping(1, 6, "Sub & <LFE>");
        d->setSubwoofer(1, true);
        for (uint32_t c = 0; c < 2; ++c)
        {
            auto* data = new ovrin::ChannelData();
            // -2.25, -4.5 and 0.3125 are exact in binary, so decimal text can carry them without
            // rounding.
            data->gainCorrection_dB = -2.25f * static_cast<float>(c + 1);
            data->delayCorrection_ms = 0.3125f;
            d->setChannelData(data, c);
            for (const uint32_t rate : {48000u, 96000u})
            {
                // Gives 48, 96, 1048 and 1096, with the next number up for the minimum-phase
                // filter. All eight seeds differ, so swapped channels, rates or phase types show
                // up as different taps.
                const uint32_t seed = c * 1000 + rate / 1000;
                written[{c, rate, false}] = filterOf(seed, 700 + c * 11, 30);
                written[{c, rate, true}] = filterOf(seed + 1, 333, 0);
                d->getChannelFilters(c).setMixedPhaseFIIR(rate, makeFiir(written[{c, rate, false}]));
                d->getChannelFilters(c).setMinPhaseFIIR(rate, makeFiir(written[{c, rate, true}]));
            }
        }
        // Comes last, because the text is a snapshot of the document as it stands at this call.
        text = ovrin::createFilterXml(*d, "FIIR", 0)->toString().toStdString();
    }

    // Declared before the document, so JUCE is initialised before the document is built and shut
    // down only after it has been released.
    juce::ScopedJuceInitialiser_GUI gui;
    ovrin::OvrinDocument::Ptr d{new ovrin::OvrinDocument()};
    std::map<std::tuple<uint32_t, uint32_t, bool>, Written> written;
    std::string text;
};

TEST_F(FilterSetRoundTrip, ParserReadsEveryChannelRateTapAndSectionAsWritten)
{
    RecordingCallback read;
    ASSERT_EQ(parser::ParseXML(text.c_str(), &read, "Ovrin"), parser::Result_Ok);
    EXPECT_EQ(read.project, juce::String::fromUTF8("Salle <\xc3\xa0> & \"2\"").toStdString());
    EXPECT_EQ(read.channelCount, 2u);
    ASSERT_EQ(read.channels.size(), 2u);
    EXPECT_EQ(read.channels[0].name, "Gauche \xc3\xa9");
    EXPECT_EQ(read.channels[1].name, "Sub & <LFE>");
    // Channels mapped to 2 and 6 above are expected as numbers 1 and 5 in the file.
    EXPECT_EQ(read.channels[0].number, 1u);
    EXPECT_EQ(read.channels[1].number, 5u);
    EXPECT_FLOAT_EQ(read.channels[0].gaindB, -2.25f);
    EXPECT_FLOAT_EQ(read.channels[1].gaindB, -4.5f);
    EXPECT_FLOAT_EQ(read.channels[1].delayMs, 0.3125f);
    EXPECT_EQ(read.channels[0].subwoofer, 0);
    EXPECT_EQ(read.channels[1].subwoofer, 1);

    // Two channels, two rates and two phase types make eight sets.
    ASSERT_EQ(read.sets.size(), 8u);
    for (const auto& set : read.sets)
    {
        SCOPED_TRACE(std::to_string(set.channel) + " " + std::to_string(set.fs) + " " +
                     std::to_string(set.minPhase));
        // Looks up the design behind the reported rate: 192000 leads to the filter written at
        // 96000. at() throws when a channel or rate was never written.
        const auto& w = written.at({set.channel, ovrin::filterDesignRate(set.fs), set.minPhase});
        ASSERT_EQ(set.taps.size(), w.taps.size());
        // Compares bytes because == treats -0.0 and 0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(set.taps.data(), w.taps.data(), w.taps.size() * sizeof(float)), 0)
            << "taps differ bit for bit";
        EXPECT_EQ(set.sections, w.sections);
        // rfind() with position 0 is a test for a prefix: it gives 0 only when the text starts
        // with that word.
        EXPECT_EQ(set.extra.rfind(set.fs == 192000 ? "SubSampled=2;" : "Gain=", 0), 0u) << set.extra;
    }
}

TEST_F(FilterSetRoundTrip, FilterSetModelKeepsTheMixedPhaseSetsPerChannel)
{
    FilterSetsImpl set("slot 0");
    ASSERT_EQ(parser::ParseXML(text.c_str(), &set, "Ovrin"), parser::Result_Ok) << set.lastError();
    ASSERT_EQ(set.filters.size(), 2u);
    for (uint32_t c = 0; c < 2; ++c)
    {
        const auto& filter = *set.filters[c];
        // The model counts from zero, so the file's numbers 1 and 5 become 0 and 4.
        EXPECT_EQ(filter.channelIndex, c == 0 ? 0 : 4);
        // Of the four sets per channel only the mixed-phase ones remain, one for each rate.
        ASSERT_EQ(filter.coeffs.size(), 2u) << "minimum-phase sets are skipped";
        for (const uint32_t fs : {48000u, 192000u})
        {
            const auto& coeffs = filter.coeffs.at({fs, false});
            const auto& w = written.at({c, ovrin::filterDesignRate(fs), false});
            EXPECT_EQ(coeffs.taps, w.taps);
            ASSERT_EQ(coeffs.sections.size(), w.sections.size());
            for (size_t s = 0; s < w.sections.size(); ++s)
                EXPECT_EQ((std::array<float, 4>{coeffs.sections[s].a1, coeffs.sections[s].a2,
                                                coeffs.sections[s].b0, coeffs.sections[s].b1}),
                          w.sections[s]);
        }
    }
}
} // namespace
