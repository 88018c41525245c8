/*
 * Turns search replies into device callbacks in three stages on separate threads. The discovery
 * I/O thread starts a fetch thread for each accepted reply, that thread queues its result in
 * finished, and the worker joins it and calls the callbacks. pendingMutex guards the state these
 * threads share and is not held while a fetch or a callback runs.
 */
#include "OvrinIOSession.h"

#include "log/PluginLog.h"

#include <log4cplus/loggingmacros.h>

namespace upnp
{

OvrinIOSession::OvrinIOSession(std::unique_ptr<DiscoverySession> inner, Limits limits_)
    : limits(limits_), innerSession(std::move(inner))
{
    worker = std::thread([this] { run_worker(); });
    innerToken =
        innerSession->register_callback([this](NotificationType type, std::string location, std::string usn,
                                               std::string) { follow(type, location, usn); });
}

OvrinIOSession::~OvrinIOSession()
{
    {
        const std::lock_guard lock(pendingMutex);
        stop = true;
    }
    fetchesEnd.cancel();
    pendingChanged.notify_all();
    innerToken.reset(); // waits while a reaction runs; none starts afterwards
    if (worker.joinable())
        worker.join();
    // With the token gone and the worker ended, running can no longer change, so it is walked
    // without the lock, which the remaining fetch threads still need to take.
    for (auto& [id, fetch] : running)
        fetch.thread.join();
    running.clear();
    finished.clear();
    innerSession.reset();
}

void OvrinIOSession::follow(NotificationType type, const std::string& location, const std::string& usn)
{
    if (type != NotificationType::response)
        return;
    const auto logger = ovrinio::pluginLogger();
    const std::lock_guard lock(pendingMutex);
    if (stop || followedUsns.count(usn) > 0 || followedLocations.count(location) > 0)
        return;
    if (running.size() >= limits.maxPendingFetches)
    {
        LOG4CPLUS_DEBUG(logger, "Reply of " << usn << " dropped: " << running.size() << " fetches pending");
        return;
    }
    const int id = ++nextFetchId;
    try
    {
        // Started under pendingMutex, which run_fetch needs to report its end, so the worker
        // cannot look up the id before its thread is stored here.
        running[id].thread = std::thread([this, id, location, usn] { run_fetch(id, location, usn); });
    }
    catch (const std::exception& e)
    {
        running.erase(id);
        LOG4CPLUS_WARN(logger, "Reply of " << usn << " dropped: " << e.what());
        return;
    }
    // Recorded only after the thread has started, so a reply dropped above can still be followed
    // when it comes again.
    followedUsns.insert(usn);
    followedLocations.insert(location);
}

void OvrinIOSession::run_fetch(int id, std::string location, std::string usn)
{
    std::unique_ptr<OvrinIODevice> device;
    try
    {
        device = fetch_device(location, usn, limits.fetch, &fetchesEnd);
    }
    catch (const std::exception& e)
    {
        LOG4CPLUS_DEBUG(ovrinio::pluginLogger(), "No device at " << location << ": " << e.what());
    }
    {
        const std::lock_guard lock(pendingMutex);
        // A failed fetch is queued too, with a null device, so that the worker joins its thread
        // and frees its place in running.
        finished.push_back({id, std::move(device)});
    }
    pendingChanged.notify_all();
}

void OvrinIOSession::run_worker()
{
    for (;;)
    {
        Finished next;
        std::thread ended;
        {
            std::unique_lock lock(pendingMutex);
            pendingChanged.wait(lock, [this] { return stop || !finished.empty(); });
            if (stop)
                return;
            next = std::move(finished.front());
            finished.pop_front();
            ended = std::move(running[next.id].thread);
            running.erase(next.id);
        }
        ended.join();
        if (next.device == nullptr || next.device->friendlyName.empty())
            continue;
        try
        {
            // The device is destroyed at the end of this pass, so the reference is valid only
            // during the call.
            callbacks.call(static_cast<const Device&>(*next.device));
        }
        catch (const std::exception& e)
        {
            LOG4CPLUS_WARN(ovrinio::pluginLogger(), "Device callback failed: " << e.what());
        }
    }
}

std::unique_ptr<OvrinIOSession> create_ovrinio_session(SessionLimits limits)
{
    return std::make_unique<OvrinIOSession>(std::make_unique<DiscoverySession>(), limits);
}

} // namespace upnp
