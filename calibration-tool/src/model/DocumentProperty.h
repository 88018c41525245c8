#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>

namespace ovrin
{
/**
    The document's unsaved-changes flag. Every raise also counts as a change, so that a caller can
    tell whether anything changed between two moments even while the flag was up all along (a save
    that fails must not take back edits made while it ran). Any thread.
*/
class ModifiedFlag
{
public:
    bool load() const { return flag.load(); }

    /** Raising the flag counts a change; clearing it does not. */
    void store(bool isModified)
    {
        if (isModified)
            changes.fetch_add(1);
        flag.store(isModified);
    }

    /** Clears or raises the flag and returns what it was. */
    bool exchange(bool isModified)
    {
        if (isModified)
            changes.fetch_add(1);
        return flag.exchange(isModified);
    }

    /** Raises the flag again without counting a change: for a failed save putting back what it cleared. */
    void restore() { flag.store(true); }

    /** How many times the flag was raised so far. */
    uint64_t changeCount() const { return changes.load(); }

private:
    std::atomic<bool> flag{false};
    std::atomic<uint64_t> changes{0};
};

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
    DocumentProperty(juce::CriticalSection& documentLock, ModifiedFlag& documentModified, T initial,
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
    ModifiedFlag& modified;
    T value;
    std::function<void()> onChange;
};
} // namespace ovrin
