#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace upnp
{

template <typename Callback> class CallbackToken;

/** The callbacks registered on a session, keyed by the address of their token, with the mutex
    that guards them. Callbacks run while the mutex is held. */
template <typename Callback> class CallbackRegistry
{
public:
    /** Registers a callback; it stays registered as long as the returned token lives. The token
        must not outlive the registry. */
    std::shared_ptr<CallbackToken<Callback>> add(Callback callback)
    {
        auto token = std::shared_ptr<CallbackToken<Callback>>(new CallbackToken<Callback>(*this, callback));
        const std::lock_guard lock(mutex);
        callbacks.emplace(token.get(), std::move(callback));
        return token;
    }

    /** Calls every callback in map order with the arguments. */
    template <typename... Args> void call(Args&&... args)
    {
        const std::lock_guard lock(mutex);
        call_locked(args...);
    }

    /** Like call, but gives up at once and returns false when another thread holds the mutex. */
    template <typename... Args> bool try_call(Args&&... args)
    {
        const std::unique_lock lock(mutex, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        call_locked(args...);
        return true;
    }

private:
    friend class CallbackToken<Callback>;

    template <typename... Args> void call_locked(Args&... args)
    {
        for (auto& [token, callback] : callbacks)
            callback(args...);
    }

    void remove(const CallbackToken<Callback>* token)
    {
        const std::lock_guard lock(mutex);
        callbacks.erase(token);
    }

    std::mutex mutex;
    std::map<const CallbackToken<Callback>*, Callback> callbacks;
};

/** The registration of one callback; releasing the last holder removes the callback (waiting
    while callbacks of the session run). */
template <typename Callback> class CallbackToken
{
public:
    ~CallbackToken() { owner.remove(this); }

    CallbackToken(const CallbackToken&) = delete;
    CallbackToken& operator=(const CallbackToken&) = delete;

private:
    friend class CallbackRegistry<Callback>;
    CallbackToken(CallbackRegistry<Callback>& owner_, Callback callback_)
        : owner(owner_), callback(std::move(callback_))
    {
    }

    CallbackRegistry<Callback>& owner;
    Callback callback;
};

} // namespace upnp
