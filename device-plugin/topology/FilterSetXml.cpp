/*
 * Reads a filter-set document and hands its content to a callback in document order. ParseXML
 * works on a copy of the text, because both rapidxml and the list reader write into it, and a
 * Reader parses that copy into nodes that point into it. The Reader then walks from the root
 * through "Mera" to the channels and their coefficient sets, reporting each part once it has been
 * read. A broken rule during the walk throws an EResult, which Reader::read turns into the return
 * value.
 */
#include "FilterSetXml.h"

#include <rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovrin::parser::FIIR
{
namespace
{
using Node = rapidxml::xml_node<char>;

// rapidxml descends recursively; a document nested deeper than this is refused before parsing.
constexpr int maxNestingDepth = 256;
constexpr std::size_t extraCapacity = 1024; // terminator included

// Numbers read as atoi/atof do, but in the C locale and without undefined behaviour on overflow.
locale_t cLocale()
{
    // Created on the first call and kept from then on. Under a locale with a decimal comma, plain
    // atof would read "0.5" as 0.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

int readInt(const char* text)
{
    const long long value = strtoll_l(text, nullptr, 10, cLocale());
    // strtoll_l stops at the long long limits and the clamp narrows the rest, so "3000000000"
    // gives 2147483647. Text without digits gives 0.
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

double readDouble(const char* text)
{
    return strtod_l(text, nullptr, cLocale());
}

const char* attributeText(const Node* node, const char* name)
{
    const auto* attribute = node->first_attribute(name);
    return attribute ? attribute->value() : nullptr;
}

int intAttribute(const Node* node, const char* name, int absent)
{
    const char* text = attributeText(node, name);
    // Only a missing attribute gives the absent value; one that is present but empty reads as 0.
    return text ? readInt(text) : absent;
}

unsigned unsignedAttribute(const Node* node, const char* name)
{
    // A negative number wraps: "-1" becomes 4294967295, which as a tap or section count is then
    // refused by the comparison with what the document holds.
    return static_cast<unsigned>(intAttribute(node, name, 0));
}

float floatAttribute(const Node* node, const char* name)
{
    const char* text = attributeText(node, name);
    return text ? static_cast<float>(readDouble(text)) : 0.0f;
}

[[noreturn]] void fail(EResult code)
{
    throw code;
}

Node* requireChild(const Node* node, const char* name, EResult code)
{
    Node* child = node->first_node(name);
    if (!child)
        fail(code);
    return child;
}

// The character data of the element's first child node; the empty text without one.
char* listText(const Node* node)
{
    const Node* first = node->first_node();
    // The literal is never written to, since readNumbers returns at once on an empty text.
    return first ? first->value() : const_cast<char*>("");
}

bool isSeparator(char c)
{
    return c == '[' || c == ']' || c == ' ';
}

// Upper bound of the numbers a list text can hold: every number takes a character and all but
// the last a separator after it.
std::size_t maxNumbersIn(const char* text)
{
    // "1 2 3" has 5 characters and gives 3, the exact count; "[1 2 3]" has 7 and gives 4, so
    // brackets only loosen the bound.
    return (std::strlen(text) + 1) / 2;
}

// Reads the numbers of a list text into out (at most count of them); returns how many it found,
// counting those beyond count too. The text is our own copy: each token is terminated in place for
// the conversion and restored.
std::size_t readNumbers(char* text, float* out, std::size_t count)
{
    std::size_t found = 0;
    char* p = text;
    while (*p)
    {
        while (*p && isSeparator(*p))
            ++p;
        if (!*p)
            break;
        char* end = p;
        while (*end && !isSeparator(*end))
            ++end;
        if (found < count)
        {
            // The separator must come back: the scan goes on from end, and a terminator left there
            // would stop the outer loop after the first number.
            const char saved = *end;
            *end = '\0';
            out[found] = static_cast<float>(readDouble(p));
            *end = saved;
        }
        // Tokens are counted, not validated: one that is no number is stored as 0 and still
        // counts.
        ++found;
        p = end;
    }
    return found;
}

template <class T> void growBuffer(std::vector<T>& buffer, std::size_t count)
{
    // The buffers never shrink, so after a smaller set they still hold old values at the end; go
    // by the count, not by size().
    if (count <= buffer.size())
        return;
    try
    {
        buffer.resize(count);
    }
    catch (const std::bad_alloc&)
    {
        fail(Result_NoMemory);
    }
    catch (const std::length_error&)
    {
        fail(Result_NoMemory);
    }
}

bool startsWithIgnoringCase(const char* text, const char* prefix)
{
    // A text shorter than the prefix fails at its terminator, so nothing is read beyond it. The
    // casts keep bytes above 127 within the range tolower accepts.
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) !=
            std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    return true;
}

// A cheap over-estimate of the element nesting, so that rapidxml's recursion stays bounded.
bool nestsTooDeeply(const char* text)
{
    int depth = 0;
    for (const char* p = text; *p; ++p)
    {
        // For "<a><b/></a>" the depth runs 1, 2, 1, 0. Depth 256 still passes and 257 is refused.
        if (p[0] == '<' && p[1] == '/')
            --depth;
        else if (p[0] == '<' && p[1] != '!' && p[1] != '?')
        {
            if (++depth > maxNestingDepth)
                return true;
        }
        else if (p[0] == '/' && p[1] == '>')
            --depth;
    }
    return false;
}

// Serves one document. The tap, section and extra buffers are reused by each coefficient set,
// which is why the callback must copy what it keeps.
class Reader
{
public:
    // The callback is asked once for its wishes; without one all bits are set, so that a mere
    // check covers the whole document.
    Reader(IFIIRCallback* callback)
        : callback_(callback), wanted_(callback ? callback->IFIIRCallback_Wants() : 7u)
    {
    }

    int read(char* text, const char* rootName)
    {
        if (nestsTooDeeply(text))
            return Result_ParseError;
        // Declared outside the try block because the nodes it owns are still needed by
        // readDocument.
        rapidxml::xml_document<char> document;
        try
        {
            document.parse<0>(text);
        }
        catch (const rapidxml::parse_error&)
        {
            return Result_ParseError;
        }
        try
        {
            // An error found late does not take back the reports already made, so a callback may
            // have seen earlier channels when a failure is returned.
            readDocument(document, rootName);
        }
        catch (EResult code)
        {
            return code;
        }
        return Result_Ok;
    }

private:
    void readDocument(const rapidxml::xml_document<char>& document, const char* rootName)
    {
        // Parse flags of 0 make no nodes for the XML declaration or comments, so the first node is
        // the root element even after them.
        const Node* root = rootName ? document.first_node(rootName) : document.first_node();
        if (!root)
            fail(Result_NoRoot);
        const Node* mera = requireChild(root, "Mera", Result_NoMera);
        const unsigned channelCount = unsignedAttribute(mera, "ChannelCount");
        if (wanted_ & Wants_FilterInfo)
        {
            const char* project = attributeText(mera, "ProjectName");
            const char* technology = attributeText(mera, "Technology");
            const char* date = attributeText(mera, "CreationDate");
            const char* creator = attributeText(mera, "Creator");
            const char* version = attributeText(mera, "CreatorVersion");
            const char* file = attributeText(mera, "FileName");
            const char* representation = attributeText(mera, "NumberRepresentation");
            if (callback_ && !callback_->IFIIRCallback_FilterInfo(project, technology, channelCount, date,
                                                                  creator, version, file, representation))
                fail(Result_CallbackRefused);
        }
        unsigned position = 0;
        // The first "Channel" is required even if only the filter information is wanted, and its
        // absence shows after that report.
        for (const Node* channel = requireChild(mera, "Channel", Result_NoChannel); channel;
             channel = channel->next_sibling(), ++position)
        {
            if (wanted_ & Wants_ChannelInfo)
                reportChannel(position, channel);
            // A channel without "Coefficients" is accepted and simply gets no data report.
            if (wanted_ & Wants_FilterData)
                for (const Node* set = channel->first_node("Coefficients"); set; set = set->next_sibling())
                    readCoefficientSet(position, set);
        }
    }

    void reportChannel(unsigned position, const Node* channel)
    {
        const char* name = attributeText(channel, "Name");
        const unsigned number = unsignedAttribute(channel, "Number");
        const float gain = floatAttribute(channel, "GaindB");
        const float delay = floatAttribute(channel, "Delayms");
        const float maxGain = floatAttribute(channel, "MaxFilterGaindB");
        // Here -1 tells a missing attribute from an explicit 0; the other numbers of a channel
        // read as 0 when missing.
        const int subwoofer = intAttribute(channel, "Subwoofer", -1);
        const float xover = floatAttribute(channel, "xoverFreq");
        if (callback_ && !callback_->IFIIRCallback_ChannelInfo(position, name, number, gain, delay, maxGain,
                                                               subwoofer, xover))
            fail(Result_CallbackRefused);
    }

    void readCoefficientSet(unsigned position, const Node* set)
    {
        const char* topology = attributeText(set, "Topology");
        if (!topology)
            fail(Result_BadTopology);
        // Only the start of the text decides, so "fiir-x" counts as FIIR too.
        const bool isFiir = startsWithIgnoringCase(topology, "FIIR");
        if (!isFiir && !startsWithIgnoringCase(topology, "FIR"))
            fail(Result_BadTopology);
        const unsigned fs = unsignedAttribute(set, "Fs");
        const bool minPhase = intAttribute(set, "MinPhase", 0) != 0;

        const Node* fir = requireChild(set, "FIR", Result_NoFIR);
        const unsigned tapCount = unsignedAttribute(fir, "NbrOfTaps");
        char* tapText = listText(requireChild(fir, "taps", Result_NoFIR));
        // A count the text cannot hold fails as the reading would, without allocating for it.
        if (tapCount > maxNumbersIn(tapText))
            fail(Result_TooFewTaps);
        // A count of 0 is valid and reads nothing. Numbers beyond the count are ignored, not
        // refused.
        growBuffer(taps_, tapCount);
        if (readNumbers(tapText, taps_.data(), tapCount) < tapCount)
            fail(Result_TooFewTaps);

        // Stays 0 for a FIR set, even while sections_ still holds those of an earlier set.
        unsigned sectionCount = 0;
        if (isFiir)
            sectionCount = readSections(requireChild(set, "IIR", Result_NoIIR));

        const char* extra = nullptr;
        if (const Node* extraNode = set->first_node("Extra"))
        {
            // Leaves room for the terminator: a text of 2000 bytes is cut to 1023 and ends at
            // index 1023.
            const std::size_t length = std::min(extraNode->value_size(), extraCapacity - 1);
            std::memcpy(extra_, extraNode->value(), length);
            extra_[length] = '\0';
            extra = extra_;
        }
        if (callback_ && !callback_->IFIIRCallback_FilterData(position, fs, minPhase, taps_.data(), tapCount,
                                                              sections_.data(), sectionCount, extra))
            fail(Result_CallbackRefused);
    }

    unsigned readSections(const Node* iir)
    {
        const unsigned sectionCount = unsignedAttribute(iir, "NbrOfSections");
        const Node* first = iir->first_node("section");
        // Counting the elements first keeps a huge "NbrOfSections" from causing an allocation: 3
        // announced with 2 present fails before the buffer grows.
        std::size_t available = 0;
        for (const Node* node = first; node; node = node->next_sibling())
            ++available;
        if (sectionCount > available)
            fail(Result_BadSections);
        growBuffer(sections_, sectionCount);
        unsigned stored = 0;
        for (const Node* node = first; node; node = node->next_sibling())
        {
            // Surplus elements fail as well: with 2 announced and 3 present, the third ends the
            // reading and keeps the write below within the buffer.
            if (stored == sectionCount)
                fail(Result_BadSections);
            float values[4];
            // Numbers after the fourth are ignored.
            if (readNumbers(listText(node), values, 4) < 4)
                fail(Result_BadSections);
            sections_[stored++] = SSection{values[0], values[1], values[2], values[3]};
        }
        if (stored != sectionCount)
            fail(Result_BadSections);
        return sectionCount;
    }

    IFIIRCallback* callback_;
    unsigned wanted_;
    std::vector<float> taps_;
    std::vector<SSection> sections_;
    char extra_[extraCapacity];
};

} // namespace

int ParseXML(const char* xml, IFIIRCallback* callback, const char* rootName)
{
    if (!xml)
        return Result_ParseError;
    Reader reader(callback);
    // Has to outlive the read, since nodes and attribute texts point into it.
    std::vector<char> copy(xml, xml + std::strlen(xml) + 1);
    char* text = copy.data();
    // Skips a UTF-8 byte order mark. The tests run left to right and stop at the first mismatch,
    // so a shorter text is not read past its terminator.
    if (static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        text += 3;
    return reader.read(text, rootName);
}

} // namespace ovrin::parser::FIIR
