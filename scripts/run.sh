#!/usr/bin/env bash
# Installs what is missing, builds Warolin and runs it with the given
# parameters: the windows, or with --cli first the console front end.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" build >&2
if [ "${1:-}" = "--cli" ]; then
  shift
  exec "$here/build/app/warolin-cli" "$@"
fi
if [ -x "$here/build/app/warolin" ]; then
  exec "$here/build/app/warolin" "$@"
fi
exec "$here/build/app/warolin-cli" "$@"
