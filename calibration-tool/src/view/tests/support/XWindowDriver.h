#pragma once

// Helpers for tests that drive real X windows of this process with xdotool: waiting for JUCE to see
// the events, running the tools, and whether they are there.

#include "utils/testsupport/MessageLoop.h"

#include <velumo_test/TimeLimit.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <functional>

namespace xwindowtest
{

/** The name of the lock that tests moving the pointer or taking the keyboard focus hold while they
    do: one per display, so that tests on displays of their own (each window test under CTest has
    one) never wait for each other, while tests sharing a display still take turns. */
inline juce::String pointerLockName()
{
    const char* display = std::getenv("DISPLAY");
    return "VelumoTestPointer" +
           juce::String(display != nullptr ? display : "").retainCharacters("0123456789.");
}

/** The window the test talks to; see awaken. Set by the test's host window. */
inline juce::Component* currentWindow = nullptr;

/** Sends the application a property change on its window. JUCE reads X events when its connection
    becomes readable; events that Xlib already queued while JUCE was talking to the server wait for
    the next incoming event. A user's pointer always brings one; a test brings this one. */
/** The driver's own connection to the display, or nullptr without one. */
inline ::Display* driverDisplay()
{
    static ::Display* display = XOpenDisplay(nullptr);
    return display;
}

inline void awaken()
{
    auto* display = driverDisplay();
    if (display == nullptr || currentWindow == nullptr || currentWindow->getPeer() == nullptr)
        return;
    static const Atom atom = XInternAtom(display, "VELUMO_TEST_AWAKEN", False);
    static long counter = 0;
    ++counter;
    const auto window = static_cast<::Window>(
        reinterpret_cast<juce::pointer_sized_uint>(currentWindow->getPeer()->getNativeHandle()));
    XChangeProperty(display, window, atom, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&counter), 1);
    XFlush(display);
}

/** Runs the message loop until the condition holds, waking the application's X reader. */
inline bool waitFor(const std::function<bool()>& condition)
{
    return testsupport::runMessageLoopUntil(
        [&]
        {
            awaken();
            return condition();
        });
}

/** Runs the message loop until the server shows window on the screen. JUCE's request to map it waits
    in its connection's buffer until JUCE next talks to the server: the waiting wakes it. */
inline bool waitUntilMapped(juce::Component& window)
{
    return waitFor(
        [&]
        {
            auto* peer = window.getPeer();
            if (driverDisplay() == nullptr || peer == nullptr)
                return false;
            XWindowAttributes attributes{};
            return XGetWindowAttributes(driverDisplay(),
                                        static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(
                                            peer->getNativeHandle())),
                                        &attributes) != 0 &&
                   attributes.map_state == IsViewable;
        });
}

/** Runs a command while the message loop runs, so that the events it causes are handled. */
inline void run(const juce::String& command)
{
    juce::ChildProcess process;
    ASSERT_TRUE(process.start(command)) << command;
    testsupport::runMessageLoopUntil([&] { return !process.isRunning(); });
    EXPECT_EQ(process.getExitCode(), 0u) << command << "\n" << process.readAllProcessOutput();
}

/** Whether xdotool, ImageMagick's import and a display are there. */
inline bool haveTools()
{
    return std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") == 0 &&
           std::getenv("DISPLAY") != nullptr;
}

} // namespace xwindowtest

namespace xwindowtest
{
/** What the screen shows of window (and any window over it), saved as a PNG under
    <build>/test-artefacts/folder; returns the file. */
inline juce::File saveScreenshot(juce::Component& window, const juce::String& folder,
                                 const juce::String& name)
{
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();
    testsupport::runMessageLoopFor(100);
    const auto directory = juce::File(VELUMO_BINARY_DIR).getChildFile("test-artefacts").getChildFile(folder);
    directory.createDirectory();
    const auto file = directory.getChildFile(name + ".png");
    const auto area = window.getScreenBounds();
    run("import -window root -crop " + juce::String(area.getWidth()) + "x" + juce::String(area.getHeight()) +
        "+" + juce::String(area.getX()) + "+" + juce::String(area.getY()) + " +repage " +
        file.getFullPathName());
    EXPECT_TRUE(file.existsAsFile());
    return file;
}

/** Answers the box titled title with key once it shows, as a user's keyboard would. A box runs its
    own modal loop, so a separate process answers it: it first runs the xdotool actions in before (the
    ones that make the box show, say "mouseup 1"), then waits for the box, focuses it and presses key.
    xdotool ends on any X error, so:
    - the search is repeated when it fails: a window that closes while xdotool looks through the
      windows (the drag image's, a short-lived one of JUCE's) is such an error;
    - the key goes through the server to the focused box, not to the box's window by its id: a focused
      button clicks on Return's press, so the box can be gone before the release is sent.
    A property change on the box then makes the application read the key events (see awaken). */
inline void answerBox(const juce::String& title, const juce::String& key, const juce::String& before = {})
{
    const auto search = "xdotool search --sync --onlyvisible --limit 1 --name '^" + title + "$'";
    const auto limitSeconds = juce::String(velumo_test::scaledLimitMs(20000) / 1000);
    const auto script = juce::File::createTempFile(".sh");
    ASSERT_TRUE(
        script.replaceWithText((before.isEmpty() ? juce::String() : "xdotool " + before + " || exit 1\n") +
                                   "end=$(($(date +%s) + " + limitSeconds +
                                   "))\n"
                                   "until box=$(timeout " +
                                   limitSeconds + " " + search +
                                   " 2>/dev/null) && [ -n \"$box\" ]; do\n"
                                   "  [ $(date +%s) -lt $end ] || exit 1\n"
                                   "done\n"
                                   "xdotool windowfocus --sync $box && xdotool key " +
                                   key +
                                   " || exit 1\n"
                                   "xdotool set_window --role answered $box 2>/dev/null\n"
                                   "exit 0\n",
                               false, false, "\n"));

    // Until it is answered the box runs the message loop in its own modal loop: one still open well after
    // the answering process has ended is dismissed, so that the test fails instead of waiting for ever.
    struct Dismisser : juce::Timer
    {
        explicit Dismisser(juce::ChildProcess& p) : process(p) { startTimer(100); }
        void timerCallback() override
        {
            if (process.isRunning())
                return;
            const auto now = juce::Time::getMillisecondCounter();
            if (endedAt == 0)
                endedAt = now;
            else if (now - endedAt > static_cast<juce::uint32>(velumo_test::scaledLimitMs(10000)) &&
                     juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
            {
                stopTimer();
                dismissed = true;
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            }
        }
        juce::ChildProcess& process;
        juce::uint32 endedAt = 0;
        bool dismissed = false;
    };
    juce::ChildProcess process;
    ASSERT_TRUE(process.start("sh " + script.getFullPathName()));
    Dismisser dismisser(process);
    testsupport::runMessageLoopUntil([&] { return !process.isRunning(); });
    dismisser.stopTimer();
    script.deleteFile();
    EXPECT_EQ(process.getExitCode(), 0u) << "answering " << title << "\n" << process.readAllProcessOutput();
    EXPECT_FALSE(dismisser.dismissed) << "the box titled " << title << " was not answered";
}

/** Clicks the centre of component with the real pointer and waits until the click has been handled. */
inline void click(juce::Component& component)
{
    const auto at = component.getScreenBounds().getCentre();
    run("xdotool mousemove " + juce::String(at.x) + " " + juce::String(at.y) + " click 1");
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    EXPECT_TRUE(
        waitFor([&] { return source.getScreenPosition().roundToInt() == at && !source.isDragging(); }));
}
} // namespace xwindowtest
