#include "XmlNamespaces.h"

#include <algorithm>

namespace xmlns
{
namespace
{
std::string_view name_of(const Node& element)
{
    return {element.name(), element.name_size()};
}

constexpr std::string_view kXmlPrefix = "xml";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool is_name_start(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}
} // namespace

std::string_view local_name(const Node& element)
{
    const auto name = name_of(element);
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view prefix(const Node& element)
{
    const auto name = name_of(element);
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

std::string_view namespace_uri(const Node& element)
{
    const auto pfx = prefix(element);
    if (pfx == kXmlPrefix)
        return kXmlNamespace;
    const std::string attribute = pfx.empty() ? std::string("xmlns") : "xmlns:" + std::string(pfx);
    for (const Node* node = &element; node != nullptr && node->type() == rapidxml::node_element;
         node = node->parent())
        if (const auto* declaration = node->first_attribute(attribute.data(), attribute.size()))
            return {declaration->value(), declaration->value_size()};
    return {};
}

std::size_t nesting_depth(std::string_view text)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    const auto skip_past = [&](std::size_t from, std::string_view end)
    {
        const auto at = text.find(end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };
    for (std::size_t i = 0; i < text.size();)
    {
        if (text[i] != '<' || i + 1 == text.size())
        {
            ++i;
            continue;
        }
        const char next = text[i + 1];
        if (text.compare(i, 4, "<!--") == 0)
            i = skip_past(i + 4, "-->");
        else if (text.compare(i, 9, "<![CDATA[") == 0)
            i = skip_past(i + 9, "]]>");
        else if (next == '/')
        {
            depth -= depth > 0 ? 1 : 0;
            i = skip_past(i + 2, ">");
        }
        else if (next == '?' || next == '!')
            i = skip_past(i + 2, ">");
        else
        {
            // A start tag (or a stray "<", which the parser refuses anyway): to its ">", honouring
            // quoted attribute values; "/>" closes it again.
            if (is_name_start(next))
                deepest = std::max(deepest, ++depth);
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < text.size(); ++j)
            {
                const char c = text[j];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            if (j < text.size() && text[j - 1] == '/' && quote == 0 && is_name_start(next) && depth > 0)
                --depth;
            i = j + 1;
        }
    }
    return deepest;
}

} // namespace xmlns
