#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace ovrin
{
/**
    One scalar field of the project document. Reads and writes go through the document's lock, so a
    save sees every field as one consistent state; setting a different value raises the document's
    modified flag (never clears it). Reads as the value and assigns from one:

        document->srPlay = 48000;
        const uint32_t rate = document->srPlay;
*/
template <typename T> class DocumentProperty
{
public:
    DocumentProperty(juce::CriticalSection& documentLock, std::atomic<bool>& documentModified, T initial,
                     std::function<void()> whenChanged = {})
        : lock(documentLock), modified(documentModified), value(std::move(initial)),
          onChange(std::move(whenChanged))
    {
    }

    /** A copy of the value. Any thread. */
    T get() const
    {
        const juce::ScopedLock sl(lock);
        return value;
    }

    /** Stores the value; marks the document modified when it differs. Any thread. */
    void set(const T& newValue)
    {
        const juce::ScopedLock sl(lock);
        if (value == newValue)
            return;
        value = newValue;
        modified.store(true);
        if (onChange)
            onChange();
    }

    operator T() const { return get(); }
    DocumentProperty& operator=(const T& newValue)
    {
        set(newValue);
        return *this;
    }

    /** The stored value itself, for the document's own code holding its lock (saving and loading). */
    T& raw() { return value; }
    const T& raw() const { return value; }

    DocumentProperty(const DocumentProperty&) = delete;
    DocumentProperty& operator=(const DocumentProperty&) = delete;

private:
    juce::CriticalSection& lock;
    std::atomic<bool>& modified;
    T value;
    std::function<void()> onChange;
};
} // namespace ovrin
