#pragma once

#include <juce_events/juce_events.h>

#include <map>
#include <typeindex>

namespace utility
{
class MessageListenerHandlerBase;

/**
    The one juce::MessageListener of a receiver. It dispatches every message posted to it by the
    message's run-time type to the handler registered for that type (see MessageListenerHandler).

    Post a typed message from any thread with receiver.postMessage (new SomeMessage (...)); the message
    system owns it from then on. A message posted to a receiver destroyed before dispatch is dropped.
*/
class MessageListenerBase : public juce::MessageListener
{
public:
    MessageListenerBase();
    ~MessageListenerBase() override;

    /** Message thread: looks the message's type up and dispatches it, or calls unhandledMessage. */
    void handleMessage(const juce::Message& message) override;

    /** Receives a message whose type has no handler; ignores it. Message thread. */
    virtual void unhandledMessage(const juce::Message& message);

    /** Registers the handler for a message type, replacing an earlier one. */
    void registerHandler(std::type_index type, MessageListenerHandlerBase* handler);

    /** Forgets the handler if it is the one registered for the type. */
    void unregisterHandler(std::type_index type, const MessageListenerHandlerBase* handler);

private:
    std::map<std::type_index, MessageListenerHandlerBase*> handlers; // not owning

    JUCE_DECLARE_NON_COPYABLE(MessageListenerBase)
};

/** Untyped side of a handler: receives a message known to be of the handler's type. */
class MessageListenerHandlerBase
{
public:
    virtual ~MessageListenerHandlerBase() = default;
    virtual void dispatch(const juce::Message& message) = 0;
};
} // namespace utility
