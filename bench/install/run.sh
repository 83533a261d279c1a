#!/bin/sh
# Installs and uninstalls a large package set unattended with Install, side by
# side with the standard tools doing the same work, and prints the ratios
# (ours / standard; below 1 is faster, the target is 1.25 or less):
#   install:    Install "Silent=1;Operation=install" in a fresh prefix
#               against bsdtar -xf of every archive into a work folder, then
#               cp -a into the destination
#   uninstall:  the kept Install of the record folder with
#               "Silent=1;Operation=uninstall" against rm -rf of the
#               destination, and against bsdtar -xf + rm -rf (the installer
#               unpacks the packages again to learn which files are its own)
#   bench/install/run.sh [total MiB] [small files] [packages] [runs]
# The package set is made once in ${NV_BENCH_DATA:-/tmp/nv-bench-install}.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
mib=${1:-300}
small=${2:-4000}
packages=${3:-3}
runs=${4:-3}
data=${NV_BENCH_DATA:-/tmp/nv-bench-install}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target Install nvpack nvmachine bench_install_gen >/dev/null
bin="$build/bin"

stamp="$data/.made-$mib-$small-$packages"
if [ ! -f "$stamp" ]; then
  rm -rf "$data"
  mkdir -p "$data"
  "$bin/bench_install_gen" "$data/src" "$mib" "$small" "$packages"
  "$bin/nvpack" suite --source "$data/src" --install "$bin/Install" --level 1 -o "$data/suite"
  touch "$stamp"
fi
suite="$data/suite"
# The package set is kept between runs; the programs beside it are the ones
# just built.
for f in Install Cipher.ini CompanionPrograms.ini ErrorTexts.txt; do
  cp "$bin/$f" "$suite/$f.new" && mv "$suite/$f.new" "$suite/$f"
done
rm -f "$suite"/Install*.log
prefix="$data/prefix"
dest="$data/std-dest"
work="$data/std-work"
json="$data/results"
mkdir -p "$json"
export NORVANE_PREFIX="$prefix"

# The standard tools' install: every archive of every package into one work
# folder, then the tree into the destination.
cat >"$data/std-install.sh" <<SH
#!/bin/sh
set -e
rm -rf "$work"; mkdir -p "$work" "$dest"
for a in "$suite"/Files/Packages/*/*.7z "$suite"/Files/Packages/*/*.zip; do bsdtar -xf "\$a" -C "$work"; done
cp -a "$work"/. "$dest"/
rm -rf "$work"
SH
cat >"$data/std-unpack-remove.sh" <<SH
#!/bin/sh
set -e
rm -rf "$work"; mkdir -p "$work"
for a in "$suite"/Files/Packages/*/*.7z "$suite"/Files/Packages/*/*.zip; do bsdtar -xf "\$a" -C "$work"; done
rm -rf "$dest" "$work"
SH
fresh="rm -rf '$prefix' && '$bin/nvmachine' info >/dev/null"
ours_install="'$suite/Install' 'Silent=1;Operation=install' >/dev/null"
ours_uninstall="'$prefix/drive_c/Program Files/NorvaneInstall/'*/Install 'Silent=1;Operation=uninstall' >/dev/null"

compare() {
  # name, our prepare, ours, standard prepare, standard. Each prepare ends with
  # sync, so that writing back what it made does not run into the measurement.
  hyperfine --style basic --runs "$runs" --export-json "$json/$1.json" \
    --prepare "$2 && sync" -n ours "$3" --prepare "$4 && sync" -n standard "$5" >/dev/null
  python3 - "$json/$1.json" "$1" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]:<32} ours {r['ours']:7.3f} s   standard {r['standard']:7.3f} s   ratio {r['ours'] / r['standard']:.2f}")
PY
}

echo "target: ratio 1.25 or less; ours includes the copy of the installer folder into the record folder"
echo "package set: $(du -sh "$suite" | cut -f1) in $(find "$suite" -type f | wc -l) files, unpacked $(du -sh "$data/src" | cut -f1) in $(find "$data/src" -type f | wc -l) files"
compare "install (bsdtar -xf + cp -a)" "$fresh" "$ours_install" "rm -rf '$dest' '$work'" "sh '$data/std-install.sh'"
compare "uninstall (rm -rf)" "$fresh && $ours_install" "$ours_uninstall" "sh '$data/std-install.sh'" "rm -rf '$dest'"
compare "uninstall (bsdtar -xf + rm -rf)" "$fresh && $ours_install" "$ours_uninstall" "sh '$data/std-install.sh'" "sh '$data/std-unpack-remove.sh'"
