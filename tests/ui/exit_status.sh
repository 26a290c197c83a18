#!/usr/bin/env bash
# The exit status of the windows' unattended run, as a script sees it: 0 when
# everything listed was done, 1 when a source directory could not be listed,
# which the protocol records as well. When this script runs as root, the
# program runs as nobody, so that the directory is refused for real.
set -euo pipefail
warolin=$1
work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT

program=$warolin
run=()
if [ "$(id -u)" -eq 0 ]; then
  cp "$warolin" "$work/warolin"
  program=$work/warolin
  run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

# Runs -A on a fresh tree; with "gesperrt", the directory Akten cannot be listed.
run_once() {
  rm -rf "$work/Quelle" "$work/Ziel" "$work/protokoll.jsonl"
  mkdir -p "$work/Quelle/Briefe" "$work/Quelle/Akten" "$work/Ziel"
  echo alt >"$work/Quelle/Briefe/Brief.doc"
  echo alt >"$work/Quelle/Akten/Akte.doc"
  touch -d '400 days ago' "$work/Quelle/Briefe/Brief.doc" "$work/Quelle/Akten/Akte.doc"
  [ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$work"
  [ "${1:-}" != gesperrt ] || chmod 0311 "$work/Quelle/Akten"
  status=0
  (cd "$work" && QT_QPA_PLATFORM=offscreen timeout 60 "${run[@]}" "$program" \
    "$work/Quelle" "$work/Ziel" -A --protokoll "$work/protokoll.jsonl") || status=$?
  chmod 0755 "$work/Quelle/Akten"
}

run_once
[ "$status" -eq 0 ] || { echo "a run that did everything ended with status $status"; exit 1; }
[ -f "$work/Ziel/Akten/Akte.doc" ] || { echo "the run did not move the files"; exit 1; }

run_once gesperrt
[ "$status" -eq 1 ] || { echo "a run with a directory that could not be listed ended with status $status"; exit 1; }
[ -f "$work/Ziel/Briefe/Brief.doc" ] || { echo "the rest of the run did not take place"; exit 1; }
[ -f "$work/Quelle/Akten/Akte.doc" ] || { echo "a file that was never listed was moved"; exit 1; }
grep -q '"aktion":"auflistung","quelle":"'"$work"'/Quelle/Akten"' "$work/protokoll.jsonl" ||
  { echo "the protocol does not name the directory:"; cat "$work/protokoll.jsonl"; exit 1; }
# Without a display the windows say so and end with status 2, instead of
# Qt's abort.
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$warolin" 2>&1) || status=$?
[ "$status" -eq 2 ] || { echo "a start without a display ended with status $status: $out"; exit 1; }
[ "$out" = "Warolin: Keine grafische Anzeige gefunden (DISPLAY ist nicht gesetzt). Für den Betrieb ohne Anzeige gibt es warolin-cli." ] ||
  { echo "a start without a display said: $out"; exit 1; }
echo "ok: status 0 when everything was done, 1 when a directory could not be listed, 2 without a display"
