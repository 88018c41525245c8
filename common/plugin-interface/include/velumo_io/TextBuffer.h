#pragma once

#include <velumo_io/Result.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velumo_io
{

/** The longest prefix of `text` that has at most `maxBytes` bytes and does not end inside a UTF-8
    character. Text that is not valid UTF-8 is cut at `maxBytes` where no character boundary is in
    reach. */
std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) noexcept;

/** True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF). */
bool isValidUtf8(std::string_view text) noexcept;

/** Copies `text` into a caller's buffer of `size` bytes, the way every operation of the plug-in
    interface fills buffers: zero-terminated, never more than `size` bytes in all, a longer text cut
    at a character boundary.
    Returns Result_kOk when the whole text fit; Result_kBufferTooSmall when it was cut (a buffer of
    size 0 is left untouched); Result_kParameterNull for a null buffer. */
EResult copyToBuffer(std::string_view text, char* buffer, unsigned int size) noexcept;

/** The zero-terminated text in a buffer of `size` bytes, or all `size` bytes when no terminator is
    found (a buffer filled by a faulty device). */
std::string textFromBuffer(const char* buffer, std::size_t size);

} // namespace velumo_io
