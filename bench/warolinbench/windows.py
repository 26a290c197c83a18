"""The windows section: Warolin's windows under a private X server against
the console doing the same, and the control-lists window's new lists."""

import os
import re
import shutil
import subprocess
import tempfile

from . import timing
from .checks import verify_copied, verify_moved
from .report import INDENT, goal_cell
from .timing import fmt_ms, fmt_s, median, must, per_round, run_rounds, run_timed
from .trees import fresh_copy, fresh_template, remove_tree

NOBODY = 65534

# The control-lists window shows the three lists of a new reading, each of a
# million entries, within this many milliseconds: the lists replaced, the
# numbers shown, every list painted.
LIST_ENTRIES = 1_000_000
LIST_GOAL_MS = 100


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


def refuse_deletion(work, top):
    """Readies a fresh tree pair for a run as the user nobody that copies but
    cannot delete: the source is readable but its directories are not
    writable, the target belongs to nobody. Every deletion then fails at once
    with EACCES, so the run's time is the reading and the copy step. The
    directories from `work` up to `top` become searchable for nobody."""
    path = work
    while True:
        os.chmod(path, 0o755)
        if path in (top, timing.SAFE_CWD) or path == os.path.dirname(path):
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


class WindowsRuns:
    """The whole run -A with the windows against the console doing the same,
    on fresh trees in `base`; once as it is, once with the deletion refused
    (as nobody, where the benchmark may switch to nobody) so that the copying
    alone is compared. `top`: the highest directory that the runs as nobody
    must be able to search, when `base` is not inside the benchmark's own
    directory."""

    def __init__(self, args, report, base, plan, env, runtime, fs_name, top):
        self.args, self.report, self.plan = args, report, plan
        self.env, self.runtime, self.fs_name, self.top = env, runtime, fs_name, top
        self.template, self.work, self.src, self.dst = fresh_template(base, plan)
        self.n = len(plan.selected())
        self.nobody_env = dict(env, HOME=runtime, XDG_RUNTIME_DIR=runtime)
        self.as_nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
        self.copy_only = os.geteuid() == 0 and shutil.which("setpriv") is not None
        self.t = {k: [] for k in ("gui", "cli", "gui_copy", "cli_copy")}

    def first(self, key):
        """Whether --check asks to verify this side's run: its first only."""
        return self.args.check and not self.t[key]

    def windows(self):
        fresh_copy(self.template, self.work)
        r = must(run_timed([self.args.gui, self.src, self.dst, "-A"], env=self.env),
                 "warolin -A")
        if self.first("gui"):
            verify_moved(self.report, self.plan, self.src, self.dst, f"windows on {self.fs_name}")
        self.t["gui"].append(r.seconds)

    def console(self):
        fresh_copy(self.template, self.work)
        r = must(run_timed([self.args.cli, self.src, self.dst, "-A"]), "warolin-cli -A")
        self.t["cli"].append(r.seconds)

    def windows_copy(self):
        fresh_copy(self.template, self.work)
        refuse_deletion(self.work, self.top)
        os.chown(self.runtime, NOBODY, NOBODY)
        os.chmod(self.runtime, 0o700)
        # Exit status 1, as the console's: the files could not be deleted.
        r = must(run_timed(self.as_nobody + [self.args.gui, self.src, self.dst, "-A"],
                           env=self.nobody_env), "warolin -A as nobody", allowed=(1,))
        if self.first("gui_copy"):
            verify_copied(self.report, self.plan, self.src, self.dst,
                          f"windows on {self.fs_name}, deletion refused")
        self.t["gui_copy"].append(r.seconds)

    def console_copy(self):
        fresh_copy(self.template, self.work)
        refuse_deletion(self.work, self.top)
        # Exit status 1: the files could not be deleted.
        r = must(run_timed(self.as_nobody + [self.args.cli, self.src, self.dst, "-A"]),
                 "warolin-cli -A as nobody", allowed=(1,))
        if self.first("cli_copy"):
            verify_copied(self.report, self.plan, self.src, self.dst,
                          f"console on {self.fs_name}, deletion refused")
        self.t["cli_copy"].append(r.seconds)

    def run(self):
        steps = [self.windows, self.console]
        if self.copy_only:
            steps += [self.windows_copy, self.console_copy]
        run_rounds(steps, self.args.reps)
        self.compare()
        shutil.rmtree(self.work)
        shutil.rmtree(self.template)

    def compare(self):
        t, report, reps, fs_name = self.t, self.report, self.args.reps, self.fs_name
        n = self.n
        w = report.ratio(f"windows -A, {fs_name}", "windows", t["gui"], t["cli"], "warolin-cli -A",
                         f"{n} files; whole process under Xvfb; median of {reps}; "
                         f"{per_round(t['gui'], t['cli'])}")
        report.table.append((f"Windows' -A vs the console, {n:,} files, {fs_name}",
                             fmt_ms(median(t["gui"])),
                             f"warolin-cli -A {fmt_ms(median(t['cli']), unit=False)} ({w:.2f})",
                             goal_cell("windows", w)))
        if not self.copy_only:
            print(f"windows -A, copying only, {fs_name}: skipped (needs root and setpriv)")
            return
        c = report.ratio(f"windows -A, copying, {fs_name}", "windows", t["gui_copy"],
                         t["cli_copy"], "warolin-cli -A", "as nobody, the deletion refused; "
                         f"median of {reps}; {per_round(t['gui_copy'], t['cli_copy'])}")
        report.table.append((f"Windows' -A vs the console, copying only, {fs_name}",
                             fmt_ms(median(t["gui_copy"])),
                             f"warolin-cli -A {fmt_ms(median(t['cli_copy']), unit=False)} "
                             f"({c:.2f})", goal_cell("windows", c)))


def windows_runs(args, report, base, plan, env, runtime, fs_name, top=None):
    WindowsRuns(args, report, base, plan, env, runtime, fs_name, top).run()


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


def lists_rounds(stdout):
    """The rounds warolin-bench-lists printed: "round N TOTAL REPLACE PAINT"
    in milliseconds, each as [TOTAL, REPLACE, PAINT]."""
    rounds = []
    for line in stdout.splitlines():
        fields = line.split()
        if fields[:1] == ["round"] and len(fields) == 5:
            rounds.append([float(x) for x in fields[2:]])
    return rounds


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
    result = subprocess.run([program, str(entries), str(args.reps)], cwd=timing.SAFE_CWD,
                            env=env, capture_output=True, text=True)
    rounds = lists_rounds(result.stdout)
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
        goal = f"< {LIST_GOAL_MS} ms: {'met' if met else 'missed'}"
    else:
        verdict = f"(the goal is for {LIST_ENTRIES:,} entries)"
        goal = ""
    line = f"{name:<26} Warolin {fmt_s(total / 1000)}  {verdict}"
    print(line, flush=True)
    detail = (f"median of {args.reps}: replaced and numbers shown {replace:.1f} ms, then painted "
              f"{paint:.1f} ms; rounds " + " ".join(f"{r[0]:.1f}" for r in rounds) + " ms")
    print(INDENT + detail, flush=True)
    if report.verbose:
        print(INDENT + result.stdout.splitlines()[0], flush=True)
    report.rows.append(line + "\n" + INDENT + detail)
    report.table.append((f"Control-lists window: 3 new lists of {entries:,} entries on the screen",
                         fmt_ms(total / 1000), "", goal))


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
