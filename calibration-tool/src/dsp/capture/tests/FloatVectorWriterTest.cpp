/*
 * Checks the capture writer through the base class interface: its format description, the cut at
 * the end of the buffer, the refusal of unusable input, shared ownership of the target and the
 * absence of allocations while writing. The two helpers build a prefilled capture and pass a float
 * block in the pointer layout the writer expects.
 */
#include "dsp/capture/FloatVectorWriter.h"

#include "dsp/toolbox/ToolboxAlloc.h"

#include <velumo_test/AllocationCounter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace
{
ovrin::CaptureData::Ptr makeCapture(int count)
{
    ovrin::CaptureData::Ptr capture = new ovrin::CaptureData();
    capture->samples = ovrintoolbox::allocArray<float>(count);
    capture->count = count;
    // The tests write values from 0 upwards or small positive ones, so a sample still at -1 shows
    // a place that was never filled.
    std::fill_n(capture->samples, count, -1.0f);
    return capture;
}

bool writeBlock(juce::AudioFormatWriter& writer, const float* block, int count)
{
    // The writer takes an array of channel pointers; the floats are only relabelled as int
    // pointers here, not converted, and their bits arrive unchanged.
    const float* channels[] = {block, nullptr};
    return writer.write(reinterpret_cast<const int**>(channels), count);
}
} // namespace

TEST(FloatVectorWriter, DescribesItselfAsMonoRawFloat)
{
    FloatVectorWriter writer(96000.0, makeCapture(10));
    EXPECT_EQ(writer.getFormatName(), "RawFloat");
    EXPECT_EQ(writer.getSampleRate(), 96000.0);
    EXPECT_EQ(writer.getNumChannels(), 1);
    EXPECT_EQ(writer.getBitsPerSample(), 32);
    EXPECT_TRUE(writer.isFloatingPoint());
}

TEST(FloatVectorWriter, CopiesUntilFullThenRefuses)
{
    auto capture = makeCapture(1000);
    FloatVectorWriter writer(48000.0, capture);
    std::vector<float> block(600);

    std::iota(block.begin(), block.end(), 0.0f);
    EXPECT_TRUE(writeBlock(writer, block.data(), 600));
    // The ramp continues at 600, so the 400 samples that fit carry 600 to 999 and the whole
    // capture must read samples[i] == i.
    std::iota(block.begin(), block.end(), 600.0f);
    EXPECT_TRUE(writeBlock(writer, block.data(), 600)); // only 400 fit
    EXPECT_EQ(writer.getPosition(), 1000);
    EXPECT_FALSE(writeBlock(writer, block.data(), 600));
    EXPECT_EQ(writer.getPosition(), 1000);

    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(capture->samples[i], static_cast<float>(i)) << i;
}

TEST(FloatVectorWriter, IgnoresEmptyBlocksAndMissingData)
{
    auto capture = makeCapture(4);
    FloatVectorWriter writer(44100.0, capture);
    const float block[] = {1.0f, 2.0f};
    EXPECT_FALSE(writeBlock(writer, block, 0));
    EXPECT_FALSE(writeBlock(writer, block, -5));
    // Here the channel array exists but its first entry is null; the next call passes no array at
    // all.
    EXPECT_FALSE(writeBlock(writer, nullptr, 2));
    EXPECT_FALSE(writer.write(nullptr, 2));
    EXPECT_EQ(writer.getPosition(), 0);

    FloatVectorWriter unallocated(44100.0, new ovrin::CaptureData());
    EXPECT_FALSE(writeBlock(unallocated, block, 2));
}

TEST(FloatVectorWriter, KeepsItsTargetAlive)
{
    auto capture = makeCapture(8);
    ovrin::CaptureData* raw = capture.get();
    // Moving the pointer in leaves the writer as the sole holder, hence the expected count of 1;
    // raw stays valid only while the writer lives.
    auto writer = std::make_unique<FloatVectorWriter>(48000.0, std::move(capture));
    EXPECT_EQ(raw->getReferenceCount(), 1);
    const float block[] = {0.5f};
    EXPECT_TRUE(writeBlock(*writer, block, 1));
    EXPECT_EQ(raw->samples[0], 0.5f);
}

TEST(FloatVectorWriter, AllocatesNothingOnTheWritingThread)
{
    constexpr int blocks = 100, blockSize = 256;
    // The capture holds 25500 samples: 99 full blocks make 25344, the hundredth is cut to 156 and
    // still counts as accepted, and the 10 extra calls are refused.
    auto capture = makeCapture(blocks * blockSize - 100);
    FloatVectorWriter writer(48000.0, capture);
    std::vector<float> block(blockSize, 0.25f);
    const auto otbBefore = ovrintoolbox::allocatorCounters().current;

    // Starting at -1 keeps a count that was never stored from passing as zero allocations.
    std::atomic<std::int64_t> allocations{-1};
    std::atomic<int> accepted{0};
    std::thread audio(
        [&]
        {
            velumo::test::AllocationCounter counter;
            for (int i = 0; i < blocks + 10; ++i)
                if (writeBlock(writer, block.data(), blockSize))
                    accepted.fetch_add(1);
            allocations.store(counter.getCount());
        });
    audio.join();

    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(ovrintoolbox::allocatorCounters().current, otbBefore);
    EXPECT_EQ(accepted.load(), blocks);
    EXPECT_EQ(writer.getPosition(), capture->count);
}
