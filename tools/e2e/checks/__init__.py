"""Checks of the walk's results read from the saved project and the simulator: the export byte for
byte and by content, the delays and gains against the simulated room's geometry, the predicted corrected response
against the target per position and averaged, the time correction's effect and the subwoofer's sum
with the full-range channels. `project_checks` is the walk's step; each check writes its figures to
the index and the step fails with the sentences of every check that failed."""

import importlib.util
import json
import os
import shutil
import time

from e2ekit.walk import StepFailed

# The simulated processors as tools/demo-setup.sh starts them: the walk's layout and seed (e2e-test.sh's
# --layout and --seed, 5.1 and 1 unless given; use_room), two-way full-range loudspeakers; the walk
# moves their microphone to a listening position of the room before each measurement
# (walk.microphone_positions).
LAYOUT = "5.1"
SEED = 1
TWO_WAY = True
# Each layout the walk can go through: the configuration its first page shows for the simulator's
# channels (full-range channels "." subwoofers), the number of rows of its channel map and whether it
# has a subwoofer.
LAYOUTS = {
    "Mono": dict(configuration="1.0", rows=1, subwoofer=False),
    "2.0": dict(configuration="2.0", rows=2, subwoofer=False),
    "5.1": dict(configuration="5.1", rows=6, subwoofer=True),
    "7.1": dict(configuration="7.1", rows=8, subwoofer=True),
}
EXPORT_SLOT = 0


def use_room(layout, seed):
    """Makes the checks read the simulated room of this layout (a key of LAYOUTS) and seed."""
    global LAYOUT, SEED
    if layout not in LAYOUTS:
        raise ValueError("the walk's layouts are %s, not %s" % (", ".join(LAYOUTS), layout))
    LAYOUT, SEED = layout, int(seed)


def project_checks(walk, project_file, simulator, blocks_for):
    """The step: reads the saved project once and runs every check on it. simulator: the program whose
    received filter data is compared (its folder under the walk's filter-data); blocks_for: the
    generation ("gen1", "gen2") whose download builds the blocks to compare with, and for gen2 the
    endpoint configuration the simulator runs."""
    if importlib.util.find_spec("numpy") is None or importlib.util.find_spec("scipy") is None:
        raise StepFailed("the project checks need numpy and scipy (python3-numpy, python3-scipy)")
    from . import (aligned, blocks, boost, conversion_bounds, delay_rule, export, gain_rule, geometry, max_gain,
                   polarity, positions as position_checks, rates, received, response, sections, stored, takes,
                   time_correction, timing)
    from .truth import RoomTruth
    from .project import Project, ProjectError

    try:
        # Which conversions a device of few sections limits, and how far: what several checks read.
        bounds = conversion_bounds.from_sources()
    except conversion_bounds.BoundsUnreadable as error:
        raise StepFailed(str(error))
    build = os.path.dirname(os.path.dirname(os.path.abspath(walk.program)))
    started = time.monotonic()
    failures = []

    def report(title, lines, found):
        walk.art.note("%s: %s" % (title, "; ".join(lines) if lines else "nothing to compare"))
        failures.extend(found)

    document = blocks.exported_document(os.path.join(walk.demo_root, "Filters"))
    generation = blocks_for["generation"]
    if document is None:
        failures.append("the export left no filter-set document in the Filters folder")
    else:
        report("export byte for byte, the transport (slot %d)" % (EXPORT_SLOT + 1),
               *blocks.compare(os.path.join(build, "tools", "filterset-blocks", "filterset-blocks"), document,
                               os.path.join(walk.work, "filter-data", simulator), EXPORT_SLOT, LAYOUT,
                               os.path.join(walk.demo_root, "Plugins", generation, "libHalvexOvrinIO.settings"),
                               blocks_for.get("endpoint_config")))

    try:
        project = Project(project_file)
    except (OSError, ProjectError) as error:
        raise StepFailed("the saved project cannot be read: %s" % error)
    if document is not None:
        # The export went out before the save named the project: its title is not the saved one's.
        shutil.copyfile(document, os.path.join(walk.art.folder, "exported-filter-set.xml"))
        report_document(report, document, project, None)
    report("the stored means, filter spectra, filter responses and corrected spectra against their rules from the "
           "takes (spectra within %.2f dB, responses within %.0e of their peaks)"
           % (stored.SPECTRUM_TOLERANCE_DB, stored.RESPONSE_TOLERANCE), *stored.check_stored(project))
    report("the stored mean responses and corrected responses against the alignment rule from the takes (within "
           "%.0e of their peaks)" % aligned.TOLERANCE, *aligned.check_aligned(project))
    source_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    # What the device plays (the gains, delays and filters it received) stands in for the design's own
    # wherever the room's true responses are played through it.
    played = None
    record, tables = None, None
    try:
        folder = os.path.join(walk.work, "filter-data", simulator)
        report("export content against the project (slot %d; gain %.2f dB, delay %.3f ms, FIIR filters %.2f dB at "
               "1/6 octave, dual-rate pairs %.2f dB from the filter and %.2f dB from its split; complex responses "
               "at least %.0f dB apart)"
               % (EXPORT_SLOT + 1, export.GAIN_TOLERANCE_DB, export.DELAY_TOLERANCE_MS, export.FIIR_TOLERANCE_DB,
                  export.DUAL_RATE_DESIGN_TOLERANCE_DB, export.DUAL_RATE_SPLIT_TOLERANCE_DB,
                  -export.PHASE_TOLERANCE_DB),
               *export.check(project, folder, EXPORT_SLOT, source_root))
        record = export.load_record(folder, EXPORT_SLOT) or {}
        tables = received.DualRateTables(source_root)
        played = received.played_project(project, record, tables)
    except (OSError, ValueError) as error:
        failures.append("the export's record cannot be read: %s" % error)
    if record:
        try:
            report("every channel's largest filter gain, in the exported document and as the device received it, "
                   "against the largest gain of the filters the device received, never below 0 (within %.2f dB)"
                   % max_gain.TOLERANCE_DB, *max_gain.check_max_gain(project, record, document))
        except ValueError as error:
            failures.append(str(error))
    targets = rebuilt_targets(project, failures)
    conversions = sections.check_conversions(project, bounds)
    if conversions[0] or conversions[1]:
        report("the FIIR filters of a device of %s IIR sections against the FIR filters they model (1/6 octave, "
               "within the conversion check's bounds at that count, band by band)" % sections.device_sections(project),
               *conversions)
    if record and targets is not None:
        report("every exported rate's filter against the project rate's (1/6 octave, within %.1f dB)"
               % rates.TOLERANCE_DB, *rates.check_rates(project, record, tables))
        report("the received filters' boost (outside the rebuilt target's limits at most %+.1f dB, anywhere at "
               "most the limiter's %+.0f dB %+.1f dB)" % (boost.OUTSIDE_TOLERANCE_DB, boost.LIMITER_CEILING_DB,
                                                          boost.CEILING_MARGIN_DB),
               *boost.check_boost(project, record, targets, tables))
    report("every channel's gain against the gain calibration's rule, read from its corrected response at the main "
           "position over its own band (within %.2f dB)" % gain_rule.TOLERANCE_DB, *gain_rule.check_gain_rule(project))
    report("every channel's delay against the delay calibration's rule, read from its corrected response at the "
           "main position (within %d samples)" % delay_rule.TOLERANCE_SAMPLES, *delay_rule.check_delay_rule(project))
    positions = walk.microphone_positions
    # Kept beside the screenshots, with where each take stood, so that the checks can be run again by hand.
    shutil.copyfile(project_file, os.path.join(walk.art.folder, os.path.basename(project_file)))
    with open(os.path.join(walk.art.folder, "microphone-positions.json"), "w", encoding="utf-8") as out:
        json.dump({str(m): p for m, p in positions.items()}, out)
    walk.art.note("measured positions at the room's listening positions: %s"
                  % ", ".join("%d at %d" % (p + 1, positions[p]) for p in sorted(positions)))
    try:
        # The calibration refers to the main listening position, where the first measurement stands.
        room = geometry.Room(os.path.join(build, "tools", "simroom", "simroom"), LAYOUT, SEED,
                             positions.get(0, 0), project.sample_rate, TWO_WAY)
        report("delays against the room (tolerance %.2f ms)" % geometry.DELAY_TOLERANCE_MS,
               *geometry.check_delays(project, room))
        report("gains against the room (tolerance %.1f dB by distance and sensitivity, %.1f dB by the room's "
               "responses)" % (geometry.GEOMETRY_GAIN_TOLERANCE_DB, geometry.ROOM_GAIN_TOLERANCE_DB),
               *geometry.check_gains(project, room))
        if played is not None:
            report("subwoofer with each full-range channel at the main position, through what the device received "
                   "(timing within %.2f ms of the room's best)" % timing.BEST_TIMING_TOLERANCE_MS,
                   *timing.check_subwoofer_sum(played, room))
    except (RuntimeError, ValueError, OSError) as error:
        failures.append(str(error))
    try:
        truth = RoomTruth(os.path.join(build, "tools", "simroom", "simroom"), LAYOUT, SEED, positions.values(),
                          project.sample_rate, TWO_WAY)
    except (RuntimeError, OSError) as error:
        raise StepFailed("; ".join(failures + [str(error)]))
    if played is not None:
        main = truth.at(positions.get(0, 0))
        try:
            if targets is not None:
                report("the subwoofer's level at the main position through what the device received (within %.1f "
                       "dB of the level difference the system asks for)" % geometry.SUBWOOFER_LEVEL_TOLERANCE_DB,
                       *geometry.check_subwoofer_gain(played, main, targets))
            report("polarity of each full-range channel's direct sound at the main position through what the "
                   "device received (opposite peak at most %.0f %%)" % (100.0 * polarity.OPPOSITE_SHARE),
                   *polarity.check_polarity(played, main))
        except ValueError as error:
            failures.append(str(error))
    report("the stored takes against the room's acoustic responses at their positions (1/6 octave, their mean "
           "taken off)", *takes.check_takes(project, truth, positions))
    report("measured positions against the room's arrivals (full-range channels, at most %.0f samples off)"
           % position_checks.ARRIVAL_TOLERANCE_SAMPLES, *position_checks.check_positions(project, truth, positions))
    unplayable = received.project_filter_problems(project)
    failures.extend(unplayable)
    try:
        if unplayable:
            raise ValueError("the time correction is not checked: the project holds filters no device could play")
        report("time correction at the main position against the minimum-phase filter alone (the energy in the "
               "best %.0f ms of the room's true response)" % timing.COMPACT_WINDOW_MS,
               *time_correction.check_time_correction(project, truth, positions.get(0, 0)))
    except ValueError as error:
        failures.append(str(error))
    if played is not None and targets is not None:
        report_corrected_responses(played, truth, positions, targets, report, failures)
    walk.art.note("checked in %.1f s" % (time.monotonic() - started))
    if failures:
        raise StepFailed("; ".join(failures))
    return "no-screenshot"


def report_document(report, document, project, title):
    """The filter-set document the export sent, every element and attribute, against the project."""
    from . import document as filter_set
    title_text = ("the exported filter-set document against the project and the writer's rules (names, numbers, "
                  "gains, delays, crossovers, largest filter gains, every coefficient set and its latency)")
    try:
        found = filter_set.check(document, project, title=title)
    except Exception as error:  # noqa: BLE001 - the step's other checks still run and report
        found = ([], ["the filter-set document check stopped at a value it could not read (%s: %s)"
                      % (type(error).__name__, error)])
    report(title_text, *found)


def rebuilt_targets(project, failures):
    """Every channel's automatic target rebuilt from the project's measurements by the checks' own code
    (checks/target.py), on the bins of the designed filters' spectra; None, with a failure, when it
    cannot be."""
    from . import target as target_rule
    try:
        bins = next(len(c.filter_spectrum_db[project.sample_rate]) for c in project.channels.values()
                    if len(c.filter_spectrum_db.get(project.sample_rate, [])))
        return target_rule.rebuild(project, bins)
    except (StopIteration, ValueError) as error:
        failures.append("the automatic target cannot be rebuilt from the project's measurements: %s"
                        % (error or "no designed filter"))
        return None


def report_corrected_responses(project, truth, asked, targets, report, failures):
    """The corrected response predicted from the room's true responses at the positions the walk
    measured, through the designed filters, against the automatic target rebuilt from the project's
    measurements by the checks' own code (checks/target.py), not the target the project holds: the
    power mean of the positions held to it (largest deviation and RMS), each position alone noted.
    The design corrects that mean: at one position alone the room's modes and reflections, which
    change within tens of centimetres, stay in the corrected response (in the simulated room up to
    about 9 dB below 500 Hz and 5 dB above, at 1/6 octave)."""
    from . import response
    report("automatic target rebuilt from the measurements (the project's own beside it)",
           ["%s: %r; the project's %s" % (project.channels[n].name, targets[n],
                                          "%.1f Hz to %.1f Hz, %s" % (project.channels[n].target.low_limit,
                                                                      project.channels[n].target.high_limit,
                                                                      ", ".join("%.0f Hz %+.2f dB" % p for p in
                                                                                project.channels[n].target.breakpoints))
                                          if project.channels[n].target is not None else "none")
            for n in sorted(targets)], [])
    from .target import check_targets, BREAKPOINT_TOLERANCE_DB, TILT_TOLERANCE_DB
    report("the project's automatic targets against the rebuilt ones (breakpoints within %.2f dB, on the tilt line "
           "within %.3f dB)" % (BREAKPOINT_TOLERANCE_DB, TILT_TOLERANCE_DB), *check_targets(project, targets))
    played = {number: truth.channel_as_played(channel, number, asked, targets[number])
              for number, channel in project.channels.items()}
    measured = sorted({r[0] for c in played.values() for r in c.responses})
    for where in [None] + measured:
        lines = []
        for number in sorted(played):
            try:
                result = response.check_channel(played[number], project.sample_rate, where, targets[number])
            except ValueError as error:
                failures.append(str(error))
                continue
            lines.append(result.line())
            if where is None and not result.passed():
                failures.append("%s's corrected response (%s, the room's true responses) leaves the automatic "
                                "target rebuilt from its measurements: largest deviation %+.2f dB at %.0f Hz (at "
                                "most %.1f dB), RMS %.2f dB (at most %.2f dB)"
                                % (result.channel.name, result.where, result.worst, result.worst_hz,
                                   response.TOLERANCE_DB, result.rms, result.rms_tolerance))
        report("corrected response of the room's true responses against the rebuilt target, %s (1/6 octave%s)"
               % ("mean of the positions" if where is None else "position %d at the room's position %d"
                  % (where + 1, asked[where]),
                  ", largest deviation within %.1f dB, RMS within %.2f dB (a subwoofer %.1f dB)"
                  % (response.TOLERANCE_DB, response.FULL_RANGE_RMS_TOLERANCE_DB, response.RMS_TOLERANCE_DB)
                  if where is None else ", noted"), lines, [])


def loaded_project_checks(walk, saved_file, loaded_file, simulator, blocks_for, slot):
    """A step's checks after a load: the project saved again after the load (loaded_file) against the
    project it was loaded from (saved_file), channel by channel, and the export made from it without a
    new design (onto slot, 0-based) held as the walk's first export is: byte for byte, its content against
    the loaded project and every rate's filter against the project rate's. Raises StepFailed with every
    failure."""
    from . import blocks, export, loaded, rates, received
    from .project import Project, ProjectError

    build = os.path.dirname(os.path.dirname(os.path.abspath(walk.program)))
    source_root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
    failures = []

    def report(title, lines, found):
        walk.art.note("%s: %s" % (title, "; ".join(lines) if lines else "nothing to compare"))
        failures.extend(found)

    try:
        saved, project = Project(saved_file), Project(loaded_file)
    except (OSError, ProjectError) as error:
        raise StepFailed("the projects cannot be read: %s" % error)
    report("the loaded project saved again against the saved one (delays within %.3f ms, gains within %.3f dB, "
           "targets, filters and takes as saved)" % (loaded.DELAY_TOLERANCE_MS, loaded.GAIN_TOLERANCE_DB),
           *loaded.compare(saved, project))
    document = blocks.exported_document(os.path.join(walk.demo_root, "Filters"))
    generation = blocks_for["generation"]
    folder = os.path.join(walk.work, "filter-data", simulator)
    if document is None:
        failures.append("the export after the load left no filter-set document in the Filters folder")
    else:
        report_document(report, document, saved, saved.title)
        report("the export after the load byte for byte (slot %d)" % (slot + 1),
               *blocks.compare(os.path.join(build, "tools", "filterset-blocks", "filterset-blocks"), document, folder,
                               slot, LAYOUT,
                               os.path.join(walk.demo_root, "Plugins", generation, "libHalvexOvrinIO.settings"),
                               blocks_for.get("endpoint_config")))
    try:
        report("the export after the load against the loaded project (slot %d)" % (slot + 1),
               *export.check(project, folder, slot, source_root))
        record = export.load_record(folder, slot) or {}
        if record:
            report("the export after the load: every exported rate's filter against the project rate's (within "
                   "%.1f dB)" % rates.TOLERANCE_DB,
                   *rates.check_rates(project, record, received.DualRateTables(source_root)))
    except (OSError, ValueError) as error:
        failures.append("the record of the export after the load cannot be read: %s" % error)
    if failures:
        raise StepFailed("; ".join(failures))
