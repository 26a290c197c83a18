#!/usr/bin/env bash
# The control-lists window stopped by the user, on an X display (Xvfb, Qt's
# xcb platform): a reading of a large tree counts the entries seen in the
# title and stops on Esc; a copy stopped on Esc says "Abgebrochen" in the
# title; a click on "Dateien löschen" during the copy leaves the focus where
# it was, so that a later Space presses nothing the user did not choose.
#
#   xvfb_stop.sh WAROLIN WAROLIN-LATENCYFS
#
# The trees lie behind the latency file system, so that the reading and the
# copy last seconds however fast the disk and however busy the machine.
# Exit status 77 (a skip) where FUSE cannot be mounted.
set -euo pipefail
warolin=$1
latencyfs=$2
size_mib=${WAROLIN_BUSY_MIB:-64}
entries=${WAROLIN_STOP_ENTRIES:-2000}
. "$(dirname "$0")/latency_trees.sh"

mkdir -p "$backing/Quelle/viele" "$backing/Ziel"
# The file at hand when Esc comes, first in the list; small ones after it.
dd if=/dev/zero of="$backing/Quelle/a-gross.bin" bs=1M count="$size_mib" status=none
for i in $(seq -w 1 50); do echo "klein $i" > "$backing/Quelle/b$i.txt"; done
touch -d '400 days ago' "$backing"/Quelle/*.bin "$backing"/Quelle/*.txt
# Young files only make the reading long: none of them is selected.
(cd "$backing/Quelle/viele" && seq -f 'n%06g' 1 "$entries" | xargs touch)

# 5 ms a request: the look at each young file (one directory: one after the
# other) makes a reading last ten seconds; a copy request moves 32 KiB, so
# 64 MiB take ten seconds too.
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
# Waits until the title of window $1 matches $2, writing every title seen to $3.
await_title() {
  for _ in $(seq 1500); do
    local title
    title=$(xdotool getwindowname "$1")
    echo "$title" >> "$3"
    [[ $title =~ $2 ]] && return 0
    sleep 0.02
  done
  echo "the title never matched '$2'; last: $(tail -1 "$3")" >&2
  return 1
}

LANG=de_DE.UTF-8 "$warolin" "$trees/Quelle" "$trees/Ziel" &
pid=$!
main=$(window '^Warolin$')
sleep 0.5
xdotool windowfocus --sync "$main" key alt+e
listen=$(window 'Kontrollisten$')
await_title "$listen" 'Einträge – Kontrollisten$' "$work/reading-titles"
await_title "$listen" '^Kontrollisten$' "$work/reading-titles"
# The window at its design size in the corner, so that the controls stand
# where the layout draws them: the list of missing directories at 8,88 (289 ×
# 73), "Dateien löschen" at 312,320 (113 × 25).
xdotool windowsize --sync "$listen" 640 461 windowmove --sync "$listen" 0 0
sleep 0.5

# "Neu Einlesen", stopped as soon as the title counts entries.
xdotool windowfocus --sync "$listen" key alt+n
await_title "$listen" 'Einträge – Kontrollisten$' "$work/rereading-titles"
xdotool key Escape
await_title "$listen" '^(Abgebrochen – )?Kontrollisten$' "$work/rereading-titles"

# The focus on the list of missing directories, then "Alles erledigen".
xdotool mousemove --window "$listen" 150 120 click 1
sleep 0.3
xdotool key alt+a
await_title "$listen" '% – Kontrollisten$' "$work/copy-titles"
# A click on "Dateien löschen" during the copy, then Esc.
xdotool mousemove --window "$listen" 368 332 click 1
sleep 0.3
xdotool key Escape
await_title "$listen" '^[^%]*Kontrollisten$' "$work/copy-titles"
sleep 0.5
# The latency layer keeps no nameless files: the window says what the target
# cannot keep in a box of its own after the action; OK closes it.
for box in $(xdotool search --onlyvisible --name '^Warolin$'); do
  [ "$box" = "$main" ] || xdotool windowfocus --sync "$box" key Return
done
sleep 0.5
# Space goes to the control with the focus: had the dropped click moved it to
# "Dateien löschen", the question "Achtung!" would come now.
xdotool windowfocus --sync "$listen" key space
sleep 1
if xdotool search --onlyvisible --name '^Achtung!$' >/dev/null 2>&1; then
  echo "Space pressed the button clicked during the copy" > "$work/focus-moved"
  xdotool key Escape
  sleep 0.3
fi
xdotool windowfocus --sync "$listen" key alt+s
xdotool windowfocus --sync "$main" key alt+b
wait $pid
SESSION
chmod +x "$work/session.sh"

# -noreset: a server whose last client left starts afresh, and a client
# that connects meanwhile (the program after the wait for the display) is refused.
timeout 170 xvfb-run -e "$work/xvfb.err" -a -n 131 -s "-screen 0 1024x768x24 -noreset" "$work/session.sh" "$warolin" "$mnt" "$work" ||
  { status=$?; echo "the session ended with status $status; the X server said:"; cat "$work/xvfb.err"; exit 1; }

grep -q ' Einträge – Kontrollisten$' "$work/reading-titles" ||
  { echo "the reading did not count its entries in the title:"; sort -u "$work/reading-titles"; exit 1; }
[ "$(tail -1 "$work/rereading-titles")" = "Abgebrochen – Kontrollisten" ] ||
  { echo "the stopped reading did not say so:"; uniq "$work/rereading-titles"; exit 1; }
[ "$(tail -1 "$work/copy-titles")" = "Abgebrochen – Kontrollisten" ] ||
  { echo "the stopped copy did not say so:"; uniq "$work/copy-titles"; exit 1; }
[ ! -e "$work/focus-moved" ] || { cat "$work/focus-moved"; exit 1; }
# The stop came while the large file was copied: it is not in the target, and
# nothing was deleted.
[ ! -e "$backing/Ziel/a-gross.bin" ] || { echo "the large copy went on after Esc"; exit 1; }
for name in a-gross.bin b01.txt b50.txt; do
  [ -f "$backing/Quelle/$name" ] || { echo "$name was deleted"; exit 1; }
done
echo "ok: the reading counted and stopped, the copy stopped and said so, the click kept no focus"
