#include "velumo_test/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
using velumo::test::AllocationCounter;

// Where the test's allocations are shown to the outside: a volatile store is a side effect, so the
// optimiser cannot remove the allocation whose address it stores (it may drop a new whose result is
// used only to be deleted again).
void* volatile shownAllocation = nullptr;

// The real-time tests read a count of zero as "no allocation": the counter must see one when it
// happens, in every build (address, thread and no sanitizer).
TEST(AllocationCounter, SeesAnAllocationOnTheThreadThatMadeIt)
{
    std::thread::id otherThread;
    AllocationCounter allocations;
    auto mine = std::make_unique<int>(1);
    shownAllocation = mine.get();
    std::thread other(
        [&]
        {
            otherThread = std::this_thread::get_id();
            auto theirs = std::make_unique<double[]>(16);
            shownAllocation = theirs.get();
        });
    other.join();
    shownAllocation = nullptr;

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
