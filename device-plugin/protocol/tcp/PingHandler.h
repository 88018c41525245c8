#pragma once

#include "MessageHandlers.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace ovrinio
{

/** The heartbeat of one device connection (thread "PingHandler"). After an interval of silence
    (default 5000 ms: no Ping sent and no frame that reached the connection's handlers) it sends a
    Ping; when the next interval of silence passes without a Pong, or a Ping cannot be sent, it
    calls the connection-lost callbacks, and again every further interval while the silence lasts.
    The callbacks run on the heartbeat thread, outside the connection's lock. */
class PingHandler : public juce::Thread,
                    public ovrinio::EventHandler<Pong>,
                    public ovrinio::EventHandler<AnyMessage>
{
public:
    PingHandler(Dispatcher& dispatcher, int intervalMs);
    ~PingHandler() override;

    void addCallback(std::function<void()> callback);
    /** Calls every callback in registration order, on the calling thread. */
    void notify();

    void run() override;
    void onEvent(const Pong&) override;
    void onEvent(const AnyMessage&) override;

private:
    Dispatcher& dispatcher;
    const int intervalMs;
    std::mutex callbackLock;
    std::vector<std::function<void()>> callbacks;
    std::atomic<std::int64_t> nextPingTime;
    std::atomic<bool> pongReceived{true};
};

} // namespace ovrinio
