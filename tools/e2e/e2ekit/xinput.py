"""Real X input for the application: pointer and keys through xdotool, and the one request a window
manager would pass on (closing a window), sent through Xlib."""

import ctypes
import subprocess


def run(*args):
    completed = subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if completed.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), completed.stdout.strip()))
    return completed.stdout


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class XInput:
    def __init__(self):
        self._xlib = None
        self._display = None

    def move(self, x, y):
        run("xdotool", "mousemove", str(int(x)), str(int(y)))

    def click(self, x, y, button=1):
        """Moves the pointer there, then presses and releases the button."""
        run("xdotool", "mousemove", str(int(x)), str(int(y)), "click", str(button))

    def press_button(self, x, y, button=1):
        run("xdotool", "mousemove", str(int(x)), str(int(y)), "mousedown", str(button))

    def move_in_steps(self, x0, y0, x1, y1, steps=12):
        """Pointer motion from one point to another in even steps, as a hand drags."""
        for i in range(1, steps + 1):
            run("xdotool", "mousemove", str(int(x0 + (x1 - x0) * i / steps)), str(int(y0 + (y1 - y0) * i / steps)))

    def release_button(self, button=1):
        run("xdotool", "mouseup", str(button))

    def double_click(self, x, y, button=1):
        run("xdotool", "mousemove", str(int(x)), str(int(y)), "click", "--repeat", "2", "--delay", "80", str(button))

    def click_node(self, node):
        self.click(*node.centre)

    def key(self, *names):
        """Key presses as xdotool names them: "Return", "Escape", "space", "ctrl+a"."""
        run("xdotool", "key", *names)

    def type(self, text):
        run("xdotool", "type", "--delay", "10", "--", text)

    def nudge(self):
        """Moves the pointer a pixel and back: the kind of event a user's hand always brings, which
        also makes the application read events the X library already queued for it."""
        run("xdotool", "mousemove_relative", "--", "1", "0", "mousemove_relative", "--", "-1", "0")

    def windows_of(self, pid):
        """The visible top-level windows of a process (JUCE sets _NET_WM_PID)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return [int(w) for w in found.stdout.split()]

    def act_as_window_manager(self):
        """Creates the window-manager atoms on the display, as a window manager does when it
        starts. An application looks them up when it starts and takes no close request without."""
        xlib, display = self._open()
        for name in (b"WM_PROTOCOLS", b"WM_DELETE_WINDOW"):
            xlib.XInternAtom(display, name, 0)
        xlib.XFlush(display)

    def request_close(self, window):
        """WM_DELETE_WINDOW to the window: what a window manager sends when the user clicks the
        title bar's close button (the virtual display has no window manager)."""
        xlib, display = self._open()
        intern = xlib.XInternAtom
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.send_event = 1
        event.client.display = display
        event.client.window = window
        event.client.message_type = intern(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = intern(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                    ctypes.POINTER(_Event)]
        if xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)) == 0:
            raise RuntimeError("the close request could not be sent")
        xlib.XFlush(display)

    def _open(self):
        if self._display is None:
            self._xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
            self._xlib.XOpenDisplay.restype = ctypes.c_void_p
            self._xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            self._xlib.XFlush.argtypes = [ctypes.c_void_p]
            self._display = self._xlib.XOpenDisplay(None)
            if not self._display:
                raise RuntimeError("cannot open the X display")
            self._xlib.XInternAtom.restype = ctypes.c_ulong
            self._xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        return self._xlib, self._display


def screenshot(path):
    """The whole virtual screen as a PNG (ImageMagick's import)."""
    run("import", "-window", "root", path)
