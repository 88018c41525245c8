/*
 * Counts heap allocations while at least one AllocationCounter is alive, by replacing the global
 * operator new and delete or, under clang's ThreadSanitizer, through its allocator hooks. A
 * counted allocation takes the next number from one process-wide total and leaves its thread id in
 * a ring at that number. A counter keeps the total it found at construction and reports the
 * difference, so counters can overlap without disturbing one another.
 */
#include "velumo_test/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// clang's ThreadSanitizer runtime is linked statically and defines the global operator new itself:
// there the counter listens to the sanitizer's allocation hooks instead, which see every heap
// allocation (malloc as well as new).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELUMO_COUNT_THROUGH_SANITIZER_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace
{
std::atomic<int> activeCounters{0};
std::atomic<std::int64_t> allocations{0};

// The threads of the allocations made while a counter is alive, by allocation number (ring).
constexpr std::int64_t recordedThreads = 4096;
std::atomic<std::thread::id> allocatingThread[recordedThreads];

// Runs inside the allocation functions, so it must not allocate itself: that would recurse.
void count()
{
    if (activeCounters.load(std::memory_order_relaxed) <= 0)
        return;
    const auto number = allocations.fetch_add(1, std::memory_order_relaxed);
    // The ring wraps: allocation 5000 goes to slot 5000 % 4096 = 904 and overwrites the thread of
    // allocation 904.
    allocatingThread[number % recordedThreads].store(std::this_thread::get_id(), std::memory_order_relaxed);
}

#if VELUMO_COUNT_THROUGH_SANITIZER_HOOKS
void countAllocation(const volatile void*, std::size_t)
{
    count();
}

void ignoreRelease(const volatile void*) {}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreRelease);
#else
void* allocate(std::size_t size)
{
    count();
    // malloc(0) may return null, which would look like a failure here, while operator new owes its
    // caller a non-null pointer even for size 0.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    count();
    const auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at alignment
    // 64 give (100 + 63) / 64 * 64 = 128. Size 0 stays 0 and is replaced by one full alignment
    // unit below.
    const std::size_t rounded = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return p;
    throw std::bad_alloc();
}
#endif
} // namespace

#if !VELUMO_COUNT_THROUGH_SANITIZER_HOOKS
void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so the failure becomes the
    // null that nothrow callers check for.
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}

// free() takes memory from both malloc and aligned_alloc, so the sized, array and aligned forms
// below can all do the same.
void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
#endif

namespace velumo::test
{

AllocationCounter::AllocationCounter() : startCount(allocations.load())
{
    activeCounters.fetch_add(1);
}

AllocationCounter::~AllocationCounter()
{
    activeCounters.fetch_sub(1);
}

std::int64_t AllocationCounter::getCount() const
{
    return allocations.load() - startCount;
}

std::int64_t AllocationCounter::getCountOn(std::thread::id thread) const
{
    const auto total = getCount();
    // Beyond 4096 allocations the earliest entries are overwritten and a per-thread count is no
    // longer possible. The total of all threads is returned instead, which may be too high for
    // this thread but does not hide an allocation.
    if (total > recordedThreads)
        return total;
    std::int64_t onThread = 0;
    for (std::int64_t n = startCount; n < startCount + total; ++n)
        if (allocatingThread[n % recordedThreads].load() == thread)
            ++onThread;
    return onThread;
}

} // namespace velumo::test
