"""The export byte for byte: the data blocks the simulator received for a slot against those the
plug-in library builds (tools/filterset-blocks) from the filter-set document the export sent: the
first generation's data block of each rate, or the second generation's filter messages of each rate
(every cell's, in cell order, as the endpoint simulator keeps them)."""

import glob
import os
import subprocess
import tempfile


def exported_document(filters_folder):
    """The newest filter-set document the export wrote (the export-dump switch is on in the walk)."""
    documents = glob.glob(os.path.join(filters_folder, "export_*.xml"))
    return max(documents, key=os.path.getmtime) if documents else None


def first_difference(a, b):
    for index, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return index
    return min(len(a), len(b))


def compare(tool, document, received_folder, slot, layout, settings, endpoint_config=None):
    """Returns (lines, failures). endpoint_config: the blocks of the second-generation download to an
    endpoint device of this configuration, else those of the first-generation unit of the layout."""
    with tempfile.TemporaryDirectory() as built_folder:
        command = [tool, "--xml", document, "--out", built_folder, "--layout", layout, "--slot", str(slot)]
        if settings and os.path.isfile(settings):
            command += ["--settings", settings]
        if endpoint_config:
            command += ["--endpoint-config", endpoint_config]
        elif os.environ.get("VELUMO_DEMO_TCP_RATES"):
            # The unit's rates as the demo set-up gave them to the simulator.
            command += ["--rates", os.environ["VELUMO_DEMO_TCP_RATES"]]
        if os.environ.get("VELUMO_DEMO_SECTIONS"):
            # The device's IIR sections as the demo set-up gave them to both simulators.
            command += ["--sections", os.environ["VELUMO_DEMO_SECTIONS"]]
        try:
            result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        except OSError as error:
            return [], ["%s cannot run (build the target filterset-blocks): %s" % (tool, error)]
        if result.returncode != 0:
            return [], ["the library could not build blocks from the exported document: " + result.stdout.strip()]
        prefix = "slot%d-" % slot
        built = sorted(f for f in os.listdir(built_folder) if f.startswith(prefix) and f.endswith(".bin"))
        received = sorted(f for f in os.listdir(received_folder) if f.startswith(prefix) and f.endswith(".bin")) \
            if os.path.isdir(received_folder) else []
        lines, failures = [], []
        if not built:
            failures.append("the library built no block from the exported document")
        if set(built) != set(received):
            failures.append("the simulator holds the blocks %s of slot %d, the library builds %s"
                            % (received or "none", slot + 1, built))
        for name in built:
            rate = name[len(prefix):-len(".bin")]
            with open(os.path.join(built_folder, name), "rb") as source:
                expected = source.read()
            if name not in received:
                continue
            with open(os.path.join(received_folder, name), "rb") as source:
                got = source.read()
            if got == expected:
                lines.append("%s Hz: %d bytes, identical" % (rate, len(got)))
            else:
                lines.append("%s Hz: %d bytes received, %d built" % (rate, len(got), len(expected)))
                failures.append("the block of %s Hz the simulator received differs from the library's from byte %d "
                                "on (%d bytes received, %d built)" % (rate, first_difference(got, expected),
                                                                        len(got), len(expected)))
        return lines, failures
