#!/usr/bin/env bash
# Converts a request of a few thousand declaration files through taxshift-host
# and runs xsltproc over the same files with the same stylesheet; prints both
# times and their ratio (taxshift-host / xsltproc).
#
#   bench/taxshift/run.sh [files]          (default 3000 files)
#
# NV_BENCH_BUILD_DIR names a build folder that already has taxshift-host and
# libTaxShift.so in bin/; otherwise a release build is made in build/taxshift-bench.
set -euo pipefail
cd "$(dirname "$0")/../.."
files=${1:-3000}
build=${NV_BENCH_BUILD_DIR:-build/taxshift-bench}
if [[ -z ${NV_BENCH_BUILD_DIR:-} ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNV_TESTS=OFF -DNV_BENCH=ON >/dev/null
  cmake --build "$build" -j "${NV_JOBS:-2}" --target TaxShift taxshift-host >/dev/null
fi
bin=$(cd "$build/bin" && pwd)
for tool in xsltproc hyperfine iconv; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nv-bench-taxshift-XXXXXX")
if [[ -n ${NV_BENCH_KEEP:-} ]]; then echo "work folder: $work" >&2; else trap 'rm -rf "$work"' EXIT; fi
export NORVANE_PREFIX="$work/prefix"
export NORVANE_MODULELIB_INI="$work/ModuleLib.ini"
echo '<r/>' | "$bin/taxshift-host" - >/dev/null 2>&1 || true  # creates the prefix

gbk() { iconv -f UTF-8 -t GBK; }
drive_c="$work/prefix/drive_c"
subapp="$drive_c/Norvane/SB"
mkdir -p "$subapp/config/convert"
gbk > "$subapp/config/convert/10419_002.xsl" <<'XSL'
<?xml version="1.0" encoding="GBK"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml"/>
  <xsl:template match="/">
    <Form title="企业所得税申报表">
      <xsl:for-each select="/SBData/Item">
        <Field name="{@code}" value="{normalize-space(.)}"/>
      </xsl:for-each>
    </Form>
  </xsl:template>
</xsl:stylesheet>
XSL
printf '[SubApp]\r\nCode=SB\r\nPath=C:\\Norvane\\SB\\\r\n' > "$NORVANE_MODULELIB_INI"

# One data file of 120 items with Chinese text, in GBK, in a folder of its own
# per copy (converted files are named by version, one per folder).
data=$(
  printf '<?xml version="1.0" encoding="GBK"?>\n<SBData>\n'
  for ((i = 0; i < 120; i++)); do
    printf '  <Item code="F%03d">第%d栏 北京诺凡科技有限公司 %d.00</Item>\n' "$i" "$i" $((i * 37))
  done
  printf '</SBData>'
)
data=$(printf '%s\n' "$data" | gbk)
dataroot="$drive_c/$(printf '数据')"
: > "$work/files.txt"
{
  printf '<?xml version="1.0" encoding="GBK"?><Request><Package><TargetName>基准</TargetName><Files>'
  for ((n = 0; n < files; n++)); do
    printf -v id '%04d' "$n"
    name="SB000110419_002_$id.xml"
    mkdir -p "$dataroot/$id"
    printf '%s\n' "$data" > "$dataroot/$id/$name"
    printf '%s\n' "$dataroot/$id/$name" >> "$work/files.txt"
    printf '<File>C:\\数据\\%s\\%s</File>' "$id" "$name"
  done
  printf '</Files></Package></Request>'
} | gbk > "$work/request.xml"

# Sanity: one real run must succeed and name every file.
"$bin/taxshift-host" "$work/request.xml" > "$work/reply.xml"
converted=$(grep -o '002Toxml.xml' "$work/reply.xml" | wc -l)
[[ $converted -eq $files ]] || { echo "taxshift-host converted $converted of $files files" >&2; exit 1; }

# xsltproc gets every file on one command line (one process, the stylesheet
# compiled once), too long for a single hyperfine argument: it runs from a script.
# Its results go to one stream: "-o file" would truncate and rewrite one file
# per input, which the file system turns into a flush each time.
mapfile -t inputs < "$work/files.txt"
xsl="$work/prefix/drive_c/Norvane/SB/config/convert/10419_002.xsl"
{
  printf 'exec xsltproc %q ' "$xsl"
  printf '%q ' "${inputs[@]}"
  printf '> %q\n' "$work/xsltproc-out.xml"
} > "$work/xsltproc.sh"
bash "$work/xsltproc.sh"
# The two take turns over several rounds (NV_BENCH_ROUNDS, default 3), so that
# a busy machine weighs on both alike; each round gives a ratio, and the
# median of the rounds is the figure (target: 0.8 or less, wall time).
rounds=${NV_BENCH_ROUNDS:-3}
for ((round = 1; round <= rounds; round++)); do
  hyperfine --shell bash --style none --warmup 1 --runs "${NV_BENCH_RUNS:-5}" --export-csv "$work/times-$round.csv" \
    -n taxshift-host "$bin/taxshift-host $work/request.xml > /dev/null" \
    -n xsltproc "bash $work/xsltproc.sh" >/dev/null
done

# Wall time and CPU time (user + system): on a busy machine the CPU time is
# the steadier of the two; the conversion spreads over the cores, so its CPU
# time is above its wall time.
echo "files: $files, load: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; round++)); do
  awk -F, -v round="$round" '
    NR > 1 { wall[$1] = $2; cpu[$1] = $5 + $6 }
    END {
      t = "taxshift-host"; x = "xsltproc"
      printf "round %d  wall taxshift-host %.3f s, xsltproc %.3f s, ratio %.2f;  cpu %.3f s / %.3f s, ratio %.2f\n",
        round, wall[t], wall[x], wall[t] / wall[x], cpu[t], cpu[x], cpu[t] / cpu[x]
    }' "$work/times-$round.csv"
done | tee "$work/rounds.txt"
grep -o 'ratio [0-9.]*;' "$work/rounds.txt" | awk '{ print $2 + 0 }' | sort -n |
  awk '{ r[NR] = $1 } END { m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "ratio %.2f (wall, median of %d rounds; target 0.8 or less)\n", m, NR }'
