#!/usr/bin/env python3
"""Moves a small tree with warolin-cli onto archive targets as users have
them, each started and stopped here: USB disks with exFAT, FAT and NTFS
through their FUSE drivers, btrfs and xfs on loop devices, an SFTP share
through sshfs and an SMB share through smbnetfs, from servers on 127.0.0.1
that live as long as the test. One more case has the SMB share as the source.

    targets.py run KIND WAROLIN-CLI   one target's test: status 0 passed,
                                      1 failed, 77 skipped (reason on stdout)
    targets.py mount KIND DIR         sets KIND up below the new directory DIR,
                                      prints the target directory, leaves it
                                      mounted (for trying things by hand)
    targets.py unmount DIR            takes down what `mount` set up below DIR
                                      (or a killed run, whose work directory it
                                      printed first) and removes DIR
    targets.py kinds                  the kinds, one a line

Needs root. Whatever a run sets up it takes down again, also when it fails:
it unmounts (retried, lazily as the last resort), detaches its loop devices
and stops its servers and FUSE drivers, each by the process id it started.
"""

import dataclasses
import errno
import hashlib
import json
import os
import re
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import traceback

DAY = 86400
NS = 1_000_000_000
MIB = 1 << 20

# The reasons a failure may give for an entry the target cannot store.
NAME = ("Name auf dem Ziel nicht erlaubt",)
LINK = ("Ziel speichert keine symbolischen Links",)
# Warnings: the entry was archived, without what the line names.
NOTES = ("Erweiterte Attribute nicht lesbar", "Erweiterte Attribute der Quelle nicht lesbar")
# A file below a directory whose name the target refused.
BELOW = ("Das Verzeichnis darüber konnte auf dem Ziel nicht erstellt werden",) + NAME
# Reasons that are never true on these targets: each names a failure wrongly.
FORBIDDEN = ("Dateizugriff verweigert", "I/O-Fehler")

# The fixture's files are 400 days old: inside the window, not at its edges.
AGE_DAYS = 400
OPTIONS = ["-A", "-S", "-H+", "-Y+", "-R+", "-I300", "-X500", "-q"]
RUN_TIMEOUT = 240


class Skip(Exception):
    """The machine cannot set this target up; the message says why."""


# --- Processes, mounts, loop devices -----------------------------------------


def find_program(name):
    return shutil.which(name, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")


def run(cmd, input=None):
    """Runs a command of the set-up; a failure raises with its output."""
    proc = subprocess.run(cmd, input=input, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=None if input else subprocess.DEVNULL, timeout=120)
    if proc.returncode != 0:
        out = proc.stdout.decode(errors="replace").strip()
        raise RuntimeError(f"{' '.join(cmd)}: status {proc.returncode}: {out}")


def mount_points():
    with open("/proc/self/mountinfo", "rb") as f:
        fields = [line.split()[4] for line in f]
    # A blank and the like stand there as octal escapes.
    octal = re.compile(rb"\\([0-7]{3})")
    return [os.fsdecode(octal.sub(lambda m: bytes([int(m[1], 8)]), p)) for p in fields]


def mounted_below(path):
    return [p for p in mount_points() if p == path or p.startswith(path + "/")]


def wait_for(what, ready, proc, log, timeout=30):
    """Polls `ready` until it holds; fails at once when `proc` ends."""
    deadline = time.monotonic() + timeout
    while not ready():
        if proc.poll() is not None:
            raise RuntimeError(f"{what}: ended with status {proc.returncode}{log_tail(log)}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what}: not ready after {timeout} s{log_tail(log)}")
        time.sleep(0.1)


def log_tail(log, lines=20):
    if not os.path.exists(log):
        return ""
    with open(log, encoding="utf-8", errors="replace") as f:
        return "".join(f"\n    | {line}" for line in f.read().splitlines()[-lines:])


def listening(port):
    def check():
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return True
        except OSError:
            return False
    return check


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def group_alive(pgid):
    """True while a process of group `pgid` runs (zombies do not count)."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != b"Z" and int(fields[2]) == pgid:
            return True
    return False


def started_at(pid):
    """When process `pid` started, in clock ticks since boot: with the pid it
    tells one process from a later one that got the same pid."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[19])
    except OSError:
        return None


class Teardown:
    """What was set up, as steps undone in reverse order. Kept in a file in
    the work directory, so that `unmount` finds what `mount` left."""

    def __init__(self, work):
        self.file = os.path.join(work, "teardown.json")
        self.steps = []
        self.children = {}

    def add(self, **step):
        self.steps.append(step)
        with open(self.file, "w", encoding="utf-8") as f:
            json.dump(self.steps, f, indent=1)

    def start(self, cmd, log, env=None):
        """Starts a server or FUSE driver in a session of its own, so that it
        and whatever it starts are one process group to stop."""
        with open(log, "ab") as out:
            proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                    env=env, start_new_session=True)
        self.children[proc.pid] = proc
        self.add(stop=proc.pid, started=started_at(proc.pid), cmdline=cmd)
        return proc

    def run(self):
        """Undoes every step, whatever fails on the way; returns what could
        not be undone, which stays in the file for another try."""
        problems = {}
        for n in reversed(range(len(self.steps))):
            problems[n] = self.undo(self.steps[n], last=False)
        # A mount that its hanging FUSE driver kept busy can be unmounted
        # once the driver is stopped, and then its loop device detached:
        # what failed is tried once more, a mount now lazily if need be.
        for n in [n for n, p in problems.items() if p]:
            problems[n] = self.undo(self.steps[n], last=True)
        left = [self.steps[n] for n in sorted(problems) if problems[n]]
        self.steps = []
        for step in left:
            self.add(**step)
        if not left and os.path.exists(self.file):
            os.unlink(self.file)
        return [p for p in problems.values() if p]

    def undo(self, step, last):
        """Undoes one step; returns why it could not be, or None."""
        try:
            if "unmount" in step:
                unmount(step["unmount"], last)
            elif "stop" in step:
                stop(step, self.children.get(step["stop"]))
            elif "detach" in step:
                detach(step["detach"], step["image"])
        except Exception as e:
            return f"{step}: {e}"
        return None


def unmount(path, last=True):
    """Unmounts `path`: as FUSE's tool and as the kernel's umount, retried
    while it is busy for a moment, and lazily as the `last` resort."""
    def attempt(cmd):
        try:
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20)
        except subprocess.TimeoutExpired:
            pass  # a hanging driver: its stop comes next
    for n in range(6):
        for cmd in (["fusermount3", "-u", path], ["umount", path]):
            if path not in mount_points():
                return
            attempt(cmd)
        time.sleep(0.5 * (n + 1))
    if last:
        for cmd in (["fusermount3", "-u", "-z", path], ["umount", "-l", path]):
            if path in mount_points():
                attempt(cmd)
    raise RuntimeError(f"{path} stayed busy: " + ("still mounted" if path in mount_points()
                                                   else "unmounted lazily"))


def stop(step, child):
    """Stops the process group of the process that `step` started; leaves
    alone a pid that by now names another process."""
    pid = step["stop"]
    if child is None and started_at(pid) != step["started"]:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        deadline = time.monotonic() + 10
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            pass
        while time.monotonic() < deadline:
            if child is not None:
                child.poll()
            if not group_alive(pid):
                return
            time.sleep(0.1)
    raise RuntimeError(f"process group {pid} ({step['cmdline'][0]}) does not end")


def detach(dev, image):
    """Detaches the loop device `dev` while it still shows `image`."""
    for attempt in range(6):
        proc = subprocess.run(["losetup", "-n", "-O", "BACK-FILE", "-l", dev],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if proc.returncode != 0 or proc.stdout.decode().strip() != image:
            return
        subprocess.run(["losetup", "-d", dev], stderr=subprocess.DEVNULL)
        time.sleep(0.5 * attempt)
    raise RuntimeError(f"loop device {dev} cannot be detached")


# --- Setting each target up ---------------------------------------------------
# Each returns the directory on the target's file system where the test works.


def new_image(work, size_mib, mkfs):
    image = os.path.join(work, "disk.img")
    with open(image, "wb") as f:
        f.truncate(size_mib * MIB)
    run(mkfs + [image])
    return image


def attach(td, image):
    """A loop device for `image`; where none can be had, the test skips."""
    proc = subprocess.run(["losetup", "-f", "--show", image], capture_output=True)
    if proc.returncode != 0:
        raise Skip("losetup -f --show found no free loop device: "
                   + proc.stderr.decode(errors="replace").strip())
    dev = proc.stdout.decode().strip()
    td.add(detach=dev, image=image)
    return dev


def mount_fuse(td, work, cmd, what, env=None):
    """Runs the FUSE driver `cmd` in the foreground, so that its process is
    known, and waits until it has mounted work/mnt; returns that and the
    driver's process."""
    mnt = os.path.join(work, "mnt")
    os.mkdir(mnt)
    log = os.path.join(work, f"{what}.log")
    proc = td.start(cmd + [mnt], log, env)
    td.add(unmount=mnt)
    wait_for(f"mounting {what}", lambda: mnt in mount_points(), proc, log)
    return mnt, proc


def setup_exfat(td, work):
    # As root, exfat-fuse mounts only block devices; -d keeps it in the
    # foreground (and logs every request).
    dev = attach(td, new_image(work, 64, ["mkfs.exfat"]))
    return mount_fuse(td, work, ["mount.exfat-fuse", "-d", dev], "exfat-fuse")[0]


def setup_fat(td, work):
    # No volume label: fusefat would take it for a file of that name.
    image = new_image(work, 128, ["mkfs.vfat", "-F", "32"])
    return mount_fuse(td, work, ["fusefat", "-f", "-o", "rw+", image], "fusefat")[0]


def setup_ntfs(td, work):
    # windows_names, as a desktop's automounter mounts a USB disk: names
    # that Windows could not open are refused.
    image = new_image(work, 64, ["mkntfs", "-F", "-Q"])
    return mount_fuse(td, work, ["ntfs-3g", "-o", "no_detach,windows_names", image],
                      "ntfs-3g")[0]


def setup_kernel(td, work, mkfs, size_mib):
    dev = attach(td, new_image(work, size_mib, mkfs))
    mnt = os.path.join(work, "mnt")
    os.mkdir(mnt)
    td.add(unmount=mnt)
    run(["mount", dev, mnt])
    return mnt


def setup_btrfs(td, work):
    return setup_kernel(td, work, ["mkfs.btrfs", "-q"], 256)


def setup_xfs(td, work):
    return setup_kernel(td, work, ["mkfs.xfs", "-q"], 300)


def setup_sftp(td, work):
    srv = os.path.join(work, "sshd")
    share = os.path.join(work, "sftp-share")
    os.mkdir(srv)
    os.mkdir(share)
    for key in ("host_key", "client_key"):
        run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "warolin-test",
             "-f", os.path.join(srv, key)])
    shutil.copyfile(os.path.join(srv, "client_key.pub"), os.path.join(srv, "authorized_keys"))
    port = free_port()
    config = os.path.join(srv, "sshd_config")
    with open(config, "w", encoding="utf-8") as f:
        f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {srv}/host_key\nPidFile none\n"
                f"AuthorizedKeysFile {srv}/authorized_keys\nPermitRootLogin prohibit-password\n"
                "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\n"
                # The keys lie below the world-writable temporary directory.
                "StrictModes no\nSubsystem sftp internal-sftp\n")
    # sshd's privilege separation needs this directory (made at boot by the
    # openssh-server package; left in place, as other sshds use it too).
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
    log = os.path.join(work, "sshd.log")
    proc = td.start([find_program("sshd"), "-D", "-e", "-f", config], log)
    wait_for("starting sshd", listening(port), proc, log)
    options = (f"port={port},IdentityFile={srv}/client_key,IdentitiesOnly=yes,BatchMode=yes,"
               "StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR")
    return mount_fuse(td, work, ["sshfs", "-f", "-F", "/dev/null", "-o", options,
                                 f"root@127.0.0.1:{share}"], "sshfs")[0]


def setup_smb(td, work):
    srv = os.path.join(work, "smbd")
    share = os.path.join(work, "smb-share")
    os.mkdir(share)
    for d in ("private", "lock", "state", "cache", "pid", "ncalrpc", "binddns"):
        os.makedirs(os.path.join(srv, d), 0o700)
    port = free_port()
    config = os.path.join(srv, "smb.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write("[global]\n  netbios name = WAROLINTEST\n  server role = standalone server\n"
                "  interfaces = 127.0.0.1\n  bind interfaces only = yes\n"
                f"  smb ports = {port}\n  disable netbios = yes\n  map to guest = never\n"
                f"  passdb backend = tdbsam:{srv}/private/passdb.tdb\n"
                + "".join(f"  {d} = {srv}/{d.split()[0]}\n" for d in (
                    "private dir", "lock directory", "state directory", "cache directory",
                    "pid directory", "ncalrpc dir", "binddns dir"))
                + f"  log file = {srv}/log.smbd\n  load printers = no\n"
                "  printcap name = /dev/null\n  disable spoolss = yes\n"
                f"[archiv]\n  path = {share}\n  read only = no\n  valid users = root\n")
    password = secrets.token_urlsafe(18)
    run(["pdbedit", "-s", config, "-a", "-u", "root", "-t"],
        input=f"{password}\n{password}\n".encode())
    log = os.path.join(work, "smbd.log")
    proc = td.start([find_program("smbd"), "-F", "--no-process-group", "-s", config,
                     "--debug-stdout", "-d", "1"], log)
    wait_for("starting smbd", listening(port), proc, log)

    # smbnetfs reads its settings and the password from $HOME/.smb, and
    # libsmbclient its own from the smb.conf there. Browsing is off: the
    # share is reached by its host's address.
    home = os.path.join(work, "smbnetfs-home")
    os.makedirs(os.path.join(home, ".smb"), 0o700)
    files = {"smb.conf": "[global]\n  client min protocol = SMB2\n",
             "smbnetfs.conf": 'smb_query_browsers "false"\ninclude "smbnetfs.auth"\n',
             "smbnetfs.auth": f'auth "127.0.0.1" "root" "{password}"\n'}
    for name, text in files.items():
        fd = os.open(os.path.join(home, ".smb", name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
    mnt, proc = mount_fuse(td, work, [find_program("smbnetfs"), "-f"], "smbnetfs",
                           dict(os.environ, HOME=home))
    # smbnetfs hands "host:port" on to libsmbclient, which connects there.
    path = os.path.join(mnt, f"127.0.0.1:{port}", "archiv")
    wait_for("opening the share", lambda: os.path.isdir(path), proc,
             os.path.join(work, "smbnetfs.log"))
    return path


# --- What each target is -----------------------------------------------------


@dataclasses.dataclass
class Target:
    setup: object
    programs: tuple  # besides mount, umount, truncate, dd and fusermount3
    fuse: bool
    tolerance_ns: int  # the finest step of last-write times a copy keeps there
    case_insensitive: bool  # then a source file differs from a target file in case only
    refuses: dict  # the fixture's entries it cannot store, with the reasons allowed
    share_is_source: bool = False  # the share is the source, a local directory the target
    source_lacks: tuple = ()  # entries such a source cannot hold


# No symbolic links, and ":" refused as Windows refuses it.
LIKE_WINDOWS = {"verweis": LINK, "a:b.txt": NAME}
# Times: FAT keeps even seconds; exfat-fuse, SFTP and smbnetfs whole seconds;
# NTFS 100 ns; btrfs, xfs and the local target of smb-source nanoseconds.
TARGETS = {
    "exfat": Target(setup_exfat, ("mkfs.exfat", "mount.exfat-fuse", "losetup"), True, NS, True,
                    LIKE_WINDOWS),
    # fusefat writes long names in ASCII only.
    "fat": Target(setup_fat, ("mkfs.vfat", "fusefat"), True, 2 * NS, True, dict(
        LIKE_WINDOWS, **{"Bericht Müller.txt": NAME, "dünn.bin": NAME, "Ä Ordner": NAME,
                        "Ä Ordner/Notiz.txt": BELOW})),
    "ntfs": Target(setup_ntfs, ("mkntfs", "ntfs-3g"), True, 1000, False, {"a:b.txt": NAME}),
    "btrfs": Target(setup_btrfs, ("mkfs.btrfs", "losetup"), False, 1000, False, {}),
    "xfs": Target(setup_xfs, ("mkfs.xfs", "losetup"), False, 1000, False, {}),
    "sftp": Target(setup_sftp, ("sshd", "ssh-keygen", "ssh", "sshfs"), True, NS, False, {}),
    "smb": Target(setup_smb, ("smbd", "pdbedit", "smbnetfs"), True, NS, True, LIKE_WINDOWS),
    "smb-source": Target(setup_smb, ("smbd", "pdbedit", "smbnetfs"), True, 1000, False, {},
                         share_is_source=True, source_lacks=("verweis", "a:b.txt")),
}


def check_machine(target):
    """Raises Skip where this machine cannot set `target` up."""
    if os.geteuid() != 0:
        raise Skip("needs root (mounts, loop devices, servers on 127.0.0.1)")
    if target.fuse and not os.path.exists("/dev/fuse"):
        raise Skip("/dev/fuse does not exist (no FUSE in this kernel or container)")
    needed = target.programs + ("mount", "umount", "truncate", "dd") \
        + (("fusermount3",) if target.fuse else ())
    missing = [p for p in needed if not find_program(p)]
    if missing:
        raise Skip(f"missing: {', '.join(missing)} (scripts/setup.sh installs them)")


def setup(kind, td, work):
    """Sets `kind` up below `work`; returns the source and the target
    directory (neither made yet), and where each of them is to be made."""
    target = TARGETS[kind]
    place = target.setup(td, work)
    if target.share_is_source:
        # The source's files are made on the server, as its users' files
        # come to be there (smbnetfs cannot extend a file with truncate).
        source = os.path.join(place, "Quelle")
        target = os.path.join(work, "Archiv")
        return source, target, os.path.join(work, "smb-share", "Quelle"), target
    source = os.path.join(work, "Quelle")
    target = os.path.join(place, "Archiv")
    if kind == "smb":
        # The target's own files are made on the server too: a time set
        # through smbnetfs can reach the server before the close of the
        # write, which then stamps the file with the time of that write.
        return source, target, source, os.path.join(work, "smb-share", "Archiv")
    return source, target, source, target


# --- The fixture --------------------------------------------------------------


@dataclasses.dataclass
class Item:
    rel: str
    kind: str  # "file", "dir" or "link"
    data: bytes = b""  # a file's content, a link's target


def fixture(target):
    head, tail = os.urandom(4096), os.urandom(4096)
    items = [
        Item("Bericht Müller.txt", "file", "Prüfbericht für Herrn Müller\n".encode()),
        Item("Ä Ordner", "dir"),
        Item("Ä Ordner/Notiz.txt", "file", b"Notiz im Ordner mit Umlaut\n"),
        Item("leer.txt", "file"),
        Item(".versteckt", "file", b"versteckte Einstellungen\n"),
        Item("dünn.bin", "file", head + bytes(8 * MIB - 8192) + tail),  # made sparse
        Item("verweis", "link", b"leer.txt"),
        Item("a:b.txt", "file", b"Doppelpunkt im Namen\n"),
        Item("taken.txt", "file", b"Quelle: neue Fassung\n"),
        Item("zufall.bin", "file", os.urandom(MIB)),
    ]
    if target.case_insensitive:
        items.append(Item("Gross.txt", "file", b"Quelle: gross geschrieben\n"))
    return [i for i in items if i.rel not in target.source_lacks]


def existing(target):
    """The target's files before the run, each on a source file's name (in
    another case only, where the target ignores case)."""
    files = {"taken.txt": b"Ziel: alte Fassung, bleibt\n"}
    if target.case_insensitive:
        files["gross.txt"] = b"Ziel: klein geschrieben, bleibt\n"
    return files


def make_fixture(items, src):
    os.mkdir(src)
    for item in items:
        path = os.path.join(src, item.rel)
        if item.kind == "dir":
            os.mkdir(path)
        elif item.kind == "link":
            os.symlink(item.data, path)
        elif item.rel == "dünn.bin":
            size = len(item.data)
            run(["truncate", "-s", str(size), path])
            for block in (0, size // 4096 - 1):
                run(["dd", f"of={path}", "bs=4096", "count=1", f"seek={block}", "conv=notrunc",
                     "status=none"], input=item.data[block * 4096:(block + 1) * 4096])
        else:
            with open(path, "wb") as f:
                f.write(item.data)
    # Odd seconds and a fraction, so that a target that rounds shows it;
    # set last, when every file of a directory is in place.
    now = int(time.time())
    for n, item in enumerate(items):
        stamp = (now - AGE_DAYS * DAY + 7 * n + 1) * NS + 123_456_789
        os.utime(os.path.join(src, item.rel), ns=(stamp, stamp), follow_symlinks=False)


def make_existing(files, tgt):
    os.mkdir(tgt)
    stamp = (int(time.time()) - 100 * DAY + 3) * NS + 500_000_000
    for name, data in files.items():
        with open(os.path.join(tgt, name), "wb") as f:
            f.write(data)
        os.utime(os.path.join(tgt, name), ns=(stamp, stamp))


# --- Looking at trees and at the program's output -------------------------------


@dataclasses.dataclass(frozen=True)
class Node:
    kind: str
    size: int = 0
    digest: str = ""  # sha256 of a file's content; a link's target
    mtime_ns: int = 0

    def content(self):
        return (self.kind, self.size, self.digest)

    def with_time(self):
        return f"{self}, mtime {self.mtime_ns}" if self.kind != "dir" else str(self)

    def __str__(self):
        if self.kind == "file":
            return f"{self.size} bytes, sha256 {self.digest[:12]}"
        return f"link to {self.digest}" if self.kind == "link" else self.kind


def node_of(item):
    if item.kind == "file":
        return Node("file", len(item.data), hashlib.sha256(item.data).hexdigest())
    return Node("link", len(item.data), item.data.decode()) if item.kind == "link" else Node("dir")


def listing(root):
    entries, errors = {}, []

    def walk(rel):
        try:
            names = sorted(os.listdir(os.path.join(root, rel)))
        except OSError as e:
            errors.append(f"{rel or '.'}: {e.strerror}")
            return
        for r in (os.path.join(rel, n) for n in names):
            path = os.path.join(root, r)
            try:
                st = os.lstat(path)
                if stat.S_ISDIR(st.st_mode):
                    entries[r] = Node("dir")
                    walk(r)
                elif stat.S_ISLNK(st.st_mode):
                    entries[r] = Node("link", st.st_size, os.readlink(path), st.st_mtime_ns)
                elif stat.S_ISREG(st.st_mode):
                    with open(path, "rb") as f:
                        digest = hashlib.file_digest(f, "sha256").hexdigest()
                    entries[r] = Node("file", st.st_size, digest, st.st_mtime_ns)
                else:
                    entries[r] = Node("other")
            except OSError as e:
                errors.append(f"{r}: {e.strerror}")

    walk("")
    return entries, errors


def read_tree(root, patience=15):
    """Every entry below `root` by relative path, and what could not be read.
    smbnetfs answers every request to a server with EIO for some seconds
    after one failed (its negative cache), so errors count only when they
    last; also returns how long it took to read the tree whole."""
    started = time.monotonic()
    while True:
        entries, errors = listing(root)
        waited = time.monotonic() - started
        if not errors or waited > patience:
            return entries, errors, waited
        time.sleep(0.5)


def parse_diagnostic(line):
    """The paths and the reason of "Warolin: <path>[ -> <path>]: <reason>",
    the paths quoted as a shell reads them; None for a line naming no path."""
    if not line.startswith("Warolin: /") and not line.startswith("Warolin: '/"):
        return None
    text, paths, word, i = line[len("Warolin: "):], [], bytearray(), 0
    while i < len(text):
        if text.startswith(" -> ", i) or text.startswith(": ", i):
            paths.append(os.fsdecode(bytes(word)))
            if text[i] == ":":
                return paths, text[i + 2:]
            word, i = bytearray(), i + 4
        elif text.startswith("$'", i):
            end = text.index("'", i + 2)
            code = text[i + 3:end]
            word += {"n": b"\n", "t": b"\t", "r": b"\r"}.get(code) or bytes([int(code, 8)])
            i = end + 1
        elif text[i] == "'":
            end = text.index("'", i + 1)
            word += os.fsencode(text[i + 1:end])
            i = end + 1
        else:
            i += text[i] == "\\" and i + 1 < len(text)
            word += os.fsencode(text[i])
            i += 1
    return None


def key(rel, ci):
    return rel.casefold() if ci else rel


def entry_of(path, roots, items, ci):
    """The fixture entry that `path` names in the source or (with "_"s
    appended) in the target, or None."""
    for root in roots:
        if path.startswith(root + "/"):
            head, name = os.path.split(path[len(root) + 1:])
            rel = key(os.path.join(head, name.rstrip("_")), ci)
            return next((i.rel for i in items if key(i.rel, ci) == rel), None)
    return None


def copies_of(rel, tree, before, ci):
    """The target's entries that are `rel` under its name or with "_"s
    appended, leaving out those that were there before the run."""
    head, name = os.path.split(key(rel, ci))
    return sorted((r for r in tree if key(r, ci) not in before
                   and os.path.dirname(key(r, ci)) == head
                   and os.path.basename(key(r, ci)).rstrip("_") == name), key=len)


def cli_run(cli, src, tgt, protocol):
    cmd = [cli, src, tgt] + OPTIONS + ["--protokoll", protocol]
    started = time.monotonic()
    try:
        proc = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=RUN_TIMEOUT)
        status, err = proc.returncode, proc.stderr
    except subprocess.TimeoutExpired as e:
        status, err = None, e.stderr or b""
    lines = []
    if os.path.exists(protocol):
        with open(protocol, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                try:
                    lines.append(json.loads(line))
                except ValueError:
                    pass  # cut off by a kill; the missing "ende" tells

    return dict(cmd=cmd, status=status, stderr=err.decode(errors="replace").splitlines(),
                protocol=lines, seconds=time.monotonic() - started)


# --- The checks -------------------------------------------------------------------


class Report:
    def __init__(self, kind):
        self.kind = kind
        self.failures = {}  # (what, expected, found) -> the runs it was seen after

    def fail(self, label, what, expected=None, found=None):
        texts = (what,) + tuple(None if x is None else str(x) for x in (expected, found))
        self.failures.setdefault(texts, []).append(label)

    def lines(self):
        for (what, expected, found), labels in self.failures.items():
            line = f"FAIL [{self.kind}] {', '.join(labels)}: {what}"
            if expected is not None:
                line += f"\n      expected: {expected}\n      found:    {found}"
            yield line


def check_run(rep, label, result, target, items, roots):
    """Exit status, one line with the true reason per failed entry, none with
    a reason these targets never have, and the protocol's last line."""
    refused = target.refuses
    want = 1 if refused else 0
    if result["status"] is None:
        rep.fail(label, f"warolin-cli did not end within {RUN_TIMEOUT} s (killed)")
    elif result["status"] != want:
        why = "only refused entries fail" if refused else "every entry can be stored"
        rep.fail(label, f"exit status ({why})", want, result["status"])

    errnos = {}  # the protocol's errno of each failed entry
    for line in result["protocol"]:
        if line.get("ergebnis") != "fehler" or not line.get("errno"):
            continue
        for path in filter(None, (line.get("quelle"), line.get("ziel"))):
            rel = entry_of(path, roots, items, target.case_insensitive)
            if rel:
                errnos[rel] = f" (errno {errno.errorcode.get(line['errno'], line['errno'])})"
    named = {}
    for line in result["stderr"]:
        parsed = parse_diagnostic(line)
        if parsed and parsed[1].startswith(NOTES):
            continue  # a warning about the copy, not a failure
        rels = {entry_of(p, roots, items, target.case_insensitive) for p in parsed[0]} - {None} \
            if parsed else set()
        for rel in rels:
            named.setdefault(rel, []).append(parsed[1])
        if not rels and any(text in line for text in FORBIDDEN):
            rep.fail(label, f"a reason these targets never have: {line}")
    for item in items:
        reasons = named.get(item.rel, [])
        found = " | ".join(f'"{r}"' for r in reasons) + errnos.get(item.rel, "")
        if item.rel not in refused:
            if reasons:
                rep.fail(label, f"{item.rel}: failed, though the target can store it",
                         "no failure", found)
            continue
        allowed = " or ".join(f'"{p}…"' for p in refused[item.rel])
        if len(reasons) != 1 or not reasons[0].startswith(refused[item.rel]) \
                or any(text in reasons[0] for text in FORBIDDEN):
            rep.fail(label, f"{item.rel}: one line on stderr with the reason", allowed,
                     found or "no line")

    ends = [line for line in result["protocol"] if line.get("aktion") == "ende"]
    if result["status"] is not None and [e.get("status") for e in ends] != [result["status"]]:
        rep.fail(label, 'protocol: one line "ende" with the exit status', [result["status"]],
                 [e.get("status") for e in ends])


def check_outcome(rep, target, items, before_src, before_tgt, src, tgt, files):
    """Nothing lost, nothing overwritten, every copy complete, and each entry
    moved or kept as the target's abilities say; `src` and `tgt` are the
    trees after the first run."""
    ci = target.case_insensitive
    label = "after run 1"
    before = {key(r, ci) for r in before_tgt}
    for item in items:
        want = before_src[item.rel]
        copies = copies_of(item.rel, tgt, before, ci)
        refused = item.rel in target.refuses
        if item.kind == "dir":
            if refused == bool(copies):
                rep.fail(label, f"{item.rel}/: directory in the target",
                         "none (refused)" if refused else "made", copies or "none")
            continue
        good = [c for c in copies if tgt[c].content() == want.content()]
        for c in copies:
            if c not in good:
                rep.fail(label, f"{item.rel}: incomplete copy {c}", want, tgt[c])
        kept = item.rel in src and src[item.rel].content() == want.content()
        if item.rel in src and not kept:
            rep.fail(label, f"{item.rel}: changed in the source", want, src[item.rel])
        if not kept and not good:
            rep.fail(label, f"{item.rel}: LOST: gone from the source, no complete copy",
                     want, f"source: {src.get(item.rel, 'none')}, target: {copies or 'none'}")
        where = "in the source" if kept else "gone from the source"
        if refused:
            if good or not kept:
                rep.fail(label, f"{item.rel}: the target refuses it: kept in the source only",
                         "in the source, no copy", f"{where}, copies {good}")
            continue
        if kept or len(good) != 1:
            rep.fail(label, f"{item.rel}: moved: one copy in the target, none in the source",
                     "gone from the source, 1 copy", f"{where}, copies {good}")
        if not good:
            continue
        taken = any(key(f, ci) == key(item.rel, ci) for f in files)
        name = item.rel + "_" if taken else item.rel
        if key(good[0], ci) != key(name, ci):
            rep.fail(label, f"{item.rel}: name of the copy", name, good[0])
        # A link's own time is not compared: SFTP sets the time of what a
        # link points to.
        delta = tgt[good[0]].mtime_ns - want.mtime_ns
        if item.kind == "file" and abs(delta) > target.tolerance_ns:
            rep.fail(label, f"{item.rel}: last-write time of the copy, within "
                     f"{target.tolerance_ns / NS:g} s", want.mtime_ns,
                     f"{tgt[good[0]].mtime_ns} ({delta / NS:+.9f} s)")
    for name in files:
        old, new = before_tgt[name], tgt.get(name)
        if new is None or (new.content(), new.mtime_ns) != (old.content(), old.mtime_ns):
            rep.fail(label, f"the target's own {name}: untouched",
                     f"{old}, mtime {old.mtime_ns}",
                     f"{new}, mtime {new.mtime_ns}" if new else "gone")


def private(rel):
    """True for an entry inside a private directory of a run."""
    return any(part.startswith(".warolin-") for part in rel.split("/")[:-1])


def check_trees(rep, label, trees):
    for name, (tree, errors) in trees.items():
        for e in errors:
            rep.fail(label, f"the {name} cannot be read: {e}")
        for rel in tree:
            if os.path.basename(rel).startswith(".warolin-") and not private(rel):
                inside = sum(r.startswith(rel + "/") for r in tree)
                rep.fail(label, f"left over in the {name}: {rel} (entries inside: {inside})")


def check_second_run(rep, one, two):
    """Names, sizes, contents and last-write times stay as the first run
    left them."""
    for name in one:
        a, b = one[name][0], two[name][0]
        for rel in sorted(r for r in set(a) | set(b) if not private(r)):
            if rel not in a or rel not in b or a[rel] != b[rel]:
                rep.fail("run 2", f"{name} changed by the second run: {rel}",
                         a[rel].with_time() if rel in a else "none",
                         b[rel].with_time() if rel in b else "none")


# --- One target's test ----------------------------------------------------------


def show_run(label, result, roots):
    def short(text):
        for root, name in zip(roots, ("SRC", "TGT", "WORK")):
            text = text.replace(root, name)
        return text
    print(f"--- {label}: exit status {result['status']}, {result['seconds']:.1f} s: "
          + short(" ".join(result["cmd"][3:])))
    for line in result["stderr"]:
        print(f"    stderr | {short(line)}")


def test(kind, cli):
    target = TARGETS[kind]
    rep = Report(kind)
    timings = {}
    started = time.monotonic()
    check_machine(target)
    work = tempfile.mkdtemp(prefix=f"warolin-targets-{kind}-")
    print(f"work directory {work} (after a kill: targets.py unmount {work})")
    td = Teardown(work)
    try:
        src, tgt, src_made, tgt_made = setup(kind, td, work)
        timings["set-up"] = time.monotonic() - started
        items = fixture(target)
        files = existing(target)
        make_existing(files, tgt_made)
        make_fixture(items, src_made)
        before_src, errors, _ = read_tree(src)
        before_tgt, errors_tgt, _ = read_tree(tgt)
        bad = [i.rel for i in items if before_src.get(i.rel, Node("none")).content()
               != node_of(i).content()]
        if os.stat(os.path.join(src_made, "dünn.bin")).st_blocks * 512 >= MIB:
            bad.append("dünn.bin is not sparse")
        if bad or errors or errors_tgt:
            raise RuntimeError(f"fixture not made as meant: {bad} {errors} {errors_tgt}")
        print(f"source SRC = {src}\ntarget TGT = {tgt}")

        trees = []
        for n in (1, 2):
            label = f"run {n}"
            result = cli_run(cli, src, tgt, os.path.join(work, f"protokoll-{n}.jsonl"))
            timings[label] = result["seconds"]
            after = {"source": read_tree(src), "target": read_tree(tgt)}
            show_run(label, result, (src, tgt, work))
            for name, (_, _, waited) in after.items():
                if waited > 1:
                    print(f"    note: the {name} could be read whole only {waited:.1f} s later")
            trees.append({name: (tree, errors) for name, (tree, errors, _) in after.items()})
            check_run(rep, label, result, target, items, (src, tgt))
            check_trees(rep, label, trees[-1])
        (src_after, errors_src), (tgt_after, errors_tgt) = trees[0].values()
        if not errors_src and not errors_tgt:
            check_outcome(rep, target, items, before_src, before_tgt, src_after, tgt_after, files)
            check_second_run(rep, *trees)
        if rep.failures:
            for name, tree in (("source", src_after), ("target", tgt_after)):
                print(f"--- {name} after run 1: {sorted(r for r in tree if not private(r))}")
    except Skip:
        raise
    except Exception:
        rep.fail("set-up", "the test could not be carried out:\n" + traceback.format_exc())
        for log in sorted(f for f in os.listdir(work) if f.endswith(".log")):
            print(f"--- {log}:{log_tail(os.path.join(work, log))}")
    finally:
        t = time.monotonic()
        problems = td.run()
        timings["tear-down"] = time.monotonic() - t
        for problem in problems:
            rep.fail("tear-down", problem)
        if mounted_below(work):
            rep.fail("tear-down", f"still mounted: {mounted_below(work)}")
        if problems or mounted_below(work):
            print(f"kept {work} for: targets.py unmount {work}")
        else:
            shutil.rmtree(work)

    for line in rep.lines():
        print(line)
    verdict = f"FAILED ({len(rep.failures)} checks)" if rep.failures else "passed"
    print(f"targets.{kind}: {verdict} in {time.monotonic() - started:.1f} s ("
          + ", ".join(f"{k} {v:.1f} s" for k, v in timings.items()) + ")")
    return 1 if rep.failures else 0


def mount_by_hand(kind, work):
    check_machine(TARGETS[kind])
    work = os.path.abspath(work)
    os.mkdir(work)
    td = Teardown(work)
    try:
        tgt = setup(kind, td, work)[1]
        os.mkdir(tgt)
    except BaseException:
        td.run()
        raise
    print(tgt)


def unmount_by_hand(work):
    work = os.path.abspath(work)
    td = Teardown(work)
    with open(td.file, encoding="utf-8") as f:
        td.steps = json.load(f)
    problems = td.run()
    for problem in problems:
        print(f"not undone: {problem}", file=sys.stderr)
    if problems or mounted_below(work):
        sys.exit(f"{work} kept for another try; mounted there: {mounted_below(work)}")
    shutil.rmtree(work)
    return 0


def main(argv):
    try:
        if len(argv) == 4 and argv[1] == "run" and argv[2] in TARGETS:
            return test(argv[2], os.path.abspath(argv[3]))
        if len(argv) == 4 and argv[1] == "mount" and argv[2] in TARGETS \
                and not TARGETS[argv[2]].share_is_source:
            return mount_by_hand(argv[2], argv[3])
    except Skip as e:
        print(f"SKIP: targets.{argv[2]}: {e}")
        return 77
    if len(argv) == 3 and argv[1] == "unmount":
        return unmount_by_hand(argv[2])
    if len(argv) == 2 and argv[1] == "kinds":
        print("\n".join(TARGETS))
        return 0
    print(__doc__.split("\n\n")[1], file=sys.stderr)
    return 2


if __name__ == "__main__":
    # A stop by signal takes everything down too (the finally blocks).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    sys.exit(main(sys.argv))
