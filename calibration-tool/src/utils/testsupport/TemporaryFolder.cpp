/*
 * Creates a uniquely named folder through mkdtemp and reports failure as an exception.
 */
#include "utils/testsupport/TemporaryFolder.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testsupport
{
juce::File createTemporaryFolder(const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                       .getChildFile(prefix + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp replaces the six X characters inside pattern itself, so afterwards pattern holds the
    // real name.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    return juce::File(pattern);
}
} // namespace testsupport
