#!/usr/bin/env bash
# Mounts warolin-latencyfs with a small delay over a tiny tree pair, checks
# that it passes every operation on, lets warolin-cli read the pair and then
# move the old files through the layer, and checks the result in the backing
# directory and the layer's counters. Then it reads a tree of far more
# files than the layer may open descriptors through it. Last, threads make
# and remove directories through it while its cache holds one descriptor.
#
#   smoke.sh WAROLIN-LATENCYFS WAROLIN-CLI
#
# Exit status 77 (a skip for ctest) when this machine cannot mount a FUSE
# file system: no /dev/fuse, no right to it, or mounting refused (a container
# without the capability). The reason is printed.
set -euo pipefail

latencyfs=$1
cli=$2

skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ -e /dev/fuse ] || skip "/dev/fuse does not exist (no FUSE in this kernel or container)"
if [ "$(id -u)" -ne 0 ]; then
  [ -r /dev/fuse ] && [ -w /dev/fuse ] || skip "/dev/fuse is not readable and writable for $(id -un)"
  command -v fusermount3 >/dev/null || skip "fusermount3 is missing (Debian: fuse3); only root mounts without it"
fi

work=$(mktemp -d)
backing=$work/backing
mnt=$work/mnt
pid=

mounted() {
  # Field 5 of mountinfo is the mount point.
  awk -v m="$mnt" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# Waits up to 10 s for the layer started as $pid to be mounted, or to end.
wait_mounted() {
  for _ in $(seq 200); do
    mounted && return
    kill -0 "$pid" 2>/dev/null || return
    sleep 0.05
  done
}

unmount() {
  if mounted; then
    if command -v fusermount3 >/dev/null; then
      fusermount3 -u "$mnt" 2>/dev/null || fusermount3 -u -z "$mnt" 2>/dev/null || true
    fi
    if mounted; then
      umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null || true
    fi
  fi
}

cleanup() {
  unmount
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
  fi
  [ -z "$pid" ] || wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The tree pair -----------------------------------------------------------

day=86400
now=$(date +%s)
old=$((now - 500 * day)) # inside the default window of 365 to 730 days
young=$((now - 30 * day))
ancient=$((now - 1000 * day))
src=$backing/src
dst=$backing/dst
mkdir -p "$src/Briefe/alt" "$src/Bilder" "$dst/Briefe" "$work/expected"

# name, age, content
selected=()
make_file() {
  local rel=$1 stamp=$2 text=$3
  printf '%s\n' "$text" >"$src/$rel"
  touch -d "@$stamp" "$src/$rel"
  if [ "$stamp" = "$old" ]; then
    selected+=("$rel")
  fi
}
make_file "an Anna.doc" "$old" "Brief an Anna"
make_file "Briefe/Rechnung 1.pdf" "$old" "Rechnung eins"
make_file "Briefe/alt/Übersicht.txt" "$old" "Übersicht mit Umlaut"
make_file "Bilder/Foto 7.JPG" "$old" "$(head -c 70000 /dev/zero | tr '\0' 'x')"
make_file "Briefe/neu.doc" "$young" "jung, bleibt"
make_file "Bilder/uralt.doc" "$ancient" "zu alt, bleibt"
ln -s "an Anna.doc" "$src/Verweis"
# A name taken in the target: the copy gets "_" appended.
printf 'schon da\n' >"$dst/Briefe/Rechnung 1.pdf"
touch -d "@$((now - 1500 * day))" "$dst/Briefe/Rechnung 1.pdf"
for rel in "${selected[@]}"; do
  mkdir -p "$work/expected/$(dirname "$rel")"
  cp -p "$src/$rel" "$work/expected/$rel"
done
mkdir "$mnt"

# --- Mounting ----------------------------------------------------------------------

stats=$work/stats.txt
oplog=$work/oplog.txt
"$latencyfs" -f -o "delay_us=200,stats=$stats,oplog=$oplog" "$backing" "$mnt" \
  2>"$work/latencyfs.err" &
pid=$!
wait_mounted
if ! mounted; then
  status=0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
  fi
  wait "$pid" || status=$?
  pid=
  why=$(tr '\n' ' ' <"$work/latencyfs.err")
  # Refusals by the system are a skip; any other failure is the layer's.
  if grep -qiE 'not permitted|permission denied|failed to open /dev/fuse|device not found|no such device|fusermount3?: .*(not found|No such file)' \
    "$work/latencyfs.err"; then
    skip "mounting a FUSE file system is not permitted here: $why"
  fi
  fail "warolin-latencyfs did not mount (status $status): $why"
fi
echo "mounted $backing at $mnt with a delay of 200 µs (pid $pid)"

# What the copy and the deletion rely on passes through the layer.
mkdir "$backing/checks"
python3 "$(dirname "$0")/passthrough.py" "$mnt/checks" "$backing/checks" ||
  fail "the layer does not pass every operation on"

# Asks for a report and waits until the stats file shows it.
report() {
  local n=$1
  kill -USR1 "$pid"
  for _ in $(seq 200); do
    if [ -f "$stats" ] && grep -qx "report $n" "$stats"; then
      return 0
    fi
    sleep 0.05
  done
  fail "no report $n in the stats file after SIGUSR1"
}
# The count of one kind of request in the period of the last report.
count() {
  awk -v k="$1" '$1 == k { print $2; found = 1 } END { if (!found) print "missing" }' "$stats"
}

report 1

# --- Reading through the layer -----------------------------------------------------------

"$cli" "$mnt/src" "$mnt/dst" -q >"$work/report.txt" || fail "warolin-cli preview ended with status $?"
grep -qx "Zu kopierende Dateien: ${#selected[@]}" "$work/report.txt" ||
  fail "the preview does not list ${#selected[@]} files to copy: $(cat "$work/report.txt")"
grep -qx '  Briefe/alt' "$work/report.txt" || fail "the preview misses the missing directory Briefe/alt"
report 2
for kind in lookup getattr opendir readdir; do
  [ "$(count "$kind")" -gt 0 ] || fail "the preview made no $kind request through the layer"
done
for kind in unlink create mkdir rename link write; do
  [ "$(count "$kind")" -eq 0 ] || fail "the preview made $(count "$kind") $kind requests"
done
echo "preview: $(awk '$1 == "requests" { print $2 }' "$stats") requests, at most $(awk '$1 == "in_flight_max" { print $2 }' "$stats") in flight"

# --- The whole run through the layer -----------------------------------------------------

"$cli" "$mnt/src" "$mnt/dst" -A -q >"$work/run.txt" || fail "warolin-cli -A ended with status $?"
report 3

for rel in "${selected[@]}"; do
  target=$dst/$rel
  [ "$rel" = "Briefe/Rechnung 1.pdf" ] && target="$dst/$rel"_
  [ -f "$target" ] || fail "$rel was not copied to $target"
  cmp -s "$work/expected/$rel" "$target" || fail "the copy of $rel differs from the original"
  [ "$(stat -c %Y "$target")" = "$old" ] || fail "the copy of $rel lost its last-write time"
  [ ! -e "$src/$rel" ] || fail "$rel is still in the source after -A"
done
[ "$(cat "$dst/Briefe/Rechnung 1.pdf")" = "schon da" ] || fail "the file already in the target was changed"
[ -f "$src/Briefe/neu.doc" ] && [ -f "$src/Bilder/uralt.doc" ] || fail "a file outside the window was touched"
[ -L "$src/Verweis" ] || fail "the symbolic link in the source is gone"
[ -d "$dst/Briefe/alt" ] || fail "the missing directory was not created"
leftover=$(find "$backing" -name '.warolin-tmp-*' | head -n 1)
[ -z "$leftover" ] || fail "a temporary was left behind: $leftover"
# Nothing lost: every file of the source is either still there or moved.
files=$(find "$src" "$dst" -type f | wc -l)
[ "$files" -eq 7 ] || fail "$files files in source and target, not 7: $(find "$src" "$dst" | sort)"

unlinks=$(count unlink)
[ "$unlinks" -ge "${#selected[@]}" ] || fail "$unlinks unlink requests for ${#selected[@]} files deleted"
made=$(($(count create) + $(count link) + $(count rename)))
[ "$made" -ge "${#selected[@]}" ] || fail "only $made create, link and rename requests for ${#selected[@]} copies"
[ "$(count mkdir)" -ge 1 ] || fail "no mkdir request for the missing directory"
# Nothing that the run changed was refused; the names it gave its copies
# were looked up first and not found, and those refusals are counted.
for kind in create rename unlink mkdir setattr write copy_file_range; do
  refused=$(awk -v k="$kind" '$1 == k { print $4 }' "$stats")
  [ "$refused" = 0 ] || fail "$refused $kind requests of the run failed"
done
[ "$(awk '$1 == "lookup" { print $4 }' "$stats")" -gt 0 ] ||
  fail "no failed lookup counted, though every new name is looked up before it is made"
# The log of the period holds exactly the requests counted in it.
logged=$(awk '/^report 2$/ { on = 1; next } /^report 3$/ { on = 0 } on && $1 != "forget" { n++ } END { print n + 0 }' "$oplog")
counted=$(awk '$1 == "requests" { r = $2 } $1 == "forget" { f = $2 } END { print r - f }' "$stats")
[ "$logged" -eq "$counted" ] || fail "the request log holds $logged requests of the period, the counters $counted"
echo "-A: $(awk '$1 == "requests" { print $2 }' "$stats") requests for ${#selected[@]} files," \
  "at most $(awk '$1 == "in_flight_max" { print $2 }' "$stats") in flight;" \
  "$(count create) create, $(count rename) rename, $(count link) link, $(count unlink) unlink"

# --- Unmounting -------------------------------------------------------------------------

unmount
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "warolin-latencyfs ended with status $status: $(cat "$work/latencyfs.err")"
grep -qx 'final 1' "$stats" || fail "no final report at the unmount"
total=$(awk '$1 == "requests" { print $3 }' "$stats")
[ "$total" -gt 0 ] || fail "the final report counts no requests"
echo "unmounted; $total requests in all"

# --- Many inodes, few descriptors ----------------------------------------------------------

# The kernel keeps every inode it has looked up until memory runs short, so a
# tree of more files than the layer may open descriptors must still be read
# through it, twice. Root could raise the limit again: not without
# CAP_SYS_RESOURCE, which is dropped for the layer.
limit=256
many=$work/many
mkdir "$many"
mkdir "$many"/d{000..099}
touch "$many"/d{000..099}/f{00..29}
run=(prlimit --nofile=$limit:$limit)
[ "$(id -u)" -ne 0 ] || run+=(setpriv --bounding-set -sys_resource)
"${run[@]}" "$latencyfs" -f -o delay_us=20 "$many" "$mnt" 2>"$work/latencyfs.err" &
pid=$!
wait_mounted
mounted || fail "warolin-latencyfs did not mount under a limit of $limit descriptors: $(cat "$work/latencyfs.err")"
held=$(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits")
[ "$held" = "$limit" ] || fail "the layer may hold $held descriptors, not $limit"
if grep -q 'no file handles' "$work/latencyfs.err"; then
  # Without handles every known inode keeps a descriptor: a tree this large
  # cannot be read under the limit.
  echo "skip many inodes: $(cat "$work/latencyfs.err")"
else
  (cd "$many" && find . | sort) >"$work/many.expected"
  (cd "$mnt" && find . | sort) >"$work/many.listed" || fail "find through the layer failed"
  cmp -s "$work/many.expected" "$work/many.listed" ||
    fail "the layer lists $(wc -l <"$work/many.listed") names of $(wc -l <"$work/many.expected")"
  (cd "$many" && find . -type f -print0 | sort -z | xargs -0 stat -c '%n %i %s %Y') >"$work/many.stat"
  for pass in 1 2; do
    (cd "$mnt" && find . -type f -print0 | sort -z | xargs -0 stat -c '%n %i %s %Y') \
      >"$work/many.through" 2>"$work/many.err" ||
      fail "stat through the layer failed in pass $pass: $(head -n 3 "$work/many.err")"
    cmp -s "$work/many.stat" "$work/many.through" || fail "stat through the layer differs in pass $pass"
  done
  echo "$(wc -l <"$work/many.listed") names read and stat'ed twice under a limit of $limit descriptors"
fi
unmount
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "warolin-latencyfs under the low limit ended with status $status: $(cat "$work/latencyfs.err")"

# --- Inodes forgotten while their request ends -----------------------------------------------

# A request is answered before it lets go of its inodes' descriptors, so the
# kernel may forget an inode (a directory just removed, a file just deleted)
# while the request still holds it. Eight threads make, fill, empty and
# remove directories side by side with no delay and a cache of one
# descriptor, so that descriptors are closed and opened again all the time;
# an inode freed too early closes another file's descriptor, and requests
# fail (EBADF) or reach the wrong file.
churn=$work/churn
mkdir "$churn"
"$latencyfs" -f -o delay_us=0,cache_max=1 "$churn" "$mnt" 2>"$work/latencyfs.err" &
pid=$!
wait_mounted
mounted || fail "warolin-latencyfs did not mount with a cache of one descriptor: $(cat "$work/latencyfs.err")"
if grep -q 'no file handles' "$work/latencyfs.err"; then
  echo "skip forgotten inodes: $(cat "$work/latencyfs.err")"
else
  python3 - "$mnt" >"$work/churn.err" <<'PY' || fail "making and removing directories through the layer failed: $(head -n 3 "$work/churn.err")"
import os, sys, threading

root = sys.argv[1]
errors = []

def work(worker):
    base = os.path.join(root, f"w{worker}")
    os.mkdir(base)
    for n in range(300):
        if errors:
            return
        d = os.path.join(base, f"k{n}")
        try:
            os.mkdir(d)
            with open(os.path.join(d, "f"), "w") as f:
                f.write("x")
            os.mkdir(os.path.join(d, "sub"))
            os.rename(os.path.join(d, "f"), os.path.join(d, "sub", "f"))
            os.stat(os.path.join(d, "sub", "f"))
            os.unlink(os.path.join(d, "sub", "f"))
            os.rmdir(os.path.join(d, "sub"))
            os.rmdir(d)
        except OSError as e:
            errors.append(e)

threads = [threading.Thread(target=work, args=(w,)) for w in range(8)]
for t in threads:
    t.start()
for t in threads:
    t.join()
for e in errors[:3]:
    print(e)
sys.exit(1 if errors else 0)
PY
  left=$(find "$churn" -mindepth 2 | head -n 1)
  [ -z "$left" ] || fail "a name was left behind in the backing directory: $left"
  echo "2400 directories made, filled, emptied and removed by 8 threads with a cache of one descriptor"
fi
unmount
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "warolin-latencyfs with a cache of one descriptor ended with status $status: $(cat "$work/latencyfs.err")"
echo "PASS"
