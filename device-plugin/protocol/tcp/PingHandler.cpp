/*
 * Pings a quiet connection from its own thread and reports missing Pongs. Incoming frames only
 * touch two atomics: each one postpones the next ping, and a Pong also sets a flag. The loop
 * consumes that flag when the next ping is due, so each round judges the Ping before it.
 */
#include "PingHandler.h"

namespace ovrinio
{

PingHandler::PingHandler(Dispatcher& d, int interval)
    : ovrin::ipc::EventHandlerConnectionBase(d.getConnection()), juce::Thread("PingHandler"),
      ovrinio::EventHandler<Pong>(d.getConnection(), Registration::deferred),
      ovrinio::EventHandler<AnyMessage>(d.getConnection(), Registration::deferred), dispatcher(d),
      intervalMs(interval), nextPingTime(juce::Time::currentTimeMillis() + interval)
{
    ovrinio::EventHandler<Pong>::attach();
    ovrinio::EventHandler<AnyMessage>::attach();
    startThread(juce::Thread::Priority::normal);
}

PingHandler::~PingHandler()
{
    stopThread(1000); // the loop waits at most 100 ms at a time
    ovrinio::EventHandler<Pong>::detach();
    ovrinio::EventHandler<AnyMessage>::detach();
}

void PingHandler::addCallback(std::function<void()> callback)
{
    const std::lock_guard guard(callbackLock);
    callbacks.push_back(std::move(callback));
}

void PingHandler::notify()
{
    std::vector<std::function<void()>> toCall;
    {
        const std::lock_guard guard(callbackLock);
        // Calling from a copy lets a callback use addCallback without deadlock; the addition
        // counts from the next notify().
        toCall = callbacks;
    }
    for (auto& callback : toCall)
        callback();
}

void PingHandler::onEvent(const Pong&)
{
    pongReceived.store(true);
}

void PingHandler::onEvent(const AnyMessage&)
{
    nextPingTime.store(juce::Time::currentTimeMillis() + intervalMs);
}

void PingHandler::run()
{
    while (!threadShouldExit())
    {
        const auto now = juce::Time::currentTimeMillis();
        if (now < nextPingTime.load())
        {
            wait(std::min(100, intervalMs));
            continue;
        }
        nextPingTime.store(now + intervalMs);
        bool notified = false;
        // The flag starts true, so the first round reports nothing. With an interval of 5000 and
        // total silence, the first Ping goes out at 5000 and the callbacks run at 10000.
        if (!pongReceived.exchange(false))
        {
            notify();
            notified = true;
        }
        // A missing Pong and a failed send in the same round are reported once.
        if (dispatcher.checkAndSendMessage(Ping{}) != 0 && !notified)
            notify();
    }
}

} // namespace ovrinio
