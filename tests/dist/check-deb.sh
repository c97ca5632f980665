#!/usr/bin/env bash
# Builds the .deb, unpacks it into a scratch root and checks its files and dependencies.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/*.deb)
dpkg -x "$deb" "$work/root"
status=0
while read -r f; do
  [ -z "$f" ] && continue
  if [ ! -f "$work/root/usr/$f" ]; then
    echo "missing from the package: usr/$f"
    status=1
  fi
done < "$here/expected-files.txt"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libcurl4 libcanberra0 qt6-qpa-plugins; do
  if ! grep -q "$lib" <<<"$depends"; then
    echo "the package does not depend on $lib"
    status=1
  fi
done
exit $status
