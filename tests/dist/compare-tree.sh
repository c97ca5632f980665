#!/usr/bin/env bash
# compare-tree.sh ROOT: the files under ROOT must be exactly those of
# expected-files.txt (paths relative to ROOT); prints what is missing or extra.
set -euo pipefail
root=$1
here=$(cd "$(dirname "$0")" && pwd)
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
expected=$(grep -v '^$' "$here/expected-files.txt" | LC_ALL=C sort)
missing=$(LC_ALL=C comm -23 <(echo "$expected") <(echo "$actual"))
extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$actual"))
[ -n "$missing" ] && printf 'missing: %s\n' $missing
[ -n "$extra" ] && printf 'not expected: %s\n' $extra
if [ ! -x "$root/bin/lumiq" ]; then
  echo "bin/lumiq is missing or not executable"
  exit 1
fi
[ -z "$missing$extra" ]
