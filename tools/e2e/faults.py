"""The faults the walk must survive, switched on and off in the running simulators through their
named pipes (tools/demo-setup.sh starts them with --control): the DSP service down during Optimize,
and the simulated processor dropping its connection in the middle of an export.

Each switch is confirmed by a line in the program's output file; the steps wait on those lines, on
the application's window and on its boxes, never for a fixed time. The walk's own readings of the
window (markers, slot cells, the drag) come from walk.py, imported when a step runs: walk.py imports
this module before it defines them.
"""

import os
import re
import time

from e2ekit.walk import StepFailed

SERVICE = "dsp-service"
# The export's connection drops once this many data blocks have been announced (the first one whole).
DROP_AFTER = 2
# The room's listening position the microphone stands at for the fourth measurement (in front of the
# main one; the walk's three positions are 0, 1 and 2).
FOURTH_MICROPHONE_POSITION = 3


def count_lines(path, pattern):
    regex = re.compile(pattern)
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            return sum(1 for line in log if regex.search(line))
    except FileNotFoundError:
        return 0


def switch(walk, program, command):
    """Writes one command into the program's named pipe and waits for its confirmation line."""
    pipe = os.path.join(walk.simulator_folder, program + ".control")
    log = walk.simulator_log(program)
    confirmed = r"^%s: (fault )?switch: %s$" % (re.escape(program), re.escape(command))
    before = count_lines(log, confirmed)
    try:
        # The program holds its pipe open for reading: a write never blocks, and fails at once
        # (ENXIO) when the program has gone.
        descriptor = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as error:
        raise StepFailed("the %s switch cannot be reached at %s: %s" % (program, pipe, error.strerror))
    try:
        os.write(descriptor, (command + "\n").encode())
    finally:
        os.close(descriptor)
    walk.wait_for("%s to confirm '%s'" % (program, command), lambda: count_lines(log, confirmed) > before)
    walk.art.note("%s switched: %s" % (program, command))


def move_microphone(walk, measurement, room_position):
    """Stands the simulated room's microphone at one of its listening positions for a measurement
    (0-based, as the project numbers them), as a user carries it, and keeps the pair for the checks."""
    switch(walk, walk.device_program, "position %d" % room_position)
    walk.microphone_positions[measurement] = room_position


def step_state(tree, name):
    """(unlocked, index, current index) of a step of the step panel, by its title."""
    panel = tree.find(cls="ProgressWindow")
    entries = (panel.props.get("steps", "") if panel else "").split(";")
    for index, entry in enumerate(entries):
        parts = entry.split("|")
        if parts[0] == name:
            return parts[1] == "1", index, panel.props.get("currentStep")
    return False, -1, None


def task_text(tree):
    """The text the task bar shows (empty when it shows none)."""
    bar = tree.find(name="ProgressBarComponent")
    return bar.props.get("text", "") if bar is not None else ""


class TaskTexts:
    """Every text the task bar showed while the walk waited (a text stays up for seconds only)."""

    def __init__(self):
        self.seen = []

    def watch(self, tree):
        text = task_text(tree)
        if text and (not self.seen or self.seen[-1] != text):
            self.seen.append(text)
        return tree

    def showed(self, part):
        return any(part in text for text in self.seen)


def optimize_with_service_down(walk):
    """The DSP service down: a fourth position measured meanwhile ends PASSED, its remote time
    correction fails and the task bar says so; Optimize then shows the service's failure in a box and
    the page is idle again; once the service is up, Optimize goes through."""
    from walk import enabled_button, markers, start_again_after_lost_samples  # the walk's own readings

    if not os.path.exists(walk.simulator_log(SERVICE)):
        raise StepFailed("no DSP-service stand-in runs (it is not built)")
    switch(walk, SERVICE, "down")
    walk.press("Back")
    walk.wait_ui("the measurement page with position 4 ready",
                 lambda t: t.find(cls="MeasurementPageComponent") and markers(t).get(4) == "READY")
    move_microphone(walk, 3, FOURTH_MICROPHONE_POSITION)
    tasks = TaskTexts()
    started = time.monotonic()
    walk.press("Start", within=lambda t: t.find(cls="MeasurementPageComponent"))

    def measured(tree):
        tasks.watch(tree)
        if tree.dialog() is not None:
            return "box"
        page = tree.find(cls="MeasurementPageComponent")
        return (markers(tree).get(4) in ("PASSED", "FAILED") and page is not None
                and enabled_button(page, "Start") and markers(tree)[4])

    state = walk.wait_ui("position 4 to end", measured, limit=120)
    retries = [0]
    while state == "box" and start_again_after_lost_samples(walk, 4, retries):
        state = walk.wait_ui("position 4 to end", measured, limit=120)
    if state != "PASSED":
        walk.art.screenshot("measured")
        box = walk.tree().dialog()
        raise StepFailed("position 4 with the service down ended %s%s"
                         % (state, ": a box says %r %r" % (box.name, box.description) if box else ""))
    walk.wait_ui("the task bar to tell of the failed remote step",
                 lambda t: tasks.watch(t) and tasks.showed("FinalizeTimeCorrFilterJob completed with errors"))
    walk.art.note("position 4 measured in %.1f s; the task bar showed: %s"
                  % (time.monotonic() - started, " / ".join(tasks.seen)))
    walk.art.screenshot("task-bar")

    walk.press("Proceed")
    walk.wait_ui("the filter-design page idle", lambda t: t.dialog() is None and enabled_button(t, "Optimize"))
    # The measurement's message goes first: the failed Optimize's own message is to be seen.
    walk.wait_ui("the task bar without the measurement's failure", lambda t: "with errors" not in task_text(t))
    tasks = TaskTexts()
    started = time.monotonic()
    walk.press("Optimize")
    def service_box(tree):
        tasks.watch(tree)
        return next((w for w in tree.windows if w.cls.endswith("AlertWindow") and w.showing
                     and "DSP server processing failed" in w.name), None)

    box = walk.wait_ui('a box saying "DSP server processing failed"', service_box)
    walk.art.note("Optimize with the service down: the box says %r %r after %.1f s"
                  % (box.name, box.description, time.monotonic() - started))
    walk.answer_box("DSP server processing failed", "OK")
    walk.wait_ui("the page idle after the failed Optimize and the task bar telling of it",
                 lambda t: tasks.watch(t) and t.dialog() is None and enabled_button(t, "Optimize")
                 and tasks.showed("FinalizeTimeCorrFilterJob completed with errors"), limit=120)
    walk.art.screenshot("optimize-failed")
    walk.art.note("the task bar showed: %s; the export step is %s"
                  % (" / ".join(tasks.seen), "open" if step_state(walk.tree(), "Export")[0] else "locked"))
    walk.wait_ui("the task bar without the failure", lambda t: "with errors" not in task_text(t))

    switch(walk, SERVICE, "up")
    tasks = TaskTexts()
    started = time.monotonic()
    walk.press("Optimize")

    def done(tree):
        tasks.watch(tree)
        if tree.dialog() is not None:
            return "box"
        return (tasks.showed("FinalizeTimeCorrFilterJob completed!") and not task_text(tree)
                and step_state(tree, "Export")[0] and enabled_button(tree, "Optimize") and "done")

    if walk.wait_ui("Optimize to end with the service up", done, limit=180) == "box":
        box = walk.tree().dialog()
        walk.art.screenshot("box")
        raise StepFailed("Optimize with the service up: a box says %r %r" % (box.name, box.description))
    if tasks.showed("with errors"):
        raise StepFailed("Optimize with the service up reported errors: %s" % " / ".join(tasks.seen))
    walk.art.note("Optimize with the service up again took %.1f s; the task bar showed: %s"
                  % (time.monotonic() - started, " / ".join(tasks.seen)))


def go_to_step(walk, name):
    """Clicks a step of the step panel, as a user goes back to an earlier page."""
    tree = walk.tree()
    unlocked, index, _ = step_state(tree, name)
    if not unlocked:
        raise StepFailed('the step "%s" is not open' % name)
    x, y, width, _ = tree.find(cls="ProgressWindow").bounds
    # The panel's rows: 40 pixels each from 50 pixels below its top. A page's sub-steps would follow
    # its row and move the rows below; the pages passed here have none, and the wait says so if not.
    walk.x.click(x + min(width // 2, 100), y + 50 + 40 * index + 20)
    walk.wait_ui('the page "%s"' % name, lambda t: step_state(t, name)[1] == t.find(
        cls="ProgressWindow").props.get("currentStep"))


def export_connection_dropped(walk):
    """The processor drops its connection in the middle of an export onto Slot 2: a box says the
    export failed, the window keeps answering and Slot 2 lists no set; "Rescan" on the first page
    finds the processor again, and the walk goes on from the filter-design page."""
    from walk import drag, log_count, slot_cells

    device = walk.device_program

    walk.press("Proceed")
    walk.wait_ui("the export page with its project square and slots",
                 lambda t: t.find(cls="DocumentFilterWrapperComponent") and len(slot_cells(t)) >= 2
                 and t.find(cls="ExportMatrixListBox", where=lambda n: n.enabled))
    simulator = walk.simulator_log(device)
    dropped = r"connection dropped after filter data message (\d+) of slot 1$"
    before = count_lines(simulator, dropped)
    switch(walk, device, "drop-after-filter-data %d" % DROP_AFTER)
    tree = walk.tree()
    started = time.monotonic()
    drag(walk, tree.find(cls="DocumentFilterWrapperComponent"), slot_cells(tree)[1])
    walk.wait_for("the simulator to drop the connection", lambda: count_lines(simulator, dropped) > before)
    box = walk.wait_box("Export failed")
    walk.art.note("the box after %.1f s says %r %r" % (time.monotonic() - started, box.name, box.description))
    received = []
    with open(simulator, encoding="utf-8", errors="replace") as log:
        for line in log:
            if re.search(r"into slot 1$|of slot 1 at \d+ Hz complete|of slot 1$", line):
                received.append(line.strip().replace(device + ": ", ""))
    walk.art.note("the simulator received: " + "; ".join(received))
    walk.answer_box("Export failed", "OK")

    # The window answers, the page takes input again and the slot lists no half set.
    walk.wait_ui("the export page enabled again",
                 lambda t: t.dialog() is None and t.find(cls="ExportMatrixListBox", where=lambda n: n.enabled))
    tree = walk.tree()
    listed = slot_cells(tree)[1].find_all(cls="ExportFilterSetComponent")
    if listed:
        raise StepFailed("Slot 2 lists %s after the failed export" % [n.props.get("setName") for n in listed])
    if "Export successful" in [w.name for w in tree.windows]:
        raise StepFailed("the failed export was reported a success")
    walk.art.screenshot("failed")

    go_to_step(walk, "System Config")
    scans = log_count(walk, "Device scan found")
    walk.press("Rescan")
    walk.wait_for("a new scan in the log", lambda: log_count(walk, "Device scan found") > scans)
    walk.wait_ui("the page enabled again with the processor chosen",
                 lambda t: t.find(cls="SoundSetupComponent", where=lambda n: n.enabled)
                 and t.find(cls="ComboBox", name="deviceList", text=walk.device_name))
    walk.art.screenshot("rescanned")
    go_to_step(walk, "Filter Design")
