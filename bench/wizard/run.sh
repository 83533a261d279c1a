#!/bin/sh
# The wizard's start to its first painted page with the demo set, beside a
# minimal Qt program that shows one label (target: at most 1.5 times its
# time), and the wizard's peak memory during a fast install of the install
# benchmark's package set (target: at most 80 MB).
#   bench/wizard/run.sh [total MiB of the install set] [small files] [packages]
# Windows are drawn offscreen (QT_QPA_PLATFORM=offscreen), as on a build machine.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
mib=${1:-200}
small=${2:-2000}
packages=${3:-3}
data=${NV_BENCH_DATA:-/tmp/nv-bench-wizard}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target bench_minimal_qt bench_wizard demo_suite nvpack bench_install_gen >/dev/null
bin="$build/bin"
export QT_QPA_PLATFORM=offscreen
mkdir -p "$data"
export NORVANE_PREFIX="$data/prefix"
rm -rf "$NORVANE_PREFIX"

echo "== start to the first painted page"
hyperfine -N --warmup 3 --runs 20 --export-json "$data/start.json" \
  "$bin/bench_minimal_qt" "$bin/bench_wizard start $build/demo-suite"
python3 - "$data/start.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base, wizard = r[0]["mean"], r[1]["mean"]
print(f"minimal Qt program {base*1000:.1f} ms, wizard {wizard*1000:.1f} ms, ratio {wizard/base:.2f} (target 1.5 or less)")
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
echo "(target: 80 MB or less)"
