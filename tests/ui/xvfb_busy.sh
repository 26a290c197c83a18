#!/usr/bin/env bash
# The control-lists window at work, on an X display (Xvfb, Qt's xcb platform):
# while one large file is copied the window's title shows the progress and
# changes, a click on "Dateien löschen" meanwhile does nothing, neither then
# nor afterwards, and Esc ends the copy without leaving a partial file under
# a real name.
#
#   xvfb_busy.sh WAROLIN WAROLIN-LATENCYFS
#
# The trees lie behind the latency file system, so that every request of the
# copy waits: the copy lasts many seconds however fast the disk and however
# busy the machine. Exit status 77 (a skip) where FUSE cannot be mounted.
set -euo pipefail
warolin=$1
latencyfs=$2
size_mib=${WAROLIN_BUSY_MIB:-64}
. "$(dirname "$0")/latency_trees.sh"

mkdir -p "$backing/Quelle" "$backing/Ziel"
# The file at hand when Esc comes: the small ones are done long before.
dd if=/dev/zero of="$backing/Quelle/a-gross.bin" bs=1M count="$size_mib" status=none
for name in b1.txt b2.txt b3.txt; do echo "klein $name" > "$backing/Quelle/$name"; done
touch -d '400 days ago' "$backing"/Quelle/*

# 32 KiB a copy request at 5 ms each: 64 MiB take at least ten seconds.
mount_latency "$latencyfs" delay_us=5000,copy_max=32768

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
warolin=$1 trees=$2 work=$3
unset QT_QPA_PLATFORM
# On a loaded machine the display may take a while to answer.
for _ in $(seq 150); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.2; done

window() {
  local id=""
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "window '$1' did not appear" >&2; exit 1; }
  echo "$id"
}

LANG=de_DE.UTF-8 "$warolin" "$trees/Quelle" "$trees/Ziel" &
pid=$!
main=$(window '^Warolin$')
sleep 0.5
xdotool windowfocus --sync "$main" key alt+e
listen=$(window 'Kontrollisten$')
sleep 1
# The window at its design size in the corner, so that the buttons stand
# where the layout draws them: "Dateien kopieren" at 312,184 and "Dateien
# löschen" at 312,320, each 113 × 25.
xdotool windowsize --sync "$listen" 640 461 windowmove --sync "$listen" 0 0
sleep 0.5
xdotool mousemove --window "$listen" 368 196 click 1

# Watch the title while the large file is copied, until it has shown two
# different shares.
: > "$work/titles"
for _ in $(seq 400); do
  xdotool getwindowname "$listen" >> "$work/titles"
  [ "$(grep '% – Kontrollisten$' "$work/titles" | sort -u | wc -l)" -ge 2 ] && break
  sleep 0.02
done
# A click on "Dateien löschen" during the copy.
xdotool mousemove --window "$listen" 368 332 click 1
xdotool windowfocus "$listen"; sleep 0.1; xdotool key Escape
# Still copying when Esc came? Otherwise this run proves nothing.
xdotool getwindowname "$listen" > "$work/title-after-esc"

# The run ends: the title loses its percentage and says that it was stopped.
for _ in $(seq 300); do
  [ "$(xdotool getwindowname "$listen")" = "Abgebrochen – Kontrollisten" ] && break
  sleep 0.1
done
[ "$(xdotool getwindowname "$listen")" = "Abgebrochen – Kontrollisten" ] || { echo "the copy did not end after Esc"; kill $pid; exit 1; }
sleep 1
# A queued click would have asked "Achtung!" or deleted by now.
if xdotool search --onlyvisible --name '^Achtung!$' >/dev/null 2>&1; then
  echo "the click on Dateien löschen was carried out afterwards"; kill $pid; exit 1
fi
# The latency layer keeps no nameless files: the window says what the target
# cannot keep in a box of its own after the copy; OK closes it.
for box in $(xdotool search --onlyvisible --name '^Warolin$'); do
  [ "$box" = "$main" ] || xdotool windowfocus --sync "$box" key Return
done
sleep 0.5
xdotool windowfocus --sync "$listen" key alt+s
xdotool windowfocus --sync "$main" key alt+b
wait $pid
SESSION
chmod +x "$work/session.sh"

# -noreset: a server whose last client left starts afresh, and a client
# that connects meanwhile (the program after the wait for the display) is refused.
timeout 150 xvfb-run -e "$work/xvfb.err" -a -n 121 -s "-screen 0 1024x768x24 -noreset" "$work/session.sh" "$warolin" "$mnt" "$work" ||
  { status=$?; echo "the session ended with status $status; the X server said:"; cat "$work/xvfb.err"; exit 1; }

percentages=$(grep '% – Kontrollisten$' "$work/titles" | sort -u | wc -l)
[ "$percentages" -ge 2 ] || { echo "the title did not show a changing progress:"; cat "$work/titles"; exit 1; }
for name in a-gross.bin b1.txt b2.txt b3.txt; do
  [ -f "$backing/Quelle/$name" ] || { echo "$name was deleted"; exit 1; }
done
# Whatever stands in the target under a real name is a whole copy.
for copy in "$backing"/Ziel/*; do
  [ -e "$copy" ] || continue
  name=$(basename "$copy")
  [ -f "$backing/Quelle/$name" ] || { echo "a stray file in the target: $name"; exit 1; }
  cmp -s "$copy" "$backing/Quelle/$name" || { echo "a partial copy under a real name: $name"; exit 1; }
done
grep -Eq '(% |^Abgebrochen )– Kontrollisten$' "$work/title-after-esc" ||
  { echo "the copy had ended before Esc came; a larger WAROLIN_BUSY_MIB is needed here"; exit 1; }
# The small files may have been copied beside it; the large one, at hand
# when Esc came, was abandoned.
[ ! -e "$backing/Ziel/a-gross.bin" ] || { echo "the large copy went on after Esc"; exit 1; }
echo "ok: the window showed its progress, dropped the click and stopped on Esc"
