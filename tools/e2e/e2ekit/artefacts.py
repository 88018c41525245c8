"""Screenshots and the index page of a walk: NN-<step>[-<label>].png per step and index.html naming
the steps, rewritten after every step so that an interrupted walk still leaves a readable index."""

import html
import os
import shutil

from . import xinput


class StepRecord:
    def __init__(self, number, key, title):
        self.number = number
        self.key = key
        self.title = title
        self.status = "running"
        self.seconds = 0.0
        self.notes = []
        self.images = []
        self.files = []


class Artefacts:
    def __init__(self, folder):
        self.folder = folder
        if os.path.isdir(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        self.steps = []
        self.summary = []
        # Called before a screenshot: the walk asks for a tree, whose answer comes after the
        # application painted what was pending.
        self.before_shot = None

    @property
    def current(self):
        return self.steps[-1]

    def begin(self, key, title):
        self.steps.append(StepRecord(len(self.steps) + 1, key, title))
        self.write_index()

    def _name(self, label, extension):
        step = self.current
        suffix = "-" + label if label else ""
        return "%02d-%s%s.%s" % (step.number, step.key, suffix, extension)

    def screenshot(self, label=""):
        name = self._name(label, "png")
        if self.before_shot is not None:
            self.before_shot()
        xinput.screenshot(os.path.join(self.folder, name))
        self.current.images.append(name)
        return name

    def keep(self, label, text, extension="txt"):
        """A text file beside the screenshots (a component tree, a log excerpt)."""
        name = self._name(label, extension)
        with open(os.path.join(self.folder, name), "w", encoding="utf-8") as out:
            out.write(text)
        self.current.files.append(name)
        return name

    def note(self, text):
        self.current.notes.append(text)

    def end(self, status, seconds):
        self.current.status = status
        self.current.seconds = seconds
        self.write_index()

    def write_index(self):
        rows = []
        for s in self.steps:
            images = " ".join('<a href="%s"><img src="%s" width="480" alt="%s"></a>'
                              % (html.escape(i), html.escape(i), html.escape(i)) for i in s.images)
            files = " ".join('<a href="%s">%s</a>' % (html.escape(f), html.escape(f)) for f in s.files)
            notes = "".join("<li>%s</li>" % html.escape(n) for n in s.notes)
            rows.append('<tr class="%s"><td>%d</td><td>%s<ul>%s</ul>%s</td><td>%s</td><td>%.1f s</td>'
                        "<td>%s</td></tr>" % (s.status, s.number, html.escape(s.title), notes, files,
                                              s.status.upper(), s.seconds, images))
        summary = "".join("<li>%s</li>" % html.escape(line) for line in self.summary)
        page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Velumo end-to-end walk</title>"
                "<style>body{font-family:sans-serif} td{vertical-align:top;padding:4px 8px}"
                " tr.failed{background:#fdd} tr.passed{background:#efe}</style></head><body>"
                "<h1>Velumo end-to-end walk</h1><ul>%s</ul><table border=\"1\" cellspacing=\"0\">"
                "<tr><th>#</th><th>Step</th><th>Result</th><th>Time</th><th>Screenshots</th></tr>%s"
                "</table></body></html>\n" % (summary, "".join(rows)))
        temporary = os.path.join(self.folder, "index.html.tmp")
        with open(temporary, "w", encoding="utf-8") as out:
            out.write(page)
        os.replace(temporary, os.path.join(self.folder, "index.html"))
