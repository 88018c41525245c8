/*
 * Checks the filter export against stored reference values and against small projects built in
 * code. Free helpers read binary taps and text lines from the reference folder and build FIIR
 * filters. The number tests pass these straight to the library functions, while TwoRateProject
 * assembles a two-rate document in SetUp, which its tests alter as needed, turn into XML with
 * write and walk element by element. Crossover builds its own one-channel document from each
 * parameter set. The XML helpers return pointers into the tree, so a test keeps the root alive
 * while it reads them.
 */
#include "model/FilterSetXml.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
using ovrin::OvrinDocument;

// The folder starts from a build-time source path, because juce::File expects an absolute path and
// the tests should not depend on the working directory.
const juce::File referenceFolder(juce::String(VELUMO_SOURCE_DIR) +
                                 "/calibration-tool/src/model/tests/reference");

// Takes the file's bytes as floats in the machine's own byte order. The division drops an
// incomplete last value, so 10 bytes would give two floats.
std::vector<float> readFloats(const juce::String& name)
{
    juce::MemoryBlock block;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
    // that returns one. A missing file is recorded as a failure and gives an empty vector.
    EXPECT_TRUE(referenceFolder.getChildFile(name).loadFileAsData(block)) << name;
    std::vector<float> values(block.getSize() / sizeof(float));
    std::memcpy(values.data(), block.getData(), values.size() * sizeof(float));
    return values;
}

/** The reference lines whose first word is kind, split at blanks. */
std::vector<std::vector<std::string>> referenceLines(const std::string& kind)
{
    // A file that cannot be opened gives no lines and no failure here, so the callers check the
    // number of lines, or that the line they want was found.
    std::ifstream in(
        referenceFolder.getChildFile("filter_set_reference.txt").getFullPathName().toStdString());
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;)
            parts.push_back(word);
        // The empty check comes first because a blank line has no parts[0]. The kind stays in the
        // result, so the fields of a line start at index 1.
        if (!parts.empty() && parts[0] == kind)
            lines.push_back(parts);
    }
    return lines;
}

// Sets the taps first, then adds the sections of four values each, and prepares them last, once
// all are known. The raw pointer is not freed here; the callers pass it straight to a setter of
// the channel's filters.
FIIR_FILTER_tag* makeFiir(const std::vector<float>& taps, const std::vector<std::array<float, 4>>& sections)
{
    auto* filter = fiirCreate();
    EXPECT_TRUE(fiirSetFIR(filter, taps.data(), static_cast<unsigned>(taps.size())));
    for (const auto& s : sections)
        EXPECT_TRUE(fiirAddSection(filter, s[0], s[1], s[2], s[3]));
    EXPECT_TRUE(fiirPrepareSections(filter));
    return filter;
}

// Gathers the matching children into a vector so that tests can check their number and reach them
// by index. The pointers belong to parent's tree and dangle once its root is gone.
std::vector<const juce::XmlElement*> children(const juce::XmlElement& parent, const char* name)
{
    std::vector<const juce::XmlElement*> found;
    for (const auto* child : parent.getChildWithTagNameIterator(name))
        found.push_back(child);
    return found;
}

// Each reference line holds the case name, the gain and the delay at indices 1 to 3, and the name
// also selects the taps file.
TEST(FilterGainDelayEstimate, MatchesTheNumpyReference)
{
    const auto cases = referenceLines("estimate");
    ASSERT_EQ(cases.size(), 4u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c[1]);
        const auto taps = readFloats("filter_set_taps_" + juce::String(c[1]) + ".f32");
        const auto estimate = ovrin::estimateFilterGainDelay(taps.data(), static_cast<uint32_t>(taps.size()));
        // The tolerance is relative to the reference: a gain of 2 may be off by 0.00002. The delay
        // is a whole number of samples and has to match exactly.
        EXPECT_NEAR(estimate.gain, std::stod(c[2]), 1e-5 * std::abs(std::stod(c[2])));
        EXPECT_EQ(estimate.delay, std::stoul(c[3]));
    }
}

TEST(FilterGainDelayEstimate, OutsideItsRangeGivesClosedForms)
{
    const std::vector<float> four{0.1f, 1.0f, 0.2f, 0.1f};
    // Four taps are too few for an estimate. The delay is 0 although the largest tap is at index
    // 1, so this case does not fall back to the peak.
    const auto tooShort = ovrin::estimateFilterGainDelay(four.data(), 4);
    EXPECT_EQ(tooShort.gain, 0.0f);
    EXPECT_EQ(tooShort.delay, 0u);

    // Longer than the transform, its largest tap beyond half of it: no trial, gain 0, delay at the peak.
    std::vector<float> tail(70000, 0.0f);
    tail[40000] = 1.0f;
    // A smaller tap early on: the expected delay of 40000 shows that the peak is searched over all
    // taps and not just the first part.
    tail[100] = 0.5f;
    const auto late = ovrin::estimateFilterGainDelay(tail.data(), static_cast<uint32_t>(tail.size()));
    EXPECT_EQ(late.gain, 0.0f);
    EXPECT_EQ(late.delay, 40000u);
}

// A format line gives the value's bits in hexadecimal, then its text in a list and its text as a
// single number.
TEST(FilterSetNumbers, FollowPrintfFormsInTheCLocale)
{
    const auto lines = referenceLines("format");
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
    {
        // Going through the bits gives the exact float, with no rounding from reading a decimal
        // text.
        const auto bits = static_cast<uint32_t>(std::stoul(line[1], nullptr, 16));
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        // In a list every number is followed by a blank, the last one too, so 0.5 alone becomes
        // "[0.5 ]".
        EXPECT_EQ(ovrin::formatFilterNumberList(&value, 1), juce::String("[") + line[2] + " ]") << line[1];
        EXPECT_EQ(ovrin::formatGeneralNumber(value), juce::String(line[3])) << line[1];
    }
    const float three[] = {0.5f, -0.25f, 1.0f};
    EXPECT_EQ(ovrin::formatFilterNumberList(three, 3), "[0.5 -0.25 1 ]");
    // A null pointer gives the empty list whatever the count says.
    EXPECT_EQ(ovrin::formatFilterNumberList(nullptr, 3), "[]");
}

// The rate is halved until it is at most 96000: 384000 goes to 192000 and then 96000, 176400 goes
// to 88200 in one step, and 44100 stays as it is.
TEST(FilterSetRates, DesignRateIsHalvedDownTo96000)
{
    for (const auto& [rate, design] : std::vector<std::pair<uint32_t, uint32_t>>{{48000, 48000},
                                                                                 {96000, 96000},
                                                                                 {176400, 88200},
                                                                                 {192000, 96000},
                                                                                 {384000, 96000},
                                                                                 {44100, 44100}})
        EXPECT_EQ(ovrin::filterDesignRate(rate), design) << rate;
}

/** A project of two channels on outputs 3 and 5 with filters designed at 48000 and 96000 Hz and
    exported at 48000 and 192000 Hz; a third project channel without filters. */
class TwoRateProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        d->title = "Living room";
        d->srPlay = 48000;
        d->channels = 3;
        // No filter is designed at 192000 Hz. That export rate has to take the 96000 Hz design,
        // the result of halving it once.
        d->filterSampleRates = std::vector<uint32_t>{48000, 192000};
        d->filterCreationDate = "05-03-2017";
        d->filterCreationTime = "10:11:12";
        // The name's literal is split after the escape because a hexadecimal escape takes every
        // hex digit that follows, and the f of "ft" is one.
        d->setChannelMapping(0, 3,
                             juce::String::fromUTF8("Front l\xc3\xa9"
                                                    "ft"));
        d->setChannelMapping(1, 5, "Sub");
        d->setChannelMapping(2, 4, "Unused");
        d->setSubwoofer(1, true);

        for (uint32_t c = 0; c < 2; ++c)
        {
            auto* data = new ovrin::ChannelData();
            // The two channels get different gains, -3.5 and -4.5 dB, so that a mix-up between
            // them shows in the file.
            data->gainCorrection_dB = -3.5f - static_cast<float>(c);
            data->delayCorrection_ms = 1.25f;
            d->setChannelData(data, c);
            auto& filters = d->getChannelFilters(c);
            for (const uint32_t rate : {48000u, 96000u})
            {
                // The scale is 1 at 48000 and 2 at 96000, which makes the section's first value
                // 0.5 or 1. The exported text thereby tells which design it came from.
                const auto scale = static_cast<float>(rate / 48000);
                filters.setMixedPhaseFIIR(rate, makeFiir(taps, {{0.5f * scale, -0.25f, 1.0f, 2.5e-7f}}));
                filters.setMinPhaseFIIR(rate, makeFiir({0.5f, -0.25f, 1.0f}, {}));
            }
            auto* spectrum = ovrintoolbox::allocArray<float>(3);
            spectrum[0] = -2.0f;
            // This is the largest value of the spectrum, 4.25 for the first channel and 5.25 for
            // the second, and the one expected later as MaxFilterGaindB.
            spectrum[1] = 4.25f + static_cast<float>(c);
            spectrum[2] = 1.0f;
            filters.setMixedPhaseFIIRResponse(48000, spectrum, 3, nullptr, 0);
        }
    }

    // The number is the first channel number passed to the writer; -1 numbers the channels by
    // their outputs.
    std::unique_ptr<juce::XmlElement> write(int first) { return ovrin::createFilterXml(*d, "FIIR", first); }

    // Declared first, so JUCE is running before the document is built and until after it is
    // destroyed, as members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    OvrinDocument::Ptr d{new OvrinDocument()};
    // Read while the fixture is constructed, which happens before SetUp, where the taps are
    // needed.
    std::vector<float> taps = readFloats("filter_set_taps_delayed.f32");
};

TEST_F(TwoRateProject, MeraCarriesTheProjectAndOneChannelPerFilteredChannel)
{
    const auto root = write(0);
    EXPECT_EQ(root->getTagName(), "Ovrin");
    EXPECT_TRUE(root->hasAttribute("xmlns"));
    const auto* mera = root->getChildByName("Mera");
    ASSERT_NE(mera, nullptr);
    // The pairs stand in the order of the written attributes, since the loop below compares them
    // by position.
    const std::vector<std::pair<const char*, juce::String>> expected{
        {"ChannelCount", "3"},
        {"CreationDate", "05-03-2017"},
        {"CreationTime", "10:11:12"},
        {"FileName", "Living room.filter"},
        {"NumberRepresentation", "FloatingPoint"},
        {"ProjectName", "Living room"},
        {"Technology", "Velumo"},
        {"Creator", "MOBK_Halvex"},
        {"CreatorVersion", "1.2.5.8538"}};
    // An ASSERT, because the loop indexes expected with the attribute count and would run past its
    // end if there were more.
    ASSERT_EQ(mera->getNumAttributes(), static_cast<int>(expected.size()));
    for (int i = 0; i < mera->getNumAttributes(); ++i)
    {
        EXPECT_EQ(mera->getAttributeName(i), expected[static_cast<size_t>(i)].first);
        EXPECT_EQ(mera->getAttributeValue(i), expected[static_cast<size_t>(i)].second);
    }

    const auto channels = children(*mera, "Channel");
    ASSERT_EQ(channels.size(), 2u) << "the channel without filters is left out";
    EXPECT_EQ(channels[0]->getStringAttribute("Name"), juce::String::fromUTF8("Front l\xc3\xa9"
                                                                              "ft"));
    EXPECT_EQ(channels[0]->getStringAttribute("GaindB"), "-3.5");
    EXPECT_EQ(channels[1]->getStringAttribute("GaindB"), "-4.5");
    EXPECT_EQ(channels[0]->getStringAttribute("Delayms"), "1.25");
    EXPECT_EQ(channels[0]->getStringAttribute("Subwoofer"), "0");
    EXPECT_EQ(channels[1]->getStringAttribute("Subwoofer"), "1");
    EXPECT_EQ(channels[0]->getStringAttribute("MaxFilterGaindB"), "4.25");
    EXPECT_EQ(channels[1]->getStringAttribute("MaxFilterGaindB"), "5.25");

    // The text form is well-formed and reads back alike.
    const auto text = root->toString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    const auto reread = juce::parseXML(text);
    ASSERT_NE(reread, nullptr);
    // False means that the order of attributes counts as well, so the text has to give back the
    // same tree in the same order.
    EXPECT_TRUE(reread->isEquivalentTo(root.get(), false));
}

TEST_F(TwoRateProject, LargestFilterGainIsTheLargestBoostOfEveryRateNeverACut)
{
    // The first channel boosts by at most 2.5 dB (at 96000 Hz) and cuts far deeper at both rates;
    // the second never boosts: its largest gain is 0.
    const auto setSpectrum = [this](uint32_t channel, uint32_t rate, std::vector<float> values)
    {
        // The values are copied into an array from the toolbox allocator, as SetUp does for its
        // spectra, because the vector's own memory ends with this call.
        auto* spectrum = ovrintoolbox::allocArray<float>(static_cast<int64_t>(values.size()));
        std::copy(values.begin(), values.end(), spectrum);
        d->getChannelFilters(channel).setMixedPhaseFIIRResponse(
            rate, spectrum, static_cast<int32_t>(values.size()), nullptr, 0);
    };
    // Replaces the 48000 Hz spectrum from SetUp, whose 4.25 dB would otherwise be larger than the
    // expected 2.5.
    setSpectrum(0, 48000, {-18.0f, 1.75f, -0.5f});
    setSpectrum(0, 96000, {-24.0f, 2.5f, -30.0f, 0.25f});
    // The largest value of this channel is -0.125 dB, yet 0 is expected: the search starts from no
    // boost and not from the first value.
    setSpectrum(1, 48000, {-0.25f, -12.0f, -0.125f});
    setSpectrum(1, 96000, {-6.0f, -0.5f});

    const auto root = write(0);
    const auto channels = children(*root->getChildByName("Mera"), "Channel");
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0]->getStringAttribute("MaxFilterGaindB"), "2.5");
    EXPECT_EQ(channels[1]->getStringAttribute("MaxFilterGaindB"), "0");
}

// The gap between outputs 3 and 5 is kept in each numbering. A first number of 4 gives 5 and 7, 0
// gives 1 and 3, and -1 gives the outputs plus one, 4 and 6.
TEST_F(TwoRateProject, ChannelsAreNumberedFromTheFirstChannelNumberOrTheirOutputs)
{
    for (const auto& [first, numbers] :
         std::vector<std::pair<int, std::vector<int>>>{{0, {1, 3}}, {-1, {4, 6}}, {4, {5, 7}}})
    {
        const auto root = write(first);
        const auto channels = children(*root->getChildByName("Mera"), "Channel");
        ASSERT_EQ(channels.size(), 2u);
        EXPECT_EQ(channels[0]->getIntAttribute("Number"), numbers[0]) << first;
        EXPECT_EQ(channels[1]->getIntAttribute("Number"), numbers[1]) << first;
    }
}

TEST_F(TwoRateProject, EveryRateGetsBothVariantsAndSubSampledRatesSayHowFar)
{
    const auto root = write(0);
    const auto reference = referenceLines("estimate");
    // The fixture's mixed-phase taps are those of the "delayed" reference case, so its gain and
    // delay are the ones expected in Extra.
    const auto delayed =
        std::find_if(reference.begin(), reference.end(), [](auto& l) { return l[1] == "delayed"; });
    ASSERT_NE(delayed, reference.end());

    for (const auto* channel : children(*root->getChildByName("Mera"), "Channel"))
    {
        const auto sets = children(*channel, "Coefficients");
        ASSERT_EQ(sets.size(), 4u);
        // The sets follow the order of the project's export rates, and within a rate the
        // mixed-phase filter comes before the minimum-phase one.
        const std::vector<std::pair<int, int>> order{{48000, 0}, {48000, 1}, {192000, 0}, {192000, 1}};
        for (size_t i = 0; i < sets.size(); ++i)
        {
            const auto* set = sets[i];
            SCOPED_TRACE(set->toString());
            EXPECT_EQ(set->getStringAttribute("Topology"), "FIIR");
            EXPECT_EQ(set->getIntAttribute("Fs"), order[i].first);
            EXPECT_EQ(set->getIntAttribute("MinPhase"), order[i].second);
            const auto extra = set->getChildByName("Extra")->getAllSubText();
            const auto* fir = set->getChildByName("FIR");
            const auto* iir = set->getChildByName("IIR");
            ASSERT_NE(fir, nullptr);
            ASSERT_NE(iir, nullptr);
            // The 192000 Hz sets carry the 96000 Hz design, and 192000 / 96000 gives the factor 2.
            if (order[i].first == 192000)
                EXPECT_EQ(extra, "SubSampled=2;");
            else if (order[i].second == 1)
                EXPECT_EQ(extra, "Gain=0.000000;Delay=0") << "three taps are too few for an estimate";
            else
            {
                EXPECT_TRUE(extra.startsWith("Gain="));
                // Extra prints the gain with six decimals, so a small absolute tolerance is used
                // on the number read back.
                EXPECT_NEAR(extra.fromFirstOccurrenceOf("Gain=", false, false).getDoubleValue(),
                            std::stod((*delayed)[2]), 1e-5);
                EXPECT_EQ(extra.fromFirstOccurrenceOf(";Delay=", false, false), juce::String((*delayed)[3]));
            }

            const auto tapText = fir->getChildByName("taps")->getAllSubText();
            if (order[i].second == 1)
            {
                EXPECT_EQ(fir->getIntAttribute("NbrOfTaps"), 3);
                EXPECT_EQ(tapText, "[0.5 -0.25 1 ]");
                EXPECT_EQ(iir->getIntAttribute("NbrOfSections"), 0);
            }
            else
            {
                EXPECT_EQ(fir->getIntAttribute("NbrOfTaps"), static_cast<int>(taps.size()));
                // Splitting at blanks leaves an empty token for the blank before the closing
                // bracket, which is dropped before the tokens are counted.
                const auto numbers = juce::StringArray::fromTokens(tapText.removeCharacters("[]"), " ", "");
                juce::StringArray nonEmpty;
                for (const auto& n : numbers)
                    if (n.isNotEmpty())
                        nonEmpty.add(n);
                ASSERT_EQ(nonEmpty.size(), static_cast<int>(taps.size()));
                // Every 97th tap is compared, exactly: the printed digits have to read back as the
                // same float. The count above shows that no tap is missing between them.
                for (size_t t = 0; t < taps.size(); t += 97)
                    EXPECT_EQ(nonEmpty[static_cast<int>(t)].getFloatValue(), taps[t]) << t;
                const auto sections = children(*iir, "section");
                ASSERT_EQ(sections.size(), 1u);
                EXPECT_EQ(iir->getIntAttribute("NbrOfSections"), 1);
                // The 96000 Hz design carries the section with a1 doubled.
                EXPECT_EQ(sections[0]->getAllSubText(), order[i].first == 48000
                                                            ? "[0.5 -0.25 1 2.49999999e-07 ]"
                                                            : "[1 -0.25 1 2.49999999e-07 ]");
            }
        }
    }
}

TEST_F(TwoRateProject, GainAndDelayInTheFiltersWriteZeroCorrections)
{
    // The stored -3.5 and -4.5 dB and the 1.25 ms must then not appear in the file.
    d->gainDelayInFilter = true;
    const auto root = write(0);
    for (const auto* channel : children(*root->getChildByName("Mera"), "Channel"))
    {
        EXPECT_EQ(channel->getStringAttribute("GaindB"), "0");
        EXPECT_EQ(channel->getStringAttribute("Delayms"), "0");
    }
}

TEST_F(TwoRateProject, ARateMissingFromOneChannelIsSkippedForItOnly)
{
    // The 192000 Hz export needs the 96000 Hz design, so the second channel loses both 192000 Hz
    // sets and keeps its two at 48000, while the first channel still has four.
    d->getChannelFilters(1).filters.erase(96000);
    const auto root = write(0);
    const auto channels = children(*root->getChildByName("Mera"), "Channel");
    EXPECT_EQ(children(*channels[0], "Coefficients").size(), 4u);
    const auto sets = children(*channels[1], "Coefficients");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1]->getIntAttribute("Fs"), 48000);
}

TEST_F(TwoRateProject, WithoutAStoredDateBothDateAndTimeAreNow)
{
    // The time stays stored, and the test shows that an empty date is enough to replace both.
    d->filterCreationDate = "";
    const auto root = write(0);
    const auto* mera = root->getChildByName("Mera");
    const auto date = mera->getStringAttribute("CreationDate");
    const auto time = mera->getStringAttribute("CreationTime");
    EXPECT_EQ(date, juce::Time::getCurrentTime().formatted("%d-%m-%Y"));
    EXPECT_NE(time, "10:11:12");
    EXPECT_EQ(time.length(), 8);
}

TEST_F(TwoRateProject, WriterReadsASnapshotWhileAWorkerReplacesRecords)
{
    std::atomic<bool> stop{false};
    std::thread worker(
        [this, &stop]
        {
            for (int i = 0; !stop.load(); ++i)
            {
                auto* data = new ovrin::ChannelData();
                data->gainCorrection_dB = static_cast<float>(i % 7);
                // The worker replaces the records of channels 0 and 1 and renames the third, but
                // leaves the filters alone, so each export has to find two channels.
                d->setChannelData(data, static_cast<uint32_t>(i % 2));
                d->setChannelMapping(2, 4, "Unused " + juce::String(i));
            }
        });
    for (int round = 0; round < 3; ++round)
    {
        const auto root = write(-1);
        // EXPECT keeps the loop going to the join; leaving the test early would destroy a running
        // thread and end the process.
        EXPECT_EQ(children(*root->getChildByName("Mera"), "Channel").size(), 2u);
    }
    stop = true;
    worker.join();
}

/** Crossover search on a corrected response that is 0 dB above 100 Hz and -20 dB below 50 Hz. */
struct CrossoverCase
{
    const char* name;
    uint32_t bins; // values from 0 Hz to 24000 Hz
    bool subwoofer;
    float breakpointHz; // the first (or, for a sub-woofer, the last) breakpoint
    float lowLimitHz;
    float highLimitHz;
    int expectedLowHz; // -1: no "xoverFreq"
    int expectedHighHz;
};

// Lets gtest print the case by its name in place of the bytes of the structure.
void PrintTo(const CrossoverCase& c, std::ostream* os)
{
    *os << c.name;
}

class Crossover : public ::testing::TestWithParam<CrossoverCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};

TEST_P(Crossover, IsFoundInHertzWithinTheResponse)
{
    const auto& p = GetParam();
    OvrinDocument::Ptr d(new OvrinDocument());
    d->srPlay = 48000;
    d->channels = 1;
    d->filterSampleRates = std::vector<uint32_t>{48000};
    d->setChannelMapping(0, 0, "Ch");
    d->setSubwoofer(0, p.subwoofer);
    auto* data = new ovrin::ChannelData();
    // 24001 bins give steps of 1 Hz and 4097 bins give 5.859375 Hz. With no bins the unsigned
    // subtraction wraps, but the loop that uses the step does not run then.
    const double binHz = 24000.0 / (p.bins - 1);
    std::vector<float> response(p.bins);
    for (uint32_t i = 0; i < p.bins; ++i)
    {
        const double f = i * binHz;
        // A sub-woofer's response falls above 100 Hz instead.
        const bool pass = p.subwoofer ? f < 100.0 : f > 50.0;
        response[i] = pass ? 0.0f : -20.0f;
    }
    ovrintoolbox::assignVector(data->avgQVSpectrum, response.data(), static_cast<int32_t>(p.bins));
    d->setChannelData(data, 0);
    // A single tap is enough; without a filter the channel would be left out of the file.
    d->getChannelFilters(0).setMixedPhaseFIIR(48000, makeFiir({1.0f}, {}));
    ovrintoolbox::targetParamS target;
    // With one breakpoint, the first and the last are the same, so one field serves both kinds of
    // channel.
    target.tgtBreakPoints = {{p.breakpointHz, 0.0f}};
    target.lowLimitHz = p.lowLimitHz;
    target.highLimitHz = p.highLimitHz;
    d->setChannelTarget(0, target);

    const auto root = ovrin::createFilterXml(*d, "FIIR", -1);
    const auto* channel = root->getChildByName("Mera")->getChildByName("Channel");
    ASSERT_NE(channel, nullptr);
    if (p.expectedLowHz < 0)
    {
        EXPECT_FALSE(channel->hasAttribute("xoverFreq"));
        return;
    }
    ASSERT_TRUE(channel->hasAttribute("xoverFreq"));
    const int found = channel->getIntAttribute("xoverFreq");
    // A range and not one value, because with coarse bins the result can lie several hertz beside
    // the drop.
    EXPECT_GE(found, p.expectedLowHz);
    EXPECT_LE(found, p.expectedHighHz);
}

// From 200 Hz the search goes down and meets the drop at 50 Hz, unless the low limit of 80 Hz
// comes first. For a sub-woofer it goes up from 40 Hz towards the drop at 100 Hz, and a high limit
// of 90 Hz ends it before that. Where a limit ends the search, the attribute is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Crossover,
    ::testing::Values(
        CrossoverCase{"OneHertzBins", 24001, false, 200.0f, 20.0f, 20000.0f, 40, 60},
        CrossoverCase{"CoarseBins", 4097, false, 200.0f, 20.0f, 20000.0f, 40, 60},
        CrossoverCase{"LowLimitReachedFirst", 24001, false, 200.0f, 80.0f, 20000.0f, -1, -1},
        CrossoverCase{"SubwooferOneHertzBins", 24001, true, 40.0f, 20.0f, 300.0f, 90, 130},
        CrossoverCase{"SubwooferCoarseBins", 4097, true, 40.0f, 20.0f, 300.0f, 90, 130},
        CrossoverCase{"SubwooferHighLimitReachedFirst", 24001, true, 40.0f, 20.0f, 90.0f, -1, -1},
        // The walk starts at the last value when the breakpoint lies beyond the response.
        CrossoverCase{"BreakpointBeyondTheResponse", 4097, true, 30000.0f, 20.0f, 40000.0f, 24000, 24000},
        CrossoverCase{"EmptyResponse", 0, false, 200.0f, 20.0f, 20000.0f, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });
} // namespace
