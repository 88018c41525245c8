"""Checks of the walk's results read from the saved project and the simulator: the export byte for
byte, the delays and gains against the simulated room's geometry, and the predicted corrected
response against the target. `project_checks` is the walk's step; each check writes its figures to
the index and the step fails with the sentences of every check that failed."""

import importlib.util
import os
import time

from e2ekit.walk import StepFailed

# The simulated processor as tools/demo-setup.sh starts it: layout 5.1, seed 1, its microphone at the
# main listening position (the simulator's default; all three measured positions are that one).
LAYOUT = "5.1"
SEED = 1
MICROPHONE_POSITION = 0
EXPORT_SLOT = 0


def project_checks(walk, project_file, blocks_kept=True):
    """The step: reads the saved project once and runs every check on it. blocks_kept: the simulator
    keeps the data blocks it received (the TCP device simulator does; the endpoint simulator's
    transfer is checked by the plug-in's own end-to-end tests)."""
    if importlib.util.find_spec("numpy") is None or importlib.util.find_spec("scipy") is None:
        raise StepFailed("the project checks need numpy and scipy (python3-numpy, python3-scipy)")
    from . import blocks, geometry, response
    from .project import Project, ProjectError

    build = os.path.dirname(os.path.dirname(os.path.abspath(walk.program)))
    started = time.monotonic()
    failures = []

    def report(title, lines, found):
        walk.art.note("%s: %s" % (title, "; ".join(lines) if lines else "nothing to compare"))
        failures.extend(found)

    document = blocks.exported_document(os.path.join(walk.demo_root, "Filters"))
    if not blocks_kept:
        walk.art.note("export byte for byte: not on this simulator, which keeps no received blocks")
    elif document is None:
        failures.append("the export left no filter-set document in the Filters folder")
    else:
        report("export byte for byte (slot %d)" % (EXPORT_SLOT + 1),
               *blocks.compare(os.path.join(build, "tools", "filterset-blocks", "filterset-blocks"), document,
                               os.path.join(walk.work, "filter-data"), EXPORT_SLOT, LAYOUT,
                               os.path.join(walk.demo_root, "Plugins", "gen1", "libHalvexOvrinIO.settings")))

    try:
        project = Project(project_file)
    except (OSError, ProjectError) as error:
        raise StepFailed("the saved project cannot be read: %s" % error)
    try:
        room = geometry.Room(os.path.join(build, "tools", "simroom", "simroom"), LAYOUT, SEED,
                             MICROPHONE_POSITION, project.sample_rate)
        report("delays against the room (tolerance %.2f ms)" % geometry.DELAY_TOLERANCE_MS,
               *geometry.check_delays(project, room))
        report("gains against the room (tolerance %.1f dB by distance and sensitivity, %.1f dB by the room's "
               "responses)" % (geometry.GEOMETRY_GAIN_TOLERANCE_DB, geometry.ROOM_GAIN_TOLERANCE_DB),
               *geometry.check_gains(project, room))
    except (RuntimeError, ValueError, OSError) as error:
        failures.append(str(error))

    lines = []
    for number in sorted(project.channels):
        try:
            result = response.check_channel(project.channels[number], project.sample_rate)
        except ValueError as error:
            failures.append(str(error))
            continue
        lines.append(result.line())
        if not result.passed():
            failures.append("%s's predicted corrected response leaves its target by %+.2f dB at %.0f Hz, more "
                            "than %.0f dB" % (result.channel.name, result.worst, result.worst_hz,
                                              response.TOLERANCE_DB))
    report("predicted corrected response against the target (1/6 octave, within %.0f dB)" % response.TOLERANCE_DB,
           lines, [])
    walk.art.note("checked in %.1f s" % (time.monotonic() - started))
    if failures:
        raise StepFailed("; ".join(failures))
    return "no-screenshot"
