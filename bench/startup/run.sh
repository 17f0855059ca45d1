#!/usr/bin/env bash
# Start-up time and peak memory of the game against a bare Qt window, offscreen, same run.
# Goal: within 1.25x of the bare window in time and 1.3x in peak memory.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/scripts/deps.sh" build bench
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAZMO_BENCH=ON -DTAZMO_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target Tazmo bare_window >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$root/build-bench/Tazmo" "$work/Tazmo"   # its data files go beside it, not into the tree
bare="$root/build-bench/bench/startup/bare_window"
export QT_QPA_PLATFORM=offscreen TAZMO_QUIT_AFTER_SHOW=1

hyperfine --warmup 3 --runs "${RUNS:-30}" --export-json "$work/times.json" \
  -n bare "$bare" -n tazmo "$work/Tazmo" >/dev/null

peak() {  # median peak resident memory in KiB over 9 runs
  for _ in 1 2 3 4 5 6 7 8 9; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; done | sort -n | sed -n 5p
}
bare_kb=$(peak "$bare")
tazmo_kb=$(peak "$work/Tazmo")

python3 - "$work/times.json" "$bare_kb" "$tazmo_kb" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
bare, tazmo = runs["bare"]["median"], runs["tazmo"]["median"]
bk, tk = int(sys.argv[2]), int(sys.argv[3])
print(f"start-up median: bare {bare*1000:.1f} ms, tazmo {tazmo*1000:.1f} ms, ratio {tazmo/bare:.2f} (goal <= 1.25)")
print(f"peak memory:     bare {bk} KiB, tazmo {tk} KiB, ratio {tk/bk:.2f} (goal <= 1.30)")
PY
