#pragma once

#include "ipc/EventHandler.h"

#include <velumo_test/TimeLimit.h>

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace velumo::test
{

/** A small event: a number and a text. */
struct NumberEvent
{
    std::int32_t value = 0;
    juce::String text;

    static const char* eventTypeName() { return "velumo::test::NumberEvent"; }
    void writeTo(juce::MemoryOutputStream& out) const
    {
        out.writeInt(value);
        out.writeString(text);
    }
    bool readFrom(juce::MemoryInputStream& in)
    {
        if (in.getNumBytesRemaining() < 5)
            return false;
        value = in.readInt();
        text = in.readString();
        return true;
    }
};

/** An event carrying a large block, to span several datagrams. */
struct BlobEvent
{
    juce::MemoryBlock data;

    static const char* eventTypeName() { return "velumo::test::BlobEvent"; }
    void writeTo(juce::MemoryOutputStream& out) const
    {
        out.writeInt(int(data.getSize()));
        out.write(data.getData(), data.getSize());
    }
    bool readFrom(juce::MemoryInputStream& in)
    {
        const auto size = in.readInt();
        if (size < 0 || size > in.getNumBytesRemaining())
            return false;
        data.setSize(size_t(size));
        return in.read(data.getData(), size) == size;
    }
};

/** Records every event it sees. It registers only once its own members exist, and unregisters
    before they go, so the receiving thread never sees it half-built. */
template <typename T> struct RecordingHandler : ovrin::ipc::EventHandler<T>
{
    explicit RecordingHandler(ovrin::ipc::Connection* c)
        : ovrin::ipc::EventHandlerConnectionBase(c), ovrin::ipc::EventHandler<T>(
                                                         c,
                                                         ovrin::ipc::EventHandlerBase::Registration::deferred)
    {
        this->attach();
    }
    ~RecordingHandler() override { this->detach(); }

    void onEvent(const T& event) override
    {
        const juce::ScopedLock sl(lock);
        events.push_back(event);
    }
    std::vector<T> received() const
    {
        const juce::ScopedLock sl(lock);
        return events;
    }
    mutable juce::CriticalSection lock;
    std::vector<T> events;
};

/** Polls a condition (a failure bound scaled to the build and machine, not a speed assumption). */
using velumo_test::eventually;

} // namespace velumo::test
