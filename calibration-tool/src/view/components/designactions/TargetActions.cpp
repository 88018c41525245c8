/*
 * Puts breakpoint targets onto the channels of the selected group. A target read from a text file
 * or computed from the measured spectra ends up in applyTarget, which trims its breakpoints, adds
 * two anchor points per channel and stores it under the document's lock. The group check comes
 * before a file is read or a spectrum is used, because later steps take the group's first channel
 * and its spectrum without testing again. Saving goes the other way and writes the stored target
 * of the first channel.
 */
#include "view/components/designactions/TargetActions.h"

#include "dsp/toolbox/ErrorCodes.h"
#include "dsp/toolbox/TargetCurve.h"
#include "model/records/TargetCompare.h"
#include "utils/alerts/DialogService.h"
#include "utils/features/FeatureHolder.h"
#include "utils/folders/AppFolders.h"
#include "utils/interpolation/Spline.h"
#include "utils/settings/SettingKeys.h"
#include "utils/settings/SettingsManager.h"
#include "view/components/designactions/TargetTextFile.h"
#include "view/windows/DesktopServices.h"

#include <map>
#include <memory>
#include <optional>

namespace designactions
{
namespace
{
using ovrintoolbox::targetBreakPointS;
using ovrintoolbox::targetParamS;

constexpr const char* readErrorTitle = "Read error";
constexpr const char* autoTargetTitle = "Auto Target";
constexpr const char* applyTitle = "Apply Target";

/** The pieces either side of a knot that decide a monotone cubic curve near x. */
constexpr int splineNeighbourhood = 4;

/** The level of a spectrum of count bins from 0 Hz to rate / 2 at frequency, on the monotone cubic
    curve through its bins (the curve the charts draw). */
float spectrumLevel(const ovrintoolbox::Vector<float>& spectrum, uint32_t rate, float frequency)
{
    // Fewer than two bins would make the bin spacing below divide by zero, and a zero rate would
    // make the spacing itself zero.
    if (spectrum.items == nullptr || spectrum.size < 2 || rate == 0)
        return 0.0f;
    // The last bin sits exactly at half the rate, hence size - 1: 1025 bins at 48000 Hz lie 24000
    // / 1024 = 23.4375 Hz apart.
    const double binHz = rate / 2.0 / (spectrum.size - 1);
    // With that spacing 1000 Hz gives 42.67, cut to bin 42, so bins 38 to 46 become knots. Near
    // either end the window is cut short, and a frequency past the last bin uses the last bins.
    const int centre = juce::jlimit(0, spectrum.size - 1, static_cast<int>(frequency / binHz));
    const int first = juce::jmax(0, centre - splineNeighbourhood);
    const int last = juce::jmin(spectrum.size - 1, centre + splineNeighbourhood);
    std::vector<std::pair<double, double>> knots;
    for (int i = first; i <= last; ++i)
        knots.emplace_back(i * binHz, spectrum.items[i]);
    Spline spline;
    spline.setPoints(knots);
    return spline.evaluate(frequency);
}

/** The first channel without measured results, if any. */
std::optional<uint32_t> channelWithoutResults(ovrin::OvrinDocument& document,
                                              const std::vector<uint32_t>& channels)
{
    for (const auto channel : channels)
    {
        const auto data = document.getChannelData(channel);
        // The same minimum of two bins as in spectrumLevel, so a channel that passes here has a
        // curve to read.
        if (data == nullptr || data->avgSpectrum.items == nullptr || data->avgSpectrum.size < 2)
            return channel;
    }
    return std::nullopt;
}

/** Refuses (with a box titled title) when there is no group or a channel lacks measured results. */
bool checkGroup(const DesignActionContext& context, const juce::String& title)
{
    // Callers use channels.front() and dereference the document once this has passed, so the empty
    // group has to be refused first.
    if (context.document == nullptr || context.channels.empty())
    {
        showWarning(title, "No channel group is selected.");
        return false;
    }
    if (const auto missing = channelWithoutResults(*context.document, context.channels))
    {
        showWarning(title, channelLabel(*context.document, *missing) +
                               " has no measured results; measure it before changing its target.");
        return false;
    }
    return true;
}

std::optional<targetParamS> storedTarget(ovrin::OvrinDocument& document, uint32_t channel)
{
    targetParamS target;
    if (!document.getChannelTarget(channel, target))
        return std::nullopt;
    return target;
}
} // namespace

float averageSpectrumLevel(ovrin::OvrinDocument& document, uint32_t channel, float frequencyHz)
{
    // The reference keeps the record alive while its bins are read. applyTarget already holds this
    // lock when it gets here, which works because a JUCE CriticalSection can be entered again by
    // the same thread.
    const auto data = document.getChannelData(channel);
    if (data == nullptr)
        return 0.0f;
    const juce::ScopedLock lock(document.mutex);
    return spectrumLevel(data->avgSpectrum, document.srPlay.get(), frequencyHz);
}

juce::File targetFolder()
{
    // Any value other than "projects", in whatever case, including none at all, selects the
    // targets folder.
    const auto kind = FeatureHolder::get(featurekey::targetFilesFolder, {}).toString();
    return getAppFolder(kind.equalsIgnoreCase("projects") ? AppFolder::projects : AppFolder::targets);
}

std::pair<double, double> displayFrequencyRange()
{
    auto& settings = SettingsManager::userSettings();
    return {settings.getDoubleValue(settingkeys::spectrumDisplayMinXFreqHz, 10.0),
            settings.getDoubleValue(settingkeys::spectrumDisplayMaxXFreqHz, 22050.0)};
}

void loadTargetFile(const DesignActionContext& context)
{
    const auto file = desktopServices().chooseFile("Load Target File...", targetFolder(), "*", false);
    if (file == juce::File() || !file.existsAsFile())
        return;
    parseTargetFile(context, file.getFullPathName());
}

bool parseTargetFile(const DesignActionContext& context, const juce::String& path)
{
    // juce::File expects an absolute path, so a relative one is turned away before the File is
    // made.
    if (path.isEmpty() || !juce::File::isAbsolutePath(path))
        return false;
    const juce::File file(path);
    if (!file.existsAsFile())
        return false;
    if (!checkGroup(context, readErrorTitle))
        return false;

    const auto [displayMin, displayMax] = displayFrequencyRange();
    auto result = TargetTextFile::read(file);
    if (result.failed())
    {
        showWarning(readErrorTitle, result.error);
        return false;
    }
    // Needs a successful read, because it uses the first and last breakpoint. Settings the file
    // lacks are based on the group's first channel, though the result goes to the whole group.
    const auto completed = TargetTextFile::complete(
        result, storedTarget(*context.document, context.channels.front()), displayMin, displayMax);
    if (completed.failed())
    {
        showWarning(readErrorTitle, completed.getErrorMessage());
        return false;
    }
    // applyTarget changes its argument, so it gets a copy.
    auto target = result.target;
    return applyTarget(context, target);
}

void saveTargetFile(const DesignActionContext& context)
{
    auto file = desktopServices().chooseFile("Save targets as...", targetFolder(), "*.txt", true);
    if (file == juce::File())
        return;
    // The extension is settled before the existence test, so the overwrite question names the file
    // really written: "curve.dat" becomes "curve.txt".
    file = file.withFileExtension(".txt");
    if (context.document == nullptr || context.channels.empty())
    {
        showWarning("Save Target", "No channel group is selected.");
        return;
    }
    const auto target = storedTarget(*context.document, context.channels.front());
    if (!target.has_value())
    {
        showWarning("Save Target",
                    channelLabel(*context.document, context.channels.front()) + " has no target to save.");
        return;
    }
    if (file.exists() &&
        !utility::dialogService().showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "Save targets as...",
                                                  "There's already a file called: " + file.getFullPathName() +
                                                      "\n\nAre you sure you want to overwrite it?"))
        return;
    const auto written = TargetTextFile::write(*target, file, TargetTextFile::defaultGenerator());
    if (written.failed())
        showWarning("Write error", written.getErrorMessage());
}

void loadAutoTarget(const DesignActionContext& context)
{
    if (!utility::dialogService().showOkCancelBox(juce::MessageBoxIconType::WarningIcon, autoTargetTitle,
                                                  "Loading auto target, this will reset the current target."))
        return;
    // Also guarantees that the records fetched below are not null and hold a spectrum.
    if (!checkGroup(context, autoTargetTitle))
        return;

    auto& document = *context.document;
    // The records stay referenced while the kernel reads their spectra.
    std::vector<ovrin::ChannelData::Ptr> held;
    // Both maps are keyed by position in the group, not by channel number: channels 4 and 5 become
    // keys 0 and 1, so key 0 is the group's first channel.
    std::map<unsigned, ovrintoolbox::Vector<float>*> spectra;
    std::map<unsigned, targetParamS*> targets;
    for (unsigned index = 0; index < context.channels.size(); ++index)
    {
        held.push_back(document.getChannelData(context.channels[index]));
        spectra[index] = &held.back()->avgSpectrum;
        targets[index] = nullptr;
    }
    const auto code =
        ovrintoolbox::createAutoTarget(&targets, &spectra, static_cast<int>(document.srPlay.get()), 0.0f);
    // Takes over every returned target before the result is judged, so the early return below
    // frees them too. It must outlive the use of first.
    std::vector<std::unique_ptr<targetParamS>> owned;
    for (auto& entry : targets)
        owned.emplace_back(entry.second);

    const auto first = targets.find(0);
    if (code != ovrintoolbox::OK || first == targets.end() || first->second == nullptr)
    {
        const auto* name = ovrintoolbox::errCodeName(code);
        showWarning(autoTargetTitle,
                    "The automatic target could not be computed from the measured spectra (" +
                        juce::String(name != nullptr ? name : "unknown error") + ", code " +
                        juce::String(static_cast<int>(code)) + "). The target is unchanged.");
        return;
    }
    auto target = *first->second;
    applyTarget(context, target);
}

juce::Result trimBreakpoints(std::vector<targetBreakPointS>& points, uint32_t playbackRate,
                             double displayMinHz, double displayMaxHz)
{
    // Integer division, so an odd rate rounds down: 44101 gives 22050.
    const auto half = static_cast<double>(playbackRate / 2);
    if (!points.empty() && points.back().freq > half)
    {
        std::optional<float> removedGain;
        // Walking down from the end leaves removedGain with the gain of the lowest removed point.
        // The first point stays, so back() remains valid.
        while (points.size() > 1 && points.back().freq > half)
        {
            removedGain = points.back().gain;
            points.pop_back();
        }
        // The point that continues the curve towards the display's top never goes above half the rate.
        const double top = juce::jmin(displayMaxHz, half);
        // At 48000 Hz with a display top of 22050, the points 20, 1000, 26000 and 30000 Hz lose
        // the last two. 22050 - 1000 exceeds 400, so a point at 11525 Hz with the gain from 26000
        // Hz is added.
        if (removedGain.has_value() && top - points.back().freq > 400.0)
            points.push_back({static_cast<float>((top + points.back().freq) / 2.0), *removedGain});
    }
    // With a display minimum of 10 Hz the limit is 15 Hz: 5, 12 and 14 Hz lose only the 5, since
    // two points must remain.
    while (points.size() > 2 && points.front().freq < displayMinHz + 5.0)
        points.erase(points.begin());

    // An empty list skips both trims and is refused here.
    if (points.size() < 2 || points.back().freq > half)
        return juce::Result::fail(
            "The target keeps fewer than two breakpoints up to half the project's sample "
            "rate (" +
            TargetTextFile::formatNumber(half) + " Hz).");
    return juce::Result::ok();
}

bool applyTarget(const DesignActionContext& context, targetParamS& target)
{
    if (!checkGroup(context, applyTitle))
        return false;
    auto& document = *context.document;
    // Trimming happens once, before the loop, so the channels share the same breakpoints and
    // differ only in their anchor levels.
    const auto [displayMin, displayMax] = displayFrequencyRange();
    const auto trimmed =
        trimBreakpoints(target.tgtBreakPoints, document.srPlay.get(), displayMin, displayMax);
    if (trimmed.failed())
    {
        showWarning(applyTitle, trimmed.getErrorMessage());
        return false;
    }

    const auto levelAt = [&](uint32_t channel, float frequency)
    {
        return context.levelAt ? context.levelAt(channel, frequency)
                               : averageSpectrumLevel(document, channel, frequency);
    };

    {
        // Held over the whole loop, so code taking the same lock never sees the group half
        // updated, nor a new target beside filters still marked valid.
        const juce::ScopedLock lock(document.mutex);
        for (const auto channel : context.channels)
        {
            auto& anchored = target.tgtBreakPoints2;
            // The same target object serves each channel in turn, so the previous channel's
            // anchors must go. Afterwards the caller's target holds those of the last channel.
            anchored.clear();
            // Limits of 20 and 20000 Hz around breakpoints at 100, 1000 and 5000 Hz give five
            // points, the outer two at this channel's own spectrum level.
            anchored.push_back({target.lowLimitHz, levelAt(channel, target.lowLimitHz)});
            anchored.insert(anchored.end(), target.tgtBreakPoints.begin(), target.tgtBreakPoints.end());
            anchored.push_back({target.highLimitHz, levelAt(channel, target.highLimitHz)});

            // Compared once the anchors are in, so the test sees the target as it would be stored.
            // An equal one is skipped and its filters keep their state.
            const auto stored = storedTarget(document, channel);
            if (stored.has_value() && ovrin::isSameTarget(*stored, target))
                continue;
            document.setChannelTarget(channel, target);
            document.getChannelFilters(channel).valid = false;
        }
    }
    // Called after the lock is released, and also when no channel needed a change.
    if (context.targetsApplied)
        context.targetsApplied();
    return true;
}
} // namespace designactions
