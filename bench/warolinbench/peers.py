"""The peers of a reading: find, bfs and fd selecting the same files."""

import shutil
import subprocess
import time

from .trees import window_bounds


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
