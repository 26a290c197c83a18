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
strace -f -e trace=openat,execve -o "$work/trace" timeout 60 "$warolin" Arbeit ../Archiv -A 2>"$work/err" ||
  { echo "the run ended with status $?:"; cat "$work/err"; exit 1; }
SESSION
chmod +x "$work/session.sh"

xvfb-run -e "$work/xvfb.err" -a -n 152 -s "-screen 0 1024x768x24 -noreset" "$work/session.sh" "$warolin" "$work" ||
  { status=$?; echo "the session ended with status $status; the X server said:"; cat "$work/xvfb.err"; exit 1; }

[ -f "$work/Archiv/Projekt/alt.txt" ] && [ ! -e "$work/Arbeit/Projekt/alt.txt" ] ||
  { echo "the file was not moved into the archive:"; find "$work/Arbeit" "$work/Archiv"; exit 1; }

# The main thread is the one that started the program. Each root is opened by
# the lock and the directory list on the main thread, and by the reading on
# its own thread, once: a second reading would open it twice more.
main=$(grep -F "execve(\"$warolin\"" "$work/trace" | awk '{ print $1 }')
for root in Arbeit Archiv; do
  opened=$(grep -c "openat(AT_FDCWD, \"$work/$root\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = [0-9]" "$work/trace" || true)
  aside=$(grep "openat(AT_FDCWD, \"$work/$root\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = [0-9]" "$work/trace" |
    awk -v main="$main" '$1 != main' | wc -l)
  if [ "$aside" -ne 1 ] || [ "$opened" -ne 3 ]; then
    echo "$root: opened $opened times, $aside of them beside the main thread (expected 3 and 1):"
    grep "\"$work/$root\"" "$work/trace"
    exit 1
  fi
done
echo "ok: the reading ran beside the start of the windows and was taken, relative directories included"
