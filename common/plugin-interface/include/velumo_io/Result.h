#pragma once

#include <cstdint>

namespace velumo_io
{

/** Result code of every device operation that can fail. A 32-bit value on both sides of the
    plug-in boundary; the numbers are part of the interface and never change. */
enum EResult : std::int32_t
{
    Result_kOk = 0,
    Result_kFailed = 1,
    Result_kOutOfMemory = 2,
    Result_kIndexOutOfRange = 3,
    Result_kParameterNull = 4,
    Result_kNotImplemented = 5,
    Result_kFileNotFound = 6,
    Result_kChannelOverlap = 7,
    Result_kParsingFailed = 8,
    Result_kTopologyNotSupported = 9,
    Result_kBufferTooSmall = 10,
    Result_kSamplerateNotSupported = 11,
    Result_kNoOfChannelsNotSupported = 12,
    Result_kNoErrors = 13,
};

/** The highest result code the interface defines. */
inline constexpr std::int32_t kLastResultCode = Result_kNoErrors;

/** The name of a result code, e.g. "velumo_io::Result_kOk"; the empty text for a value outside the
    table. The text is static. Runs on any thread. */
const char* resultText(std::int32_t code) noexcept;

} // namespace velumo_io
