#!/usr/bin/env bash
# Configures and builds the project into a build folder.
#   tools/build.sh [build-dir] [extra cmake options...]
#   VELUMO_BUILD_TARGETS="t1 t2" tools/build.sh ...   builds only those targets
#   CC=clang-14 CXX=clang++-14 tools/build.sh ...      another compiler (a folder made with another
#                                                      one is configured afresh)
#   VELUMO_BUILD_JOBS=n tools/build.sh ...             at most n compilers at once (default: the cores)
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
# A folder configured with another compiler than CXX names (the test command's builds use clang) is
# configured afresh.
cached_compiler=""
if [[ -f "$build_dir/CMakeCache.txt" ]]; then
  cached_compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
fi
if [[ -n "${CXX:-}" && -n "$cached_compiler" && "$cached_compiler" != "$(command -v "$CXX")" ]]; then
  cmake --fresh -S "$root" -B "$build_dir" "${generator[@]}" "$@"
elif [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build_dir" "${generator[@]}" "$@"
else
  cmake -S "$root" -B "$build_dir" "$@" >/dev/null
fi
# VELUMO_BUILD_TARGETS="a b" builds only those targets (and what they link).
targets=()
for target in ${VELUMO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" --parallel "${VELUMO_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
