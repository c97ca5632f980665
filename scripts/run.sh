#!/usr/bin/env bash
# Builds Lumiq and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$root/build"
exe=$root/build/app/lumiq
if [ ! -x "$exe" ]; then
  echo "run: the program is not built yet (no $exe)" >&2
  exit 1
fi
exec "$exe" "$@"
