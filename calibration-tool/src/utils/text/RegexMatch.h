#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    Compiles the pattern once (ECMAScript grammar of the standard library) and returns a function that
    is true when a whole text, taken as UTF-8, matches it. An empty pattern gives an empty function,
    which callers treat as "matches everything". An invalid pattern throws std::regex_error.
*/
std::function<bool(const juce::String&)> make_regex_matcher(const juce::String& pattern);

/**
    True when the whole text matches the pattern, both taken as wide-character strings, with the
    Perl-compatible syntax of boost's regular expressions. The pattern is compiled on every call; an
    invalid one throws boost::regex_error. Used to match device names.
*/
bool matchesRegex(const juce::String& text, const juce::String& pattern);
