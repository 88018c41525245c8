/*
 * Keeps the handlers bound to a connection and passes each received block either to an external
 * dispatcher or, by the event id and subId at its start, to matching handlers. One recursive lock
 * guards the handler lists and the dispatcher and stays held while they run, so unregistering from
 * another thread waits for a running dispatch to end. The lists hold plain pointers and own
 * nothing; a handler leaves them through detach(), at the latest in its base destructor.
 */
#include "Connection.h"

#include "EventHandler.h"

#include <algorithm>

namespace ovrin::ipc
{

const TIpAddressAndPort TIpAddressAndPort::null{};

juce::String TIpAddressAndPort::addressText() const
{
    return juce::String(address[0]) + "." + juce::String(address[1]) + "." + juce::String(address[2]) + "." +
           juce::String(address[3]);
}

Connection::~Connection()
{
    // Give handlers still bound to us a moment to go away (their owners may be finishing).
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        {
            // Blocking here could outlast the deadline when a dispatch holds the lock for long.
            // The lock is released on each pass, so that unregisterHandler can get in.
            const juce::ScopedTryLock tryLock(lock);
            if (tryLock.isLocked() && handlers.empty())
                break;
        }
        juce::Thread::yield();
    }
}

void Connection::registerHandler(EventHandlerBase* handler)
{
    const juce::ScopedLock sl(lock);
    if (handler->eventId == 0)
        catchAllHandlers.push_back(handler);
    else
        handlers[handler->eventId].push_back(handler);
}

void Connection::unregisterHandler(EventHandlerBase* handler)
{
    const juce::ScopedLock sl(lock);
    if (auto it = std::find(catchAllHandlers.begin(), catchAllHandlers.end(), handler);
        it != catchAllHandlers.end())
    {
        catchAllHandlers.erase(it);
        return;
    }
    auto entry = handlers.find(handler->eventId);
    if (entry == handlers.end())
        return;
    auto& list = entry->second;
    if (auto it = std::find(list.begin(), list.end(), handler); it != list.end())
        list.erase(it);
    // An empty list must not stay behind: dispatchMessage takes the presence of an entry as proof
    // of a handler, and catch-all handlers would go on receiving this id.
    if (list.empty())
        handlers.erase(entry);
}

void Connection::setExternalDispatcher(ExternalDispatcher dispatcher)
{
    const juce::ScopedLock sl(lock);
    externalDispatcher = std::move(dispatcher);
}

void Connection::removeExternalDispatcher()
{
    const juce::ScopedLock sl(lock);
    externalDispatcher = nullptr;
}

void Connection::dispatchMessage(const juce::MemoryBlock& block)
{
    const juce::ScopedLock sl(lock);
    if (externalDispatcher)
    {
        externalDispatcher(block);
        return;
    }
    if (block.getSize() < 8)
        return; // too short to name an event
    // The stream reads the block in place (false means no copy), which works because dispatch
    // finishes before this call returns.
    juce::MemoryInputStream in(block, false);
    const auto eventId = in.readInt();
    const auto subId = in.readInt();
    dispatchMessage(in, eventId, subId);
}

void Connection::dispatchMessage(juce::MemoryInputStream& stream, std::int32_t eventId, std::int32_t subId)
{
    const juce::ScopedLock sl(lock);
    const auto entry = handlers.find(eventId);
    if (entry == handlers.end())
        return;

    const auto typed = entry->second; // handlers may (un)register while we call them
    const auto catchAll = catchAllHandlers;
    const auto position = stream.getPosition();
    // A handler may unregister (and destroy) another one: look at a handler only while it is
    // still registered, comparing pointers without touching the object.
    const auto stillTyped = [&](EventHandlerBase* h)
    {
        const auto e = handlers.find(eventId);
        return e != handlers.end() && std::find(e->second.begin(), e->second.end(), h) != e->second.end();
    };
    const auto stillCatchAll = [&](EventHandlerBase* h)
    {
        return std::find(catchAllHandlers.begin(), catchAllHandlers.end(), h) != catchAllHandlers.end();
    };

    for (auto* handler : typed)
    {
        // The order of the two tests matters: subId may be read only once the handler is known to
        // be registered still, since an earlier handler may have destroyed it.
        if (!stillTyped(handler) || handler->subId != subId)
            continue;
        handler->handleMessage(stream);
        stream.setPosition(position);
    }
    for (auto* handler : catchAll)
    {
        if (std::find(typed.begin(), typed.end(), handler) != typed.end() || !stillCatchAll(handler))
            continue;
        handler->handleMessage(stream);
        stream.setPosition(position);
    }
}

// The connection base is virtual, so the most derived class constructs it and the c passed here is
// ignored in any other case. A derived class that omits it gets a null connection, and attach()
// then does nothing.
EventHandlerBase::EventHandlerBase(Connection* c, std::int32_t id, std::int32_t sub,
                                   Registration registration)
    : EventHandlerConnectionBase(c), eventId(id), subId(sub)
{
    if (registration == Registration::now)
        attach();
}

EventHandlerBase::~EventHandlerBase()
{
    detach();
}

void EventHandlerBase::attach()
{
    // The flag keeps a second attach() from listing the handler twice; unregisterHandler removes
    // just one entry, so a dangling pointer would remain.
    if (connection != nullptr && !attached)
    {
        connection->registerHandler(this);
        attached = true;
    }
}

void EventHandlerBase::detach()
{
    if (connection != nullptr && attached)
    {
        connection->unregisterHandler(this);
        attached = false;
    }
}

} // namespace ovrin::ipc
