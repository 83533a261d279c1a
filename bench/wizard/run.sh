#!/bin/sh
# The wizard's start to its first painted page with the demo set, beside a
# minimal Qt program that shows one label (target: at most 1.6 times its
# time), and the wizard's peak memory during a fast install of the install
# benchmark's package set (target: at most 80 MB).
#   bench/wizard/run.sh [total MiB of the install set] [small files] [packages] [rounds]
# Windows are drawn offscreen (QT_QPA_PLATFORM=offscreen), as on a build machine.
# The start is timed of Install itself, opened in a copy of the demo set: a
# probe preloaded into both programs ends each as soon as its first window
# (not a splash) has been painted, so that neither's shutdown is counted.
# The two programs run in pairs, in alternating order, so that both meet the
# same load (start_race.py); each round gives a ratio of medians, with the
# processor time beside the wall time.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
mib=${1:-200}
small=${2:-2000}
packages=${3:-3}
rounds=${4:-3}
data=${NV_BENCH_DATA:-/tmp/nv-bench-wizard}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_minimal_qt bench_wizard bench_paint_probe demo_suite nvpack \
  bench_install_gen >/dev/null
bin="$build/bin"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$data"
export NORVANE_PREFIX="$data/prefix"
rm -rf "$NORVANE_PREFIX" "$data/demo-set"
cp -a "$build/demo-suite" "$data/demo-set"

echo "== start to the first painted page (load: $(cut -d' ' -f1-3 /proc/loadavg))"
python3 "$root/bench/wizard/start_race.py" "$rounds" 15 "$bin/libbench_paint_probe.so" "$bin/bench_minimal_qt" \
  "$data/demo-set/Install"

echo "== peak memory of a fast install through the pages"
stamp="$data/.made-$mib-$small-$packages"
if [ ! -f "$stamp" ]; then
  rm -rf "$data/src" "$data/suite"
  "$bin/bench_install_gen" "$data/src" "$mib" "$small" "$packages"
  "$bin/nvpack" suite --source "$data/src" --install "$bin/Install" --level 1 -o "$data/suite"
  touch "$stamp"
fi
"$bin/bench_wizard" install "$data/suite" | grep -v '^message:'
