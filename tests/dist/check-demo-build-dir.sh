#!/usr/bin/env bash
# The demo run against a build folder of programs already built elsewhere:
# they are used as they are (nothing is configured or built in the folder),
# the copy is pointed at the fake server, and the demo's temporary folder is
# gone afterwards. Stand-ins replace the programs, cmake and the package
# query, so nothing is built, installed or shown.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lumiq-demo-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

build=$work/other-checkout/build
mkdir -p "$build/app" "$build/tools" "$work/bin" "$work/tmp" "$work/config" "$work/run"
chmod 700 "$work/run"
cat > "$build/app/lumiq" <<EOS
#!/usr/bin/env bash
echo "services=\$LUMIQ_SERVICES auto=\$LUMIQ_AUTO_REFRESH args=\$* self=\$0" > "$work/lumiq-ran"
EOS
cat > "$build/tools/lumiq-fake-server" <<EOS
#!/usr/bin/env bash
echo "\$*" > "$work/server-args"
echo "port 4321"
exec sleep 60
EOS
printf '#!/bin/sh\necho "$*" >> "%s/cmake-ran"\nexit 1\n' "$work" > "$work/bin/cmake"
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$work/bin/dpkg-query"
chmod +x "$build/app/lumiq" "$build/tools/lumiq-fake-server" "$work/bin/cmake" "$work/bin/dpkg-query"

PATH="$work/bin:$PATH" TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" \
  LUMIQ_BUILD_DIR="$build" timeout 60 "$root/scripts/demo.sh" --extra > "$work/out" 2>&1 ||
  { cat "$work/out" >&2; fail "the demo did not finish cleanly"; }

[ ! -e "$work/cmake-ran" ] || fail "the build folder was configured again: $(cat "$work/cmake-ran")"
[ ! -e "$build/CMakeCache.txt" ] || fail "a CMake cache appeared in the build folder"
[ -f "$work/lumiq-ran" ] || { cat "$work/out" >&2; fail "the folder's lumiq was not run"; }
grep -q "services=http://127.0.0.1:4321 auto=1 args=--extra self=$work/tmp/lumiq-demo\..*/lumiq-demo$" "$work/lumiq-ran" ||
  fail "lumiq ran as: $(cat "$work/lumiq-ran")"
grep -q -- "--scenario" "$work/server-args" || fail "the server ran as: $(cat "$work/server-args")"
[ -z "$(ls -A "$work/tmp")" ] || fail "left behind in the temporary folder: $(ls -A "$work/tmp")"
echo "ok"
