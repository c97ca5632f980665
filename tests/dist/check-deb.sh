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
for lib in libqt6widgets6 libqt6dbus6 libcurl4 libcanberra0 qt6-translations-l10n; do
  if ! grep -q "$lib" <<<"$depends"; then
    echo "the package does not depend on $lib"
    status=1
  fi
done
# The VNC and touch plugins are all that package holds: nothing to need it for.
if grep -q "qt6-qpa-plugins" <<<"$depends"; then
  echo "the package depends on qt6-qpa-plugins"
  status=1
fi
recommends=$(dpkg-deb -f "$deb" Recommends)
if ! grep -qw "qt6-wayland" <<<"$recommends"; then
  echo "the package does not recommend qt6-wayland (Recommends: $recommends)"
  status=1
fi
# Debian's own checks, pedantic: no error and no warning.
if ! command -v lintian >/dev/null; then
  echo "lintian is missing (scripts/install-deps.sh installs it)"
  exit 1
fi
report=$(lintian --pedantic "$deb" 2>&1 || true)
echo "$report"
if grep -qE '^[EW]: ' <<<"$report"; then
  echo "lintian reports errors or warnings"
  status=1
fi
exit $status
