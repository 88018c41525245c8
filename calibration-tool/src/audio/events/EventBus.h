#pragma once

#include <cstdint>

namespace ovrin
{
namespace transport
{
/** The ten transports of the event bus. A handler is registered on one transport, and a dispatch
    reaches only the handlers of the transport it names. */
enum ETransport : std::int32_t
{
    kTransport0 = 0,
    kTransport1 = 1,
    kTransport2 = 2,
    kTransport3 = 3,
    /** The capture manager's real-time side: start and stop requests, drained on the audio thread. */
    kCaptureRealtime = 4,
    /** The capture manager's non-real-time side: writers handed back from the audio thread. */
    kCaptureNonRealtime = 5,
    kTransport6 = 6,
    kTransport7 = 7,
    /** The measurement run's consumer of stimulus events. */
    kMeasurementStimulus = 8,
    /** Not registered: a handler on this transport is never entered into the registry. */
    kUnregistered = 9,
};

/** Number of transports, and of registry slots. */
inline constexpr int kNumTransports = 10;
} // namespace transport

/**
    Base of every event handler: registers itself at construction for one event type on one
    transport (nothing for kUnregistered) and unregisters at destruction.

    A handler receives events as soon as its base is registered, so it must be fully built before
    events flow on its transport: handlers of the real-time transports are created before the
    streams that dispatch on them start.
*/
class CEventHandlerBase
{
public:
    CEventHandlerBase(std::uint32_t eventId, transport::ETransport transport);
    virtual ~CEventHandlerBase();

    /** Receives one event of this handler's type; the pointer is valid only during the call. Runs on
        the dispatching thread, with the transport's lock held. */
    virtual void handleEvent(const void* event) = 0;

    const std::uint32_t eventId;
    const transport::ETransport transport;

    CEventHandlerBase(const CEventHandlerBase&) = delete;
    CEventHandlerBase& operator=(const CEventHandlerBase&) = delete;
};

/** A handler of event class T on transport Transport. A class that handles several event types
    derives from several instantiations and overrides handle once per type. */
template <typename T, transport::ETransport Transport> class CEventHandler : public CEventHandlerBase
{
public:
    CEventHandler() : CEventHandlerBase(T::typeId(), Transport) {}

    void handleEvent(const void* event) override { handle(*static_cast<const T*>(event)); }

    /** The typed entry; see handleEvent. */
    virtual void handle(const T& event) = 0;
};

/** The id of an event type from its type name: h = 0, then for every byte c (as a signed char),
    h = (h * 0x811C9DC5) xor c, modulo 2^32. The pair of id and name is recorded for
    registeredEventTypeName. Called once per event class at start-up; any thread. */
std::uint32_t registerEventType(const char* typeName);

/** The name recorded for an id by registerEventType; null when none. Any thread. */
const char* registeredEventTypeName(std::uint32_t eventId);

/** Calls every handler registered for the event's type (its first 32-bit field) on the transport,
    in registration order, synchronously on this thread and with the transport's lock held (a
    recursive lock with priority inheritance, so handlers may register or unregister handlers).
    Events without handlers are dropped. Allocates only when more than eight handlers share a type. */
void dispatchEvent(const void* event, transport::ETransport transport);

/** Removes the first registration of handler on the transport; nothing when it is not registered.
    Called by the handler's destructor. */
void unregisterEventHandler(transport::ETransport transport, CEventHandlerBase* handler);

/** Number of handlers registered for an event type on a transport. Any thread. */
int numRegisteredHandlers(std::uint32_t eventId, transport::ETransport transport);

} // namespace ovrin
