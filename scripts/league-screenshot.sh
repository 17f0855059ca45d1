#!/usr/bin/env bash
# The league's page for the README: a small league (600 signed mails from 40 players, made by
# the benchmark's generator with the game's record code) ingested and published by the real
# tazmo-league, and its index.html taken by headless chromium into docs/league.png; the top
# game's page, its replay at click 42, as a 390 px wide phone shows it, into docs/league-replay.png.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build bench shots
build="${TAZMO_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAZMO_BENCH=ON -DTAZMO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target league_bench
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/league/league_bench" --mails 600 --players 40 --folder "$work/league" --sqlite-only
chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
  --disable-sync --no-first-run --user-data-dir="$work/profile" --hide-scrollbars --window-size=900,1500 \
  --screenshot="$root/docs/league.png" "file://$work/league/site-SQLite/index.html" 2>/dev/null
game="$(grep -o 'href="game/[0-9a-f-]*\.html"' "$work/league/site-SQLite/index.html" | head -n 1 | sed 's/^href="//; s/"$//')"
chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update \
  --disable-sync --no-first-run --user-data-dir="$work/profile" --hide-scrollbars --window-size=390,1000 \
  --screenshot="$root/docs/league-replay.png" "file://$work/league/site-SQLite/$game#step=42" 2>/dev/null
echo "docs/league.png docs/league-replay.png"
