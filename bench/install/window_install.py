#!/usr/bin/python3
"""One windowed install driven through the accessibility bus, as a person
would: waits for the set-up page, presses "快速安装", confirms the
completion box and stops at the finish page. Prints the time from the press
to the finish page and Install's peak memory (the kernel's high-water mark of
its resident set, read while it still runs). Runs inside
install/ui/tests/run_atspi.sh, whose helpers it uses.
  window_install.py <Install program>"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../install/ui/tests"))
import pyatspi  # noqa: E402
from wizard_atspi import answer_info_boxes, press, wait_for  # noqa: E402

RUN_TIMEOUT = 1800


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise SystemExit("window install: no VmHWM for the program")


def main():
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1", QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([sys.argv[1]], env=env)
    try:
        quick = wait_for(proc, "快速安装", pyatspi.ROLE_PUSH_BUTTON, timeout=60)
        start = time.perf_counter()
        press(quick)
        finish = wait_for(proc, "立即体验", pyatspi.ROLE_PUSH_BUTTON, timeout=RUN_TIMEOUT,
                          on_dialog=answer_info_boxes)
        took = time.perf_counter() - start
        peak = peak_kib(proc.pid)
        press(finish)
        proc.wait(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    print(f"window install {took:.2f} s peak {peak / 1024:.1f} MiB", flush=True)


if __name__ == "__main__":
    main()
