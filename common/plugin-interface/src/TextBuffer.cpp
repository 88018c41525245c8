/*
 * Moves text across the plug-in boundary through fixed-size char buffers. copyToBuffer relies on
 * utf8PrefixLength to shorten a text without splitting a character, textFromBuffer reads such a
 * buffer back, and isValidUtf8 checks the encoding strictly.
 */
#include <velumo_io/TextBuffer.h>

#include <cstring>

namespace velumo_io
{
namespace
{
constexpr bool isContinuationByte(char c) noexcept
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// The longest UTF-8 sequence has three continuation bytes after its lead byte.
constexpr std::size_t kMaxContinuationBytes = 3;
} // namespace

std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) noexcept
{
    if (text.size() <= maxBytes)
        return text.size();

    // text[maxBytes] is the first byte left out: step back while it would split a character.
    std::size_t cut = maxBytes;
    // For "aé" (61 C3 A9) and maxBytes 2, text[2] is a continuation byte, so cut steps back to 1
    // and only "a" is kept.
    for (std::size_t steps = 0; cut > 0 && isContinuationByte(text[cut]); ++steps)
    {
        if (steps == kMaxContinuationBytes)
            return maxBytes; // not UTF-8; no boundary to find
        --cut;
    }
    return cut;
}

bool isValidUtf8(std::string_view text) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size)
    {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        char32_t codePoint = 0;
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms, and leads above F4 would exceed U+10FFFF.
        // Two-byte sequences therefore need no overlong test below.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            codePoint = lead & 0x1Fu;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            codePoint = lead & 0x0Fu;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            codePoint = lead & 0x07u;
        }
        else
            return false;

        // Must come before the loop, which reads length - 1 bytes after the lead.
        if (size - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            if ((bytes[i + k] & 0xC0u) != 0x80u)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3Fu);
        }
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        if (overlong || surrogate || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

EResult copyToBuffer(std::string_view text, char* buffer, unsigned int size) noexcept
{
    if (buffer == nullptr)
        return Result_kParameterNull;
    if (size == 0)
        return Result_kBufferTooSmall; // not even the terminator fits

    // One byte is kept for the terminator; size is at least 1 here, so the subtraction cannot
    // wrap. "aé" needs 4 bytes, and with size 3 the buffer gets "a" and Result_kBufferTooSmall.
    const std::size_t length = utf8PrefixLength(text, size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return length == text.size() ? Result_kOk : Result_kBufferTooSmall;
}

std::string textFromBuffer(const char* buffer, std::size_t size)
{
    if (buffer == nullptr)
        return {};
    // The search stops after size bytes, so an unterminated buffer is not read past its end.
    const void* terminator = std::memchr(buffer, '\0', size);
    const std::size_t length = terminator != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(terminator) - buffer)
                                   : size;
    return std::string(buffer, length);
}

} // namespace velumo_io
