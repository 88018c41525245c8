/*
 * Collects datagram text until it holds whole HTTP response headers, then cuts them out and splits
 * them into fields. add appends, calls headers for each finished block and keeps the unfinished
 * rest for the next call.
 */
#include "SsdpResponseBuffer.h"

#include "Utility.h"

#include <cstring>

namespace ovrinio::legacy
{

ResponseHeaders SsdpResponseBuffer::headers(const std::string& block)
{
    ResponseHeaders fields;
    for (std::size_t start = 0; start < block.size();)
    {
        const auto end = std::min(block.find_first_of("\r\n", start), block.size());
        const auto line = block.substr(start, end - start);
        // Steps over CR LF as one line end: in "A:1\r\nB:2" the line ends at 3 and the next starts
        // at 5.
        start = end + (block.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        const auto colon = line.find(':');
        auto name = utility::trim(line.substr(0, colon));
        for (auto& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        // A line without a colon, such as the status line, becomes a name with an empty value.
        fields[name] = colon == std::string::npos ? std::string() : utility::trim(line.substr(colon + 1));
    }
    return fields;
}

std::vector<SsdpResponse> SsdpResponseBuffer::add(const char* data, std::size_t size)
{
    static constexpr std::string_view kStart = "HTTP/1.1";
    static constexpr std::string_view kEnd = "\r\n\r\n";
    const auto* zero = static_cast<const char*>(std::memchr(data, 0, size));
    text.append(data, zero != nullptr ? static_cast<std::size_t>(zero - data) : size);

    std::vector<SsdpResponse> responses;
    auto p = text.find(kStart);
    auto e = p == std::string::npos ? std::string::npos : text.find(kEnd, p);
    while (p != std::string::npos && e != std::string::npos)
    {
        responses.push_back({p, headers(text.substr(p, e - p))});
        // Searching from the blank line removes it together with the block and any white space
        // after it.
        const auto rest = text.find_first_not_of(" \t\n\v\f\r", e);
        text.erase(0, rest == std::string::npos ? text.size() : rest);
        p = text.find(kStart);
        e = p == std::string::npos ? std::string::npos : text.find(kEnd, p);
    }
    if (p != std::string::npos && p > 0)
        text.erase(0, p);
    if (text.size() > kMaxPendingBytes)
        text.clear();
    return responses;
}

} // namespace ovrinio::legacy
