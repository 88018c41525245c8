#pragma once

// Namespace resolution over rapidxml, which parses names but does not resolve prefixes: the
// namespace of an element is the value of the nearest "xmlns:prefix" (or, without a prefix,
// "xmlns") attribute on the element or one of its ancestors.

#include <rapidxml.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace xmlns
{

using Node = rapidxml::xml_node<char>;

/** The element's name after its last ":" (the whole name when it has none). */
std::string_view local_name(const Node& element);

/** The element's name before its first ":", or empty when it has none. */
std::string_view prefix(const Node& element);

/** The namespace URI of the element; empty when no declaration is in scope. */
std::string_view namespace_uri(const Node& element);

/** The deepest element nesting that parsing the text with rapidxml (parse flags 0) reaches, found
    without parsing: both the parser and the searches recurse once per level. Follows the parser's
    own grammar and character tables, so any character the parser takes for an element name counts,
    and the scan ends where the parser would fail. */
std::size_t nesting_depth(std::string_view text);

} // namespace xmlns
