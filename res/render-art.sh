#!/usr/bin/env bash
# Renders the SVG sources in res/art/ to the PNGs the program loads, with
# Qt's SVG renderer (tool target lumiq_render_art), and regenerates the
# cursor and the reminder wave from their scripts. Run it after changing any
# picture and commit the results.
#
# usage: res/render-art.sh [build directory]   (default: build)
set -euo pipefail
res=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$res")
build=${1:-$root/build}
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target lumiq_render_art >/dev/null
tool=$build/res/lumiq_render_art
export QT_QPA_PLATFORM=offscreen

render() { # source.svg output.png width height
  "$tool" "$res/art/$1" "$res/$2" "$3" "$4"
}

for service in qq taobao alibaba; do
  for state in online offline; do
    render "$service-$state.svg" "icons/$service-$state.png" 16 16
  done
done
for size in 16 24 32 48 64 128 256; do
  render lumiq.svg "icons/lumiq-$size.png" "$size" "$size"
done
for state in normal hover; do
  render "refresh-$state.svg" "icons/refresh-$state.png" 32 32
  render "setting-$state.svg" "bitmaps/setting-$state.png" 34 32
  render "auto-$state.svg" "bitmaps/auto-$state.png" 34 32
  render "chat-$state.svg" "bitmaps/chat-$state.png" 66 24
done
render banner-top.svg bitmaps/banner-top.png 431 56
render banner-bottom.svg bitmaps/banner-bottom.png 431 35

python3 "$res/make_cursor.py" >/dev/null
python3 "$res/make_wave.py" >/dev/null
echo "render-art: done"
