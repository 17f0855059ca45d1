#!/usr/bin/env bash
# Builds the Debian package build-package/tazmo_<version>_amd64.deb: the packaged build (data
# files in the per-user data folder), installed under /usr, packed by CPack.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build package
build="$root/build-package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAZMO_PACKAGED=ON -DTAZMO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tazmo_*_amd64.deb
bash "$root/scripts/package-league.sh"
