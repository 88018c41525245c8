#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/**
    The arithmetic of chart axes, free of any component: grid steps, grid values and label texts.
    Every function ends for zero, negative, infinite and NaN inputs. Any thread.
*/
namespace axis
{
/** The no-label marker in a label list (the smallest normal float). */
constexpr float kNoLabel = 1.17549435e-38f;

/** A grid step with one significant digit: below 10 rounded down (floor), from 10 on rounded up.
    0, negative and non-finite steps give 0 (no grid). */
float niceNumber(float x);

/** A step below 1 cut to three significant digits (after its float representation noise); other
    steps unchanged. */
float truncateStep(float step);

/** Grid values of a linear axis: multiples of step from the one at or below lo up to hi, or when lo
    is negative, symmetric around 0 covering max(|lo|, |hi|). Empty for a step that is not positive
    or bounds that are not finite. */
std::vector<float> linearGrid(float step, float lo, float hi);

/** Grid values of a logarithmic axis: m · base^k (m = 1..9) from lo up to hi. When that gives two
    values or fewer, four evenly spaced values at fifths of the range are returned instead and
    fallback is set. Empty for lo <= 0 or bounds that are not finite. */
std::vector<float> logarithmicGrid(float lo, float hi, int base, bool& fallback);

/** Keeps the grid values that carry a label: m · 10^j (m of mantissas, j = 1..9) exactly, or all of
    them when keepAll is set; the others become kNoLabel. */
std::vector<float> labelValues(const std::vector<float>& grid, const std::vector<float>& mantissas,
                               bool keepAll);

/** The text of a float: 9 significant digits, trailing zeros dropped ("%.9g"). */
juce::String valueText(float value);

/** The number of leading characters that tell the neighbouring values apart (at least 4). Values
    whose texts are equal do not make it grow beyond their length. */
int labelCharacterCount(const std::vector<float>& values);

/** The label of a grid value. Horizontal axes with maxX >= 1 show thousands as "K" ("20K",
    "11.2K"); with maxX < 1 they show thousandths without trailing zeros ("0.6", "1.2"); vertical
    axes show the value. n characters are kept, never fewer than the integer digits. The no-label
    marker gives an empty text. */
juce::String formatAxisLabel(float value, bool horizontal, float maxX, int n);
} // namespace axis
