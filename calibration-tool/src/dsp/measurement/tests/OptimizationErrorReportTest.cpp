// The magnitude design group's completion with a refused conversion: the box names the refusal in
// the job's own words, not only by its code, names the channels whose filters were made and says
// that none of them goes out; no channel's filters stay marked as designed.
#include "dsp/jobs/DspJobManager.h"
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
        // What the user can still do: the channel that converted well is named, and why none of it
        // goes out, before the refusals, which may be more than the box shows.
        EXPECT_TRUE(box.text.contains("FIR2FIIR_INVALID_INPUT\nThe filters of Channel 1 were made, but no "
                                      "filters of this design can be exported until every channel's are: a "
                                      "filter set goes to the device whole. The filter sets already on the "
                                      "device stay as they are.\n" +
                                      reason))
            << box.text;
        EXPECT_FALSE(document->getChannelFilters(0).valid);
        EXPECT_FALSE(document->getChannelFilters(1).valid);
    }
    VelumoDspManager::getInstance(true);
    TaskManager::getInstance(true);
}

// A design that succeeded with conversions as close as the device allows: the box lists them before
// anything goes out, and the filters are marked as designed.
TEST(OptimizationErrorReport, ConversionsAsCloseAsTheDeviceAllowsAreListedInABox)
{
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryHome home;
    testsupport::ScriptedDialogs dialogs;
    {
        auto chain = std::make_unique<DspJobContext>();
        chain->document = new ovrin::OvrinDocument();
        chain->document->channels = 2u;
        chain->document->filterSampleRates = std::vector<std::uint32_t>{48000};
        auto* filter = fiirCreate();
        const float taps[] = {1.0f, 0.5f};
        ASSERT_TRUE(fiirSetFIR(filter, taps, 2));
        ASSERT_TRUE(fiirAddSection(filter, 0.1f, 0.2f, 0.3f, 0.4f));
        ASSERT_TRUE(fiirPrepareSections(filter));
        auto& filters = chain->document->getChannelFilters(1);
        filters.setMixedPhaseFIIR(48000, filter);
        filters.forRate(48000).mixedPhaseFIIRRemark =
            ovrin::FiltersForSampleRate::FiirConversionRemark{2.04, 185.0, 10, 1000};
        const auto document = chain->document;
        const auto task = TaskManager::getInstance()->addTask("MagnCorrFilterDesignJob", true);
        VelumoDspManager::getInstance()->onMagnCorrFilterDesignDone(static_cast<std::uint32_t>(task),
                                                                    chain.release(), {}, {});
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return !dialogs.boxes().empty(); }, 10000));
        const auto box = dialogs.boxes().front();
        EXPECT_EQ(box.title, "Filters as close as the device allows");
        EXPECT_TRUE(box.text.contains("\nChannel 2 at 48000 Hz (mixed phase): 2.0 dB at 185 Hz, with the "
                                      "device's 10 IIR sections and 1000 FIR taps\n"))
            << box.text;
        EXPECT_TRUE(document->getChannelFilters(0).valid);
        EXPECT_TRUE(document->getChannelFilters(1).valid);
        testsupport::runMessageLoopUntil([] { return DspJobManager::getInstance()->getBusyCount() == 0; },
                                         60000);
    }
    DspJobManager::getInstance(true);
    VelumoDspManager::getInstance(true);
    TaskManager::getInstance(true);
}
