/*
 * Checks the model's records against expected values written out by hand: stimulus parameters read
 * from key/value lists, toolbox vectors, filter sets per sample rate, the text form of FIIR
 * filters, target comparison and curve lookups. The parameterised suites send a table of named
 * cases through one test body, while the other tests build their objects step by step. Memory is
 * managed by hand here: blocks and filters come from toolbox calls and must go back through them,
 * which the filter test proves with the allocator's counter. The FIIR tests fix the stored layout,
 * so a change to it also has to reach blockText.
 */
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ToolboxVector.h"
#include "model/curves/DataContainers.h"
#include "model/records/ChannelFilters.h"
#include "model/records/FiirText.h"
#include "model/records/Measurement.h"
#include "model/records/TargetCompare.h"
#include "model/tests/ProjectFixtures.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using ovrin::MultiChannelMeasurement;

// Stimulus parameters ---------------------------------------------------------------------------

struct StimulusCase
{
    // Becomes part of the test's name, so it must be unique within the list and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<std::pair<const char*, const char*>> pairs;
    bool accepted;
    // The tables fill this by position: start, end, fade-out, length, silence, iterations, total
    // sweeps, ramp start, ramp end, ramp amplitude. For a refused case it states what the stimulus
    // holds after the refusal.
    MultiChannelMeasurement::SStimulusParameters expected;
};

class StimulusParameters : public ::testing::TestWithParam<StimulusCase>
{
protected:
    // Declared before home, so JUCE is started before home is built and shut down after home is
    // gone.
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::TemporaryHome home;
};

TEST_P(StimulusParameters, FillTheStimulusOrRefuse)
{
    const auto& c = GetParam();
    juce::StringPairArray parameters;
    // A StringPairArray ignores the case of its keys by default, and setting a key again replaces
    // its value.
    for (const auto& [key, value] : c.pairs)
        parameters.set(key, value);
    MultiChannelMeasurement measurement(2, false);
    // A refusal does not end the test: the fields are compared in that case too, because values
    // read before the refusal stay in the stimulus.
    EXPECT_EQ(measurement.setStimulusParameters(parameters, 48000), c.accepted);
    const auto& s = measurement.Stimulus;
    const auto& e = c.expected;
    EXPECT_EQ(s.start, e.start);
    EXPECT_EQ(s.end, e.end);
    EXPECT_EQ(s.fadeOutWinStartHzFromEnd, e.fadeOutWinStartHzFromEnd);
    EXPECT_EQ(s.length, e.length);
    EXPECT_EQ(s.silence, e.silence);
    EXPECT_EQ(s.iterations, e.iterations);
    // Compared with zero and not with the case, as setting the parameters leaves this count at
    // zero for each list below.
    EXPECT_EQ(s.totalNbrOfSweeps, 0u);
    EXPECT_EQ(s.rampStartFreq, e.rampStartFreq);
    EXPECT_EQ(s.rampEndFreq, e.rampEndFreq);
    EXPECT_EQ(s.rampFinalAmplitude, e.rampFinalAmplitude);
}

const std::vector<std::pair<const char*, const char*>> sweep = {
    {"StartFreq", "20.5"}, {"EndFreq", "20000"}, {"Length", "65536"}, {"Silence", "4800"}, {"Periods", "3"}};

// Works on its own copy, so the shared sweep stays unchanged for the other cases. A key that
// repeats one from sweep would replace its value when the test fills the array.
std::vector<std::pair<const char*, const char*>>
sweepWith(std::vector<std::pair<const char*, const char*>> more)
{
    auto all = sweep;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Without Periods the list is refused and iterations stays 0, yet the other four values are kept.
// A lone RampStartFreq is refused as well but still stores 50; with all three ramp keys the list
// is accepted. A missing FadeOutTailHz gives 0 in a filled list, whereas the empty list is
// accepted and yields 300.
INSTANTIATE_TEST_SUITE_P(
    Lists, StimulusParameters,
    ::testing::Values(
        StimulusCase{
            "EmptyListTakesTheSettings", {}, true, {10.0, 24000.0, 300.0, 240000, 24000, 1, 0, 0, 0, 0}},
        StimulusCase{"DeviceSweep", sweep, true, {20.5, 20000.0, 0.0, 65536, 4800, 3, 0, 0, 0, 0}},
        StimulusCase{
            "KeysIgnoreCase",
            {{"startfreq", "30"}, {"ENDFREQ", "100"}, {"length", "8"}, {"silence", "1"}, {"periods", "1"}},
            true,
            {30.0, 100.0, 0.0, 8, 1, 1, 0, 0, 0, 0}},
        StimulusCase{"WithoutPeriodsKeepsWhatWasRead",
                     {{"StartFreq", "20.5"}, {"EndFreq", "20000"}, {"Length", "65536"}, {"Silence", "4800"}},
                     false,
                     {20.5, 20000.0, 0.0, 65536, 4800, 0, 0, 0, 0, 0}},
        StimulusCase{"OneRampKeyIsNotEnough",
                     sweepWith({{"RampStartFreq", "50"}}),
                     false,
                     {20.5, 20000.0, 0.0, 65536, 4800, 3, 0, 50.0, 0, 0}},
        StimulusCase{"RampAndFadeOut",
                     sweepWith({{"RampStartFreq", "50"},
                                {"RampEndFreq", "500"},
                                {"RampFinalAmplitude", "0.25"},
                                {"FadeOutTailHz", "250"}}),
                     true,
                     {20.5, 20000.0, 250.0, 65536, 4800, 3, 0, 50.0, 500.0, 0.25}}),
    [](const auto& info) { return std::string(info.param.name); });

// Vectors and filter records --------------------------------------------------------------------

TEST(ToolboxVector, AssignmentCopiesZeroFillsOrEmpties)
{
    const float source[] = {1.0f, 2.0f, 3.0f};
    ovrintoolbox::Vector<float> v;
    ovrintoolbox::assignVector(v, source, 3);
    ASSERT_EQ(v.size, 3);
    // A different address shows that the values were copied, so the vector does not depend on the
    // source array.
    EXPECT_NE(v.items, source);
    EXPECT_EQ(v.items[2], 3.0f);

    // A null source with a positive count is a valid request for that many zeros, and the three
    // old values must not show through.
    ovrintoolbox::assignVector(v, nullptr, 2);
    ASSERT_EQ(v.size, 2);
    EXPECT_EQ(v.items[0], 0.0f);
    EXPECT_EQ(v.items[1], 0.0f);

    // A count of zero empties the vector even though a source is given. Since items ends up null,
    // the test has no block left to release.
    ovrintoolbox::assignVector(v, source, 0);
    EXPECT_EQ(v.size, 0);
    EXPECT_EQ(v.items, nullptr);
}

TEST(ChannelFilters, SettersCreateTheRateAndOwnWhatTheyTake)
{
    // Read before the inner scope opens and compared after it closes, so the destructor of filters
    // has run by then and a block it failed to return would show as a difference.
    const auto before = ovrintoolbox::allocatorCounters().current;
    {
        ovrin::ChannelFilters filters;
        ovrintoolbox::Vector<float> taps;
        projecttest::fill(taps, 8, 1.0f);
        filters.setTimeCorrFIR(96000, &taps);
        filters.setMinPhaseFIR(44100, &taps);
        // Released before the records are read: the FIR setters that take a vector must have
        // copied it, or the check of tap 7 would read freed memory.
        ovrintoolbox::releaseVector(taps);
        // The rates come back in ascending order, although 96000 was set first.
        EXPECT_EQ(filters.getSampleRates(), (std::vector<uint32_t>{44100, 96000}));
        EXPECT_EQ(filters.filters.at(96000)->sr, 96000u);
        EXPECT_EQ(filters.filters.at(96000)->timeCorrFIR.items[7], projecttest::fillValue(7, 1.0f));

        // Null empties the vector but keeps the entry for the rate: 96000 is still listed in the
        // last check of the rates.
        filters.setTimeCorrFIR(96000, nullptr);
        EXPECT_EQ(filters.filters.at(96000)->timeCorrFIR.size, 0);

        filters.setMixedPhaseFIR(48000, ovrintoolbox::allocArray<float>(5), 5);
        // These setters take over the block they are given, so the second call has to free the
        // first one of 5 floats; the final counter check would reveal a leak.
        filters.setMixedPhaseFIR(48000, ovrintoolbox::allocArray<float>(6), 6);
        EXPECT_EQ(filters.filters.at(48000)->mixedPhaseFIR.size, 6);
        filters.setMixedPhaseFIIRResponse(48000, ovrintoolbox::allocArray<float>(3), 3,
                                          ovrintoolbox::allocArray<float>(4), 4);

        // The setter takes over the reference that makeFiir created and adds none. With the test's
        // own reference the count is 2, replacing the filter drops it to 1, and fiirRelease gives
        // back the last one.
        auto* first = projecttest::makeFiir({1.0f}, {});
        ++first->refCount; // the test's own reference
        filters.setMixedPhaseFIIR(48000, first);
        filters.setMixedPhaseFIIR(48000, projecttest::makeFiir({2.0f}, {}));
        EXPECT_EQ(first->refCount, 1) << "the replaced filter was released";
        fiirRelease(first);
        filters.setMinPhaseFIIR(48000, projecttest::makeFiir({}, {{0.1f, 0.2f, 0.3f, 0.4f}}));
        EXPECT_EQ(filters.getSampleRates(), (std::vector<uint32_t>{44100, 48000, 96000}));

        // A conversion's remark goes with its filter: any replacement, a removal included, clears it.
        auto& record = filters.forRate(48000);
        record.mixedPhaseFIIRRemark = ovrin::FiltersForSampleRate::FiirConversionRemark{2.4, 53.0, 10, 1000};
        // Both slots carry a remark, so the next call can be seen to clear the mixed-phase one and
        // leave the minimum-phase one alone.
        record.minPhaseFIIRRemark = record.mixedPhaseFIIRRemark;
        filters.setMixedPhaseFIIR(48000, nullptr);
        EXPECT_FALSE(record.mixedPhaseFIIRRemark.has_value());
        EXPECT_TRUE(record.minPhaseFIIRRemark.has_value());
        filters.setMinPhaseFIIR(48000, projecttest::makeFiir({3.0f}, {}));
        EXPECT_FALSE(record.minPhaseFIIRRemark.has_value());
    }
    EXPECT_EQ(ovrintoolbox::allocatorCounters().current, before) << "every block went back";
}

// FIIR text -------------------------------------------------------------------------------------

TEST(FiirText, EmptyForNoFilter)
{
    EXPECT_EQ(ovrin::fiirToText(nullptr), "");
    auto* empty = projecttest::makeFiir({}, {});
    EXPECT_EQ(ovrin::fiirToText(empty), "") << "no taps and no sections";
    empty->magic = 0;
    auto* other = projecttest::makeFiir({1.0f}, {});
    other->magic = 0x1234;
    EXPECT_EQ(ovrin::fiirToText(other), "") << "not a FIIR object";
    // The marks are set to fiirMagicInUse before fiirRelease is handed the objects, as the changed
    // values served only the checks above.
    other->magic = fiirMagicInUse;
    empty->magic = fiirMagicInUse;
    fiirRelease(empty);
    fiirRelease(other);
    EXPECT_EQ(ovrin::fiirFromText(""), nullptr);
}

TEST(FiirText, RoundTripKeepsTapsAndSections)
{
    auto* filter = projecttest::makeFiir({0.5f, -0.25f, 0.125f}, {{-0.5f, 0.25f, 1.0f, 0.5f}});
    const auto text = ovrin::fiirToText(filter);
    EXPECT_TRUE(text.startsWith("36.")) << "8 + 3 x 4 + 16 bytes: " << text;

    auto* copy = ovrin::fiirFromText(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->refCount, 1);
    ASSERT_EQ(copy->firLength, 3u);
    ASSERT_EQ(copy->sectionCount, 1u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(copy->taps[0][i], filter->taps[0][i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(copy->sections[i], filter->sections[i]);
    // Writing the copy again must give the same characters, so repeated loading and saving does
    // not alter a filter.
    EXPECT_EQ(ovrin::fiirToText(copy), text);

    // The copy filters like the original.
    std::vector<float> impulse(16, 0.0f), a(16), b(16);
    // The 16 samples run past the three taps, so the outputs also cover what the section adds.
    // They are compared exactly, not within a tolerance.
    impulse[0] = 1.0f;
    filter->process(filter, impulse.data(), a.data(), 16, 0, 1);
    copy->process(copy, impulse.data(), b.data(), 16, 0, 1);
    EXPECT_EQ(a, b);
    fiirRelease(filter);
    fiirRelease(copy);
}

// Builds the text form by hand: two 32-bit counts, then the floats, all encoded by JUCE as a
// decimal byte count, a dot and the characters. Counts and payload are independent arguments, so a
// test can make them contradict each other.
juce::String blockText(uint32_t taps, uint32_t sections, size_t payloadFloats)
{
    juce::MemoryBlock block;
    block.append(&taps, 4);
    block.append(&sections, 4);
    const std::vector<float> payload(payloadFloats, 0.5f);
    block.append(payload.data(), payload.size() * sizeof(float));
    return block.toBase64Encoding();
}

TEST(FiirText, CorruptTextGivesNoFilter)
{
    const auto good = blockText(2, 1, 6);
    auto* filter = ovrin::fiirFromText(good);
    ASSERT_NE(filter, nullptr) << "the hand-made block itself is fine";
    fiirRelease(filter);

    // The six floats hold two taps and one section of four, so three taps would need seven. With
    // 0x40000000 for both counts, 4 x taps and 16 x sections are multiples of 2^32, and a 32-bit
    // sum would wrap to the 8 bytes of the counts alone. The next four texts keep the good
    // characters but replace the byte count of 32 before the dot: negative, huge, too short for
    // the two counts, or not a number.
    const juce::String corrupt[] = {
        blockText(3, 1, 6),                     // one tap more than the block holds
        blockText(0x40000000u, 0x40000000u, 6), // counts far beyond the block
        "-36." + good.fromFirstOccurrenceOf(".", false, false),
        "999999999999." + good.fromFirstOccurrenceOf(".", false, false),
        "4." + good.fromFirstOccurrenceOf(".", false, false),
        "x36." + good.fromFirstOccurrenceOf(".", false, false),
        "no dot at all",
    };
    for (const auto& text : corrupt)
        EXPECT_EQ(ovrin::fiirFromText(text), nullptr) << text;
}

TEST(FiirText, BytesAfterTheCountsAreIgnored)
{
    // A block longer than its counts need still holds the whole filter: it loads from the bytes
    // the counts name, like the same block without the tail.
    auto* exact = ovrin::fiirFromText(blockText(2, 1, 6));
    ASSERT_NE(exact, nullptr);
    // The tails are 4, 12 and 160 bytes long, so they include ones shorter and longer than a whole
    // section of 16 bytes.
    for (const size_t extraFloats : {1, 3, 40})
    {
        SCOPED_TRACE(extraFloats);
        auto* longer = ovrin::fiirFromText(blockText(2, 1, 6 + extraFloats));
        ASSERT_NE(longer, nullptr);
        EXPECT_EQ(ovrin::fiirToText(longer), ovrin::fiirToText(exact));
        fiirRelease(longer);
    }
    fiirRelease(exact);
}

// Targets ---------------------------------------------------------------------------------------

struct TargetCase
{
    const char* name;
    // Applied to a copy of the base target, so a case states only how it differs.
    std::function<void(ovrintoolbox::targetParamS&)> change;
    bool same;
};

class SameTarget : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P(SameTarget, ComparesWhatShapesTheCorrection)
{
    ovrintoolbox::targetParamS a;
    a.tgtBreakPoints = {{20.0f, 1.0f}, {1000.0f, -2.0f}};
    a.lowLimitHz = 20.0f;
    a.highLimitHz = 400.0f;
    ovrintoolbox::targetParamS b(a);
    GetParam().change(b);
    EXPECT_EQ(ovrin::isSameTarget(a, b), GetParam().same);
    // Asked both ways round, because the answer must not depend on which target comes first.
    EXPECT_EQ(ovrin::isSameTarget(b, a), GetParam().same);
}

// The limits tolerate half a hertz: 20.4 against 20 is the same target, 20.6 is not. Breakpoints
// are held closer: 0.005 Hz passes, but a gain change of 0.01 does not. The high-pass cut-off, the
// slope switches, the high-pass order and the second breakpoint list do not count at all.
INSTANTIATE_TEST_SUITE_P(
    Changes, SameTarget,
    ::testing::Values(
        TargetCase{"Copy", [](auto&) {}, true},
        TargetCase{"LowLimitWithinHalfHz", [](auto& t) { t.lowLimitHz = 20.4f; }, true},
        TargetCase{"LowLimitBeyondHalfHz", [](auto& t) { t.lowLimitHz = 20.6f; }, false},
        TargetCase{"HighLimitBeyondHalfHz", [](auto& t) { t.highLimitHz = 401.0f; }, false},
        TargetCase{"OnlyHighPassCutOff", [](auto& t) { t.f_HP = 80.0f; }, true},
        TargetCase{"OnlySlopesAndOrders",
                   [](auto& t)
                   {
                       t.HPSlopeOn = t.LPSlopeOn = true;
                       t.HPorder = 4;
                       t.tgtBreakPoints2 = {{1.0f, 1.0f}};
                   },
                   true},
        TargetCase{"Tilt", [](auto& t) { t.tilt_per_oct = -0.4f; }, false},
        TargetCase{"SpectrumEndMode", [](auto& t) { t.specEndMode = 1; }, false},
        TargetCase{"LowPassType", [](auto& t) { t.type_LP = 2; }, false},
        TargetCase{"BreakpointFrequencyWithin", [](auto& t) { t.tgtBreakPoints[1].freq += 0.005f; }, true},
        TargetCase{"BreakpointGainBeyond", [](auto& t) { t.tgtBreakPoints[0].gain += 0.01f; }, false},
        TargetCase{"ExtraBreakpoint",
                   [](auto& t) {
                       t.tgtBreakPoints.push_back({2000.0f, 0.0f});
                   },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SameTarget, NanTiltIsNeverEqual)
{
    ovrintoolbox::targetParamS a;
    // NaN compares unequal even to itself, so passing the same object twice also shows that no
    // shortcut for identical addresses is taken.
    a.tilt_per_oct = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(ovrin::isSameTarget(a, a));
}

// Curves ----------------------------------------------------------------------------------------

TEST(ChannelDataContainer, SpectrumBinsRunToHalfTheRate)
{
    const float values[] = {-3.0f, 1.0f, 2.5f, -7.0f, 0.5f};
    // Borrows the stack array, so this vector must never go to releaseVector. The const_cast is
    // needed because items points to non-const floats.
    ovrintoolbox::Vector<float> spectrum{5, const_cast<float*>(values)};
    const ovrin::ChannelDataContainer curve(&spectrum, 48000, false);
    ASSERT_EQ(curve.size(), 5u);
    // Five bins span 0 to 24000 Hz, half the rate, with both ends included: the step is 24000 / (5
    // - 1) = 6000 Hz.
    const float expectedX[] = {0.0f, 6000.0f, 12000.0f, 18000.0f, 24000.0f};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(curve.x(i), expectedX[i]);
    EXPECT_EQ(curve.point(2), std::make_pair(12000.0f, 2.5f));
    EXPECT_EQ(curve.minX(), 0.0f);
    EXPECT_EQ(curve.maxX(), 24000.0f);
    EXPECT_EQ(curve.minY(), -7.0f);
    EXPECT_EQ(curve.maxY(), 2.5f);
    EXPECT_EQ(curve.indexBefore(12000.0f), 1u) << "an equal x gives the index before";
    EXPECT_EQ(curve.indexBefore(13000.0f), 2u);
    // An x below the first bin is clamped to index 0, as an unsigned index cannot go lower.
    EXPECT_EQ(curve.indexBefore(-1.0f), 0u);
    EXPECT_EQ(curve.valueAt(12000.0f), 2.5f);
    // Past the last bin at 24000 Hz the answer is -1, not the last value of 0.5.
    EXPECT_EQ(curve.valueAt(24001.0f), -1.0f);
}

TEST(ChannelDataContainer, TimeAxisAndNoData)
{
    const float values[] = {0.0f, 1.0f, 0.5f};
    ovrintoolbox::Vector<float> impulse{3, const_cast<float*>(values)};
    const ovrin::ChannelDataContainer curve(&impulse, 1000, true);
    // On the time axis x is the index divided by the rate: 2 / 1000 = 0.002 s. That has no exact
    // float form, hence the tolerant comparison.
    EXPECT_FLOAT_EQ(curve.x(2), 0.002f);
    EXPECT_TRUE(curve.isReady());

    // A null vector is accepted and acts as an empty curve, whose maximum is reported as 0.
    const ovrin::ChannelDataContainer none(nullptr, 48000, false);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.isReady());
    EXPECT_EQ(none.maxY(), 0.0f);
}

TEST(TargetDataContainer, FindsTheBreakpointAtOrBefore)
{
    const ovrin::TargetDataContainer curve({{20.0f, 3.0f}, {100.0f, -1.0f}, {1000.0f, 0.5f}});
    // Unlike the spectrum curve above, an equal x gives the breakpoint itself: 100 Hz yields index
    // 1, not 0. Values outside the range are clamped to the first or last index.
    EXPECT_EQ(curve.indexBefore(100.0f), 1u);
    EXPECT_EQ(curve.indexBefore(10.0f), 0u);
    EXPECT_EQ(curve.indexBefore(5000.0f), 2u);
    EXPECT_EQ(curve.minY(), -1.0f);
    EXPECT_EQ(curve.maxY(), 3.0f);
    EXPECT_EQ(curve.maxX(), 1000.0f);
    EXPECT_EQ(curve.valueAt(100.0f), -1.0f) << "the interface's default";
}
} // namespace
