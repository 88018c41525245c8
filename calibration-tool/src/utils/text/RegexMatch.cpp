#include "utils/text/RegexMatch.h"

#include <boost/regex.hpp>

// GCC 12 reports a false "may be used uninitialized" inside libstdc++'s regex compiler when the
// sanitizers are on (clang has no such warning and would warn about the unknown name).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>

std::function<bool(const juce::String&)> make_regex_matcher(const juce::String& pattern)
{
    if (pattern.isEmpty())
        return {};

    auto compiled = std::make_shared<const std::regex>(pattern.toStdString(), std::regex::ECMAScript);
    return [compiled](const juce::String& text)
    {
        return std::regex_match(text.toStdString(), *compiled);
    };
}

bool matchesRegex(const juce::String& text, const juce::String& pattern)
{
    const boost::wregex expression(std::wstring(pattern.toWideCharPointer()));
    return boost::regex_match(std::wstring(text.toWideCharPointer()), expression);
}
