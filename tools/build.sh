#!/usr/bin/env bash
# Configures and builds the project into a build folder.
#   tools/build.sh [build-dir] [extra cmake options...]
#   VELUMO_BUILD_TARGETS="t1 t2" tools/build.sh ...   builds only those targets
# The default build folder is build/. ccache keeps rebuilds and fresh clones fast.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true

export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_NOHASHDIR=1
export CCACHE_BASEDIR="$root"
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build_dir" "${generator[@]}" "$@"
else
  cmake -S "$root" -B "$build_dir" "$@" >/dev/null
fi
# VELUMO_BUILD_TARGETS="a b" builds only those targets (and what they link).
targets=()
for target in ${VELUMO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
