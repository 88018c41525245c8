#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

/**
    The records of plug-and-play discovery: the host's query and a processor's answer, as events of
    the message library (UDP frames). Reading is bounded: names and endpoint lists longer than the
    limits below, or addresses that are not dotted IPv4 text, make the whole record unreadable.
    Value types; any thread.
*/
namespace ovrin::pnp
{

/** An IPv4 address, first byte = first dotted number. */
using Ipv4Address = std::array<std::uint8_t, 4>;

/** Most endpoints a record may list. */
constexpr std::size_t maxEndpoints = 32;
/** Longest name (UTF-8 bytes) a record may carry. */
constexpr std::size_t maxNameBytes = 1024;

/** Reads dotted text: up to four decimal parts of at most three digits, each 0..255; a missing part
    counts as 0 ("10.1" is 10.1.0.0). Nothing for any other text. */
std::optional<Ipv4Address> parseDottedAddress(const juce::String& text);

/** Four decimal numbers joined by ".". */
juce::String toDottedText(const Ipv4Address& address);

/** An address and a port at which a peer listens. */
struct Endpoint
{
    Ipv4Address address{};
    std::int32_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

/** Host to processors: where to send the answer. */
struct QueryPlugAndPlay
{
    juce::String replyName;
    std::vector<Endpoint> endpoints;

    static const char* eventTypeName() { return "ovrin::pnp::QueryPlugAndPlay"; }
    void writeTo(juce::MemoryOutputStream& out) const;
    bool readFrom(juce::MemoryInputStream& in);
};

/** Processor to host: its name, an address of it, and the endpoints at which it accepts a TCP
    connection, in the order to try. */
struct PlugAndPlayDevice
{
    juce::String name;
    Ipv4Address address{};
    std::vector<Endpoint> endpoints;

    static const char* eventTypeName() { return "ovrin::pnp::PlugAndPlayDevice"; }
    void writeTo(juce::MemoryOutputStream& out) const;
    bool readFrom(juce::MemoryInputStream& in);

    /** Same name and an equal endpoint list (same count, same addresses and ports in order). */
    bool sameAs(const PlugAndPlayDevice& other) const;
};

/**
    The answers of one discovery. An answer keeps only its endpoints at the address it came from (an
    answer cannot point the host at a third machine); one equal to a kept record is dropped. The first
    answer of every sending host has a place of its own, up to maxSenders hosts, so that hosts with
    many answers cannot push a processor off the list; the further answers share maxDevices places,
    each host filling at most maxPerSender places in all. Not thread-safe: one writer at a time.
*/
class AnswerList
{
public:
    struct Limits
    {
        /** Places shared by the second and later answers of all senders. */
        std::size_t maxDevices = 64;
        /** Most records from one sending host. */
        std::size_t maxPerSender = 8;
        /** Most sending hosts, each with a place for its first answer; far more than a network has. */
        std::size_t maxSenders = 256;
    };

    enum class Outcome
    {
        added,
        duplicate,
        senderFull,
        listFull,
        tooManySenders
    };

    explicit AnswerList(Limits limits);

    /** Adds an answer that arrived from sender, by the rules above. */
    Outcome add(const PlugAndPlayDevice& answer, const Ipv4Address& sender);

    /** The kept records in order of arrival. */
    const std::vector<PlugAndPlayDevice>& records() const { return list; }

private:
    const Limits limits;
    std::vector<PlugAndPlayDevice> list;
    std::vector<Ipv4Address> senders; // the sender of each record
    std::size_t senderCount = 0;
    std::size_t furtherAnswers = 0;
};

/** Reads a message body (eventId, subId, fields) as a PlugAndPlayDevice; nothing when it is another
    event or malformed. */
std::optional<PlugAndPlayDevice> readPlugAndPlayDevice(const void* body, std::size_t size);

} // namespace ovrin::pnp
