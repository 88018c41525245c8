/*
 * Chooses steps and grid positions for chart axes and turns values into short labels. The grid
 * functions return positions, labelValues blanks those that carry no text, labelCharacterCount
 * finds how many characters keep neighbouring labels apart, and formatAxisLabel takes such a count
 * as n. The functions keep no state between calls.
 */
#include "view/charts/AxisMaths.h"

#include <cmath>
#include <cstdio>

namespace axis
{
namespace
{
constexpr size_t kMaxGridValues = 200003; // 2 · 100001 + 1, the linear grid's own bound

juce::String textOf(double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.9g", value);
    return buffer;
}

/** How many characters come before the decimal point (sign included); the whole text when there is
    none or the text uses an exponent. */
int integerPartLength(const juce::String& text)
{
    if (text.containsAnyOf("eE"))
        return text.length();
    const auto dot = text.indexOfChar('.');
    return dot < 0 ? text.length() : dot;
}

/** The value's text in n characters, rounded rather than cut (0.79999995 reads 0.80, not 0.79),
    never losing integer digits; a text that fits stays whole. */
juce::String fit(double value, int n)
{
    const auto text = textOf(value);
    if (text.length() <= n || text.containsAnyOf("eE"))
        return text;
    // One character goes to the point: 0.79999995 in 4 leaves 4 - 1 - 1 = 2 decimals, while
    // 12345.6 in 4 leaves none and reads 12346.
    const auto decimals = juce::jmax(0, n - integerPartLength(text) - 1);
    char buffer[400];
    std::snprintf(buffer, sizeof(buffer), "%.*f", decimals, value);
    return buffer;
}
} // namespace

// Rounds to one leading digit, down below 10 and up from there: 3.7 gives 3 and 234 gives 300.
// Values below 1 are scaled first: 0.0234 becomes 2340, then 3000, then 0.03.
float niceNumber(float x)
{
    if (!(x > 0.0f) || !std::isfinite(x))
        return 0.0f;
    if (x < 1.0f)
        return niceNumber(x * 100000.0f) / 100000.0f;
    if (x < 10.0f)
        return std::floor(x);
    double value = x;
    double factor = 1.0;
    while (value >= 10.0)
    {
        value /= 10.0;
        factor *= 10.0;
    }
    return static_cast<float>(factor * std::ceil(value));
}

float truncateStep(float step)
{
    if (!(step > 0.0f) || step >= 1.0f || !std::isfinite(step))
        return step;
    // p brings the first significant digit before the point, and two more digits are kept:
    // 0.012345 has p = 100, is cut at 123 and gives 0.0123.
    double p = 1.0;
    while (step * p < 1.0)
        p *= 10.0;
    // The float step carries representation noise (0.0002f is 0.000199999995): cut after it.
    return static_cast<float>(std::trunc(step * p * 100.0 + 1.0e-3) / 100.0 / p);
}

std::vector<float> linearGrid(float step, float lo, float hi)
{
    std::vector<float> values;
    if (!(step > 0.0f) || !std::isfinite(step) || !std::isfinite(lo) || !std::isfinite(hi))
        return values;
    const double a = lo >= 0.0f ? std::fabs(lo) : std::max(std::fabs(lo), std::fabs(hi));
    int64_t n = 0;
    // Finds the largest n whose n steps stay below a. The division gives it directly, the loop
    // below makes up for rounding, and the cap bounds the work.
    if (a > step)
        n = std::min<int64_t>(static_cast<int64_t>(std::ceil(a / step)) - 1, 100001);
    while (n < 100001 && a > (n + 1) * static_cast<double>(step))
        ++n;
    if (lo >= 0.0f)
    {
        // With step 0.5, lo 1.2 and hi 2.2, n is 2 and the values are 1, 1.5 and 2: the first may
        // lie below lo.
        for (int64_t i = n; values.size() < kMaxGridValues; ++i)
        {
            const auto v = static_cast<float>(i * static_cast<double>(step));
            if (v > hi)
                break;
            values.push_back(v);
        }
    }
    else
    {
        // Symmetric about zero: step 1, lo -1 and hi 2.5 give n = 2 and the values -2 to 2.
        for (int64_t i = -n; i <= n; ++i)
            values.push_back(static_cast<float>(i * static_cast<double>(step)));
    }
    return values;
}

std::vector<float> logarithmicGrid(float lo, float hi, int base, bool& fallback)
{
    std::vector<float> values;
    fallback = false;
    if (!(lo > 0.0f) || !std::isfinite(lo) || !std::isfinite(hi) || base < 2)
        return values;
    // Starts at the power at or below lo: for lo = 20 and base 10, k is 1, and 10 is skipped by
    // the test against lo.
    for (auto k = static_cast<int64_t>(std::floor(std::log(lo) / std::log(base))); k <= 100000; ++k)
    {
        const double decade = std::pow(static_cast<double>(base), static_cast<double>(k));
        for (int m = 1; m <= 9; ++m)
        {
            const auto v = static_cast<float>(decade * m);
            if (v > hi)
            {
                // Too few lines were found: in base 10, 21 to 26 holds none, so the range is split
                // in five and gives 22, 23, 24 and 25.
                if (values.size() <= 2)
                {
                    values.clear();
                    for (int i = 1; i <= 4; ++i)
                        values.push_back(lo + static_cast<float>(i) * (hi - lo) / 5.0f);
                    fallback = true;
                }
                return values;
            }
            if (v >= lo)
                values.push_back(v);
        }
    }
    return values;
}

std::vector<float> labelValues(const std::vector<float>& grid, const std::vector<float>& mantissas,
                               bool keepAll)
{
    std::vector<float> labels;
    labels.reserve(grid.size());
    for (const auto v : grid)
    {
        bool labelled = keepAll;
        // The powers run from 10 upwards, so a mantissa of 2 labels 20 and 200 but not 2.
        for (size_t i = 0; !labelled && i < mantissas.size(); ++i)
            for (int j = 1; j <= 9 && !labelled; ++j)
                labelled = v == static_cast<float>(std::pow(10.0, j) * mantissas[i]);
        labels.push_back(labelled ? v : kNoLabel);
    }
    return labels;
}

juce::String valueText(float value)
{
    return textOf(value);
}

int labelCharacterCount(const std::vector<float>& values)
{
    juce::StringArray texts;
    for (const auto v : values)
        texts.add(valueText(std::fabs(v)));
    int n = 4;
    // Grows n while neighbours share their first n characters and one is longer: 10000 and 10005
    // agree in 4, so n becomes 5.
    for (bool grew = true; grew;)
    {
        grew = false;
        for (int i = 1; i < texts.size(); ++i)
        {
            const auto longer = juce::jmax(texts[i - 1].length(), texts[i].length());
            if (n < longer && texts[i - 1].substring(0, n).equalsIgnoreCase(texts[i].substring(0, n)))
            {
                ++n;
                grew = true;
                break;
            }
        }
    }
    return n;
}

juce::String formatAxisLabel(float value, bool horizontal, float maxX, int n)
{
    if (value == kNoLabel)
        return {};
    if (!horizontal)
    {
        // The extra character is for the minus sign.
        return fit(value, value < 0.0f ? n + 1 : n);
    }
    if (maxX < 1.0f)
    {
        // Within 0.01 of a whole number of thousandths (on either side) the label is that number.
        float v = value * 1000.0f;
        if (std::fabs(v - std::round(v)) < 0.01f)
            v = std::round(v);
        auto label = fit(v, n);
        // Zeros are trimmed only when there is a point, so 12.50 reads 12.5 while 100 stays 100.
        if (label.containsChar('.') && !label.containsAnyOf("eE"))
            label = label.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
        return label;
    }
    const auto text = valueText(value);
    juce::String label;
    // For example, 12500 with n = 4 has five integer digits and becomes 12.5K.
    if (integerPartLength(text) > n && std::fabs(value) >= 1000.0f)
    {
        // The value does not fit its character count: show it in thousands instead of cutting digits.
        label = fit(static_cast<double>(value) / 1000.0, n) + "K";
    }
    else
    {
        label = text.substring(0, n);
        // Whole thousands ("^([0-9]*)([0]{3}$)"): digits only, ending in three zeros.
        if (label.length() >= 3 && label.containsOnly("0123456789") && label.endsWith("000"))
            label = juce::String(static_cast<int64_t>(value / 1000.0f)) + "K";
    }
    // Cutting 100.5 to four characters leaves a bare point at the end.
    return label.trimCharactersAtEnd(".");
}
} // namespace axis
