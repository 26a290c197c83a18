#!/usr/bin/env python3
"""Checks that warolin-latencyfs passes on what Warolin's copy and deletion
rely on: renameat2 with RENAME_NOREPLACE, link, symlink and readlink, times
of a symbolic link itself, owner and mode, O_EXCL, extended attributes,
copy_file_range, truncation, directories and deletion. Every change is made
through the mount and looked at in the backing directory.

    passthrough.py MOUNT BACKING     (both empty directories)
"""

import ctypes
import errno
import os
import sys

RENAME_NOREPLACE = 1
AT_FDCWD = -100

mnt, backing = sys.argv[1], sys.argv[2]
libc = ctypes.CDLL(None, use_errno=True)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def through(name):
    return os.path.join(mnt, name)


def behind(name):
    return os.path.join(backing, name)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def renameat2(old, new, flags):
    result = libc.renameat2(AT_FDCWD, os.fsencode(old), AT_FDCWD, os.fsencode(new), flags)
    return 0 if result == 0 else ctypes.get_errno()


# renameat2 with RENAME_NOREPLACE: a taken name stays as it is.
write(through("a"), b"first")
write(through("b"), b"second")
error = renameat2(through("a"), through("b"), RENAME_NOREPLACE)
check(error == errno.EEXIST and read(behind("b")) == b"second" and read(behind("a")) == b"first",
      f"RENAME_NOREPLACE onto a taken name fails with EEXIST ({errno.errorcode.get(error, error)})"
      " and changes nothing")
error = renameat2(through("a"), through("c"), RENAME_NOREPLACE)
check(error == 0 and read(behind("c")) == b"first" and not os.path.lexists(behind("a")),
      "RENAME_NOREPLACE onto a free name renames")

# link
os.link(through("c"), through("c2"))
st, st2 = os.stat(behind("c")), os.stat(behind("c2"))
check(st.st_ino == st2.st_ino and st.st_nlink == 2, "link makes a second name of the same file")

# symlink, readlink, and the times of the link itself
os.symlink("c", through("s"))
check(os.path.islink(behind("s")) and os.readlink(through("s")) == "c",
      "symlink and readlink")
target_mtime = os.stat(behind("c")).st_mtime_ns
os.utime(through("s"), ns=(1_000_000_000, 2_000_000_000), follow_symlinks=False)
check(os.lstat(behind("s")).st_mtime_ns == 2_000_000_000
      and os.stat(behind("c")).st_mtime_ns == target_mtime,
      "utimensat with AT_SYMLINK_NOFOLLOW sets the link's times, not the target's")
os.utime(through("c"), ns=(3_000_000_123, 4_000_000_456))
check(os.stat(behind("c")).st_mtime_ns == 4_000_000_456, "times of a file to the nanosecond")

# owner and mode
owner = 65534 if os.geteuid() == 0 else os.geteuid()
os.chown(through("b"), owner, -1)
check(os.stat(behind("b")).st_uid == owner, f"chown to {owner}")
os.chmod(through("b"), 0o640)
check(os.stat(behind("b")).st_mode & 0o7777 == 0o640, "chmod")

# O_EXCL
try:
    os.close(os.open(through("b"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
    check(False, "O_EXCL on a taken name fails")
except FileExistsError:
    check(read(behind("b")) == b"second", "O_EXCL on a taken name fails with EEXIST")
fd = os.open(through("new"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
os.write(fd, b"x" * 100_000)
os.close(fd)
check(os.stat(behind("new")).st_size == 100_000
      and os.stat(behind("new")).st_mode & 0o777 == 0o600,
      "O_EXCL creates with the mode asked for and writes")

# extended attributes, where the backing file system has them
try:
    os.setxattr(behind("b"), "user.probe", b"1")
    os.removexattr(behind("b"), "user.probe")
    user_xattrs = True
except OSError:
    user_xattrs = False
if user_xattrs:
    os.setxattr(through("b"), "user.warolin", b"value")
    check(os.getxattr(behind("b"), "user.warolin") == b"value"
          and "user.warolin" in os.listxattr(through("b"))
          and os.getxattr(through("b"), "user.warolin") == b"value",
          "setxattr, getxattr and listxattr")
    os.removexattr(through("b"), "user.warolin")
    check("user.warolin" not in os.listxattr(behind("b")), "removexattr")
else:
    print("skip extended attributes: the backing file system takes no user.* attributes")

# O_TMPFILE: either it works and its file can be linked, or it is refused
# (then Warolin writes under a temporary name and renames).
try:
    fd = os.open(mnt, os.O_TMPFILE | os.O_WRONLY, 0o600)
    os.write(fd, b"anonymous")
    os.link(f"/proc/self/fd/{fd}", through("linked"), follow_symlinks=True)
    os.close(fd)
    check(read(behind("linked")) == b"anonymous", "O_TMPFILE and linking it")
except OSError as e:
    check(e.errno in (errno.EOPNOTSUPP, errno.EISDIR, errno.EINVAL),
          f"O_TMPFILE refused cleanly ({errno.errorcode.get(e.errno, e.errno)})")

# copy_file_range (or the kernel's fallback), truncation
source = os.open(through("new"), os.O_RDONLY)
copy = os.open(through("copy"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
done = 0
while done < 100_000:
    n = os.copy_file_range(source, copy, 100_000 - done)
    if n == 0:
        break
    done += n
os.close(source)
os.close(copy)
check(read(behind("copy")) == read(behind("new")), "copy_file_range copies every byte")
os.truncate(through("copy"), 10)
check(os.stat(behind("copy")).st_size == 10, "truncate")

# directories, renaming into them, deletion
os.mkdir(through("d"), 0o750)
os.rename(through("copy"), through("d/copy"))
check(sorted(os.listdir(through("d"))) == ["copy"] and os.path.exists(behind("d/copy")),
      "mkdir, rename into it, readdir")
os.unlink(through("d/copy"))
os.rmdir(through("d"))
check(not os.path.lexists(behind("d")), "unlink and rmdir")
check(sorted(os.listdir(through(""))) == sorted(os.listdir(backing)),
      "the mount lists what the backing holds")

if failures:
    print(f"{len(failures)} pass-through check(s) failed")
    sys.exit(1)
