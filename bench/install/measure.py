"""Times two commands against each other, run by run in turns, so that a
change in the machine's load falls on both, and prints the ratio of their
mean wall times beside its target, the ratio of their CPU times (user +
system, steadier on a shared machine) and the peak memory of ours (the
largest resident set of any of its runs, from the kernel's account of the
child).
  measure.py NAME TARGET RUNS OURS_PREPARE OURS STANDARD_PREPARE STANDARD
Each prepare runs before every run of its command and ends with sync, so that
writing back what it made does not fall into the measurement."""
import os
import subprocess
import sys
import time


def run(command):
    """Wall seconds, CPU seconds and peak KiB of one run of command."""
    start = time.perf_counter()
    child = subprocess.Popen(["sh", "-c", command], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"measure: '{command}' failed with {child.returncode}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main():
    name, target, runs = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    ours_prepare, ours, standard_prepare, standard = sys.argv[4:8]
    totals = {"ours": [0.0, 0.0, 0], "standard": [0.0, 0.0, 0]}
    sides = [("ours", ours_prepare, ours), ("standard", standard_prepare, standard)]
    for i in range(runs):
        # ABBA: neither side always runs first.
        for side, prepare, command in sides if i % 2 == 0 else reversed(sides):
            subprocess.run(["sh", "-c", prepare + " && sync"], check=True, stdout=subprocess.DEVNULL)
            wall, cpu, peak = run(command)
            t = totals[side]
            t[0] += wall
            t[1] += cpu
            t[2] = max(t[2], peak)
    o, s = totals["ours"], totals["standard"]
    ratio = o[0] / s[0]
    verdict = "" if ratio <= target else ", OVER"
    print(f"{name:<22} ours {o[0] / runs:7.3f} s   standard {s[0] / runs:7.3f} s   "
          f"ratio {ratio:.2f} (target {target:.2f}{verdict})   cpu ratio {o[1] / s[1]:.2f}   "
          f"ours peak {o[2] / 1024:.1f} MiB", flush=True)


if __name__ == "__main__":
    main()
