"""System calls counted by strace -c, so that the calls per file can be
printed beside the times: one untimed run of each side after the timed ones."""

import shutil
import subprocess
import tempfile

from . import timing


def available():
    """Whether strace is there to count with."""
    return shutil.which("strace") is not None


def count(cmds, cwd=None, env=None):
    """Runs the commands one after the other, each under strace -f -c; the
    calls of all of them by name, failed calls included."""
    totals = {}
    for cmd in cmds:
        with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
            subprocess.run(["strace", "-f", "-c", "-o", out.name, "--"] + cmd,
                           cwd=cwd or timing.SAFE_CWD, env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=False)
            for name, calls in parse(out.read()):
                totals[name] = totals.get(name, 0) + calls
    return totals


def parse(text):
    """(name, calls) for every row of a strace -c table: the columns are
    % time, seconds, usecs/call, calls, errors (empty where none) and the name."""
    rows = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) < 5 or not fields[0].replace(".", "", 1).isdigit():
            continue
        if fields[-1] == "total":
            continue
        rows.append((fields[-1], int(fields[3])))
    return rows


def minus(a, b):
    """The calls of `a` beyond those of `b`, by name (none below zero)."""
    return {name: max(calls - b.get(name, 0), 0) for name, calls in a.items()}


def per_file(totals, files):
    return sum(totals.values()) / files if files else float("nan")


def describe(totals, files, top=6):
    """"15.2 (newfstatat 3.1, close 2.0, …)": the calls per file and the most
    frequent ones."""
    most = sorted(totals.items(), key=lambda item: -item[1])[:top]
    detail = ", ".join(f"{name} {calls / files:.1f}" for name, calls in most if calls)
    return f"{per_file(totals, files):.1f} ({detail})"

