// The magnitude design group's completion with a refused conversion: the box names the refusal in
// the job's own words, not only by its code, and no channel's filters stay marked as designed.
#include "dsp/measurement/VelumoDspManager.h"
#include "utils/tasks/TaskManager.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"
#include "utils/testsupport/TemporaryHome.h"

#include <gtest/gtest.h>

#include <memory>

TEST(OptimizationErrorReport, RefusedConversionIsNamedInTheBox)
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    {
        auto chain = std::make_unique<DspJobContext>();
        chain->document = new ovrin::OvrinDocument();
        chain->document->channels = 2u;
        for (std::uint32_t c = 0; c < 2; ++c)
            chain->document->getChannelFilters(c).valid = true;
        const auto document = chain->document;
        const auto task = TaskManager::getInstance()->addTask("MagnCorrFilterDesignJob", true);
        const juce::String reason = "Ch 2 : the mixed-phase FIR at 48000 Hz with a delay override of 6.00 ms "
                                    "has its main impulse at tap 1071";
        VelumoDspManager::getInstance()->onMagnCorrFilterDesignDone(
            static_cast<std::uint32_t>(task), chain.release(), {{1u, ovrintoolbox::FIR2FIIR_INVALID_INPUT}},
            juce::StringArray(reason));
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }, 10000));
        const auto box = dialogs.boxes().front();
        EXPECT_EQ(box.title, "Optimization errors");
        EXPECT_TRUE(box.text.startsWith("MagnCorrFilterDesignJob completed with errors: Ch 2 : "
                                        "FIR2FIIR_INVALID_INPUT"))
            << box.text;
        EXPECT_TRUE(box.text.contains(reason)) << box.text;
        EXPECT_FALSE(document->getChannelFilters(0).valid);
        EXPECT_FALSE(document->getChannelFilters(1).valid);
    }
    VelumoDspManager::getInstance(true);
    TaskManager::getInstance(true);
}
