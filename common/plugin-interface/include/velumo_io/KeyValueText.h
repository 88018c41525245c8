#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumo_io
{

/** Parameter text of the plug-in interface: pairs key=value joined by ";", e.g.
    "NbrOfFIRTaps=1000;NbrOfIIRSections=30". Keys are compared without regard to case; numbers
    use "." as the decimal point whatever the process locale is. Plain value type, any thread. */
class KeyValueText
{
public:
    struct Pair
    {
        std::string key;
        std::string value;
        bool operator==(const Pair&) const = default;
    };

    KeyValueText() = default;

    /** Reads key=value text. Empty segments (also a trailing ";") are skipped; keys and values are
        taken exactly as written (no trimming); a value may contain "=". A later pair whose key
        matches an earlier one replaces its value in place. Returns nothing when a segment has no
        "=" or an empty key. */
    static std::optional<KeyValueText> parse(std::string_view text);

    /** The text with the pairs in order, no blanks, no trailing ";". */
    std::string toString() const;

    const std::vector<Pair>& pairs() const noexcept { return pairs_; }
    bool empty() const noexcept { return pairs_.empty(); }
    std::size_t size() const noexcept { return pairs_.size(); }

    bool contains(std::string_view key) const noexcept { return find(key) != nullptr; }

    /** The value of `key`, or nothing. */
    std::optional<std::string> getText(std::string_view key) const;

    /** The value of `key` as a number; nothing when absent or when the whole value is not a
        decimal number of that type. */
    std::optional<double> getDouble(std::string_view key) const noexcept;
    std::optional<std::int64_t> getInteger(std::string_view key) const noexcept;
    std::optional<std::uint32_t> getUnsigned(std::string_view key) const noexcept;

    /** Sets `key` to `value`, replacing the value of a matching key in place or appending a pair. */
    void set(std::string_view key, std::string_view value);

    /** Sets a number: integers in plain decimal, reals in general notation with six significant
        digits, trailing zeros dropped (20, 0.5, 1.23457e+06), as printf's "%g" in the C locale. */
    void setDouble(std::string_view key, double value);
    void setInteger(std::string_view key, std::int64_t value);

    bool operator==(const KeyValueText&) const = default;

private:
    const Pair* find(std::string_view key) const noexcept;

    std::vector<Pair> pairs_;
};

/** Case-insensitive (ASCII) comparison of two keys. */
bool keysEqual(std::string_view a, std::string_view b) noexcept;

/** `value` in general notation with `significantDigits` digits, "." as decimal point, trailing
    zeros dropped, as printf("%.*g") in the C locale. */
std::string formatDecimal(double value, int significantDigits = 6);

} // namespace velumo_io
