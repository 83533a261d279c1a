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
for tool in xsltproc hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/nv-bench-taxshift-XXXXXX")
if [[ -n ${NV_BENCH_KEEP:-} ]]; then echo "work folder: $work" >&2; else trap 'rm -rf "$work"' EXIT; fi
export NORVANE_PREFIX="$work/prefix"
export NORVANE_MODULELIB_INI="$work/ModuleLib.ini"
echo '<r/>' | "$bin/taxshift-host" - >/dev/null 2>&1 || true  # creates the prefix

python3 - "$work" "$files" <<'PY'
import os, sys
work, count = sys.argv[1], int(sys.argv[2])
drive_c = os.path.join(work, "prefix", "drive_c")
subapp = os.path.join(drive_c, "Norvane", "SB")
os.makedirs(os.path.join(subapp, "config", "convert"), exist_ok=True)
xsl = """<?xml version="1.0" encoding="GBK"?>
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
"""
with open(os.path.join(subapp, "config", "convert", "10419_002.xsl"), "wb") as f:
    f.write(xsl.encode("gbk"))
with open(os.path.join(work, "ModuleLib.ini"), "wb") as f:
    f.write("[SubApp]\r\nCode=SB\r\nPath=C:\\Norvane\\SB\\\r\n".encode("gbk"))
items = "".join('  <Item code="F%03d">第%d栏 北京诺凡科技有限公司 %d.00</Item>\n' % (i, i, i * 37) for i in range(120))
data = ('<?xml version="1.0" encoding="GBK"?>\n<SBData>\n' + items + "</SBData>\n").encode("gbk")
request = ['<?xml version="1.0" encoding="GBK"?><Request><Package><TargetName>基准</TargetName><Files>']
host_files = []
for n in range(count):
    folder = os.path.join(drive_c, "数据", "%04d" % n)
    os.makedirs(folder, exist_ok=True)
    name = "SB000110419_002_%04d.xml" % n
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    request.append("<File>C:\\数据\\%04d\\%s</File>" % (n, name))
    host_files.append(os.path.join(folder, name))
request.append("</Files></Package></Request>")
with open(os.path.join(work, "request.xml"), "wb") as f:
    f.write("".join(request).encode("gbk"))
with open(os.path.join(work, "files.txt"), "w") as f:
    f.write("\n".join(host_files))
PY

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
hyperfine --shell bash --style basic --warmup 1 --runs "${NV_BENCH_RUNS:-5}" --export-json "$work/times.json" \
  -n taxshift-host "$bin/taxshift-host $work/request.xml > /dev/null" \
  -n xsltproc "bash $work/xsltproc.sh" >&2

# Wall time and CPU time (user + system): on a busy machine the CPU time is
# the steadier of the two.
python3 - "$work/times.json" "$files" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
t, x = results["taxshift-host"], results["xsltproc"]
cpu = lambda r: r["user"] + r["system"]
print("files: %s" % sys.argv[2])
print("wall  taxshift-host: %.3f s   xsltproc: %.3f s   ratio: %.2f" % (t["mean"], x["mean"], t["mean"] / x["mean"]))
print("cpu   taxshift-host: %.3f s   xsltproc: %.3f s   ratio: %.2f" % (cpu(t), cpu(x), cpu(t) / cpu(x)))
PY
