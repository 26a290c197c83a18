"""warolin-cli's report read back, and the checks of what each side did."""

import os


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


def read_report(path):
    """The lists and counters of the report that warolin-cli wrote to `path`."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return parse_report(f.read())


def read_found(path, src):
    """The files a peer printed to `path`, relative to `src`."""
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return [line[len(src) + 1:] for line in f.read().splitlines()]


def check_listing(report, title, plan, lists, peers, found):
    """Warolin and every peer select exactly the planned files; Warolin lists
    the same files to delete and exactly the missing directories, each after
    its parent."""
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
