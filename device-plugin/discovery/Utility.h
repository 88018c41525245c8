#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace utility
{

/** An HTTP location taken apart. */
struct URLDetails
{
    /** Dotted IPv4 address. */
    std::string host;
    std::uint16_t port = 0;
    /** Everything after the port; may be empty. */
    std::string path;
};

/** The text without leading and trailing white space (space, TAB, LF, VT, FF, CR). */
std::string trim(std::string text);

/** The non-empty trimmed lines of text that end with `delimiter`; an unterminated last line is
    dropped. */
std::vector<std::string> split_lines(const std::string& text, char delimiter);

/** Header name (trimmed, upper-cased) to value (trimmed); the first occurrence of a name wins. A
    line without ":" is a name with an empty value; a line with an empty name is skipped. */
std::map<std::string, std::string> extract_headers(const std::vector<std::string>& lines);

/** Splits a location of the form [http://]a.b.c.d:port[path] (decimal digit groups). Nothing when
    it does not have that form. The port is taken as written; see `checked_port`. */
struct LocationParts
{
    std::string host;
    std::string port;
    std::string path;
};
std::optional<LocationParts> split_location(const std::string& location);

/** The decimal number at the start of text (leading blanks and a sign allowed), as a TCP port.
    Throws std::invalid_argument when text does not begin with a number and std::out_of_range
    when the number is not from 1 to 65535. */
std::uint16_t checked_port(const std::string& text);

/** Case-insensitive comparison of ASCII texts. */
bool equals_ignore_case(const std::string& a, const std::string& b);

} // namespace utility
