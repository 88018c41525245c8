#!/usr/bin/env python3
"""The whole workflow driven like a user: the application on a virtual display, the simulated
processor and room, real X events, the component-tree dump to find widgets and read state.

Run through tools/e2e/e2e-test.sh, which prepares the display, the private network and the demo
set-up (tools/demo-setup.sh) and passes their places here. Each step is a function of the walk
context; STEPS lists them in order. A step waits on what the window or a log shows, ends with a
screenshot, and fails with StepFailed; the walk stops at the first failure and keeps that step's
component tree and the logs' ends beside the screenshots.
"""

import argparse
import os
import re
import sys
import time
import traceback
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2ekit.walk import StepFailed, Walk  # noqa: E402
import checks  # noqa: E402
from checks import loaded_project_checks, project_checks  # noqa: E402
from checks.strips import compare_strips, remember_strips  # noqa: E402
import faults  # noqa: E402

# The simulated processors the walk can go through (--device), and what differs between them: the
# name the first page lists, the microphone input (the item of the recording list and its "type:name",
# as the "#!" line of its calibration file says), the simulator whose output the walk reads (and whose
# control pipe moves its microphone and switches its faults), the kinds of stimulus its lines name for a
# level test signal, its line once a set is stored, and what the byte-for-byte check builds the export's
# blocks for (the first-generation unit of the layout, or the endpoint device of this configuration).
DEVICES = {
    # The first-generation TCP device streams the microphone over its own connection.
    "tcp": dict(SIMULATOR="Sim Processor 'Main'", INPUT_ITEM="Sim Processor 'Main'",
                SIMULATOR_INPUT="Halvex:Sim Processor", SIMULATOR_LOG="tcp-device-sim",
                NOISE="Stimulus_kNoise", SUBWOOFER_SIGNAL="Stimulus_kSubwooferLevelCal", SET_STORED=None,
                BLOCKS=dict(generation="gen1")),
    # The endpoint device plays its room into a JACK port the application records.
    "endpoint": dict(SIMULATOR="Endpoint Simulator 5.1 DR", INPUT_ITEM="JACK:simroom",
                     SIMULATOR_INPUT="JACK:simroom", SIMULATOR_LOG="endpoint-sim",
                     NOISE="PINK_NOISE_STIMULUS", SUBWOOFER_SIGNAL="LOG_SWEEP_STIMULUS",
                     SET_STORED=r"filter set '(.*)' committed into slot 0 with (\d+) cells$",
                     BLOCKS=dict(generation="gen2", endpoint_config=os.environ.get(
                         "VELUMO_DEMO_ENDPOINT_CONFIG", os.path.join(
                             os.path.dirname(os.path.abspath(__file__)), "..", "endpoint-sim",
                             "example-5.1-dual-rate.txtpb")))),
}
SIMULATOR = SIMULATOR_INPUT = INPUT_ITEM = SIMULATOR_LOG = NOISE = SUBWOOFER_SIGNAL = SET_STORED = BLOCKS = None
# Where the walk stands the simulated room's microphone for each measured position (the room's
# listening positions: 0 the main one, 1 and 2 left and right of it; tools/simroom), as a user carries
# it from one to the next.
MICROPHONE_POSITIONS = (0, 1, 2)


def use_device(key):
    """Makes the walk's steps go through one of DEVICES."""
    globals().update(DEVICES[key])


use_device("tcp")
MICROPHONE_FILE = "Simulated_Microphone.txt"


def step_unlocked(tree, name):
    """Unlocked (1) or not (0) of a step of the step panel, by its title."""
    panel = tree.find(cls="ProgressWindow")
    for entry in (panel.props.get("steps", "") if panel else "").split(";"):
        parts = entry.split("|")
        if parts[0] == name:
            return parts[1] == "1"
    return False


def microphone_file_label(tree, text):
    """The microphone page when its calibration-file label (a label of the page itself) shows text."""
    return tree.find(cls="InputsPageComponent", where=lambda p: any(c.text == text for c in p.children))


def settings_value(walk, key):
    path = os.path.join(walk.demo_root, "velumo.settings")
    try:
        for value in ET.parse(path).getroot().findall("VALUE"):
            if value.get("name") == key:
                # A value that is XML itself is kept as the element's content.
                if value.get("val") is not None:
                    return value.get("val")
                return "".join(ET.tostring(child, encoding="unicode") for child in value)
    except (FileNotFoundError, ET.ParseError):
        pass
    return None


# -------------------------------------------------------------------------------------------------
# The steps


def configuration():
    """The configuration the first page shows for the walk's layout ("5.1")."""
    return checks.LAYOUTS[checks.LAYOUT]["configuration"]


def channel_row_count():
    """The rows of the levels page's channel map for the walk's layout (one per output)."""
    return checks.LAYOUTS[checks.LAYOUT]["rows"]


def start(walk):
    """Start: the simulated processor listed on the first page, the configuration of its layout."""
    walk.start_app()
    walk.art.note("main window after %.1f s" % (time.monotonic() - walk.app.started))
    walk.wait_ui("the first page to list the simulated processor",
                 lambda t: t.find(cls="ComboBox", name="deviceList",
                                  where=lambda n: any(i[1] == SIMULATOR for i in n.items)))
    walk.art.note("devices listed after %.1f s" % (time.monotonic() - walk.app.started))
    found = walk.tree().find(cls="FoundDevicesList")
    if found is None or SIMULATOR not in found.props.get("lines", "").split("\n"):
        raise StepFailed("the found-devices list does not name the simulated processor")
    walk.choose("deviceList", SIMULATOR)
    walk.wait_ui('configuration "%s"' % configuration(),
                 lambda t: t.find(cls="ComboBox", name="configurationList", text=configuration()))
    walk.wait_log("the device chosen in the log",
                  r"Current playback device selected '%s'" % re.escape(SIMULATOR))
    walk.wait_ui("the microphone step unlocked", lambda t: step_unlocked(t, "Mic config"))

    # "Rescan": the list is built again from a new scan, which the found-devices list shows too,
    # and the chosen processor stays chosen.
    rescan_lists_both(walk)
    walk.wait_ui("the page enabled again with the processor chosen",
                 lambda t: setup_page_enabled(t)
                 and t.find(cls="ComboBox", name="deviceList", text=SIMULATOR)
                 and t.find(cls="ComboBox", name="configurationList", text=configuration()))


def setup_page_enabled(tree):
    return tree.find(cls="SoundSetupComponent", where=lambda n: n.enabled)


# Presses of "Rescan" a user makes before giving up on a device the first scan listed.
RESCAN_TRIES = 3
DEVICES_OF_THE_DEMO = 2


def rescan_lists_both(walk):
    """Presses "Rescan" until a scan lists both simulated devices again. A device that does not
    answer an opening query in time (the device protocol allows 1 s for the protocol information
    and 2 s for each of the others) is left out of that scan; on a busy machine that happens now
    and then, and a user scans again. The plug-in library's reasons go to the walk's notes, and
    the simulator is chosen again by hand when the short scan took it away."""
    for attempt in range(1, RESCAN_TRIES + 1):
        scans = log_count(walk, "Device scan found")
        plugin_said = len(plugin_log(walk))
        walk.wait_ui("the page enabled", setup_page_enabled)
        walk.press("Rescan")
        walk.wait_for("a new scan in the log", lambda: log_count(walk, "Device scan found") > scans)
        found = last_scan_count(walk)
        if found == DEVICES_OF_THE_DEMO:
            break
        walk.art.note("rescan %d found %s devices; the plug-in library's log ends: %s"
                      % (attempt, found, " | ".join(plugin_log(walk)[plugin_said:][-4:]) or "(nothing new)"))
        if attempt == RESCAN_TRIES:
            raise StepFailed("%d rescans did not list both simulated devices (the last found %s)"
                             % (RESCAN_TRIES, found))
    if attempt > 1:
        walk.wait_ui("the page enabled", setup_page_enabled)
        if not walk.tree().find(cls="ComboBox", name="deviceList", text=SIMULATOR):
            walk.choose("deviceList", SIMULATOR)


def last_scan_count(walk):
    try:
        with open(walk.app_log, encoding="utf-8", errors="replace") as log:
            counts = re.findall(r"Device scan found (\d+) devices", log.read())
    except FileNotFoundError:
        return None
    return int(counts[-1]) if counts else None


def plugin_log_path(demo_root):
    return os.path.join(demo_root, "Logs", "libHalvexOvrinIO.log")


def plugin_log(walk):
    """The plug-in library's log lines (its level is not written: the demo logs INFO and above)."""
    try:
        with open(plugin_log_path(walk.demo_root), encoding="utf-8", errors="replace") as log:
            return [line.strip() for line in log]
    except FileNotFoundError:
        return []


def log_count(walk, text):
    try:
        with open(walk.app_log, encoding="utf-8", errors="replace") as log:
            return sum(text in line for line in log)
    except FileNotFoundError:
        return 0


def microphone(walk):
    """Microphone page: the simulator's input chosen, its calibration file found by its "#!" line."""
    walk.press("Proceed")
    walk.wait_ui("the microphone page", lambda t: t.find(cls="InputsPageComponent"))
    walk.choose("recordingDeviceList", INPUT_ITEM)
    walk.wait_ui("the calibration file found by its header",
                 lambda t: microphone_file_label(t, MICROPHONE_FILE))
    # The processor captures one microphone signal and names no input channels: channel 1.
    walk.wait_ui('recording channel "1"',
                 lambda t: t.find(cls="ComboBox", name="recordingChannelList", text="1",
                                  where=lambda n: [i[1] for i in n.items] == ["1"]))
    chosen = settings_value(walk, "LastSelectedInput")
    if chosen != SIMULATOR_INPUT:
        raise StepFailed("the chosen input is %r, not the simulator's" % chosen)
    # Nothing maps the input to the file yet: the page found it through the file's "#!" line.
    if SIMULATOR_INPUT in (settings_value(walk, "MicCalFileMapping") or ""):
        raise StepFailed("a remembered mapping, not the file's header, chose the file")
    walk.wait_ui("the levels step unlocked", lambda t: step_unlocked(t, "Output & Levels"))
    walk.art.screenshot("found")

    # The same file through "Load file" and the real chooser; the page then asks whether to
    # remember it for this input.
    walk.press("Clear")
    walk.wait_ui("the file cleared", lambda t: microphone_file_label(t, "  -  "))
    walk.press("Load file")
    walk.choose_file(os.path.join(walk.demo_root, "MicCalFiles", MICROPHONE_FILE), "Open")
    walk.answer_box(SIMULATOR_INPUT.split(":", 1)[1], "OK")
    walk.wait_ui("the file loaded again", lambda t: microphone_file_label(t, MICROPHONE_FILE))
    walk.wait_for("the mapping remembered",
                  lambda: MICROPHONE_FILE in (settings_value(walk, "MicCalFileMapping") or ""))


def save_refused_before_levels(walk):
    """"Save project" before the levels page has negotiated the recording device: the refusal is
    shown in a box, nothing is written, the window keeps answering."""
    before = set(os.listdir(walk.work))
    walk.press("Save project")
    walk.answer_box("No playback or record device has been chosen!", "OK")
    if walk.tree().window("FileChooserDialogBox") is not None:
        raise StepFailed("a file chooser opened although the project cannot be saved")
    written = [f for f in set(os.listdir(walk.work)) - before if f.endswith(".oprj")]
    if written:
        raise StepFailed("a project file was written: %s" % written)


def close_asks_with_changes(walk):
    """Closing the window with unsaved changes asks first; Cancel keeps the application running and
    its window answering, OK quits it in order."""
    walk.close_main_window()
    walk.answer_box("Your changes will be lost", "Cancel")
    walk.wait_ui("the window answering after Cancel", lambda t: t.find(cls="InputsPageComponent"))
    walk.art.screenshot("still-running")
    walk.close_main_window()
    walk.answer_box("Your changes will be lost", "OK", ends_app=True)
    code = walk.wait_app_end("after OK")
    if code != 0:
        raise StepFailed("the application ended with status %d" % code)
    return "no-screenshot"


def ends_without_question(walk, request, why):
    """After request (the close button, "Exit"): the application ends at once, without the
    unsaved-changes question, and with status 0; why says why no question is expected."""
    def ended_or_asked():
        if not walk.app.is_running():
            return "ended"
        try:
            tree = walk.tree()
        except StepFailed:
            return None if walk.app.is_running() else "ended"
        return "asked" if tree.dialog() is not None else None

    if walk.wait_for("the application to end or ask", ended_or_asked) == "asked":
        walk.art.screenshot("asked")
        raise StepFailed("%s asked a question although %s" % (request, why))
    code = walk.wait_app_end("after " + request)
    if code != 0:
        raise StepFailed("the application ended with status %d" % code)


def close_without_question(walk, why):
    """The window's close request ends the application without a question."""
    walk.close_main_window()
    ends_without_question(walk, "the close request", why)


def start_again(walk):
    """Start again: with the processor chosen and configured by the first page only, the new project
    counts as unchanged and closing asks nothing. Then once more: the microphone page loads the file
    remembered for the input."""
    walk.start_app()
    walk.wait_ui("the first page with the simulated processor",
                 lambda t: t.find(cls="ComboBox", name="deviceList", text=SIMULATOR)
                 and t.find(cls="ComboBox", name="configurationList", text=configuration()))
    walk.wait_ui("the microphone step unlocked", lambda t: step_unlocked(t, "Mic config"))
    walk.art.screenshot("first-page")
    close_without_question(walk, "nothing but the first page's own set-up changed the new project")

    walk.start_app()
    walk.wait_ui("the microphone step unlocked", lambda t: step_unlocked(t, "Mic config"))
    walk.press("Proceed")
    walk.wait_ui("the remembered calibration file", lambda t: microphone_file_label(t, MICROPHONE_FILE))


def channel_rows(tree):
    """The rows of the levels page's channel map, top to bottom."""
    page = tree.find(cls="LevelsPageComponent")
    rows = page.find_all(name="ChannelMapping") if page else []
    return sorted(rows, key=lambda r: r.bounds[1])


def row_state(walk, index, key):
    rows = channel_rows(walk.tree())
    return index < len(rows) and bool(rows[index].props.get(key))


def bare_point(node):
    """A point of the component that none of its children covers."""
    x, y, width, height = node.bounds
    covered = [c.bounds for c in node.children if c.showing]
    for py in range(y + 2, y + height - 2, 6):
        for px in range(x + 2, x + width - 2, 12):
            if not any(cx <= px < cx + cw and cy <= py < cy + ch for cx, cy, cw, ch in covered):
                return px, py
    raise StepFailed("no bare part of %r to click" % node)


def levels(walk):
    """Levels: Space on every row of the channel map; the simulator's log shows a test signal on
    each output (the subwoofer's own signal on a subwoofer row)."""
    walk.press("Proceed")
    rows = walk.wait_ui("the levels page with %d channel rows" % channel_row_count(),
                        lambda t: len(channel_rows(t)) == channel_row_count() and channel_rows(t))
    walk.wait_ui("the first row selected", lambda t: channel_rows(t)[0].props.get("selected"))
    # The list takes the keyboard focus; the window gets it from the window system on a click on
    # a bare part of the page (a click on a row would edit its name).
    walk.x.click(*bare_point(walk.tree().find(cls="LevelsPageComponent")))
    simulator = walk.simulator_log(SIMULATOR_LOG)
    played = []
    for index, row in enumerate(rows):
        walk.wait_for("row %d selected" % (index + 1), lambda: row_state(walk, index, "selected"))
        name = row.find(name="ChannelName")
        subwoofer = row.find(cls="ToggleButton")
        is_subwoofer = subwoofer is not None and subwoofer.toggled
        walk.x.key("space")
        walk.wait_for("row %d playing" % (index + 1), lambda: row_state(walk, index, "playing"))
        kind = SUBWOOFER_SIGNAL if is_subwoofer else NOISE
        match = walk.wait_log("a test signal on output %d" % index,
                              r"stimulus (\S+) at (\d+) Hz on output %d$" % index, path=simulator)
        if match.group(1) != kind:
            raise StepFailed("row %d played %s, not %s" % (index + 1, match.group(1), kind))
        played.append("%s: output %d, %s at %s Hz" % (name.text if name else "row %d" % (index + 1), index,
                                                      match.group(1), match.group(2)))
        if index == 0:
            walk.art.screenshot("playing")
        walk.x.key("space")
        walk.wait_for("row %d stopped" % (index + 1), lambda: not row_state(walk, index, "playing"))
        if index + 1 < len(rows):
            walk.x.key("Down")
    walk.art.note("test signals: " + "; ".join(played))

    # The start-up input gain (+20 dB, the top of the slider) suits a real measurement microphone;
    # the simulated one is louder, and its recordings would clip. A double click brings the slider
    # back to 0 dB, as a user does who sees the clipping.
    gain = walk.tree().find(name="InputGain", where=lambda n: n.enabled)
    if gain is None:
        raise StepFailed("the input gain slider is missing or disabled")
    before = gain.data.get("value")
    reset_input_gain(walk, gain)
    walk.art.note("input gain slider from %s to 0.7 (0 dB)" % before)


def set_input_gain_to_top(walk):
    """Clicks the input gain slider at its top end (+20 dB, where the page starts), as a user does who
    wants the most gain; clicks again while a busy machine's click left it lower."""
    for attempt in range(1, GAIN_RESET_TRIES + 1):
        gain = walk.wait_ui("the input gain slider", lambda t: t.find(name="InputGain", where=lambda n: n.enabled))
        x, y, width, height = gain.bounds
        if width >= height:
            walk.x.click(x + width - 2, y + height // 2)
        else:
            walk.x.click(x + width // 2, y + 2)
        try:
            return walk.wait_ui("the input gain at its top",
                                lambda t: t.find(name="InputGain", where=lambda n: n.data.get("value", 0) > 0.97),
                                limit=3 if attempt < GAIN_RESET_TRIES else 60)
        except StepFailed:
            if attempt == GAIN_RESET_TRIES:
                raise
        now = walk.tree().find(name="InputGain")
        walk.art.note("click %d left the input gain at %s; clicking again"
                      % (attempt, now.data.get("value") if now else "?"))


# Where the stop before the first take ends the stream. The first-generation unit ends a stopped stream
# between its packets, and the walk's round trip from the stream's start to the stop (polling, the key,
# the application's key handling, the stop message) is nearly the same on every try, so stops left to
# timing land on the same few samples of the tone on one machine and on others on another. Instead the
# simulator is told where the stream is to end (`hold-stream-at N`: no packet past sample N until the
# host stops it), and Space stops the tone there as a user's would. The stop must come after the
# capture's DC blocker has settled (some 0.1 s) and away from the tone's peaks: a DC blocker ends a
# steady tone holding the tone's quadrature, so what a stop leaves behind follows where in the tone it
# falls: almost nothing at a peak, the most where the tone crosses zero. A stop whose last sample lies
# within STOPPED_NEAR_ZERO of the tone's peak leaves at least 0.6 of that most (sqrt(1 - 0.8^2)). The
# tries stop a quarter of the tone's period apart, and of two such stops of a steady tone at most one
# lies nearer a peak (both would need sin^2 + cos^2 > 2 * 0.8^2 = 1.28); the tries span two periods
# for a room whose response is still settling. The stops are the same on every run and machine.
STOP_WHILE_PLAYING_TRIES = 8
STOPPED_AFTER_SECONDS = 0.1
FIRST_STOP_SECONDS = 0.125
STOPPED_NEAR_ZERO = 0.8
SUBWOOFER_TONE_HZ = 50.0
STREAM_HELD = r"microphone stream held at sample (\d+) until the host stops it$"


def planned_stops(rate):
    """The samples the tries stop the subwoofer's tone at: from FIRST_STOP_SECONDS on, a quarter of the
    tone's period apart."""
    quarter = rate / SUBWOOFER_TONE_HZ / 4.0
    return [int(round(FIRST_STOP_SECONDS * rate + attempt * quarter))
            for attempt in range(STOP_WHILE_PLAYING_TRIES)]


def match_rate(walk, pattern):
    """The rate (Hz) of the simulator's last stimulus line that matches pattern (its first group)."""
    with open(walk.simulator_log(SIMULATOR_LOG), encoding="utf-8", errors="replace") as log:
        return [re.search(pattern, l).group(1) for l in log if re.search(pattern, l)][-1]


def stopped_at_high_gain(walk):
    """A test signal stopped while it plays at the top input gain, right before the first take: the
    subwoofer's row (its test signal the richest in low frequencies) plays with the input gain at
    +20 dB and is stopped by Space while it plays; the gain is brought back to 0 dB and the page left
    for the measurement. The first-generation unit streams the microphone only while a stimulus plays,
    so the stream that ends here is followed by the first take's: nothing of the stopped stream's
    processing may reach that take (the takes check holds it to the room's truth)."""
    set_input_gain_to_top(walk)
    rows = channel_rows(walk.tree())
    subwoofer = next((index for index, row in enumerate(rows)
                      if row.find(cls="ToggleButton") is not None and row.find(cls="ToggleButton").toggled), None)
    if subwoofer is None:
        raise StepFailed("the channel map shows no subwoofer row")
    walk.x.click(*bare_point(walk.tree().find(cls="LevelsPageComponent")))
    # The selection moves up from the last row the levels step played.
    for _ in range(len(rows)):
        selected = next((index for index in range(len(rows)) if row_state(walk, index, "selected")), None)
        if selected == subwoofer:
            break
        walk.x.key("Up" if selected is None or selected > subwoofer else "Down")
        walk.wait_for("another row selected", lambda: not row_state(walk, selected, "selected")
                      if selected is not None else True)
    walk.wait_for("the subwoofer's row selected", lambda: row_state(walk, subwoofer, "selected"))
    simulator = walk.simulator_log(SIMULATOR_LOG)
    pattern = r"stimulus %s at (\d+) Hz on output %d$" % (re.escape(SUBWOOFER_SIGNAL), subwoofer)
    stopped = (r"stream stopped (at sample (\d+) of its (\d+)-sample recording; its last sample (\S+), the last 20 ms "
               r"at most (\S+)|after its (\d+)-sample recording ended)$")
    # The levels step played this row's signal already: its line gives the rate the tone plays at.
    rate = int(match_rate(walk, pattern))
    for attempt, stop_at in enumerate(planned_stops(rate), start=1):
        faults.switch(walk, SIMULATOR_LOG, "hold-stream-at %d" % stop_at)
        before, stops = faults.count_lines(simulator, pattern), faults.count_lines(simulator, stopped)
        holds = faults.count_lines(simulator, STREAM_HELD)
        walk.x.key("space")
        walk.wait_for("the simulator to play the subwoofer's signal",
                      lambda: faults.count_lines(simulator, pattern) > before)
        walk.wait_for("the subwoofer's row playing", lambda: row_state(walk, subwoofer, "playing"))
        walk.wait_for("the microphone's stream to reach sample %d" % stop_at,
                      lambda: faults.count_lines(simulator, STREAM_HELD) > holds)
        walk.x.key("space")
        walk.wait_for("the simulator's stream to stop", lambda: faults.count_lines(simulator, stopped) > stops)
        walk.wait_for("the subwoofer's row stopped", lambda: not row_state(walk, subwoofer, "playing"))
        with open(simulator, encoding="utf-8", errors="replace") as log:
            line = [l.strip() for l in log if re.search(stopped, l)][-1]
        heard = re.search(stopped, line)
        if heard.group(2) is None or int(heard.group(2)) != stop_at:
            raise StepFailed("the subwoofer's test signal was to stop at sample %d; the simulator says: %s"
                             % (stop_at, line))
        in_time = int(heard.group(2)) >= STOPPED_AFTER_SECONDS * rate
        near_zero = abs(float(heard.group(4))) <= STOPPED_NEAR_ZERO * float(heard.group(5))
        if in_time and near_zero:
            walk.art.note("try %d: %s" % (attempt, line))
            break
        walk.art.note("try %d: the stream did not end while the signal played for %.1f s at least with its last "
                      "sample within %.1f of the tone's peak (%s); playing it again to a stop a quarter period later"
                      % (attempt, STOPPED_AFTER_SECONDS, STOPPED_NEAR_ZERO, line))
        if attempt == STOP_WHILE_PLAYING_TRIES:
            raise StepFailed("%d stops a quarter of the tone's period apart found none away from its peaks (the "
                             "last: %s)" % (STOP_WHILE_PLAYING_TRIES, line))
    reset_input_gain(walk, walk.tree().find(name="InputGain", where=lambda n: n.enabled))
    walk.art.note("the subwoofer's test signal (row %d) stopped while playing at +20 dB input gain; the gain back "
                  "at 0 dB" % (subwoofer + 1))


# Double clicks on the input gain a user makes before giving up.
GAIN_RESET_TRIES = 4


def reset_input_gain(walk, gain):
    """Double clicks the input gain slider until it reads 0 dB, as a user does who looks at it.
    On a busy machine the two clicks can arrive too far apart to count as a double click: the first
    then sets the slider to the clicked point, and the user double clicks again."""
    def at_zero(tree):
        return tree.find(name="InputGain", where=lambda n: abs(n.data.get("value", 0) - 0.7) < 1e-6)

    for attempt in range(1, GAIN_RESET_TRIES + 1):
        walk.x.double_click(*gain.centre)
        try:
            walk.wait_ui("the input gain at 0 dB", at_zero, limit=15 if attempt < GAIN_RESET_TRIES else 60)
            if attempt > 1:
                walk.art.note("the input gain needed %d double clicks" % attempt)
            return
        except StepFailed:
            if attempt == GAIN_RESET_TRIES:
                raise
        now = walk.tree().find(name="InputGain")
        walk.art.note("double click %d left the input gain at %s; double clicking again"
                      % (attempt, now.data.get("value") if now else "?"))


def markers(tree):
    """The listening-position markers of the room on show, by position: their tooltips say
    "Measurement #N STATE"."""
    found = {}
    for node in tree.find_all(cls="Microphone"):
        match = re.match(r"Measurement #(\d+) (.+)$", node.tooltip)
        if match:
            found[int(match.group(1))] = match.group(2)
    return found


def no_box(walk, what):
    """Fails with the box's title and message when an alert box is open."""
    box = walk.tree().dialog()
    if box is not None:
        walk.art.screenshot("box")
        raise StepFailed("%s: a box says %r %r" % (what, box.name, box.description))


def answer_box_or_fail(walk, what):
    """The open box on a device of few sections that names the conversions as close as it allows:
    its text goes into the notes and OK closes it. Any other box fails the step."""
    if not faults.answer_remarks_box(walk, what):
        no_box(walk, what)


# Takes of one position refused for a busy machine's sake that the walk measures again.
RETAKES_PER_POSITION = 4
# How often the walk reads the window while a take runs. Each reading is a walk over the window's
# components on the application's message thread; read every 50 ms through an 11-second take, on two
# cores they kept the JACK client of the endpoint walk from finishing its periods in time.
TAKE_READ_SECONDS = 0.5

# What a take refused on a busy machine says: a capture in real time (the JACK input) lost samples,
# or the simulated processor, starved of the processor's time, answered the stimulus stop or its state
# query after the plug-in library's limit (2 s and 0.5 s), which the library names as the device's
# last error.
BUSY_MACHINE_REFUSALS = ("Capture overflows", "Timeout sending StopStimulus", "Timeout sending GetStimulusState")


def start_again_after_lost_samples(walk, position, retries):
    """A take can be refused on a busy machine (BUSY_MACHINE_REFUSALS), and a user presses Start
    again. True when the walk did so (RETAKES_PER_POSITION times per position at most)."""
    box = walk.tree().dialog()
    said = next((text for text in BUSY_MACHINE_REFUSALS if box is not None and text in box.description), None)
    if said is None or retries[0] >= RETAKES_PER_POSITION:
        return False
    retries[0] += 1
    walk.art.screenshot("lost-samples")
    walk.art.note("position %d: the take was refused on a busy machine (%r); Start again"
                  % (position, box.description))
    walk.answer_box(said, "OK")
    walk.press("Start", within=lambda t: t.find(cls="MeasurementPageComponent"))

    def measuring(tree):
        box = tree.dialog()
        if box is not None and "IMPORTANT!" in box.name + box.description:
            return "important"
        return markers(tree).get(position) in ("MEASURING", "PROCESSING") and "measuring"

    if walk.wait_ui("position %d measuring again" % position, measuring) == "important":
        walk.answer_box("IMPORTANT!", "OK")
        walk.wait_ui("position %d measuring again" % position, measuring)
    return True


def measure_position(walk, position, room_position):
    """Stands the microphone at the room's listening position, presses Start (answering "IMPORTANT!"
    before a project's first take) and waits for the position's marker to end; a take refused on a
    busy machine is measured again. Fails unless the marker ends PASSED with no box. The seconds the
    position took."""
    faults.move_microphone(walk, position - 1, room_position)
    started = time.monotonic()
    walk.press("Start", within=lambda t: t.find(cls="MeasurementPageComponent"))

    def measuring(tree):
        box = tree.dialog()
        if box is not None and "IMPORTANT!" in box.name + box.description:
            return "important"
        return markers(tree).get(position) in ("MEASURING", "PROCESSING", "PASSED", "FAILED") and "measuring"

    def ended(t):
        if t.dialog() is not None:
            return "box"
        return (markers(t).get(position) in ("PASSED", "FAILED")
                and t.find(cls="MeasurementPageComponent").find(
                    text="Start", where=lambda n: n.enabled and "Button" in n.cls)
                and markers(t)[position])

    if walk.wait_ui("position %d measuring" % position, lambda t: t.dialog() is not None and "box"
                    or measuring(t)) in ("important", "box"):
        box = walk.tree().dialog()
        if box is not None and "IMPORTANT!" in box.name + box.description:
            walk.answer_box("IMPORTANT!", "OK")
    state = walk.wait_ui("position %d to end" % position, ended, limit=120, every=TAKE_READ_SECONDS)
    retries = [0]
    while state == "box" and start_again_after_lost_samples(walk, position, retries):
        state = walk.wait_ui("position %d to end" % position, ended, limit=120, every=TAKE_READ_SECONDS)
    if state == "box":
        no_box(walk, "position %d" % position)
    if state != "PASSED":
        raise StepFailed("position %d ended %s" % (position, state))
    no_box(walk, "after position %d" % position)
    return time.monotonic() - started


# The positions the measurements step measures; the next one is measured after a failed device call.
FIRST_POSITIONS = (1, 2)


def measurements(walk):
    """Measurements: the first positions, the first after the "IMPORTANT!" warning, the simulated
    room's microphone moved to the next listening position before each; each marker ends PASSED."""
    walk.press("Proceed")
    walk.wait_ui("the measurement page with position 1 ready",
                 lambda t: t.find(cls="MeasurementPageComponent") and markers(t).get(1) == "READY")
    times = []
    for position in FIRST_POSITIONS:
        times.append(measure_position(walk, position, MICROPHONE_POSITIONS[position - 1]))
        if position == 1:
            walk.art.screenshot("measured")
    walk.art.note("positions measured in " + ", ".join("%.1f s" % t for t in times))


def enabled_button(tree, text):
    return tree.find(text=text, where=lambda n: n.enabled and "Button" in n.cls)


def filter_design(walk):
    """Filter design: Auto Target, then Optimize through the DSP-service stand-in; the page is idle
    again and the export step open."""
    walk.press("Proceed")
    walk.wait_ui("the filter-design page", lambda t: enabled_button(t, "Auto Target")
                 and enabled_button(t, "Optimize"))
    walk.press("Auto Target")
    walk.answer_box("Loading auto target", "OK")
    walk.wait_ui("the page idle after Auto Target",
                 lambda t: t.dialog() is None and enabled_button(t, "Optimize"))
    walk.art.screenshot("target")
    started = time.monotonic()
    walk.press("Optimize")

    def done(tree):
        if tree.dialog() is not None:
            return "box"
        return step_unlocked(tree, "Export") and enabled_button(tree, "Optimize") and "done"

    while walk.wait_ui("Optimize to end", done, limit=180) == "box":
        answer_box_or_fail(walk, "Optimize")
    walk.art.note("Optimize took %.1f s" % (time.monotonic() - started))


def slot_cells(tree):
    """The export matrix's slot cells of the device's row, left to right (Slot 1 first)."""
    return sorted(tree.find_all(cls="ExportSlotListComponent"), key=lambda c: c.bounds[0])


def grip(node):
    """Where a hand takes a component to drag it: its centre, or a bare part of it where a child covers
    the centre (a filter set of a single channel is mostly that channel's cell)."""
    x, y = node.centre
    if any(c.showing and c.bounds[0] <= x < c.bounds[0] + c.bounds[2] and c.bounds[1] <= y < c.bounds[1] + c.bounds[3]
           for c in node.children):
        return bare_point(node)
    return x, y


def drag(walk, source, target):
    """Drags one component onto another with the pointer, as a hand does."""
    x0, y0 = grip(source)
    x1, y1 = target.centre
    walk.x.press_button(x0, y0)
    walk.x.move_in_steps(x0, y0, x0 + 10, y0 + 10, steps=3)
    # The drag has begun once its picture follows the pointer.
    walk.wait_ui("the drag to start", lambda t: any("DragImage" in w.cls for w in t.windows))
    walk.x.move_in_steps(x0 + 10, y0 + 10, x1, y1)
    walk.x.nudge()
    walk.x.release_button()


def export(walk):
    """Export: the project square dragged onto Slot 1; the simulator receives the set and every data
    block whole, and the slot's cell lists the set."""
    walk.press("Proceed")
    walk.wait_ui("the export page with its project square and slots",
                 lambda t: t.find(cls="DocumentFilterWrapperComponent") and slot_cells(t)
                 and t.find(cls="ExportMatrixListBox", where=lambda n: n.enabled))
    walk.art.screenshot("before")
    started = time.monotonic()
    # A set already in Slot 1 (the device's factory set) must go first: the page does not replace it.
    tree = walk.tree()
    old_sets = slot_cells(tree)[0].find_all(cls="ExportFilterSetComponent")
    if old_sets:
        name = old_sets[0].props.get("setName", "")
        drag(walk, old_sets[0], tree.find(cls="ExportTrashCanComponent"))
        walk.answer_box("Discard filter set", "OK")
        walk.wait_ui("Slot 1 empty", lambda t: slot_cells(t) and not slot_cells(t)[0].find_all(
            cls="ExportFilterSetComponent") and t.find(cls="ExportMatrixListBox", where=lambda n: n.enabled),
            limit=120)
        walk.art.note("discarded the set '%s' from Slot 1" % name)
        walk.art.screenshot("slot-emptied")
    tree = walk.tree()
    drag(walk, tree.find(cls="DocumentFilterWrapperComponent"), slot_cells(tree)[0])
    simulator = walk.simulator_log(SIMULATOR_LOG)
    # What the user was told before the set went out; the same project loaded again tells the same.
    walk.remarks_before_export = faults.answer_remarks_before_export(walk, simulator, 0)
    loaded = walk.wait_log("the set loading into slot 1",
                           r"filter set '(.*)' with (\d+) channels into slot 0$", path=simulator)
    def listed(tree):
        if tree.dialog() is not None:
            return "box"
        return (slot_cells(tree) and slot_cells(tree)[0].find(
            cls="ExportFilterSetComponent", where=lambda n: n.props.get("setName") == loaded.group(1))
            and tree.find(cls="ExportMatrixListBox", where=lambda n: n.enabled) and "listed")

    while walk.wait_ui("the slot to list the set", listed, limit=120) == "box":
        answer_box_or_fail(walk, "the export")
    no_box(walk, "after the export")
    blocks = []
    with open(simulator, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = re.search(r"filter data of slot 0 at (\d+) Hz complete, (\d+) bytes$", line)
            if match:
                blocks.append("%s Hz: %s bytes" % match.groups())
    if not blocks:
        raise StepFailed("the simulator received no whole data block for slot 1")
    if SET_STORED:
        stored = walk.wait_log("the simulator to store the set", SET_STORED, path=simulator)
        if stored.group(1) != loaded.group(1):
            raise StepFailed("the simulator stored '%s', not '%s'" % (stored.group(1), loaded.group(1)))
        walk.art.note("the simulator stored the set with %s cells" % stored.group(2))
    walk.art.note("set '%s', %s channels, exported in %.1f s; blocks %s"
                  % (loaded.group(1), loaded.group(2), time.monotonic() - started, "; ".join(blocks)))


PROJECT_FILE = "walk-project.oprj"


WORKFLOW_STEPS = ("Mic config", "Output & Levels", "Measurements", "Filter Design", "Export")


def load_again(walk):
    """Start again and load the saved project through the chooser: no question (nothing changed
    since the start), every step through Export unlocked; closing then asks nothing."""
    walk.start_app()
    walk.wait_ui("the first page with the simulated processor",
                 lambda t: t.find(cls="ComboBox", name="deviceList", text=SIMULATOR)
                 and step_unlocked(t, "Mic config"))
    started = time.monotonic()
    walk.press("Load project")
    walk.choose_file(os.path.join(walk.work, PROJECT_FILE), "Open")
    walk.wait_ui("the steps through Export unlocked",
                 lambda t: all(step_unlocked(t, name) for name in WORKFLOW_STEPS), limit=120)
    walk.wait_ui("the load to end", lambda t: t.find(text="Load project",
                                                     where=lambda n: n.enabled and "Button" in n.cls))
    walk.art.note("loaded in %.1f s" % (time.monotonic() - started))
    walk.art.screenshot("loaded")
    compare_strips(walk)
    close_without_question(walk, "the project was just loaded")
    return "no-screenshot"


LOADED_PROJECT_FILE = "walk-project-loaded.oprj"
# The slot the export after the load goes to (0-based): Slot 2, which the dropped export left empty.
LOADED_EXPORT_SLOT = 1


def export_after_load(walk):
    """Start again, load the saved project and export it at once, without a new design: the project
    square onto Slot 2; then save it under another name. The project saved after the load must equal the
    saved one channel by channel (delays, gains, targets, filters, takes), and the export is held as the
    first one: byte for byte, against the loaded project, every rate against the project rate."""
    from faults import go_to_step

    walk.start_app()
    walk.wait_ui("the first page with the simulated processor",
                 lambda t: t.find(cls="ComboBox", name="deviceList", text=SIMULATOR)
                 and step_unlocked(t, "Mic config"))
    walk.press("Load project")
    walk.choose_file(os.path.join(walk.work, PROJECT_FILE), "Open")
    walk.wait_ui("the steps through Export unlocked",
                 lambda t: t.dialog() is None and all(step_unlocked(t, name) for name in WORKFLOW_STEPS), limit=120)
    walk.wait_ui("the load to end", lambda t: t.find(text="Load project",
                                                     where=lambda n: n.enabled and "Button" in n.cls))
    go_to_step(walk, "Export")
    walk.wait_ui("the export page with its project square and slots",
                 lambda t: t.find(cls="DocumentFilterWrapperComponent") and len(slot_cells(t)) > LOADED_EXPORT_SLOT
                 and t.find(cls="ExportMatrixListBox", where=lambda n: n.enabled))
    tree = walk.tree()
    if slot_cells(tree)[LOADED_EXPORT_SLOT].find_all(cls="ExportFilterSetComponent"):
        raise StepFailed("Slot %d already lists a set" % (LOADED_EXPORT_SLOT + 1))
    simulator = walk.simulator_log(SIMULATOR_LOG)
    pattern = r"filter set '(.*)' with (\d+) channels into slot %d$" % LOADED_EXPORT_SLOT
    before = faults.count_lines(simulator, pattern)
    started = time.monotonic()
    drag(walk, tree.find(cls="DocumentFilterWrapperComponent"), slot_cells(tree)[LOADED_EXPORT_SLOT])
    told = faults.answer_remarks_before_export(walk, simulator, LOADED_EXPORT_SLOT)
    # The project file keeps the filters, not what their conversion found: the loaded project must
    # tell of the same conversions before they go out as the project did before its save.
    first_told = getattr(walk, "remarks_before_export", None)
    if told != first_told:
        raise StepFailed("the export after the load was preceded by %s, the first export by %s"
                         % ("the box '%s'" % told if told else "no remarks box",
                            "the box '%s'" % first_told if first_told else "no remarks box"))
    walk.wait_for("the set loading into Slot %d" % (LOADED_EXPORT_SLOT + 1),
                  lambda: faults.count_lines(simulator, pattern) > before)

    def exported(tree):
        if tree.dialog() is not None:
            return "box"
        cells = slot_cells(tree)
        return (len(cells) > LOADED_EXPORT_SLOT and cells[LOADED_EXPORT_SLOT].find(cls="ExportFilterSetComponent")
                and tree.find(cls="ExportMatrixListBox", where=lambda n: n.enabled) and "listed")

    while walk.wait_ui("Slot %d to list the set" % (LOADED_EXPORT_SLOT + 1), exported, limit=120) == "box":
        answer_box_or_fail(walk, "the export after the load")
    if SET_STORED:
        walk.wait_log("the simulator to store the set",
                      SET_STORED.replace("into slot 0", "into slot %d" % LOADED_EXPORT_SLOT), path=simulator)
    walk.art.note("exported onto Slot %d after the load in %.1f s"
                  % (LOADED_EXPORT_SLOT + 1, time.monotonic() - started))
    walk.art.screenshot("exported")
    target = os.path.join(walk.work, LOADED_PROJECT_FILE)
    walk.save_project_as(target)
    loaded_project_checks(walk, os.path.join(walk.work, PROJECT_FILE), target, SIMULATOR_LOG, BLOCKS,
                          LOADED_EXPORT_SLOT)
    close_without_question(walk, "the project was just saved")
    return "no-screenshot"


def save_and_exit(walk):
    """Save through the chooser; then "Exit", the last page's proceed button, quits without a
    question."""
    target = os.path.join(walk.work, PROJECT_FILE)
    started = time.monotonic()
    walk.save_project_as(target)
    walk.art.note("saved %d bytes in %.1f s" % (os.path.getsize(target), time.monotonic() - started))
    walk.art.screenshot("saved")
    walk.press("Exit")
    ends_without_question(walk, '"Exit"', "the project was just saved")
    return "no-screenshot"


STEPS = [
    ("start", "Start: the simulated processor listed on the first page, the configuration of its layout (\"5.1\"); "
              "\"Rescan\" lists it again", start),
    ("microphone", "Microphone page: the simulator's input chosen, its calibration file found by its "
                   "\"#!\" line; the same file through \"Load file\" and the chooser, remembered on OK",
     microphone),
    ("save-refused", "\"Save project\" before the levels page: refused in a box, nothing written",
     save_refused_before_levels),
    ("close-asks", "Closing with unsaved changes asks; Cancel keeps the window answering, OK quits in order",
     close_asks_with_changes),
    ("start-again", "Start again: after the first page's set-up alone closing asks nothing; once more, "
                    "the remembered calibration file comes back", start_again),
    ("levels", "Levels: Space on every row of the channel map; the simulator plays a test signal on each "
               "output", levels),
    ("stopped-at-high-gain", "A test signal stopped while it plays at +20 dB input gain, right before the first "
     "take; the gain back at 0 dB", stopped_at_high_gain),
    ("measurements", "Measurements: two positions (\"IMPORTANT!\" before the first); each marker ends "
                     "PASSED", measurements),
    ("take-after-device-error", "A device call fails before the third position (the output volume read "
     "refused or answered late on the levels page): the take is stored as usual, PASSED with no box",
     faults.take_after_device_error),
    ("filter-design", "Filter design: Auto Target, then Optimize; the page idle again, the export step open",
     filter_design),
    ("optimize-service-down", "The DSP service down: a fourth position's remote step fails in the task bar, "
     "Optimize in a box; Optimize goes through once it is up", faults.optimize_with_service_down),
    ("strips", "The filter-design page's channel strips remembered for the load", remember_strips),
    ("export-dropped", "The processor drops its connection in the middle of an export: an error box, no half "
     "set in the slot; \"Rescan\" finds it again", faults.export_connection_dropped),
    ("export", "Export: the project square dragged onto Slot 1; the simulator holds the set", export),
    ("save", "Save through the chooser; \"Exit\" then quits without a question", save_and_exit),
    ("checks", "The saved project and the simulator checked: the export byte for byte, delays and gains against "
               "the room's geometry, each take at the position asked for, the room's true responses through the "
               "design against the automatic target rebuilt from the measurements in the positions' mean (largest "
               "deviation within 3.5 dB, RMS within 0.85 dB, a subwoofer 1.5 dB; each position noted), the "
               "project's targets against the rebuilt ones, the time correction against the minimum-phase filter "
               "alone, the subwoofer's sum with each full-range channel",
     lambda walk: project_checks(walk, os.path.join(walk.work, PROJECT_FILE), SIMULATOR_LOG, BLOCKS)),
    ("load", "Start again and load the saved project through the chooser: the steps through Export "
             "unlocked, the channel strips as before the save; closing asks nothing",
     load_again),
    ("load-export", "Start again, load the saved project and export it onto Slot 2 at once, without Optimize; saved "
     "again: channel by channel as saved (delays, gains, targets, filters, takes), the export held as the first",
     export_after_load),
    ("optimize-not-custom", "The saved project as a system that is not custom, loaded and optimized again: the "
     "subwoofer 10 dB up against the full-range channels; saved for the checks", faults.optimize_not_custom),
    ("load-on-measurement-page", "A new project at 44.1 kHz on the Measurements page; the saved 48 kHz project "
     "loaded there and a fifth position measured: PASSED, played and labelled at 48 kHz, from the project's "
     "input", faults.load_on_measurement_page),
]
# Steps a device's walk leaves out: the endpoint walk's microphone comes through a JACK server that runs
# at 48 kHz only, so no project on show there can be at another rate; a system that is not custom is
# walked once, on the first generation.
SKIPPED_STEPS = {"endpoint": {"load-on-measurement-page", "optimize-not-custom", "stopped-at-high-gain"}}
# Steps a layout's walk leaves out: the stop while playing plays the subwoofer's tone, and a system without
# a subwoofer has none to lift.
SKIPPED_WITHOUT_SUBWOOFER = {"stopped-at-high-gain", "optimize-not-custom"}


# -------------------------------------------------------------------------------------------------


def log_stages(walk):
    """Stage times read from the application's log (first run)."""
    stamps = {}
    patterns = {
        "scan started": r"Searching for plugin DLLs",
        "devices listed": r"Device scan found",
        "device chosen": r"Current playback device selected",
    }
    try:
        with open(walk.app_log, encoding="utf-8", errors="replace") as log:
            for line in log:
                match = re.match(r"\[(?:\d{4}-\d\d-\d\d )?(\d\d):(\d\d):(\d\d\.\d+)", line)
                if not match:
                    continue
                seconds = int(match.group(1)) * 3600 + int(match.group(2)) * 60 + float(match.group(3))
                stamps.setdefault("start", seconds)
                for key, pattern in patterns.items():
                    if key not in stamps and re.search(pattern, line):
                        stamps[key] = seconds
    except FileNotFoundError:
        return []
    lines = recording_times(walk)
    if "scan started" in stamps and "devices listed" in stamps:
        lines.append("device scan (log): %.2f s" % (stamps["devices listed"] - stamps["scan started"]))
    if "start" in stamps and "devices listed" in stamps:
        lines.append("start to devices listed (log): %.2f s" % (stamps["devices listed"] - stamps["start"]))
    return lines


def recording_times(walk):
    """Per measurement, from the application's log: the recording's start to its capture's end."""
    lines = []
    started = None
    try:
        with open(walk.app_log, encoding="utf-8", errors="replace") as log:
            for line in log:
                match = re.match(r"\[(\d\d):(\d\d):(\d\d\.\d+)", line)
                if not match:
                    continue
                seconds = int(match.group(1)) * 3600 + int(match.group(2)) * 60 + float(match.group(3))
                recording = re.search(r"Recording \(index=(\d+)\)", line)
                if recording:
                    started = (int(recording.group(1)), seconds)
                elif "Capturing has completed" in line and started is not None:
                    lines.append("measurement %d recorded (log): %.1f s" % (started[0] + 1, seconds - started[1]))
                    started = None
    except FileNotFoundError:
        pass
    return lines


def tail(path, lines=80):
    try:
        with open(path, encoding="utf-8", errors="replace") as source:
            return "".join(source.readlines()[-lines:])
    except FileNotFoundError:
        return "(no file %s)\n" % path


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--app", required=True)
    parser.add_argument("--demo-root", required=True, help="the application's root folder")
    parser.add_argument("--simulators", required=True, help="folder of the simulators' output files")
    parser.add_argument("--work", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--only", help="run the steps up to and including this one")
    parser.add_argument("--device", choices=sorted(DEVICES), default="tcp",
                        help="the simulated processor to walk through (endpoint: its JACK capture path)")
    parser.add_argument("--layout", choices=sorted(checks.LAYOUTS), default="5.1",
                        help="the simulated room's layout, as the demo set-up was given it (VELUMO_DEMO_LAYOUT)")
    parser.add_argument("--seed", type=int, default=1,
                        help="the simulated room's seed, as the demo set-up was given it (VELUMO_DEMO_SEED)")
    args = parser.parse_args()
    use_device(args.device)
    checks.use_room(args.layout, args.seed)
    skipped = set(SKIPPED_STEPS.get(args.device, ()))
    if not checks.LAYOUTS[args.layout]["subwoofer"]:
        skipped |= SKIPPED_WITHOUT_SUBWOOFER

    env = dict(os.environ, VELUMO_HELP_BROWSER="external")
    walk = Walk(args.app, env, args.work, args.artefacts,
                os.path.join(args.demo_root, "Logs", "velumo.log"), args.simulators)
    walk.demo_root = args.demo_root
    walk.microphone_positions = {}  # measured position (0-based) : the room's listening position
    walk.device_program, walk.device_name = SIMULATOR_LOG, SIMULATOR  # for the fault steps
    walked = time.monotonic()
    failed = False
    try:
        for key, title, step in STEPS:
            if key in skipped:
                continue
            walk.art.begin(key, title)
            print("step %d: %s" % (len(walk.art.steps), title), flush=True)
            started = time.monotonic()
            try:
                result = step(walk)
                if result != "no-screenshot":
                    walk.art.screenshot()
                walk.art.end("passed", time.monotonic() - started)
                print("  passed in %.1f s" % (time.monotonic() - started), flush=True)
            except Exception as error:  # every failure of a step ends the walk with its evidence
                failed = True
                message = str(error) if isinstance(error, StepFailed) else traceback.format_exc()
                print("  FAILED: " + message, flush=True)
                walk.art.note("FAILED: " + message)
                if walk.dumper is not None and walk.dumper.last is not None:
                    walk.art.keep("tree", walk.dumper.last.raw, "json")
                try:
                    if walk.app is not None and walk.app.is_running():
                        walk.art.keep("tree-now", walk.tree().raw, "json")
                        walk.art.screenshot("failed")
                except Exception:
                    pass
                walk.art.keep("application-log", tail(walk.app_log))
                walk.art.keep("application-output", tail(os.path.join(args.work, "app.out"), 200))
                walk.art.keep("simulator-log", tail(walk.simulator_log(SIMULATOR_LOG)))
                walk.art.keep("settings", tail(os.path.join(args.demo_root, "velumo.settings")), "xml")
                walk.art.keep("plugin-log", tail(plugin_log_path(args.demo_root)))
                # The CI output shows the test's output only: the logs' last words go there too.
                for name, lines in (("application log", tail(walk.app_log, 12)),
                                    ("plug-in library's log", "\n".join(plugin_log(walk)[-8:]))):
                    print("  last lines of the %s:\n    %s" % (name, lines.strip().replace("\n", "\n    ")),
                          flush=True)
                walk.art.end("failed", time.monotonic() - started)
                break
            if key == args.only:
                break
    finally:
        walk.stop()
        walk.art.summary = ["%s in %.1f s" % ("FAILED" if failed else "passed", time.monotonic() - walked),
                            "slowest answer of the window: %.0f ms" % (walk.dumper.slowest * 1000
                                                                      if walk.dumper else 0)]
        walk.art.summary += log_stages(walk)
        walk.art.write_index()
        for line in walk.art.summary:
            print(line)
        print("screenshots and index: " + os.path.join(args.artefacts, "index.html"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
