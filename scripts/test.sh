#!/usr/bin/env bash
# Installs what is missing, builds (the benchmarks too, built but not run), runs every test
# (headless), and builds and checks the Debian package. Under CI=true the whole suite runs a
# second time under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Each step says how long it took, on the clock and in processor time (its programs' included).
step() {
  local TIMEFORMAT="== $1: %R s, processor %U s user + %S s system"
  shift
  time "$@"
}
step dependencies bash "$root/scripts/deps.sh" build test package
export QT_QPA_PLATFORM=offscreen
# The league's address for everything started here: loopback, where nothing answers, so that no
# test ever asks the maker's real site.
export TAZMO_LEAGUE_URL=https://127.0.0.1:9/league/

# The benchmarks are built too (not run) in the same tree, which shares every library with the
# tests: a benchmark that no longer compiles fails here.
# Line tables only (-g1): backtraces keep their files and lines, and the build takes about a
# sixth less processor time than with full debug information.
step build bash "$root/scripts/build.sh" -DTAZMO_TESTS=ON -DTAZMO_BENCH=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# The league's tests run against SQLite and against this real PostgreSQL server (Unix socket only).
pgdir="$(mktemp -d)"
trap 'bash "$root/scripts/pg-test-server.sh" stop "$pgdir" || true; rm -rf "$pgdir"' EXIT
TAZMO_LEAGUE_TEST_POSTGRESQL="$(bash "$root/scripts/pg-test-server.sh" start "$pgdir")"
export TAZMO_LEAGUE_TEST_POSTGRESQL
step tests bash -c 'cd "$1" && ctest --output-on-failure -j2' - "$root/build"
# The README's Postfix recipe tried as the maker runs it (root on Debian; skipped otherwise).
step postfix bash "$root/scripts/postfix-recipe.sh" "$root/build"

# The Debian package: built, unpacked, validated, and started with a temporary HOME.
step package bash "$root/scripts/check-package.sh"

if [ -x "$root/fuzz/run.sh" ] || [ -f "$root/fuzz/run.sh" ]; then
  step fuzz bash "$root/fuzz/run.sh"
fi

if [ "${CI:-}" = "true" ] && [ -f "$root/scripts/sanitize.sh" ]; then
  step sanitizers bash "$root/scripts/sanitize.sh"
fi
