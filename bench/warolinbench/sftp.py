"""The section sftp: Warolin's copy step and deletion on an SFTP share of
127.0.0.1, every request made to wait as on a network, against the 16-way
pipelines of find, xargs, cp and rm an administrator would use.

The share is the archive-target tests' own: sshd with keys of this run, the
share mounted with sshfs (tests/targets/targets.py sets it up and takes it
down). warolin-latencyfs is stacked on the sshfs mount, so that every
request of every side waits the delay before sshfs passes it on."""

import os
import shutil
import subprocess
import sys

from .checks import verify_moved
from .latencyfs import (WAROLIN_BOTH_ROW, WAROLIN_COPY_ROW, WAROLIN_DELETE_ROW, LatencyFs,
                        MountFailed, statfs_mark_env, warolin_rows)
from .network import net_count_table, skip_reason
from .report import INDENT, goal_cell
from .timing import (copy_and_delete, fmt_ms, log, median, must, per_round_median, read_marks,
                     recorded, run_rounds, run_timed)
from .trees import fresh_template, plan_trees

# The set-up of sshd and sshfs lives with the archive-target tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "tests", "targets"))
import targets  # noqa: E402

# The delay per request in microseconds: a round trip of a local network.
SFTP_DELAY_US = 500
# Parallel processes of the pipelines, and paths given to each.
PIPELINE_JOBS = 16
PIPELINE_PATHS = 64

# Run in the source root with the target as $1: the directories first (cp
# --parents of several processes at once races to make the same parent),
# then the files, 16 processes of 64 paths each.
COPY_PIPELINE = ("find . -type d -print0 | (cd \"$1\" && xargs -0 mkdir -p --) && "
                 f"find . -type f -print0 | xargs -0 -P{PIPELINE_JOBS} -n {PIPELINE_PATHS} "
                 "cp -p --parents -t \"$1\" --")
DELETE_PIPELINE = (f"find . -type f -print0 | xargs -0 -P{PIPELINE_JOBS} -n {PIPELINE_PATHS} "
                   "rm -f --")
COPY_NAME = f"xargs -P{PIPELINE_JOBS} cp -p"
DELETE_NAME = f"xargs -P{PIPELINE_JOBS} rm -f"
# The pipelines' rows of the table of requests per file.
COPY_ROW = f"find + mkdir -p + {COPY_NAME}"
DELETE_ROW = f"find + {DELETE_NAME}"


def sftp_skip_reason(args):
    """Why the section cannot run here, or None."""
    if os.geteuid() != 0:
        return "needs root (it starts sshd on 127.0.0.1 and mounts sshfs)"
    why = skip_reason(args)
    if why:
        return why
    try:
        targets.check_machine(targets.TARGETS["sftp"])
    except targets.Skip as e:
        return str(e)
    if not (args.phases and os.access(args.phases, os.X_OK)):
        return "warolin-bench-phases is not built"
    return None


class SftpBench:
    """The template beside the share, the server's directory (keys, the
    share, the sshfs mount) and the layer's mount point; the work copy lies
    on the share, seen through sshfs (`plain`) and through the layer (`slow`)."""

    def __init__(self, args, report, base):
        self.args, self.report, self.base = args, report, base
        self.n = args.sftp_files or max(int(2_000 * args.scale), 20)
        self.plan = plan_trees(9, max(self.n // 20, 5), self.n, (1, 8192), inside_fraction=1.0)
        self.n_moved = len(self.plan.selected())
        self.template = fresh_template(base, self.plan)[0]
        self.server = os.path.join(base, "server")
        self.slow_mnt = os.path.join(base, "layer")
        self.marks_path = os.path.join(base, "marks.txt")
        self.label = f"{self.n_moved:,} small files"
        self.td = None
        self.plain_mnt = None

    # --- The share ------------------------------------------------------------

    def start_share(self):
        """sshd and sshfs as the target tests start them, in a fresh server
        directory (what a killed run left there taken down first)."""
        if os.path.exists(os.path.join(self.server, "teardown.json")):
            targets.unmount_by_hand(self.server)
        elif os.path.exists(self.server):
            shutil.rmtree(self.server)
        os.mkdir(self.server)
        self.td = targets.Teardown(self.server)
        self.plain_mnt = targets.setup_sftp(self.td, self.server)

    def stop_share(self):
        if self.td is None:
            return
        for problem in self.td.run():
            print(f"sftp: not undone: {problem}", flush=True)

    def layer(self, oplog=False):
        """warolin-latencyfs over the sshfs mount, mounted."""
        fs = LatencyFs(self.args.latencyfs, self.plain_mnt, self.slow_mnt, SFTP_DELAY_US,
                       self.base, oplog=oplog)
        fs.mount()
        return fs

    def paths(self, mnt):
        """The work copy's source and target as `mnt` shows them."""
        return os.path.join(mnt, "work", "src"), os.path.join(mnt, "work", "dst")

    def fresh_copy(self):
        """The template copied onto the share through sshfs alone (no delay,
        not timed), and the local disk below the server flushed."""
        work = os.path.join(self.plain_mnt, "work")
        if os.path.exists(work):
            subprocess.run(["rm", "-rf", "--", work], check=True)
        subprocess.run(["cp", "-a", self.template, work], check=True)
        subprocess.run(["sync"], check=True)

    def verify(self, what):
        src, dst = self.paths(os.path.join(self.server, "sftp-share"))
        verify_moved(self.report, self.plan, src, dst, f"sftp, {what}")

    # --- The sides --------------------------------------------------------------

    def warolin(self, env=None):
        """Warolin's whole run -A on a fresh copy: its copy step, its
        deletion and the whole process."""
        self.fresh_copy()
        src, dst = self.paths(self.slow_mnt)
        r = must(run_timed([self.args.phases, self.marks_path, src, dst, "-A"],
                           env=env or self.args.warolin_env), "warolin-cli -A on the share")
        copy, delete = copy_and_delete(read_marks(self.marks_path))
        return copy, delete, r.seconds

    def pipeline(self, script, what):
        src, dst = self.paths(self.slow_mnt)
        return must(run_timed(["sh", "-c", script, "sh", dst], cwd=src), what).seconds

    def pipelines(self):
        """The copy pipeline and then the delete pipeline on a fresh copy:
        the deletion finds the state Warolin deletes in."""
        self.fresh_copy()
        return self.pipeline(COPY_PIPELINE, COPY_NAME), self.pipeline(DELETE_PIPELINE, DELETE_NAME)

    # --- The run ----------------------------------------------------------------

    def run(self):
        print(f"sftp: {self.label} in {len(self.plan.dirs):,} directories on an SFTP share of "
              f"127.0.0.1 (sshd, sshfs), warolin-latencyfs stacked on the sshfs mount at "
              f"{SFTP_DELAY_US:,} µs per request", flush=True)
        try:
            self.start_share()
        except (targets.Skip, RuntimeError) as e:
            print(f"sftp: skipped, the share could not be set up: {e}", flush=True)
            self.stop_share()
            return
        try:
            rows = self.count_requests()
            if rows is not None:
                self.compare(self.timed_rounds(), rows)
        finally:
            shutil.rmtree(self.template, ignore_errors=True)
            self.stop_share()

    def count_requests(self):
        """One untimed run of each side on a layer that logs every request:
        Warolin's run split in the log into its reading, copy step and
        deletion, each pipeline in a period of its own; checked where --check
        asks for it. None where the layer cannot be mounted.

        Without the mark of warolin-bench-phases, Warolin's copy step and
        deletion stay together: on this share its copy step unlinks too (its
        probes of what the target can do, and the temporary name of each copy
        once the copy has its own), so the first unlink does not mark the
        deletion."""
        try:
            counting = self.layer(oplog=True)
        except MountFailed as e:
            print(f"sftp: skipped, warolin-latencyfs could not mount on sshfs: {e}", flush=True)
            return None
        log("sftp: counting requests, one run of each side")
        try:
            counting.report()
            self.warolin(statfs_mark_env(self.args.warolin_env))
            counting.report()
            phases, marked = counting.log_phases()
            if self.args.check:
                self.verify("Warolin")
            rows = warolin_rows(phases, marked, self.n_moved + len(self.plan.target_files),
                                self.n_moved)
            self.fresh_copy()
            counting.report()
            self.pipeline(COPY_PIPELINE, COPY_NAME)
            rows.append((COPY_ROW, self.n_moved, counting.report()))
            self.pipeline(DELETE_PIPELINE, DELETE_NAME)
            rows.append((DELETE_ROW, self.n_moved, counting.report()))
            if self.args.check:
                self.verify("the pipelines")
        finally:
            counting.unmount()
        return rows

    def timed_rounds(self):
        """The timed rounds on a layer without the request log."""
        try:
            timed = self.layer()
        except MountFailed as e:
            raise SystemExit(f"bench: warolin-latencyfs did not mount on sshfs again: {e}")
        log(f"sftp: {self.args.reps} rounds")
        t = {k: [] for k in ("w_copy", "w_delete", "w_total", "cp", "rm")}
        try:
            run_rounds([recorded(t, ("w_copy", "w_delete", "w_total"), self.warolin),
                        recorded(t, ("cp", "rm"), self.pipelines)], self.args.reps)
        finally:
            timed.unmount()
        return t

    # --- What it prints -----------------------------------------------------------

    def compare(self, t, rows):
        report, n, at = self.report, self.n_moved, f"{SFTP_DELAY_US:,} µs"
        c = report.ratio("sftp, copy", "sftp_copy", t["w_copy"], t["cp"], COPY_NAME,
                         f"{n} files, Warolin's copy step against find + mkdir -p + "
                         f"{COPY_NAME}; " + per_round_median(t["w_copy"], t["cp"]))
        report.table.append((f"SFTP {at}: copy {self.label}", fmt_ms(median(t["w_copy"])),
                             f"{COPY_NAME} {fmt_ms(median(t['cp']), unit=False)} ({c:.2f})",
                             goal_cell("sftp_copy", c)))
        d = report.ratio("sftp, delete", "sftp_delete", t["w_delete"], t["rm"], DELETE_NAME,
                         f"{n} files, Warolin's deletion step against find + {DELETE_NAME}; "
                         + per_round_median(t["w_delete"], t["rm"]))
        report.table.append((f"SFTP {at}: delete {self.label}", fmt_ms(median(t["w_delete"])),
                             f"{DELETE_NAME} {fmt_ms(median(t['rm']), unit=False)} ({d:.2f})",
                             goal_cell("sftp_delete", d)))
        whole = [a + b for a, b in zip(t["cp"], t["rm"])]
        report.ratio("sftp, whole -A", None, t["w_total"], whole, "both pipelines",
                     "no goal: Warolin's whole process, its reading included")
        net_count_table(f"requests per file on the share at {at} (Warolin's run split where "
                        "it first changes the tree and where its deletion begins; the "
                        "pipelines' find included):", rows)
        per = {name: counts.per_file(files)[1] for name, files, counts in rows}
        theirs = f"{COPY_NAME} {per[COPY_ROW]:.1f}, {DELETE_NAME} {per[DELETE_ROW]:.1f}"
        if WAROLIN_BOTH_ROW in per:
            print(INDENT + "warolin-bench-phases made no mark where the deletion begins: "
                  "Warolin's copy step and deletion counted together", flush=True)
            ours = f"copy and deletion {per[WAROLIN_BOTH_ROW]:.1f}"
            theirs += f", together {per[COPY_ROW] + per[DELETE_ROW]:.1f}"
        else:
            ours = f"copy {per[WAROLIN_COPY_ROW]:.1f}, deletion {per[WAROLIN_DELETE_ROW]:.1f}"
        print(INDENT + f"requests per file: Warolin {ours}; {theirs}", flush=True)
        report.table.append((f"SFTP {at}: requests per file", ours, theirs, ""))


def bench_sftp(args, report, base):
    """Warolin's copy step and deletion on an SFTP share of 127.0.0.1 with
    warolin-latencyfs stacked on sshfs, against 16-way xargs pipelines."""
    why = sftp_skip_reason(args)
    if why:
        print(f"sftp: skipped, {why}")
        return
    os.makedirs(base, exist_ok=True)
    SftpBench(args, report, base).run()
