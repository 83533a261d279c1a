#!/usr/bin/env bash
# The updater against the standard tools, side by side:
#   1. the digest check (GetFileMd5 over a few GB of files) against md5sum;
#   2. a whole ZelEmergency pass (signed manifest, digests, download, signature
#      check, unpack, replace with backups) against curl + 7z x + cp doing the
#      download and install.
# Prints each time and the ratio ours / theirs. Sizes: NV_BENCH_DIGEST_MB
# (default 2048) and NV_BENCH_PACKAGE_MB (default 256).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${NV_BENCH_BUILD_DIR:-$root/build-bench}
digest_mb=${NV_BENCH_DIGEST_MB:-2048}
package_mb=${NV_BENCH_PACKAGE_MB:-256}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON -DNV_TESTS=OFF >/dev/null
cmake --build "$build" -j "${NV_JOBS:-2}" --target nv_bench_digest nv_bench_http_serve ZelEmergency nvpack >/dev/null
bin=$build/bin

work=$(mktemp -d /tmp/nv-bench-emergency-XXXXXX)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export NORVANE_PREFIX=$work/prefix

# hyperfine's mean in seconds from its CSV export (command,mean,...).
mean() { awk -F, 'NR == 2 { print $2 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "== digest check over ${digest_mb} MB"
mkdir -p "$work/digest"
per_file=$((digest_mb / 8))
for i in 1 2 3 4 5 6 7 8; do
  head -c $((per_file * 1024 * 1024)) /dev/urandom >"$work/digest/f$i.bin"
done
files=("$work"/digest/*.bin)
diff <("$bin/nv_bench_digest" "${files[@]}") <(md5sum "${files[@]}") >/dev/null ||
  { echo "digests differ from md5sum" >&2; exit 1; }
hyperfine --warmup 1 --runs 5 --export-csv "$work/ours.csv" "$bin/nv_bench_digest ${files[*]}" >/dev/null
hyperfine --warmup 1 --runs 5 --export-csv "$work/md5sum.csv" "md5sum ${files[*]}" >/dev/null
ours=$(mean "$work/ours.csv"); theirs=$(mean "$work/md5sum.csv")
echo "GetFileMd5: ${ours}s  md5sum: ${theirs}s  ratio: $(ratio "$ours" "$theirs") (target <= 1.05)"
rm -rf "$work/digest"

echo "== whole pass with a ${package_mb} MB package"
new=$work/new
mkdir -p "$new/bin" "$new/data"
count=64
for i in $(seq 1 $count); do
  head -c $((package_mb * 1024 * 1024 / count)) /dev/urandom >"$new/data/file$i.dat"
done
echo "new program" >"$new/bin/Main.exe"
mkdir -p "$work/www"
(cd "$new" && 7z a -mx1 -bd "$work/www/pkg.7z" . >/dev/null)
old=$work/old
mkdir -p "$old/bin" "$old/data"
echo "old program" >"$old/bin/Main.exe"
for i in $(seq 1 $count); do echo "old $i" >"$old/data/file$i.dat"; done
cp "$bin/ZelEmergency" "$old/ZelEmergency"

"$bin/nv_bench_http_serve" "$work/www" >"$work/server.log" 2>&1 &
server_pid=$!
port=
for _ in $(seq 1 100); do
  port=$(grep -o 'port [0-9]*' "$work/server.log" | head -1 | cut -d' ' -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "http server did not start" >&2; exit 1; }
base=http://127.0.0.1:$port

# Signed as a release is: a key made for this run, the manifest and the
# package signed with it, its public key in the folder's settings.
public_key=$("$bin/nvpack" keygen --private "$work/update-key.pem")
"$bin/nvpack" manifest --dir "$new" --url "$base/pkg.7z" --package "$work/www/pkg.7z" \
  --key "$work/update-key.pem" --product NT100 --output "$work/www/ZelEmergency.json" >/dev/null
printf '[system]\r\nEmergencyConfigUrl=%s/ZelEmergency.json\r\n[settings]\r\nPackagePublicKey=%s\r\nProduct=NT100\r\n' \
  "$base" "$public_key" >"$old/ZelEmergency.ini"

# The product folder lives on the prefix's C: drive; each run starts from the old version.
"$bin/nv_bench_digest"  # creates the prefix
product=$NORVANE_PREFIX/drive_c/Product
reset_product="rm -rf '$product' && cp -a '$old' '$product'"
hyperfine --warmup 1 --runs 3 --prepare "$reset_product" --export-csv "$work/pass.csv" \
  "$product/ZelEmergency" >/dev/null
cmp "$new/data/file1.dat" "$product/data/file1.dat" || { echo "the pass did not update" >&2; exit 1; }
manual="curl -sf -o '$work/pkg.7z' '$base/pkg.7z' && rm -rf '$work/x' && 7z x -y -bd -o'$work/x' '$work/pkg.7z' >/dev/null && cp -a '$work/x/.' '$product/'"
hyperfine --warmup 1 --runs 3 --prepare "$reset_product" --export-csv "$work/manual.csv" "$manual" >/dev/null
ours=$(mean "$work/pass.csv"); theirs=$(mean "$work/manual.csv")
echo "ZelEmergency pass: ${ours}s  curl + 7z x + cp: ${theirs}s  ratio: $(ratio "$ours" "$theirs")"
