#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace utility
{
/**
    A process-wide holder that owns one object of type T, created on first use.

    The holder is a juce::DeletedAtShutdown, so JUCE's shutdown deletes it (and with it the object)
    together with the other singletons. Creation is guarded by a process-wide lock; the object is
    published only once it is complete.
*/
template <typename T> class Singleton : public juce::DeletedAtShutdown
{
public:
    /** Returns the held object, creating the holder and the object on the first call. Any thread. */
    static T* getInstance()
    {
        const std::lock_guard<std::mutex> lock(creationLock());
        if (auto* holder = holderPointer().load())
            return holder->object.get();

        auto holder = std::unique_ptr<Singleton>(new Singleton());
        holder->object = std::make_unique<T>();
        holderPointer().store(holder.get());
        return holder.release()->object.get();
    }

    /** Deletes the holder and its object now, so that the next getInstance builds new ones (tests use
        this to start over in another home folder). Any thread, while no one uses the object. */
    static void deleteInstance() { delete holderPointer().load(); }

    ~Singleton() override
    {
        const std::lock_guard<std::mutex> lock(creationLock());
        object.reset();
        if (holderPointer().load() == this)
            holderPointer().store(nullptr);
    }

private:
    Singleton() = default;

    static std::mutex& creationLock()
    {
        static std::mutex lock;
        return lock;
    }

    static std::atomic<Singleton*>& holderPointer()
    {
        static std::atomic<Singleton*> pointer{nullptr};
        return pointer;
    }

    std::unique_ptr<T> object;

    JUCE_DECLARE_NON_COPYABLE(Singleton)
};
} // namespace utility
