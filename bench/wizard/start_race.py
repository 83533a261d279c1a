#!/usr/bin/env python3
"""The start race of bench/wizard: the minimal Qt program and Install, each
ended by the paint probe (preloaded) once its first page is painted, timed
from the start of the process to its end, as hyperfine -N times a command.

The two programs run in pairs, one right after the other, and the order
within a pair alternates, so that both see the same load of the machine (on
a shared machine the load drifts within seconds; timed in separate blocks,
the two programs met different loads). Each round gives the medians of its
pairs and their ratio; the processor time (user and system, of the process
and its threads) is printed beside the wall time, as it moves less with the
load. The page faults (first touches of memory) are counted too: on a
virtual machine each costs about ten microseconds.

  start_race.py ROUNDS RUNS PROBE MINIMAL INSTALL
"""
import os
import statistics
import sys
import time

WARMUP = 3


def run_once(program, env, sink):
    start = time.perf_counter_ns()
    pid = os.posix_spawn(program, [program], env,
                         file_actions=[(os.POSIX_SPAWN_DUP2, sink, 1), (os.POSIX_SPAWN_DUP2, sink, 2)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit(f"{program} ended with status {status}: it must end at its first painted page")
    return wall, (usage.ru_utime + usage.ru_stime) * 1e3, usage.ru_minflt


def main():
    rounds, runs = int(sys.argv[1]), int(sys.argv[2])
    probe, minimal, install = sys.argv[3:6]
    env = dict(os.environ, LD_PRELOAD=probe)
    sink = os.open(os.devnull, os.O_WRONLY)
    programs = (minimal, install)
    ratios, cpu_ratios = [], []
    for n in range(1, rounds + 1):
        for program in programs:
            for _ in range(WARMUP):
                run_once(program, env, sink)
        wall = {p: [] for p in programs}
        cpu = {p: [] for p in programs}
        faults = {p: [] for p in programs}
        for i in range(runs):
            for program in (programs if i % 2 == 0 else programs[::-1]):
                w, c, f = run_once(program, env, sink)
                wall[program].append(w)
                cpu[program].append(c)
                faults[program].append(f)
        base, wizard = statistics.median(wall[minimal]), statistics.median(wall[install])
        base_cpu, wizard_cpu = statistics.median(cpu[minimal]), statistics.median(cpu[install])
        ratios.append(wizard / base)
        cpu_ratios.append(wizard_cpu / base_cpu)
        print(f"round {n}: minimal Qt program {base:.1f} ms, Install {wizard:.1f} ms (medians), ratio {wizard / base:.2f}; "
              f"processor time {base_cpu:.1f} ms and {wizard_cpu:.1f} ms, ratio {wizard_cpu / base_cpu:.2f}; "
              f"page faults {statistics.median(faults[minimal]):.0f} and {statistics.median(faults[install]):.0f}")
    print(f"ratio {statistics.median(ratios):.2f} (median of {rounds} rounds; target 1.6 or less); "
          f"processor time ratio {statistics.median(cpu_ratios):.2f}")


if __name__ == "__main__":
    main()
