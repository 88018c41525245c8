/*
 * Turns a received filter set into JSON text and stores it as one file per slot.
 * receivedRecordJson writes the channels and then the filters straight into a string stream, with
 * small helpers for numbers, strings and float arrays. Those helpers rely on the locale and
 * precision it sets on the stream first. writeReceivedRecord passes the finished text to
 * writeFileAtomically.
 */
#include "ReceivedFilterRecord.h"

#include "FilterDataDump.h"

#include <cmath>
#include <locale>
#include <sstream>

namespace velumo::tcpsim
{
namespace
{
void writeNumber(std::ostringstream& out, double value)
{
    // JSON has no notation for infinity or NaN; null keeps the file readable by a parser.
    if (std::isfinite(value))
        out << value;
    else
        out << "null";
}

void writeString(std::ostringstream& out, const std::string& text)
{
    out << '"';
    for (const char c : text)
    {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters. Unsigned, the bytes of UTF-8 text go through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            out << '\\' << c;
        else if (byte < 0x20)
        {
            static const char* digits = "0123456789abcdef";
            out << "\\u00" << digits[byte >> 4] << digits[byte & 15];
        }
        else
            out << c;
    }
    out << '"';
}

void writeFloats(std::ostringstream& out, const std::vector<float>& values)
{
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i > 0)
            out << ',';
        writeNumber(out, values[i]);
    }
    out << ']';
}
} // namespace

std::string receivedRecordFileName(std::uint32_t slot)
{
    // The name depends on the slot alone, so a later set for the same slot replaces the earlier
    // record.
    return "slot" + std::to_string(slot) + "-received.json";
}

std::string receivedRecordJson(const ReceivedFilterSet& set)
{
    std::ostringstream out;
    // A global locale could otherwise write a decimal comma or group digits, as in 48,000, and
    // break the JSON.
    out.imbue(std::locale::classic());
    out.precision(9); // every float exactly
    out << "{\"slot\":" << set.slot << ",\"name\":";
    writeString(out, set.name);
    out << ",\"channels\":[";
    for (std::size_t i = 0; i < set.channels.size(); ++i)
    {
        const auto& channel = set.channels[i];
        // The comma goes before each entry but the first, so none is left trailing and an empty
        // list stays valid.
        out << (i > 0 ? ",\n" : "\n") << "{\"index\":" << channel.index << ",\"name\":";
        writeString(out, channel.name);
        out << ",\"gainDb\":";
        writeNumber(out, channel.gainDb);
        out << ",\"delayMs\":";
        writeNumber(out, channel.delayMs);
        // The key is left out when there is no limit; a null here means a limit that is not
        // finite.
        if (channel.maxGainDb)
        {
            out << ",\"maxGainDb\":";
            writeNumber(out, *channel.maxGainDb);
        }
        out << '}';
    }
    out << "],\"filters\":[";
    for (std::size_t i = 0; i < set.filters.size(); ++i)
    {
        const auto& filter = set.filters[i];
        out << (i > 0 ? ",\n" : "\n") << "{\"output\":" << filter.output << ",\"cell\":" << filter.cell
            << ",\"rate\":" << filter.sampleRate << ",\"taps\":";
        writeFloats(out, filter.taps);
        out << ",\"sections\":[";
        for (std::size_t s = 0; s < filter.sections.size(); ++s)
        {
            out << (s > 0 ? ",[" : "[");
            // A section is written as a bare array of four numbers, so their order is the only
            // thing that tells them apart.
            for (std::size_t k = 0; k < 4; ++k)
            {
                if (k > 0)
                    out << ',';
                writeNumber(out, filter.sections[s][k]);
            }
            out << ']';
        }
        out << ']';
        // highRateDelay decides for both keys: without it lowTaps is not written even if it has
        // values, and with it an empty lowTaps appears as [].
        if (filter.highRateDelay)
        {
            out << ",\"lowTaps\":";
            writeFloats(out, filter.lowTaps);
            out << ",\"highRateDelay\":" << *filter.highRateDelay;
        }
        out << '}';
    }
    out << "]}\n";
    return out.str();
}

bool writeReceivedRecord(const std::string& folder, const ReceivedFilterSet& set)
{
    const auto text = receivedRecordJson(set);
    return writeFileAtomically(folder, receivedRecordFileName(set.slot), Bytes(text.begin(), text.end()));
}

} // namespace velumo::tcpsim
