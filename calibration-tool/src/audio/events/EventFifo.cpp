/*
 * Moves event records between two threads through two free-running counters. pushBytes advances
 * writePos and drain advances readPos, each with a release store that the other side loads with
 * acquire. A position masked with kMask is the offset in the buffer. A record is written before
 * writePos moves past it, and readPos moves on after dispatchEvent has returned, so neither side
 * touches bytes the other still uses.
 */
#include "audio/events/EventFifo.h"

#include <cstring>

EventFifo::EventFifo() : buffer(new unsigned char[kSize]()) {}

EventFifo::~EventFifo() = default;

bool EventFifo::pushBytes(const void* event, std::size_t size)
{
    const std::uint32_t length = recordLength(size);
    if (length > static_cast<std::uint32_t>(kSize))
        return false;

    std::uint32_t write = writePos.load(std::memory_order_relaxed);
    for (;;)
    {
        // Unsigned subtraction stays right when the counters wrap: write 0x10 and read 0xFFFFFFF0
        // give 0x20 used bytes.
        const std::uint32_t used = write - readPos.load(std::memory_order_acquire);
        const std::uint32_t free = static_cast<std::uint32_t>(kSize) - used;
        if (free < length)
            return false;

        const std::uint32_t offset = write & kMask;
        const std::uint32_t toEnd = static_cast<std::uint32_t>(kSize) - offset;
        if (toEnd >= length)
        {
            const auto header = static_cast<std::int32_t>(length);
            std::memcpy(buffer.get() + offset, &header, sizeof header);
            std::memcpy(buffer.get() + offset + kHeaderSize, event, size);
            writePos.store(write + length, std::memory_order_release);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            return true;
        }

        // Not enough room before the end: mark the rest as skipped and go on at the start.
        const auto skip = -static_cast<std::int32_t>(toEnd);
        std::memcpy(buffer.get() + offset, &skip, sizeof skip);
        // The loop then checks the room again. At offset 4080 with 32 bytes free, a 32-byte record
        // skips 16, finds 16 left and is refused.
        write += toEnd;
        writePos.store(write, std::memory_order_release);
    }
}

bool EventFifo::drain(ovrin::transport::ETransport transport)
{
    bool handled = false;
    for (;;)
    {
        const std::uint32_t read = readPos.load(std::memory_order_relaxed);
        if (read == writePos.load(std::memory_order_acquire))
            return handled;
        std::atomic_thread_fence(std::memory_order_seq_cst);

        const std::uint32_t offset = read & kMask;
        std::int32_t length = 0;
        std::memcpy(&length, buffer.get() + offset, sizeof length);
        if (length < 0)
        {
            // A marker of -16 moves readPos on by 16 and does not count as a handled event.
            readPos.store(read + static_cast<std::uint32_t>(-length), std::memory_order_release);
            continue;
        }

        ovrin::dispatchEvent(buffer.get() + offset + kHeaderSize, transport);
        handled = true;
        // The producer may reuse the bytes only once the handlers are done with them.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        readPos.store(read + static_cast<std::uint32_t>(length), std::memory_order_release);
    }
}

std::uint32_t EventFifo::usedBytes() const
{
    return writePos.load(std::memory_order_acquire) - readPos.load(std::memory_order_acquire);
}
