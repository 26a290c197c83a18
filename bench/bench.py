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


# --- Main --------------------------------------------------------------------------

def engine_threads(args):
    """The threads Warolin's reading uses: as its --version reports them, else
    WAROLIN_THREADS or the number of cores when the engine knows the variable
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
    return f"{os.cpu_count()} (one per core)"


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
    parser.add_argument("--only", default="reading,flat,deep,copy,large,windows",
                        help="comma-separated sections: reading, flat, deep, copy, large, "
                        "windows")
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
    # The programs start in the benchmark's own directory.
    for name in ("cli", "phases", "gui"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if not args.cli or not os.access(args.cli, os.X_OK):
        parser.error("warolin-cli not found; give --build or --cli")
    sections = set(args.only.split(","))
    unknown = sections - {"reading", "flat", "deep", "copy", "large", "windows"}
    if unknown:
        parser.error(f"unknown sections: {', '.join(sorted(unknown))}")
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
