#!/usr/bin/env bash
# Builds Warolin in build/ (unless the executables are named with --cli) and
# runs the benchmark. Every option is passed on; see bench/README.md.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

given=no
for arg in "$@"; do
  case $arg in
    --cli | --cli=* | -h | --help) given=yes ;;
  esac
done

if [ "$given" = no ]; then
  "$here/scripts/build.sh" build >&2
  set -- --build "$here/build" "$@"
fi
exec python3 "$here/bench/bench.py" "$@"
