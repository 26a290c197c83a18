#!/usr/bin/env bash
# Words that Qt would take for its own options belong to Warolin: "-style"
# is Warolin's -S (subdirectories), and the directory after it is the
# target. Qt runs on the platform that QT_QPA_PLATFORM names.
set -euo pipefail
warolin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/Quelle/Briefe" "$work/Ziel" "$work/anderswo"
echo alt > "$work/Quelle/Briefe/Brief.doc"
touch -d '400 days ago' "$work/Quelle/Briefe/Brief.doc"

cd "$work/anderswo"
QT_QPA_PLATFORM=offscreen timeout 60 "$warolin" "$work/Quelle" -style "$work/Ziel" -A ||
  { echo "the run ended with status $?"; exit 1; }

[ -f "$work/Ziel/Briefe/Brief.doc" ] || { echo "the directory after -style was not the target"; exit 1; }
[ -z "$(ls -A "$work/anderswo")" ] || { echo "the run wrote into the working directory"; exit 1; }
echo "ok: -style and the directory after it reached Warolin"
