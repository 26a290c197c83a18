#!/usr/bin/env bash
# Installs what is missing, builds the one program it is about to run and runs
# it with the given parameters: the windows, or with --cli first the console
# front end warolin-cli. Without a display (neither DISPLAY nor
# WAYLAND_DISPLAY set) it says so and runs warolin-cli, since the windows
# could not open. Tests and the benchmark are not built, and only the
# packages that building and running need are installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build

program=warolin
if [ "${1:-}" = "--cli" ]; then
  shift
  program=warolin-cli
elif [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are empty), so the windows cannot open;" \
       "running warolin-cli with the same parameters instead." >&2
  program=warolin-cli
fi

"$here/scripts/setup.sh" --run
if [ ! -f "$build/build.ninja" ]; then
  # Without the tests, whose framework --run does not install.
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAROLIN_TESTS=OFF >&2
fi
cmake --build "$build" --target "$program" >&2
exec "$build/app/$program" "$@"
