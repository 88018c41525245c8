/*
 * Checks XML text one character at a time, without building a tree or keeping the text. feed()
 * first tests the two length bounds on a whole piece, then hands each character to step(), a state
 * machine whose stack of open elements and run counters live across calls, so a piece may end
 * anywhere, even inside a tag. The first failure is kept in error and stops the scan; it becomes
 * an exception only in finish(), which also makes the checks that need the complete text, such as
 * stored counts against the final length.
 */
#include "model/ProjectTextScanner.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace ovrin
{
namespace
{
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

void ProjectTextScanner::feed(const char* data, size_t count, uint64_t fileBytesRead)
{
    if (error.empty() && position + count > limit)
        fail("the project text is larger than " + std::to_string(limit >> 20) + " MiB (" +
             std::to_string(limit) + " bytes), far more than any project holds");
    // Caps the factor so that the product plus the allowance fits in 64 bits; a wrapped sum would
    // give a far too small limit.
    constexpr uint64_t mostFileBytes =
        (std::numeric_limits<uint64_t>::max() - inflationAllowance) / maxInflationRatio;
    // With 2 MiB of the file read, the text so far may be 64 + 64 * 2 = 192 MiB long.
    const uint64_t inflationLimit =
        inflationAllowance + maxInflationRatio * std::min(fileBytesRead, mostFileBytes);
    if (error.empty() && position + count > inflationLimit)
        fail("the project text is larger than " + std::to_string(inflationAllowance >> 20) + " MiB and " +
             std::to_string(maxInflationRatio) +
             " times the compressed bytes it comes from, far more than "
             "a project's data compresses");
    // position advances after step(), so inside step() it is the index of the character being
    // handled.
    for (size_t i = 0; i < count && error.empty(); ++i, ++position)
        step(data[i]);
}

uint64_t ProjectTextScanner::finish() const
{
    if (position == 0)
        throw std::runtime_error("the file holds no project text (it is not a project file)");
    // Tested before error, so that a file of another kind is reported as such and not by the XML
    // detail that stopped the scan.
    if (root != "boost_serialization")
        throw std::runtime_error("the file is not a project file (it holds no project archive)");
    if (!error.empty())
        throw std::runtime_error(error);
    if (furthestNeed > position)
        throw std::runtime_error("a stored count exceeds the data that follows it");
    if (!open.empty() || state != State::text)
        throw std::runtime_error("the project text ends inside element " + (open.empty() ? "" : open.back()));
    if (!documentSeen)
        throw std::runtime_error("the project archive holds no Document element");
    return position;
}

void ProjectTextScanner::fail(const std::string& reason)
{
    if (error.empty())
        error = reason;
}

// Runs at the first character after a name. A start tag is pushed even if it proves to be an empty
// element; the attributes state then pops it.
void ProjectTextScanner::endName()
{
    if (current.empty())
        return fail("an element without a name");
    if (closing)
    {
        if (open.empty() || open.back() != current)
            return fail("end tag " + current + " does not close " +
                        (open.empty() ? "anything" : open.back()));
        open.pop_back();
    }
    else
    {
        if (open.size() >= maxDepth)
            return fail("elements nested too deeply");
        if (open.empty() && root.empty())
            root = current;
        // The new element is not pushed yet, so a size of 1 means a direct child of an outermost
        // element; a Document nested deeper does not count.
        if (open.size() == 1 && current == "Document")
            documentSeen = true;
        open.push_back(current);
    }
}

std::string ProjectTextScanner::place() const
{
    return open.empty() ? std::string("outside the root element") : "in element " + open.back();
}

// Must run before the switch in step(), as it needs the state in which the character arrives: the
// '<' that ends a text is already the first byte of the tag, and the '>' its last.
bool ProjectTextScanner::countRun(char c)
{
    const bool inText = state == State::text || state == State::number;
    if (inText && c != '<')
    {
        if (++textRun <= maxTextRun)
            return true;
        fail("the project text holds more than " + std::to_string(maxTextRun >> 20) +
             " MiB of text in one run " + place() + ", far more than the longest vector a project stores");
        return false;
    }
    if (inText) // a tag begins
    {
        textRun = 0;
        tagLength = 0;
    }
    if (++tagLength > maxTagLength)
    {
        fail("the project text holds a tag of more than " + std::to_string(maxTagLength) + " bytes " +
             place() + ", far more than any tag a project holds");
        return false;
    }
    if (state == State::quoted && c != quote && ++valueLength > maxAttributeValue)
    {
        fail("the project text holds an attribute value of more than " + std::to_string(maxAttributeValue) +
             " bytes in tag " + current + ", far more than any attribute value a project holds");
        return false;
    }
    return true;
}

void ProjectTextScanner::step(char c)
{
    if (!isSpace(c))
        blankRun = 0;
    else if (++blankRun > maxBlankRun)
        return fail("the project text holds more than " + std::to_string(maxBlankRun >> 20) +
                    " MiB of white space in one run, far more than a saved project's indentation");
    if (!countRun(c))
        return;

    switch (state)
    {
    case State::text:
        if (c == '<')
            state = State::tagOpen;
        break;

    case State::tagOpen:
        current.clear();
        closing = false;
        slashBeforeEnd = false;
        if (c == '?' || c == '!')
            state = State::declaration;
        else if (c == '/')
        {
            closing = true;
            state = State::name;
        }
        else if (isNameChar(c))
        {
            current.push_back(c);
            state = State::name;
        }
        else
            fail("a malformed tag");
        break;

    case State::name:
        if (isNameChar(c))
        {
            if (current.size() >= maxNameLength)
                return fail("an element name is too long");
            current.push_back(c);
            break;
        }
        endName();
        if (c == '>')
        {
            if (!closing && (current == "count" || current == "size"))
            {
                state = State::number;
                // Needs are held in thirds because 16 / 3 is not whole: a count of 10 needs 10 *
                // 39 / 3 = 130 characters, a size of 10 needs 10 * 16 / 3 = 53.
                needPerItemThirds = current == "count" ? 13 * 3 : 16;
                value = 0;
            }
            else
                state = State::text;
        }
        else if (isSpace(c) || c == '/')
        {
            slashBeforeEnd = c == '/';
            state = State::attributes;
        }
        else
            fail("a malformed tag");
        break;

    case State::attributes:
        if (isNameChar(c))
        {
            // A longer name is cut, not refused; at 64 characters it cannot equal either name
            // tested below.
            if (attribute.size() < maxNameLength)
                attribute.push_back(c);
            break;
        }
        if (attribute == "object_id_reference" || attribute == "class_name")
            return fail("an element refers to another record (" + attribute + ")");
        attribute.clear();
        if (c == '"' || c == '\'')
        {
            quote = c;
            valueLength = 0;
            state = State::quoted;
        }
        else if (c == '>')
        {
            // An end tag was already popped in endName(), so a slash before its '>' must not pop a
            // second element.
            if (slashBeforeEnd && !closing)
                open.pop_back(); // an empty element closes itself
            state = State::text;
        }
        else if (c == '<')
            fail("a malformed tag");
        slashBeforeEnd = c == '/';
        break;

    // Only the quote that opened the value ends it; the other kind and '>' pass as content.
    case State::quoted:
        if (c == quote)
            state = State::attributes;
        else if (c == '<')
            fail("a malformed attribute");
        break;

    case State::declaration:
        if (c == '>')
            state = State::text;
        break;

    // A minus sign is skipped, so -5 is measured as 5. Any other unexpected character turns the
    // content into plain text and no need is recorded.
    case State::number:
        // The clamp at 2^50 keeps value * 10 here and value * 39 below within 64 bits.
        if (c >= '0' && c <= '9')
            value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t(1) << 50);
        else if (c == '<')
        {
            // With this '<' at index 1000 and a count of 10, the text must reach 1130 bytes. The
            // largest such end covers all counts, and finish() compares it once the length is
            // known.
            furthestNeed = std::max(furthestNeed, position + value * needPerItemThirds / 3);
            state = State::tagOpen;
        }
        else if (c != '-' && !isSpace(c))
            state = State::text;
        break;
    }
}
} // namespace ovrin
