/*
 * Looks up the name of a result code in a constant table.
 */
#include "utils/text/ResultNames.h"

#include <array>

juce::String resultName(std::int32_t code)
{
    // The position is the code, so the order must stay. A name added at the end needs a larger
    // array size, and a size beyond the list would leave null pointers.
    static constexpr std::array<const char*, 14> names{
        "velumo_io::Result_kOk",
        "velumo_io::Result_kFailed",
        "velumo_io::Result_kOutOfMemory",
        "velumo_io::Result_kIndexOutOfRange",
        "velumo_io::Result_kParameterNull",
        "velumo_io::Result_kNotImplemented",
        "velumo_io::Result_kFileNotFound",
        "velumo_io::Result_kChannelOverlap",
        "velumo_io::Result_kParsingFailed",
        "velumo_io::Result_kTopologyNotSupported",
        "velumo_io::Result_kBufferTooSmall",
        "velumo_io::Result_kSamplerateNotSupported",
        "velumo_io::Result_kNoOfChannelsNotSupported",
        "velumo_io::Result_kNoErrors",
    };

    // Negative codes are rejected before the cast would turn them into huge indices.
    if (code < 0 || static_cast<std::size_t>(code) >= names.size())
        return {};
    return names[static_cast<std::size_t>(code)];
}
