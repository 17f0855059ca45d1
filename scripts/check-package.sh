#!/usr/bin/env bash
# Builds the package and proves it: its dependencies, Debian's hardening in the packaged
# program (hardening-check), the same bytes from a second build in a fresh folder without
# ccache (the first uses it where installed), the desktop entry and metainfo valid, the
# licence, lintian without errors, and the unpacked program, started offscreen with a
# temporary HOME, keeping its files private in that HOME's data folder and none beside itself.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fail() { echo "check-package.sh: $*" >&2; exit 1; }
source "$root/scripts/package-flags.sh"
bash "$root/scripts/package.sh" >/dev/null
deb="$(ls "$root"/build-package/tazmo_*_amd64.deb)"
echo "== Package $(basename "$deb"), built in ${SECONDS} s"

work="$(mktemp -d)"
again="$root/build-package-again"
trap 'rm -rf "$work" "$again"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -f "$deb" Package Version Section Depends Recommends | tee "$work/control.txt"
# The windows are laid out for Liberation Sans; the relay's certificate needs a store.
grep -Eq '^Depends:.*\bfonts-liberation\b' "$work/control.txt" || fail "Depends lacks fonts-liberation"
grep -Eq '^Recommends:.*\bca-certificates\b' "$work/control.txt" || fail "Recommends lacks ca-certificates"

echo "== hardening-check"
program="$work/root/usr/games/tazmo"
# Control-flow protection is not among Debian 12's build flags.
hardening-check --nocfprotection "$program" | tee "$work/hardening.txt" || fail "hardening-check failed"
for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
  "Read-only relocations" "Immediate binding"; do
  grep -q "^ $feature: yes" "$work/hardening.txt" || fail "not hardened: $feature"
done

# The first build went through ccache where it is installed; the second never does, so a
# package built either way is the same.
echo "== Reproducible: a second build in a fresh folder, without ccache, gives the same bytes"
command -v ccache >/dev/null && echo "The first build used ccache" || echo "ccache is not installed: both builds are plain"
rm -rf "$again"
TAZMO_PACKAGE_CCACHE=no TAZMO_PACKAGE_LEAGUE=no bash "$root/scripts/package.sh" "$again" >/dev/null
second="$(ls "$again"/tazmo_*_amd64.deb)"
if ! cmp "$deb" "$second"; then
  for d in "$deb" "$second"; do dpkg-deb -c "$d"; dpkg-deb -I "$d" md5sums 2>/dev/null; done >&2 || true
  fail "two builds of one commit differ (the first through ccache, the second without)"
fi
echo "Same bytes: $(sha256sum <"$deb" | cut -d' ' -f1) (${SECONDS} s so far)"

echo "== desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/com.zelvix.Tazmo.desktop"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.zelvix.Tazmo.metainfo.xml"
grep -q '<project_license>GPL-3.0-or-later</project_license>' \
  "$work/root/usr/share/metainfo/com.zelvix.Tazmo.metainfo.xml" || fail "the metainfo names no licence"

echo "== The licence: a machine-readable copyright file, GPL-3+"
copyright="$work/root/usr/share/doc/tazmo/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
grep -qx 'License: GPL-3+' "$copyright" || fail "the copyright file grants no GPL-3+ licence"
cmp -s "$root/LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL version 3"

echo "== lintian"
package_lintian "$deb" || fail "lintian reports errors"

echo "== The unpacked program keeps its files private in the per-user data folder"
home="$work/home"
mkdir -p "$home" "$work/runtime" "$work/cwd"
chmod 700 "$work/runtime"
# run [env arguments] program [arguments]: offscreen, leaving after the first showing, in a
# folder of its own, under the usual umask.
run() {
  (cd "$work/cwd" && umask 022 && timeout 60 env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen TAZMO_QUIT_AFTER_SHOW=1 "$@")
}
data="$home/.local/share/Zelvix/Tazmo"
run "$program" --version | tee "$work/version.txt"
grep -qF "Data folder: $data/" "$work/version.txt" || fail "--version does not name $data/"
# A relative XDG_DATA_HOME is ignored, as the XDG rule says.
run env XDG_DATA_HOME=data "$program"
for file in Tazmo.sco Tazmo.ifo; do
  [ -f "$data/$file" ] || fail "$data/$file was not written"
  [ "$(stat -c %a "$data/$file")" = 600 ] || fail "$data/$file is not 0600"
done
for folder in "$data" "$home/.local" "$home/.local/share"; do
  [ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is not 0700"
done
beside="$(find "$work/root/usr/games" "$work/cwd" -mindepth 1 ! -path "$program")"
[ -z "$beside" ] || fail "written beside the executable or in the working folder: $beside"
echo "Data files in $data: $(cd "$data" && ls | tr '\n' ' ')"

echo "== Without HOME the program says so and writes nothing"
[ -e /.local/share/Zelvix ] && fail "/.local/share/Zelvix exists before the run"
status=0
run env -u HOME "$program" 2>"$work/nohome.txt" || status=$?
cat "$work/nohome.txt"
[ "$status" -eq 1 ] || fail "without HOME the exit code is $status, not 1"
grep -q 'HOME is not set' "$work/nohome.txt" || fail "without HOME nothing says why"
[ ! -e /.local/share/Zelvix ] || fail "without HOME the program wrote /.local/share/Zelvix"
[ -z "$(ls -A "$work/cwd")" ] || fail "without HOME the program wrote in its working folder"
bash "$root/scripts/package-league.sh" --check
echo "check-package.sh: all checks passed in ${SECONDS}s"
