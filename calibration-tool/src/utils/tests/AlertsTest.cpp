/*
 * Checks that message boxes can be requested from any thread while being shown on the message
 * thread. ScriptedDialogs stands in for the real boxes: answerNext queues an answer and boxes()
 * returns what was shown. The test thread is the message thread, so a worker's request is served
 * only while the test runs the message loop. The cases cover a direct call, a blocked worker, a
 * stopped loop and the lookup of translated texts.
 */
#include "utils/alerts/AlertFromAnyThread.h"
#include "utils/testsupport/MessageLoop.h"
#include "utils/testsupport/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace
{
using Box = testsupport::ScriptedDialogs::Box;
using testsupport::runMessageLoopUntil;

class Alerts : public ::testing::Test
{
protected:
    // Declared before the dialogs, so JUCE is up before they are built and is shut down only after
    // they are destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    testsupport::ScriptedDialogs dialogs;
};

TEST_F(Alerts, OnTheMessageThreadTheBoxIsShownDirectly)
{
    dialogs.answerNext(true);
    EXPECT_TRUE(showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::QuestionIcon, "Title", "Text"));
    showMessageBoxFromAnyThread(juce::MessageBoxIconType::WarningIcon, "Warn", "Careful");

    const auto boxes = dialogs.boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, Box::okCancel);
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::QuestionIcon);
    EXPECT_EQ(boxes[0].title, "Title");
    EXPECT_EQ(boxes[0].text, "Text");
    EXPECT_EQ(boxes[1].kind, Box::message);
    EXPECT_TRUE(boxes[1].onMessageThread);
}

TEST_F(Alerts, WorkerBlocksUntilTheBoxWasAnsweredOnTheMessageThread)
{
    // With no scripted answer the box counts as closed, which the caller must see as false.
    struct Case
    {
        const char* name;
        bool scriptOk;
        bool expected;
    };
    for (const auto& c : {Case{"OK chosen", true, true}, Case{"box closed", false, false}})
    {
        SCOPED_TRACE(c.name);
        if (c.scriptOk)
            dialogs.answerNext(true);

        std::atomic<bool> returned{false};
        // Starts as the opposite of the expected answer, so the comparison below passes only if
        // the worker really stored a result.
        std::atomic<bool> answer{!c.expected};
        std::thread worker(
            [&]
            {
                answer = showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "Q", c.name);
                returned = true;
            });

        // Without the message loop the box cannot be shown, so the worker must still be waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(returned);

        // Running the loop lets the posted box appear and be answered, which releases the worker.
        ASSERT_TRUE(runMessageLoopUntil([&] { return returned.load(); }));
        worker.join();
        EXPECT_EQ(answer, c.expected);
        // Boxes pile up over both cases, so the last one belongs to this case; its text, the case
        // name, confirms it.
        EXPECT_TRUE(dialogs.boxes().back().onMessageThread);
        EXPECT_EQ(dialogs.boxes().back().text, c.name);
    }
}

TEST_F(Alerts, WorkerDoesNotHangOnceTheMessageLoopHasStopped)
{
    // One request is posted while the loop still accepts messages but is never dispatched; the other
    // comes after the stop.
    auto early = std::async(
        std::launch::async,
        [] { return showOkCancelBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "T", "early"); });
    // Gives the first request time to be posted before the loop is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    juce::MessageManager::getInstance()->stopDispatchLoop();
    auto late = std::async(std::launch::async, []
                           { showMessageBoxFromAnyThread(juce::MessageBoxIconType::InfoIcon, "T", "late"); });

    ASSERT_EQ(early.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(late.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A request that was never shown reports false, the same as a closed box.
    EXPECT_FALSE(early.get());
    EXPECT_TRUE(dialogs.boxes().empty());
}

TEST_F(Alerts, LocalisedMessageShowsTheKeyWithSuffixesWhenUntranslated)
{
    // Only the two "Known" keys are mapped, so "NoSuchKey" has to fall back to its own key text.
    juce::LocalisedStrings::setCurrentMappings(new juce::LocalisedStrings(
        "\"KnownTitle\" = \"Known title\"\n\"KnownMessage\" = \"Known text\"\n", true));

    showLocalisedMessage("Known");
    std::thread worker([] { showLocalisedMessage("NoSuchKey"); });
    // The first box was shown directly on this thread; the worker's needs the loop. That also
    // fixes their order in the list.
    ASSERT_TRUE(runMessageLoopUntil([&] { return dialogs.boxes().size() == 2; }));
    worker.join();
    // Removes the mappings, which are global and would otherwise reach later tests.
    juce::LocalisedStrings::setCurrentMappings(nullptr);

    const auto boxes = dialogs.boxes();
    EXPECT_EQ(boxes[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ(boxes[0].title, "Known title");
    EXPECT_EQ(boxes[0].text, "Known text");
    EXPECT_EQ(boxes[1].title, "NoSuchKeyTitle");
    EXPECT_EQ(boxes[1].text, "NoSuchKeyMessage");
    EXPECT_EQ(boxes[1].kind, Box::message);
}
} // namespace
