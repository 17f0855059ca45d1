#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize/ and runs it once, headless, the SMTP server tests included. Line tables only
# (-g1): a report still names each frame's file and line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build test
export QT_QPA_PLATFORM=offscreen
export TAZMO_LEAGUE_URL=https://127.0.0.1:9/league/
# No strict string checks: libxkbcommon-x11 (under the xcb platform of the tests on a real X
# server) hands strndup a buffer with no end byte, as strndup allows.
# ODR violations are reported when the sizes differ (1), not for every same global twice (2): the
# progress and mail modules carry their own copy of the layers below, whose globals the program's
# exported copy stands in for at run time, by design.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:detect_odr_violation=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTAZMO_SANITIZE=ON -DTAZMO_TESTS=ON >/dev/null
cmake --build "$root/build-sanitize" -j"$(nproc)"
echo "sanitize.sh: built in ${SECONDS} s"
(cd "$root/build-sanitize" && ctest --output-on-failure -j2)
