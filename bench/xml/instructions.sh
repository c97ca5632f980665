#!/usr/bin/env bash
# instructions.sh BENCH [DOC...]: instructions per byte of one parse by lumiq
# and by pugixml, counted by callgrind (repeatable where timings are not).
#   bench/xml/instructions.sh build-bench/bench/xml/xml_parse_bench svg osm
set -euo pipefail
bench=$1
shift
docs=("$@")
[ ${#docs[@]} -gt 0 ] || docs=(store200k feed svg osm chinese deep dense atom config)
printf '%-10s %10s %10s\n' document lumiq pugixml
for doc in "${docs[@]}"; do
  row=()
  for lib in lumiq pugixml; do
    out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='*ParseOnce*' \
      "$bench" --once "$lib" "$doc" 2>&1)
    bytes=$(grep -oE '^[0-9]+ bytes' <<<"$out" | cut -d' ' -f1)
    count=$(grep -oE 'Collected : [0-9]+' <<<"$out" | grep -oE '[0-9]+')
    row+=("$(awk -v c="$count" -v b="$bytes" 'BEGIN { printf "%.2f", c / b }')")
  done
  printf '%-10s %10s %10s\n' "$doc" "${row[@]}"
done
