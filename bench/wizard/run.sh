#!/bin/sh
# The wizard's start to its first painted page with the demo set, beside a
# minimal Qt program that shows one label (target: at most 1.5 times its
# time), and the wizard's peak memory during a fast install of the install
# benchmark's package set (target: at most 80 MB).
#   bench/wizard/run.sh [total MiB of the install set] [small files] [packages] [rounds]
# Windows are drawn offscreen (QT_QPA_PLATFORM=offscreen), as on a build machine.
# The start is timed of Install itself, opened in a copy of the demo set: a
# probe preloaded into both programs ends each as soon as its first window
# (not a splash) has been painted, so that neither's shutdown is counted.
# The two programs take turns over several rounds; each round gives a ratio.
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
round=1
while [ "$round" -le "$rounds" ]; do
  LD_PRELOAD="$bin/libbench_paint_probe.so" hyperfine -N --warmup 3 --runs 15 --style none \
    --export-json "$data/start-$round.json" "$bin/bench_minimal_qt" "$data/demo-set/Install" >/dev/null
  round=$((round + 1))
done
python3 - "$data" "$rounds" <<'PY'
import json, statistics, sys
data, rounds = sys.argv[1], int(sys.argv[2])
ratios = []
for n in range(1, rounds + 1):
    r = json.load(open(f"{data}/start-{n}.json"))["results"]
    base, wizard = r[0]["median"], r[1]["median"]
    ratios.append(wizard / base)
    print(f"round {n}: minimal Qt program {base*1000:.1f} ms, Install {wizard*1000:.1f} ms (medians), ratio {wizard/base:.2f}")
print(f"ratio {statistics.median(ratios):.2f} (median of {rounds} rounds; target 1.5 or less)")
PY

echo "== peak memory of a fast install through the pages"
stamp="$data/.made-$mib-$small-$packages"
if [ ! -f "$stamp" ]; then
  rm -rf "$data/src" "$data/suite"
  "$bin/bench_install_gen" "$data/src" "$mib" "$small" "$packages"
  "$bin/nvpack" suite --source "$data/src" --install "$bin/Install" --level 1 -o "$data/suite"
  touch "$stamp"
fi
"$bin/bench_wizard" install "$data/suite" | grep -v '^message:'
