"""Planning and writing the synthetic tree pairs that every side works on."""

import json
import os
import random
import shutil
import subprocess
import time

from .timing import log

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


def window_bounds():
    """The bounds of the window of ages in seconds since the epoch, as of now:
    a file is selected when lower < mtime <= upper."""
    now = time.time()
    return int(now - MAX_DAYS * DAY), int(now - MIN_DAYS * DAY)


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
    all_dirs = plan_dirs(rng, ndirs)
    plan.dirs = all_dirs[1:]
    plan.files = plan_files(rng, plan.created, all_dirs, nfiles, sizes, inside_fraction, large)
    plan.target_dirs = plan_target_dirs(rng, plan.dirs)
    k = 0
    for d in [""] + plan.target_dirs:
        for _ in range(2):
            rel = f"{d}/Archiv {k}.dat" if d else f"Archiv {k}.dat"
            plan.target_files.append((rel, int(plan.created - 1500 * DAY), 256))
            k += 1
    return plan


def plan_dirs(rng, ndirs):
    """The root ("") and `ndirs` directories below it, each in a parent
    picked at random among those not yet MAX_DEPTH deep; parents first."""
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
    return all_dirs


def plan_files(rng, created, all_dirs, nfiles, sizes, inside_fraction, large):
    """The source's files as (relative path, mtime, size), spread over
    `all_dirs`; see plan_trees for the parameters."""
    files = []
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
        mtime = int(created - random_age(rng, inside))
        size = sizes[1] if large else rng.randint(sizes[0], sizes[1])
        files.append((rel, mtime, size))
    return files


def plan_target_dirs(rng, dirs):
    """Half of the directories, each with its parents, in the order of `dirs`."""
    wanted = len(dirs) // 2
    chosen = set()
    order = list(dirs)
    rng.shuffle(order)
    for d in order:
        if len(chosen) >= wanted:
            break
        while d and d not in chosen:
            chosen.add(d)
            d = d.rpartition("/")[0]
    return [d for d in dirs if d in chosen]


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


def fresh_template(base, plan):
    """Writes the planned trees afresh as the template that every timed run
    copies, and names the work directory with its source and target."""
    template = os.path.join(base, "template")
    if os.path.exists(template):
        shutil.rmtree(template)
    write_trees(template, plan)
    work = os.path.join(base, "work")
    return template, work, os.path.join(work, "src"), os.path.join(work, "dst")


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
