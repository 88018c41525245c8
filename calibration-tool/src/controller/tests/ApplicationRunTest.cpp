// Runs the real program as a child process in a temporary home folder.

#include "utils/testsupport/ChildProcess.h"

#include "utils/testsupport/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <thread>
#include <unistd.h>

namespace
{
using testsupport::ChildProcess;

juce::File temporaryHome()
{
    auto home = testsupport::createTemporaryFolder("velumo-run");
    return home;
}

juce::File rootFolderIn(const juce::File& home)
{
    return home.getChildFile(".config/Application Support/Ovrin/OEM/Halvex");
}

std::map<std::string, std::optional<std::string>> environmentFor(const juce::File& home)
{
    return {{"HOME", home.getFullPathName().toStdString()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"LD_LIBRARY_PATH", std::nullopt},
            {"LC_ALL", "C"},
            // The embedded help browser's child process could outlive a test run.
            {"VELUMO_HELP_BROWSER", "external"}};
}

/** The program runs once per machine: JUCE's lock file, held with a POSIX record lock by the running
    instance, sends a second start's command line to the first and ends the second at once. Another
    test's instance may still be ending when this test starts one: wait until the lock is free. */
void waitForFreeApplicationLock()
{
    const char* lockPath = "/var/tmp/juceAppLock_Velumo for Halvex";
    const int descriptor = ::open(lockPath, O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return; // no instance has ever run here
    struct flock lock
    {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::fcntl(descriptor, F_SETLK, &lock) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(descriptor); // releases the lock again, if it was taken
}

/** Starts the program as the only instance and returns it running or ended after opening its log.
    Between the wait for the free lock and the program's own look at it, another test's instance may
    take the lock: the start is then turned away, ending with 0 before it opens its log, and the
    program is started again. */
std::unique_ptr<ChildProcess>
startProgram(const std::map<std::string, std::optional<std::string>>& environment)
{
    const auto log = rootFolderIn(juce::File(environment.at("HOME").value())).getChildFile("Logs/velumo.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;)
    {
        waitForFreeApplicationLock();
        auto program =
            std::make_unique<ChildProcess>(std::vector<std::string>{VELUMO_APPLICATION}, environment);
        while (program->isRunning() && !log.exists())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (log.exists() || std::chrono::steady_clock::now() > deadline)
            return program;
        const auto result = program->waitForExit(0);
        if (!result.exited || result.exitCode != 0)
            return program;
        std::cout << "another instance was running: the program is started again\n";
    }
}

/** Polls until the condition holds or the process has ended; the limit is a safety net only. */
bool waitWhileRunning(ChildProcess& process, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition())
    {
        if (!process.isRunning() || std::chrono::steady_clock::now() > deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

/** The process's environment, one variable per line (files under /proc report no size, so they are
    read to their end rather than by length). */
std::string environmentOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', '\n');
    return text;
}

std::string runTool(const std::string& command)
{
    std::string output;
    if (auto* pipe = popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
            output += buffer;
        pclose(pipe);
    }
    return output;
}

bool haveXdotool()
{
    return std::system("command -v xdotool >/dev/null 2>&1") == 0;
}

/** A display name no X server answers to. Without DISPLAY, Xlib programs try ":0", where another
    test's virtual server may be running: name a free display instead. */
std::string unusedDisplayName()
{
    for (int number = 4242;; ++number)
    {
        const auto socket = juce::File("/tmp/.X11-unix/X" + juce::String(number));
        const auto lock = juce::File("/tmp/.X" + juce::String(number) + "-lock");
        if (!socket.exists() && !lock.exists())
            return ":" + std::to_string(number);
    }
}

void startsWithoutADisplayAndEndsWithAClearMessage()
{
    const auto home = temporaryHome();
    auto environment = environmentFor(home);
    environment["DISPLAY"] = unusedDisplayName();

    auto program = startProgram(environment);
    const auto result = program->waitForExit(60000);

    EXPECT_FALSE(result.timedOut);
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.errors;
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errors.find("No display available"), std::string::npos) << result.errors;
    EXPECT_TRUE(rootFolderIn(home)
                    .getChildFile("Logs/velumo.log")
                    .loadFileAsString()
                    .contains("No display available"));
    home.deleteRecursively();
}

void startsShowsItsWindowRestartsOnceAndQuitsOnRequest()
{
    const auto home = temporaryHome();
    const auto root = rootFolderIn(home);
    const auto pluginFolder = root.getChildFile("Plugins/vendor");
    pluginFolder.getChildFile("libvendor.so").create();
    // INFO, so that the start-up lines after the level entry reach the file.
    root.getChildFile("velumo.settings")
        .replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                         "  <VALUE name=\"LogLevel\" val=\"INFO\"/>\n</PROPERTIES>\n");

    auto environment = environmentFor(home);
    // Long enough for a slow machine to show and size the window before the quit request.
    environment[std::string("VELUMO_QUIT_AFTER_MS")] = "10000";
    auto program = startProgram(environment);

    // The restart replaced the process image with one whose library path names the plug-in folder.
    const auto expectedPath = "LD_LIBRARY_PATH=" + pluginFolder.getFullPathName().toStdString() + "\n";
    EXPECT_TRUE(waitWhileRunning(
        *program, [&] { return environmentOf(program->getPid()).find(expectedPath) != std::string::npos; }))
        << environmentOf(program->getPid());

    if (haveXdotool())
    {
        std::string window;
        const auto search =
            "xdotool search --name '^Velumo for Halvex \\(OvrinProject_1\\)$' 2>/dev/null | head -1";
        EXPECT_TRUE(waitWhileRunning(*program, [&] { return !(window = runTool(search)).empty(); }))
            << "no window titled with the application name and project title";
        if (!window.empty())
        {
            // The window is named before its content is built and it is sized: wait for the size.
            EXPECT_TRUE(waitWhileRunning(
                *program,
                [&] {
                    return runTool("xdotool getwindowgeometry " + window).find("Geometry: 1280x720") !=
                           std::string::npos;
                }));
        }
    }
    else
    {
        std::cout << "xdotool is missing: the window title is not checked\n";
    }

    const auto result = program->waitForExit(60000);
    ASSERT_FALSE(result.timedOut) << "did not quit on the quit request";
    EXPECT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.errors;
    EXPECT_EQ(result.exitCode, 0) << result.errors;

    juce::StringArray lines;
    root.getChildFile("Logs/velumo.log").readLines(lines);
    lines.removeEmptyStrings();
    ASSERT_GE(lines.size(), 3) << "is another instance running? " << result.errors;
    EXPECT_TRUE(
        std::regex_match(lines[0].toStdString(),
                         std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] Starting up\.\.\.)")))
        << lines[0];
    int levelEntry = -1, windowEntry = -1;
    for (int i = 1; i < lines.size(); ++i)
    {
        EXPECT_FALSE(lines[i].contains("Starting up...")) << "only the restarted process opened the log";
        if (lines[i].endsWith("] INFO : LogLevel = 'INFO'"))
            levelEntry = i;
        if (lines[i].endsWith("] INFO : Initialising main window..."))
            windowEntry = i;
    }
    EXPECT_GT(levelEntry, 0) << lines.joinIntoString("\n");
    EXPECT_GT(windowEntry, levelEntry) << lines.joinIntoString("\n");

    const auto settings = root.getChildFile("velumo.settings").loadFileAsString();
    EXPECT_TRUE(
        std::regex_search(settings.toStdString(), std::regex(R"(name="State" val="\d+ \d+ 1280 720")")))
        << settings;
    home.deleteRecursively();
}

juce::String settingsText(const std::vector<std::pair<juce::String, juce::String>>& values)
{
    juce::XmlElement root("PROPERTIES");
    for (const auto& [name, value] : values)
    {
        auto* entry = root.createNewChildElement("VALUE");
        entry->setAttribute("name", name);
        entry->setAttribute("val", value);
    }
    return root.toString();
}

/** Starts the program in home with the given settings, lets it quit itself, and returns how it ended
    with its log. */
ChildProcess::Result runOnce(const juce::File& home, const juce::String& settings, juce::String& log)
{
    const auto root = rootFolderIn(home);
    root.createDirectory();
    root.getChildFile("velumo.settings").replaceWithText(settings);
    auto environment = environmentFor(home);
    environment[std::string("VELUMO_QUIT_AFTER_MS")] = "2500";
    auto program = startProgram(environment);
    auto result = program->waitForExit(60000);
    log = root.getChildFile("Logs/velumo.log").loadFileAsString();
    return result;
}

void homeWithAColonStartsOnceAndNamesTheFolder()
{
    const auto home = temporaryHome().getChildFile("user:velumo");
    const auto pluginFolder = rootFolderIn(home).getChildFile("Plugins/vendor");
    pluginFolder.getChildFile("libHalvexOvrinIO.so").create();

    juce::String log;
    const auto result = runOnce(home, settingsText({{"LogLevel", "INFO"}}), log);
    EXPECT_FALSE(result.timedOut) << "a restart loop never reaches the quit request";
    EXPECT_TRUE(result.exited && result.exitCode == 0) << result.errors;
    EXPECT_EQ(log.indexOf("Starting up..."), log.lastIndexOf("Starting up...")) << "one start only\n" << log;
    EXPECT_TRUE(
        log.contains("Plugin folder '" + pluginFolder.getFullPathName() + "' is left out of LD_LIBRARY_PATH"))
        << log;
    home.getParentDirectory().deleteRecursively();
}

void absurdStoredPositionsGiveAWindowOnTheDisplay()
{
    juce::Rectangle<int> screen;
    if (haveXdotool())
    {
        const auto geometry = juce::StringArray::fromTokens(runTool("xdotool getdisplaygeometry"), " \n", "");
        screen = {0, 0, geometry[0].getIntValue(), geometry[1].getIntValue()};
    }

    for (const auto* position : {"0,0,99999,99999", "-500,-800,-10,-10", "0,0,0,0", "left,top,wide,high",
                                 "2147483647,2147483647,2147483647,2147483647"})
    {
        SCOPED_TRACE(position);
        const auto home = temporaryHome();
        juce::String log;
        const auto result = runOnce(home, settingsText({{"Position", position}, {"State", ""}}), log);
        EXPECT_FALSE(result.timedOut);
        EXPECT_TRUE(result.exited) << "ended by signal " << result.signal << "\n" << result.errors;
        EXPECT_EQ(result.exitCode, 0) << result.errors;

        // The state stored at shutdown is "x y width height" of a window that fits the display.
        const auto settings = rootFolderIn(home).getChildFile("velumo.settings").loadFileAsString();
        std::smatch match;
        const auto text = settings.toStdString();
        ASSERT_TRUE(std::regex_search(text, match,
                                      std::regex(R"re(name="State" val="(-?\d+) (-?\d+) (\d+) (\d+)")re")))
            << settings << "\nthe program's log:\n"
            << log << "\n"
            << result.errors;
        const juce::Rectangle<int> window{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]),
                                          std::stoi(match[4])};
        EXPECT_GT(window.getWidth(), 0);
        EXPECT_GT(window.getHeight(), 0);
        if (!screen.isEmpty())
        {
            EXPECT_TRUE(screen.contains(window)) << window.toString() << " on " << screen.toString();
        }
        home.deleteRecursively();
    }
}

TEST(RealProgram, StartsInATemporaryHomeAndEndsCleanly)
{
    // One test for all runs: the program allows one instance at a time on the machine.
    {
        SCOPED_TRACE("without a display");
        startsWithoutADisplayAndEndsWithAClearMessage();
    }
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display: the windowed run needs xvfb-run";
    {
        SCOPED_TRACE("with a display");
        startsShowsItsWindowRestartsOnceAndQuitsOnRequest();
    }
    {
        SCOPED_TRACE("home folder with a colon");
        homeWithAColonStartsOnceAndNamesTheFolder();
    }
    {
        SCOPED_TRACE("absurd stored positions");
        absurdStoredPositionsGiveAWindowOnTheDisplay();
    }
}
} // namespace
