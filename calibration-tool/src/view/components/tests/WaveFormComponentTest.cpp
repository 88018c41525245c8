/*
 * Checks how the waveform display reduces a capture to 1024 points and how it draws them. Each
 * test builds a measurement, hands it to setSource, sets captured to the number of samples that
 * count as recorded and calls tick by hand. The results are read from the measurement's own
 * waveform array or from a snapshot of the component.
 */
#include "view/components/WaveFormComponent.h"
#include "view/charts/tests/ChartTestSupport.h"

#include "dsp/toolbox/ToolboxAlloc.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
/** A measurement with a capture of the samples and 1024 waveform points (the measurement frees both). */
ovrin::MultiChannelMeasurement::Ptr measurementOf(const std::vector<float>& samples)
{
    ovrin::MultiChannelMeasurement::Ptr m(new ovrin::MultiChannelMeasurement());
    m->capture = new ovrin::CaptureData();
    m->capture->count = static_cast<int>(samples.size());
    // Both arrays come from otb_alloc, because the measurement frees them; memory from new
    // wouldn't match.
    m->capture->samples = static_cast<float*>(otb_alloc(samples.size() * sizeof(float)));
    std::copy(samples.begin(), samples.end(), m->capture->samples);
    m->waveform.size = 1024;
    m->waveform.items = static_cast<float*>(otb_alloc(1024 * sizeof(float)));
    std::fill(m->waveform.items, m->waveform.items + 1024, -1.0f);
    return m;
}

class WaveForm : public testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    WaveFormComponent display;
    int64_t captured = 0;

    void SetUp() override
    {
        display.capturedSamples = [this]
        {
            return captured;
        };
        display.setSize(512, 100);
    }
};

TEST_F(WaveForm, FiveMillionSampleEnvelopeMatchesNumpy)
{
    // 5,000,000 samples over 1024 points make 4882.8125 per point, so most borders fall between
    // samples and a rounding error would show against the fixture.
    constexpr int L = 5'000'000;
    std::vector<float> samples(L);
    for (int i = 0; i < L; ++i)
        samples[static_cast<size_t>(i)] =
            static_cast<float>(0.5 * std::sin(i * 0.001) * std::exp(-static_cast<double>(i) / 4e6));
    // Sample 2,500,000 is where point 512 begins (512 * 4882.8125), so this spike lies just past a
    // border. The next one lies ten samples before the end, in the last point.
    samples[2'500'001] = -0.995f;
    samples[4'999'990] = 1.0f;
    auto m = measurementOf(samples);
    display.setSource(m, true);
    EXPECT_TRUE(display.isFollowing());
    captured = L;
    display.tick();
    const auto expected = charttest::readFixture("waveform_points.txt");
    ASSERT_EQ(expected.size(), 1024u);
    for (size_t i = 0; i < 1024; ++i)
        EXPECT_NEAR(m->waveform.items[i], expected[i][0], 1e-6) << i;
    EXPECT_FLOAT_EQ(m->waveform.items[1023], 1.0f); // the last point, with its clipping sample
    display.setSource(nullptr, false);
    EXPECT_FALSE(display.isFollowing());
}

TEST_F(WaveForm, OneBigTickGivesThePointsOfManySmallOnes)
{
    std::vector<float> samples(300'007);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.0137) * (i % 977) / 977.0);
    auto big = measurementOf(samples);
    display.setSource(big, true);
    captured = static_cast<int64_t>(samples.size());
    display.tick();

    auto small = measurementOf(samples);
    display.setSource(small, true);
    // A point covers about 293 samples and a step 4099, so ticks end inside points. The loop stops
    // at 299,227 samples, and the tick after it delivers the rest.
    for (captured = 0; captured < static_cast<int64_t>(samples.size()); captured += 4099)
        display.tick();
    captured = static_cast<int64_t>(samples.size());
    display.tick();
    for (size_t i = 0; i < 1024; ++i)
        ASSERT_EQ(small->waveform.items[i], big->waveform.items[i]) << i;
}

TEST_F(WaveForm, ClippingPointIsRedAndNullSourceShowsTheMiddleLine)
{
    // Ten samples fall on each point, so sample 5 belongs to point 0. At a width of 512 two points
    // share a column, which puts the clipping mark in column 0.
    std::vector<float> samples(1024 * 10, 0.5f);
    samples[5] = 0.995f;
    auto m = measurementOf(samples);
    display.setSource(m, false);
    EXPECT_FALSE(display.isFollowing());
    captured = static_cast<int64_t>(samples.size());
    display.tick();
    const auto image = charttest::snapshot(display);
    const auto clipped = image.getPixelAt(0, 50);
    EXPECT_EQ(clipped.getRed(), 255);
    EXPECT_EQ(clipped.getGreen(), 0);
    EXPECT_EQ(image.getPixelAt(300, 50), juce::Colour(0xFFADD8E6));
    EXPECT_EQ(image.getPixelAt(300, 10), juce::Colours::white);

    display.setSource(nullptr, false);
    const auto empty = charttest::snapshot(display);
    EXPECT_EQ(empty.getPixelAt(300, 50), juce::Colour(0xFFD3D3D3));
    EXPECT_EQ(empty.getPixelAt(300, 20), juce::Colours::white);
}
} // namespace
