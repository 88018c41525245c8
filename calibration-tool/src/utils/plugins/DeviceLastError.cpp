/*
 * Fetches a device's error text in one reading, or two when the first buffer is too small, and
 * decodes it as UTF-8.
 */
#include "utils/plugins/DeviceLastError.h"

#include <velumo_io/LastErrorText.h>
#include <velumo_io/TextBuffer.h>

#include <vector>

namespace
{
bool holdsText(velumo_io::EResult result)
{
    // A too-small buffer counts too: it holds the cut beginning of the text.
    return result == velumo_io::Result_kOk || result == velumo_io::Result_kBufferTooSmall;
}

juce::String textOf(const char* buffer, std::size_t size)
{
    return juce::String::fromUTF8(velumo_io::textFromBuffer(buffer, size).c_str());
}
} // namespace

juce::String readDeviceLastError(const velumo_io::Device& device)
{
    char first[firstLastErrorBytes] = {};
    const auto result = device.getLastErrorMessage(first, firstLastErrorBytes);
    if (result != velumo_io::Result_kBufferTooSmall)
        return holdsText(result) ? textOf(first, firstLastErrorBytes) : juce::String();

    std::vector<char> whole(velumo_io::LastErrorText::longestText + 1, '\0');
    const auto again = device.getLastErrorMessage(whole.data(), unsigned(whole.size()));
    const auto text = holdsText(again) ? textOf(whole.data(), whole.size()) : juce::String();
    // The second reading leaves first untouched, so its cut text still serves when that reading
    // fails or comes back empty.
    return text.isNotEmpty() ? text : textOf(first, firstLastErrorBytes);
}
