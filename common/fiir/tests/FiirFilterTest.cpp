/*
 * Checks both processing routines against stored reference data, hand-computed responses and each
 * other, and checks the memory layout, reference count and rejection of bad arguments. Tests
 * parameterized by routine run once for the reference and once for the vector version; the others
 * choose their routine themselves or need none. Most filters come from one helper that sets taps,
 * adds sections and groups them in the order the vector routine needs, and they are released when
 * their owner goes out of scope.
 */
#include "fiir/FiirFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
std::vector<float> loadF32(const std::string& name)
{
    // Opened at the end so that tellg gives the size in bytes; the read position must go back to 0
    // before reading.
    std::ifstream file(std::string(VELUMO_FIIR_REFERENCE_DIR) + "/" + name, std::ios::binary | std::ios::ate);
    EXPECT_TRUE(file.good()) << name;
    std::vector<float> values(static_cast<size_t>(file.tellg()) / sizeof(float));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
    return values;
}

struct Release
{
    // Gives up one reference, which frees the filter as long as the test has not raised the count.
    void operator()(FIIR_FILTER_tag* f) const { fiirRelease(f); }
};
using Filter = std::unique_ptr<FIIR_FILTER_tag, Release>;

struct Section
{
    // In the order of fiirAddSection's parameters, so {0, 0, 1, 0} is a section that passes its
    // input through unchanged.
    float a1, a2, b0, b1;
};

Filter makeFilter(const std::vector<float>& taps, const std::vector<Section>& sections,
                  FiirProcessFunction routine)
{
    Filter f(fiirCreate());
    EXPECT_NE(f, nullptr);
    f->process = routine;
    static const float noTaps = 0.0f; // the taps pointer must not be null even for zero taps
    EXPECT_TRUE(
        fiirSetFIR(f.get(), taps.empty() ? &noTaps : taps.data(), static_cast<unsigned>(taps.size())));
    for (const Section& s : sections)
        EXPECT_TRUE(fiirAddSection(f.get(), s.a1, s.a2, s.b0, s.b1));
    // Must follow the last added section: without it the vector routine would have no groups and
    // leave out the whole IIR part.
    EXPECT_TRUE(fiirPrepareSections(f.get()));
    return f;
}

std::vector<float> impulseResponse(FIIR_FILTER_tag* f, size_t length)
{
    // Needs a length of at least 1. The filter runs in place from whatever state it is in and
    // keeps the state it ends with, so a second call does not start from silence.
    std::vector<float> data(length, 0.0f);
    data[0] = 1.0f;
    f->process(f, data.data(), data.data(), static_cast<unsigned>(length), 0, 1);
    return data;
}

// The reference must stay first, because the test names are derived from the index.
const FiirProcessFunction routines[] = {&ovrindsp::FIIR_Ref_DF2_Transposed,
                                        &ovrindsp::FIIR_SSE_DF2_Transposed};
} // namespace

class FiirRoutineTest : public ::testing::TestWithParam<FiirProcessFunction>
{
};

TEST_P(FiirRoutineTest, MatchesScipyLfilter)
{
    const auto taps = loadF32("fiir_taps.f32");
    const auto sectionValues = loadF32("fiir_sections.f32");
    const auto input = loadF32("fiir_in.f32");
    const auto expected = loadF32("fiir_out.f32");
    std::vector<Section> sections;
    // Four floats make one section; an incomplete group at the end is left out.
    for (size_t i = 0; i + 3 < sectionValues.size(); i += 4)
        sections.push_back(
            {sectionValues[i], sectionValues[i + 1], sectionValues[i + 2], sectionValues[i + 3]});
    Filter f = makeFilter(taps, sections, GetParam());

    // In two blocks: the state carries over.
    std::vector<float> output(input.size());
    // The input must be longer than 250 samples. The second call advances the pointers instead of
    // passing an offset, which the vector routine would ignore at stride 1.
    f->process(f.get(), input.data(), output.data(), 250, 0, 1);
    f->process(f.get(), input.data() + 250, output.data() + 250, static_cast<unsigned>(input.size() - 250), 0,
               1);
    // The tolerance is absolute near zero and grows with the value: 2e-5 for an expected 0, 8e-5
    // for an expected 3.
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR(output[i], expected[i], 2e-5f * (1.0f + std::fabs(expected[i]))) << i;

    // After a reset the same input gives the same output.
    fiirReset(f.get());
    std::vector<float> again(input.size());
    f->process(f.get(), input.data(), again.data(), static_cast<unsigned>(input.size()), 0, 1);
    // Compared exactly: one block must give the same bits as the two blocks above, so neither the
    // block split nor the reset may leave a trace.
    EXPECT_EQ(again, output);
}

TEST_P(FiirRoutineTest, ImpulseResponses)
{
    // Five taps are padded to eight, and these values are exact in binary, so the response can be
    // compared without a tolerance.
    const std::vector<float> h = {0.5f, -0.25f, 1.0f, 0.125f, 2.0f};
    Filter fir = makeFilter(h, {}, GetParam());
    EXPECT_EQ(impulseResponse(fir.get(), 8), (std::vector<float>{0.5f, -0.25f, 1.0f, 0.125f, 2.0f, 0, 0, 0}));

    // The IIR part starts n samples late.
    Filter late = makeFilter({0, 0, 0}, {{0, 0, 1, 0}}, GetParam());
    // Three taps are padded to 4, yet the impulse comes out at sample 3: the delay follows the
    // real tap count, not the padded length.
    EXPECT_EQ(impulseResponse(late.get(), 6), (std::vector<float>{0, 0, 0, 1, 0, 0}));

    // Without taps only the IIR part runs, on the undelayed input.
    Filter iirOnly = makeFilter({}, {{-0.5f, 0, 1, 0}}, GetParam());
    const auto response = impulseResponse(iirOnly.get(), 4);
    // With a1 = -0.5 every output is half of the one before: 1, 0.5, 0.25, 0.125.
    EXPECT_EQ(response, (std::vector<float>{1.0f, 0.5f, 0.25f, 0.125f}));
}

TEST_P(FiirRoutineTest, InterleavedStereoFiltersOnlyItsChannel)
{
    Filter f = makeFilter({0.0f, 1.0f}, {}, GetParam()); // one-sample delay
    std::vector<float> stereo = {10, 1, 20, 2, 30, 3, 40, 4};
    // Offset 1 and stride 2 address samples 1, 3, 5 and 7. Their values 1, 2, 3, 4 become 0, 1, 2,
    // 3, while the tens of the other channel must stay untouched.
    f->process(f.get(), stereo.data(), stereo.data(), 4, 1, 2);
    EXPECT_EQ(stereo, (std::vector<float>{10, 0, 20, 1, 30, 2, 40, 3}));
}

// Also covers the parameterized test further down, since GoogleTest combines tests and parameters
// when it starts, wherever they stand in the source.
INSTANTIATE_TEST_SUITE_P(Routines, FiirRoutineTest, ::testing::ValuesIn(routines),
                         [](const auto& info) { return info.index == 0 ? "Reference" : "Vector"; });

TEST(FiirFilter, LayoutOfTapsAndDelayLine)
{
    Filter five = makeFilter({1, 2, 3, 4, 5}, {}, &ovrindsp::FIIR_Ref_DF2_Transposed);
    EXPECT_EQ(five->paddedLength, 8u);
    EXPECT_EQ(five->padCount, 3);
    const std::vector<float> copy0(five->taps[0], five->taps[0] + 16);
    EXPECT_EQ(copy0, (std::vector<float>{1, 2, 3, 4, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
    const std::vector<float> copy3(five->taps[3], five->taps[3] + 8);
    // Copy 3 puts tap i at (i + 3) % 8: the first tap lands at 3, the fifth at 7, and the three
    // padding zeros wrap round to the front.
    EXPECT_EQ(copy3, (std::vector<float>{0, 0, 0, 1, 2, 3, 4, 5}));
    for (float* copy : five->taps)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(copy) % 16, 0u);

    // A length that is already a multiple of 4 must not grow to the next one.
    Filter eight = makeFilter({1, 2, 3, 4, 5, 6, 7, 8}, {}, &ovrindsp::FIIR_Ref_DF2_Transposed);
    EXPECT_EQ(eight->paddedLength, 8u);
    EXPECT_EQ(eight->padCount, 0);
}

TEST(FiirFilter, AllZeroSectionsLeaveTheGroups)
{
    Filter f =
        makeFilter({1}, {{0, 0, 0, 0}, {0.1f, 0, 1, 0}, {0, 0, 0, 0}}, &ovrindsp::FIIR_SSE_DF2_Transposed);
    // The records keep all three sections, and the reference routine still goes through them; the
    // zero ones are left out of the groups alone.
    EXPECT_EQ(f->sectionCount, 3u);
    EXPECT_EQ(f->groupCount, 1u);
    EXPECT_EQ(f->groups[0], 1.0f);        // b0 of the kept section in lane 0
    EXPECT_FLOAT_EQ(f->groups[8], -0.1f); // -a1
}

TEST(FiirFilter, VectorRoutineIgnoresTheOffsetWithStrideOne)
{
    const std::vector<float> input = {1, 2, 3, 4, 5, 6, 7, 8};
    Filter vector = makeFilter({2.0f}, {}, &ovrindsp::FIIR_SSE_DF2_Transposed);
    Filter reference = makeFilter({2.0f}, {}, &ovrindsp::FIIR_Ref_DF2_Transposed);
    std::vector<float> outVector(8, 0.0f), outReference(8, 0.0f);
    // The same arguments reach different samples: the vector routine filters samples 0 to 2,
    // giving 2, 4, 6, and the reference routine samples 5 to 7, giving 12, 14, 16. Offset 5 plus
    // count 3 just fits the eight floats.
    vector->process(vector.get(), input.data(), outVector.data(), 3, 5, 1);
    reference->process(reference.get(), input.data(), outReference.data(), 3, 5, 1);
    EXPECT_EQ(outVector, (std::vector<float>{2, 4, 6, 0, 0, 0, 0, 0}));
    EXPECT_EQ(outReference, (std::vector<float>{0, 0, 0, 0, 0, 12, 14, 16}));
}

TEST(FiirFilter, ReferenceCountingAndInvalidObjects)
{
    // Held as a plain pointer because the test changes the count and the magic by hand and decides
    // itself when the last reference goes.
    FIIR_FILTER_tag* f = fiirCreate();
    ASSERT_NE(f, nullptr);
    f->refCount = 2;
    fiirRelease(f);
    // Reading the object is allowed here because one of the two references is left.
    EXPECT_EQ(f->magic, fiirMagicInUse);
    EXPECT_EQ(f->refCount, 1);
    const float tap = 1.0f;
    EXPECT_FALSE(fiirSetFIR(f, nullptr, 1));
    f->magic = 0x1234;
    EXPECT_FALSE(fiirSetFIR(f, &tap, 1));
    fiirRelease(f); // wrong magic: nothing happens
    EXPECT_EQ(f->refCount, 1);
    // Restores the magic so that the next release really frees the object; f must not be used
    // after that.
    f->magic = fiirMagicInUse;
    fiirRelease(f);
    EXPECT_FALSE(fiirSetFIR(nullptr, &tap, 1));
    fiirReset(nullptr);
    fiirRelease(nullptr);
}

TEST(FiirFilter, RoutinesAgreeOnALongFilter)
{
    // 301 taps are padded to 304, so 2000 samples take the write index round the delay line more
    // than six times and through all four rotated copies.
    std::vector<float> taps(301);
    for (size_t i = 0; i < taps.size(); ++i)
        taps[i] = std::sin(0.3f * static_cast<float>(i)) * std::exp(-0.01f * static_cast<float>(i));
    // Five sections fill one group and one lane of a second, so a partly empty group is tested as
    // well.
    const std::vector<Section> sections = {{-1.8f, 0.85f, 0.01f, -0.005f},
                                           {-1.2f, 0.5f, 0.2f, 0.1f},
                                           {0.3f, 0.2f, -0.1f, 0.05f},
                                           {-0.9f, 0.3f, 0.05f, 0.0f},
                                           {-1.5f, 0.7f, 0.02f, 0.01f}};
    Filter reference = makeFilter(taps, sections, &ovrindsp::FIIR_Ref_DF2_Transposed);
    Filter vector = makeFilter(taps, sections, &ovrindsp::FIIR_SSE_DF2_Transposed);
    std::vector<float> input(2000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.77f * static_cast<float>(i * i % 1013));
    std::vector<float> a(input.size()), b(input.size());
    reference->process(reference.get(), input.data(), a.data(), 2000, 0, 1);
    vector->process(vector.get(), input.data(), b.data(), 2000, 0, 1);
    // The routines add their products in different orders and so round differently, which is why
    // this comparison has a tolerance.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-4f * (1.0f + std::fabs(a[i]))) << i;
}

TEST_P(FiirRoutineTest, ImpulseResponseWithoutRunningTheFilterIsWhatItsRoutineGives)
{
    // FIR parts of no taps, of a length that is no multiple of four and longer than the response
    // asked for; sections with an empty one among them, or none.
    struct Case
    {
        size_t taps, length;
        bool withSections;
    };
    const std::vector<Section> sections = {
        {-1.8f, 0.85f, 0.01f, -0.005f}, {0.0f, 0.0f, 0.0f, 0.0f}, {-1.2f, 0.5f, 0.2f, 0.1f}};
    // With no taps the sections give the whole response. With 301 taps and 120 samples the
    // response ends within the taps and the sections never run. With 8 taps and 9 samples there is
    // no padding and the sections give just the last sample.
    for (const Case c : {Case{0, 600, true}, Case{301, 2000, true}, Case{301, 2000, false}, Case{301, 120, true},
                         Case{8, 9, true}})
    {
        std::vector<float> taps(c.taps);
        for (size_t i = 0; i < taps.size(); ++i)
            taps[i] = std::sin(0.3f * static_cast<float>(i)) * std::exp(-0.01f * static_cast<float>(i));
        Filter f = makeFilter(taps, c.withSections ? sections : std::vector<Section>{}, GetParam());
        // Filled with -1 so that a sample the function failed to write would show up in the
        // comparison.
        std::vector<float> response(c.length, -1.0f);
        ASSERT_TRUE(fiirImpulseResponse(f.get(), response.data(), static_cast<unsigned>(c.length)));
        // Run from the state it was left in: the same samples, so it was left as it was.
        const auto expected = impulseResponse(f.get(), c.length);
        // Exact equality is possible because the sections are grouped the same way in the
        // temporary filter and run by the same routine, so the rounding is the same too.
        for (size_t i = 0; i < c.length; ++i)
            ASSERT_EQ(response[i], expected[i]) << c.taps << " taps, " << c.length << " samples, sample " << i;
    }
    EXPECT_FALSE(fiirImpulseResponse(nullptr, nullptr, 4));
}
