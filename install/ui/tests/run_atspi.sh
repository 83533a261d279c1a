#!/usr/bin/env bash
# Runs a wizard story on a private X server with its own D-Bus session and
# AT-SPI bus: run_atspi.sh <display number> <wizard_atspi.py arguments...>
set -euo pipefail
display=":$1"
shift
here=$(cd "$(dirname "$0")" && pwd)
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
# The wizard is centred on the 1024 × 768 screen.
export NV_WIZARD_CROP=${NV_WIZARD_CROP:-620x420+202+174}
dbus-run-session -- bash -c '
  /usr/libexec/at-spi-bus-launcher --launch-immediately &
  launcher=$!
  sleep 1
  /usr/bin/python3 "$0" "$@"
  rc=$?
  kill $launcher 2>/dev/null || true
  exit $rc' "$here/wizard_atspi.py" "$@"
