#!/usr/bin/env bash
# The timing check: whole games played on a virtual X screen (Xvfb) with xdotool, while an X
# client of its own records the server's time stamp of every click (RECORD extension); then
# every stage time in Tazmo.his and every click's ms in Tazmo.clk against those stamps. Three
# series: the machine as it is, under `stress-ng --cpu 4`, and with the program stopped 50 ms
# of every 100 ms (SIGSTOP/SIGCONT).
#
# Usage: bench/timing/run.sh [PROGRAM [LABEL]]
#   PROGRAM: the game to check (default: build-bench/Tazmo, built here)
#   TIMING_GAMES (6), TIMING_SERIES ("idle stress stopped"), TIMING_OUT (a new temporary folder)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/timing"
bash "$root/scripts/deps.sh" build timing
python=/usr/bin/python3  # Debian's, where python3-xlib is
games="${TIMING_GAMES:-6}"
series="${TIMING_SERIES:-idle stress stopped}"

program="${1:-}"
if [ -z "$program" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAZMO_BENCH=ON -DTAZMO_TESTS=OFF >/dev/null
  cmake --build "$root/build-bench" -j"$(nproc)" --target Tazmo >/dev/null
  program="$root/build-bench/Tazmo"
fi
program="$(realpath "$program")"
label="${2:-$(basename "$program")}"
out="${TIMING_OUT:-$(mktemp -d)}"
mkdir -p "$out"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A screen of its own, on the first free display.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 display <&3 || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

for s in $series; do
  dir="$out/$s"
  rm -rf "$dir"
  mkdir -p "$dir/config"
  # A build-tree program keeps its data files beside it: each series gets a folder of its own.
  cp "$program" "$dir/Tazmo"
  ln -s "$(dirname "$program")/parts" "$dir/parts"  # the parts it loads when first used
  "$python" "$here/record.py" "$dir/events.txt" 2>"$dir/record.log" &
  recorder=$!
  pids+=("$recorder")
  (cd "$dir" && exec env QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" \
    QT_LOGGING_RULES="tazmo.timing.debug=true" ./Tazmo >"$dir/program.log" 2>&1) &
  game=$!
  pids+=("$game")
  window=""
  for _ in $(seq 100); do
    window="$(xdotool search --onlyvisible --name '^Zelvix Tazmo level' 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "run.sh: the game's window never showed" >&2; exit 1; }

  load=()
  stressor=""
  case "$s" in
    stress) stress-ng --cpu 4 --quiet & stressor=$!; pids+=("$stressor") ;;
    stopped) load=(--pid "$game" --stop) ;;
  esac
  "$python" "$here/play.py" --window "$window" --games "$games" --out "$dir/actions.jsonl" "${load[@]}"
  [ -n "$stressor" ] && { kill "$stressor"; wait "$stressor" 2>/dev/null || true; }
  sleep 0.5
  kill -TERM "$game"
  wait "$game" || true
  kill -TERM "$recorder"
  wait "$recorder" || true
done

"$python" "$here/compare.py" "$label" $(for s in $series; do echo "$out/$s"; done)
echo "(files in $out)"
