#!/usr/bin/env bash
# Times the README's test command the way CI meets it on a new machine: a fresh clone, an empty
# ccache, and only N cores (packages already installed). Prints each step's wall time, the total wall
# and CPU time, and keeps the whole log.
#   tools/ci/time-cold.sh [--busy] <cores> [work-dir]
#     --busy      keeps every other core of the machine busy meanwhile (Debian's stress-ng, one CPU
#                 worker per core, installed when missing), as on a shared CI machine
#     <cores>     how many cores to pin to (taskset -c 0..N-1, so nproc says N); VELUMO_COLD_CPUS
#                 gives an explicit list instead (for example 2-7)
#     [work-dir]  where the clone, its private ccache folder and the log go (default
#                 /tmp/velumo-cold-<cores>); emptied first
# The clone is of the committed HEAD of this checkout: commit what you want to time.
# The limits CI holds the command to: 60 minutes on 2 idle cores (75 with the others busy), 20 on 8.
set -euo pipefail
busy=0
if [[ "${1:-}" == --busy ]]; then
  busy=1
  shift
fi
cores=${1:?usage: time-cold.sh [--busy] <cores> [work-dir]}
work=${2:-/tmp/velumo-cold-$cores}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cpus=${VELUMO_COLD_CPUS:-0-$((cores - 1))}

# The cores of a list such as 0-3,6 one per line.
expand_cpus() {
  local part
  for part in ${1//,/ }; do
    if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

load_pid=""
stop_load() {
  if [[ -n "$load_pid" ]]; then
    kill "$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=""
  fi
}
if ((busy)); then
  others=$(comm -23 <(expand_cpus "$(cat /sys/devices/system/cpu/online)" | sort) \
    <(expand_cpus "$cpus" | sort) | sort -n | paste -sd, -)
  if [[ -z "$others" ]]; then
    echo "--busy: no core left besides $cpus" >&2
    exit 2
  fi
  if ! command -v stress-ng >/dev/null 2>&1; then
    sudo=()
    ((EUID == 0)) || sudo=(sudo)
    "${sudo[@]}" apt-get install -y --no-install-recommends stress-ng >/dev/null
  fi
  trap stop_load EXIT
  taskset -c "$others" stress-ng --cpu "$(expand_cpus "$others" | wc -l)" --cpu-method matrixprod \
    --timeout 0 --quiet &
  load_pid=$!
  echo "other cores busy: $others (stress-ng, pid $load_pid)"
fi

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
stop_load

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
