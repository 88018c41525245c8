#include "controller/startup/CrashHandler.h"

#include <gtest/gtest.h>

#include <csignal>

// Outside the anonymous namespace, so that its name is exported and appears in the backtrace.
[[gnu::noinline]] void faultInAFunctionWithAName(volatile int* address);
void faultInAFunctionWithAName(volatile int* address)
{
    *address = 42;
}

namespace
{

TEST(CrashHandlerDeathTest, SegmentationFaultIsReportedWithFramesAndEndsTheProcessBySignal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            startup::installCrashHandler();
            startup::installCrashHandler(); // a second call changes nothing
            // Not null, so that the undefined-behaviour sanitizer lets the store reach the hardware.
            volatile int* nowhere = reinterpret_cast<volatile int*>(16);
            faultInAFunctionWithAName(nowhere);
        },
        ::testing::KilledBySignal(SIGSEGV),
        // The header line, then at least two frames; the faulting function is named among them.
        "SIGSEGV\n(.*\n)*.*faultInAFunctionWithAName.*\n(.*\n)+");
}
} // namespace
