// libFuzzer target: what the device discovery reads off the network. The first byte picks the
// mode: even, an SSDP datagram through the receiver's parsing (header lines and fields); odd, a
// device description through the description parser and its namespace resolver. Descriptions reach
// the body limit (run-fuzzers.sh raises -max_len for this target); the nesting bound is checked
// against the tree the parser builds.
#include "DeviceDescription.h"
#include "DiscoverySession.h"
#include "Utility.h"
#include "XmlNamespaces.h"

#include <rapidxml.hpp>

#include <cstdint>
#include <string>

namespace
{
/** Deepest element nesting of a parsed tree, walked without recursion. */
std::size_t tree_depth(const xmlns::Node& document)
{
    std::size_t deepest = 0;
    std::size_t depth = 0;
    const xmlns::Node* node = document.first_node();
    while (node != nullptr)
    {
        if (node->type() == rapidxml::node_element)
            deepest = std::max(deepest, depth + 1);
        if (node->type() == rapidxml::node_element && node->first_node() != nullptr)
        {
            ++depth;
            node = node->first_node();
            continue;
        }
        while (node != nullptr && node->next_sibling() == nullptr)
        {
            node = node->parent() == &document ? nullptr : node->parent();
            depth -= node != nullptr ? 1 : 0;
        }
        if (node != nullptr)
            node = node->next_sibling();
    }
    return deepest;
}

/** The nesting found before parsing is exactly what the parser builds, whenever the parser
    accepts a text the description fetch would hand it (a deeper text is refused unparsed). */
void check_nesting_bound(const std::string& text)
{
    const auto counted = xmlns::nesting_depth(text);
    if (counted > upnp::FetchLimits{}.maxNesting)
        return;
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    rapidxml::xml_document<char> document;
    try
    {
        document.parse<0>(buffer.data());
    }
    catch (const std::exception&)
    {
        return;
    }
    if (tree_depth(document) != counted)
        __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0)
    {
        const auto message = upnp::Receiver::parse_datagram(text.data(), text.size(), "10.0.0.7");
        if (message)
        {
            // A delivered message names no other host than the one that sent it.
            const auto parts = utility::split_location(message->location);
            if (parts && parts->host != "10.0.0.7")
                __builtin_trap();
        }
        for (const auto& [name, value] : utility::extract_headers(utility::split_lines(text, '\n')))
            if (name.empty() || utility::trim(name) != name || utility::trim(value) != value)
                __builtin_trap();
        return 0;
    }
    check_nesting_bound(text);
    try
    {
        const auto device = upnp::parse_ovrinio_device(text, {"10.0.0.7", 80, "/dd.xml"});
        if (device->port == 0 || (device->version != 1 && device->version != 2) ||
            device->friendlyName.empty() || device->manufacturer.empty() || device->host != "10.0.0.7")
            __builtin_trap();
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
