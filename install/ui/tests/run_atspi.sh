#!/usr/bin/env bash
# Runs a wizard story on a private X server with its own D-Bus session and
# AT-SPI bus: run_atspi.sh <wizard_atspi.py arguments...> (NV_ATSPI_SCRIPT
# names another driver, e.g. a bench's). The X server takes
# the first free display, so runs side by side (tests, the demo, another
# checkout) never meet on one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# NV_FRESH_PREFIX=1: a machine prefix of its own, removed afterwards.
if [ "${NV_FRESH_PREFIX:-}" = 1 ]; then
  NORVANE_PREFIX=$(mktemp -d)
  export NORVANE_PREFIX
  cleanup_prefix=$NORVANE_PREFIX
fi
displayfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${NV_SCREEN:-1024x768}x24" -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$displayfile"; [ -n "${cleanup_prefix:-}" ] && rm -rf "$cleanup_prefix"' EXIT
# Xvfb writes its display number once it listens.
for _ in $(seq 300); do
  [ -s "$displayfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
number=$(head -n 1 "$displayfile" | tr -dc '0-9')
if [ -z "$number" ]; then
  echo "run_atspi: the X server (Xvfb) did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
# The wizard is centred on the 1024 × 768 screen.
export NV_WIZARD_CROP=${NV_WIZARD_CROP:-620x420+202+174}
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  # The launcher answers once the accessibility bus is up; on a loaded
  # machine that takes more than a second.
  for _ in $(seq 150); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
  done
  /usr/bin/python3 "$0" "$@"
  rc=$?
  kill $launcher 2>/dev/null || true
  exit $rc' "${NV_ATSPI_SCRIPT:-$here/wizard_atspi.py}" "$@"
