/*
 * Tests that the call log keeps the records of several threads without loss, returns them in order
 * and renders them as text.
 */
#include <velumo_io/testing/CallLog.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velumo_io::testing
{
namespace
{

TEST(CallLog, KeepsCallsOfManyThreads)
{
    CallLog log;
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&log, t]
            {
                for (int i = 0; i < kCallsPerThread; ++i)
                    log.record({"device", t % 2 == 0 ? "start" : "stop", {std::to_string(i)}});
            });
    // All writers must have finished before the counts are read.
    for (auto& thread : threads)
        thread.join();
    // Threads 0 and 2 log "start", 1 and 3 log "stop": 4 * 500 = 2000 records, 1000 for each name.
    EXPECT_EQ(log.records().size(), static_cast<std::size_t>(kThreads * kCallsPerThread));
    EXPECT_EQ(log.count("start"), static_cast<std::size_t>(kThreads / 2 * kCallsPerThread));
    EXPECT_EQ(log.recordsOf("stop").size(), static_cast<std::size_t>(kThreads / 2 * kCallsPerThread));
}

TEST(CallLog, ListsCallsInOrder)
{
    CallLog log;
    log.record({"plugin", "scanForDevices", {}});
    log.record({"Unit", "start", {"48000", "[0 1]", "2", "null"}});
    EXPECT_EQ(log.operations(), (std::vector<std::string>{"scanForDevices", "start"}));
    // Arguments are logged as ready-made texts, so a null pointer appears as the word null.
    EXPECT_EQ(log.records().back().toString(), "Unit.start(48000, [0 1], 2, null)");
    log.clear();
    EXPECT_TRUE(log.records().empty());
}

} // namespace
} // namespace velumo_io::testing
