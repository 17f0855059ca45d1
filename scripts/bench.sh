#!/usr/bin/env bash
# Builds and runs every benchmark: clicks and whole games, the progress window on a long
# history, the companion file reader, the mail component against swaks, start-up against a
# bare Qt window, and the league at 100,000 mails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build bench
export QT_QPA_PLATFORM=offscreen
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DTAZMO_BENCH=ON -DTAZMO_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j"$(nproc)"
b="$root/build-bench/bench"
echo "== One click and a whole game through the real widgets (goal: well under 1 ms a click)"
"$b/game/game_bench"
echo "== The progress window on a history of 100,000 and of 1,000,000 games, with its peak memory (goal: under 0.25 s to open)"
"$b/progress/progress_bench"
echo "== Companion file decoding against reading the same bytes"
"$b/resultfile/resultfile_bench"
echo "== One score mail to a local server, against swaks (goal: no slower)"
"$b/smtp/smtp_bench"
echo "== Start-up and peak memory against a bare Qt window"
bash "$root/bench/startup/run.sh"
echo "== The league: 100,000 signed score mails ingested and published, SQLite and PostgreSQL (goal: under 60 s and 5 s)"
pgdir="$(mktemp -d)"
trap 'bash "$root/scripts/pg-test-server.sh" stop "$pgdir" || true; rm -rf "$pgdir"' EXIT
TAZMO_LEAGUE_TEST_POSTGRESQL="$(bash "$root/scripts/pg-test-server.sh" start "$pgdir" --durable)" "$b/league/league_bench"
