#!/usr/bin/env python3
"""Warolin's benchmark: builds synthetic trees and times Warolin against the
GNU tools doing the same work on the same trees, in one run, interleaved.

See bench/README.md for the method. Run it through bench/run.sh.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from warolinbench import timing
from warolinbench.copying import bench_copy
from warolinbench.listing import bench_deep, bench_flat, bench_reading
from warolinbench.machine import machine_line, thread_line
from warolinbench.network import NET_DELAYS, bench_network
from warolinbench.report import Report
from warolinbench.sftp import bench_sftp
from warolinbench.trees import plan_trees
from warolinbench.windows import bench_windows

SECTIONS = ("reading", "flat", "deep", "copy", "large", "windows", "network", "sftp")


def build_parser():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="a tenth of the size, fewer runs")
    parser.add_argument("--scale", type=float, help="size factor (1 = 200,000 files to read)")
    parser.add_argument("--reps", type=int, help="timed runs per side (median taken)")
    parser.add_argument("--check", action="store_true",
                        help="also verify the selections and the moved files; exit 1 on a fault")
    parser.add_argument("--only", default=",".join(SECTIONS),
                        help="comma-separated sections: reading, flat, deep, copy, large, "
                        "windows, network, sftp")
    parser.add_argument("--large", action="store_true",
                        help="read 1,000,000 files in 50,000 directories instead of 200,000 "
                        "in 10,000 (times the scale)")
    parser.add_argument("--depth", type=int,
                        help="depth of the deep chain (default 2000; scaled below scale 0.1)")
    parser.add_argument("--copy-reps", type=int,
                        help="timed runs per side in the copy, large, windows and sftp sections "
                        "(default: --reps); every run deletes, which can be slow")
    parser.add_argument("--threads", type=int,
                        help="set WAROLIN_THREADS for Warolin's runs (default: inherited)")
    parser.add_argument("--verbose", action="store_true", help="print every time measured")
    parser.add_argument("--dir", help="where the trees go (kept, reused while fresh); "
                        "default: a new temporary directory, removed afterwards")
    parser.add_argument("--build", help="the build directory holding the executables")
    parser.add_argument("--cli", help="warolin-cli")
    parser.add_argument("--phases", help="warolin-bench-phases (warolin-cli with phase marks)")
    parser.add_argument("--gui", help="warolin (the windows); the windows section needs it")
    parser.add_argument("--latencyfs",
                        help="warolin-latencyfs (the network section's FUSE layer)")
    parser.add_argument("--net-delays", default=",".join(str(d) for d in NET_DELAYS),
                        help="the network section's delays per request in microseconds, "
                        "comma-separated (default: 0,200,1000)")
    parser.add_argument("--net-files", type=int,
                        help="files of the network section's reading tree (default 20,000 "
                        "times the scale); a tenth of them is copied and deleted")
    parser.add_argument("--net-reps", type=int,
                        help="timed runs per side in the network section (default: --reps, "
                        "at most 3 from a delay of 1 ms)")
    parser.add_argument("--sftp-files", type=int,
                        help="files the sftp section copies and deletes (default 2,000 times "
                        "the scale, in directories of about 20)")
    return parser


def parse_args():
    """The options with their defaults filled in, and the sections to run."""
    parser = build_parser()
    args = parser.parse_args()
    if args.scale is None:
        args.scale = 0.1 if args.quick else 1.0
    if args.reps is None:
        args.reps = 3 if args.quick else 7
    if args.build:
        args.cli = args.cli or os.path.join(args.build, "app", "warolin-cli")
        args.phases = args.phases or os.path.join(args.build, "bench", "warolin-bench-phases")
        args.gui = args.gui or os.path.join(args.build, "app", "warolin")
        args.latencyfs = args.latencyfs or os.path.join(args.build, "bench", "latencyfs",
                                                        "warolin-latencyfs")
    # The programs start in the benchmark's own directory.
    for name in ("cli", "phases", "gui", "latencyfs"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if not args.cli or not os.access(args.cli, os.X_OK):
        parser.error("warolin-cli not found; give --build or --cli")
    sections = set(args.only.split(","))
    unknown = sections - set(SECTIONS)
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")
    try:
        args.net_delays = [int(d) for d in args.net_delays.split(",")]
    except ValueError:
        parser.error("--net-delays takes whole microseconds, comma-separated")
    if any(d < 0 for d in args.net_delays):
        parser.error("--net-delays must not be negative")
    if args.sftp_files is not None and args.sftp_files < 1:
        parser.error("--sftp-files must be at least 1")
    args.warolin_env = None
    if args.threads is not None:
        args.warolin_env = dict(os.environ, WAROLIN_THREADS=str(args.threads))
    return args, sections


def print_heading(args, base):
    runs = f"{args.reps} runs per side"
    if args.copy_reps and args.copy_reps != args.reps:
        runs += f" ({args.copy_reps} in copy, large, windows and sftp)"
    print(f"Warolin benchmark: scale {args.scale:g}{', large' if args.large else ''}, "
          f"{runs}, trees in {base}")
    print(thread_line(args), flush=True)
    print(machine_line(), flush=True)


def run_copy_sections(args, sections, report, base):
    """copy (small files) and large (a few large files)."""
    copy_sections = sections & {"copy", "large"}
    if copy_sections and not (args.phases and os.access(args.phases, os.X_OK)):
        print("copy and delete: skipped, warolin-bench-phases is not built")
        copy_sections = set()
    if "copy" in copy_sections:
        n = max(int(20_000 * args.scale), 20)
        plan = plan_trees(2, max(n // 20, 5), n, (1, 8192), inside_fraction=1.0)
        bench_copy(args, report, os.path.join(base, "copy"), "small files", plan,
                   calls_goal=True)
    if "large" in copy_sections:
        size = max(int(64 * 2**20 * args.scale), 1 << 16)
        plan = plan_trees(3, 4, 0, (size, size), large=8)
        bench_copy(args, report, os.path.join(base, "large"),
                   f"8 files of {size / 2**20:.1f} MiB", plan)


def run_windows_section(args, report, base):
    if not (args.gui and os.access(args.gui, os.X_OK)):
        print("windows: skipped, the windows (warolin) are not built")
    elif not shutil.which("Xvfb"):
        print("windows: skipped, Xvfb is not installed")
    else:
        n = max(int(20_000 * args.scale), 20)
        plan = plan_trees(4, max(n // 20, 5), n, (1, 8192), inside_fraction=1.0)
        bench_windows(args, report, os.path.join(base, "windows"), plan)


def run_sections(args, sections, report, base):
    """The sections asked for, in their fixed order; the readings and the
    network section with --reps runs per side, the others with --copy-reps."""
    reading_reps = args.reps
    copy_reps = args.copy_reps or args.reps
    args.reps = reading_reps
    if "reading" in sections:
        bench_reading(args, report, os.path.join(base, "reading"))
    if "flat" in sections:
        bench_flat(args, report, os.path.join(base, "flat"))
    if "deep" in sections:
        bench_deep(args, report, os.path.join(base, "deep"))
    args.reps = copy_reps
    run_copy_sections(args, sections, report, base)
    if "windows" in sections:
        run_windows_section(args, report, base)
    if "network" in sections:
        args.reps = reading_reps
        bench_network(args, report, os.path.join(base, "network"))
    if "sftp" in sections:
        args.reps = copy_reps
        bench_sftp(args, report, os.path.join(base, "sftp"))


def print_summary(args, report):
    """The summary table and the outcome of the checks; the exit status."""
    if report.table:
        print()
        print(f"Summary (ratio = Warolin's median / the peer's; {thread_line(args)}; "
              f"{machine_line()}):")
        print()
        print(report.markdown())
        print()
    if report.failures:
        print(f"{len(report.failures)} check(s) failed")
        return 1
    if args.check:
        print("all checks passed")
    return 0


def main():
    args, sections = parse_args()
    base = args.dir or tempfile.mkdtemp(prefix="warolin-bench-")
    os.makedirs(base, exist_ok=True)
    base = os.path.realpath(base)
    timing.SAFE_CWD = base
    report = Report(args.verbose)
    print_heading(args, base)
    try:
        run_sections(args, sections, report, base)
    finally:
        if not args.dir:
            subprocess.run(["rm", "-rf", "--", base])
    return print_summary(args, report)


if __name__ == "__main__":
    sys.exit(main())
