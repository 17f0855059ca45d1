#!/usr/bin/env bash
# The league's systemd units without systemd: the service's commands run as the service runs
# them (its environment, its working folder, its user's rights, the commands in order), with
# the units' folders moved into a temporary one; the path unit watches the Maildir the service
# files, the service may write the folders it uses; and systemd-analyze verify, where it is
# installed, finds nothing wrong in the unit files.
# Usage: units-test.sh TAZMO_LEAGUE_PROGRAM UNITS_FOLDER
set -euo pipefail
program="$1"
units="$2"
fail() { echo "units-test: $*" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
install -m 755 "$program" "$work/tazmo-league"
for unit in "$units"/tazmo-league.service "$units"/tazmo-league.path "$units"/tazmo-league.timer; do
  sed -e "s|/home/league|$work/home/league|g" -e "s|/var/www/league|$work/www/league|g" \
      -e "s|/usr/bin/tazmo-league|$work/tazmo-league|g" -e "s|/etc/default/tazmo-league|$work/default|g" \
      "$unit" >"$work/$(basename "$unit")"
done
service="$work/tazmo-league.service"

mkdir -p "$work/home/league/Maildir/new" "$work/home/league/Maildir/cur" "$work/home/league/Maildir/tmp" "$work/www"
printf 'Subject: hello\n\nnot a score\n' >"$work/home/league/Maildir/new/1765790000.M1P1.test"
printf 'Subject: Tazmo score\nMessage-ID: <2@example.org>\n\n86503 by : annp\n' >"$work/home/league/Maildir/new/1765790001.M2P1.test"
# Delivered a while ago: a damaged mail changed in the last minute would wait for the next run.
touch -d '-2 minutes' "$work"/home/league/Maildir/new/*
# The site's folder is the league user's; the web server's folder above it is not.
mkdir "$work/www/league"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$work/home" "$work/www/league"
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi

workdir="$(sed -n 's/^WorkingDirectory=//p' "$service")"
mapfile -t environment < <(sed -n 's/^Environment=//p' "$service")
mapfile -t commands < <(sed -n 's/^ExecStart=//p' "$service")
[ ${#commands[@]} -eq 2 ] || fail "the service should ingest, then publish: ${commands[*]}"
declare -A value
for setting in "${environment[@]}"; do value["${setting%%=*}"]="${setting#*=}"; done
for command in "${commands[@]}"; do
  for name in "${!value[@]}"; do command="${command//\$\{$name\}/${value[$name]}}"; done
  read -ra argv <<<"$command"
  (cd "$workdir" && env -i PATH=/usr/bin:/bin "${environment[@]}" "${run_as[@]}" "${argv[@]}") \
    || fail "\"$command\" failed as the service runs it"
done

maildir="${value[TAZMO_LEAGUE_MAILDIR]}"
site="${value[TAZMO_LEAGUE_SITE]}"
database="${value[TAZMO_LEAGUE_DATABASE]#sqlite:}"
[ -z "$(ls "$maildir/new")" ] && [ "$(ls "$maildir/cur" | wc -l)" -eq 2 ] || fail "the mails were not filed"
[ -f "$site/index.html" ] && [ -f "$database" ] || fail "no site in $site or no database at $database"
[ "$(ls -A "$work/www")" = league ] || fail "something was made beside the site"

# The path unit watches the Maildir the service files; the timer and the path start the service.
grep -qx "PathChanged=$maildir/new" "$work/tazmo-league.path" || fail "the path unit does not watch $maildir/new"
grep -qx "Unit=tazmo-league.service" "$work/tazmo-league.path" && grep -qx "Unit=tazmo-league.service" "$work/tazmo-league.timer" \
  || fail "the path or the timer does not start tazmo-league.service"
# Hardened, and yet free to write what it must: the database's folder, the Maildir and the site.
for setting in NoNewPrivileges=yes PrivateTmp=yes ProtectSystem=strict; do
  grep -qx "$setting" "$service" || fail "the service lacks $setting"
done
read -ra writable <<<"$(sed -n 's/^ReadWritePaths=//p' "$service")"
for needed in "$maildir" "$(dirname "$database")" "$site"; do
  ok=no
  for path in "${writable[@]}"; do case "$needed/" in "$path"/*) ok=yes ;; esac; done
  [ $ok = yes ] || fail "ReadWritePaths= does not let the service write $needed"
done

if command -v systemd-analyze >/dev/null; then
  # Offline: the unit files alone, against the program at its place here.
  out="$(systemd-analyze verify --man=no "$service" "$work/tazmo-league.path" "$work/tazmo-league.timer" 2>&1)" \
    || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "units-test: systemd-analyze is not installed; the unit files were not verified"
fi
echo "units-test: the units' commands filed 2 mails and published $site"
