/*
 * Turns discovery records into message bytes and back, and keeps the answers of one search. The
 * readers take fields in the order the writers put them: names and addresses as zero-terminated
 * text, counts and ports as four-byte integers. Each reading step checks its bounds and passes a
 * failure up, so one bad field makes the whole record unreadable. A message body enters through
 * readPlugAndPlayDevice, which checks the event header before any field, while AnswerList::add
 * decides separately which answers are kept.
 */
#include "audio/network/PlugAndPlayEvents.h"

#include "ipc/EventId.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <velumo_io/TextBuffer.h>

namespace ovrin::pnp
{
namespace
{
/** The bytes of a zero-terminated string of at most maxNameBytes; nothing when it has no end in
    range. */
std::optional<std::string_view> readBoundedBytes(juce::MemoryInputStream& in)
{
    const auto* data = static_cast<const char*>(in.getData()) + in.getPosition();
    const auto remaining = std::size_t(in.getNumBytesRemaining());
    // The extra byte is for the terminator: a name of 1024 bytes passes when its zero is at index
    // 1024, one of 1025 bytes does not.
    const auto limit = std::min(remaining, maxNameBytes + 1);
    for (std::size_t i = 0; i < limit; ++i)
    {
        if (data[i] == 0)
        {
            in.skipNextBytes(juce::int64(i + 1));
            // The view points into the stream's memory and lasts only as long as that does.
            return std::string_view(data, i);
        }
    }
    return std::nullopt;
}

/** A zero-terminated, well-formed UTF-8 string of at most maxNameBytes. */
std::optional<juce::String> readBoundedString(juce::MemoryInputStream& in)
{
    const auto bytes = readBoundedBytes(in);
    if (!bytes || !velumo_io::isValidUtf8(*bytes))
        return std::nullopt;
    return juce::String::fromUTF8(bytes->data(), int(bytes->size()));
}

/** Dotted text read from raw bytes: see parseDottedAddress. */
std::optional<Ipv4Address> parseDottedBytes(std::string_view text)
{
    Ipv4Address address{};
    std::size_t part = 0;
    int value = 0;
    int digits = 0;
    for (std::size_t i = 0; i <= text.size(); ++i)
    {
        if (i == text.size() || text[i] == '.')
        {
            if (part >= address.size())
                return std::nullopt;
            address[part++] = std::uint8_t(value);
            value = 0;
            digits = 0;
            continue;
        }
        // The digit limit also bounds leading zeros: "007" is 7, "0007" is refused.
        if (text[i] < '0' || text[i] > '9' || ++digits > 3)
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > 255)
            return std::nullopt;
    }
    return address;
}

bool readInt(juce::MemoryInputStream& in, std::int32_t& value)
{
    // JUCE's readInt gives 0 when the stream runs short, which would look like a real 0.
    if (in.getNumBytesRemaining() < 4)
        return false;
    value = in.readInt();
    return true;
}

void writeEndpoints(juce::MemoryOutputStream& out, const std::vector<Endpoint>& endpoints)
{
    out.writeInt(int(endpoints.size()));
    for (const auto& endpoint : endpoints)
    {
        out.writeString(toDottedText(endpoint.address));
        out.writeInt(endpoint.port);
    }
}

bool readEndpoints(juce::MemoryInputStream& in, std::vector<Endpoint>& endpoints)
{
    std::int32_t count = 0;
    if (!readInt(in, count) || count < 0 || std::size_t(count) > maxEndpoints)
        return false;
    // Every endpoint takes at least five bytes (an empty text and the port).
    if (juce::int64(count) * 5 > in.getNumBytesRemaining())
        return false;
    // From here a failure can leave the list partly filled, so a caller must drop the record when
    // this returns false.
    endpoints.clear();
    endpoints.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i)
    {
        const auto text = readBoundedBytes(in);
        if (!text)
            return false;
        const auto address = parseDottedBytes(*text);
        Endpoint endpoint;
        if (!address || !readInt(in, endpoint.port))
            return false;
        endpoint.address = *address;
        endpoints.push_back(endpoint);
    }
    return true;
}
} // namespace

std::optional<Ipv4Address> parseDottedAddress(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    return parseDottedBytes(utf8);
}

juce::String toDottedText(const Ipv4Address& address)
{
    return juce::String(address[0]) + "." + juce::String(address[1]) + "." + juce::String(address[2]) + "." +
           juce::String(address[3]);
}

void QueryPlugAndPlay::writeTo(juce::MemoryOutputStream& out) const
{
    out.writeString(replyName);
    writeEndpoints(out, endpoints);
}

bool QueryPlugAndPlay::readFrom(juce::MemoryInputStream& in)
{
    const auto name = readBoundedString(in);
    if (!name)
        return false;
    replyName = *name;
    return readEndpoints(in, endpoints);
}

void PlugAndPlayDevice::writeTo(juce::MemoryOutputStream& out) const
{
    out.writeString(name);
    out.writeString(toDottedText(address));
    writeEndpoints(out, endpoints);
}

bool PlugAndPlayDevice::readFrom(juce::MemoryInputStream& in)
{
    const auto readName = readBoundedString(in);
    if (!readName)
        return false;
    const auto addressText = readBoundedBytes(in);
    if (!addressText)
        return false;
    const auto readAddress = parseDottedBytes(*addressText);
    if (!readAddress)
        return false;
    name = *readName;
    address = *readAddress;
    return readEndpoints(in, endpoints);
}

bool PlugAndPlayDevice::sameAs(const PlugAndPlayDevice& other) const
{
    // The address field is left out, so answers that differ only in it count as one.
    return name == other.name && endpoints == other.endpoints;
}

AnswerList::AnswerList(Limits answerLimits) : limits(answerLimits) {}

AnswerList::Outcome AnswerList::add(const PlugAndPlayDevice& answer, const Ipv4Address& sender)
{
    PlugAndPlayDevice record;
    // The answer is compared and stored in this filtered form; one with no endpoint at the
    // sender's address can still be kept, with an empty list.
    record.name = answer.name;
    record.address = answer.address;
    for (const auto& endpoint : answer.endpoints)
        if (endpoint.address == sender)
            record.endpoints.push_back(endpoint);
    for (const auto& kept : list)
        if (kept.sameAs(record))
            return Outcome::duplicate;
    // Counted before the record is stored, so 0 means this host's first answer. Such an answer is
    // held only to maxSenders; later ones must pass both maxPerSender and maxDevices. With the
    // default limits a host gets its first place and at most seven of the 64 shared ones.
    const auto fromSender = std::size_t(std::count(senders.begin(), senders.end(), sender));
    if (fromSender == 0 && senderCount >= limits.maxSenders)
        return Outcome::tooManySenders;
    if (fromSender > 0 && fromSender >= limits.maxPerSender)
        return Outcome::senderFull;
    if (fromSender > 0 && furtherAnswers >= limits.maxDevices)
        return Outcome::listFull;
    list.push_back(std::move(record));
    // Must grow together with list, because the count above takes one entry per kept record.
    senders.push_back(sender);
    ++(fromSender == 0 ? senderCount : furtherAnswers);
    return Outcome::added;
}

std::optional<PlugAndPlayDevice> readPlugAndPlayDevice(const void* body, std::size_t size)
{
    if (body == nullptr || size < 8)
        return std::nullopt;
    // Reads body in place without a copy; the returned device owns its strings and lists.
    juce::MemoryInputStream in(body, size, false);
    const auto eventId = in.readInt();
    const auto subId = in.readInt();
    if (eventId != ovrin::ipc::eventIdForTypeName(PlugAndPlayDevice::eventTypeName()) || subId != 0)
        return std::nullopt;
    PlugAndPlayDevice device;
    if (!device.readFrom(in))
        return std::nullopt;
    return device;
}

} // namespace ovrin::pnp
