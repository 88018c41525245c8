#!/usr/bin/env bash
# Times the README's test command the way CI meets it on a new machine: a fresh clone, an empty
# ccache, and only N cores (packages already installed). Prints each step's wall time, the total wall
# and CPU time, and keeps the whole log.
#   tools/ci/time-cold.sh <cores> [work-dir]
#     <cores>     how many cores to pin to (taskset -c 0..N-1, so nproc says N); VELUMO_COLD_CPUS
#                 gives an explicit list instead (for example 2-7)
#     [work-dir]  where the clone, its private ccache folder and the log go (default
#                 /tmp/velumo-cold-<cores>); emptied first
# The clone is of the committed HEAD of this checkout: commit what you want to time.
# The limits CI holds the command to: 60 minutes on 2 cores, 20 on 8.
set -euo pipefail
cores=${1:?usage: time-cold.sh <cores> [work-dir]}
work=${2:-/tmp/velumo-cold-$cores}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cpus=${VELUMO_COLD_CPUS:-0-$((cores - 1))}

rm -rf "$work"
mkdir -p "$work/ccache"
git clone --quiet --no-hardlinks "$root" "$work/clone"
echo "cold run of $(git -C "$work/clone" log -1 --format='%h %s') on cores $cpus"

export CCACHE_DIR="$work/ccache"
log="$work/run-tests.log"
started=$(date +%s)
status=0
# bash's `time` reports the CPU time of every process the command waited for (compilers, tests).
{ time taskset -c "$cpus" bash "$work/clone/tools/run-tests.sh" >"$log" 2>&1; } 2>"$work/time.txt" || status=$?
wall=$(($(date +%s) - started))

echo
echo "| step | wall |"
echo "|---|---|"
grep -E '^[A-Za-z].*: [0-9]+ s$' "$log" | sed -E 's/^(.*): ([0-9]+) s$/\1|\2/' |
  while IFS='|' read -r step seconds; do
    printf '| %s | %d min %02d s |\n' "$step" $((seconds / 60)) $((seconds % 60))
  done
printf '| **total** | **%d min %02d s** |\n' $((wall / 60)) $((wall % 60))
echo
cpu=$(awk '$1 == "user" || $1 == "sys" {split($2, t, /[ms]/); s += t[1] * 60 + t[2]} END {printf "%d", s}' "$work/time.txt")
echo "CPU time: $((cpu / 60)) min ($(grep -cE '^\[[0-9]+/[0-9]+\] Building' "$log" || true) compiled files); ccache: $(ccache -s 2>/dev/null | grep -iE 'hits|misses' | tr -s ' ' | paste -sd ';' -)"
grep -E 'tests passed|tests failed' "$log" || true
echo "status $status; log: $log"
exit $status
