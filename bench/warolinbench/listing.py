"""The readings: `reading` (a tree pair), `flat` (one large directory) and
`deep` (a chain of directories), Warolin's reading against find, bfs and fd."""

import os
import resource
import subprocess

from .checks import check_listing, read_found, read_report
from .peers import listing_peers
from .report import GOALS, INDENT, MEMORY_GOAL
from .timing import (children_cpu, fmt_mib, fmt_ms, log, median, must, peak_rss, run_rounds,
                     run_timed)
from .trees import ensure_trees, plan_chain, plan_trees, write_chain, write_trees

# The usual soft limit of open descriptors; the deep tree is read under it.
USUAL_NOFILE = 1024


class DescriptorLimit:
    """A soft limit of open descriptors that every program of a section runs
    under, set in the child before the program starts (a preexec function).
    `value` is None where no limit was asked for, where the hard limit is
    below it, or after the section gave it up."""

    def __init__(self, nofile):
        self.value = None
        if nofile:
            _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            if hard == resource.RLIM_INFINITY or hard >= nofile:
                self.value = nofile

    def __call__(self):
        if self.value:
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (self.value, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))


class Listing:
    """One reading section: its trees, its peers and what was measured."""

    def __init__(self, args, report, base, section, title, plan, nofile):
        self.args, self.report, self.base = args, report, base
        self.section, self.title, self.plan = section, title, plan
        self.limit = DescriptorLimit(nofile)
        self.src = self.dst = None
        self.peers = []
        self.out_path = os.path.join(base, "report.txt")
        self.err_path = os.path.join(base, "stderr.txt")
        self.rss_path = os.path.join(base, "rss.txt")
        # The peak RSS of each side comes from /usr/bin/time: a child of this
        # large Python process would inherit its size in ru_maxrss until it
        # execs.
        self.measure = (["/usr/bin/time", "-f", "%M", "-o", self.rss_path]
                        if os.path.exists("/usr/bin/time") else [])

    def run(self, key, write):
        self.src, self.dst = ensure_trees(self.base, key, write)
        self.peers = listing_peers(self.src, self.dst, self.report.notes)
        self.report.print_notes()

        # Warm the cache with one run of each side, check that every side
        # selects the same files, and take the peak RSS of each.
        first = self.first_run()
        if first is None:
            return None
        must(first, f"warolin-cli ({self.title})")
        peak = peak_rss(self.rss_path) if self.measure else None
        lists, counters = read_report(self.out_path)
        listed = counters.get("Zu kopierende Dateien", 0)
        peer_peak, found = self.first_peer_runs()
        if self.args.check:
            check_listing(self.report, self.title, self.plan, lists, self.peers, found)

        ours, theirs = self.timed_rounds()
        memory, per_file = self.memory_line(peak, listed, peer_peak)
        ratios, goal_peer = self.compare(ours, theirs)
        print(INDENT + memory, flush=True)
        if self.limit.value:
            print(INDENT + f"every program under a limit of {self.limit.value} open descriptors",
                  flush=True)
        self.add_table_row(ours, theirs, ratios, goal_peer)
        if peak is not None:
            self.add_memory_row(peak, per_file, listed, peer_peak)
        self.cpu_line()
        return self.plan

    def warolin(self, measured=False, **kwargs):
        """Runs warolin-cli SRC DST, under /usr/bin/time where `measured`."""
        cmd = (self.measure if measured else []) + [self.args.cli, self.src, self.dst]
        return run_timed(cmd, env=self.args.warolin_env, **kwargs)

    def first_run(self):
        """Warolin's first, untimed run, its report in out_path. Where it fails
        under the limit of descriptors, says so and how the peers fare, and
        runs it again at the inherited limit if that is higher; None where it
        is not, and the section ends."""
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            first = self.warolin(measured=True, stdout=out, stderr=err, preexec=self.limit)
        if first.status == 0 or not self.limit.value:
            return first
        self.report_limit_failure(first)
        if resource.getrlimit(resource.RLIMIT_NOFILE)[0] <= self.limit.value:
            return None
        self.limit.value = None
        print(f"{self.title}: comparing at the inherited limit of "
              f"{resource.getrlimit(resource.RLIMIT_NOFILE)[0]} instead", flush=True)
        with open(self.out_path, "wb") as out:
            return self.warolin(measured=True, stdout=out)

    def report_limit_failure(self, first):
        """Prints Warolin's message after it failed under the limit, and
        whether the peers manage under the same limit."""
        limit = self.limit.value
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            why = f.read().strip().splitlines()
        why = why[-1] if why else "no message"
        print(f"{self.title}: warolin-cli ended with status {first.status} under a limit of "
              f"{limit} open descriptors: {why}", flush=True)
        if self.args.check:
            self.report.check(False, f"warolin-cli reads {self.title} under a limit of {limit} "
                              "open descriptors")
        outcome = []
        for peer in self.peers:
            a = run_timed(peer.select, preexec=self.limit)
            b = run_timed(peer.dirs, preexec=self.limit)
            ok = a.status == 0 and b.status == 0
            outcome.append(f"{peer.name} " + ("finishes" if ok else
                                              f"fails (status {a.status or b.status})"))
        print(INDENT + "under the same limit: " + ", ".join(outcome), flush=True)
        self.report.table.append((f"{self.title}, {limit} descriptors", "fails: " + why,
                                  ", ".join(outcome), ""))

    def first_peer_runs(self):
        """One untimed run of each peer: its peak RSS (the larger of its two
        commands) and the files it selected, relative to the source."""
        peer_peak = {}
        found = {}
        for peer in self.peers:
            sel_out = os.path.join(self.base, f"{peer.name}.txt")
            with open(sel_out, "wb") as out:
                must(run_timed(self.measure + peer.select, stdout=out, preexec=self.limit),
                     peer.name)
            rss = peak_rss(self.rss_path) if self.measure else None
            must(run_timed(self.measure + peer.dirs, stdout=subprocess.DEVNULL,
                           preexec=self.limit), peer.name)
            if self.measure:
                peer_peak[peer.name] = max(rss, peak_rss(self.rss_path))
            found[peer.name] = read_found(sel_out, self.src)
        return peer_peak, found

    def timed_rounds(self):
        """Warolin's times and each peer's (its two commands added), round by
        round in rotating order; the processor time (user and system) of
        every run goes to self.cpu."""
        ours = []
        theirs = {peer.name: [] for peer in self.peers}
        self.cpu = {"Warolin": [], **{peer.name: [] for peer in self.peers}}

        def warolin():
            before = children_cpu()
            r = must(self.warolin(preexec=self.limit), f"warolin-cli ({self.title})")
            self.cpu["Warolin"].append(children_cpu() - before)
            ours.append(r.seconds)

        def peer_step(peer):
            def step():
                before = children_cpu()
                a = must(run_timed(peer.select, preexec=self.limit), peer.name)
                b = must(run_timed(peer.dirs, preexec=self.limit), peer.name)
                self.cpu[peer.name].append(children_cpu() - before)
                theirs[peer.name].append(a.seconds + b.seconds)
            return step

        run_rounds([warolin] + [peer_step(p) for p in self.peers], self.args.reps)
        return ours, theirs

    def cpu_line(self):
        """The processor time of each side (median), against find's, in a
        line and a row of the summary."""
        cpu = {name: median(times) for name, times in self.cpu.items()}
        ref = "find" if "find" in cpu else next((n for n in cpu if n != "Warolin"), None)
        ratio = cpu["Warolin"] / cpu[ref] if ref and cpu[ref] > 0 else float("nan")
        peers = ", ".join(f"{n} {fmt_ms(v, unit=False)}" for n, v in cpu.items() if n != "Warolin")
        print(INDENT + f"processor time (user + system, median): Warolin "
              f"{fmt_ms(cpu['Warolin'])}; {peers}"
              + (f"; {ratio:.2f} of {ref}'s" if ref else ""), flush=True)
        goal = ""
        if self.section == "reading" and ref == "find":
            goal = f"≤ 1.00 of find's: {'met' if ratio <= 1.0 else 'missed'}"
        title = self.title
        self.report.table.append((f"Processor time, {title[0].lower() + title[1:]}",
                                  fmt_ms(cpu["Warolin"]),
                                  ", ".join(f"{n} {fmt_ms(v, unit=False)} "
                                            f"({cpu['Warolin'] / v:.2f})" if v > 0 else n
                                            for n, v in cpu.items() if n != "Warolin"), goal))

    def memory_line(self, peak, listed, peer_peak):
        """The line on peak memory, and Warolin's bytes per listed file."""
        if peak is None:
            return "peak RSS not measured (no /usr/bin/time)", None
        per_file = peak / max(listed, 1)
        memory = (f"peak RSS {fmt_mib(peak)} = {per_file:,.0f} B per listed file "
                  f"({listed} listed of {len(self.plan.files)} candidates)")
        if peer_peak:
            memory += "; " + ", ".join(f"{n} {fmt_mib(v)}" for n, v in peer_peak.items())
        return memory, per_file

    def compare(self, ours, theirs):
        """Prints the ratio against every peer and the verdict of the
        section's goal; the ratios, and the peer the goal counts against."""
        ratios = {}
        for peer in self.peers:
            t = theirs[peer.name]
            rounds = [o / p for o, p in zip(ours, t)]
            ratios[peer.name] = self.report.ratio(
                self.title, None, ours, t, f"{peer.name} + {peer.name} -type d",
                f"per round {' '.join(f'{r:.2f}' for r in rounds)}; "
                f"median of the rounds {median(rounds):.2f}")
        # The goal of the reading counts against the fastest peer.
        best = min(self.peers, key=lambda p: median(theirs[p.name]))
        goal_peer = best if self.section == "reading" else self.peers[0]
        goal = GOALS.get(self.section)
        if goal is not None:
            r = ratios[goal_peer.name]
            verdict = f"{r:.2f} vs {goal_peer.name}: " + ("met" if r <= goal else "MISSED")
            against = "the fastest peer" if self.section == "reading" else goal_peer.name
            print(INDENT + f"goal <= {goal:.2f} against {against}: {verdict}", flush=True)
        return ratios, goal_peer

    def add_table_row(self, ours, theirs, ratios, goal_peer):
        goal = GOALS.get(self.section)
        cell = ""
        if goal is not None:
            against = "the fastest" if self.section == "reading" else goal_peer.name
            cell = (f"≤ {goal:.2f} vs {against}: "
                    f"{'met' if ratios[goal_peer.name] <= goal else 'missed'}")
        limit = self.limit.value
        self.report.table.append((
            self.title + (f", {limit} descriptors" if limit else ""),
            fmt_ms(median(ours)),
            ", ".join(f"{p.name} {fmt_ms(median(theirs[p.name]), unit=False)} "
                      f"({ratios[p.name]:.2f})" for p in self.peers),
            cell))

    def add_memory_row(self, peak, per_file, listed, peer_peak):
        # The goal holds for the large reading tree; smaller trees show the
        # fixed part of the footprint.
        goal = ""
        if self.section == "reading":
            goal = f"≤ {MEMORY_GOAL} B at 1M files"
            if len(self.plan.files) >= 1_000_000:
                goal += ": " + ("met" if per_file <= MEMORY_GOAL else "missed")
        title = self.title
        self.report.table.append((
            f"Peak memory, {title[0].lower() + title[1:]} ({listed:,} listed)",
            f"{fmt_mib(peak)} = {per_file:,.0f} B per listed file",
            ", ".join(f"{n} {fmt_mib(v)}" for n, v in peer_peak.items()), goal))


def bench_listing(args, report, base, section, title, plan, key, write, nofile=None):
    """Warolin's reading (`warolin-cli SRC DST`, the report to /dev/null)
    against find, bfs and fd selecting the same files in the source and
    listing the target's directories, round by round in rotating order.
    `nofile`: a soft limit of open descriptors for every program."""
    return Listing(args, report, base, section, title, plan, nofile).run(key, write)


def bench_reading(args, report, base):
    files, dirs = (1_000_000, 50_000) if args.large else (200_000, 10_000)
    n_files = int(files * args.scale)
    n_dirs = max(int(dirs * args.scale), 10)
    log(f"reading: planning {n_files} files in {n_dirs} directories")
    plan = plan_trees(1, n_dirs, n_files, (0, 512))
    return bench_listing(args, report, base, "reading",
                         f"Reading {n_files:,} files / {n_dirs:,} dirs", plan,
                         {"files": n_files, "dirs": n_dirs, "seed": 1},
                         lambda: write_trees(base, plan))


def bench_flat(args, report, base):
    """One directory of 300,000 entries (and an almost empty target)."""
    n_files = max(int(300_000 * args.scale), 20)
    log(f"flat: planning {n_files} files in one directory")
    plan = plan_trees(5, 0, n_files, (0, 512))
    return bench_listing(args, report, base, "flat", f"{n_files:,} files in one directory",
                         plan, {"files": n_files, "dirs": 0, "seed": 5},
                         lambda: write_trees(base, plan))


def bench_deep(args, report, base):
    """A chain of directories `depth` deep with files on every level, read by
    every side under the usual limit of 1024 open descriptors."""
    depth = args.depth or (2000 if args.scale >= 0.1 else max(int(2000 * args.scale), 20))
    n_files = max(int(10_000 * args.scale), 20)
    log(f"deep: planning a chain {depth} deep with {n_files} files")
    plan = plan_chain(6, depth, n_files)
    return bench_listing(args, report, base, "deep", f"Depth {depth:,}, {n_files:,} files",
                         plan, {"files": n_files, "depth": depth, "seed": 6},
                         lambda: write_chain(base, plan), nofile=USUAL_NOFILE)
