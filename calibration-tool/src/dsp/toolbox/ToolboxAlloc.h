#pragma once

#include <cstdint>
#include <memory>

/** The toolbox allocator. Every block a kernel hands to its caller comes from here, and the
    project's sample vectors keep their memory here too. Blocks are 16-byte aligned and preceded
    by a 16-byte header holding the requested size; the running byte count and its peak are kept
    process-wide under one mutex. Safe to call from any thread except the audio thread. */

/** A block of at least size bytes (contents not cleared), or null after logging the failure. */
void* otb_alloc(uint64_t size);

/** Releases a block from otb_alloc; null is ignored. */
void otb_free(void* block);

namespace ovrintoolbox
{

/** Snapshot of the allocator counters (bytes of payload now allocated and the highest value). */
struct AllocatorCounters
{
    uint64_t current = 0;
    uint64_t peak = 0;
};

AllocatorCounters allocatorCounters();

/** Typed helper: a block of count values of T from otb_alloc (not cleared), or null. */
template <typename T> T* allocArray(int64_t count)
{
    if (count < 0)
        return nullptr;
    return static_cast<T*>(otb_alloc(static_cast<uint64_t>(count) * sizeof(T)));
}

/** Owns an otb_alloc block for the length of a scope (kernels' work blocks). */
struct OtbDeleter
{
    void operator()(void* block) const { otb_free(block); }
};
template <typename T> using OtbPtr = std::unique_ptr<T[], OtbDeleter>;

template <typename T> OtbPtr<T> makeOtbArray(int64_t count)
{
    return OtbPtr<T>(allocArray<T>(count));
}

} // namespace ovrintoolbox
