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
"$here/compare-tree.sh" "$work/root/usr" || status=1
if file "$work/root/usr/bin/lumiq" | grep -q 'not stripped'; then
  echo "usr/bin/lumiq is not stripped"
  status=1
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libcurl4 libcanberra0 qt6-qpa-plugins; do
  if ! grep -q "$lib" <<<"$depends"; then
    echo "the package does not depend on $lib"
    status=1
  fi
done
exit $status
