#!/usr/bin/env bash
# Tries Lumiq offline: a fake service server on loopback with a prepared list,
# some accounts flipping online and offline every 20 to 40 seconds, and Lumiq
# started from a temporary portable copy pointed at it, auto-refreshing every
# 10 seconds. Closing Lumiq ends the server and removes the temporary
# directory, the copy's preference file and whatever else the copy left.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${LUMIQ_BUILD_DIR:-$root/build}
# A given build folder that holds both programs is used as it is: it may come
# from another checkout, whose configuration CMake refuses to reuse here.
if [ -n "${LUMIQ_BUILD_DIR:-}" ] && [ -x "$build/app/lumiq" ] && [ -x "$build/tools/lumiq-fake-server" ]; then
  echo "demo: using the programs built in $build"
else
  "$root/scripts/build.sh" "$build"
fi

demo=$(mktemp -d "${TMPDIR:-/tmp}/lumiq-demo.XXXXXX")
config=${XDG_CONFIG_HOME:-$HOME/.config}
prefs=$config/Varnek/lumiq-demo.conf
autostart=$config/autostart/Tirvo.desktop
uid=$(id -u)
# Files and folders the copy may create outside $demo (its lock and sound
# file live in the runtime folder, else in a private temporary folder and the
# cache): removed at the end unless they were there before; an existing
# autostart entry is put back as it was.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  left_behind=("$XDG_RUNTIME_DIR/Varnek_View_Online-$uid.lock" "$XDG_RUNTIME_DIR/lumiq-reminder-$uid.wav")
else
  private=${TMPDIR:-/tmp}/lumiq-$uid
  left_behind=("$private/Varnek_View_Online-$uid.lock" "$private"
               "${XDG_CACHE_HOME:-$HOME/.cache}/lumiq-reminder-$uid.wav")
fi
left_behind+=("$prefs" "$config/Varnek")
created=()
for f in "${left_behind[@]}"; do [ -e "$f" ] || created+=("$f"); done
[ -e "$autostart" ] && cp -p "$autostart" "$demo/autostart.saved"

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; fi
  for f in "${created[@]}"; do
    if [ -d "$f" ]; then rmdir "$f" 2>/dev/null || true; else rm -f "$f"; fi
  done
  if [ -f "$demo/autostart.saved" ]; then
    cp -p "$demo/autostart.saved" "$autostart"
  elif [ -f "$autostart" ] && grep -q "$demo" "$autostart"; then
    rm -f "$autostart"
  fi
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM

# Named lumiq-demo, the copy has a preference file of its own and leaves an
# installed Lumiq's preferences alone. (Quit a running Lumiq first: there is
# one copy per user.)
cp "$build/app/lumiq" "$demo/lumiq-demo"
cp "$root/dist/demo/setting.xml" "$demo/setting.xml"

# The server prints "port N" once it listens.
coproc SERVER { exec "$build/tools/lumiq-fake-server" --port 0 --scenario \
                  --state "$root/dist/demo/state.txt"; }
server_pid=$SERVER_PID
if ! read -r -t 15 word port <&"${SERVER[0]}" || [ "$word" != port ]; then
  echo "demo: the fake service server did not start" >&2
  exit 1
fi
echo "demo: fake services on http://127.0.0.1:$port, Lumiq in $demo"

# The copy's preferences: a 10 s auto-refresh interval.
mkdir -p "$(dirname "$prefs")"
printf '[setting]\ntime=10000\non=1\noff=1\n' > "$prefs"
LUMIQ_SERVICES="http://127.0.0.1:$port" LUMIQ_AUTO_REFRESH=1 "$demo/lumiq-demo" "$@"
