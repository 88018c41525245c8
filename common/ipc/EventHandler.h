#pragma once

#include "Connection.h"
#include "EventId.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace ovrin::ipc
{

/** Reads the fields of an event from a stream positioned after eventId and subId. The default asks
    the event itself (`readFrom`, returning false when the body is malformed). */
template <typename T> struct EventDeserializer
{
    static bool read(juce::MemoryInputStream& in, T& event) { return event.readFrom(in); }
};

/** Holds the connection a handler is bound to; a virtual base, so one object that handles several
    event types is bound to one connection. */
class EventHandlerConnectionBase
{
public:
    EventHandlerConnectionBase() = default;
    explicit EventHandlerConnectionBase(Connection* c) noexcept : connection(c) {}
    virtual ~EventHandlerConnectionBase() = default;

    Connection* getConnection() const noexcept { return connection; }

protected:
    Connection* connection = nullptr;
};

/** Base of every handler: an event id (0 for a catch-all) and a subId.

    With Registration::now the constructor registers the handler; classes whose own members must
    exist before a message may reach them pass Registration::deferred, call attach() at the end of
    their most derived constructor and detach() first thing in their destructor. The destructor
    always unregisters; after it returns no dispatch is running in the handler.
*/
class EventHandlerBase : public virtual EventHandlerConnectionBase
{
public:
    enum class Registration
    {
        now,
        deferred
    };

    EventHandlerBase(Connection* c, std::int32_t eventId, std::int32_t subId = 0,
                     Registration registration = Registration::now);
    ~EventHandlerBase() override;

    /** Called on the connection's receiving thread, with its lock held. */
    virtual void handleMessage(juce::MemoryInputStream&) {}

    const std::int32_t eventId;
    const std::int32_t subId;

protected:
    void attach();
    void detach();

private:
    bool attached = false;
    JUCE_DECLARE_NON_COPYABLE(EventHandlerBase)
};

/** A handler of event type T: reads a T with the deserializer policy and calls onEvent with it.
    A body that fails to read reaches no onEvent; exceptions on the way are dropped. */
template <typename T, typename IdPolicy = EventId<T>, typename Deserializer = EventDeserializer<T>>
class EventHandler : public EventHandlerBase
{
public:
    explicit EventHandler(Connection* c, Registration registration = Registration::now)
        : EventHandlerConnectionBase(c), EventHandlerBase(c, IdPolicy::id(), 0, registration)
    {
    }

    void handleMessage(juce::MemoryInputStream& in) override
    {
        try
        {
            T event{};
            if (Deserializer::read(in, event))
                onEvent(event);
        }
        catch (...)
        {
        }
    }

    virtual void onEvent(const T&) {}
};

/** Waits for one answer of type T: the first good one is stored in the requester's target and
    signals replied(); later ones are ignored, so the target never changes under the requester. */
template <typename T, typename IdPolicy = EventId<T>, typename Deserializer = EventDeserializer<T>>
class ReplyHandler : public EventHandler<T, IdPolicy, Deserializer>
{
public:
    ReplyHandler(Connection* c, T& replyTarget)
        : EventHandlerConnectionBase(c), EventHandler<T, IdPolicy, Deserializer>(
                                             c, EventHandlerBase::Registration::deferred),
          target(replyTarget)
    {
        this->attach();
    }

    ~ReplyHandler() override { this->detach(); }

    void handleMessage(juce::MemoryInputStream& in) override
    {
        if (answered.load())
            return;
        try
        {
            T event{};
            if (!Deserializer::read(in, event))
                return;
            target = std::move(event);
            answered.store(true);
            replied.signal();
        }
        catch (...)
        {
        }
    }

    /** Waits on the requester's thread; true when the answer arrived within the time limit. */
    bool waitForReply(int timeoutMs) { return replied.wait(double(timeoutMs)); }
    bool hasReply() const noexcept { return answered.load(); }

private:
    T& target;
    std::atomic<bool> answered{false};
    juce::WaitableEvent replied{true};
};

} // namespace ovrin::ipc
