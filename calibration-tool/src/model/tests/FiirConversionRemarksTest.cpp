// The notice about FIIR conversions that depart from their FIR filters more than usual: one line per
// remarked filter that goes out, with its channel, rate, kind, departure, where, and the device's
// sections and taps; filters of other rates and remarks without a filter are not named.
#include "model/FiirConversionRemarks.h"

#include "ProjectFixtures.h"

#include <gtest/gtest.h>

namespace
{
using Remark = ovrin::FiltersForSampleRate::FiirConversionRemark;

/** Three channels with both FIIR filters at 48000 and 96000 Hz; channel 2's mixed-phase filter at
    48000 Hz and channel 1's minimum-phase filter at 96000 Hz carry remarks, and channel 3 has a
    remark at 44100 Hz without a filter. */
ovrin::OvrinDocument::Ptr remarkedProject()
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->channels = 3u;
    for (std::uint32_t c = 0; c < 3; ++c)
        for (const std::uint32_t rate : {48000u, 96000u})
        {
            auto& filters = document->getChannelFilters(c);
            filters.setMixedPhaseFIIR(rate, projecttest::makeFiir({1.0f, 0.5f}, {{0.1f, 0.2f, 0.3f, 0.4f}}));
            filters.setMinPhaseFIIR(rate, projecttest::makeFiir({1.0f}, {{0.1f, 0.2f, 0.3f, 0.4f}}));
        }
    document->getChannelFilters(1).forRate(48000).mixedPhaseFIIRRemark = Remark{1.84, 120.4, 10, 1000};
    document->getChannelFilters(0).forRate(96000).minPhaseFIIRRemark = Remark{2.36, 53.0, 8, 2000};
    document->getChannelFilters(2).forRate(44100).mixedPhaseFIIRRemark = Remark{3.0, 40.0, 8, 1000};
    return document;
}

TEST(FiirConversionRemarks, NameEachRemarkedFilterThatGoesOut)
{
    const auto document = remarkedProject();
    const juce::String at48 = "Channel 2 at 48000 Hz (mixed phase): 1.8 dB at 120 Hz, with the device's 10 "
                              "IIR sections and 1000 FIR taps";
    const juce::String at96 =
        "Channel 1 at 96000 Hz (minimum phase): 2.4 dB at 53 Hz, with the device's 8 IIR "
        "sections and 2000 FIR taps";
    struct Case
    {
        std::vector<std::uint32_t> rates;
        juce::StringArray lines;
    };
    const Case cases[] = {
        {{48000}, juce::StringArray(at48)},
        {{44100, 48000}, juce::StringArray(at48)},
        // 192 kHz goes out with the filters designed at 96 kHz; the lines go by channel.
        {{48000, 192000}, juce::StringArray(at96, at48)},
        {{96000, 192000}, juce::StringArray(at96)},
        {{88200}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.rates));
        EXPECT_EQ(ovrin::listFiirConversionRemarks(*document, c.rates), c.lines);
        const auto notice = ovrin::describeFiirConversionRemarks(*document, c.rates);
        if (c.lines.isEmpty())
            EXPECT_TRUE(notice.isEmpty()) << notice;
        else
            EXPECT_EQ(
                notice,
                "These FIIR filters depart from their FIR filters more than usual: they are as close "
                "as the device's IIR sections and FIR taps allow, and another design gives the same.\n" +
                    c.lines.joinIntoString("\n") + "\nThey go out as they are.");
    }
}

TEST(FiirConversionRemarks, AProjectWithoutRemarksHasNoNotice)
{
    const auto document = remarkedProject();
    document->getChannelFilters(1).forRate(48000).mixedPhaseFIIRRemark.reset();
    document->getChannelFilters(0).forRate(96000).minPhaseFIIRRemark.reset();
    EXPECT_TRUE(ovrin::describeFiirConversionRemarks(*document, {44100, 48000, 96000}).isEmpty());
}
} // namespace
