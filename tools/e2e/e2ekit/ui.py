"""The application's windows as its component-tree dump shows them (VELUMO_UI_DUMP_DIR).

JUCE draws its own text, so an X client cannot read the window: the application writes its
component tree as JSON into the dump folder whenever a file "request" appears there. Every read
here is one such request; how long the answer takes tells whether the window is responsive.
"""

import json
import os
import time


class AppEnded(Exception):
    """The application is gone while a tree was asked for."""


class NotResponding(Exception):
    """The application did not answer a dump request in time."""


class Node:
    """One component: class, name, text, screen bounds, state, properties and children."""

    def __init__(self, data, parent=None):
        self.data = data
        self.parent = parent
        self.children = [Node(child, self) for child in data.get("children", [])]

    cls = property(lambda self: self.data.get("class", ""))
    name = property(lambda self: self.data.get("name", ""))
    text = property(lambda self: self.data.get("text", ""))
    description = property(lambda self: self.data.get("description", ""))
    tooltip = property(lambda self: self.data.get("tooltip", ""))
    visible = property(lambda self: bool(self.data.get("visible")))
    showing = property(lambda self: bool(self.data.get("showing")))
    enabled = property(lambda self: bool(self.data.get("enabled")))
    toggled = property(lambda self: bool(self.data.get("toggled")))
    props = property(lambda self: self.data.get("properties", {}) or {})
    selected_id = property(lambda self: self.data.get("selectedId"))
    # A desktop window's own number (its peer's), which no later window gets.
    peer_id = property(lambda self: self.data.get("peerId"))

    @property
    def items(self):
        """A combo box's list items as (id, text, enabled)."""
        return [(i["id"], i["text"], i["enabled"]) for i in self.data.get("items", [])]

    @property
    def bounds(self):
        d = self.data
        return d["x"], d["y"], d["width"], d["height"]

    @property
    def centre(self):
        x, y, w, h = self.bounds
        return x + w // 2, y + h // 2

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def find_all(self, cls=None, name=None, text=None, showing=True, where=None):
        """Components below and including this one that match every given test. cls matches the
        whole class name or its last part ("ComboBox" finds "juce::ComboBox")."""
        return [n for n in self.walk() if _matches(n, cls, name, text, showing, where)]

    def find(self, **tests):
        found = self.find_all(**tests)
        return found[0] if found else None

    def __repr__(self):
        return "%s %r %r %s" % (self.cls, self.name, self.text, self.bounds)


def _matches(node, cls, name, text, showing, where):
    if cls is not None and node.cls != cls and node.cls.rsplit("::", 1)[-1] != cls:
        return False
    if name is not None and node.name != name:
        return False
    if text is not None and node.text != text:
        return False
    if showing and not node.showing:
        return False
    return where is None or where(node)


class Tree:
    """Every desktop window of the application, in the order JUCE keeps them."""

    def __init__(self, windows, raw):
        self.windows = [Node(w) for w in windows]
        self.raw = raw

    def find_all(self, **tests):
        return [n for w in self.windows for n in w.find_all(**tests)]

    def find(self, **tests):
        found = self.find_all(**tests)
        return found[0] if found else None

    def window(self, cls):
        """The first top-level window of that class (or last class-name part)."""
        for w in self.windows:
            if _matches(w, cls, None, None, True, None):
                return w
        return None

    def menu_items(self):
        """The texts and nodes of the items of an open pop-up menu."""
        menu = self.find(cls="juce::PopupMenu::HelperClasses::MenuWindow")
        if menu is None:
            return []
        return menu.find_all(cls="juce::PopupMenu::HelperClasses::ItemComponent")

    def dialog(self):
        """The alert or file-chooser window in front, if one is open."""
        for w in reversed(self.windows):
            if w.showing and (w.cls.endswith("AlertWindow") or w.cls.endswith("FileChooserDialogBox")):
                return w
        return None


class Dumper:
    """Reads the tree through the dump folder of a running application."""

    def __init__(self, folder, is_running, answer_limit=10.0):
        self.folder = folder
        self.is_running = is_running
        self.answer_limit = answer_limit
        self.slowest = 0.0
        self.last = None

    def read(self):
        tree_file = os.path.join(self.folder, "tree.json")
        request = os.path.join(self.folder, "request")
        try:
            os.remove(tree_file)
        except FileNotFoundError:
            pass
        started = time.monotonic()
        with open(request, "w") as out:
            out.write("1")
        while not os.path.exists(tree_file):
            if not self.is_running():
                raise AppEnded("the application ended")
            if time.monotonic() - started > self.answer_limit:
                raise NotResponding("no component tree within %.0f s: the window does not answer"
                                    % self.answer_limit)
            time.sleep(0.02)
        self.slowest = max(self.slowest, time.monotonic() - started)
        with open(tree_file, encoding="utf-8") as source:
            raw = source.read()
        self.last = Tree(json.loads(raw), raw)
        return self.last
