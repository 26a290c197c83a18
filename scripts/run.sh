#!/usr/bin/env bash
# Installs what is missing, builds Warolin and runs it with the given parameters.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" build >&2
exec "$here/build/app/warolin-cli" "$@"
