/*
 * Checks the toolbox's basic helpers: the counting allocator and its error sink, the table of
 * error names, and small array functions. Allocator checks compare against counters read at the
 * start of the test, because the counters are shared by the whole process.
 */
#include "dsp/toolbox/ToolboxAlloc.h"
#include "dsp/toolbox/ArrayHelpers.h"
#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/ErrorSink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace ovrintoolbox;

TEST(ToolboxAlloc, BlocksAreAlignedAndCounted)
{
    const AllocatorCounters before = allocatorCounters();
    // Zero-byte requests still give distinct, non-null blocks that must be freed, yet add nothing
    // to the current count.
    void* empty = otb_alloc(0);
    void* other = otb_alloc(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty, other);
    EXPECT_EQ(allocatorCounters().current, before.current);

    void* a = otb_alloc(1000);
    void* b = otb_alloc(24);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    // The counter takes the requested sizes, 1000 + 24 = 1024, without any padding for alignment.
    EXPECT_EQ(allocatorCounters().current, before.current + 1024);
    EXPECT_GE(allocatorCounters().peak, before.current + 1024);
    otb_free(a);
    otb_free(b);
    otb_free(empty);
    otb_free(other);
    otb_free(nullptr);
    EXPECT_EQ(allocatorCounters().current, before.current);
    // Freeing lowers the current count but not the peak.
    EXPECT_GE(allocatorCounters().peak, before.current + 1024);
}

namespace
{
std::string lastSinkLine;
void recordLine(const char* line)
{
    // Copies the text, so the check doesn't depend on how long the caller's buffer lives.
    lastSinkLine = line;
}
} // namespace

TEST(ToolboxAlloc, FailureIsReportedThroughTheSink)
{
    setToolboxErrorSink(&recordLine);
    const AllocatorCounters before = allocatorCounters();
    EXPECT_EQ(otb_alloc(UINT64_MAX - 8), nullptr);
    // The sink is global, so it is removed before the checks and later failures don't reach
    // recordLine.
    setToolboxErrorSink(nullptr);
    EXPECT_EQ(allocatorCounters().current, before.current);
    // rfind with position 0 tests for a prefix; the limit after "(max " is left open.
    EXPECT_EQ(lastSinkLine.rfind("otb_alloc failed size=18446744073709551607 (max ", 0), 0u) << lastSinkLine;
}

TEST(ErrorCodes, NameTableIsIndexedByCode)
{
    for (int i = 0; i < errCodeCount; ++i)
        EXPECT_EQ(errCodeNames[i].code, i);
    EXPECT_STREQ(errCodeName(0), "OK");
    EXPECT_STREQ(errCodeName(123), "GENERATELOGSWEEP_INVALID_INPUT");
    EXPECT_STREQ(errCodeName(176), "ERR_OPERATION_CANCELED");
    EXPECT_EQ(errCodeName(177), nullptr);
    EXPECT_EQ(errCodeCount, 177);
}

TEST(ArrayHelpers, ArgMaxTakesTheFirstLargest)
{
    const float values[] = {1, 3, 3};
    EXPECT_EQ(argMax(values, 3), 1);
    EXPECT_EQ(argMax(values, 1), 0);
    EXPECT_EQ(argMax(values, 0), -1);
}

// Not a search for the nearest length with small factors: 65610 = 2 * 3^8 * 5 would also fit
// 65537, but 65856 is expected. Lengths of 7 and 2147483647 yield 0.
TEST(ArrayHelpers, NextFftSizeTable)
{
    const std::vector<std::pair<int, int>> cases = {
        {7, 0},       {8, 8},       {11, 11},       {13, 14},           {17, 18},       {97, 98},
        {1000, 1000}, {1001, 1008}, {65537, 65856}, {2097153, 2107392}, {2147483647, 0}};
    for (const auto& [n, expected] : cases)
        EXPECT_EQ(nextFftSize(n), expected) << n;
}

// Positive k moves values towards the end, negative towards the start, with zeros filling the gap.
// A shift by the full length is refused and leaves the data alone; a single element is refused
// even for k = 0.
TEST(ArrayHelpers, ShiftArrayCases)
{
    struct Case
    {
        int k;
        bool ok;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {{1, true, {0, 1, 2, 3}},
                                     {-2, true, {3, 4, 0, 0}},
                                     {0, true, {1, 2, 3, 4}},
                                     {4, false, {1, 2, 3, 4}},
                                     {-4, false, {1, 2, 3, 4}}};
    for (const Case& c : cases)
    {
        std::vector<float> data = {1, 2, 3, 4};
        EXPECT_EQ(shiftArray(data.data(), 4, c.k), c.ok) << c.k;
        EXPECT_EQ(data, c.expected) << c.k;
    }
    float one = 5;
    EXPECT_FALSE(shiftArray(&one, 1, 0));
    EXPECT_FALSE(shiftArray(nullptr, 4, 1));
}

TEST(ArrayHelpers, PeakAbsAgreesOnBothPaths)
{
    const float two[] = {-5, 2};
    EXPECT_EQ(peakAbs(two, 2), 5.0f);
    EXPECT_EQ(peakAbs(two, 0), 0.0f);
    alignas(16) float many[37];
    for (int i = 0; i < 37; ++i)
        many[i] = static_cast<float>((i * 7) % 11) - 5.0f;
    // The other values stay within -5 to 5, so this negative entry near the end is the sole peak.
    many[35] = -9.5f;
    EXPECT_EQ(peakAbs(many, 37), 9.5f);
    // Starting one float later breaks the 16-byte alignment.
    EXPECT_EQ(peakAbs(many + 1, 36), 9.5f);
}
