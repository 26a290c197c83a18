"""The sections copy (small files) and large (a few large files): the copy
step and the deletion of Warolin's whole run against cp, rsync and rm."""

import os
import shutil

from . import syscalls
from .checks import verify_copied, verify_moved
from .peers import find_selection
from .report import CALLS_GOAL, INDENT, goal_cell
from .timing import (copy_and_delete, fmt_ms, log, median, must, per_round, read_marks,
                     run_rounds, run_timed)
from .trees import fresh_copy, fresh_template


def gnu_list(base, files):
    """A NUL-separated list of relative paths for xargs -0."""
    path = os.path.join(base, "selected.lst")
    with open(path, "wb") as f:
        for rel in files:
            f.write(os.fsencode(rel) + b"\0")
    return path


class CopyBench:
    """One copy section: the template, the work copy every run starts from,
    and the times of every side ("w": Warolin, "g": cp --parents and xargs
    rm of the list, "r": cp -r and rm -rf, "s": rsync -a)."""

    def __init__(self, args, report, base, label, plan, calls_goal):
        self.args, self.report, self.label, self.plan = args, report, label, plan
        self.calls_goal = calls_goal
        self.template, self.work, self.src, self.dst = fresh_template(base, plan)
        self.selected = plan.selected()
        self.whole_tree = len(self.selected) == len(plan.files)
        self.lst = gnu_list(base, self.selected)
        log(f"{label}: {len(self.selected)} files to copy, "
            f"{len(plan.missing_dirs())} directories to create")
        self.marks_path = os.path.join(base, "marks.txt")
        self.t = {k: [] for k in ("w_copy", "w_delete", "w_total", "g_copy", "g_delete",
                                  "g_total", "r_copy", "r_delete", "s_copy")}
        self.rsync = shutil.which("rsync")

    def first(self, key):
        """Whether --check asks to verify this side's run: its first only."""
        return self.args.check and not self.t[key]

    def warolin(self):
        fresh_copy(self.template, self.work)
        r = must(run_timed([self.args.phases, self.marks_path, self.src, self.dst, "-A"]),
                 "warolin-cli -A")
        marks = read_marks(self.marks_path)
        if self.first("w_copy"):
            verify_moved(self.report, self.plan, self.src, self.dst, f"{self.label}, Warolin")
        copy, delete = copy_and_delete(marks)
        self.t["w_copy"].append(copy)
        self.t["w_delete"].append(delete)
        self.t["w_total"].append(r.seconds)

    def gnu_parents(self):
        fresh_copy(self.template, self.work)
        src, dst, lst = self.src, self.dst, self.lst
        s = must(run_timed(find_selection(src) + ["-fprint0", "/dev/null"]), "find")
        a = must(run_timed(["xargs", "-0", "-a", lst, "cp", "-r", "--parents",
                            "--preserve=timestamps", "-t", dst, "--"], cwd=src), "cp")
        b = must(run_timed(["sync"]), "sync")
        c = must(run_timed(["xargs", "-0", "-a", lst, "rm", "-f", "--"], cwd=src), "rm")
        if self.first("g_copy"):
            verify_moved(self.report, self.plan, src, dst, f"{self.label}, cp and rm")
        self.t["g_copy"].append(a.seconds + b.seconds)
        self.t["g_delete"].append(c.seconds)
        self.t["g_total"].append(s.seconds + a.seconds + b.seconds + c.seconds)

    def gnu_tree(self):
        fresh_copy(self.template, self.work)
        a = must(run_timed(["cp", "-r", "--preserve=timestamps", self.src + "/.", self.dst]),
                 "cp -r")
        b = must(run_timed(["sync"]), "sync")
        # The state Warolin deletes in: every file copied and flushed.
        c = must(run_timed(["rm", "-rf", "--", self.src]), "rm -rf")
        if self.first("r_copy"):
            verify_moved(self.report, self.plan, self.src, self.dst,
                         f"{self.label}, cp -r and rm -rf")
        self.t["r_copy"].append(a.seconds + b.seconds)
        self.t["r_delete"].append(c.seconds)

    def rsync_tree(self):
        fresh_copy(self.template, self.work)
        a = must(run_timed([self.rsync, "-a", self.src + "/", self.dst + "/"]), "rsync -a")
        b = must(run_timed(["sync"]), "sync")
        if self.first("s_copy"):
            verify_copied(self.report, self.plan, self.src, self.dst, f"{self.label}, rsync -a")
        self.t["s_copy"].append(a.seconds + b.seconds)

    def run(self):
        steps = [self.warolin, self.gnu_parents]
        if self.whole_tree:
            steps.append(self.gnu_tree)
            if self.rsync:
                steps.append(self.rsync_tree)
        run_rounds(steps, self.args.reps)
        if self.whole_tree:
            self.compare_whole_tree()
        else:
            self.compare_list()
        t = self.t
        self.report.ratio(f"whole run -A, {self.label}", None, t["w_total"], t["g_total"],
                          "find+cp+sync+rm", "no goal: the whole process against the four tools")
        self.count_calls()
        shutil.rmtree(self.work)
        shutil.rmtree(self.template)

    def count_calls(self):
        """The system calls per copied file of each side, counted once after
        the timed runs: Warolin's whole run less a reading of the same trees,
        against cp and rm of the same files."""
        report, n = self.report, len(self.selected)
        if not syscalls.available():
            report.notes.add("strace: not installed, no system calls counted")
            return
        fresh_copy(self.template, self.work)
        reading = syscalls.count([[self.args.cli, "-q", self.src, self.dst]])
        whole = syscalls.count([[self.args.cli, "-q", "-A", self.src, self.dst]])
        ours = syscalls.minus(whole, reading)
        fresh_copy(self.template, self.work)
        if self.whole_tree:
            peer_name = "cp -r + rm -rf"
            peer = syscalls.count([["cp", "-r", "--preserve=timestamps", self.src + "/.", self.dst],
                                   ["rm", "-rf", "--", self.src]])
        else:
            peer_name = "cp --parents + rm"
            peer = syscalls.count(
                [["xargs", "-0", "-a", self.lst, "cp", "-r", "--parents",
                  "--preserve=timestamps", "-t", self.dst, "--"],
                 ["xargs", "-0", "-a", self.lst, "rm", "-f", "--"]], cwd=self.src)
        line = (f"{'calls per file, ' + self.label:<26} Warolin copy + delete "
                f"{syscalls.describe(ours, n)}")
        print(line, flush=True)
        print(f"{INDENT}whole run -A {syscalls.per_file(whole, n):.1f}, its reading "
              f"{syscalls.per_file(reading, n):.1f}; {peer_name} "
              f"{syscalls.describe(peer, n)}", flush=True)
        report.rows.append(line)
        calls = syscalls.per_file(ours, n)
        goal = ""
        if self.calls_goal:
            goal = f"≤ {CALLS_GOAL}: {'met' if calls <= CALLS_GOAL else 'missed'}"
        report.table.append((f"System calls per file, copy + delete, {self.label}",
                             f"{calls:.1f}", f"{peer_name} {syscalls.per_file(peer, n):.1f}", goal))

    def compare_whole_tree(self):
        """Every file of the source is selected, so cp -r of the source
        copies exactly the listed files into the same places: the goals count
        against cp -r and rm -rf."""
        t, label, report, reps = self.t, self.label, self.report, self.args.reps
        n = len(self.selected)
        r = report.ratio(f"copy, {label}", "copy", t["w_copy"], t["r_copy"], "cp -r + sync",
                         f"{n} files; median of {reps}; {per_round(t['w_copy'], t['r_copy'])}")
        peers = [f"cp -r + sync {fmt_ms(median(t['r_copy']), unit=False)} ({r:.2f})"]
        if self.rsync:
            s = report.ratio(f"copy, {label}", None, t["w_copy"], t["s_copy"], "rsync -a + sync",
                             f"no goal; {per_round(t['w_copy'], t['s_copy'])}")
            peers.append(f"rsync -a + sync {fmt_ms(median(t['s_copy']), unit=False)} ({s:.2f})")
        elif "rsync" not in report.printed_notes:
            print("rsync: not installed, left out of the copy comparisons", flush=True)
            report.printed_notes.add("rsync")
        report.ratio(f"copy, {label}", None, t["w_copy"], t["g_copy"], "cp --parents + sync",
                     "no goal: cp given the same list, one file at a time")
        report.table.append((f"Copy {label} (+ flush)", fmt_ms(median(t["w_copy"])),
                             ", ".join(peers), goal_cell("copy", r) + " vs cp -r"))
        d = report.ratio(f"delete, {label}", "delete", t["w_delete"], t["r_delete"], "rm -rf",
                         f"{n} files (rm -rf removes the directories too); "
                         f"median of {reps}; {per_round(t['w_delete'], t['r_delete'])}")
        g = report.ratio(f"delete, {label}", None, t["w_delete"], t["g_delete"], "rm",
                         "no goal: xargs rm -f of the same list")
        report.table.append((f"Delete {label}", fmt_ms(median(t["w_delete"])),
                             f"rm -rf {fmt_ms(median(t['r_delete']), unit=False)} ({d:.2f}), "
                             f"xargs rm {fmt_ms(median(t['g_delete']), unit=False)} ({g:.2f})",
                             goal_cell("delete", d) + " vs rm -rf"))

    def compare_list(self):
        """Only some files are selected: the goals count against cp --parents
        and rm given the same list."""
        t, label, report, reps = self.t, self.label, self.report, self.args.reps
        n = len(self.selected)
        r = report.ratio(f"copy, {label}", "copy", t["w_copy"], t["g_copy"], "cp --parents + sync",
                         f"{n} files; median of {reps}; {per_round(t['w_copy'], t['g_copy'])}")
        report.table.append((f"Copy {label} (+ flush)", fmt_ms(median(t["w_copy"])),
                             f"cp --parents + sync {fmt_ms(median(t['g_copy']), unit=False)} "
                             f"({r:.2f})", goal_cell("copy", r)))
        d = report.ratio(f"delete, {label}", "delete", t["w_delete"], t["g_delete"],
                         "rm", f"{n} files; median of {reps}")
        report.table.append((f"Delete {label}", fmt_ms(median(t["w_delete"])),
                             f"xargs rm {fmt_ms(median(t['g_delete']), unit=False)} ({d:.2f})",
                             goal_cell("delete", d)))


def bench_copy(args, report, base, label, plan, calls_goal=False):
    """The copy step and the deletion of one whole run (-A), against cp and
    rm of the same files on the same fresh trees; `calls_goal`: whether the
    calls per file count against the goal (many small files, not a few
    large ones)."""
    CopyBench(args, report, base, label, plan, calls_goal).run()
