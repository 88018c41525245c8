#pragma once

#include <velumo_io/Result.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>

namespace velumo_io
{
/** Lets GoogleTest print result codes by name. */
void PrintTo(EResult result, std::ostream* stream);
} // namespace velumo_io

namespace velumo_io::testing
{

/** An operation that fills a caller's buffer, bound to its other arguments. */
using TextOperation = std::function<EResult(char* buffer, unsigned int size)>;

/** The text and result of one call of a text operation with a generous buffer. */
struct TextAnswer
{
    EResult result = Result_kFailed;
    std::string text;
    /** False when no terminator was found inside the buffer. */
    bool terminated = false;
};

/** Calls the operation with a buffer of `size` bytes (not zero-filled) and returns what it wrote
    up to the terminator. */
TextAnswer readText(const TextOperation& operation, unsigned int size = 4096);

/** Checks the buffer rule on an operation whose text stays the same between calls and that
    answers Result_kOk with a big buffer: for every buffer size from 0 to the text's length + 1,
    at most `size` bytes are written, the text is terminated, a text of exactly size - 1 bytes is
    returned whole with Result_kOk, and a longer one is cut to its longest prefix that ends at a
    UTF-8 character boundary with Result_kBufferTooSmall. A buffer of size 0 is not written. */
::testing::AssertionResult followsBufferRule(const TextOperation& operation);

/** Checks that a null buffer gets Result_kParameterNull, or the same refusal the operation gives
    with a real buffer (for example Result_kNotImplemented); never Result_kOk. */
::testing::AssertionResult refusesNullBuffer(const TextOperation& operation, unsigned int sizeWithNull = 64);

/** Checks that `result` is one of the answers the interface allows for the call. */
::testing::AssertionResult isOneOf(EResult result, std::initializer_list<EResult> allowed);

/** Checks key=value text: pairs joined by ";", no blanks, no empty pair, no ";" at the end, and
    well-formed UTF-8. */
::testing::AssertionResult isKeyValueText(const std::string& text);

} // namespace velumo_io::testing
