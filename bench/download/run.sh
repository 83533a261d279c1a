#!/bin/sh
# Builds the download benchmark and prints our time against curl's and the ratio.
#   bench/download/run.sh [size in MiB] [runs]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_download >/dev/null
"$build/bin/bench_download" "${1:-400}" "${2:-5}"
