#pragma once

#include "dsp/toolbox/ToolboxTypes.h"
#include "view/components/designactions/DesignActionContext.h"

#include <juce_core/juce_core.h>

/**
    The target actions of the filter-design page: load a target text file, save the group's target to
    one, compute the automatic target, and apply a target to every channel of the selected group.
    Message thread; the document's lock guards the stores. Every refusal shows a warning box and leaves
    the document unchanged; a cancelled chooser or question changes nothing and shows nothing.
*/
namespace designactions
{
/** The folder the target file choosers open in: the "Targets" folder, or the projects folder when the
    feature TargetFolderKind says "projects". */
juce::File targetFolder();

/** "Load Target File...": chooses a file and reads it (parseTargetFile). */
void loadTargetFile(const DesignActionContext& context);

/** "Save targets as...": writes the target of the group's first channel into a ".txt" file. */
void saveTargetFile(const DesignActionContext& context);

/** "Auto Target": asks, computes the automatic target of the group from the channels' averaged
    spectra and applies the first channel's result to the group. */
void loadAutoTarget(const DesignActionContext& context);

/** Reads the target text file at path and applies it; false (with a "Read error" box, or silently
    for an empty, missing or folder path) when nothing was applied. */
bool parseTargetFile(const DesignActionContext& context, const juce::String& path);

/** Normalises target's breakpoints in place (trimBreakpoints) and stores it, with its anchor points
    on each channel's averaged spectrum, for every channel of the group whose stored target differs;
    those channels' filters become out of date. Refuses (box, false) when the group has no channels,
    a channel has no measured results, or the trims leave no usable target. */
bool applyTarget(const DesignActionContext& context, ovrintoolbox::targetParamS& target);

/**
    The breakpoint trims before a target is applied, in place:
    - above half = playbackRate / 2: breakpoints above it are removed from the end, never the first;
      when some were removed and the top of the display range (at most half) lies more than 400 Hz
      above the new last breakpoint, a breakpoint halfway between them is appended with the gain of
      the lowest removed one;
    - below displayMinHz + 5 Hz: breakpoints are removed from the start while more than two remain.
    Fails, leaving points as trimmed, when fewer than two breakpoints remain or one lies above half.
*/
juce::Result trimBreakpoints(std::vector<ovrintoolbox::targetBreakPointS>& points, uint32_t playbackRate,
                             double displayMinHz, double displayMaxHz);

/** The level (dB) of a channel's averaged spectrum at a frequency, on the monotone cubic curve through
    its bins; 0 without results. What applyTarget uses when the page passes no level function. */
float averageSpectrumLevel(ovrin::OvrinDocument& document, uint32_t channel, float frequencyHz);

/** The spectrum display's frequency range from the settings (10 and 22050 Hz by default). */
std::pair<double, double> displayFrequencyRange();
} // namespace designactions
