# Makes (once) a package set of the scale benches: make_scale_set BIN SET_DIR MIB FILES
# writes SET_DIR/suite from bench_install_gen's sources, packed by nvpack at the
# fastest level, and puts BIN's current Install and its files into it, with
# the 7-Zip library where Install loads it.
make_scale_set() {
  if [ ! -f "$2/.made" ]; then
    rm -rf "$2"
    "$1/bench_install_gen" "$2/src" "$3" "$4" 3
    "$1/nvpack" suite --source "$2/src" --install "$1/Install" --level 1 -o "$2/suite" >/dev/null
    rm -rf "$2/src"
    touch "$2/.made"
  fi
  for f in Install Cipher.ini CompanionPrograms.ini ErrorTexts.txt; do
    cp "$1/$f" "$2/suite/$f.new" && mv "$2/suite/$f.new" "$2/suite/$f"
  done
  if [ -f "$1/7z.so" ]; then
    mkdir -p "$2/suite/Resource"
    cp "$1/7z.so" "$2/suite/Resource/7z.so"
  fi
  rm -f "$2/suite"/Install*.log
}
