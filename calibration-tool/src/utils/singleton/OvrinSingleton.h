#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>

namespace Ovrin
{
/**
    Base of the application's process-wide services: class T derives from Singleton<T> and is reached
    through T::getInstance().

    The instance is created on first use under a process-wide lock of its own (a recursive one, so that
    code run by the creation hook may ask for the instance again) and, being a juce::DeletedAtShutdown,
    is deleted by JUCE's shutdown in reverse order of creation unless getInstance (true) deleted it first.
    T needs a default constructor that Singleton<T> can reach (make it a friend if the constructor is
    private).
*/
template <typename T> class Singleton : public juce::DeletedAtShutdown
{
public:
    /** Returns the instance, creating it on first use; with destroy true deletes it and returns null.
        Any thread. */
    static T* getInstance(bool destroy = false)
    {
        const std::lock_guard<std::recursive_mutex> lock(creationLock());
        T* current = instancePointer().load();

        if (destroy)
        {
            delete current; // the destructor forgets the pointer
            return nullptr;
        }

        if (current == nullptr)
        {
            current = new T();
            instancePointer().store(current);
            static_cast<Singleton*>(current)->singletonCreated();
        }
        return current;
    }

    /** True while an instance exists; never creates one. Any thread. */
    static bool hasInstance() { return instancePointer().load() != nullptr; }

protected:
    Singleton() = default;

    ~Singleton() override
    {
        const std::lock_guard<std::recursive_mutex> lock(creationLock());
        T* current = instancePointer().load();
        if (current != nullptr && static_cast<Singleton*>(current) == this)
            instancePointer().store(nullptr);
    }

    /** Called once by getInstance right after the instance was created and published. */
    virtual void singletonCreated() {}

private:
    static std::recursive_mutex& creationLock()
    {
        static std::recursive_mutex lock;
        return lock;
    }

    static std::atomic<T*>& instancePointer()
    {
        static std::atomic<T*> pointer{nullptr};
        return pointer;
    }

    JUCE_DECLARE_NON_COPYABLE(Singleton)
};
} // namespace Ovrin
