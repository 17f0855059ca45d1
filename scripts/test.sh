#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (headless). Under CI=true the whole
# suite runs a second time under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build test
export QT_QPA_PLATFORM=offscreen

bash "$root/scripts/build.sh" -DTAZMO_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j2)

if [ -x "$root/fuzz/run.sh" ] || [ -f "$root/fuzz/run.sh" ]; then
  bash "$root/fuzz/run.sh"
fi

if [ "${CI:-}" = "true" ] && [ -f "$root/scripts/sanitize.sh" ]; then
  bash "$root/scripts/sanitize.sh"
fi
