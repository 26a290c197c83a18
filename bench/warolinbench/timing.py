"""Running and timing the programs, medians and the formatting of times."""

import os
import resource
import statistics
import subprocess
import sys
import time


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


class Run:
    def __init__(self, seconds, status):
        self.seconds = seconds
        self.status = status


# Where the timed programs start unless told otherwise: a directory of the
# benchmark's own, so that a directory parameter that cannot be reached never
# leaves a program working on the caller's current directory. Set once by
# main(); read as timing.SAFE_CWD wherever a program is started.
SAFE_CWD = None


def run_timed(cmd, cwd=None, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
              stdin=subprocess.DEVNULL, preexec=None):
    """Runs `cmd` to its end; its wall time and exit status. `preexec` runs
    in the child before the program starts (a resource limit)."""
    cwd = cwd or SAFE_CWD
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdout=stdout, stderr=stderr, stdin=stdin,
                            preexec_fn=preexec)
    _, status = os.waitpid(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    return Run(seconds, proc.returncode)


def must(run, what, allowed=(0,)):
    if run.status not in allowed:
        raise SystemExit(f"bench: {what} ended with status {run.status}")
    return run


def run_rounds(steps, reps):
    """Runs every step once per round, `reps` rounds, the order rotated by
    one step from round to round so that no side always comes first."""
    for i in range(reps):
        for step in steps[i % len(steps):] + steps[:i % len(steps)]:
            step()


def recorded(times, keys, side):
    """A step for run_rounds: runs `side`, which gives one time per key, and
    appends each to its list in `times`."""
    def step():
        for key, seconds in zip(keys, side(), strict=True):
            times[key].append(seconds)
    return step


def read_marks(path):
    """The marks of warolin-bench-phases: one "NAME SECONDS" a line."""
    marks = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.rstrip("\n").rpartition(" ")
            marks[name] = float(value)
    return marks


def copy_and_delete(marks):
    """The copy step and the deletion of a whole run from its marks: the copy
    from the status "Erzeuge Verzeichnisse" to the flush that precedes the
    first deletion (or the last copy, or nothing), the deletion from there to
    the end of the last deletion."""
    copy_start = marks["status Erzeuge Verzeichnisse"]
    copy_end = marks.get("sync_end", marks.get("copy_last_end", copy_start))
    return copy_end - copy_start, marks.get("delete_last_end", copy_end) - copy_end


def peak_rss(path):
    """The peak RSS in bytes that /usr/bin/time -f %M wrote to `path`."""
    with open(path) as f:
        return int(f.read().split()[-1]) * 1024


def children_cpu():
    """The processor time (user and system) of every child waited for so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def median(values):
    return statistics.median(values) if values else float("nan")


def per_round(a, b):
    """The ratio of each round, for the line of detail."""
    return "per round " + " ".join(f"{x / y:.2f}" for x, y in zip(a, b) if y > 0)


def per_round_median(a, b):
    """The ratio of each round and their median, for the line of detail."""
    return (per_round(a, b) + f"; median of the rounds "
            f"{median([x / y for x, y in zip(a, b) if y > 0]):.2f}")


def fmt_s(seconds):
    return f"{seconds * 1000:9.1f} ms"


def fmt_ms(seconds, unit=True):
    """A time for the table: whole milliseconds, thousands separated."""
    ms = seconds * 1000
    text = f"{ms:,.0f}" if ms >= 10 else f"{ms:.1f}"
    return text + (" ms" if unit else "")


def fmt_mib(size):
    return f"{size / 2**20:,.1f} MiB"
