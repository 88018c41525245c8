#pragma once

#include "utils/messaging/MessageListenerBase.h"

namespace utility
{
/**
    Declares that a receiver handles messages of type T (a juce::Message subclass):

        class Page : public utility::MessageListenerHandler<ResultMessage>,
                     public utility::MessageListenerHandler<ErrorMessage>
        {
            void handleMessage (const ResultMessage&) override;
            void handleMessage (const ErrorMessage&) override;
        };

    The listener base is virtual, so a receiver with several handlers has one listener and one map;
    messages of all its types are dispatched one at a time, in the order they were posted.
*/
template <typename T>
class MessageListenerHandler : public MessageListenerHandlerBase, public virtual MessageListenerBase
{
public:
    MessageListenerHandler() { registerHandler(std::type_index(typeid(T)), this); }
    ~MessageListenerHandler() override { unregisterHandler(std::type_index(typeid(T)), this); }

    void dispatch(const juce::Message& message) override { handleMessage(static_cast<const T&>(message)); }

    /** The receiver's code for one message of type T. Message thread; must not throw. */
    virtual void handleMessage(const T& message) = 0;

    using MessageListenerBase::handleMessage;
};
} // namespace utility
