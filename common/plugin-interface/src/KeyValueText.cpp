/*
 * Reads, edits and writes "key=value;key=value" text held as a list of pairs in insertion order.
 * Parsing feeds the same set method that callers use, so a key occurs at most once, compared
 * without regard to ASCII case. The typed getters look the pair up through find and convert its
 * text on demand; a missing key and an unreadable number both give an empty optional.
 */
#include <velumo_io/KeyValueText.h>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace velumo_io
{
namespace
{
constexpr char kPairSeparator = ';';
constexpr char kKeyValueSeparator = '=';

constexpr char toLowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads the whole of `text` as a number of type T; nothing when anything is left over.
template <typename T, typename... Format>
std::optional<T> parseWhole(std::string_view text, Format... format) noexcept
{
    T value{};
    const char* end = text.data() + text.size();
    // from_chars ignores the locale and skips no leading blanks. "12x" stops at the x, so next
    // differs from end and the whole text is refused.
    const auto [next, error] = std::from_chars(text.data(), end, value, format...);
    if (error != std::errc{} || next != end || text.empty())
        return std::nullopt;
    return value;
}
} // namespace

bool keysEqual(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (toLowerAscii(a[i]) != toLowerAscii(b[i]))
            return false;
    return true;
}

std::string formatDecimal(double value, int significantDigits)
{
    // With 3 significant digits, 48000 becomes "4.8e+04" and 0.5 stays "0.5". A result longer than
    // 64 characters gives the empty text.
    std::array<char, 64> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::general, significantDigits);
    if (error != std::errc{})
        return {};
    return std::string(text.data(), end);
}

std::optional<KeyValueText> KeyValueText::parse(std::string_view text)
{
    KeyValueText result;
    while (!text.empty())
    {
        const std::size_t separator = text.find(kPairSeparator);
        const std::string_view segment = text.substr(0, separator);
        // The last segment has no separator. Without the npos case, npos + 1 would wrap to 0 and
        // the loop would read the same text forever.
        text = separator == std::string_view::npos ? std::string_view{} : text.substr(separator + 1);
        if (segment.empty())
            continue;

        // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c". A segment without
        // '=' or without a key fails the whole parse, while empty segments, as in "a=1;;b=2;", are
        // skipped.
        const std::size_t equals = segment.find(kKeyValueSeparator);
        if (equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        result.set(segment.substr(0, equals), segment.substr(equals + 1));
    }
    return result;
}

std::string KeyValueText::toString() const
{
    std::string text;
    for (const Pair& pair : pairs_)
    {
        if (!text.empty())
            text += kPairSeparator;
        text += pair.key;
        text += kKeyValueSeparator;
        text += pair.value;
    }
    return text;
}

// The pointer leads into pairs_, so it must not be kept across a set that appends.
const KeyValueText::Pair* KeyValueText::find(std::string_view key) const noexcept
{
    for (const Pair& pair : pairs_)
        if (keysEqual(pair.key, key))
            return &pair;
    return nullptr;
}

std::optional<std::string> KeyValueText::getText(std::string_view key) const
{
    if (const Pair* pair = find(key))
        return pair->value;
    return std::nullopt;
}

std::optional<double> KeyValueText::getDouble(std::string_view key) const noexcept
{
    const Pair* pair = find(key);
    if (pair == nullptr)
        return std::nullopt;
    const auto value = parseWhole<double>(pair->value, std::chars_format::general);
    // The general format also reads "inf" and "nan", which are refused here.
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> KeyValueText::getInteger(std::string_view key) const noexcept
{
    const Pair* pair = find(key);
    return pair != nullptr ? parseWhole<std::int64_t>(pair->value) : std::nullopt;
}

std::optional<std::uint32_t> KeyValueText::getUnsigned(std::string_view key) const noexcept
{
    const Pair* pair = find(key);
    // A minus sign is not accepted for an unsigned type, so "-1" gives nothing, as does
    // 4294967296, which is out of range.
    return pair != nullptr ? parseWhole<std::uint32_t>(pair->value) : std::nullopt;
}

void KeyValueText::set(std::string_view key, std::string_view value)
{
    for (Pair& pair : pairs_)
    {
        if (keysEqual(pair.key, key))
        {
            // A repeated key keeps its first position and spelling and takes the newest value:
            // "A=1;b=2;a=3" becomes "A=3;b=2".
            pair.value = value;
            return;
        }
    }
    pairs_.push_back(Pair{std::string(key), std::string(value)});
}

void KeyValueText::setDouble(std::string_view key, double value)
{
    set(key, formatDecimal(value));
}

void KeyValueText::setInteger(std::string_view key, std::int64_t value)
{
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot fail.
    std::array<char, 24> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    set(key, std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
}

} // namespace velumo_io
