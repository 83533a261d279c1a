#!/bin/sh
# Installs and uninstalls a large package set unattended with Install, side by
# side with the standard tools doing the same work, and prints each ratio
# (ours / standard; below 1 is faster) beside its target, with the ratio of
# CPU time (user + system, steadier on a shared machine) and Install's peak
# memory (maximum resident set of the measured run):
#   install:    Install "Silent=1;Operation=install" in a fresh prefix
#               against the least work standard tools need for the same
#               result: bsdtar -xf of every archive straight into the
#               destination, plus cp -a of the installer folder into a record
#               folder (target 1.0)
#   uninstall:  the kept Install of the record folder with
#               "Silent=1;Operation=uninstall" against rm -rf of the installed
#               files (target 1.5)
#   bench/install/run.sh [total MiB] [small files] [packages] [runs]
# The package set is made once in ${NV_BENCH_DATA:-/tmp/nv-bench-install}.
# bench/install/scale.sh shows how time and memory grow with the set.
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
# The 7-Zip library that unpacks the packages, where the set carries it.
mkdir -p "$suite/Resource"
cp "$bin/7z.so" "$suite/Resource/7z.so"
rm -f "$suite"/Install*.log
prefix="$data/prefix"
dest="$data/std-dest"
work="$data/std-work"
json="$data/results"
mkdir -p "$json"
export NORVANE_PREFIX="$prefix"

# The standard tools' install: every archive of every package straight into
# the destination, and the installer folder into a record folder.
cat >"$data/std-install.sh" <<SH
#!/bin/sh
set -e
rm -rf "$dest" "$work"; mkdir -p "$dest"
for a in "$suite"/Files/Packages/*/*.7z "$suite"/Files/Packages/*/*.zip; do bsdtar -xf "\$a" -C "$dest"; done
cp -a "$suite" "$work"
SH
fresh="rm -rf '$prefix' && '$bin/nvmachine' info >/dev/null"
ours_install="'$suite/Install' 'Silent=1;Operation=install' >/dev/null"
ours_uninstall="'$prefix/drive_c/Program Files/NorvaneInstall/'*/Install 'Silent=1;Operation=uninstall' >/dev/null"

compare() {
  # name, target, our prepare, ours, standard prepare, standard
  python3 "$root/bench/install/measure.py" "$1" "$2" "$runs" "$3" "$4" "$5" "$6"
}

echo "package set: $(du -sh "$suite" | cut -f1) in $(find "$suite" -type f | wc -l) files, unpacked $(du -sh "$data/src" | cut -f1) in $(find "$data/src" -type f | wc -l) files; load: $(cut -d' ' -f1-3 /proc/loadavg)"
compare "install (bsdtar + cp)" 1.0 "$fresh" "$ours_install" "rm -rf '$dest' '$work'" "sh '$data/std-install.sh'"
compare "uninstall (rm -rf)" 1.5 "$fresh && $ours_install" "$ours_uninstall" "sh '$data/std-install.sh'" "rm -rf '$dest'"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
