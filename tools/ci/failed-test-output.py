#!/usr/bin/env python3
"""Prints the output of the tests the last ctest run in a build folder failed, each cut to its last
lines, so that a log's tail names the cause and not only the test:
    failed-test-output.py <build folder> [lines per test]
"""
import os
import sys


def outputs(log_path):
    """Maps each test's name to its output, read from ctest's LastTest.log."""
    found, name, lines, inside = {}, None, [], False
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            if " Test: " in line and line.split(" Test: ", 1)[0].replace("/", "").isdigit():
                name, lines, inside = line.split(" Test: ", 1)[1].strip(), [], False
            elif line.startswith("Output:") and name is not None:
                inside = True
            elif line.startswith("<end of output>") and name is not None:
                found[name] = lines[1:] if lines and lines[0].startswith("-----") else lines
                inside = False
            elif inside:
                lines.append(line)
    return found


def main():
    build, keep = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 60
    temporary = os.path.join(build, "Testing", "Temporary")
    try:
        with open(os.path.join(temporary, "LastTestsFailed.log"), encoding="utf-8") as failed_list:
            failed = [entry.split(":", 1)[1].strip() for entry in failed_list if ":" in entry]
    except FileNotFoundError:
        return 0
    if not failed:
        return 0
    found = outputs(os.path.join(temporary, "LastTest.log"))
    for name in failed:
        print("----- failed in %s: %s" % (os.path.basename(build.rstrip("/")), name))
        lines = found.get(name)
        if lines is None:
            print("(no output recorded)")
            continue
        if len(lines) > keep:
            print("[... %d earlier lines]" % (len(lines) - keep))
        sys.stdout.write("".join(lines[-keep:]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
