#pragma once

#include "EventId.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace ovrin::ipc
{

class EventHandlerBase;

/** A destination of a datagram: IPv4 address (first byte is the first dotted number) and port.
    TCP sends pass `null`, since a TCP connection has one peer. */
struct TIpAddressAndPort
{
    std::array<std::uint8_t, 4> address{};
    std::int32_t port = 0;

    juce::String addressText() const;
    static const TIpAddressAndPort null;
};

/** Writes the fields of an event. The default asks the event itself (`writeTo`). */
template <typename T> struct EventSerializer
{
    static void write(juce::MemoryOutputStream& out, const T& event) { event.writeTo(out); }
};

/** The handler registry and dispatcher shared by every transport.

    Handlers register for an event id (0: catch-all). A received message reaches, in registration
    order, the handlers of its id whose subId matches, then the catch-all handlers; when no handler
    is registered for its id, nobody sees it. Dispatch happens on the transport's receiving thread
    with the connection's recursive lock held, so a handler may register or unregister handlers.
*/
class Connection
{
public:
    using ExternalDispatcher = std::function<void(const juce::MemoryBlock&)>;

    Connection() = default;
    virtual ~Connection();

    virtual bool isConnected() const = 0;
    virtual juce::String name() const = 0;
    /** Writes raw bytes: the count written, or -1. */
    virtual int sendDataRaw(const void* data, int numBytes) = 0;
    /** Entry point of a received message body (eventId, subId, fields), or of a whole block when
        an external dispatcher is installed. */
    virtual void dispatchMessage(const juce::MemoryBlock& block);
    virtual int messagePrefixSize() const = 0;
    /** Fills the prefix reserved at the start of `frame` and sends it; true when all was sent. */
    virtual bool sendMessageInt(juce::MemoryOutputStream& frame, const TIpAddressAndPort& destination) = 0;

    /** Calls the handlers of eventId (and then the catch-all handlers) with the stream, putting
        the stream back to its position after each. */
    void dispatchMessage(juce::MemoryInputStream& stream, std::int32_t eventId, std::int32_t subId);

    void registerHandler(EventHandlerBase* handler);
    void unregisterHandler(EventHandlerBase* handler);

    /** Hands every received block to `dispatcher` instead of decoding it. */
    void setExternalDispatcher(ExternalDispatcher dispatcher);
    void removeExternalDispatcher();

    /** Serialises an event (prefix space, id, subId, fields) and sends it. Caller's thread. */
    template <typename T, typename IdPolicy = EventId<T>>
    bool sendEvent(const T& event, const TIpAddressAndPort& destination = TIpAddressAndPort::null)
    {
        juce::MemoryOutputStream out(256);
        writeEventFrame<T, IdPolicy>(out, event);
        return sendMessageInt(out, destination);
    }

    /** Writes room for the prefix, then id, subId and the event's fields. */
    template <typename T, typename IdPolicy = EventId<T>>
    void writeEventFrame(juce::MemoryOutputStream& out, const T& event) const
    {
        out.writeRepeatedByte(0, size_t(messagePrefixSize()));
        out.writeInt(IdPolicy::id());
        out.writeInt(0);
        EventSerializer<T>::write(out, event);
    }

    /** The lock under which every handler runs. */
    juce::CriticalSection& getLock() const noexcept { return lock; }

protected:
    mutable juce::CriticalSection lock;

private:
    std::map<std::int32_t, std::vector<EventHandlerBase*>> handlers;
    std::vector<EventHandlerBase*> catchAllHandlers;
    ExternalDispatcher externalDispatcher;

    JUCE_DECLARE_NON_COPYABLE(Connection)
};

} // namespace ovrin::ipc
