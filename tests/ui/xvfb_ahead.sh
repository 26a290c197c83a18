#!/usr/bin/env bash
# An unattended run of the windows reads its trees beside the start of the
# windows, on a thread of its own, and the control lists take that reading
# instead of reading again. Relative directories count from the directory
# the program was started in, as without the reading ahead: the main window
# applies the parameters once more from there.
set -euo pipefail
warolin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/Arbeit/Projekt" "$work/Archiv"
printf alt >"$work/Arbeit/Projekt/alt.txt"
touch -d '500 days ago' "$work/Arbeit/Projekt/alt.txt"

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
warolin=$1 work=$2
unset QT_QPA_PLATFORM
for _ in $(seq 150); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.2; done
cd "$work"
# The target counts from the source, the source from here.
strace -ff -e trace=openat,execve -o "$work/trace" timeout 60 "$warolin" Arbeit ../Archiv -A 2>"$work/err" ||
  { echo "the run ended with status $?:"; cat "$work/err"; exit 1; }
SESSION
chmod +x "$work/session.sh"

xvfb-run -e "$work/xvfb.err" -a -n 152 -s "-screen 0 1024x768x24 -noreset" "$work/session.sh" "$warolin" "$work" ||
  { status=$?; echo "the session ended with status $status; the X server said:"; cat "$work/xvfb.err"; exit 1; }

[ -f "$work/Archiv/Projekt/alt.txt" ] && [ ! -e "$work/Arbeit/Projekt/alt.txt" ] ||
  { echo "the file was not moved into the archive:"; find "$work/Arbeit" "$work/Archiv"; exit 1; }

# One trace per thread (no call split between two lines); the main thread
# is the one that started the program. The reading ahead opens each root
# once on its own thread. On the main thread the lock opens it once and the
# directory list once or twice (again when the window is activated); a
# second reading there would add two more.
main=$(grep -lF "execve(\"$warolin\"" "$work"/trace.*)
for root in Arbeit Archiv; do
  call="openat(AT_FDCWD, \"$work/$root\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = [0-9]"
  here=$(grep -c "$call" "$main" || true)
  aside=$(for trace in "$work"/trace.*; do [ "$trace" = "$main" ] || cat "$trace"; done |
    grep -c "$call" || true)
  if [ "$aside" -ne 1 ] || [ "$here" -gt 3 ]; then
    echo "$root: opened $aside times beside the main thread (expected 1), $here times on it (at most 3):"
    grep -H "\"$work/$root\"" "$work"/trace.*
    exit 1
  fi
done
echo "ok: the reading ran beside the start of the windows and was taken, relative directories included"
