#pragma once

#include "DeviceDescription.h"
#include "DiscoverySession.h"
#include "HttpClient.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace upnp
{

/** Bounds of a device session. */
struct SessionLimits
{
    /** Fetches running at once; further replies are dropped until one ends. */
    std::size_t maxPendingFetches = 16;
    FetchLimits fetch;
};

/** The device layer over a DiscoverySession: follows every new search reply with a description
    fetch on a thread of its own and delivers each device of this system to its callbacks on its
    worker thread. A reply whose USN or location was followed before starts no fetch, and at most
    `maxPendingFetches` fetches run at once (further replies are dropped until one ends). A fetch,
    icons included, ends within `fetch.fetchTimeout`. */
class OvrinIOSession : public Session
{
public:
    using Callback = std::function<void(const Device& device)>;
    using Token = CallbackToken<Callback>;

    using Limits = SessionLimits;

    /** Registers on `inner` and starts the worker. */
    explicit OvrinIOSession(std::unique_ptr<DiscoverySession> inner, Limits limits = {});
    /** Stops following replies, ends the worker, ends the fetches in flight and waits for their
        threads, then destroys the inner session. No callback runs after it returns. */
    ~OvrinIOSession() override;

    std::shared_ptr<Token> register_callback(Callback callback) { return callbacks.add(std::move(callback)); }

    DiscoverySession& inner() { return *innerSession; }

private:
    struct Fetch
    {
        std::thread thread;
    };
    struct Finished
    {
        int id = 0;
        std::unique_ptr<OvrinIODevice> device;
    };

    /** Reaction to a message of the inner session. Discovery I/O thread. */
    void follow(NotificationType type, const std::string& location, const std::string& usn);
    void run_fetch(int id, std::string location, std::string usn);
    void run_worker();

    Limits limits;
    /** Ends the requests of the running fetches when the session ends. */
    cancellation fetchesEnd;
    std::unique_ptr<DiscoverySession> innerSession;
    std::shared_ptr<DiscoverySession::Token> innerToken;

    std::mutex pendingMutex;
    std::condition_variable pendingChanged;
    std::map<int, Fetch> running;
    std::deque<Finished> finished;
    std::set<std::string> followedUsns;
    std::set<std::string> followedLocations;
    int nextFetchId = 0;
    bool stop = false;

    CallbackRegistry<Callback> callbacks;
    std::thread worker;
};

/** A device session over a new discovery session; throws the socket error of the latter. */
std::unique_ptr<OvrinIOSession> create_ovrinio_session(SessionLimits limits = {});

} // namespace upnp
