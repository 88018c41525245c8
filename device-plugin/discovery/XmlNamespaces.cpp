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

/** Walks a text the way rapidxml parses it (parse flags 0, with the parser's own character
    tables) without building anything, and keeps the deepest element nesting reached. It stops
    where the parser would fail: the parser recurses no further than that either. */
class DepthScan
{
public:
    explicit DepthScan(std::string_view text_) : text(text_) {}

    std::size_t run()
    {
        if (text.substr(0, 3) == "\xEF\xBB\xBF")
            at = 3;
        for (;;)
        {
            skip(Table::lookup_whitespace);
            if (depth == 0)
            {
                // Between top-level nodes only markup may follow ("expected <" otherwise).
                if (peek() != '<')
                    return deepest;
                ++at;
                if (!markup())
                    return deepest;
            }
            else if (peek() == '\0')
                return deepest;
            else if (peek() != '<')
            {
                while (peek() != '<' && peek() != '\0') // character data
                    ++at;
            }
            else if (peek(1) == '/')
            {
                at += 2;
                skip(Table::lookup_node_name);
                skip(Table::lookup_whitespace);
                if (peek() != '>')
                    return deepest;
                ++at;
                --depth;
            }
            else
            {
                ++at;
                if (!markup())
                    return deepest;
            }
        }
    }

private:
    using Table = rapidxml::internal::lookup_tables<0>;

    /** The character `ahead` places on; NUL past the end, where the parser meets its terminator. */
    char peek(std::size_t ahead = 0) const { return at + ahead < text.size() ? text[at + ahead] : '\0'; }
    bool starts_with(std::string_view head) const
    {
        return text.substr(std::min(at, text.size())).rfind(head, 0) == 0;
    }
    static bool in(const unsigned char* table, char c) { return table[static_cast<unsigned char>(c)] != 0; }
    void skip(const unsigned char* table)
    {
        while (in(table, peek()))
            ++at;
    }
    /** Moves past the next `end`; false when there is none. */
    bool skip_past(std::string_view end)
    {
        const auto found = text.find(end, at);
        if (found == std::string_view::npos)
            return false;
        at = found + end.size();
        return true;
    }
    /** Moves past the next `c` that is not preceded by a NUL; false otherwise. */
    bool skip_past(char c)
    {
        for (; peek() != c; ++at)
            if (peek() == '\0')
                return false;
        ++at;
        return true;
    }

    /** The node after a "<" that does not open an end tag. */
    bool markup()
    {
        if (peek() == '?')
        {
            // XML declaration and processing instruction alike, up to "?>".
            ++at;
            return skip_past(std::string_view("?>"));
        }
        if (peek() != '!')
            return element();
        if (starts_with("!--"))
        {
            at += 3;
            return skip_past(std::string_view("-->"));
        }
        if (starts_with("![CDATA["))
        {
            at += 8;
            return skip_past(std::string_view("]]>"));
        }
        if (starts_with("!DOCTYPE") && in(Table::lookup_whitespace, peek(8)))
        {
            // Up to the first ">" outside brackets, which nest.
            at += 9;
            while (peek() != '>')
            {
                if (peek() == '\0')
                    return false;
                if (peek() == '[')
                {
                    ++at;
                    for (int brackets = 1; brackets > 0; ++at)
                    {
                        if (peek() == '\0')
                            return false;
                        brackets += peek() == '[' ? 1 : peek() == ']' ? -1 : 0;
                    }
                }
                else
                    ++at;
            }
            ++at;
            return true;
        }
        ++at; // anything else after "<!" up to ">"
        return skip_past('>');
    }

    /** A start tag: the name, the attributes, then ">" (one level deeper) or "/>". */
    bool element()
    {
        const auto name = at;
        skip(Table::lookup_node_name);
        if (at == name)
            return false;
        skip(Table::lookup_whitespace);
        while (in(Table::lookup_attribute_name, peek()))
        {
            skip(Table::lookup_attribute_name);
            skip(Table::lookup_whitespace);
            if (peek() != '=')
                return false;
            ++at;
            skip(Table::lookup_whitespace);
            const char quote = peek();
            if (quote != '"' && quote != '\'')
                return false;
            ++at;
            if (!skip_past(quote))
                return false;
            skip(Table::lookup_whitespace);
        }
        if (peek() == '>')
        {
            ++at;
            deepest = std::max(deepest, ++depth);
            return true;
        }
        if (peek() == '/' && peek(1) == '>')
        {
            at += 2;
            deepest = std::max(deepest, depth + 1);
            return true;
        }
        return false;
    }

    std::string_view text;
    std::size_t at = 0;
    std::size_t depth = 0;
    std::size_t deepest = 0;
};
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
    return DepthScan(text).run();
}

} // namespace xmlns
