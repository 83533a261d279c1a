#!/bin/sh
# Unpacks one package (7z and zip) and copies its tree with the installer's own
# code and with bsdtar -xf / cp -a on the same data, and prints the ratios
# (ours / standard tool; below 1 is faster).
#   bench/archives/run.sh [big MiB] [small files] [runs]
# The data (a few large files and many small ones) is made once in
# ${NV_BENCH_DATA:-/tmp/nv-bench-archives}.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
big=${1:-256}
small=${2:-4000}
runs=${3:-3}
data=${NV_BENCH_DATA:-/tmp/nv-bench-archives}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target bench_archives >/dev/null
tool="$build/bin/bench_archives"

stamp="$data/src/.made-$big-$small"
if [ ! -f "$stamp" ]; then
  rm -rf "$data"
  mkdir -p "$data/src/bin" "$data/src/data"
  # Large files: half incompressible, half text-like, as product packages are.
  quarter=$((big / 4))
  head -c "${quarter}M" /dev/urandom >"$data/src/bin/core.dll"
  head -c "${quarter}M" /dev/urandom >"$data/src/bin/ui.dll"
  yes "税务申报 line of a declaration template 0123456789" | head -c "${quarter}M" >"$data/src/data/templates.xml"
  yes "report form row,1,2,3,4,5,6,7,8,9" | head -c "${quarter}M" >"$data/src/data/forms.csv"
  i=0
  while [ "$i" -lt "$small" ]; do
    d="$data/src/res/group$((i % 100))"
    mkdir -p "$d"
    head -c $((512 + (i * 37) % 8192)) /dev/urandom >"$d/item$i.png"
    i=$((i + 1))
  done
  (cd "$data/src" && 7z a -bd -mx=1 "$data/pkg.7z" bin data res >/dev/null)
  (cd "$data/src" && 7z a -bd -tzip -mx=1 "$data/pkg.zip" bin data res >/dev/null)
  touch "$stamp"
fi
export NORVANE_PREFIX="$data/prefix"
out="$data/out"
json="$data/results"
mkdir -p "$json"

compare() {
  # name, ours, theirs
  hyperfine --style basic --runs "$runs" --warmup 1 --prepare "rm -rf $out; mkdir -p $out" \
    --export-json "$json/$1.json" -n ours "$2" -n standard "$3" >/dev/null
  python3 - "$json/$1.json" "$1" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]:<22} ours {r['ours']:7.3f} s   standard {r['standard']:7.3f} s   ratio {r['ours'] / r['standard']:.2f}")
PY
}

echo "data: $(du -sh "$data/src" | cut -f1) in $(find "$data/src" -type f | wc -l) files"
compare "extract-7z (bsdtar)" "$tool extract $data/pkg.7z $out" "bsdtar -xf $data/pkg.7z -C $out"
compare "extract-zip (bsdtar)" "$tool extract $data/pkg.zip $out" "bsdtar -xf $data/pkg.zip -C $out"
compare "copytree (cp -a)" "$tool copytree $data/src $out/copy" "cp -a $data/src $out/copy"
