/*
 * Reads the project XML through boost's archive classes, with its own element name check and its
 * own number parser. For each named value load_start parses the start tag and compares names, then
 * load takes the text up to the next tag and hands it to numberFromText. A wrong name or a bad
 * number throws std::runtime_error, which ends the load with a message naming the element.
 */
#include "model/ProjectXmlArchive.h"

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_xml_iarchive.ipp>
#include <boost/archive/impl/xml_iarchive_impl.ipp>

#include <cctype>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace boost::archive
{
// The .ipp files hold the template members' definitions; these instantiations generate them for
// this archive type, so other sources can link against them.
template class detail::archive_serializer_map<ovrin::archive::ProjectXmlIArchive>;
template class basic_xml_iarchive<ovrin::archive::ProjectXmlIArchive>;
template class xml_iarchive_impl<ovrin::archive::ProjectXmlIArchive>;
} // namespace boost::archive

namespace ovrin::archive
{
namespace
{
/** A stored number is short; a longer text is not one. */
constexpr size_t maxNumberText = 64;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** [+-] (digits [. digits] | . digits) [(e|E) [+-] digits], the whole text. */
bool isDecimal(const std::string& text)
{
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < n && isDigit(text[i]))
        ++i, ++digits;
    if (i < n && text[i] == '.')
    {
        ++i;
        while (i < n && isDigit(text[i]))
            ++i, ++digits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "+" do
    // not.
    if (digits == 0)
        return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E'))
    {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        while (i < n && isDigit(text[i]))
            ++i, ++exponentDigits;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (exponentDigits == 0)
            return false;
    }
    return i == n;
}

// Tries the words for non-finite values first, then the decimal form; value is written only on
// success.
template <typename T> bool parseNumber(const std::string& text, T& value)
{
    const bool negative = !text.empty() && text[0] == '-';
    // Only a minus is stripped, so "+inf" matches no word and then fails isDecimal too.
    const std::string word = negative ? text.substr(1) : text;
    if (word == "nan" || word == "NAN")
    {
        // copysign sets the sign bit, so "-nan" keeps its sign.
        value = std::copysign(std::numeric_limits<T>::quiet_NaN(), negative ? T(-1) : T(1));
        return true;
    }
    if (word == "inf" || word == "infinity" || word == "INFINITY")
    {
        value = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        return true;
    }
    // The form is checked before the stream sees the text, so what passes does not depend on which
    // extra forms a stream would accept.
    if (text.size() > maxNumberText || !isDecimal(text))
        return false;
    // The stream conversion the archive itself uses: a value beyond the type's range fails.
    std::istringstream in(text);
    // The classic locale keeps the point as decimal separator, whatever the global locale is.
    in.imbue(std::locale::classic());
    T converted{};
    // "1e39" has a valid form but exceeds a float's range of about 3.4e38, so it fails for float
    // and converts for double.
    if (!(in >> converted) || in.peek() != std::char_traits<char>::eof())
        return false;
    value = converted;
    return true;
}
} // namespace

bool numberFromText(const std::string& text, float& value)
{
    return parseNumber(text, value);
}

bool numberFromText(const std::string& text, double& value)
{
    return parseNumber(text, value);
}

// The flag turns off boost's own name check, which load_start replaces. init then reads the XML
// header, so it must run before the first value is loaded.
ProjectXmlIArchive::ProjectXmlIArchive(std::istream& is)
    : xml_iarchive_impl<ProjectXmlIArchive>(is, boost::archive::no_xml_tag_checking)
{
    init();
}

ProjectXmlIArchive::~ProjectXmlIArchive() = default;

void ProjectXmlIArchive::load_start(const char* name)
{
    // The base call parses the start tag and fills object_name, so the comparison has to come
    // after it.
    basic_xml_iarchive<ProjectXmlIArchive>::load_start(name);
    if (name == nullptr)
        return;
    if (gimpl->rv.object_name != name)
        throw std::runtime_error("element " + gimpl->rv.object_name + " found where " + name + " belongs");
    element = name;
}

std::string ProjectXmlIArchive::readNumberText()
{
    std::string text;
    is >> std::ws;
    // Peeking leaves the '<' in the stream, where the archive expects to find the end tag.
    for (;;)
    {
        const auto next = is.peek();
        if (next == std::char_traits<char>::eof() || next == '<' || std::isspace(next) != 0)
            break;
        // Bounds the memory for a damaged file: reading stops at 65 characters, one more than
        // parseNumber accepts, so an overlong text is refused rather than cut to a valid number.
        if (text.size() > maxNumberText)
            break;
        text.push_back(static_cast<char>(is.get()));
    }
    return text;
}

void ProjectXmlIArchive::load(float& value)
{
    const auto text = readNumberText();
    if (!numberFromText(text, value))
        throw std::runtime_error("element " + element + " holds '" + text + "', which is not a number");
}

void ProjectXmlIArchive::load(double& value)
{
    const auto text = readNumberText();
    if (!numberFromText(text, value))
        throw std::runtime_error("element " + element + " holds '" + text + "', which is not a number");
}
} // namespace ovrin::archive
