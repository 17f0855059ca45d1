#!/usr/bin/env bash
# Installs what is missing, builds, and starts the game.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build run
bash "$root/scripts/build.sh" -DTAZMO_TESTS=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the game on a virtual screen (xvfb-run)."
  exec xvfb-run -a "$root/build/Tazmo"
fi
exec "$root/build/Tazmo"
