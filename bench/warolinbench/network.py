"""The network section: reading, copying and deleting through
warolin-latencyfs, a FUSE layer that makes every request wait, at each delay
of --net-delays; Warolin against find, bfs, fd, cp, rsync and rm through the
same layer."""

import os
import shutil
import subprocess

from .checks import read_found, read_report, verify_moved
from .latencyfs import (WAROLIN_BOTH_ROW, WAROLIN_COPY_ROW, WAROLIN_DELETE_ROW, LatencyFs,
                        MountFailed, statfs_mark_env, warolin_rows)
from .peers import Peer, listing_peers
from .report import INDENT
from .timing import (copy_and_delete, fmt_ms, log, median, must, per_round_median, read_marks,
                     recorded, run_rounds, run_timed)
from .trees import ensure_trees, fresh_copy, fresh_template, plan_trees, write_trees

# Delays in microseconds that the network section measures unless told.
NET_DELAYS = (0, 200, 1000)
# The goals of the network section, as ratios of the medians, and the least
# delay from which each holds: on a local disk other sections count.
NET_GOALS = {
    "reading find": (0.1, 200),
    "reading fd -j32": (1.0, 200),
    "copy": (0.2, 1000),
    "delete": (0.2, 1000),
}

# The columns of the table of requests per file: kinds of request, some
# summed into one column where they always come together.
NET_COLUMNS = [("lookup", ("lookup",)), ("getattr", ("getattr",)),
               ("dir", ("opendir", "readdir", "readdirplus", "releasedir")),
               ("open", ("open",)), ("create", ("create",)), ("read", ("read",)),
               ("write", ("write",)), ("cfr", ("copy_file_range",)),
               ("close", ("flush", "release")), ("setattr", ("setattr",)),
               ("xattr", ("getxattr", "listxattr", "setxattr", "removexattr")),
               ("rename", ("rename",)), ("link", ("link",)), ("mkdir", ("mkdir",)),
               ("unlink", ("unlink",)), ("rmdir", ("rmdir",))]


def fmt_delay(delay_us):
    return f"{delay_us:,} µs"


def net_count_table(title, rows):
    """Prints requests per file, one row per side ((name, files, NetCounts)),
    with a column for a kind only where a side made it."""
    per = [(name, files, *counts.per_file(files), counts.in_flight)
           for name, files, counts in rows]
    named = {k for _, kinds in NET_COLUMNS for k in kinds}
    columns = [(label, kinds) for label, kinds in NET_COLUMNS
               if any(p[2].get(k) for p in per for k in kinds)]
    if any(k not in named for p in per for k in p[2]):
        columns.append(("other", None))

    def cell(ops, kinds):
        if kinds is None:
            return sum(v for k, v in ops.items() if k not in named)
        return sum(ops.get(k, 0) for k in kinds)

    width = max(len(p[0]) for p in per)
    print(title, flush=True)
    print(f"  {'':<{width}} {'files':>7} " + " ".join(f"{c[0]:>7}" for c in columns)
          + f" {'total':>7} {'in flight':>9}")
    for name, files, ops, total, in_flight in per:
        print(f"  {name:<{width}} {files:>7,} "
              + " ".join(f"{cell(ops, kinds):>7.2f}" for _, kinds in columns)
              + f" {total:>7.2f} {in_flight:>9}", flush=True)
    print("  dir: opendir, readdir, releasedir; cfr: copy_file_range; close: flush, release; "
          "xattr: get-, list-, set-, removexattr" + ("; other: access, statfs, lseek, ..."
                                                     if columns[-1][0] == "other" else "")
          + "; in flight: the most at once", flush=True)


def net_dominant(ops, total, n=3):
    """The kinds of request that make up most of a side's, as text."""
    top = sorted(ops.items(), key=lambda kv: -kv[1])[:n]
    return f"{total:.1f} (" + ", ".join(f"{k} {v:.1f}" for k, v in top) + ")"


def net_goal(report, key, delay_us, ratio, against):
    """Prints and returns the verdict of a goal of the network section; ""
    where the goal does not hold at this delay."""
    goal, least = NET_GOALS[key]
    if delay_us < least:
        return ""
    verdict = "met" if ratio <= goal else "MISSED"
    print(INDENT + f"goal <= {goal:.2f} against {against}: {ratio:.2f} {verdict}", flush=True)
    return f"≤ {goal:.2f} vs {against}: {verdict.lower()}"


def skip_reason(args):
    """Why the section cannot run here, or None."""
    exe = args.latencyfs
    if not (exe and os.access(exe, os.X_OK)):
        return "warolin-latencyfs is not built (it needs libfuse3-dev)"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse does not exist (no FUSE here)"
    if not shutil.which("fusermount3"):
        return "fusermount3 is not installed (Debian: fuse3)"
    return None


class NetworkBench:
    """The section's trees in a backing directory, the same trees as the
    layer mounted at `mnt` shows them (r_* to read, c_* to copy), and the
    peers of the reading."""

    def __init__(self, args, report, base):
        self.args, self.report, self.base = args, report, base
        self.exe = args.latencyfs
        self.delays = args.net_delays
        self.n_files = args.net_files or max(int(20_000 * args.scale), 20)
        self.n_dirs = max(int(self.n_files * 0.075), 5)
        self.n_copy = max(self.n_files // 10, 20)
        self.backing = os.path.join(base, "backing")
        self.mnt = os.path.join(base, "mnt")
        os.makedirs(self.backing, exist_ok=True)
        self.prepare_trees()
        self.with_copy = bool(args.phases and os.access(args.phases, os.X_OK))
        if not self.with_copy:
            print("network, copy and delete: skipped, warolin-bench-phases is not built")
        self.rsync = shutil.which("rsync")
        self.marks_path = os.path.join(base, "marks.txt")
        self.env = args.warolin_env
        self.label = f"{self.n_files:,} files / {self.n_dirs:,} dirs"
        self.peers = self.network_peers()

    def prepare_trees(self):
        """The reading's tree pair (kept as in `reading`) and the template of
        the copy's, with the work copy beside it, all in the backing directory."""
        n_files, n_dirs, n_copy = self.n_files, self.n_dirs, self.n_copy
        log(f"network: planning {n_files} files in {n_dirs} directories to read, {n_copy} to copy")
        self.read_plan = plan_trees(7, n_dirs, n_files, (0, 512))
        read_base = os.path.join(self.backing, "reading")
        ensure_trees(read_base, {"files": n_files, "dirs": n_dirs, "seed": 7},
                     lambda: write_trees(read_base, self.read_plan))
        self.copy_plan = plan_trees(8, max(n_copy // 20, 5), n_copy, (1, 8192),
                                    inside_fraction=1.0)
        copy_base = os.path.join(self.backing, "copy")
        self.template, self.work, _, _ = fresh_template(copy_base, self.copy_plan)
        self.b_src, self.b_dst = os.path.join(self.work, "src"), os.path.join(self.work, "dst")
        self.n_moved = len(self.copy_plan.selected())
        self.r_src = self.via(os.path.join(read_base, "src"))
        self.r_dst = self.via(os.path.join(read_base, "dst"))
        self.c_src, self.c_dst = self.via(self.b_src), self.via(self.b_dst)
        self.files_read = len(self.read_plan.files) + len(self.read_plan.target_files)

    def via(self, path):
        """A path of the backing directory as the layer shows it."""
        return os.path.join(self.mnt, os.path.relpath(path, self.backing))

    def network_peers(self):
        """The reading's peers through the layer, and fd with 32 threads."""
        peers = listing_peers(self.r_src, self.r_dst, self.report.notes)
        fd = next((p for p in peers if p.name == "fd"), None)
        if fd:
            peers.append(Peer("fd -j32", [fd.select[0], "-j32"] + fd.select[1:],
                              [fd.dirs[0], "-j32"] + fd.dirs[1:]))
        self.report.print_notes()
        return peers

    # --- The sides ----------------------------------------------------------

    def warolin_read(self, out=subprocess.DEVNULL):
        return must(run_timed([self.args.cli, self.r_src, self.r_dst, "-q"], env=self.env,
                              stdout=out), "warolin-cli through the layer")

    def peer_read(self, peer, out=subprocess.DEVNULL):
        a = must(run_timed(peer.select, stdout=out), peer.name)
        b = must(run_timed(peer.dirs), peer.name)
        return a.seconds + b.seconds

    def warolin_move(self, env=None):
        """Warolin's whole run on a fresh copy: its copy step, its deletion
        and the whole process."""
        fresh_copy(self.template, self.work)
        r = must(run_timed([self.args.phases, self.marks_path, self.c_src, self.c_dst, "-A"],
                           env=env or self.env), "warolin-cli -A through the layer")
        copy, delete = copy_and_delete(read_marks(self.marks_path))
        return copy, delete, r.seconds

    def cp_rm(self):
        fresh_copy(self.template, self.work)
        a = must(run_timed(["cp", "-r", "--preserve=timestamps", self.c_src + "/.", self.c_dst]),
                 "cp -r")
        return a.seconds, must(run_timed(["rm", "-rf", "--", self.c_src]), "rm -rf").seconds

    def rsync_find(self):
        fresh_copy(self.template, self.work)
        a = must(run_timed([self.rsync, "-a", self.c_src + "/", self.c_dst + "/"]), "rsync -a")
        b = must(run_timed(["find", self.c_src, "-type", "f", "-delete"]), "find -delete")
        return a.seconds, b.seconds

    # --- The run --------------------------------------------------------------

    def run(self):
        print(f"network: {self.label} to read, {self.n_moved:,} small files to copy and delete, "
              f"through warolin-latencyfs at {', '.join(fmt_delay(d) for d in self.delays)}",
              flush=True)
        try:
            for delay in self.delays:
                args = self.args
                reps = args.net_reps or (min(args.reps, 3) if delay >= 1000 else args.reps)
                counted = self.count_requests(delay)
                if counted is None:
                    return
                rows_read, rows_move = counted
                t, theirs = self.timed_rounds(delay, reps)
                self.compare(delay, t, theirs, rows_read, rows_move)
        finally:
            shutil.rmtree(self.work, ignore_errors=True)
            shutil.rmtree(self.template, ignore_errors=True)

    def count_requests(self, delay):
        """One untimed run of every side on a mount that logs every request,
        each in a period of the layer's counters of its own: the requests it
        made, checked where --check asks for it. Returns the rows of the
        reading and of the moves ((name, files, NetCounts)), or None where
        the layer cannot be mounted (the section is then skipped)."""
        counting = LatencyFs(self.exe, self.backing, self.mnt, delay, self.base, oplog=True)
        try:
            counting.mount()
        except MountFailed as e:
            print(f"network: skipped, warolin-latencyfs could not mount: {e}", flush=True)
            return None
        log(f"network at {fmt_delay(delay)}: counting requests, one run of every side")
        try:
            counting.report()
            rows_read = self.count_reading(counting, delay)
            rows_move = self.count_moving(counting, delay) if self.with_copy else []
        finally:
            counting.unmount()
        return rows_read, rows_move

    def count_reading(self, counting, delay):
        rows = []
        report, check = self.report, self.args.check
        out_path = os.path.join(self.base, "report.txt")
        with open(out_path, "wb") as out:
            self.warolin_read(out)
        rows.append(("Warolin reading", self.files_read, counting.report()))
        if check:
            lists, _ = read_report(out_path)
            expected = sorted(self.read_plan.selected())
            report.check(sorted(lists["Zu kopierende Dateien"]) == expected,
                         f"network {delay} µs: warolin-cli lists exactly the files "
                         "inside the window")
        for peer in self.peers:
            sel_out = os.path.join(self.base, "peer.txt")
            with open(sel_out, "wb") as out:
                self.peer_read(peer, out)
            rows.append((f"{peer.name} + {peer.name} -type d", self.files_read,
                         counting.report()))
            if check:
                found = read_found(sel_out, self.r_src)
                report.check(sorted(found) == sorted(self.read_plan.selected()),
                             f"network {delay} µs: {peer.name} selects exactly the "
                             "files inside the window")
        return rows

    def count_moving(self, counting, delay):
        """Warolin's whole run, split in the log into its reading, copy step
        and deletion; then cp -r and rm -rf, and rsync -a and find -delete,
        each command in a period of its own."""
        rows = []
        n_moved, plan, check = self.n_moved, self.copy_plan, self.args.check
        self.warolin_move(statfs_mark_env(self.env))
        counting.report()
        phases, marked = counting.log_phases()
        if check:
            verify_moved(self.report, plan, self.b_src, self.b_dst, f"network {delay} µs, Warolin")
        rows += warolin_rows(phases, marked, n_moved + len(plan.target_files), n_moved)
        fresh_copy(self.template, self.work)
        counting.report()
        must(run_timed(["cp", "-r", "--preserve=timestamps", self.c_src + "/.", self.c_dst]),
             "cp -r")
        rows.append(("cp -r", n_moved, counting.report()))
        must(run_timed(["rm", "-rf", "--", self.c_src]), "rm -rf")
        rows.append(("rm -rf", n_moved, counting.report()))
        if check:
            verify_moved(self.report, plan, self.b_src, self.b_dst,
                         f"network {delay} µs, cp -r and rm -rf")
        if self.rsync:
            fresh_copy(self.template, self.work)
            counting.report()
            must(run_timed([self.rsync, "-a", self.c_src + "/", self.c_dst + "/"]), "rsync -a")
            rows.append(("rsync -a", n_moved, counting.report()))
            must(run_timed(["find", self.c_src, "-type", "f", "-delete"]), "find -delete")
            rows.append(("find -delete", n_moved, counting.report()))
            if check:
                verify_moved(self.report, plan, self.b_src, self.b_dst,
                             f"network {delay} µs, rsync -a and find -delete")
        return rows

    def timed_rounds(self, delay, reps):
        """The timed rounds, on a mount without the request log: the readings
        first, then the moves. Returns the times of Warolin and the tools
        (keys of `t`) and of every reading peer (`theirs`)."""
        timed = LatencyFs(self.exe, self.backing, self.mnt, delay, self.base)
        try:
            timed.mount()
        except MountFailed as e:
            raise SystemExit(f"bench: warolin-latencyfs did not mount again: {e}")
        log(f"network at {fmt_delay(delay)}: {reps} rounds")
        t = {k: [] for k in ("read", "w_copy", "w_delete", "w_total", "cp", "rm", "rsync",
                             "find_delete")}
        theirs = {p.name: [] for p in self.peers}
        try:
            steps = [lambda: t["read"].append(self.warolin_read().seconds)]
            steps += [(lambda p: lambda: theirs[p.name].append(self.peer_read(p)))(p)
                      for p in self.peers]
            run_rounds(steps, reps)

            steps = [recorded(t, ("w_copy", "w_delete", "w_total"), self.warolin_move),
                     recorded(t, ("cp", "rm"), self.cp_rm)]
            if self.rsync:
                steps.append(recorded(t, ("rsync", "find_delete"), self.rsync_find))
            run_rounds(steps, reps if self.with_copy else 0)
        finally:
            timed.unmount()
        return t, theirs

    # --- What it prints -------------------------------------------------------

    def compare(self, delay, t, theirs, rows_read, rows_move):
        at = fmt_delay(delay)
        self.compare_reading(delay, at, t, theirs)
        net_count_table(f"requests per file read through the layer at {at} "
                        f"(both trees, {self.files_read:,} files):", rows_read)
        if self.with_copy:
            self.compare_copy(delay, at, t)
            self.compare_delete(delay, at, t)
            whole = [a + b for a, b in zip(t["cp"], t["rm"])]
            self.report.ratio(f"net {at}, whole -A", None, t["w_total"], whole, "cp -r + rm -rf",
                              "no goal: Warolin's whole process, its reading included")
            net_count_table(f"requests per file moved through the layer at {at} (Warolin's "
                            "run split where the tree is first changed and where the "
                            "deletion begins):",
                            rows_move)
            self.note_read_write(rows_move)
        self.summarize_requests(at, rows_read, rows_move)

    def compare_reading(self, delay, at, t, theirs):
        report = self.report
        ratios = {}
        for peer in self.peers:
            ratios[peer.name] = report.ratio(
                f"net {at}, reading", None, t["read"], theirs[peer.name],
                f"{peer.name} + -type d", per_round_median(t["read"], theirs[peer.name]))
        goals = []
        if "find" in ratios:
            goals.append(net_goal(report, "reading find", delay, ratios["find"], "find"))
        if "fd -j32" in ratios:
            goals.append(net_goal(report, "reading fd -j32", delay, ratios["fd -j32"],
                                  "fd -j32"))
        report.table.append((
            f"Network {at}: reading {self.label}", fmt_ms(median(t["read"])),
            ", ".join(f"{p.name} {fmt_ms(median(theirs[p.name]), unit=False)} "
                      f"({ratios[p.name]:.2f})" for p in self.peers),
            "; ".join(g for g in goals if g)))

    def compare_copy(self, delay, at, t):
        report, n_moved = self.report, self.n_moved
        c = report.ratio(f"net {at}, copy", None, t["w_copy"], t["cp"], "cp -r",
                         f"{n_moved} files, Warolin's copy step; " +
                         per_round_median(t["w_copy"], t["cp"]))
        copy_peers = [f"cp -r {fmt_ms(median(t['cp']), unit=False)} ({c:.2f})"]
        if self.rsync:
            s = report.ratio(f"net {at}, copy", None, t["w_copy"], t["rsync"],
                             "rsync -a", per_round_median(t["w_copy"], t["rsync"]))
            copy_peers.append(f"rsync -a {fmt_ms(median(t['rsync']), unit=False)} ({s:.2f})")
        goal = net_goal(report, "copy", delay, c, "cp -r")
        report.table.append((f"Network {at}: copy {n_moved:,} small files",
                             fmt_ms(median(t["w_copy"])), ", ".join(copy_peers), goal))

    def compare_delete(self, delay, at, t):
        report, n_moved = self.report, self.n_moved
        d = report.ratio(f"net {at}, delete", None, t["w_delete"], t["rm"], "rm -rf",
                         f"{n_moved} files, Warolin's deletion step; "
                         + per_round_median(t["w_delete"], t["rm"]))
        delete_peers = [f"rm -rf {fmt_ms(median(t['rm']), unit=False)} ({d:.2f})"]
        if self.rsync:
            f_ = report.ratio(f"net {at}, delete", None, t["w_delete"], t["find_delete"],
                              "find -delete", per_round_median(t["w_delete"], t["find_delete"]))
            delete_peers.append(f"find -delete {fmt_ms(median(t['find_delete']), unit=False)} "
                                f"({f_:.2f})")
        goal = net_goal(report, "delete", delay, d, "rm -rf")
        report.table.append((f"Network {at}: delete {n_moved:,} files",
                             fmt_ms(median(t["w_delete"])), ", ".join(delete_peers), goal))

    @staticmethod
    def note_read_write(rows_move):
        """The kernel copies through read and write where the layer was not
        asked to copy: worth knowing when comparing."""
        for name, _, counts in rows_move:
            writes = counts.ops.get("write", 0)
            ranges = counts.ops.get("copy_file_range", 0)
            if name.startswith(("Warolin", "cp")) and writes and not ranges * 2 > writes:
                print(f"  {name}: the copies reached the layer mostly as read and write, "
                      f"not copy_file_range ({ranges} copy_file_range requests, "
                      f"{counts.failed.get('copy_file_range', 0)} of them failed)", flush=True)

    def summarize_requests(self, at, rows_read, rows_move):
        """Requests per file and the most in flight, for the summary."""
        per = {name: counts.per_file(files) + (counts.in_flight,)
               for name, files, counts in rows_read + rows_move}
        ours = [("read", "Warolin reading")]
        if self.with_copy:
            ours += ([("copy and deletion", WAROLIN_BOTH_ROW)] if WAROLIN_BOTH_ROW in per else
                     [("copy", WAROLIN_COPY_ROW), ("delete", WAROLIN_DELETE_ROW)])
        theirs_names = [f"{p.name} + {p.name} -type d" for p in self.peers[:1]]
        if self.with_copy:
            theirs_names += ["cp -r", "rm -rf"]
        self.report.table.append((
            f"Network {at}: requests per file (most in flight)",
            "; ".join(f"{what} {net_dominant(per[name][0], per[name][1])} "
                      f"({per[name][2]})" for what, name in ours),
            "; ".join(f"{name.split(' + ')[0]} {per[name][1]:.1f} ({per[name][2]})"
                      for name in theirs_names), ""))


def bench_network(args, report, base):
    """Reading, copying and deleting through warolin-latencyfs, a FUSE layer
    that makes every request wait, at each delay of --net-delays; Warolin
    against find, bfs, fd, cp, rsync and rm through the same layer."""
    why = skip_reason(args)
    if why:
        print(f"network: skipped, {why}")
        return
    NetworkBench(args, report, base).run()
