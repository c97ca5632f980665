#!/usr/bin/env bash
# Builds Lumiq and runs the whole test suite (no display, no internet).
# test.sh [address|thread]  runs it as an ASan+UBSan or TSan build instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
san=${1:-}
build=$root/build${san:+-$san}
label_args=()
if [ "$san" = "thread" ]; then
  # Only the threaded core runs under TSan; Qt itself is not TSan-built.
  "$root/scripts/build.sh" "$build" -DLUMIQ_SANITIZE=thread -DLUMIQ_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  label_args=(-L worker)
elif [ -n "$san" ]; then
  "$root/scripts/build.sh" "$build" -DLUMIQ_SANITIZE="$san" -DCMAKE_BUILD_TYPE=Debug
else
  "$root/scripts/build.sh" "$build"
fi
export QT_QPA_PLATFORM=offscreen
# Every test talks to servers on loopback only: never through a proxy.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
ctest --output-on-failure -j2 --timeout 600 "${label_args[@]}"
