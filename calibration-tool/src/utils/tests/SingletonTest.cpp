/*
 * Tests the Ovrin::Singleton base: one instance when threads race for it, a new one after
 * destruction, and deletion when JUCE shuts down. Service counts its constructions and its
 * creation hooks in file-wide atomics, which SetUp resets so that each test counts from zero.
 */
#include "utils/singleton/OvrinSingleton.h"
#include "utils/tasks/TaskManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
std::atomic<int> constructed{0};
std::atomic<int> hooked{0};

class Service : public Ovrin::Singleton<Service>
{
public:
    int value = 7;

private:
    friend class Ovrin::Singleton<Service>;
    Service()
    {
        ++constructed;
        std::this_thread::yield(); // widen the window in which a second creator could slip in
    }
    void singletonCreated() override
    {
        ++hooked;
        EXPECT_EQ(getInstance(), this) << "published before the hook runs";
    }
};

class Singletons : public ::testing::Test
{
protected:
    void SetUp() override
    {
        constructed = 0;
        hooked = 0;
    }
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F(Singletons, ThreadsRacingForTheFirstInstanceGetTheSameOne)
{
    std::vector<std::thread> threads;
    std::vector<Service*> seen(8, nullptr);
    // seen has its full size before the threads start, so each one writes its own element and no
    // lock is needed.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Service::getInstance(); });
    for (auto& t : threads)
        t.join();

    for (auto* s : seen)
        EXPECT_EQ(s, seen.front());
    EXPECT_EQ(constructed, 1);
    EXPECT_EQ(hooked, 1);
}

TEST_F(Singletons, DestroyDeletesAndTheNextCallCreatesAgain)
{
    Service::getInstance()->value = 8;
    EXPECT_EQ(Service::getInstance(true), nullptr);
    EXPECT_FALSE(Service::hasInstance());
    // 7 is the initial value, so reading it after 8 was stored proves that this is a fresh object.
    EXPECT_EQ(Service::getInstance()->value, 7);
    EXPECT_EQ(constructed, 2);
}

TEST_F(Singletons, JuceShutdownDeletesThemAndForgetsThePointer)
{
    Service::getInstance();
    TaskManager::getInstance();
    juce::DeletedAtShutdown::deleteAll();
    EXPECT_FALSE(Service::hasInstance());
    EXPECT_FALSE(TaskManager::hasInstance());
}
} // namespace
