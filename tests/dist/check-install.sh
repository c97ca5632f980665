#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that every expected file is there.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
while read -r f; do
  [ -z "$f" ] && continue
  if [ ! -f "$prefix/$f" ]; then
    echo "missing from the install tree: $f"
    status=1
  fi
done < "$here/expected-files.txt"
if [ -f "$prefix/bin/lumiq" ] && [ ! -x "$prefix/bin/lumiq" ]; then
  echo "bin/lumiq is not executable"
  status=1
fi
exit $status
