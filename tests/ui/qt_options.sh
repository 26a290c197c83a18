#!/usr/bin/env bash
# Words that Qt would take for its own options belong to Warolin. A Qt that
# took "-platform gibt-es-nicht" would end at once for want of that
# platform; Warolin takes "-platform" for an unknown option instead, refuses
# the unattended run and waits with its failure report open until the user
# closes it (then it ends with status 2). Qt runs on the platform that
# QT_QPA_PLATFORM names.
set -euo pipefail
warolin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/Quelle/Briefe" "$work/Ziel" "$work/anderswo"
echo alt > "$work/Quelle/Briefe/Brief.doc"
touch -d '400 days ago' "$work/Quelle/Briefe/Brief.doc"

cd "$work/anderswo"
status=0
QT_QPA_PLATFORM=offscreen timeout 10 "$warolin" "$work/Quelle" "$work/Ziel" -A -platform gibt-es-nicht ||
  status=$?
[ "$status" -eq 124 ] ||
  { echo "the program ended by itself (status $status): Qt took -platform, or the run was not refused"; exit 1; }

[ -f "$work/Quelle/Briefe/Brief.doc" ] || { echo "a refused run moved the file"; exit 1; }
[ -z "$(ls -A "$work/Ziel")" ] || { echo "a refused run wrote into the target"; exit 1; }
[ -z "$(ls -A "$work/anderswo")" ] || { echo "the run wrote into the working directory"; exit 1; }
echo "ok: -platform reached Warolin, which refused the run"
