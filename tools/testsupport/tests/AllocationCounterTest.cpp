#include "velumo_test/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
using velumo::test::AllocationCounter;

// The real-time tests read a count of zero as "no allocation": the counter must see one when it
// happens, in every build (address, thread and no sanitizer).
TEST(AllocationCounter, SeesAnAllocationOnTheThreadThatMadeIt)
{
    std::thread::id otherThread;
    AllocationCounter allocations;
    auto mine = std::make_unique<int>(1);
    std::thread other([&] {
        otherThread = std::this_thread::get_id();
        auto theirs = std::make_unique<double[]>(16);
        theirs[0] = 1.0;
    });
    other.join();

    EXPECT_GE(allocations.getCount(), 2);
    EXPECT_GE(allocations.getCountOn(std::this_thread::get_id()), 1);
    EXPECT_GE(allocations.getCountOn(otherThread), 1);
}

TEST(AllocationCounter, CountsNothingWhereNothingIsAllocated)
{
    auto before = std::make_unique<int>(1);
    AllocationCounter allocations;
    *before += 1;
    EXPECT_EQ(allocations.getCount(), 0);
}
} // namespace
