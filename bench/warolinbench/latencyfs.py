"""warolin-latencyfs, the network section's FUSE layer: mounted in the
foreground as a child of the benchmark, its counters and request log read."""

import os
import re
import signal
import subprocess
import time

from . import timing

# Requests that change the tree: the first of them in Warolin's whole run
# ends its reading and begins its copy step.
NET_WRITING = {"mkdir", "create", "mknod", "symlink", "link", "rename", "setattr", "write",
               "setxattr", "removexattr", "fallocate", "copy_file_range"}


def statfs_mark_env(env=None):
    """The environment in which warolin-bench-phases sends one statfs
    request before the flush that precedes its first deletion: the mark in
    the request log where the deletion begins."""
    return dict(env or os.environ, WAROLIN_BENCH_STATFS_MARK="1")


class MountFailed(Exception):
    pass


def mount_points():
    """The mount points of this process's namespace (mountinfo's field 5)."""
    points = set()
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            # Blanks, tabs, line ends and backslashes are octal escapes there.
            field = re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]),
                           line.split(b" ")[4])
            points.add(os.fsdecode(field))
    return points


def fuse_escape(value):
    """A value for a FUSE -o option: commas and backslashes escaped."""
    return value.replace("\\", "\\\\").replace(",", "\\,")


class NetCounts:
    """One report of warolin-latencyfs: the requests of each kind in the
    period it closes, and the most in flight at once in that period."""

    def __init__(self, ops, in_flight, failed=None):
        self.ops = ops              # kind -> requests
        self.in_flight = in_flight
        self.failed = failed or {}  # kind -> requests answered with an error

    def per_file(self, files):
        """Requests per file of each kind but forget (the kernel sends it
        without waiting for it), and their sum."""
        ops = {k: v / max(files, 1) for k, v in self.ops.items() if v and k != "forget"}
        return ops, sum(ops.values())



# The rows of Warolin's run in a table of requests per file.
WAROLIN_READING_ROW = "Warolin: its reading"
WAROLIN_COPY_ROW = "Warolin: copy step"
WAROLIN_DELETE_ROW = "Warolin: deletion step"
WAROLIN_BOTH_ROW = "Warolin: copy and deletion"


def joined(*periods):
    """The requests of several periods as one."""
    ops, failed = {}, {}
    for counts in periods:
        for kind, n in counts.ops.items():
            ops[kind] = ops.get(kind, 0) + n
        for kind, n in counts.failed.items():
            failed[kind] = failed.get(kind, 0) + n
    return NetCounts(ops, max(c.in_flight for c in periods), failed)


def warolin_rows(phases, marked, read, moved):
    """Warolin's rows from LatencyFs.log_phases(): its reading of `read`
    files, then its copy step and deletion of `moved` files, apart where the
    mark split them, else together."""
    rows = [(WAROLIN_READING_ROW, read, phases["reading"])]
    if marked:
        return rows + [(WAROLIN_COPY_ROW, moved, phases["copy"]),
                       (WAROLIN_DELETE_ROW, moved, phases["delete"])]
    return rows + [(WAROLIN_BOTH_ROW, moved, joined(phases["copy"], phases["delete"]))]


class LatencyFs:
    """warolin-latencyfs mounted at `mnt` over `backing` with `delay_us` in
    every request, in the foreground as a child of the benchmark."""

    def __init__(self, exe, backing, mnt, delay_us, work, oplog=False):
        self.exe, self.backing, self.mnt, self.delay_us = exe, backing, mnt, delay_us
        self.stats = os.path.join(work, f"stats-{delay_us}.txt")
        self.oplog = os.path.join(work, f"oplog-{delay_us}.txt") if oplog else None
        self.err_path = os.path.join(work, f"latencyfs-{delay_us}.err")
        self.proc = None
        self.reports = 0

    def mount(self):
        os.makedirs(self.mnt, exist_ok=True)
        for path in (self.stats, self.oplog):
            if path and os.path.exists(path):
                os.unlink(path)
        options = f"delay_us={self.delay_us},stats={fuse_escape(self.stats)}"
        if self.oplog:
            options += f",oplog={fuse_escape(self.oplog)}"
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([self.exe, "-f", "-o", options, self.backing, self.mnt],
                                         cwd=timing.SAFE_CWD, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + 15
        while self.mnt not in mount_points():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.unmount()
                with open(self.err_path, encoding="utf-8", errors="replace") as f:
                    why = " ".join(f.read().split()) or "no message"
                raise MountFailed(why)
            time.sleep(0.02)
        self.prime()
        self.reports = 0

    def prime(self):
        """One copy_file_range through the fresh mount before any side runs.
        Newer kernels first send a request that libfuse 3.14 does not know
        and then fall back to the older one; when that happens to several
        copies at once, the kernel was seen to give up copy_file_range for
        the whole mount (the copies then go as read and write), in 2 of
        about a dozen mounts. One copy alone settles the question first."""
        source = os.path.join(self.mnt, ".latencyfs-prime-source")
        target = os.path.join(self.mnt, ".latencyfs-prime-target")
        try:
            with open(source, "wb") as f:
                f.write(b"prime")
            with open(source, "rb") as f, open(target, "wb") as g:
                os.copy_file_range(f.fileno(), g.fileno(), 5)
        except OSError:
            pass
        finally:
            for path in (source, target):
                if os.path.lexists(path):
                    os.unlink(path)

    def report(self):
        """Closes the current period and returns its counts. Waits a little
        first: the kernel releases the files of a program that has ended
        after it has ended."""
        time.sleep(max(0.05, 5 * self.delay_us / 1e6))
        self.reports += 1
        os.kill(self.proc.pid, signal.SIGUSR1)
        deadline = time.monotonic() + 30
        while True:
            try:
                with open(self.stats) as f:
                    lines = [line.split() for line in f if not line.startswith("#")]
            except FileNotFoundError:
                lines = []
            fields = {line[0]: line[1:] for line in lines if line}
            if fields.get("report") == [str(self.reports)]:
                break
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise SystemExit(f"bench: warolin-latencyfs wrote no report {self.reports}")
            time.sleep(0.01)
        skip = {"report", "final", "delay_us", "in_flight_max", "requests"}
        ops = {k: int(v[0]) for k, v in fields.items() if k not in skip}
        failed = {k: int(v[2]) for k, v in fields.items() if k not in skip and len(v) > 2}
        return NetCounts(ops, int(fields["in_flight_max"][0]), failed)

    def log_phases(self):
        """Splits the requests logged in the last period into Warolin's
        reading, copy step and deletion: the copy step begins with the first
        request that changes the tree, the deletion at the first statfs after
        that, the mark of a run in statfs_mark_env() (not counted). Without
        the mark the deletion begins with the first unlink of the copy step
        instead, which is right only where the copy step unlinks nothing.
        Returns {phase: NetCounts} and whether the mark was found."""
        start, end = f"report {self.reports - 1}", f"report {self.reports}"
        period = []
        inside = self.reports == 1
        with open(self.oplog) as f:
            for line in f:
                line = line.rstrip("\n")
                if line == start:
                    inside = True
                elif line == end:
                    break
                elif inside:
                    op, _, in_flight = line.partition(" ")
                    period.append((op, int(in_flight)))
        kinds = [op for op, _ in period]
        copy_at = next((i for i, op in enumerate(kinds) if op in NET_WRITING), len(kinds))
        mark = next((i for i in range(copy_at, len(kinds)) if kinds[i] == "statfs"), None)
        delete_at = mark if mark is not None else next(
            (i for i in range(copy_at, len(kinds)) if kinds[i] == "unlink"), len(kinds))
        phases = {p: NetCounts({}, 0) for p in ("reading", "copy", "delete")}
        for i, (op, in_flight) in enumerate(period):
            if i == mark:
                continue
            counts = phases["reading" if i < copy_at else "copy" if i < delete_at else "delete"]
            counts.ops[op] = counts.ops.get(op, 0) + 1
            if op != "forget":
                counts.in_flight = max(counts.in_flight, in_flight)
        return phases, mark is not None

    def unmount(self):
        if self.proc is None:
            return
        if self.mnt in mount_points():
            for cmd in (["fusermount3", "-u", self.mnt], ["fusermount3", "-u", "-z", self.mnt]):
                if subprocess.run(cmd, stderr=subprocess.DEVNULL).returncode == 0:
                    break
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc = None
