// A project file keeps the FIR and FIIR filters, not what their conversion found: after a save and the
// user's load, the remarks of conversions as close as the device allows are worked out again from them, the
// same lines as the conversion gave, and none for filters that stand.
#include "JobTestSupport.h"
#include "ReferenceData.h"
#include "SubwooferFir.h"

#include "dsp/jobs/FIRtoFIIRJobs.h"
#include "dsp/jobs/ProjectLoad.h"
#include "dsp/toolbox/ToolboxAlloc.h"
#include "model/FiirConversionRemarks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace ovrintoolbox;

namespace
{
constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t channel = 1;

class StoredFiirRemarks : public jobtest::JobFixture
{
protected:
    /** A project at 48 kHz on a device of the given sections with fir as both FIRs of one channel,
        a delay and a gain override in the filters and a target from 15 Hz. */
    ovrin::OvrinDocument::Ptr projectFor(int sections, const std::vector<float>& fir)
    {
        ovrin::OvrinDocument::Ptr project = new ovrin::OvrinDocument();
        project->srPlay = 44100u; // no quick validation after the conversion
        project->channels = 2u;
        juce::StringPairArray layout;
        layout.set("NbrOfFIRTaps", "1000");
        layout.set("NbrOfIIRSections", juce::String(sections));
        project->topology["FIIR"] = {{rate, layout}};
        project->gainDelayInFilter = true;
        auto* data = new ovrin::ChannelData();
        data->delayOverride_ms = 2.0f;
        data->gainOverride_dB = -3.0f;
        project->setChannelData(data, channel);
        targetParamS target;
        target.lowLimitHz = 15.0f;
        target.highLimitHz = 20000.0f;
        project->setChannelTarget(channel, target);
        auto* taps = static_cast<float*>(otb_alloc(fir.size() * sizeof(float)));
        std::copy(fir.begin(), fir.end(), taps);
        project->getChannelFilters(channel).setMixedPhaseFIR(rate, taps, static_cast<int32_t>(fir.size()));
        const Vector<float> minTaps{static_cast<int32_t>(fir.size()), const_cast<float*>(fir.data())};
        project->getChannelFilters(channel).setMinPhaseFIR(rate, &minTaps);
        return project;
    }

    /** Both conversions of the channel through the jobs. */
    void convert(const ovrin::OvrinDocument::Ptr& project)
    {
        auto* manager = DspJobManager::getInstance();
        bool done = false;
        DspJobErrors errors;
        const auto id = manager->createTask("conversion");
        manager->startReportingGroup(
            id, nullptr,
            [&](std::uint32_t, void*, const DspJobErrors& e, const juce::StringArray&)
            {
                errors = e;
                done = true;
            },
            2);
        manager->addJob(new FIRtoFIIRMixedPhaseJob(id, channel, project, rate), true);
        manager->addJob(new FIRtoFIIRMinPhaseJob(id, channel, project, rate), true);
        ASSERT_TRUE(testsupport::runMessageLoopUntil([&] { return done; }, 600000));
        ASSERT_TRUE(errors.empty()) << formatJobErrors(errors);
    }

    juce::File file = home.getFolder().getChildFile("remarks.oprj");
};

TEST_F(StoredFiirRemarks, LoadedProjectTellsTheSameDeparturesAsItsConversions)
{
    struct Case
    {
        const char* name;
        int sections;
        std::vector<float> fir;
        int remarks;
    };
    // A subwoofer's FIR whose band below 40 Hz lies in its tail, which 4 sections follow only in
    // part: both conversions as close as the device allows. A full-range FIR on 30 sections: none
    // departs more than usual.
    for (const auto& c : {Case{"subwoofer, 4 sections", 4, subwooferfir::make({}), 2},
                          Case{"full range, 30 sections", 30, loadF32("mixed_phase_fir_48k.f32"), 0}})
    {
        SCOPED_TRACE(c.name);
        const auto project = projectFor(c.sections, c.fir);
        ASSERT_NO_FATAL_FAILURE(convert(project));
        const auto told = ovrin::listFiirConversionRemarks(*project, {rate});
        std::cout << "[ figures  ] " << c.name << ": " << told.joinIntoString("; ") << "\n";
        ASSERT_EQ(told.size(), c.remarks);

        ASSERT_TRUE(project->saveDocument(file, nullptr).wasOk());
        ovrin::OvrinDocument::Ptr loaded = new ovrin::OvrinDocument();
        ASSERT_TRUE(loadProjectFile(*loaded, file, nullptr).wasOk());
        EXPECT_EQ(ovrin::listFiirConversionRemarks(*loaded, {rate}).joinIntoString("\n"),
                  told.joinIntoString("\n"));
        // The filters themselves are the stored ones, and the project is as saved.
        const auto& record = loaded->getChannelFilters(channel).forRate(rate);
        EXPECT_NE(record.mixedPhaseFIIR, nullptr);
        EXPECT_NE(record.minPhaseFIIR, nullptr);
        EXPECT_FALSE(loaded->isModified());
    }
}
} // namespace
