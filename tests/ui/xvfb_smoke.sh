#!/usr/bin/env bash
# Starts the real program on an X display (Xvfb, Qt's xcb platform):
# once by hand, where the main window must appear and Alt+B must end the
# program, and once with -A, which must do the whole job, end by itself and
# keep its protocol from start to end. Both runs must end with status 0.
set -euo pipefail
warolin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/Quelle/Briefe" "$work/Ziel"
echo alt > "$work/Quelle/Briefe/Brief an Müller.doc"
echo neu > "$work/Quelle/neu.txt"
touch -d '400 days ago' "$work/Quelle/Briefe/Brief an Müller.doc"

cat > "$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
warolin=$1 work=$2
unset QT_QPA_PLATFORM
# On a loaded machine the display may take a while to answer.
for _ in $(seq 150); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.2; done

LANG=de_DE.UTF-8 "$warolin" "$work/Quelle" "$work/Ziel" &
pid=$!
for _ in $(seq 100); do
  xwininfo -root -tree | grep -q '"Warolin": ("warolin"' && break
  sleep 0.1
done
xwininfo -root -tree | grep -q '"Warolin": ("warolin"' || { echo "no main window on the display"; kill $pid; exit 1; }
sleep 0.5
xdotool search --name '^Warolin$' windowfocus --sync key alt+b
status=0
wait $pid || status=$?
[ "$status" -eq 0 ] || { echo "Alt+B ended with status $status"; exit 1; }

timeout 60 "$warolin" "$work/Quelle" "$work/Ziel" -A --protokoll "$work/protokoll.jsonl" ||
  { echo "-A run ended with status $?"; exit 1; }
SESSION
chmod +x "$work/session.sh"

# -noreset: a server whose last client left starts afresh, and a client
# that connects meanwhile (the program after the wait for the display) is refused.
xvfb-run -e "$work/xvfb.err" -a -n 111 -s "-screen 0 1024x768x24 -noreset" "$work/session.sh" "$warolin" "$work" ||
  { status=$?; echo "the session ended with status $status; the X server said:"; cat "$work/xvfb.err"; exit 1; }

[ -f "$work/Ziel/Briefe/Brief an Müller.doc" ] || { echo "the file was not copied"; exit 1; }
[ ! -e "$work/Quelle/Briefe/Brief an Müller.doc" ] || { echo "the file was not deleted"; exit 1; }
[ -f "$work/Quelle/neu.txt" ] || { echo "a young file was touched"; exit 1; }
[ ! -e "$work/Ziel/neu.txt" ] || { echo "a young file was copied"; exit 1; }
# The unattended run's protocol: its start with the settings, the entries,
# and its end with the counts and the exit status.
head -n 1 "$work/protokoll.jsonl" | grep -q '"aktion":"start",.*"programm":"warolin",.*"maske":"\*\.\*",.*"alles":true,"nur_loeschen":false,"weiter":false,"ohne":\[\]}$' ||
  { echo "no start line:"; cat "$work/protokoll.jsonl"; exit 1; }
tail -n 1 "$work/protokoll.jsonl" | grep -q '"aktion":"ende",.*"verzeichnisse_erzeugt":1,"dateien_kopiert":1,"dateien_geloescht":1,"fehler":0,"status":0,' ||
  { echo "no end line:"; cat "$work/protokoll.jsonl"; exit 1; }
echo "ok: the program started on the display and the -A run did its job and kept its protocol"
