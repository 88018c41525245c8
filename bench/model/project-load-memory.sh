#!/usr/bin/env bash
# Wall time and peak memory of one project load for each file velumo_project_load_probe writes.
#   bench/model/project-load-memory.sh <build-dir> [folder for the files]
set -euo pipefail
build=${1:?build folder}
folder=${2:-$(mktemp -d)}
probe=$(find "$build" -name velumo_project_load_probe -type f -perm -u+x | head -1)
"$probe" write "$folder"
for file in letter-run attribute-run broken-blanks zero-vectors; do
  /usr/bin/time -v "$probe" load "$folder/$file.oprj" 2>"$folder/$file.time"
  grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$folder/$file.time"
done
