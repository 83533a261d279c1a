#!/bin/sh
# A windowed install of the scale set (the whole suite's size by default, as
# bench/install/scale.sh makes it), driven through the accessibility bus on a
# private X server: the time from pressing "快速安装" to the finish page and
# Install's peak memory, over a fresh machine prefix each run.
#   bench/install/window.sh [total MiB] [files] [runs] [folder of another build's Install]
# With a second build's folder (its Install and files, e.g. an older commit
# built in Release) the two are run in turns, so that the machine's load
# falls on both alike.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
mib=${1:-2048}
files=${2:-40000}
runs=${3:-2}
other=$4
data=${NV_BENCH_DATA:-/tmp/nv-bench-scale}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target Install nvpack nvmachine bench_install_gen >/dev/null
bin="$build/bin"
. "$root/bench/install/scale_set.sh"
set_dir="$data/set-$mib-$files"
mkdir -p "$data"

one_run() {
  # name, folder of the Install to run
  make_scale_set "$2" "$set_dir" "$mib" "$files"
  export NORVANE_PREFIX="$set_dir/prefix"
  rm -rf "$NORVANE_PREFIX" && "$bin/nvmachine" info >/dev/null && sync
  printf '%-7s load %s  ' "$1" "$(cut -d' ' -f1 /proc/loadavg)"
  # The private buses' chatter goes to a file beside the data; a failed run
  # ends the bench with its last lines.
  if ! NV_ATSPI_SCRIPT="$root/bench/install/window_install.py" \
    "$root/install/ui/tests/run_atspi.sh" "$set_dir/suite/Install" >"$data/window-run.log" 2>&1; then
    echo "the windowed install failed:"; tail -n 20 "$data/window-run.log"; exit 1
  fi
  tail -n 1 "$data/window-run.log"
}

i=0
while [ "$i" -lt "$runs" ]; do
  one_run this "$bin"
  [ -n "$other" ] && one_run other "$other"
  i=$((i + 1))
done
