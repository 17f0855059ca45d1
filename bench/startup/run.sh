#!/usr/bin/env bash
# Start-up time and peak memory of the game against a bare Qt window of 30 buttons with text,
# same run, first offscreen, then on a virtual X screen (Xvfb), where the window is really
# mapped. Goals: CPU within 1.25x of the bare window, time until shown within 1.1x, peak memory
# within 1.15x. The machine's load is printed first, as the figures depend on it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bash "$root/scripts/deps.sh" build bench
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAZMO_BENCH=ON -DTAZMO_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)" --target Tazmo tazmo-progress tazmo-mail bare_window >/dev/null

# In memory where the machine has it: the game writes its files when it ends, and a busy disk
# would otherwise weigh on its figure and not on the yardstick's, which writes nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work="$(mktemp -d -p /dev/shm)"; else work="$(mktemp -d)"; fi
trap 'rm -rf "$work"' EXIT
cp "$root/build-bench/Tazmo" "$work/Tazmo"   # its data files go beside it, not into the tree
cp -r "$root/build-bench/parts" "$work/parts"  # the parts it loads when first used
bare="$root/build-bench/bench/startup/bare_window"
export TAZMO_QUIT_AFTER_SHOW=1

# measure <label>: hyperfine medians and median peak memory, on the platform set by the caller.
measure() {
  hyperfine --warmup 3 --runs "${RUNS:-30}" --export-json "$work/times.json" \
    -n bare "$bare" -n tazmo "$work/Tazmo" >/dev/null
  peak() {  # median peak resident memory in KiB over 9 runs
    for _ in 1 2 3 4 5 6 7 8 9; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; done | sort -n | sed -n 5p
  }
  python3 - "$1" "$work/times.json" "$(peak "$bare")" "$(peak "$work/Tazmo")" <<'PY'
import json, sys
label = sys.argv[1]
runs = {r["command"]: r for r in json.load(open(sys.argv[2]))["results"]}
bare, tazmo = runs["bare"]["median"], runs["tazmo"]["median"]
cpu = {name: runs[name]["user"] + runs[name]["system"] for name in runs}
bk, tk = int(sys.argv[3]), int(sys.argv[4])
print(f"{label}: until shown:     bare {bare*1000:.1f} ms, tazmo {tazmo*1000:.1f} ms, ratio {tazmo/bare:.2f} (goal <= 1.1)")
print(f"{label}: CPU until shown: bare {cpu['bare']*1000:.1f} ms, tazmo {cpu['tazmo']*1000:.1f} ms, ratio {cpu['tazmo']/cpu['bare']:.2f} (goal <= 1.25)")
print(f"{label}: peak memory:     bare {bk} KiB, tazmo {tk} KiB, ratio {tk/bk:.2f} (goal <= 1.15)")
PY
}

if [ "${1:-}" != "--xvfb-pass" ]; then
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
  QT_QPA_PLATFORM=offscreen measure offscreen
  # The same measurement with a real X server: the script runs itself once more under Xvfb.
  xvfb-run -a -s "-screen 0 1024x768x24" env QT_QPA_PLATFORM=xcb bash "$0" --xvfb-pass
  exit 0
fi
measure xvfb
