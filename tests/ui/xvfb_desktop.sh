#!/usr/bin/env bash
# The windows on an X display (Xvfb) with a window manager (openbox), as a
# desktop shows them: at every screen scale from 1 to 2.5 in steps of a
# quarter, no window may show a scroll bar, cut a text or hold a control
# outside itself; and once, the control-lists window closed maximised must
# restore to its drawn place and size. The window manager matters: it sizes
# the windows in whole device pixels, which a fractional scale rounds.
set -euo pipefail
test=$1
command -v openbox >/dev/null || { echo "skipped: openbox is not installed (scripts/setup.sh)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -uo pipefail
test=$1
export QT_QPA_PLATFORM=xcb
openbox &
wm=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
failed=0
for scale in 1 1.25 1.5 1.75 2 2.25 2.5; do
  echo "scale $scale"
  QT_SCALE_FACTOR=$scale "$test" --gtest_brief=1 --gtest_filter='DesktopTest.EveryWindowFitsAtThisScale' || failed=1
done
"$test" --gtest_brief=1 --gtest_filter='DesktopTest.TheControlListsRestore*' || failed=1
kill "$wm"
exit $failed
SESSION
chmod +x "$work/session.sh"

# Large enough for the control-lists window at its drawn size at scale 2.5.
xvfb-run -n 141 -s "-screen 0 2560x1600x24" "$work/session.sh" "$test"
