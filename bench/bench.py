#!/usr/bin/env python3
"""Warolin's benchmark: builds synthetic trees and times Warolin against the
GNU tools doing the same work on the same trees, in one run, interleaved.

See bench/README.md for the method. Run it through bench/run.sh.
"""

import argparse
import json
import os
import random
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

DAY = 86400
MIN_DAYS = 365
MAX_DAYS = 730
SPREAD_DAYS = 3 * 365
# Generated ages keep this distance from both bounds of the window, so that
# Warolin (local days, mtime floored to 2 s) and find (-newermt, seconds) pick
# exactly the same files even when a tree is reused for a while.
MARGIN_DAYS = 2
MAX_DEPTH = 8

DIR_WORDS = ["Projekte", "Ablage", "Rechnungen", "Übersicht", "Bilder", "Korrespondenz",
             "Müller GmbH", "Straßenbau", "alt", "Entwürfe", "Protokolle", "Kunden", "Ärzte",
             "Öffentlich", "Verträge", "daten", "Archiv alt", "Büro", "Angebote", "FOTOS"]
FILE_STEMS = ["Brief an Müller", "Rechnung", "Foto", "notiz", "Angebot Größe", "Protokoll",
              "Übersicht", "Vertrag", "Scan", "Tabelle", "ÄNDERUNGEN", "readme", "Zeichnung"]
EXTENSIONS = [".doc", ".pdf", ".JPG", ".txt", ".xlsx", "", ".odt", ".tar.gz"]

# Ratios: Warolin's median over the peer's. The reading counts against the
# fastest of find, bfs and fd; "memory" is in bytes of peak RSS per listed file.
GOALS = {"reading": 0.75, "flat": 1.0, "copy": 0.9, "delete": 0.7, "windows": 1.15}
MEMORY_GOAL = 200

# The usual soft limit of open descriptors; the deep tree is read under it.
USUAL_NOFILE = 1024


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# --- Trees -------------------------------------------------------------------

class Plan:
    """A tree pair as planned: source directories and files, target directories."""

    def __init__(self):
        self.dirs = []          # source subdirectories, relative, parents first
        self.files = []         # (relative path, mtime in s, size)
        self.target_dirs = []   # target subdirectories, relative, parents first
        self.target_files = []  # (relative path, mtime, size)
        self.created = 0.0      # the "now" the ages count from

    def selected(self):
        """Relative paths of the files inside the window of ages, as of now."""
        now = time.time()
        lower, upper = now - MAX_DAYS * DAY, now - MIN_DAYS * DAY
        return [f[0] for f in self.files if lower < f[1] <= upper]

    def missing_dirs(self):
        have = set(self.target_dirs)
        return [d for d in self.dirs if d not in have]


def random_age(rng, inside):
    """An age in seconds over three years, never near a bound; `inside` forces
    the age into (or out of) the window of ages when it is not None."""
    while True:
        if inside is None:
            days = rng.uniform(0, SPREAD_DAYS)
        elif inside:
            days = rng.uniform(MIN_DAYS, MAX_DAYS)
        else:
            days = rng.choice([rng.uniform(0, MIN_DAYS), rng.uniform(MAX_DAYS, SPREAD_DAYS)])
        if abs(days - MIN_DAYS) > MARGIN_DAYS and abs(days - MAX_DAYS) > MARGIN_DAYS:
            return days * DAY


def plan_trees(seed, ndirs, nfiles, sizes, inside_fraction=None, large=None):
    """Plans a source tree of `ndirs` directories at random depths up to
    MAX_DEPTH and `nfiles` files spread over them and the root, and a target
    tree holding about half of the source directories (with their parents)
    and two archived files in each. `sizes` is (smallest, largest) in bytes.
    `inside_fraction` is the share of files inside the window of ages (None:
    ages spread evenly over three years). `large` overrides the file count
    with that many files of sizes[1] bytes, all inside the window."""
    rng = random.Random(seed)
    plan = Plan()
    plan.created = time.time()
    depth = {"": 0}
    all_dirs = [""]
    for i in range(ndirs):
        while True:
            parent = all_dirs[rng.randrange(len(all_dirs))]
            if depth[parent] < MAX_DEPTH:
                break
        name = f"{rng.choice(DIR_WORDS)} {i}"
        path = f"{parent}/{name}" if parent else name
        depth[path] = depth[parent] + 1
        all_dirs.append(path)
    plan.dirs = all_dirs[1:]

    count = large if large else nfiles
    for j in range(count):
        where = all_dirs[rng.randrange(len(all_dirs))]
        name = f"{rng.choice(FILE_STEMS)} {j}{rng.choice(EXTENSIONS)}"
        rel = f"{where}/{name}" if where else name
        if large:
            inside = True
        elif inside_fraction is None:
            inside = None
        else:
            inside = rng.random() < inside_fraction
        mtime = int(plan.created - random_age(rng, inside))
        size = sizes[1] if large else rng.randint(sizes[0], sizes[1])
        plan.files.append((rel, mtime, size))

    # Half of the directories, each with its parents.
    wanted = len(plan.dirs) // 2
    chosen = set()
    order = list(plan.dirs)
    rng.shuffle(order)
    for d in order:
        if len(chosen) >= wanted:
            break
        while d and d not in chosen:
            chosen.add(d)
            d = d.rpartition("/")[0]
    plan.target_dirs = [d for d in plan.dirs if d in chosen]
    k = 0
    for d in [""] + plan.target_dirs:
        for _ in range(2):
            rel = f"{d}/Archiv {k}.dat" if d else f"Archiv {k}.dat"
            plan.target_files.append((rel, int(plan.created - 1500 * DAY), 256))
            k += 1
    return plan


_BLOB = None


def blob(size):
    global _BLOB
    if _BLOB is None or len(_BLOB) < size:
        _BLOB = random.Random(7).randbytes(max(size, 1 << 20))
    return _BLOB


def write_files(root, dirs, files):
    os.makedirs(root, exist_ok=True)
    for d in dirs:
        os.mkdir(os.path.join(root, d))
    chunk = 1 << 22
    for rel, mtime, size in files:
        fd = os.open(os.path.join(root, rel), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            data = blob(min(size, chunk))
            left = size
            while left > 0:
                n = os.write(fd, memoryview(data)[:min(left, len(data))])
                left -= n
            os.utime(fd, (mtime, mtime))
        finally:
            os.close(fd)


def write_trees(base, plan):
    src, dst = os.path.join(base, "src"), os.path.join(base, "dst")
    write_files(src, plan.dirs, plan.files)
    write_files(dst, plan.target_dirs, plan.target_files)
    return src, dst


def plan_chain(seed, depth, nfiles):
    """A chain of `depth` nested directories with `nfiles` files spread evenly
    over its levels (the root included), ages over three years; the target
    holds the upper half of the chain and two archived files. Names are one
    or a few characters, so that the deepest paths stay below PATH_MAX."""
    rng = random.Random(seed)
    plan = Plan()
    plan.created = time.time()
    levels = [""]
    for _ in range(depth):
        levels.append(levels[-1] + "/d" if levels[-1] else "d")
    plan.dirs = levels[1:]
    for j in range(nfiles):
        where = levels[j * (depth + 1) // nfiles]
        name = f"n{j}"
        plan.files.append((f"{where}/{name}" if where else name,
                           int(plan.created - random_age(rng, None)), rng.randint(0, 64)))
    plan.target_dirs = plan.dirs[:depth // 2]
    plan.target_files = [(f"Archiv {k}.dat", int(plan.created - 1500 * DAY), 256)
                         for k in range(2)]
    return plan


def write_chain_side(root, dirs, files):
    """Writes a chain of directories (each the only subdirectory of the one
    before) and its files relative to open directories: the whole paths may
    be longer than PATH_MAX."""
    by_dir = {}
    for rel, mtime, size in files:
        by_dir.setdefault(rel.rpartition("/")[0], []).append((rel.rpartition("/")[2], mtime, size))
    os.makedirs(root, exist_ok=True)
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for level, path in enumerate([""] + dirs):
            if level:
                os.mkdir(path.rpartition("/")[2], dir_fd=fd)
                inner = os.open(path.rpartition("/")[2], os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            for name, mtime, size in by_dir.get(path, []):
                f = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=fd)
                try:
                    os.write(f, blob(size)[:size])
                    os.utime(f, (mtime, mtime))
                finally:
                    os.close(f)
    finally:
        os.close(fd)


def write_chain(base, plan):
    write_chain_side(os.path.join(base, "src"), plan.dirs, plan.files)
    write_chain_side(os.path.join(base, "dst"), plan.target_dirs, plan.target_files)


def remove_tree(path):
    """rm -rf: Python's own removal recurses once per level and gives up on
    the deep chain."""
    subprocess.run(["rm", "-rf", "--", path], check=True)


def fresh_copy(template, work):
    """Replaces `work` by a copy of `template` (times kept), flushed to disk and
    in the page cache, so that every timed run starts from the same state."""
    if os.path.exists(work):
        shutil.rmtree(work)
    subprocess.run(["cp", "-a", template, work], check=True)
    subprocess.run(["sync"], check=True)


# --- Running and timing --------------------------------------------------------

class Run:
    def __init__(self, seconds, status):
        self.seconds = seconds
        self.status = status


# Where the timed programs start unless told otherwise: a directory of the
# benchmark's own, so that a directory parameter that cannot be reached never
# leaves a program working on the caller's current directory.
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


def median(values):
    return statistics.median(values) if values else float("nan")


def fmt_s(seconds):
    return f"{seconds * 1000:9.1f} ms"


def fmt_ms(seconds, unit=True):
    """A time for the table: whole milliseconds, thousands separated."""
    ms = seconds * 1000
    text = f"{ms:,.0f}" if ms >= 10 else f"{ms:.1f}"
    return text + (" ms" if unit else "")


class Report:
    def __init__(self, verbose=False):
        self.verbose = verbose
        self.rows = []
        self.failures = []
        self.table = []            # (work, Warolin, peers, goal) for the summary
        self.notes = set()         # peers left out, for the summary
        self.printed_notes = set()

    def ratio(self, name, goal_key, ours, peer, peer_name, extra=""):
        """`ours` and `peer` are the lists of times; the ratio is of their medians."""
        if self.verbose:
            print(f"  {name}: Warolin {' '.join(f'{x * 1000:.0f}' for x in ours)} ms; "
                  f"{peer_name} {' '.join(f'{x * 1000:.0f}' for x in peer)} ms", flush=True)
        best = min(ours) / min(peer) if ours and peer and min(peer) > 0 else float("nan")
        ours, peer = median(ours), median(peer)
        ratio = ours / peer if peer > 0 else float("nan")
        extra = f"best of each {best:.2f}" + (f"; {extra}" if extra else "")
        goal = GOALS.get(goal_key)
        verdict = ""
        if goal is not None:
            verdict = "goal met" if ratio <= goal else "GOAL MISSED"
            verdict = f"(goal <= {goal:.2f}: {verdict})"
        line = (f"{name:<26} Warolin {fmt_s(ours)}  {peer_name:<22} {fmt_s(peer)}"
                f"  ratio {ratio:5.2f} {verdict}")
        print(line, flush=True)
        if extra:
            print(" " * 27 + extra, flush=True)
        self.rows.append(line if not extra else line + "\n" + " " * 27 + extra)
        return ratio

    def markdown(self):
        """The summary as a markdown table, ready for the README."""
        lines = ["| Work | Warolin | Peers (median in ms, ratio) | Goal |", "|---|---|---|---|"]
        for row in self.table:
            lines.append("| " + " | ".join(cell.replace("|", "\\|") for cell in row) + " |")
        return "\n".join(lines)

    def check(self, ok, what):
        if not ok:
            self.failures.append(what)
            print(f"CHECK FAILED: {what}", flush=True)


# --- Report parsing ------------------------------------------------------------

def parse_report(text):
    """The three lists and the counters from warolin-cli's report."""
    lists, counters, current = {}, {}, None
    for line in text.splitlines():
        if line.startswith("  ") and current is not None:
            lists[current].append(line[2:])
            continue
        key, _, value = line.partition(": ")
        if key in ("Fehlende Verzeichnisse", "Zu kopierende Dateien", "Zu löschende Dateien"):
            current = key
            lists[key] = []
            counters[key] = int(value)
        else:
            current = None
            counters[key] = value
    return lists, counters


def window_bounds():
    """The bounds of the window of ages in seconds since the epoch, as of now:
    a file is selected when lower < mtime <= upper."""
    now = time.time()
    return int(now - MAX_DAYS * DAY), int(now - MIN_DAYS * DAY)


def find_selection(src, bounds=None):
    lower, upper = bounds or window_bounds()
    return ["find", src, "-type", "f", "-newermt", f"@{lower}", "!", "-newermt", f"@{upper}"]


def fd_program():
    """fd's executable: "fdfind" on Debian, "fd" elsewhere (when it is fd)."""
    path = shutil.which("fdfind")
    if path:
        return path
    path = shutil.which("fd")
    if path:
        try:
            out = subprocess.run([path, "--version"], capture_output=True, text=True).stdout
        except OSError:
            return None
        if out.startswith("fd "):
            return path
    return None


class Peer:
    """A program that lists the same selection as Warolin's reading: `select`
    prints the selected files of the source, one path a line; `dirs` lists
    the target's directories, which Warolin reads as well."""

    def __init__(self, name, select, dirs):
        self.name = name
        self.select = select
        self.dirs = dirs


def listing_peers(src, dst, missing_notes):
    """find, bfs and fd, each selecting the files inside the window of ages
    in the source and listing the directories of the target; a peer that is
    not installed is left out with a note."""
    bounds = window_bounds()
    lower, upper = bounds
    peers = [Peer("find", find_selection(src, bounds), ["find", dst, "-type", "d"])]
    bfs = shutil.which("bfs")
    if bfs:
        iso = lambda t: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
        peers.append(Peer("bfs", [bfs, src, "-type", "f", "-newermt", iso(lower),
                                  "!", "-newermt", iso(upper)],
                          [bfs, dst, "-type", "d"]))
    else:
        missing_notes.add("bfs: not installed, left out of the reading comparisons")
    fd = fd_program()
    if fd:
        # fd takes local times to the second; -u: no ignore files, hidden
        # names too (the trees have none), so it walks what find walks.
        local = lambda t: time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t))
        peers.append(Peer("fd", [fd, "-u", "-t", "f", "--changed-within", local(lower),
                                 "--changed-before", local(upper), "--search-path", src],
                          [fd, "-u", "-t", "d", "--search-path", dst]))
    else:
        missing_notes.add("fd: not installed (Debian: fd-find), left out of the reading comparisons")
    return peers


def ensure_trees(base, key, write):
    """Writes a tree pair into `base` by calling write(), unless `base`
    already holds the pair planned under `key`, written less than 12 hours
    ago (the ages must stay away from the bounds of the window)."""
    src, dst = os.path.join(base, "src"), os.path.join(base, "dst")
    stamp_path = os.path.join(base, "plan.json")
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            old = json.load(f)
        if (old.get("key") == key and time.time() - old.get("created", 0) < DAY / 2
                and os.path.isdir(src) and os.path.isdir(dst)):
            log("reusing the trees in", base)
            return src, dst
        os.unlink(stamp_path)
    for d in (src, dst):
        if os.path.lexists(d):
            remove_tree(d)
    log("writing the trees to", base)
    t = time.perf_counter()
    os.makedirs(base, exist_ok=True)
    write()
    subprocess.run(["sync"], check=True)
    with open(stamp_path, "w") as f:
        json.dump({"key": key, "created": time.time()}, f)
    log(f"trees written in {time.perf_counter() - t:.1f} s")
    return src, dst


def peak_rss(path):
    with open(path) as f:
        return int(f.read().split()[-1]) * 1024


def fmt_mib(size):
    return f"{size / 2**20:,.1f} MiB"


def bench_listing(args, report, base, section, title, plan, key, write, nofile=None):
    """Warolin's reading (`warolin-cli SRC DST`, the report to /dev/null)
    against find, bfs and fd selecting the same files in the source and
    listing the target's directories, round by round in rotating order.
    `nofile`: a soft limit of open descriptors for every program."""
    src, dst = ensure_trees(base, key, write)
    limit = None
    if nofile:
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard == resource.RLIM_INFINITY or hard >= nofile:
            limit = nofile

    def limited():
        if limit:
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (limit, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))

    peers = listing_peers(src, dst, report.notes)
    for note in sorted(report.notes):
        if note not in report.printed_notes:
            print(note, flush=True)
            report.printed_notes.add(note)

    # Warm the cache with one run of each side, check that every side selects
    # the same files, and take the peak RSS of each (from /usr/bin/time: a
    # child of this large Python process would inherit its size in ru_maxrss
    # until it execs).
    out_path = os.path.join(base, "report.txt")
    err_path = os.path.join(base, "stderr.txt")
    rss_path = os.path.join(base, "rss.txt")
    measure = (["/usr/bin/time", "-f", "%M", "-o", rss_path]
               if os.path.exists("/usr/bin/time") else [])
    env = args.warolin_env
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        first = run_timed(measure + [args.cli, src, dst], stdout=out, stderr=err, env=env,
                          preexec=limited)
    if first.status != 0 and limit:
        with open(err_path, encoding="utf-8", errors="replace") as f:
            why = f.read().strip().splitlines()
        why = why[-1] if why else "no message"
        print(f"{title}: warolin-cli ended with status {first.status} under a limit of "
              f"{limit} open descriptors: {why}", flush=True)
        if args.check:
            report.check(False, f"warolin-cli reads {title} under a limit of {limit} "
                         "open descriptors")
        # Whether the peers manage under the same limit.
        outcome = []
        for peer in peers:
            a = run_timed(peer.select, preexec=limited)
            b = run_timed(peer.dirs, preexec=limited)
            ok = a.status == 0 and b.status == 0
            outcome.append(f"{peer.name} " + ("finishes" if ok else
                                              f"fails (status {a.status or b.status})"))
        print(" " * 27 + "under the same limit: " + ", ".join(outcome), flush=True)
        report.table.append((f"{title}, {limit} descriptors", "fails: " + why,
                             ", ".join(outcome), ""))
        if resource.getrlimit(resource.RLIMIT_NOFILE)[0] <= limit:
            return
        limit = None
        print(f"{title}: comparing at the inherited limit of "
              f"{resource.getrlimit(resource.RLIMIT_NOFILE)[0]} instead", flush=True)
        with open(out_path, "wb") as out:
            first = run_timed(measure + [args.cli, src, dst], stdout=out, env=env)
    must(first, f"warolin-cli ({title})")
    peak = peak_rss(rss_path) if measure else None
    with open(out_path, encoding="utf-8", errors="surrogateescape") as f:
        lists, counters = parse_report(f.read())
    listed = counters.get("Zu kopierende Dateien", 0)

    peer_peak = {}
    found = {}
    for peer in peers:
        sel_out = os.path.join(base, f"{peer.name}.txt")
        with open(sel_out, "wb") as out:
            must(run_timed(measure + peer.select, stdout=out, preexec=limited), peer.name)
        rss = peak_rss(rss_path) if measure else None
        must(run_timed(measure + peer.dirs, stdout=subprocess.DEVNULL, preexec=limited),
             peer.name)
        if measure:
            peer_peak[peer.name] = max(rss, peak_rss(rss_path))
        with open(sel_out, encoding="utf-8", errors="surrogateescape") as f:
            found[peer.name] = [line[len(src) + 1:] for line in f.read().splitlines()]

    if args.check:
        expected = sorted(plan.selected())
        report.check(len(expected) > 0, f"{title}: the tree has files inside the window")
        report.check(sorted(lists["Zu kopierende Dateien"]) == expected,
                     f"{title}: warolin-cli lists exactly the files inside the window")
        for peer in peers:
            report.check(sorted(found[peer.name]) == expected,
                         f"{title}: {peer.name} selects exactly the files inside the window")
        report.check(lists["Zu löschende Dateien"] == lists["Zu kopierende Dateien"],
                     f"{title}: the deletion list equals the copy list")
        planned_missing = plan.missing_dirs()
        missing = lists["Fehlende Verzeichnisse"]
        report.check(sorted(missing) == sorted(planned_missing),
                     f"{title}: warolin-cli lists exactly the missing directories")
        planned_missing = set(planned_missing)
        seen = set()
        parents_first = True
        for d in missing:
            parent = d.rpartition("/")[0]
            if parent and parent in planned_missing and parent not in seen:
                parents_first = False
            seen.add(d)
        report.check(parents_first, f"{title}: missing directories come after their parents")

    ours = []
    theirs = {peer.name: [] for peer in peers}

    def warolin():
        r = must(run_timed([args.cli, src, dst], env=env, preexec=limited),
                 f"warolin-cli ({title})")
        ours.append(r.seconds)

    def peer_step(peer):
        def step():
            a = must(run_timed(peer.select, preexec=limited), peer.name)
            b = must(run_timed(peer.dirs, preexec=limited), peer.name)
            theirs[peer.name].append(a.seconds + b.seconds)
        return step

    steps = [warolin] + [peer_step(p) for p in peers]
    for i in range(args.reps):
        for step in steps[i % len(steps):] + steps[:i % len(steps)]:
            step()

    memory = "peak RSS not measured (no /usr/bin/time)"
    per_file = None
    if peak is not None:
        per_file = peak / max(listed, 1)
        memory = (f"peak RSS {fmt_mib(peak)} = {per_file:,.0f} B per listed file "
                  f"({listed} listed of {len(plan.files)} candidates)")
        if peer_peak:
            memory += "; " + ", ".join(f"{n} {fmt_mib(v)}" for n, v in peer_peak.items())
    ratios = {}
    for peer in peers:
        t = theirs[peer.name]
        rounds = [o / p for o, p in zip(ours, t)]
        ratios[peer.name] = report.ratio(
            title, None, ours, t, f"{peer.name} + {peer.name} -type d",
            f"per round {' '.join(f'{r:.2f}' for r in rounds)}; "
            f"median of the rounds {median(rounds):.2f}")
    # The goal counts against the fastest peer.
    best = min(peers, key=lambda p: median(theirs[p.name]))
    goal_peer = best if section == "reading" else peers[0]
    goal = GOALS.get(section)
    verdict = ""
    if goal is not None:
        r = ratios[goal_peer.name]
        verdict = f"{r:.2f} vs {goal_peer.name}: " + ("met" if r <= goal else "MISSED")
        print(" " * 27 + f"goal <= {goal:.2f} against "
              f"{'the fastest peer' if section == 'reading' else goal_peer.name}: {verdict}",
              flush=True)
    print(" " * 27 + memory, flush=True)
    if limit:
        print(" " * 27 + f"every program under a limit of {limit} open descriptors", flush=True)

    report.table.append((
        title + (f", {limit} descriptors" if limit else ""),
        fmt_ms(median(ours)),
        ", ".join(f"{p.name} {fmt_ms(median(theirs[p.name]), unit=False)} "
                  f"({ratios[p.name]:.2f})" for p in peers),
        f"≤ {goal:.2f} vs {'the fastest' if section == 'reading' else goal_peer.name}: "
        f"{'met' if ratios[goal_peer.name] <= goal else 'missed'}" if goal is not None else ""))
    if peak is not None:
        # The goal holds for the large reading tree; smaller trees show the
        # fixed part of the footprint.
        goal = ""
        if section == "reading":
            goal = f"≤ {MEMORY_GOAL} B at 1M files"
            if len(plan.files) >= 1_000_000:
                goal += ": " + ("met" if per_file <= MEMORY_GOAL else "missed")
        report.table.append((
            f"Peak memory, {title[0].lower() + title[1:]} ({listed:,} listed)",
            f"{fmt_mib(peak)} = {per_file:,.0f} B per listed file",
            ", ".join(f"{n} {fmt_mib(v)}" for n, v in peer_peak.items()), goal))
    return plan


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


# --- Copying and deleting ------------------------------------------------------

def read_marks(path):
    marks = {}
    with open(path) as f:
        for line in f:
            name, _, value = line.rstrip("\n").rpartition(" ")
            marks[name] = float(value)
    return marks


def gnu_list(base, files):
    """A NUL-separated list of relative paths for xargs -0."""
    path = os.path.join(base, "selected.lst")
    with open(path, "wb") as f:
        for rel in files:
            f.write(os.fsencode(rel) + b"\0")
    return path


def verify_moved(report, plan, src, dst, what):
    """After a whole run: every selected file is in the target with its
    content size and last-write time, and gone from the source."""
    moved = plan.selected()
    by_rel = {f[0]: f for f in plan.files}
    ok_target = ok_source = True
    for rel in moved:
        try:
            st = os.lstat(os.path.join(dst, rel))
            ok_target &= st.st_size == by_rel[rel][2] and int(st.st_mtime) == by_rel[rel][1]
        except OSError:
            ok_target = False
        ok_source &= not os.path.lexists(os.path.join(src, rel))
    report.check(ok_target, f"{what}: every selected file is in the target with size and time")
    report.check(ok_source, f"{what}: every selected file is gone from the source")
    kept = set(f[0] for f in plan.files) - set(moved)
    report.check(all(os.path.lexists(os.path.join(src, rel)) for rel in kept),
                 f"{what}: every other file is still in the source")


def fresh_template(base, plan):
    """Writes the planned trees afresh as the template that every timed run
    copies, and names the work directory with its source and target."""
    template = os.path.join(base, "template")
    if os.path.exists(template):
        shutil.rmtree(template)
    write_trees(template, plan)
    work = os.path.join(base, "work")
    return template, work, os.path.join(work, "src"), os.path.join(work, "dst")


def bench_copy(args, report, base, label, plan):
    """The copy step and the deletion of one whole run (-A), against cp and
    rm of the same files on the same fresh trees."""
    template, work, src, dst = fresh_template(base, plan)
    selected = plan.selected()
    whole_tree = len(selected) == len(plan.files)
    lst = gnu_list(base, selected)
    log(f"{label}: {len(selected)} files to copy, {len(plan.missing_dirs())} directories to create")

    marks_path = os.path.join(base, "marks.txt")
    t = {k: [] for k in ("w_copy", "w_delete", "w_total", "g_copy", "g_delete", "g_total",
                         "r_copy", "r_delete", "s_copy")}
    rsync = shutil.which("rsync")

    def warolin():
        fresh_copy(template, work)
        r = must(run_timed([args.phases, marks_path, src, dst, "-A"]), "warolin-cli -A")
        m = read_marks(marks_path)
        if args.check and not t["w_copy"]:
            verify_moved(report, plan, src, dst, f"{label}, Warolin")
        copy_start = m["status Erzeuge Verzeichnisse"]
        copy_end = m.get("sync_end", m.get("copy_last_end", copy_start))
        t["w_copy"].append(copy_end - copy_start)
        t["w_delete"].append(m.get("delete_last_end", copy_end) - copy_end)
        t["w_total"].append(r.seconds)

    def gnu_parents():
        fresh_copy(template, work)
        s = must(run_timed(find_selection(src) + ["-fprint0", "/dev/null"]), "find")
        a = must(run_timed(["xargs", "-0", "-a", lst, "cp", "-r", "--parents",
                            "--preserve=timestamps", "-t", dst, "--"], cwd=src), "cp")
        b = must(run_timed(["sync"]), "sync")
        c = must(run_timed(["xargs", "-0", "-a", lst, "rm", "-f", "--"], cwd=src), "rm")
        if args.check and not t["g_copy"]:
            verify_moved(report, plan, src, dst, f"{label}, cp and rm")
        t["g_copy"].append(a.seconds + b.seconds)
        t["g_delete"].append(c.seconds)
        t["g_total"].append(s.seconds + a.seconds + b.seconds + c.seconds)

    def gnu_tree():
        fresh_copy(template, work)
        a = must(run_timed(["cp", "-r", "--preserve=timestamps", src + "/.", dst]), "cp -r")
        b = must(run_timed(["sync"]), "sync")
        # The state Warolin deletes in: every file copied and flushed.
        c = must(run_timed(["rm", "-rf", "--", src]), "rm -rf")
        if args.check and not t["r_copy"]:
            verify_moved(report, plan, src, dst, f"{label}, cp -r and rm -rf")
        t["r_copy"].append(a.seconds + b.seconds)
        t["r_delete"].append(c.seconds)

    def rsync_tree():
        fresh_copy(template, work)
        a = must(run_timed([rsync, "-a", src + "/", dst + "/"]), "rsync -a")
        b = must(run_timed(["sync"]), "sync")
        if args.check and not t["s_copy"]:
            verify_copied(report, plan, src, dst, f"{label}, rsync -a")
        t["s_copy"].append(a.seconds + b.seconds)

    steps = [warolin, gnu_parents]
    if whole_tree:
        steps.append(gnu_tree)
        if rsync:
            steps.append(rsync_tree)
    for i in range(args.reps):
        for step in steps[i % len(steps):] + steps[:i % len(steps)]:
            step()

    n = len(selected)
    rounds = lambda a, b: "per round " + " ".join(f"{x / y:.2f}" for x, y in zip(a, b) if y > 0)
    goal_cell = lambda key, r: (f"≤ {GOALS[key]:.2f}: {'met' if r <= GOALS[key] else 'missed'}"
                                if key in GOALS else "")
    w_copy, w_delete = fmt_ms(median(t["w_copy"])), fmt_ms(median(t["w_delete"]))
    if whole_tree:
        # Every file of the source is selected, so cp -r of the source copies
        # exactly the listed files into the same places.
        r = report.ratio(f"copy, {label}", "copy", t["w_copy"], t["r_copy"], "cp -r + sync",
                         f"{n} files; median of {args.reps}; {rounds(t['w_copy'], t['r_copy'])}")
        peers = [f"cp -r + sync {fmt_ms(median(t['r_copy']), unit=False)} ({r:.2f})"]
        if rsync:
            s = report.ratio(f"copy, {label}", None, t["w_copy"], t["s_copy"], "rsync -a + sync",
                             f"no goal; {rounds(t['w_copy'], t['s_copy'])}")
            peers.append(f"rsync -a + sync {fmt_ms(median(t['s_copy']), unit=False)} ({s:.2f})")
        elif "rsync" not in report.printed_notes:
            print("rsync: not installed, left out of the copy comparisons", flush=True)
            report.printed_notes.add("rsync")
        report.ratio(f"copy, {label}", None, t["w_copy"], t["g_copy"], "cp --parents + sync",
                     "no goal: cp given the same list, one file at a time")
        report.table.append((f"Copy {label} (+ flush)", w_copy, ", ".join(peers),
                             goal_cell("copy", r) + " vs cp -r"))
        d = report.ratio(f"delete, {label}", "delete", t["w_delete"], t["r_delete"], "rm -rf",
                         f"{n} files (rm -rf removes the directories too); "
                         f"median of {args.reps}; {rounds(t['w_delete'], t['r_delete'])}")
        g = report.ratio(f"delete, {label}", None, t["w_delete"], t["g_delete"], "rm",
                         "no goal: xargs rm -f of the same list")
        report.table.append((f"Delete {label}", w_delete,
                             f"rm -rf {fmt_ms(median(t['r_delete']), unit=False)} ({d:.2f}), "
                             f"xargs rm {fmt_ms(median(t['g_delete']), unit=False)} ({g:.2f})",
                             goal_cell("delete", d) + " vs rm -rf"))
    else:
        r = report.ratio(f"copy, {label}", "copy", t["w_copy"], t["g_copy"], "cp --parents + sync",
                         f"{n} files; median of {args.reps}; {rounds(t['w_copy'], t['g_copy'])}")
        report.table.append((f"Copy {label} (+ flush)", w_copy,
                             f"cp --parents + sync {fmt_ms(median(t['g_copy']), unit=False)} "
                             f"({r:.2f})", goal_cell("copy", r)))
        d = report.ratio(f"delete, {label}", "delete", t["w_delete"], t["g_delete"],
                         "rm", f"{n} files; median of {args.reps}")
        report.table.append((f"Delete {label}", w_delete,
                             f"xargs rm {fmt_ms(median(t['g_delete']), unit=False)} ({d:.2f})",
                             goal_cell("delete", d)))
    report.ratio(f"whole run -A, {label}", None, t["w_total"], t["g_total"],
                 "find+cp+sync+rm", "no goal: the whole process against the four tools")
    shutil.rmtree(work)
    shutil.rmtree(template)


# --- The windows ------------------------------------------------------------------

def start_xvfb():
    """Starts a private X server and returns (process, display). It never
    resets: a server with no other client would otherwise start afresh after
    every run of the windows (keymap compiled anew and all), work that a
    desktop's server never does and that would fall on the runs after."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    if not number.strip():
        proc.kill()
        raise SystemExit("bench: Xvfb did not start")
    return proc, ":" + number.decode().strip()


NOBODY = 65534


def refuse_deletion(work, top):
    """Readies a fresh tree pair for a run as the user nobody that copies but
    cannot delete: the source is readable but its directories are not
    writable, the target belongs to nobody. Every deletion then fails at once
    with EACCES, so the run's time is the reading and the copy step. The
    directories from `work` up to `top` become searchable for nobody."""
    path = work
    while True:
        os.chmod(path, 0o755)
        if path in (top, SAFE_CWD) or path == os.path.dirname(path):
            break
        path = os.path.dirname(path)
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
    for root, dirs, files in os.walk(dst):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), NOBODY, NOBODY)
    os.lchown(dst, NOBODY, NOBODY)
    for root, dirs, _ in os.walk(src):
        for name in dirs:
            os.chmod(os.path.join(root, name), 0o555)
    os.chmod(src, 0o555)


def verify_copied(report, plan, src, dst, what):
    """After a run whose deletion was refused: every selected file is in the
    target with its size and time, and still in the source."""
    ok = True
    for rel, mtime, size in plan.files:
        try:
            st = os.lstat(os.path.join(dst, rel))
            ok &= st.st_size == size and int(st.st_mtime) == mtime
            ok &= os.path.lexists(os.path.join(src, rel))
        except OSError:
            ok = False
    report.check(ok, f"{what}: every file copied, none deleted")


def filesystem_of(path):
    """The type of the file system that holds `path`, as /proc/mounts names it."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    try:
        with open("/proc/mounts") as f:
            for line in f:
                fields = line.split()
                if len(fields) < 3:
                    continue
                # Blanks and other special characters are written as octal escapes.
                mount = re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), fields[1])
                inside = path == mount or path.startswith(mount.rstrip("/") + "/")
                if inside and len(mount) >= len(best):
                    best, kind = mount, fields[2]
    except OSError:
        pass
    return kind


def windows_tmpfs(base):
    """A directory on a tmpfs for the windows' second comparison: a tmpfs of
    its own mounted inside `base` when the benchmark runs as root, else a
    directory in /dev/shm when that is a tmpfs. Returns (directory, how it was
    had, a function that removes it), or (None, why there is none, None)."""
    mount_point = os.path.join(base, "tmpfs")
    os.makedirs(mount_point, exist_ok=True)
    if os.geteuid() == 0 and shutil.which("mount") and shutil.which("umount"):
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "warolin-bench",
                                  mount_point], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL).returncode == 0
        if mounted and filesystem_of(mount_point) == "tmpfs":
            def unmount():
                if subprocess.run(["umount", mount_point]).returncode != 0:
                    subprocess.run(["umount", "-l", mount_point])
            return mount_point, "a tmpfs of its own, mounted for the run (mount -t tmpfs)", unmount
        if mounted:
            subprocess.run(["umount", mount_point])
    shm = "/dev/shm"
    if os.path.isdir(shm) and filesystem_of(shm) == "tmpfs" and os.access(shm, os.W_OK):
        directory = tempfile.mkdtemp(prefix="warolin-bench-", dir=shm)
        return directory, f"{shm}, which is a tmpfs", lambda: remove_tree(directory)
    return None, "no tmpfs: cannot mount one (not root) and /dev/shm is none", None


def windows_runs(args, report, base, plan, env, runtime, fs_name, top=None):
    """The whole run -A with the windows against the console doing the same,
    on fresh trees in `base`; once as it is, once with the deletion refused
    so that the copying alone is compared. `top`: the highest directory that
    the runs as nobody must be able to search, when `base` is not inside the
    benchmark's own directory."""
    template, work, src, dst = fresh_template(base, plan)
    n = len(plan.selected())
    nobody_env = dict(env, HOME=runtime, XDG_RUNTIME_DIR=runtime)
    as_nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    copy_only = os.geteuid() == 0 and shutil.which("setpriv") is not None
    t = {k: [] for k in ("gui", "cli", "gui_copy", "cli_copy")}

    def windows():
        fresh_copy(template, work)
        r = must(run_timed([args.gui, src, dst, "-A"], env=env), "warolin -A")
        if args.check and not t["gui"]:
            verify_moved(report, plan, src, dst, f"windows on {fs_name}")
        t["gui"].append(r.seconds)

    def console():
        fresh_copy(template, work)
        r = must(run_timed([args.cli, src, dst, "-A"]), "warolin-cli -A")
        t["cli"].append(r.seconds)

    def windows_copy():
        fresh_copy(template, work)
        refuse_deletion(work, top)
        os.chown(runtime, NOBODY, NOBODY)
        os.chmod(runtime, 0o700)
        r = must(run_timed(as_nobody + [args.gui, src, dst, "-A"], env=nobody_env),
                 "warolin -A as nobody")
        if args.check and not t["gui_copy"]:
            verify_copied(report, plan, src, dst, f"windows on {fs_name}, deletion refused")
        t["gui_copy"].append(r.seconds)

    def console_copy():
        fresh_copy(template, work)
        refuse_deletion(work, top)
        # Exit status 1: the files could not be deleted.
        r = must(run_timed(as_nobody + [args.cli, src, dst, "-A"]),
                 "warolin-cli -A as nobody", allowed=(1,))
        if args.check and not t["cli_copy"]:
            verify_copied(report, plan, src, dst, f"console on {fs_name}, deletion refused")
        t["cli_copy"].append(r.seconds)

    steps = [windows, console] + ([windows_copy, console_copy] if copy_only else [])
    for i in range(args.reps):
        for step in steps[i % len(steps):] + steps[:i % len(steps)]:
            step()
    rounds = lambda a, b: "per round " + " ".join(f"{x / y:.2f}" for x, y in zip(a, b) if y > 0)
    goal = GOALS["windows"]
    w = report.ratio(f"windows -A, {fs_name}", "windows", t["gui"], t["cli"], "warolin-cli -A",
                     f"{n} files; whole process under Xvfb; median of {args.reps}; "
                     f"{rounds(t['gui'], t['cli'])}")
    report.table.append((f"Windows' -A vs the console, {n:,} files, {fs_name}",
                         fmt_ms(median(t["gui"])),
                         f"warolin-cli -A {fmt_ms(median(t['cli']), unit=False)} ({w:.2f})",
                         f"≤ {goal:.2f}: {'met' if w <= goal else 'missed'}"))
    if copy_only:
        c = report.ratio(f"windows -A, copying, {fs_name}", "windows", t["gui_copy"],
                         t["cli_copy"], "warolin-cli -A", "as nobody, the deletion refused; "
                         f"median of {args.reps}; {rounds(t['gui_copy'], t['cli_copy'])}")
        report.table.append((f"Windows' -A vs the console, copying only, {fs_name}",
                             fmt_ms(median(t["gui_copy"])),
                             f"warolin-cli -A {fmt_ms(median(t['cli_copy']), unit=False)} "
                             f"({c:.2f})", f"≤ {goal:.2f}: {'met' if c <= goal else 'missed'}"))
    else:
        print(f"windows -A, copying only, {fs_name}: skipped (needs root and setpriv)")
    shutil.rmtree(work)
    shutil.rmtree(template)


# The control-lists window shows the three lists of a new reading, each of a
# million entries, within this many milliseconds: the lists replaced, the
# numbers shown, every list painted.
LIST_ENTRIES = 1_000_000
LIST_GOAL_MS = 100


def lists_program(args):
    """warolin-bench-lists, built beside warolin-bench-phases."""
    places = []
    if args.phases:
        places.append(os.path.dirname(args.phases))
    if args.gui:
        places.append(os.path.join(os.path.dirname(os.path.dirname(args.gui)), "bench"))
    for place in places:
        program = os.path.join(place, "warolin-bench-lists")
        if os.access(program, os.X_OK):
            return program
    return None


def windows_lists(args, report, env):
    """The time from the replacement of the three lists to the window that
    shows them painted, with warolin-bench-lists under the same X server."""
    program = lists_program(args)
    if not program:
        print("windows, lists of a new reading: skipped, warolin-bench-lists is not built")
        return
    # A tenth of the size and more still measure the million entries of the
    # goal: one round takes seconds, mostly to make the entries.
    entries = LIST_ENTRIES if args.scale >= 0.1 else max(int(LIST_ENTRIES * args.scale), 1000)
    result = subprocess.run([program, str(entries), str(args.reps)], cwd=SAFE_CWD, env=env,
                            capture_output=True, text=True)
    rounds = []
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields[:1] == ["round"] and len(fields) == 5:
            rounds.append([float(x) for x in fields[2:]])
    if result.returncode != 0 or len(rounds) != args.reps:
        report.check(False, "windows, lists of a new reading: warolin-bench-lists failed: "
                     + (result.stderr.strip() or f"status {result.returncode}"))
        return
    total = median([r[0] for r in rounds])
    replace = median([r[1] for r in rounds])
    paint = median([r[2] for r in rounds])
    name = f"windows: 3 new lists of {entries:,}"
    if entries == LIST_ENTRIES:
        met = total < LIST_GOAL_MS
        verdict = f"(goal < {LIST_GOAL_MS} ms: {'goal met' if met else 'GOAL MISSED'})"
        goal_cell = f"< {LIST_GOAL_MS} ms: {'met' if met else 'missed'}"
    else:
        verdict = f"(the goal is for {LIST_ENTRIES:,} entries)"
        goal_cell = ""
    line = f"{name:<26} Warolin {fmt_s(total / 1000)}  {verdict}"
    print(line, flush=True)
    detail = (f"median of {args.reps}: replaced and numbers shown {replace:.1f} ms, then painted "
              f"{paint:.1f} ms; rounds " + " ".join(f"{r[0]:.1f}" for r in rounds) + " ms")
    print(" " * 27 + detail, flush=True)
    if report.verbose:
        print(" " * 27 + result.stdout.splitlines()[0], flush=True)
    report.rows.append(line + "\n" + " " * 27 + detail)
    report.table.append((f"Control-lists window: 3 new lists of {entries:,} entries on the screen",
                         fmt_ms(total / 1000), "", goal_cell))


def bench_windows(args, report, base, plan):
    """The whole run -A with the windows, under a private X server, against
    the console doing the same: on the benchmark's own file system and on a
    tmpfs, where no disk hides what the windows cost. Then the control-lists
    window showing the lists of a reading of a million files."""
    os.makedirs(base, exist_ok=True)
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    runtime = os.path.join(base, "runtime")
    os.makedirs(runtime, exist_ok=True)
    tmpfs, how, remove = windows_tmpfs(base)
    try:
        fs_name = filesystem_of(base)
        print(f"windows: trees on {fs_name} in {base}", flush=True)
        windows_runs(args, report, os.path.join(base, "disk"), plan, env, runtime, fs_name)
        if tmpfs:
            print(f"windows: trees on tmpfs in {tmpfs}: {how}", flush=True)
            windows_runs(args, report, tmpfs, plan, env, runtime, "tmpfs", top=tmpfs)
        else:
            print(f"windows -A on tmpfs: skipped, {how}", flush=True)
        windows_lists(args, report, env)
    finally:
        xvfb.terminate()
        xvfb.wait()
        if remove:
            remove()


# --- Network storage: the latency file system --------------------------------------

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
# Requests that change the tree: the first of them in Warolin's whole run
# ends its reading and begins its copy step; the first unlink after that
# begins the deletion.
NET_WRITING = {"mkdir", "create", "mknod", "symlink", "link", "rename", "setattr", "write",
               "setxattr", "removexattr", "fallocate", "copy_file_range"}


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
                                         cwd=SAFE_CWD, stdin=subprocess.DEVNULL,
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
        request that changes the tree, the deletion with the first unlink
        after it. Returns {phase: NetCounts}."""
        start, end = f"report {self.reports - 1}", f"report {self.reports}"
        phases = {p: NetCounts({}, 0) for p in ("reading", "copy", "delete")}
        phase = "reading"
        inside = self.reports == 1
        with open(self.oplog) as f:
            for line in f:
                line = line.rstrip("\n")
                if line == start:
                    inside = True
                    continue
                if line == end:
                    break
                if not inside:
                    continue
                op, _, in_flight = line.partition(" ")
                if phase == "reading" and op in NET_WRITING:
                    phase = "copy"
                elif phase == "copy" and op == "unlink":
                    phase = "delete"
                counts = phases[phase]
                counts.ops[op] = counts.ops.get(op, 0) + 1
                if op != "forget":
                    counts.in_flight = max(counts.in_flight, int(in_flight))
        return phases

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


def fmt_delay(delay_us):
    return f"{delay_us:,} µs"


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
    print(" " * 27 + f"goal <= {goal:.2f} against {against}: {ratio:.2f} {verdict}", flush=True)
    return f"≤ {goal:.2f} vs {against}: {verdict.lower()}"


def bench_network(args, report, base):
    """Reading, copying and deleting through warolin-latencyfs, a FUSE layer
    that makes every request wait, at each delay of --net-delays; Warolin
    against find, bfs, fd, cp, rsync and rm through the same layer."""
    exe = args.latencyfs
    if not (exe and os.access(exe, os.X_OK)):
        print("network: skipped, warolin-latencyfs is not built (it needs libfuse3-dev)")
        return
    if not os.path.exists("/dev/fuse"):
        print("network: skipped, /dev/fuse does not exist (no FUSE here)")
        return
    if not shutil.which("fusermount3"):
        print("network: skipped, fusermount3 is not installed (Debian: fuse3)")
        return
    delays = args.net_delays
    n_files = args.net_files or max(int(20_000 * args.scale), 20)
    n_dirs = max(int(n_files * 0.075), 5)
    n_copy = max(n_files // 10, 20)
    backing = os.path.join(base, "backing")
    mnt = os.path.join(base, "mnt")
    os.makedirs(backing, exist_ok=True)

    log(f"network: planning {n_files} files in {n_dirs} directories to read, {n_copy} to copy")
    read_plan = plan_trees(7, n_dirs, n_files, (0, 512))
    read_base = os.path.join(backing, "reading")
    ensure_trees(read_base, {"files": n_files, "dirs": n_dirs, "seed": 7},
                 lambda: write_trees(read_base, read_plan))
    copy_plan = plan_trees(8, max(n_copy // 20, 5), n_copy, (1, 8192), inside_fraction=1.0)
    copy_base = os.path.join(backing, "copy")
    template, work, _, _ = fresh_template(copy_base, copy_plan)
    b_src, b_dst = os.path.join(work, "src"), os.path.join(work, "dst")
    selected = copy_plan.selected()
    n_moved = len(selected)
    # The same trees as the layer shows them.
    via = lambda path: os.path.join(mnt, os.path.relpath(path, backing))
    r_src, r_dst = via(os.path.join(read_base, "src")), via(os.path.join(read_base, "dst"))
    c_src, c_dst = via(b_src), via(b_dst)
    files_read = len(read_plan.files) + len(read_plan.target_files)
    with_copy = bool(args.phases and os.access(args.phases, os.X_OK))
    if not with_copy:
        print("network, copy and delete: skipped, warolin-bench-phases is not built")
    rsync = shutil.which("rsync")
    marks_path = os.path.join(base, "marks.txt")
    env = args.warolin_env
    label = f"{n_files:,} files / {n_dirs:,} dirs"

    peers = listing_peers(r_src, r_dst, report.notes)
    fd = next((p for p in peers if p.name == "fd"), None)
    if fd:
        peers.append(Peer("fd -j32", [fd.select[0], "-j32"] + fd.select[1:],
                          [fd.dirs[0], "-j32"] + fd.dirs[1:]))
    for note in sorted(report.notes):
        if note not in report.printed_notes:
            print(note, flush=True)
            report.printed_notes.add(note)

    def warolin_read(out=subprocess.DEVNULL):
        return must(run_timed([args.cli, r_src, r_dst, "-q"], env=env, stdout=out),
                    "warolin-cli through the layer")

    def peer_read(peer, out=subprocess.DEVNULL):
        a = must(run_timed(peer.select, stdout=out), peer.name)
        b = must(run_timed(peer.dirs), peer.name)
        return a.seconds + b.seconds

    def warolin_move():
        fresh_copy(template, work)
        r = must(run_timed([args.phases, marks_path, c_src, c_dst, "-A"], env=env),
                 "warolin-cli -A through the layer")
        m = read_marks(marks_path)
        copy_start = m["status Erzeuge Verzeichnisse"]
        copy_end = m.get("sync_end", m.get("copy_last_end", copy_start))
        return copy_end - copy_start, m.get("delete_last_end", copy_end) - copy_end, r.seconds

    def cp_rm():
        fresh_copy(template, work)
        a = must(run_timed(["cp", "-r", "--preserve=timestamps", c_src + "/.", c_dst]), "cp -r")
        return a.seconds, must(run_timed(["rm", "-rf", "--", c_src]), "rm -rf").seconds

    def rsync_find():
        fresh_copy(template, work)
        a = must(run_timed([rsync, "-a", c_src + "/", c_dst + "/"]), "rsync -a")
        b = must(run_timed(["find", c_src, "-type", "f", "-delete"]), "find -delete")
        return a.seconds, b.seconds

    print(f"network: {label} to read, {n_moved:,} small files to copy and delete, through "
          f"warolin-latencyfs at {', '.join(fmt_delay(d) for d in delays)}", flush=True)
    try:
        for delay in delays:
            reps = args.net_reps or (min(args.reps, 3) if delay >= 1000 else args.reps)
            counting = LatencyFs(exe, backing, mnt, delay, base, oplog=True)
            try:
                counting.mount()
            except MountFailed as e:
                print(f"network: skipped, warolin-latencyfs could not mount: {e}", flush=True)
                return
            log(f"network at {fmt_delay(delay)}: counting requests, one run of every side")
            rows_read, rows_move = [], []
            try:
                # One untimed run of every side, each in a period of its own:
                # the requests it made, checked where --check asks for it.
                counting.report()
                out_path = os.path.join(base, "report.txt")
                with open(out_path, "wb") as out:
                    warolin_read(out)
                rows_read.append(("Warolin reading", files_read, counting.report()))
                if args.check:
                    with open(out_path, encoding="utf-8", errors="surrogateescape") as f:
                        lists, _ = parse_report(f.read())
                    expected = sorted(read_plan.selected())
                    report.check(sorted(lists["Zu kopierende Dateien"]) == expected,
                                 f"network {delay} µs: warolin-cli lists exactly the files "
                                 "inside the window")
                for peer in peers:
                    sel_out = os.path.join(base, "peer.txt")
                    with open(sel_out, "wb") as out:
                        peer_read(peer, out)
                    rows_read.append((f"{peer.name} + {peer.name} -type d", files_read,
                                      counting.report()))
                    if args.check:
                        with open(sel_out, encoding="utf-8", errors="surrogateescape") as f:
                            found = [line[len(r_src) + 1:] for line in f.read().splitlines()]
                        report.check(sorted(found) == sorted(read_plan.selected()),
                                     f"network {delay} µs: {peer.name} selects exactly the "
                                     "files inside the window")
                if with_copy:
                    warolin_move()
                    counting.report()
                    phases = counting.log_phases()
                    if args.check:
                        verify_moved(report, copy_plan, b_src, b_dst,
                                     f"network {delay} µs, Warolin")
                    rows_move.append(("Warolin: its reading", n_moved + len(copy_plan.target_files),
                                      phases["reading"]))
                    rows_move.append(("Warolin: copy step", n_moved, phases["copy"]))
                    rows_move.append(("Warolin: deletion step", n_moved, phases["delete"]))
                    fresh_copy(template, work)
                    counting.report()
                    must(run_timed(["cp", "-r", "--preserve=timestamps", c_src + "/.", c_dst]),
                         "cp -r")
                    rows_move.append(("cp -r", n_moved, counting.report()))
                    must(run_timed(["rm", "-rf", "--", c_src]), "rm -rf")
                    rows_move.append(("rm -rf", n_moved, counting.report()))
                    if args.check:
                        verify_moved(report, copy_plan, b_src, b_dst,
                                     f"network {delay} µs, cp -r and rm -rf")
                    if rsync:
                        fresh_copy(template, work)
                        counting.report()
                        must(run_timed([rsync, "-a", c_src + "/", c_dst + "/"]), "rsync -a")
                        rows_move.append(("rsync -a", n_moved, counting.report()))
                        must(run_timed(["find", c_src, "-type", "f", "-delete"]), "find -delete")
                        rows_move.append(("find -delete", n_moved, counting.report()))
                        if args.check:
                            verify_moved(report, copy_plan, b_src, b_dst,
                                         f"network {delay} µs, rsync -a and find -delete")
            finally:
                counting.unmount()

            # The timed rounds, on a mount without the request log.
            timed = LatencyFs(exe, backing, mnt, delay, base)
            try:
                timed.mount()
            except MountFailed as e:
                raise SystemExit(f"bench: warolin-latencyfs did not mount again: {e}")
            log(f"network at {fmt_delay(delay)}: {reps} rounds")
            t = {k: [] for k in ("read", "w_copy", "w_delete", "w_total", "cp", "rm", "rsync",
                                 "find_delete")}
            theirs = {p.name: [] for p in peers}
            try:
                steps = [lambda: t["read"].append(warolin_read().seconds)]
                steps += [(lambda p: lambda: theirs[p.name].append(peer_read(p)))(p)
                          for p in peers]
                for i in range(reps):
                    for step in steps[i % len(steps):] + steps[:i % len(steps)]:
                        step()

                def move_warolin():
                    c, d, total = warolin_move()
                    t["w_copy"].append(c)
                    t["w_delete"].append(d)
                    t["w_total"].append(total)

                def move_cp():
                    c, d = cp_rm()
                    t["cp"].append(c)
                    t["rm"].append(d)

                def move_rsync():
                    c, d = rsync_find()
                    t["rsync"].append(c)
                    t["find_delete"].append(d)

                steps = [move_warolin, move_cp] + ([move_rsync] if rsync else [])
                for i in range(reps if with_copy else 0):
                    for step in steps[i % len(steps):] + steps[:i % len(steps)]:
                        step()
            finally:
                timed.unmount()

            at = fmt_delay(delay)
            rounds = lambda a, b: ("per round " + " ".join(f"{x / y:.2f}" for x, y in zip(a, b)
                                                           if y > 0)
                                   + f"; median of the rounds "
                                   f"{median([x / y for x, y in zip(a, b) if y > 0]):.2f}")
            ratios = {}
            for peer in peers:
                ratios[peer.name] = report.ratio(
                    f"net {at}, reading", None, t["read"], theirs[peer.name],
                    f"{peer.name} + -type d", rounds(t["read"], theirs[peer.name]))
            goals = []
            if "find" in ratios:
                goals.append(net_goal(report, "reading find", delay, ratios["find"], "find"))
            if "fd -j32" in ratios:
                goals.append(net_goal(report, "reading fd -j32", delay, ratios["fd -j32"],
                                      "fd -j32"))
            report.table.append((
                f"Network {at}: reading {label}", fmt_ms(median(t["read"])),
                ", ".join(f"{p.name} {fmt_ms(median(theirs[p.name]), unit=False)} "
                          f"({ratios[p.name]:.2f})" for p in peers),
                "; ".join(g for g in goals if g)))
            net_count_table(f"requests per file read through the layer at {at} "
                            f"(both trees, {files_read:,} files):", rows_read)
            if with_copy:
                c = report.ratio(f"net {at}, copy", None, t["w_copy"], t["cp"], "cp -r",
                                 f"{n_moved} files, Warolin's copy step; " +
                                 rounds(t["w_copy"], t["cp"]))
                copy_peers = [f"cp -r {fmt_ms(median(t['cp']), unit=False)} ({c:.2f})"]
                if rsync:
                    s = report.ratio(f"net {at}, copy", None, t["w_copy"], t["rsync"],
                                     "rsync -a", rounds(t["w_copy"], t["rsync"]))
                    copy_peers.append(f"rsync -a {fmt_ms(median(t['rsync']), unit=False)} "
                                      f"({s:.2f})")
                goal = net_goal(report, "copy", delay, c, "cp -r")
                report.table.append((f"Network {at}: copy {n_moved:,} small files",
                                     fmt_ms(median(t["w_copy"])), ", ".join(copy_peers), goal))
                d = report.ratio(f"net {at}, delete", None, t["w_delete"], t["rm"], "rm -rf",
                                 f"{n_moved} files, Warolin's deletion step; "
                                 + rounds(t["w_delete"], t["rm"]))
                delete_peers = [f"rm -rf {fmt_ms(median(t['rm']), unit=False)} ({d:.2f})"]
                if rsync:
                    f_ = report.ratio(f"net {at}, delete", None, t["w_delete"],
                                      t["find_delete"], "find -delete",
                                      rounds(t["w_delete"], t["find_delete"]))
                    delete_peers.append(f"find -delete "
                                        f"{fmt_ms(median(t['find_delete']), unit=False)} "
                                        f"({f_:.2f})")
                goal = net_goal(report, "delete", delay, d, "rm -rf")
                report.table.append((f"Network {at}: delete {n_moved:,} files",
                                     fmt_ms(median(t["w_delete"])), ", ".join(delete_peers),
                                     goal))
                whole = [a + b for a, b in zip(t["cp"], t["rm"])]
                report.ratio(f"net {at}, whole -A", None, t["w_total"], whole, "cp -r + rm -rf",
                             "no goal: Warolin's whole process, its reading included")
                net_count_table(f"requests per file moved through the layer at {at} (Warolin's "
                                "run split where the tree is first changed and first unlinked):",
                                rows_move)
                # The kernel copies through read and write where the layer
                # was not asked to copy: worth knowing when comparing.
                for name, _, counts in rows_move:
                    if name.startswith(("Warolin", "cp")) and counts.ops.get("write") and not counts.ops.get("copy_file_range", 0) * 2 \
                            > counts.ops.get("write", 0):
                        print(f"  {name}: the copies reached the layer mostly as read and write, "
                              f"not copy_file_range ({counts.ops.get('copy_file_range', 0)} "
                              f"copy_file_range requests, {counts.failed.get('copy_file_range', 0)}"
                              " of them failed)", flush=True)
            # Requests per file and the most in flight, for the summary.
            per = {name: counts.per_file(files) + (counts.in_flight,)
                   for name, files, counts in rows_read + rows_move}
            ours = [("read", "Warolin reading")]
            if with_copy:
                ours += [("copy", "Warolin: copy step"), ("delete", "Warolin: deletion step")]
            theirs_names = [f"{p.name} + {p.name} -type d" for p in peers[:1]]
            if with_copy:
                theirs_names += ["cp -r", "rm -rf"]
            report.table.append((
                f"Network {at}: requests per file (most in flight)",
                "; ".join(f"{what} {net_dominant(per[name][0], per[name][1])} "
                          f"({per[name][2]})" for what, name in ours),
                "; ".join(f"{name.split(' + ')[0]} {per[name][1]:.1f} ({per[name][2]})"
                          for name in theirs_names), ""))
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(template, ignore_errors=True)


# --- Main --------------------------------------------------------------------------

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
    # The engine's default: 32 workers (twice the cores where that is more),
    # since the reading, the copy and the deletion wait on the storage.
    return f"{max(32, 2 * (os.cpu_count() or 1))} (default: more than cores, they wait on storage)"


def thread_line(args):
    env = (args.warolin_env or os.environ).get("WAROLIN_THREADS")
    cores = os.cpu_count()
    asked = f"WAROLIN_THREADS={env}" if env else f"WAROLIN_THREADS unset, {cores} cores"
    return f"threads: Warolin reading {engine_threads(args)}; {asked}; fd its default ({cores})"


def machine_line():
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return f"{os.cpu_count()} cores, load average {load}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="a tenth of the size, fewer runs")
    parser.add_argument("--scale", type=float, help="size factor (1 = 200,000 files to read)")
    parser.add_argument("--reps", type=int, help="timed runs per side (median taken)")
    parser.add_argument("--check", action="store_true",
                        help="also verify the selections and the moved files; exit 1 on a fault")
    parser.add_argument("--only", default="reading,flat,deep,copy,large,windows,network",
                        help="comma-separated sections: reading, flat, deep, copy, large, "
                        "windows, network")
    parser.add_argument("--large", action="store_true",
                        help="read 1,000,000 files in 50,000 directories instead of 200,000 "
                        "in 10,000 (times the scale)")
    parser.add_argument("--depth", type=int,
                        help="depth of the deep chain (default 2000; scaled below scale 0.1)")
    parser.add_argument("--copy-reps", type=int,
                        help="timed runs per side in the copy, large and windows sections "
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
    args = parser.parse_args()

    if args.scale is None:
        args.scale = 0.1 if args.quick else 1.0
    if args.reps is None:
        args.reps = 3 if args.quick else 7
    reading_reps = args.reps
    copy_reps = args.copy_reps or args.reps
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
    unknown = sections - {"reading", "flat", "deep", "copy", "large", "windows", "network"}
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")
    try:
        args.net_delays = [int(d) for d in args.net_delays.split(",")]
    except ValueError:
        parser.error("--net-delays takes whole microseconds, comma-separated")
    if any(d < 0 for d in args.net_delays):
        parser.error("--net-delays must not be negative")
    args.warolin_env = None
    if args.threads is not None:
        args.warolin_env = dict(os.environ, WAROLIN_THREADS=str(args.threads))

    base = args.dir or tempfile.mkdtemp(prefix="warolin-bench-")
    os.makedirs(base, exist_ok=True)
    base = os.path.realpath(base)
    global SAFE_CWD
    SAFE_CWD = base
    report = Report(args.verbose)
    runs = f"{args.reps} runs per side"
    if args.copy_reps and args.copy_reps != args.reps:
        runs += f" ({args.copy_reps} in copy, large and windows)"
    print(f"Warolin benchmark: scale {args.scale:g}{', large' if args.large else ''}, "
          f"{runs}, trees in {base}")
    print(thread_line(args), flush=True)
    print(machine_line(), flush=True)
    try:
        args.reps = reading_reps
        if "reading" in sections:
            bench_reading(args, report, os.path.join(base, "reading"))
        if "flat" in sections:
            bench_flat(args, report, os.path.join(base, "flat"))
        if "deep" in sections:
            bench_deep(args, report, os.path.join(base, "deep"))
        args.reps = copy_reps
        copy_sections = sections & {"copy", "large"}
        if copy_sections and not (args.phases and os.access(args.phases, os.X_OK)):
            print("copy and delete: skipped, warolin-bench-phases is not built")
            copy_sections = set()
        if "copy" in copy_sections:
            n = max(int(20_000 * args.scale), 20)
            plan = plan_trees(2, max(n // 20, 5), n, (1, 8192), inside_fraction=1.0)
            bench_copy(args, report, os.path.join(base, "copy"), "small files", plan)
        if "large" in copy_sections:
            size = max(int(64 * 2**20 * args.scale), 1 << 16)
            plan = plan_trees(3, 4, 0, (size, size), large=8)
            bench_copy(args, report, os.path.join(base, "large"),
                       f"8 files of {size / 2**20:.1f} MiB", plan)
        if "windows" in sections:
            if not (args.gui and os.access(args.gui, os.X_OK)):
                print("windows: skipped, the windows (warolin) are not built")
            elif not shutil.which("Xvfb"):
                print("windows: skipped, Xvfb is not installed")
            else:
                n = max(int(20_000 * args.scale), 20)
                plan = plan_trees(4, max(n // 20, 5), n, (1, 8192), inside_fraction=1.0)
                bench_windows(args, report, os.path.join(base, "windows"), plan)
        if "network" in sections:
            args.reps = reading_reps
            bench_network(args, report, os.path.join(base, "network"))
    finally:
        if not args.dir:
            subprocess.run(["rm", "-rf", "--", base])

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


if __name__ == "__main__":
    sys.exit(main())
