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
"$root/scripts/build.sh" "$build"

demo=$(mktemp -d "${TMPDIR:-/tmp}/lumiq-demo.XXXXXX")
config=${XDG_CONFIG_HOME:-$HOME/.config}
runtime=${XDG_RUNTIME_DIR:-/tmp}
prefs=$config/Varnek/lumiq-demo.conf
autostart=$config/autostart/Tirvo.desktop
# Files the copy may create outside $demo: removed at the end unless they
# were there before (an existing autostart entry is put back as it was).
left_behind=("$runtime/Varnek_View_Online-$(id -u).lock" "$runtime/lumiq-reminder-$(id -u).wav" "$prefs")
created=()
for f in "${left_behind[@]}"; do [ -e "$f" ] || created+=("$f"); done
[ -d "$config/Varnek" ] || created_dir=$config/Varnek
[ -e "$autostart" ] && cp -p "$autostart" "$demo/autostart.saved"

server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; fi
  rm -f "${created[@]}"
  if [ -n "${created_dir:-}" ]; then rmdir "$created_dir" 2>/dev/null || true; fi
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
