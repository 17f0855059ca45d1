#!/usr/bin/env bash
# Deliverability check: a local SpamAssassin (no network tests, no learning) scores the score
# mail with its signed record no higher than the same mail as text alone. Kept out of the test
# command because SpamAssassin and its rules are large; run it after changing how mails are made.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build test spam
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAZMO_TESTS=ON >/dev/null
cmake --build "$root/build" --target smtp_tests -j"$(nproc)"
TAZMO_SPAM_CHECK=1 QT_QPA_PLATFORM=offscreen "$root/build/tests/smtp/smtp_tests" --gtest_filter='SpamScore.*'
