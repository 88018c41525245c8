#pragma once

#include <cstdint>
#include <thread>

namespace velumo::test
{

/**
    Counts heap allocations made through the global operator new while a counter is alive, on every
    thread. Linking this library replaces the global operator new and delete of the test program;
    they forward to malloc and free. Under clang's ThreadSanitizer, whose runtime keeps operator new
    for itself, the sanitizer's allocation hooks count instead, malloc included. Real-time code under test runs between construction and
    getCount(), so that an allocation on its audio thread shows up as a count.
*/
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    /** Allocations since construction. */
    std::int64_t getCount() const;

    /** Allocations since construction made on one thread (an audio thread, say), while other threads
        may allocate as they please. The threads of the first 4096 allocations are recorded; beyond
        that every further allocation counts. */
    std::int64_t getCountOn(std::thread::id thread) const;

    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

private:
    std::int64_t startCount;
};

} // namespace velumo::test
