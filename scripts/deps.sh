#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those missing; quiet when all are there.
# Usage: deps.sh build|run|test|bench|shots|timing|package|spam
set -euo pipefail

build_pkgs=(cmake make g++ pkg-config qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev libgtest-dev fonts-liberation)
# The game record's signature (Ed25519).
build_pkgs+=(libsodium-dev)
# Nicknames: Unicode normalisation and look-alike (confusable) skeletons.
build_pkgs+=(libicu-dev)
run_pkgs=(libqt6widgets6 libqt6network6 libqt6charts6 xvfb xauth)
test_pkgs=(python3 python3-aiosmtpd openssl libbenchmark-dev clang libclang-rt-14-dev)
# The game record checked by independent readers: its schema and its signature.
test_pkgs+=(python3-jsonschema python3-nacl)
# The progress window's place tried on a real X server with a window manager.
test_pkgs+=(xvfb xauth openbox xdotool x11-utils)
bench_pkgs=(libbenchmark-dev swaks hyperfine time python3-aiosmtpd xvfb xauth)
shot_pkgs=(xvfb xauth imagemagick python3 python3-aiosmtpd)
timing_pkgs=(xvfb xauth xdotool python3 python3-xlib stress-ng)
package_pkgs=(dpkg-dev fakeroot file lintian desktop-file-utils appstream)
spam_pkgs=(spamassassin)
package_pkgs+=(devscripts ccache)  # hardening-check; ccache makes the second, reproducibility build quick
# The league (tazmo-league): Qt Sql (in qt6-base-dev) with its SQLite and PostgreSQL drivers.
build_pkgs+=(qt6-base-dev)
build_pkgs+=(libqt6sql6-sqlite)
build_pkgs+=(libqt6sql6-psql)
# A send ended by the death of its X server is tested against a real Xvfb.
test_pkgs+=(xvfb xauth)
# Its tests and benchmark: a real PostgreSQL server, and a headless browser for the site.
test_pkgs+=(postgresql)
test_pkgs+=(chromium)
# The league's site as the game fetches it: a real web server on loopback, over TLS.
test_pkgs+=(nginx)
bench_pkgs+=(postgresql)
# The README's Postfix recipe tried for real (scripts/postfix-recipe.sh), set up for local mail
# only, on loopback alone. A machine with another mail server keeps it: Postfix would replace it.
test_pkgs+=(postfix)
shot_pkgs+=(chromium)

wanted=("${build_pkgs[@]}")
for set in "$@"; do
  case "$set" in
    build) ;;
    run) wanted+=("${run_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
    bench) wanted+=("${bench_pkgs[@]}") ;;
    shots) wanted+=("${shot_pkgs[@]}") ;;
    timing) wanted+=("${timing_pkgs[@]}") ;;
    package) wanted+=("${package_pkgs[@]}") ;;
    spam) wanted+=("${spam_pkgs[@]}") ;;
    *) echo "deps.sh: unknown set '$set'" >&2; exit 2 ;;
  esac
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
for p in "${wanted[@]}"; do
  installed "$p" && continue
  if [ "$p" = postfix ] && dpkg-query -W -f='${Status} ${Provides}\n' 2>/dev/null | grep "install ok installed" | grep -qw mail-transport-agent; then
    continue
  fi
  missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *" postfix "* ]]; then
  # Debconf's questions answered before they are asked: local mail only, listening on loopback.
  printf '%s\n' "postfix postfix/main_mailer_type select Local only" "postfix postfix/mailname string localhost" \
    | $SUDO debconf-set-selections
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
