# Sourced by the package scripts: what every package of the project is built with. Sets
# SOURCE_DATE_EPOCH (the last commit's time) and fills the array package_cmake_args with the
# CMake options for a hardened, reproducible Release build in the folder given ($1): Debian's
# own build flags (dpkg-buildflags, hardening=+all), the source folder and that build folder
# mapped to fixed names in the binaries, and ccache when installed (the same bytes as without
# it). package_lintian checks a built package.
package_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH="$(git -C "$package_root" log -1 --format=%ct 2>/dev/null ||
    dpkg-parsechangelog -l "$package_root/packaging/changelog" -STimestamp)"
fi
export SOURCE_DATE_EPOCH
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"

package_cmake_args=()
package_flags() {
  local build="$1" cxxflags ldflags
  # dpkg-buildflags maps the current folder to "." in the binaries: run it in the source folder.
  cxxflags="$(cd "$package_root" && dpkg-buildflags --get CPPFLAGS) $(cd "$package_root" && dpkg-buildflags --get CXXFLAGS)"
  ldflags="$(cd "$package_root" && dpkg-buildflags --get LDFLAGS)"
  # The build folder too (the last map that matches wins): the debug information, and with it
  # the binary's build ID, must not depend on where the build ran.
  cxxflags+=" -ffile-prefix-map=$build=build"
  package_cmake_args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_CXX_COMPILER_LAUNCHER=)
  # The compiler sees every path as CMake gives it, absolute, so the maps above cover them all,
  # through ccache or not. ccache's base folder would hand it paths relative to each object's
  # folder ("../../game/Main.cpp" against "./game/Main.cpp"), which no one map covers, and the
  # binary's build ID would then depend on whether ccache built it.
  unset CCACHE_BASEDIR
  # TAZMO_PACKAGE_CCACHE=no builds without ccache even where it is installed.
  if [ "${TAZMO_PACKAGE_CCACHE:-yes}" != no ] && command -v ccache >/dev/null; then
    package_cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
}

# Runs lintian on the package given ($1) and prints its report; fails when it reports an error
# (E:). Lintian refuses to run as root unless told.
package_lintian() {
  local args=() report
  [ "$(id -u)" -eq 0 ] && args+=(--allow-root)
  report="$(lintian "${args[@]}" "$1" 2>&1 || true)"
  [ -z "$report" ] || printf '%s\n' "$report"
  ! grep -q '^E:' <<<"$report"
}
