#!/usr/bin/env bash
# Installs the build into a scratch prefix; it must hold exactly the expected files.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$here/compare-tree.sh" "$prefix"
