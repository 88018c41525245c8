#include "utils/messaging/MessageListenerBase.h"

namespace utility
{
MessageListenerBase::MessageListenerBase()
{
    // Create the listener's weak-reference anchor now, on the constructing thread, so that workers
    // posting their first messages at the same time never race to create it.
    const juce::WeakReference<juce::MessageListener> anchor(this);
    juce::ignoreUnused(anchor);
}

MessageListenerBase::~MessageListenerBase() = default;

void MessageListenerBase::handleMessage(const juce::Message& message)
{
    const auto found = handlers.find(std::type_index(typeid(message)));
    if (found != handlers.end())
        found->second->dispatch(message);
    else
        unhandledMessage(message);
}

void MessageListenerBase::unhandledMessage(const juce::Message&) {}

void MessageListenerBase::registerHandler(std::type_index type, MessageListenerHandlerBase* handler)
{
    handlers[type] = handler;
}

void MessageListenerBase::unregisterHandler(std::type_index type, const MessageListenerHandlerBase* handler)
{
    const auto found = handlers.find(type);
    if (found != handlers.end() && found->second == handler)
        handlers.erase(found);
}
} // namespace utility
