/*
 * Checks that a plug-in's answers keep the rules for text buffers, null buffers, result codes and
 * key=value text. The checks return a gtest assertion result whose message says what went wrong,
 * so a test can wrap them in EXPECT_TRUE. The buffer checks take the operation as a callable and
 * run it repeatedly with different sizes, so it must give the same text each time. Result codes
 * reach the messages through PrintTo, and texts through quoted.
 */
#include <velumo_io/testing/ContractChecks.h>

#include <velumo_io/KeyValueText.h>
#include <velumo_io/TextBuffer.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace velumo_io
{
void PrintTo(EResult result, std::ostream* stream)
{
    // A code for which resultText gives an empty text is printed under the type name, so the
    // number after it still tells which code it was.
    const char* name = resultText(result);
    *stream << (*name != '\0' ? name : "velumo_io::EResult") << " (" << static_cast<int>(result) << ")";
}
} // namespace velumo_io

namespace velumo_io::testing
{
namespace
{
// Bytes inside the offered size start as this non-zero value, so a missing terminator shows.
constexpr char kUnwritten = 'x';
// Bytes past the offered size must keep this value.
constexpr char kGuard = static_cast<char>(0xA5);
constexpr std::size_t kGuardBytes = 16;

std::string describe(EResult result)
{
    std::ostringstream text;
    PrintTo(result, &text);
    return text.str();
}

// A text for a failure message, shortened when a faulty device wrote a long run of bytes.
std::string quoted(const std::string& text)
{
    constexpr std::size_t kShown = 80;
    return "\"" + (text.size() <= kShown ? text : text.substr(0, kShown) + "...") + "\"";
}

// The longest prefix of `text` of at most `maxBytes` bytes that is whole UTF-8 characters, found
// independently of the helper under test.
std::string longestWholePrefix(const std::string& text, std::size_t maxBytes)
{
    // Counts down from the longest candidate, so the first valid prefix is the longest. The test
    // for length 0 ends the loop before the unsigned counter could wrap. For a text of one
    // two-byte character and maxBytes 1, the half character is rejected and the result is empty.
    for (std::size_t length = std::min(maxBytes, text.size());; --length)
        if (isValidUtf8(std::string_view(text).substr(0, length)) || length == 0)
            return text.substr(0, length);
}
} // namespace

TextAnswer readText(const TextOperation& operation, unsigned int size)
{
    std::vector<char> buffer(size, kUnwritten);
    TextAnswer answer;
    answer.result = operation(buffer.data(), size);
    answer.text = textFromBuffer(buffer.data(), buffer.size());
    // A text as long as the buffer means that no terminator was found. With size 0 this is false
    // whatever the operation did.
    answer.terminated = answer.text.size() < buffer.size();
    return answer;
}

::testing::AssertionResult followsBufferRule(const TextOperation& operation)
{
    // The answer with the large buffer is the reference for the smaller sizes, so it must itself
    // be complete, terminated and valid before the loop starts.
    const TextAnswer full = readText(operation);
    if (full.result != Result_kOk)
        return ::testing::AssertionFailure()
               << "with a 4096-byte buffer the answer is " << describe(full.result);
    if (!full.terminated)
        return ::testing::AssertionFailure() << "with a 4096-byte buffer the text is not terminated";
    if (!isValidUtf8(full.text))
        return ::testing::AssertionFailure() << "the text " << quoted(full.text) << " is not UTF-8";

    // Runs up to the first size that holds text and terminator. For "abc" these are sizes 0 to 4:
    // sizes 0 to 3 must answer Result_kBufferTooSmall, size 4 Result_kOk.
    for (std::size_t size = 0; size <= full.text.size() + 1; ++size)
    {
        // The guard bytes lie in the same vector behind the offered size, so a small overrun lands
        // in owned memory and can be detected. They also keep the pointer non-null for size 0.
        std::vector<char> buffer(size + kGuardBytes, kGuard);
        std::fill_n(buffer.begin(), size, kUnwritten);
        const EResult result = operation(buffer.data(), static_cast<unsigned int>(size));

        if (std::any_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                        [](char c) { return c != kGuard; }))
            return ::testing::AssertionFailure()
                   << "with size " << size << " bytes past the buffer were written";

        const bool fits = size > full.text.size();
        const EResult expected = fits ? Result_kOk : Result_kBufferTooSmall;
        if (result != expected)
            return ::testing::AssertionFailure()
                   << "with size " << size << " for " << quoted(full.text) << " the answer is "
                   << describe(result) << ", expected " << describe(expected);
        // With size 0 there is no room even for a terminator, so only the result and the guard
        // bytes can be checked.
        if (size == 0)
            continue;

        const auto terminator =
            std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size), '\0');
        if (terminator == buffer.begin() + static_cast<std::ptrdiff_t>(size))
            return ::testing::AssertionFailure() << "with size " << size << " the text is not terminated";
        const std::string written(buffer.begin(), terminator);
        // One byte goes to the terminator: "abc" with size 3 must leave "ab".
        const std::string wanted = longestWholePrefix(full.text, size - 1);
        if (written != wanted)
            return ::testing::AssertionFailure() << "with size " << size << " the buffer holds "
                                                 << quoted(written) << ", expected " << quoted(wanted);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult refusesNullBuffer(const TextOperation& operation, unsigned int sizeWithNull)
{
    const EResult withNull = operation(nullptr, sizeWithNull);
    if (withNull == Result_kParameterNull)
        return ::testing::AssertionSuccess();
    // An operation that refuses for another reason, such as Result_kNotImplemented, need not look
    // at the buffer first. The same refusal with a real buffer is therefore accepted, but success
    // or a size complaint is not.
    const EResult withBuffer = readText(operation).result;
    const bool sameRefusal =
        withNull == withBuffer && withBuffer != Result_kOk && withBuffer != Result_kBufferTooSmall;
    if (sameRefusal)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "a null buffer gets " << describe(withNull) << ", a real one " << describe(withBuffer);
}

::testing::AssertionResult isOneOf(EResult result, std::initializer_list<EResult> allowed)
{
    if (std::find(allowed.begin(), allowed.end(), result) != allowed.end())
        return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "the answer " << describe(result) << " is none of";
    for (const EResult each : allowed)
        failure << " " << describe(each);
    return failure;
}

::testing::AssertionResult isKeyValueText(const std::string& text)
{
    if (!isValidUtf8(text))
        return ::testing::AssertionFailure() << quoted(text) << " is not UTF-8";
    if (text.find_first_of(" \t\r\n") != std::string::npos)
        return ::testing::AssertionFailure() << quoted(text) << " holds blanks";
    // Looks for stray separators before parsing, so "a=1;" and "a=1;;b=2" get their own message.
    // An empty text passes this step and is left to the parser.
    if (!text.empty() && (text.back() == ';' || text.front() == ';' || text.find(";;") != std::string::npos))
        return ::testing::AssertionFailure() << quoted(text) << " has an empty pair";
    const auto pairs = KeyValueText::parse(text);
    if (!pairs)
        return ::testing::AssertionFailure() << quoted(text) << " is not key=value text";
    return ::testing::AssertionSuccess();
}

} // namespace velumo_io::testing
