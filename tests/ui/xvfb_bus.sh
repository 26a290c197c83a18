#!/usr/bin/env bash
# The windows on a display without a session bus: where dbus-launch is not
# installed, the bus library's attempt to start a bus could only fail, and
# the program must not fork for it; where a dbus-launch can be found, the
# attempt is left to the library, so that a bus and a screen reader can
# still be reached.
set -euo pipefail
warolin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -x /usr/bin/dbus-launch ]; then
  echo "skipped: dbus-launch is installed here, so a machine without it cannot be set up"
  exit 77
fi
mkdir -p "$work/Quelle" "$work/Ziel" "$work/bin"
cat > "$work/bin/dbus-launch" <<SCRIPT
#!/bin/sh
touch "$work/launched"
exit 1
SCRIPT
chmod +x "$work/bin/dbus-launch"

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
warolin=$1 work=$2
unset QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
for _ in $(seq 150); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.2; done

# No bus and no dbus-launch: nothing is started for one.
strace -f -e trace=execve -o "$work/trace" \
  timeout 60 "$warolin" "$work/Quelle" "$work/Ziel" -A 2>"$work/err1" ||
  { echo "the run without dbus-launch ended with status $?:"; cat "$work/err1"; exit 1; }
if grep -q dbus-launch "$work/trace"; then
  echo "the program looked for dbus-launch where none is installed:"
  grep dbus-launch "$work/trace" | head -3
  exit 1
fi
grep -q execve "$work/trace" || { echo "strace saw no program start"; exit 1; }

# A dbus-launch on PATH: the library still tries it.
PATH="$work/bin:$PATH" timeout 60 "$warolin" "$work/Quelle" "$work/Ziel" -A 2>"$work/err2" ||
  { echo "the run with dbus-launch ended with status $?:"; cat "$work/err2"; exit 1; }
[ -e "$work/launched" ] || { echo "the dbus-launch on PATH was never started"; exit 1; }
SESSION
chmod +x "$work/session.sh"

# -noreset: a server whose last client left starts afresh, and a client
# that connects meanwhile (the program after the wait for the display) is refused.
xvfb-run -e "$work/xvfb.err" -a -n 151 -s "-screen 0 1024x768x24 -noreset" "$work/session.sh" "$warolin" "$work" ||
  { status=$?; echo "the session ended with status $status; the X server said:"; cat "$work/xvfb.err"; exit 1; }
echo "ok: no start of a bus that cannot start; one that can is left to the bus library"
