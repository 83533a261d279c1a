#!/bin/sh
# How an unattended install and uninstall grow with the package set: the
# same kind of set at a quarter, half and the whole of the given size, each
# installed and uninstalled in turns, with Install's peak memory (the largest
# resident set of its runs; the target is under 64 MiB at every size) and the
# time per thousand files. Time grows linearly when the time per thousand
# files stays the same from size to size.
#   bench/install/scale.sh [total MiB] [files] [runs]
# The default is the whole suite's size, about 2 GB in 40,000 files; pass
# smaller numbers for a quick look. Sets are made once in
# ${NV_BENCH_DATA:-/tmp/nv-bench-scale}.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
mib=${1:-2048}
files=${2:-40000}
runs=${3:-2}
data=${NV_BENCH_DATA:-/tmp/nv-bench-scale}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target Install nvpack nvmachine bench_install_gen >/dev/null
bin="$build/bin"
. "$root/bench/install/scale_set.sh"
mkdir -p "$data"

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
for part in 4 2 1; do
  m=$((mib / part))
  n=$((files / part))
  set_dir="$data/set-$m-$n"
  make_scale_set "$bin" "$set_dir" "$m" "$n"
  prefix="$set_dir/prefix"
  export NORVANE_PREFIX="$prefix"
  fresh="rm -rf '$prefix' && '$bin/nvmachine' info >/dev/null"
  install="'$set_dir/suite/Install' 'Silent=1;Operation=install' >/dev/null"
  uninstall="'$prefix/drive_c/Program Files/NorvaneInstall/'*/Install 'Silent=1;Operation=uninstall' >/dev/null"
  python3 - "$root/bench/install" "$m" "$n" "$runs" "$fresh" "$install" "$uninstall" <<'PY'
import subprocess, sys
sys.path.insert(0, sys.argv[1])
from measure import run
mib, files, runs = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
fresh, install, uninstall = sys.argv[5:8]
walls = {"install": 0.0, "uninstall": 0.0}
peaks = {"install": 0, "uninstall": 0}
for _ in range(runs):
    subprocess.run(["sh", "-c", fresh + " && sync"], check=True)
    for name, command in (("install", install), ("uninstall", uninstall)):
        wall, _, peak = run(command)
        subprocess.run(["sync"], check=True)
        walls[name] += wall
        peaks[name] = max(peaks[name], peak)
for name in ("install", "uninstall"):
    wall = walls[name] / runs
    verdict = "" if peaks[name] < 64 * 1024 else ", OVER"
    print(f"{name:<9} {mib:6d} MiB {files:6d} files   {wall:7.2f} s   {wall / files * 1000:6.3f} s per 1000 files   "
          f"{wall / mib * 1000:6.2f} ms per MiB   peak {peaks[name] / 1024:5.1f} MiB (target < 64{verdict})", flush=True)
PY
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
