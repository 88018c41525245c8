#pragma once

#include "model/OvrinDocument.h"
#include "model/tests/ProjectFixtures.h"
#include "view/windows/DesktopServices.h"

#include <deque>
#include <vector>

namespace designactionstest
{
/** A file chooser that answers from a script (cancel when it is empty) and records what it was
    asked. Installs itself for its lifetime. */
class ScriptedChooser : public DesktopServices
{
public:
    struct Request
    {
        juce::String title;
        juce::File initial;
        juce::String pattern;
        bool forSaving;
    };

    juce::File chooseFile(const juce::String& title, const juce::File& initial, const juce::String& pattern,
                          bool forSaving) override
    {
        requests.push_back({title, initial, pattern, forSaving});
        if (answers.empty())
            return {};
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<juce::File> answers;
    std::vector<Request> requests;

private:
    ScopedDesktopServices installation{*this};
};

/** A document of count channels, each with a flat averaged spectrum of 24001 bins at level dB,
    results, a name and no target; playback at 48000 Hz. */
inline ovrin::OvrinDocument::Ptr makeDocument(uint32_t count, float level = -6.0f)
{
    ovrin::OvrinDocument::Ptr document(new ovrin::OvrinDocument());
    document->srPlay = 48000;
    document->channels = count;
    for (uint32_t ch = 0; ch < count; ++ch)
    {
        auto* data = new ovrin::ChannelData();
        std::vector<float> flat(24001, level);
        ovrintoolbox::assignVector(data->avgSpectrum, flat.data(), static_cast<int32_t>(flat.size()));
        data->gainCorrection_dB = -1.5f - static_cast<float>(ch);
        data->delayCorrection_ms = 0.25f * static_cast<float>(ch + 1);
        document->setChannelData(data, ch);
        document->setChannelMapping(ch, ch, "Speaker " + juce::String(ch + 1));
        document->getChannelFilters(ch).valid = true;
    }
    document->setModified(false);
    return document;
}

/** A target with the given breakpoints, limits and crossovers. */
inline ovrintoolbox::targetParamS makeTarget(std::vector<ovrintoolbox::targetBreakPointS> points)
{
    ovrintoolbox::targetParamS target;
    target.tgtBreakPoints = std::move(points);
    target.f_HP = 40.0f;
    target.f_LP = 16000.0f;
    target.HPorder = 4;
    target.LPorder = 2;
    target.lowLimitHz = 20.0f;
    target.highLimitHz = 20000.0f;
    return target;
}
} // namespace designactionstest
