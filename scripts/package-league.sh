#!/usr/bin/env bash
# Builds the Debian package build-package-league/tazmo-league_<version>_amd64.deb: the league
# program alone (-DTAZMO_LEAGUE_PACKAGE=ON), installed under /usr, packed by CPack. With
# --check it is then unpacked and validated: lintian finds no error, the unpacked program
# starts, and it needs no graphics library.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/deps.sh" build package
build="$root/build-package-league"
source "$root/scripts/package-flags.sh"
package_flags "$build"
cmake -S "$root" -B "$build" -DTAZMO_LEAGUE_PACKAGE=ON -DTAZMO_TESTS=OFF "${package_cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target tazmo-league tazmo_league_docs
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/tazmo-league_*_amd64.deb)"
echo "$deb"
[ "${1:-}" = "--check" ] || exit 0

echo "== Package $(basename "$deb")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -f "$deb" Package Version Section Depends Recommends Suggests | tee "$work/control.txt"
# PostgreSQL's driver (and with it PostgreSQL's client) only for those who ask for it.
grep -Eq '^Suggests:.*\blibqt6sql6-psql\b' "$work/control.txt" && ! grep -Eq '^(Depends|Recommends):.*psql' "$work/control.txt" || {
  echo "package-league.sh: libqt6sql6-psql is not merely suggested" >&2; exit 1; }

echo "== hardening-check"
# Control-flow protection is not among Debian 12's build flags.
hardening-check --nocfprotection "$work/root/usr/bin/tazmo-league" || {
  echo "package-league.sh: tazmo-league is not hardened" >&2; exit 1; }

echo "== lintian"
package_lintian "$deb" || { echo "package-league.sh: lintian reports errors" >&2; exit 1; }

echo "== The unpacked program runs, with no display and no graphics library"
program="$work/root/usr/bin/tazmo-league"
"$program" --version
if ldd "$program" | grep -E 'libQt6(Gui|Widgets)|libGL|libX11'; then
  echo "package-league.sh: tazmo-league links a graphics library" >&2
  exit 1
fi
mkdir -p "$work/Maildir/new" "$work/Maildir/cur"
printf 'Subject: hello\n\nnot a score\n' >"$work/Maildir/new/1.test"
# Delivered a while ago: a damaged mail changed in the last minute waits for the next run.
touch -d '-2 minutes' "$work/Maildir/new/1.test"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY "$program" ingest Maildir && "$program" publish site \
  && "$program" report >report.txt)
[ -f "$work/site/index.html" ] && [ -f "$work/Maildir/cur/1.test:2,S" ] && grep -q 'refused: not a score mail' "$work/report.txt" || {
  echo "package-league.sh: the unpacked program did not ingest and publish" >&2; exit 1; }
