#!/usr/bin/env bash
# Builds the package and proves it: unpacked into a temporary root, its desktop entry and
# metainfo validate, lintian finds no error, and the unpacked program, started offscreen with
# a temporary HOME, keeps its files in that HOME's data folder and none beside itself.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/package.sh" >/dev/null
deb="$(ls "$root"/build-package/tazmo_*_amd64.deb)"
echo "== Package $(basename "$deb")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -f "$deb" Package Version Section Depends

echo "== desktop-file-validate"
desktop-file-validate "$work/root/usr/share/applications/com.zelvix.Tazmo.desktop"
echo "== appstreamcli validate --no-net"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/com.zelvix.Tazmo.metainfo.xml"

echo "== lintian"
# Lintian refuses to run as root unless told; only errors (E:) fail the stage.
lintian_args=()
[ "$(id -u)" -eq 0 ] && lintian_args+=(--allow-root)
lintian "${lintian_args[@]}" "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
if grep -q '^E:' "$work/lintian.txt"; then
  echo "check-package.sh: lintian reports errors" >&2
  exit 1
fi

echo "== The unpacked program keeps its files in the per-user data folder"
program="$work/root/usr/games/tazmo"
home="$work/home"
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
run() {
  timeout 60 env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen TAZMO_QUIT_AFTER_SHOW=1 "$program" "$@"
}
data="$home/.local/share/Zelvix/Tazmo"
run --version | tee "$work/version.txt"
grep -qF "Data folder: $data/" "$work/version.txt" || {
  echo "check-package.sh: --version does not name $data/" >&2; exit 1; }
run
for file in Tazmo.sco Tazmo.ifo; do
  [ -f "$data/$file" ] || { echo "check-package.sh: $data/$file was not written" >&2; exit 1; }
done
beside="$(find "$work/root/usr/games" -mindepth 1 ! -name tazmo)"
if [ -n "$beside" ]; then
  echo "check-package.sh: written beside the executable: $beside" >&2
  exit 1
fi
echo "Data files in $data: $(cd "$data" && ls | tr '\n' ' ')"
bash "$root/scripts/package-league.sh" --check
