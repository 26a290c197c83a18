"""The thread count and the machine, for the heading and the summary."""

import os
import subprocess


def engine_threads(args):
    """The threads Warolin's reading uses: as its --version reports them, else
    WAROLIN_THREADS or the engine's default when it knows the variable
    (its name is in the executable), else one."""
    try:
        out = subprocess.run([args.cli, "--version"], capture_output=True, text=True,
                             env=args.warolin_env).stdout
    except OSError:
        out = ""
    for line in out.splitlines():
        key, _, value = line.partition(":")
        if key.strip().lower() in ("threads", "fäden") and value.strip():
            return value.strip()
    try:
        with open(args.cli, "rb") as f:
            knows = b"WAROLIN_THREADS" in f.read()
    except OSError:
        knows = False
    if not knows:
        return "1 (single-threaded engine)"
    env = (args.warolin_env or os.environ).get("WAROLIN_THREADS")
    if env and env.isdigit() and 0 < int(env) <= 256:
        return f"{int(env)} (WAROLIN_THREADS)"
    # The engine's default: twice the cores on local disks, 64 (twice the
    # cores where that is more) where a root lies on network or FUSE storage.
    cores = os.cpu_count() or 1
    return (f"{2 * cores} on local disks, {max(64, 2 * cores)} on network and FUSE storage "
            f"(default)")


def thread_line(args):
    env = (args.warolin_env or os.environ).get("WAROLIN_THREADS")
    cores = os.cpu_count()
    asked = f"WAROLIN_THREADS={env}" if env else f"WAROLIN_THREADS unset, {cores} cores"
    return f"threads: Warolin reading {engine_threads(args)}; {asked}; fd its default ({cores})"


def machine_line():
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"{os.cpu_count()} cores, load average {load}"
