// The real program on the test's X display, driven by real X events (xdotool), read back through its
// component tree dump, with a screenshot of each stage saved beside the build.

#include "utils/testsupport/ChildProcess.h"
#include "utils/testsupport/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace
{
using testsupport::ChildProcess;

/** Polls until the condition holds; the limit is a safety net only. */
bool waitFor(const std::function<bool()>& condition, int limitMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The condition is checked before the clock, so it runs at least once. The deadline is read
    // only between checks, so a slow check can overrun the limit by its own duration.
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Blocks until the helper has ended. For xdotool that means the event was sent, not that the
// program has handled it, so callers poll the tree afterwards.
int run(const std::vector<std::string>& arguments)
{
    ChildProcess process(arguments, {});
    return process.waitForExit(30000).exitCode;
}

/** One run of the program in a temporary home. */
class Program
{
public:
    explicit Program(const juce::File& home)
        : dumpFolder(home.getChildFile("dump")),
          process({VELUMO_APP_PATH}, {{"HOME", home.getFullPathName().toStdString()},
                                      {"XDG_CONFIG_HOME", std::nullopt},
                                      {"LC_ALL", "C"},
                                      {"VELUMO_HELP_BROWSER", "external"},
                                      {"VELUMO_UI_DUMP_DIR", dumpFolder.getFullPathName().toStdString()}})
    {
    }

    /** The tree once the predicate holds for it; void when it never does. */
    juce::var treeWhen(const std::function<bool(const juce::var&)>& predicate)
    {
        // Stays void unless a tree satisfies the predicate; callers tell failure from success by
        // this alone.
        juce::var result;
        waitFor(
            [&]
            {
                // True here only stops the polling: with the program gone no tree can come, and
                // the void result reports it.
                if (!process.isRunning())
                    return true;
                const auto tree = dumpFolder.getChildFile("tree.json");
                // The old tree must go before the request is written. Otherwise the wait below
                // would find the previous dump and the predicate would judge a state from before
                // the last click.
                tree.deleteFile();
                dumpFolder.getChildFile("request").replaceWithText("1");
                // After 5 seconds without a tree, false lets the outer poll delete and request
                // again, within its own 60 second limit.
                if (!waitFor([&] { return tree.existsAsFile() || !process.isRunning(); }, 5000))
                    return false;
                const auto parsed = juce::JSON::parse(tree);
                if (!predicate(parsed))
                    return false;
                result = parsed;
                return true;
            });
        // A void result with the program still running is a plain timeout. It adds no failure
        // here, so the caller has to check for it.
        if (result.isVoid() && !process.isRunning())
        {
            const auto ended = process.waitForExit(1000);
            ADD_FAILURE() << "the program ended (code " << ended.exitCode << ", signal " << ended.signal
                          << "): " << ended.errors;
        }
        return result;
    }

    /** Asks the program to quit as Ctrl-C does (the quit rules ask nothing without changes) and waits
        for its end. */
    ChildProcess::Result quit()
    {
        ::kill(process.getPid(), SIGINT);
        return process.waitForExit(30000);
    }

    bool isRunning() { return process.isRunning(); }
    pid_t pid() const { return process.getPid(); }

private:
    // Must stay declared before process: members are initialised in this order, and the process
    // environment is built from this path.
    juce::File dumpFolder;
    ChildProcess process;
};

/** The first component of the class (depth first). */
juce::var find(const juce::var& node, const juce::String& className)
{
    if (node.isArray())
    {
        for (const auto& child : *node.getArray())
            if (const auto found = find(child, className); !found.isVoid())
                return found;
        return {};
    }
    // A node without children yields a void value, which ends the recursion here.
    if (!node.isObject())
        return {};
    if (node["class"].toString() == className)
        return node;
    return find(node["children"], className);
}

juce::Rectangle<int> boundsOf(const juce::var& node)
{
    // A void node, as find returns for a missing class, gives zeros and so an empty rectangle at
    // the origin.
    return {(int)node["x"], (int)node["y"], (int)node["width"], (int)node["height"]};
}

void click(juce::Point<int> where)
{
    // ASSERT leaves only this function: a failed move skips the button press, but the calling test
    // carries on.
    ASSERT_EQ(run({"/usr/bin/xdotool", "mousemove", std::to_string(where.x), std::to_string(where.y)}), 0);
    ASSERT_EQ(run({"/usr/bin/xdotool", "click", "1"}), 0);
}

juce::File screenshot(const juce::String& name)
{
    const auto folder = juce::File(VELUMO_BINARY_DIR).getChildFile("screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile(name + ".png");
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run({"/usr/bin/import", "-window", "root", file.getFullPathName().toStdString()}), 0);
    return file;
}

int helpWidth(const juce::var& tree)
{
    // Gives 0 when there is no InfoWindow, which differs from both the hidden width 1 and the
    // shown width 288.
    return (int)find(tree, "InfoWindow")["width"];
}

TEST(FrameGui, StepsHelpBarAndItsSettingAcrossARestart)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    const auto home = testsupport::createTemporaryFolder("velumo-frame");

    {
        // The block ends this Program before the second one starts on the same home folder.
        Program program(home);
        const auto tree = program.treeWhen(
            [](const juce::var& t)
            { return find(t, "ProgressWindow")["properties"]["currentStep"].toString() == "0"; });
        ASSERT_FALSE(tree.isVoid()) << "the first page was shown";

        const auto window = find(tree, "MainWindow");
        EXPECT_EQ(boundsOf(window).getWidth(), 1280);
        EXPECT_EQ(boundsOf(window).getHeight(), 720);
        const auto panel = find(tree, "ProgressWindow");
        EXPECT_EQ(panel["properties"]["steps"].toString(),
                  "System Config|1|0;Mic config|0|0;Output & Levels|0|0;Measurements|0|0;Filter Design|0|0;"
                  "Export|0|1");
        EXPECT_EQ(boundsOf(find(tree, "ContentAndHelpComponent")).getWidth(), 1080);
        EXPECT_EQ(helpWidth(tree), 288);
        screenshot("frame-first-page");

        // A click on a locked step (row 3) changes nothing.
        const auto panelBounds = boundsOf(panel);
        // The offset is 50 + 2 * 40 + 20 = 150 below the panel's top: two rows of 40 are skipped
        // after the first 50, then half a row leads to the middle of the third.
        click({panelBounds.getX() + 60, panelBounds.getY() + 50 + 2 * 40 + 20});
        // Any tree will do, since no change is expected to wait for; it is still one requested
        // after the click.
        const auto afterLocked = program.treeWhen([](const juce::var&) { return true; });
        EXPECT_EQ(find(afterLocked, "ProgressWindow")["properties"]["currentStep"].toString(), "0");

        // The HELP bar twice: hidden, then shown again.
        const auto bar = boundsOf(find(tree, "ContentAndHelpBar"));
        click(bar.getCentre());
        const auto hidden = program.treeWhen([](const juce::var& t) { return helpWidth(t) == 1; });
        ASSERT_FALSE(hidden.isVoid());
        EXPECT_EQ(boundsOf(find(hidden, "ContentAndHelpBar")).getRight(),
                  boundsOf(find(hidden, "ContentAndHelpComponent")).getRight() - 1);
        screenshot("frame-help-hidden");
        // The bar moved when the help was hidden, so its place is taken from the new tree.
        click(boundsOf(find(hidden, "ContentAndHelpBar")).getCentre());
        ASSERT_FALSE(program.treeWhen([](const juce::var& t) { return helpWidth(t) == 288; }).isVoid());

        // Hidden again, then the program ends: the choice is kept.
        click(bar.getCentre());
        ASSERT_FALSE(program.treeWhen([](const juce::var& t) { return helpWidth(t) == 1; }).isVoid());
        const auto ended = program.quit();
        EXPECT_TRUE(ended.exited && ended.exitCode == 0) << ended.errors;
    }
    {
        Program program(home);
        const auto tree = program.treeWhen(
            [](const juce::var& t) {
                // Accepts the help hidden or shown, so that a lost setting fails at the width
                // check below and not here.
                return find(t, "ProgressWindow")["properties"]["currentStep"].toString() == "0" &&
                       helpWidth(t) <= 288;
            });
        ASSERT_FALSE(tree.isVoid());
        // If the width never becomes 1, the void tree gives width 0 and the comparison fails.
        EXPECT_EQ(helpWidth(program.treeWhen([](const juce::var& t) { return helpWidth(t) == 1; })), 1)
            << "\"ShowHelp\" survived the restart";
        screenshot("frame-restarted-help-hidden");
    }
    home.deleteRecursively();
}
} // namespace
