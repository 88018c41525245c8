#pragma once

#include "audio/events/EventBus.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

/**
    A lock-free ring of 4096 bytes that carries fixed-size event records from one producer thread to
    one consumer thread. Neither side locks, allocates or waits, so an audio thread may be either
    side. The consumer hands each event to ovrin::dispatchEvent with the transport it names.

    Records are 16-byte aligned: a 4-byte length (header included), 4 unused bytes, then the event
    object. A record never runs past the end of the buffer; a negative length marks a skip to the
    start. Positions are free-running 32-bit byte counters.
*/
class EventFifo
{
public:
    static constexpr int kSize = 4096;

    /** Allocates and zero-fills the ring; not for the audio thread. */
    EventFifo();
    ~EventFifo();

    /** Copies an event into the ring. Producer only. False when there was no room: nothing was queued
        (a skip marker may have been written) and the event stays with the caller. */
    template <typename T> bool push(const T& event)
    {
        static_assert(std::is_trivially_copyable_v<T>, "events are copied byte for byte");
        return pushBytes(&event, sizeof(T));
    }

    /** Hands every queued event to dispatchEvent with the transport, in the order pushed. Consumer
        only. True when at least one event was handled. */
    bool drain(ovrin::transport::ETransport transport);

    /** Bytes queued now (records and skip markers). Either side; a snapshot. */
    std::uint32_t usedBytes() const;

    /** The length of the record that carries an event object of that size. */
    static constexpr std::uint32_t recordLength(std::size_t eventSize)
    {
        return static_cast<std::uint32_t>((kHeaderSize + eventSize + 15) / 16 * 16);
    }

    EventFifo(const EventFifo&) = delete;
    EventFifo& operator=(const EventFifo&) = delete;

private:
    static constexpr std::size_t kHeaderSize = 8;
    static constexpr std::uint32_t kMask = kSize - 1;

    bool pushBytes(const void* event, std::size_t size);

    std::unique_ptr<unsigned char[]> buffer;
    std::atomic<std::uint32_t> writePos{0};
    std::atomic<std::uint32_t> readPos{0};

    friend struct EventFifoTestAccess;
};
