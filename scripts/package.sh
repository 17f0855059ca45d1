#!/usr/bin/env bash
# Builds the Debian package tazmo_<version>_amd64.deb into build-package/ (or the folder
# given): the packaged build (data files in the per-user data folder), installed under /usr,
# packed by CPack. Hardened with Debian's own build flags and reproducible: every time stamp
# is SOURCE_DATE_EPOCH, the last commit's time, and no path of the machine is in the binary,
# so two builds of one commit give the same bytes (package-flags.sh).
# Usage: package.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build package
build="$(realpath -m "${1:-$root/build-package}")"

source "$root/scripts/package-flags.sh"
package_flags "$build"
cmake -S "$root" -B "$build" -DTAZMO_PACKAGED=ON -DTAZMO_TESTS=OFF -DTAZMO_LEAGUE=OFF "${package_cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/tazmo_*_amd64.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tazmo_*_amd64.deb
# TAZMO_PACKAGE_LEAGUE=no leaves the league's package out (a second build that checks the game's alone).
[ "${TAZMO_PACKAGE_LEAGUE:-yes}" = no ] || bash "$root/scripts/package-league.sh"
