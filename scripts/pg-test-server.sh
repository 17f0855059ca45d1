#!/usr/bin/env bash
# A throwaway PostgreSQL server (Debian's postgresql) for the league's tests and benchmark:
# initdb into FOLDER as an unprivileged user ("nobody" when run as root), listening only on a
# Unix socket inside FOLDER, never on TCP.
#
#   pg-test-server.sh start FOLDER [--durable]   prints the server's database URL
#   pg-test-server.sh stop FOLDER
#
# Without --durable the server skips fsync: test data need not survive a power cut. The
# benchmark starts it --durable, as a maker's server would run.
set -euo pipefail
usage() { echo "usage: pg-test-server.sh start|stop FOLDER [--durable]" >&2; exit 2; }
[ $# -ge 2 ] || usage
action="$1"
folder="$(cd "$2" && pwd)"
durable="${3:-}"

bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
[ -n "$bin" ] && [ -x "$bin/initdb" ] || { echo "pg-test-server.sh: PostgreSQL is not installed (Debian package postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

case "$action" in
  start)
    mkdir -p "$folder/data" "$folder/socket"
    [ "$(id -u)" -eq 0 ] && chown -R nobody:nogroup "$folder"
    as_owner "$bin/initdb" -D "$folder/data" -U league --auth=trust -E UTF8 --no-locale >"$folder/initdb.log" 2>&1 || {
      cat "$folder/initdb.log" >&2; exit 1; }
    options="-c listen_addresses='' -k $folder/socket -c max_connections=40"
    if [ "$durable" != "--durable" ]; then
      options="$options -c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    fi
    as_owner "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -o "$options" -w -t 60 start >/dev/null || {
      cat "$folder/server.log" >&2; exit 1; }
    as_owner "$bin/createdb" -h "$folder/socket" -U league league
    echo "postgresql://league@/league?host=$folder/socket"
    ;;
  stop)
    if [ -f "$folder/data/postmaster.pid" ]; then
      as_owner "$bin/pg_ctl" -D "$folder/data" -m fast -w -t 60 stop >/dev/null
    fi
    ;;
  *) usage ;;
esac
