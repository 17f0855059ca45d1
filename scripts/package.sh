#!/usr/bin/env bash
# Builds the Debian package tazmo_<version>_amd64.deb into build-package/ (or the folder
# given): the packaged build (data files in the per-user data folder), installed under /usr,
# packed by CPack. Hardened with Debian's own build flags (dpkg-buildflags, hardening=+all),
# and reproducible: every time stamp is SOURCE_DATE_EPOCH, the last commit's time, so two
# builds of one commit give the same bytes. ccache, when installed, serves the compiler.
# Usage: package.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build package
build="$(realpath -m "${1:-$root/build-package}")"

# What every package of the project is built with; exported for the scripts called below.
cd "$root"  # dpkg-buildflags maps this folder to "." in the binaries
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l "$root/packaging/changelog" -STimestamp)"
fi
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
export TAZMO_PACKAGE_CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
export TAZMO_PACKAGE_LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null; then
  # Paths below the source folder are hashed relative to it, so a second build folder beside
  # the first finds the first one's objects.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAZMO_PACKAGED=ON -DTAZMO_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$TAZMO_PACKAGE_CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$TAZMO_PACKAGE_LDFLAGS" >/dev/null
cmake --build "$build" -j"$(nproc)"
rm -f "$build"/tazmo_*_amd64.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tazmo_*_amd64.deb
bash "$root/scripts/package-league.sh"
