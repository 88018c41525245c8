/*
 * Parses header text and HTTP locations with plain string scans. split_lines cuts a header block
 * into trimmed lines, which extract_headers turns into a map. split_location takes a location
 * apart by its form alone and leaves the port as text, whose range checked_port can then check.
 */
#include "Utility.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace utility
{
namespace
{
bool is_space(char c)
{
    // Unlike std::isspace, this does not depend on the locale and accepts a negative char.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/** Length of the run of decimal digits at text[from]. */
std::size_t digits_at(const std::string& text, std::size_t from)
{
    std::size_t end = from;
    while (end < text.size() && is_digit(text[end]))
        ++end;
    return end - from;
}
} // namespace

std::string trim(std::string text)
{
    while (!text.empty() && is_space(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && is_space(text[first]))
        ++first;
    text.erase(0, first);
    return text;
}

std::vector<std::string> split_lines(const std::string& text, char delimiter)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // With LF as the delimiter, "a\r\n\r\nb\r\nc" gives a and b: the CRs are trimmed, the blank
    // line is skipped, and c has no delimiter after it.
    for (std::size_t end = text.find(delimiter); end != std::string::npos; end = text.find(delimiter, start))
    {
        auto line = trim(text.substr(start, end - start));
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::map<std::string, std::string> extract_headers(const std::vector<std::string>& lines)
{
    std::map<std::string, std::string> headers;
    for (const auto& line : lines)
    {
        const auto colon = line.find(':');
        // Only the first colon splits, so "ST: a:b" gives the value "a:b". Without a colon, substr
        // takes the whole line as the name.
        auto key = trim(line.substr(0, colon));
        if (key.empty())
            continue;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        auto value = colon == std::string::npos ? std::string() : trim(line.substr(colon + 1));
        headers.emplace(std::move(key), std::move(value));
    }
    return headers;
}

std::optional<LocationParts> split_location(const std::string& location)
{
    static const std::string scheme = "http://";
    std::size_t at = location.compare(0, scheme.size(), scheme) == 0 ? scheme.size() : 0;
    const std::size_t hostStart = at;
    for (int group = 0; group < 4; ++group)
    {
        if (group > 0)
        {
            if (at >= location.size() || location[at] != '.')
                return std::nullopt;
            ++at;
        }
        // The value of a group is not checked, so 999 passes here; make_address_v4 in the client's
        // constructor rejects it.
        const auto n = digits_at(location, at);
        if (n == 0)
            return std::nullopt;
        at += n;
    }
    const std::size_t hostEnd = at;
    if (at >= location.size() || location[at] != ':')
        return std::nullopt;
    ++at;
    const auto portDigits = digits_at(location, at);
    if (portDigits == 0)
        return std::nullopt;
    // request_text writes a path into the request line, where a line break would end that line
    // early.
    if (location.find_first_of("\r\n", at + portDigits) != std::string::npos)
        return std::nullopt;
    return LocationParts{location.substr(hostStart, hostEnd - hostStart), location.substr(at, portDigits),
                         location.substr(at + portDigits)};
}

std::uint16_t checked_port(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at]))
        ++at;
    bool negative = false;
    // The sign is read so that "-80" is reported as out of range and not as something other than a
    // number.
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    const auto n = digits_at(text, at);
    if (n == 0)
        throw std::invalid_argument("port is not a number: " + text.substr(0, 64));
    const auto digits = text.substr(at, n);
    const auto significant = digits.find_first_not_of('0');
    // Counting the digits after leading zeros keeps std::stol from overflowing: "0000080" has two
    // and gives 80, while "123456" has six and is refused without conversion. A text of zeros has
    // none and fails as 0 below.
    const bool tooLong = significant != std::string::npos && n - significant > 5;
    const long value = tooLong ? 0 : std::stol(digits);
    if (negative || tooLong || value < 1 || value > 65535)
        throw std::out_of_range("port out of range: " + text.substr(0, 64));
    return static_cast<std::uint16_t>(value);
}

bool equals_ignore_case(const std::string& a, const std::string& b)
{
    // The size check must come first, since std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace utility
