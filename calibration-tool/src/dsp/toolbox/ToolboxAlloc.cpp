/*
 * Hands out aligned blocks with their size stored in front, so that freeing can correct the
 * running byte count without being told the size.
 */
#include "dsp/toolbox/ToolboxAlloc.h"

#include "dsp/toolbox/ErrorSink.h"

#include <cstdlib>
#include <mutex>

namespace
{
// Equal to the alignment, so the payload behind the header stays 16-byte aligned.
constexpr uint64_t headerBytes = 16;

std::mutex counterMutex;
uint64_t currentBytes = 0;
uint64_t peakBytes = 0;
} // namespace

void* otb_alloc(uint64_t size)
{
    void* block = nullptr;
    // Without this test a huge size would wrap around and yield a tiny block.
    if (size <= UINT64_MAX - headerBytes)
    {
        if (posix_memalign(&block, headerBytes, size + headerBytes) != 0)
            block = nullptr;
    }

    std::lock_guard<std::mutex> lock(counterMutex);
    if (block == nullptr)
    {
        // Runs with the mutex held, so the reporting path must not call back into this allocator.
        ovrintoolbox::reportToolboxError("otb_alloc failed size=%llu (max %llu bytes, current %llu)",
                                         static_cast<unsigned long long>(size),
                                         static_cast<unsigned long long>(peakBytes),
                                         static_cast<unsigned long long>(currentBytes));
        return nullptr;
    }
    *static_cast<uint64_t*>(block) = size;
    // Counts payload only, without headers, matching the subtraction in otb_free.
    currentBytes += size;
    if (currentBytes > peakBytes)
        peakBytes = currentBytes;
    return static_cast<char*>(block) + headerBytes;
}

void otb_free(void* payload)
{
    if (payload == nullptr)
        return;
    char* block = static_cast<char*>(payload) - headerBytes;
    std::lock_guard<std::mutex> lock(counterMutex);
    currentBytes -= *reinterpret_cast<const uint64_t*>(block);
    std::free(block);
}

namespace ovrintoolbox
{
AllocatorCounters allocatorCounters()
{
    std::lock_guard<std::mutex> lock(counterMutex);
    return {currentBytes, peakBytes};
}
} // namespace ovrintoolbox
