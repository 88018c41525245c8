/*
 * Checks the level meter's bar, peak hold, disabled state and scale image without audio or a
 * running timer. The fixture feeds the meter from the input field, and each test calls tick by
 * hand, so time passes in exact steps.
 */
#include "view/components/VULevelMeter.h"

#include <gtest/gtest.h>

namespace
{
class LevelMeter : public testing::Test
{
protected:
    // Declared before the meter, so JUCE is set up before the component is built and shut down
    // after it is gone.
    juce::ScopedJuceInitialiser_GUI gui;
    VULevelMeter meter;
    float input = 0.0f;

    void SetUp() override
    {
        meter.levelSource = [this]
        {
            return input;
        };
        meter.setSize(300, 40);
    }
};

struct LevelCase
{
    const char* name;
    float input;
    float level;
};

class LevelTable : public LevelMeter, public testing::WithParamInterface<LevelCase>
{
};

TEST_P(LevelTable, BarPosition)
{
    input = GetParam().input;
    meter.tick();
    EXPECT_NEAR(meter.level, GetParam().level, 1e-4);
}

// The expected bar spans 36 dB: an input of 0.1 is -20 dB, which gives (36 - 20) / 36 = 0.4444.
// Inputs above 1 stay at the full bar, and the negative input gives an empty one.
INSTANTIATE_TEST_SUITE_P(Table, LevelTable,
                         testing::Values(LevelCase{"full", 1.0f, 1.0f},
                                         LevelCase{"minus20dB", 0.1f, 16.0f / 36.0f},
                                         LevelCase{"minus36dB", 0.015848932f, 0.0f},
                                         LevelCase{"silence", 0.0f, 0.0f}, LevelCase{"above", 2.0f, 1.0f},
                                         LevelCase{"noCapture", -1.0f, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LevelMeter, PeakHoldsFor780msThenFallsByAFiftiethPerTick)
{
    input = 0.1f;
    meter.tick();
    const auto top = meter.peak;
    EXPECT_NEAR(top, 0.4444f, 1e-4);
    input = 0.0f;
    for (int tick = 1; tick <= VULevelMeter::kHoldTicks; ++tick)
    {
        meter.tick();
        EXPECT_FLOAT_EQ(meter.peak, top) << "tick " << tick; // 39 ticks of 20 ms = 780 ms
    }
    meter.tick();
    EXPECT_NEAR(meter.peak, top - 0.02f, 1e-6);
    meter.tick();
    EXPECT_NEAR(meter.peak, top - 0.04f, 1e-6);
    input = 1.0f;
    meter.tick();
    EXPECT_FLOAT_EQ(meter.peak, 1.0f);
    input = 0.0f;
    // From 1.0 the peak needs 39 ticks of hold and about 50 of fall, so 200 ticks also show that
    // it stops at zero.
    for (int tick = 0; tick < 200; ++tick)
        meter.tick();
    EXPECT_EQ(meter.peak, 0.0f);
}

TEST_F(LevelMeter, DisabledMeterShowsNothing)
{
    juce::Component page;
    page.addAndMakeVisible(meter);
    // Only the parent is disabled: a JUCE component counts as disabled when a parent is.
    page.setEnabled(false);
    input = 1.0f;
    meter.tick();
    EXPECT_EQ(meter.level, 0.0f);
}

TEST_F(LevelMeter, ScaleIsRebuiltOnlyForANewSize)
{
    const auto image = meter.scaleImage;
    meter.setSize(300, 40);
    // setSize with an unchanged size doesn't call resized, so the test calls it directly.
    meter.resized();
    EXPECT_EQ(meter.scaleImage, image);
    meter.setSize(400, 40);
    EXPECT_NE(meter.scaleImage, image);
    EXPECT_EQ(meter.meterArea, juce::Rectangle<int>(8, 0, 384, 28));
}
} // namespace
