"""The walk's context: the running application, waits on its tree and on logs, and what a user does
(clicks, keys, choosing from lists, answering boxes and file choosers in the real dialogs)."""

import fcntl
import os
import re
import signal
import subprocess
import time

from .artefacts import Artefacts
from .ui import AppEnded, Dumper, NotResponding
from .xinput import XInput

# JUCE's lock that keeps the application to one instance per machine.
INSTANCE_LOCK = "/var/tmp/juceAppLock_Velumo for Halvex"
# The waits' limits are a safety net against a hang, set for an unloaded machine with four cores or
# more; a sanitizer build (the test command sets VELUMO_E2E_LIMIT_FACTOR) takes several times longer,
# and so does a walk pinned to fewer cores, which it shares with the other tests.
REFERENCE_CORES = 4
LIMIT_FACTOR = (float(os.environ.get("VELUMO_E2E_LIMIT_FACTOR", "1"))
                * max(1.0, REFERENCE_CORES / len(os.sched_getaffinity(0))))


def same_window(node, other):
    """Whether two readings show the same desktop window: by its peer's number, which no later
    window gets; a dump without it tells windows apart by their title and message."""
    if node.peer_id is not None and other.peer_id is not None:
        return node.peer_id == other.peer_id
    return (node.name, node.description) == (other.name, other.description)


class StepFailed(Exception):
    pass


class Application:
    """One run of the program with its dump folder; its output goes to a file."""

    def __init__(self, program, env, dump_folder, output):
        self.dump_folder = dump_folder
        os.makedirs(dump_folder, exist_ok=True)
        self.output = open(output, "ab")
        self.process = subprocess.Popen([program], env=env, stdout=self.output, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        self.started = time.monotonic()

    @property
    def pid(self):
        return self.process.pid

    def is_running(self):
        return self.process.poll() is None

    def wait_end(self, limit):
        try:
            return self.process.wait(limit)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.is_running():
            self.process.kill()
            self.process.wait()


class Walk:
    def __init__(self, program, env, work, artefacts, app_log, simulator_folder):
        self.program = program
        self.env = env
        self.work = work
        self.app_log = app_log
        self.simulator_folder = simulator_folder
        self.x = XInput()
        self.x.act_as_window_manager()
        self.art = Artefacts(artefacts)
        self.art.before_shot = self._settle_screen
        self.app = None
        self.dumper = None
        self.runs = 0

    # ---------------------------------------------------------------------------------------------
    # The application

    def start_app(self):
        """Starts the program as the run command does and waits for its main window. Another
        instance holding JUCE's one-instance lock makes ours end at once: then wait for the lock."""
        for _ in range(8):
            self.runs += 1
            dump = os.path.join(self.work, "dump-%d" % self.runs)
            env = dict(self.env, VELUMO_UI_DUMP_DIR=dump)
            self.app = Application(self.program, env, dump, os.path.join(self.work, "app.out"))
            slowest = self.dumper.slowest if self.dumper else 0.0
            self.dumper = Dumper(dump, self.app.is_running, answer_limit=10.0 * LIMIT_FACTOR)
            self.dumper.slowest = slowest
            try:
                return self.wait_ui("the main window", lambda t: t.find(cls="MainWindow"), limit=90)
            except StepFailed:
                if self.app.is_running() or self.app.wait_end(5) != 0:
                    raise
            print("the application ended at start (another instance runs); waiting for it", flush=True)
            self._wait_for_instance_lock()
        raise StepFailed("another instance of the application keeps running")

    @staticmethod
    def _wait_for_instance_lock():
        if not os.path.exists(INSTANCE_LOCK):
            return
        limit = int(240 * LIMIT_FACTOR)

        def give_up(*_):
            raise StepFailed("another instance of the application kept its lock for %d s" % limit)

        previous = signal.signal(signal.SIGALRM, give_up)
        signal.alarm(limit)
        try:
            with open(INSTANCE_LOCK, "a") as lock:
                fcntl.lockf(lock, fcntl.LOCK_EX)
        finally:
            signal.alarm(0)
            signal.signal(signal.SIGALRM, previous)

    def main_window_id(self):
        tree = self.tree()
        main = tree.window("MainWindow")
        for window in self.x.windows_of(self.app.pid):
            # xdotool lists the peers of the process; the main window is the one of its size.
            geometry = self._geometry(window)
            if main is not None and geometry == main.bounds[2:]:
                return window
        raise StepFailed("the main window was not found on the display")

    @staticmethod
    def _geometry(window):
        out = subprocess.run(["xdotool", "getwindowgeometry", str(window)], stdout=subprocess.PIPE,
                             text=True).stdout
        match = re.search(r"Geometry: (\d+)x(\d+)", out)
        return (int(match.group(1)), int(match.group(2))) if match else None

    def close_main_window(self):
        """The close button of the window's title bar, as the window manager passes it on."""
        self.x.request_close(self.main_window_id())

    def wait_app_end(self, what, limit=60):
        code = self.app.wait_end(limit)
        if code is None:
            raise StepFailed("the application did not end: " + what)
        return code

    def _settle_screen(self):
        """Lets the window show its current state before a screenshot: a pointer nudge makes the
        application read the events waiting for it (the uncovered parts of a closed menu or box
        to paint again), and the tree's answer comes once it painted what was pending."""
        if self.app is not None and self.app.is_running():
            try:
                self.x.nudge()
                self.dumper.read()
                self.dumper.read()
            except Exception:
                pass  # the screenshot shows what there is

    def stop(self):
        if self.app is not None:
            self.app.kill()

    # ---------------------------------------------------------------------------------------------
    # Waiting: for what the window or a log shows, never for a fixed time. The limits are only a
    # safety net against a hang.

    def tree(self):
        try:
            return self.dumper.read()
        except AppEnded:
            raise StepFailed("the application ended (status %s)" % self.app.process.poll())
        except NotResponding as e:
            raise StepFailed(str(e))

    def wait_for(self, what, probe, limit=60, every=0.05):
        """Calls probe until it returns something true, every `every` seconds, and returns that.
        While it waits the pointer is nudged now and then, as a user's hand does."""
        limit *= LIMIT_FACTOR
        started = time.monotonic()
        nudged = started
        while True:
            value = probe()
            if value:
                return value
            now = time.monotonic()
            if now - started > limit:
                raise StepFailed("waited %.0f s for %s" % (limit, what))
            if now - nudged > 1.0:
                self.x.nudge()
                nudged = now
            time.sleep(every)

    def wait_ui(self, what, condition, limit=60, every=0.05):
        return self.wait_for(what, lambda: condition(self.tree()), limit, every)

    def wait_log(self, what, pattern, path=None, limit=60):
        """Waits until a line of the log (the application's by default) matches; returns the match."""
        path = path or self.app_log
        regex = re.compile(pattern)

        def probe():
            try:
                with open(path, encoding="utf-8", errors="replace") as log:
                    for line in log:
                        match = regex.search(line)
                        if match:
                            return match
            except FileNotFoundError:
                pass
            return None

        return self.wait_for(what, probe, limit)

    def simulator_log(self, name):
        return os.path.join(self.simulator_folder, name + ".out")

    # ---------------------------------------------------------------------------------------------
    # What a user does

    def click(self, node):
        if not node.enabled:
            raise StepFailed("%r is disabled" % node)
        self.x.click_node(node)

    def press(self, text, within=None):
        """Clicks the enabled button with that text (within a window or component when given)."""
        def find(tree):
            root = within(tree) if within else tree
            return root and root.find(text=text, where=lambda n: n.enabled and "Button" in n.cls)
        self.click(self.wait_ui('the button "%s"' % text, find))

    def choose(self, combo_name, item_text):
        """Opens the list named combo_name and clicks the item item_text in its menu."""
        combo = self.wait_ui("the list " + combo_name,
                             lambda t: t.find(cls="ComboBox", name=combo_name, where=lambda n: n.enabled))
        self.click(combo)
        # A menu takes no click in the first quarter second after it opened (the release of the
        # click that opened it must not choose): click once it has been open that long, and again,
        # as a user would, only if it is still open well after the click.
        seen = [None]
        clicked = [None]

        def chosen(tree):
            item = next((i for i in tree.menu_items() if i.text == item_text), None)
            if item is not None:
                if seen[0] is None:
                    self.art.screenshot("list")
                    seen[0] = time.monotonic()
                now = time.monotonic()
                if now - seen[0] >= 0.3 and (clicked[0] is None or now - clicked[0] > 1.5):
                    self.click(item)
                    clicked[0] = now
                return None
            if tree.menu_items():
                raise StepFailed('the open list has no item "%s"' % item_text)
            if seen[0] is None:
                # The menu has not opened yet: a busy window can take a while to handle the click.
                # A list that already shows the item is not done with until its menu opened and
                # closed again; a menu left open would take the walk's next click.
                return None
            return tree.find(cls="ComboBox", name=combo_name, text=item_text)

        self.wait_ui('the list %s showing "%s"' % (combo_name, item_text), chosen)

    def wait_box(self, containing):
        """The alert box whose message or title contains the text."""
        def box(tree):
            return next((w for w in tree.windows if w.cls.endswith("AlertWindow") and w.showing
                         and (containing in w.description or containing in w.name)), None)
        return self.wait_ui('a box saying "%s"' % containing, box)

    def answer_box(self, containing, button, ends_app=False):
        """Clicks a button of the box whose message contains the text and waits until that box is
        gone (or, with ends_app, until the application has ended). A box that follows it at once
        is another window and stays for the caller: the wait is for this one alone."""
        box = self.wait_box(containing)
        self.art.screenshot("box")
        self.click(box.find(text=button, where=lambda n: "Button" in n.cls))
        if ends_app:
            self.wait_for("the application to end", lambda: not self.app.is_running())
            return
        self.wait_ui('the box "%s" to close' % containing,
                     lambda t: not any(w.cls.endswith("AlertWindow") and w.showing and same_window(w, box)
                                       for w in t.windows))

    def choose_file(self, path, button):
        """Answers the open file chooser: types the path into its file box, then clicks button
        ("Open", "Save") once the chooser takes the file."""
        chooser = self.wait_ui("the file chooser", lambda t: t.window("FileChooserDialogBox"))
        name_box = chooser.find(cls="juce::TextEditor", where=lambda n: n.enabled)
        self.click(name_box)
        self.x.key("ctrl+a")
        self.x.type(path)
        self.x.key("Return")
        self.wait_ui("the chooser to take " + os.path.basename(path),
                     lambda t: t.window("FileChooserDialogBox") and t.window("FileChooserDialogBox").find(
                         cls="juce::TextEditor", text=os.path.basename(path)))
        self.art.screenshot("chooser")
        self.press(button, within=lambda t: t.window("FileChooserDialogBox"))
        self.wait_ui("the file chooser to close", lambda t: not t.window("FileChooserDialogBox"))

    def save_project_as(self, path):
        """Saves the project through "Save project" into path, and waits for the file and for the
        save to end (the button enabled again)."""
        self.press("Save project")
        self.choose_file(path, "Save")
        self.wait_for("the project file", lambda: os.path.isfile(path) and os.path.getsize(path) > 0)
        self.wait_ui("the save to end", lambda t: t.find(text="Save project",
                                                         where=lambda n: n.enabled and "Button" in n.cls))
