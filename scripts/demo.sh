#!/usr/bin/env bash
# Tries Lumiq offline: a fake service server on loopback with a prepared list,
# some accounts flipping online and offline every 20 to 40 seconds, and Lumiq
# started from a temporary portable copy pointed at it. Press "自动刷新" in the
# window to keep watching. Closing Lumiq ends the server and removes the
# temporary directory and the copy's preference file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${LUMIQ_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$build"

demo=$(mktemp -d "${TMPDIR:-/tmp}/lumiq-demo.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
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
read -r word port <&"${SERVER[0]}"
[ "$word" = port ] || { echo "demo: the fake service server did not start" >&2; exit 1; }
echo "demo: fake services on http://127.0.0.1:$port, Lumiq in $demo"

# The copy's preferences: a 10 s auto-refresh interval; removed again at the end.
prefs=${XDG_CONFIG_HOME:-$HOME/.config}/Varnek/lumiq-demo.conf
mkdir -p "$(dirname "$prefs")"
printf '[setting]\ntime=10000\non=1\noff=1\n' > "$prefs"
trap 'rm -f "$prefs"; cleanup' EXIT INT TERM
LUMIQ_SERVICES="http://127.0.0.1:$port" "$demo/lumiq-demo" "$@"
