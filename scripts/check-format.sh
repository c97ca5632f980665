#!/usr/bin/env bash
# Fails when a tracked C++ source is not formatted as .clang-format says.
# Other clang-format versions format differently, so version 14 is used
# (Debian's clang-format package).
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
if ! "$format" --version | grep -q 'version 14\.'; then
  echo "check-format: $format is not clang-format 14: $("$format" --version)" >&2
  exit 1
fi

if git ls-files -z -- '*.cpp' '*.h' | xargs -0 "$format" --dry-run -Werror --style=file; then
  echo "check-format: all tracked sources are formatted"
else
  echo "check-format: format the files above with: $format -i FILE" >&2
  exit 1
fi
