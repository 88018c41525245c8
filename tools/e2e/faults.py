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
import xml.etree.ElementTree as ET
import zlib

from checks import conversion_bounds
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


# The box that names the conversions stored as close as the device's IIR sections allow. A device
# with sections to spare never shows it; one of fewer (VELUMO_DEMO_SECTIONS below the application's
# fiirSectionsToSpare) does, at the end of Optimize and before the filters go out.
REMARKS_TITLE = "Filters as close as the device allows"


def few_sections():
    sections = os.environ.get("VELUMO_DEMO_SECTIONS", "")
    if not sections.isdigit():
        return False
    try:
        return int(sections) < conversion_bounds.from_sources().sections_to_spare
    except conversion_bounds.BoundsUnreadable as error:
        raise StepFailed(str(error))


def answer_remarks_box(walk, what):
    """On a device of few sections, the open box that names the conversions as close as it allows:
    its text goes into the notes and OK closes it. Its text when it did (true); None, and any other
    box left open, otherwise."""
    box = walk.tree().dialog()
    if box is None or not few_sections() or REMARKS_TITLE not in box.name + box.description:
        return None
    walk.art.note("%s, with %s IIR sections: %s" % (what, os.environ["VELUMO_DEMO_SECTIONS"], box.description))
    walk.answer_box(REMARKS_TITLE, "OK")
    return box.description


def answer_remarks_before_export(walk, simulator, slot):
    """On a device of few sections, right after a drop onto a slot: the remarks box comes before the
    filters go out, and the export waits for its OK. Waits until the box is up or the simulator takes
    the set into the slot, and answers the box. The box's text, or None when the set went out without
    one."""
    if not few_sections():
        return None
    pattern = r"filter set '(.*)' with (\d+) channels into slot %d$" % slot
    before = count_lines(simulator, pattern)

    def box_or_loading(tree):
        if tree.dialog() is not None:
            return "box"
        return count_lines(simulator, pattern) > before and "loading"

    if walk.wait_ui("the remarks box or the set loading", box_or_loading, limit=120) == "box":
        return answer_remarks_box(walk, "the export onto slot %d" % (slot + 1))
    return None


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
    """The DSP service down: a fourth position measured meanwhile ends PASSED (on the first generation
    with its filtering switch left unacknowledged by the unit), its remote time correction fails and the
    task bar says so; Optimize then shows the service's failure in a box and
    the page is idle again; once the service is up, Optimize goes through."""
    # The walk's own readings.
    from walk import TAKE_READ_SECONDS, enabled_button, markers, start_again_after_lost_samples

    if not os.path.exists(walk.simulator_log(SERVICE)):
        raise StepFailed("no DSP-service stand-in runs (it is not built)")
    switch(walk, SERVICE, "down")
    walk.press("Back")
    walk.wait_ui("the measurement page with position 4 ready",
                 lambda t: t.find(cls="MeasurementPageComponent") and markers(t).get(4) == "READY")
    move_microphone(walk, 3, FOURTH_MICROPHONE_POSITION)
    take_refused_by_its_own_failure(walk, 4)
    tasks = TaskTexts()
    started = time.monotonic()
    filtering = FILTERING_SWITCH_FAULT.get(walk.device_program)
    fired = arm_and_wait(walk, filtering, started) if filtering else None
    walk.press("Start", within=lambda t: t.find(cls="MeasurementPageComponent"))
    if fired is not None:
        fired()

    def measured(tree):
        tasks.watch(tree)
        if tree.dialog() is not None:
            return "box"
        page = tree.find(cls="MeasurementPageComponent")
        return (markers(tree).get(4) in ("PASSED", "FAILED") and page is not None
                and enabled_button(page, "Start") and markers(tree)[4])

    state = walk.wait_ui("position 4 to end", measured, limit=120, every=TAKE_READ_SECONDS)
    retries = [0]
    while state == "box" and start_again_after_lost_samples(walk, 4, retries):
        state = walk.wait_ui("position 4 to end", measured, limit=120, every=TAKE_READ_SECONDS)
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

    state = walk.wait_ui("Optimize to end with the service up", done, limit=180)
    while state == "box" and answer_remarks_box(walk, "Optimize with the service up"):
        state = walk.wait_ui("Optimize to end with the service up", done, limit=180)
    if state == "box":
        box = walk.tree().dialog()
        walk.art.screenshot("box")
        raise StepFailed("Optimize with the service up: a box says %r %r" % (box.name, box.description))
    if tasks.showed("with errors"):
        raise StepFailed("Optimize with the service up reported errors: %s" % " / ".join(tasks.seen))
    walk.art.note("Optimize with the service up again took %.1f s; the task bar showed: %s"
                  % (time.monotonic() - started, " / ".join(tasks.seen)))


# The device call made to fail before a later position's take: the output volume the levels page
# reads when it is shown again, refused by the first-generation unit and answered by the endpoint device
# only after the plug-in library's deadline; the switch, and the simulator's line when it fires.
VOLUME_READ_FAULTS = {
    "tcp-device-sim": ("refuse-next GetVolume", "GetVolume refused by the fault switch"),
    "endpoint-sim": ("late-next GetSpeakerGain", "GetSpeakerGain answered late by the fault switch"),
}
# On the first generation the fourth position's take also starts with its filtering switch (the
# unit's filtering off before every take) left unacknowledged.
FILTERING_SWITCH_FAULT = {
    "tcp-device-sim": ("ignore-next FilteringState", "FilteringState left unanswered by the fault switch"),
}


# A device call that fails during a take: the stimulus stop at the take's end, refused; the switch, the
# simulator's line when it fires, and what the refusal's box names.
TAKE_FAILURES = {
    "tcp-device-sim": ("refuse-next StopStimulus", "StopStimulus refused by the fault switch",
                       "StopStimulus refused by the device"),
    "endpoint-sim": ("refuse-next StopStimuli", "StopStimuli refused by the fault switch",
                     "StopStimuli refused by the device"),
}


def take_refused_by_its_own_failure(walk, position):
    """A device call that fails during the take (the stimulus stop refused) refuses it: a box names the
    failure and nothing is stored; the position is measured again afterwards. Comes after a take that
    started with an earlier failure's text still on the device, which that take did not count."""
    from walk import BUSY_MACHINE_REFUSALS, RETAKES_PER_POSITION, TAKE_READ_SECONDS, enabled_button, markers

    command, line, named = TAKE_FAILURES[walk.device_program]
    started = time.monotonic()
    fired = arm_and_wait(walk, (command, line), started)
    stored = len([m for m, state in markers(walk.tree()).items() if state == "PASSED"])

    def ended(tree):
        if tree.dialog() is not None:
            return "box"
        page = tree.find(cls="MeasurementPageComponent")
        return (markers(tree).get(position) in ("PASSED", "FAILED") and page is not None
                and enabled_button(page, "Start") and markers(tree)[position])

    for attempt in range(RETAKES_PER_POSITION + 1):
        walk.press("Start", within=lambda t: t.find(cls="MeasurementPageComponent"))
        state = walk.wait_ui("position %d to end with its stimulus stop refused" % position, ended, limit=120,
                             every=TAKE_READ_SECONDS)
        box = walk.tree().dialog() if state == "box" else None
        if box is None:
            raise StepFailed("position %d ended %s although the device refused a call during its take (%s)"
                             % (position, state, named))
        said = next((text for text in BUSY_MACHINE_REFUSALS if text in box.description), None)
        if named not in box.description and said is not None and attempt < RETAKES_PER_POSITION:
            walk.art.note("position %d: refused on a busy machine (%r); Start again" % (position, box.description))
            walk.answer_box(said, "OK")
            continue
        if named not in box.description:
            raise StepFailed("the take refused by the device's failure says %r %r, not %r"
                             % (box.name, box.description, named))
        break
    fired()
    walk.art.note("position %d refused: the box says %r %r" % (position, box.name, box.description))
    walk.art.screenshot("refused")
    walk.answer_box(named, "OK")
    walk.wait_ui("the measurement page idle after the refusal",
                 lambda t: t.dialog() is None and enabled_button(t.find(cls="MeasurementPageComponent"), "Start"))
    now = len([m for m, state in markers(walk.tree()).items() if state == "PASSED"])
    if now != stored:
        raise StepFailed("the refused take was stored: %d positions PASSED before, %d after" % (stored, now))
    walk.art.note("position %d's marker after the refusal: %s" % (position, markers(walk.tree()).get(position)))


def arm_and_wait(walk, fault, started_at):
    """Switches a one-time fault (command, line) on; returns a function that waits for its line."""
    command, line = fault
    log = walk.simulator_log(walk.device_program)
    before = count_lines(log, "^%s: %s$" % (re.escape(walk.device_program), re.escape(line)))
    switch(walk, walk.device_program, command)

    def fired():
        walk.wait_for("the simulator's line '%s'" % line,
                      lambda: count_lines(log, "^%s: %s$" % (re.escape(walk.device_program),
                                                              re.escape(line))) > before)
        walk.art.note("%s after %.1f s" % (line, time.monotonic() - started_at))
    return fired


# The application's line when a take starts with a device error left from before it.
LEFT_ON_THE_DEVICE = r"The device reported before this take: '.+'; the take does not count it"


def take_after_device_error(walk):
    """A device call fails before the next position: back on the levels page the device's output
    volume read is refused (the first generation) or answered after the library's deadline (the
    endpoint), and the slider says the device has no volume control; on the measurement page again the
    third position's take is stored as usual (PASSED, no box): an error that came before a take does
    not refuse it."""
    from walk import MICROPHONE_POSITIONS, measure_position, markers, step_unlocked

    started = time.monotonic()
    left_before = count_lines(walk.app_log, LEFT_ON_THE_DEVICE)
    fired = arm_and_wait(walk, VOLUME_READ_FAULTS[walk.device_program], started)
    walk.press("Back")
    walk.wait_ui("the levels page", lambda t: t.find(cls="LevelsPageComponent")
                 and t.find(name="OutputVolume"))
    fired()
    slider = walk.wait_ui("the output volume slider disabled after the failed read",
                          lambda t: t.find(name="OutputVolume", where=lambda n: not n.enabled))
    walk.art.note("the output volume slider says %r" % slider.tooltip)
    walk.art.screenshot("volume-unread")
    walk.press("Proceed")
    walk.wait_ui("the measurement page with position 3 ready",
                 lambda t: t.find(cls="MeasurementPageComponent") and markers(t).get(3) == "READY")
    took = measure_position(walk, 3, MICROPHONE_POSITIONS[2])
    walk.art.note("position 3 measured in %.1f s after the failed read" % took)
    # The failed read's text was still on the device when Start was pressed: the take read it there.
    if count_lines(walk.app_log, LEFT_ON_THE_DEVICE) <= left_before:
        raise StepFailed("the take of position 3 found no device error left from before it (the application's log "
                         "has no new line %r): the failed read's text did not reach the take" % LEFT_ON_THE_DEVICE)
    with open(walk.app_log, encoding="utf-8", errors="replace") as log:
        walk.art.note("the application's log: %s" % [l.strip() for l in log if re.search(LEFT_ON_THE_DEVICE, l)][-1])
    walk.wait_ui("the filter-design step unlocked", lambda t: step_unlocked(t, "Filter Design"))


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
    answer_remarks_before_export(walk, simulator, 1)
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


# -------------------------------------------------------------------------------------------------
# A system that is not custom

NON_CUSTOM_PROJECT = "walk-project-not-custom.oprj"
NON_CUSTOM_OPTIMIZED = "walk-project-not-custom-optimized.oprj"
# What the delay and gain calibration adds to the subwoofer's gain in a system that is not custom.
SUBWOOFER_OFFSET_DB = 10.0
SUBWOOFER_OFFSET_TOLERANCE_DB = 0.5


def write_not_custom_copy(source, target):
    """The saved project as a build whose first page lets the user choose a standard system saves it
    before "Optimize": the same takes and targets, its system not custom (this build's first page takes
    the system from the device, which makes every new project custom) and its filters not designed."""
    with open(source, "rb") as file:
        data = file.read()
    compressed = not data.startswith(b"<?xml")
    text = zlib.decompress(data) if compressed else data
    flag = b"<customSystem>1</customSystem>"
    if text.count(flag) != 1:
        raise StepFailed("the saved project does not hold one custom-system flag set")
    text = text.replace(flag, b"<customSystem>0</customSystem>")
    # Saved before "Optimize": no channel's filters designed for the system yet.
    designed = b"<valid>1</valid>"
    if text.count(designed) == 0:
        raise StepFailed("the saved project holds no designed filters")
    text = text.replace(designed, b"<valid>0</valid>")
    with open(target + ".tmp", "wb") as file:
        file.write(zlib.compress(text) if compressed else text)
    os.replace(target + ".tmp", target)


def subwoofer_lead_db(project):
    """The subwoofer's gain less the full-range channels' mean gain (dB)."""
    full = [c.gain_db for c in project.channels.values() if not c.subwoofer]
    subwoofers = [c.gain_db for c in project.channels.values() if c.subwoofer]
    if len(subwoofers) != 1 or not full:
        raise StepFailed("the project holds %d subwoofers and %d full-range channels"
                         % (len(subwoofers), len(full)))
    return subwoofers[0] - sum(full) / len(full)


def optimize_not_custom(walk):
    """The saved project as a system that is not custom, loaded and optimized again: the delay and
    gain calibration lifts the subwoofer 10 dB against the full-range channels, beside the custom
    system's gains of the same measurements; the project is saved for the checks."""
    from checks.project import Project
    from walk import (PROJECT_FILE, SIMULATOR, WORKFLOW_STEPS, close_without_question, enabled_button,
                      step_unlocked)

    walked = os.path.join(walk.work, PROJECT_FILE)
    copy = os.path.join(walk.work, NON_CUSTOM_PROJECT)
    write_not_custom_copy(walked, copy)
    walk.start_app()
    walk.wait_ui("the first page with the simulated processor",
                 lambda t: t.find(cls="ComboBox", name="deviceList", text=SIMULATOR)
                 and step_unlocked(t, "Mic config"))
    walk.press("Load project")
    walk.choose_file(copy, "Open")
    walk.wait_ui("the steps through Filter Design unlocked",
                 lambda t: t.dialog() is None and all(step_unlocked(t, name) for name in WORKFLOW_STEPS[:-1]),
                 limit=120)
    walk.wait_ui("the load to end", lambda t: t.find(text="Load project",
                                                     where=lambda n: n.enabled and "Button" in n.cls))
    go_to_step(walk, "Filter Design")
    walk.wait_ui("the filter-design page idle", lambda t: t.dialog() is None and enabled_button(t, "Optimize"))
    tasks = TaskTexts()
    started = time.monotonic()
    walk.press("Optimize")

    def done(tree):
        tasks.watch(tree)
        if tree.dialog() is not None:
            return "box"
        # The calibration's message stays up for 2 s once the design and its gains are done.
        return (tasks.showed("DelayAndGainCalibrationJob completed!") and not task_text(tree)
                and enabled_button(tree, "Optimize") and "done")

    state = walk.wait_ui("Optimize to end", done, limit=180)
    while state == "box" and answer_remarks_box(walk, "Optimize of the system that is not custom"):
        state = walk.wait_ui("Optimize to end", done, limit=180)
    if state == "box":
        box = walk.tree().dialog()
        walk.art.screenshot("box")
        raise StepFailed("Optimize of the system that is not custom: a box says %r %r" % (box.name, box.description))
    walk.art.note("Optimize took %.1f s; the task bar showed: %s" % (time.monotonic() - started, " / ".join(tasks.seen)))
    target = os.path.join(walk.work, NON_CUSTOM_OPTIMIZED)
    walk.save_project_as(target)
    custom, not_custom = Project(walked), Project(target)
    lift = subwoofer_lead_db(not_custom) - subwoofer_lead_db(custom)
    walk.art.note("the subwoofer against the full-range channels' mean: %+.2f dB custom, %+.2f dB not custom; "
                  "lifted %+.2f dB (%+.1f dB expected, within %.1f dB)"
                  % (subwoofer_lead_db(custom), subwoofer_lead_db(not_custom), lift, SUBWOOFER_OFFSET_DB,
                     SUBWOOFER_OFFSET_TOLERANCE_DB))
    if abs(lift - SUBWOOFER_OFFSET_DB) > SUBWOOFER_OFFSET_TOLERANCE_DB:
        raise StepFailed("in the system that is not custom the subwoofer is lifted %+.2f dB against the full-range "
                         "channels, not %+.1f dB" % (lift, SUBWOOFER_OFFSET_DB))
    # The subwoofer's level against the room, as the checks hold the walk's own project (its filters
    # are the design's: this project is not exported).
    from checks import LAYOUT, SEED, TWO_WAY, gain_rule, geometry, rebuilt_targets
    from checks.truth import RoomTruth
    lines, failures = gain_rule.check_gain_rule(not_custom)
    walk.art.note("every channel's gain against the gain calibration's rule (within %.2f dB): %s"
                  % (gain_rule.TOLERANCE_DB, "; ".join(lines)))
    targets = rebuilt_targets(not_custom, failures)
    main_position = walk.microphone_positions.get(0, 0)
    build = os.path.dirname(os.path.dirname(os.path.abspath(walk.program)))
    truth = RoomTruth(os.path.join(build, "tools", "simroom", "simroom"), LAYOUT, SEED, [main_position],
                      not_custom.sample_rate, TWO_WAY)
    if targets is not None:
        lines, found = geometry.check_subwoofer_gain(not_custom, truth.at(main_position), targets)
        walk.art.note("the subwoofer's level against the room: " + "; ".join(lines))
        failures.extend(found)
    if failures:
        raise StepFailed("; ".join(failures))
    close_without_question(walk, "the project was just saved")
    return "no-screenshot"


# -------------------------------------------------------------------------------------------------
# A project at another rate loaded while the Measurements page is shown

# The playback rate a user fixes in the settings for new projects: the project on show when the saved
# walk project (48 kHz) is loaded is made at this rate.
OTHER_RATE = 44100
OTHER_RATE_PROJECT = "walk-project-measured-again.oprj"
# The room's listening position of the take after the load (the main one).
LOAD_TAKE_MICROPHONE_POSITION = 0


def set_user_setting(walk, key, value):
    """Sets one value of the application's settings file while the application is not running."""
    path = os.path.join(walk.demo_root, "velumo.settings")
    tree = ET.parse(path)
    root = tree.getroot()
    element = next((e for e in root.findall("VALUE") if e.get("name") == key), None)
    if element is None:
        element = ET.SubElement(root, "VALUE", name=key)
    element.set("val", str(value))
    tree.write(path + ".tmp", encoding="UTF-8", xml_declaration=True)
    os.replace(path + ".tmp", path)


def saved_takes(path):
    """The saved project's playback rate, recording input and, per take (by position, 0-based), the
    rates its channels' recordings are labelled with."""
    with open(path, "rb") as source:
        data = source.read()
    if not data.startswith(b"<?xml"):
        data = zlib.decompress(data)
    document = ET.fromstring(data).find("Document")
    takes = {}
    for item in document.find("measurements").findall("item"):
        channels = item.find("second/obj/channels")
        takes[int(item.find("first").text)] = sorted({int(c.find("second/sr").text)
                                                      for c in channels.findall("item")})
    return int(document.find("srPlay").text), document.findtext("record") or "", takes


def stimulus_rates(walk, after_line):
    """The rates of the stimuli the simulator played since its log had after_line lines."""
    with open(walk.simulator_log(walk.device_program), encoding="utf-8", errors="replace") as log:
        lines = log.readlines()[after_line:]
    return sorted({int(m.group(1)) for m in (re.search(r": stimulus \S+ at (\d+) Hz on output", line)
                                             for line in lines) if m})


def line_count(path):
    with open(path, encoding="utf-8", errors="replace") as log:
        return sum(1 for _ in log)


def load_on_measurement_page(walk):
    """With the playback rate fixed at 44.1 kHz in the settings, a new project is taken to the
    Measurements page (the device and the capture at 44.1 kHz); there the saved walk project (48 kHz,
    four positions) is loaded through the chooser and a fifth position measured: it ends PASSED with no
    box, and the project saved afterwards labels the take with the rate the simulator played it at,
    the project's own, from the project's input."""
    from walk import (MICROPHONE_FILE, PROJECT_FILE, SIMULATOR, WORKFLOW_STEPS, bare_point, channel_row_count,
                      channel_rows, close_without_question, markers, measure_position,
                      microphone_file_label, reset_input_gain, row_state, step_unlocked)

    walked = os.path.join(walk.work, PROJECT_FILE)
    rate, record, takes = saved_takes(walked)
    set_user_setting(walk, "PlaybackSampleRate", OTHER_RATE)
    try:
        walk.start_app()
        walk.wait_ui("the first page with the simulated processor",
                     lambda t: t.find(cls="ComboBox", name="deviceList", text=SIMULATOR)
                     and step_unlocked(t, "Mic config"))
        walk.press("Proceed")
        walk.wait_ui("the remembered calibration file", lambda t: microphone_file_label(t, MICROPHONE_FILE))
        walk.wait_ui("the levels step unlocked", lambda t: step_unlocked(t, "Output & Levels"))
        walk.press("Proceed")
        walk.wait_ui("the levels page with its channel rows", lambda t: len(channel_rows(t)) == channel_row_count())
        gain = walk.wait_ui("the input gain slider", lambda t: t.find(name="InputGain", where=lambda n: n.enabled))
        reset_input_gain(walk, gain)
        # The first row's test signal shows the rate the device runs at for the new project.
        simulator = walk.simulator_log(walk.device_program)
        before = line_count(simulator)
        walk.wait_ui("the first row selected", lambda t: channel_rows(t)[0].props.get("selected"))
        walk.x.click(*bare_point(walk.tree().find(cls="LevelsPageComponent")))
        walk.x.key("space")
        walk.wait_for("the first row playing", lambda: row_state(walk, 0, "playing"))
        walk.wait_for("the simulator's test signal", lambda: stimulus_rates(walk, before))
        walk.x.key("space")
        walk.wait_for("the first row stopped", lambda: not row_state(walk, 0, "playing"))
        if stimulus_rates(walk, before) != [OTHER_RATE]:
            raise StepFailed("the new project's test signal played at %s Hz, not at the %d Hz the settings fix"
                             % (stimulus_rates(walk, before), OTHER_RATE))
        walk.art.note("the new project's test signal played at %d Hz" % OTHER_RATE)
        walk.press("Proceed")
        walk.wait_ui("the measurement page with position 1 ready",
                     lambda t: t.find(cls="MeasurementPageComponent") and markers(t).get(1) == "READY")
        walk.art.screenshot("new-project")
    finally:
        set_user_setting(walk, "PlaybackSampleRate", 0)

    started = time.monotonic()
    walk.press("Load project")
    asked = walk.wait_ui("the chooser or a question",
                         lambda t: (t.window("FileChooserDialogBox") and "chooser") or (t.dialog() and "box"))
    if asked == "box":
        box = walk.tree().dialog()
        walk.art.note("the load asked %r %r" % (box.name, box.description))
        walk.answer_box(box.description[:20] or box.name, "OK")
    walk.choose_file(walked, "Open")
    walk.wait_ui("the steps through Export unlocked",
                 lambda t: t.dialog() is None and all(step_unlocked(t, name) for name in WORKFLOW_STEPS), limit=120)
    walk.wait_ui("the load to end", lambda t: t.find(text="Load project",
                                                     where=lambda n: n.enabled and "Button" in n.cls))
    position = len(takes) + 1
    walk.wait_ui("the measurement page with position %d ready" % position,
                 lambda t: t.find(cls="MeasurementPageComponent") and markers(t).get(position) == "READY")
    walk.art.note("loaded the %d Hz project with %d takes in %.1f s" % (rate, len(takes), time.monotonic() - started))
    walk.art.screenshot("loaded")

    simulator = walk.simulator_log(walk.device_program)
    before = line_count(simulator)
    took = measure_position(walk, position, LOAD_TAKE_MICROPHONE_POSITION)
    played = stimulus_rates(walk, before)
    walk.art.note("position %d measured in %.1f s; the simulator played at %s Hz"
                  % (position, took, ", ".join(map(str, played))))

    target = os.path.join(walk.work, OTHER_RATE_PROJECT)
    walk.save_project_as(target)
    saved_rate, saved_record, saved = saved_takes(target)
    take = saved.get(position - 1)
    walk.art.note("saved: project rate %d Hz, input %r, take %d labelled %s Hz"
                  % (saved_rate, saved_record, position, take))
    if take is None:
        raise StepFailed("the saved project holds no take at position %d" % position)
    if played != [rate]:
        raise StepFailed("the take after loading the %d Hz project was played at %s Hz (the project "
                         "on show before the load was at %d Hz)" % (rate, ", ".join(map(str, played)) or "no",
                                                                    OTHER_RATE))
    if take != [rate] or saved_rate != rate:
        raise StepFailed("the take played at %d Hz is labelled %s Hz in a project of %d Hz"
                         % (rate, take, saved_rate))
    if not record or saved_record != record:
        raise StepFailed("the take was recorded from %r; the loaded project's input is %r"
                         % (saved_record, record))
    close_without_question(walk, "the project was just saved")
    return "no-screenshot"

