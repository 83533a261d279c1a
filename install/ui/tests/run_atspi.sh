#!/usr/bin/env bash
# Runs a wizard story on a private X server with its own D-Bus session and
# AT-SPI bus: run_atspi.sh <display number> <wizard_atspi.py arguments...>
set -euo pipefail
display=":$1"
shift
here=$(cd "$(dirname "$0")" && pwd)
# NV_FRESH_PREFIX=1: a machine prefix of its own, removed afterwards.
if [ "${NV_FRESH_PREFIX:-}" = 1 ]; then
  NORVANE_PREFIX=$(mktemp -d)
  export NORVANE_PREFIX
  cleanup_prefix=$NORVANE_PREFIX
fi
Xvfb "$display" -screen 0 "${NV_SCREEN:-1024x768}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; [ -n "${cleanup_prefix:-}" ] && rm -rf "$cleanup_prefix"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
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
  exit $rc' "$here/wizard_atspi.py" "$@"
