/*
 * Gathers one channel's responses from the measurement positions into parallel vectors and can
 * produce time-aligned copies of them. The constructor fixes the common length that the copies
 * later use, and the caller decides whether skipped positions matter. The settings helpers at the
 * end read the user settings anew at each call.
 */
#include "dsp/jobs/ChannelResponses.h"

#include "dsp/jobs/TimeAlignment.h"

#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"

#include <algorithm>
#include <new>

ChannelResponses::ChannelResponses(const ovrin::OvrinDocument& document, std::uint32_t channel)
{
    const juce::ScopedLock lock(document.mutex);
    for (const auto& [id, measurement] : document.measurements)
    {
        if (measurement == nullptr)
        {
            ++missing;
            continue;
        }
        const auto found = measurement->channels.find(channel);
        if (found == measurement->channels.end() || found->second == nullptr ||
            found->second->impresp.items == nullptr || found->second->impresp.size < 1)
        {
            ++missing;
            continue;
        }
        auto& record = *found->second;
        // The first usable response sets the length and later ones can only shorten it: sizes
        // 9600, 9500 and 9600 give 9500.
        length = imps.empty() ? record.impresp.size : std::min(length, record.impresp.size);
        imps.push_back(record.impresp.items);
        records.push_back(&record);
        ids.push_back(id);
        // This reference keeps the measurement alive, and the raw pointers stored above depend on
        // it. The four vectors grow together, so one index addresses the same position in each.
        positions.push_back(measurement);
    }
}

ovrintoolbox::ERR_CODE ChannelResponses::alignedCopies(int fs, bool isSubwoofer,
                                                       std::vector<std::vector<float>>& aligned) const
{
    aligned.clear();
    try
    {
        aligned.reserve(imps.size());
        for (const float* imp : imps)
            aligned.emplace_back(imp, imp + length);
    }
    catch (const std::bad_alloc&)
    {
        aligned.clear();
        return ovrintoolbox::TIMEALIGN_MEM_ALLOC_ERR;
    }
    // A single response has nothing to be aligned with, and an empty set gives an empty result;
    // both count as success.
    if (aligned.size() < 2)
        return ovrintoolbox::OK;
    // The shifts are needed only for the call; the caller gets just the shifted samples.
    std::vector<int> shifts;
    return timeAlignResponses(aligned, length, fs, isSubwoofer, shifts);
}

namespace jobsettings
{
double real(const juce::String& key, double defaultValue)
{
    return SettingsManager::userSettings().getDoubleValue(key, defaultValue);
}

bool flag(const juce::String& key, bool defaultValue)
{
    return SettingsManager::userSettings().getBoolValue(key, defaultValue);
}

bool dataDump()
{
    return flag(settingkeys::dataDump, false);
}
} // namespace jobsettings
