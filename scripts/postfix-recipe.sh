#!/usr/bin/env bash
# The README's Postfix recipe for the league, tried as the maker runs it: a user of its own, its
# Maildir as Postfix's home mailbox, the alias "tazmo" for it, Postfix reloaded; then a game
# played in the real main window and sent by the game to tazmo@zelvix.com through that Postfix;
# then, as that user, `tazmo-league ingest Maildir` and `tazmo-league publish` into the site's
# folder; the game's total must be on the published front page.
#
# The machine's own mail set-up is left as it is: the recipe's commands run against a Postfix
# instance of this script's own (its configuration, queue and aliases in a temporary folder,
# `postconf -c`, `newaliases -C`, `postfix -c`), listening on 127.0.0.1 alone and delivering
# nothing anywhere but to local users; the user has a name of its own and the site folder stands
# in for /var/www/league. All of it is stopped and removed at the end, however the script ends.
#
# Needs root on Debian (to install Postfix, add a user and start Postfix); skipped otherwise.
#
#   postfix-recipe.sh BUILD_DIR     the tree with league/tazmo-league and the league tests
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
say() { echo "postfix recipe: $*"; }

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  say "skipped: trying it installs Postfix and adds a user, which needs root on Debian"
  exit 0
fi
[ -x /usr/sbin/postfix ] || bash "$root/scripts/deps.sh" build test
if [ ! -x /usr/sbin/postfix ]; then
  say "skipped: Postfix is not installed (another mail server is; scripts/deps.sh leaves it in place)"
  exit 0
fi
export PATH="/usr/sbin:/sbin:$PATH"
program="$build/league/tazmo-league"
sender="$build/tests/league/league_whole_game_tests"
for f in "$program" "$sender"; do
  [ -x "$f" ] || { echo "postfix-recipe.sh: $f is not built" >&2; exit 1; }
done

work="$(mktemp -d /tmp/tazmo-postfix.XXXXXX)"
chmod 755 "$work"
user="tazmo-recipe-$$"
conf="$work/postfix"
cleanup() {
  postfix -c "$conf" stop >/dev/null 2>&1 || true
  if id "$user" >/dev/null 2>&1; then
    deluser --remove-home "$user" >/dev/null 2>&1 || userdel -r "$user" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
failed() {
  echo "postfix-recipe.sh: $*" >&2
  [ -f "$conf/maillog" ] && tail -n 20 "$conf/maillog" >&2
  exit 1
}

# A free port on loopback for this instance's SMTP server.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"

# The instance: Debian's own master.cf with its one listening service moved to that port, and
# a main.cf for a machine that receives zelvix.com's mail and sends nothing out.
mkdir -p "$conf"
mkdir -m 755 "$work/queue"
install -d -m 700 -o postfix "$work/data"
cp /etc/postfix/master.cf "$conf/master.cf"
cat >"$conf/main.cf" <<EOF
compatibility_level = 3.6
queue_directory = $work/queue
data_directory = $work/data
maillog_file = $conf/maillog
maillog_file_prefixes = $conf
myhostname = zelvix.com
mydestination = zelvix.com, localhost
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
default_transport = error:delivers to local users only
relay_transport = error:delivers to local users only
alias_maps = hash:$conf/aliases
alias_database = hash:$conf/aliases
smtpd_tls_security_level = none
EOF
postconf -c "$conf" -M# smtp/inet
postconf -c "$conf" -M "127.0.0.1:$port/inet=127.0.0.1:$port inet n - n - - smtpd"
postconf -c "$conf" -F '*/*/chroot = n'
: >"$conf/aliases"
postalias "$conf/aliases"
# The queue's folders made as Postfix makes them; a fresh queue then needs none of the long
# start-up checks of a long-used one, which Postfix skips.
install -d -m 755 "$work/queue/pid"
for q in active bounce corrupt defer deferred flush hold incoming private saved trace; do
  install -d -m 700 -o postfix "$work/queue/$q"
done
install -d -m 730 -o postfix -g postdrop "$work/queue/maildrop"
install -d -m 710 -o postfix -g postdrop "$work/queue/public"
touch "$work/queue/quick-start"
postfix -c "$conf" start >/dev/null 2>&1 || failed "Postfix did not start"

# The README's recipe, word for word but for the instance's -c/-C and the user's name.
adduser --disabled-password --gecos "Tazmo league" "$user" >/dev/null
postconf -c "$conf" -e 'home_mailbox = Maildir/'
echo "tazmo: $user" >>"$conf/aliases" && newaliases -C "$conf"
postfix -c "$conf" reload >/dev/null 2>&1
site="$work/www/league"
mkdir -p "$site" && chown "$user:$user" "$site"
# The program where that user may run it (a build tree may sit in a folder only root can read).
install -D -m 755 "$program" "$work/bin/tazmo-league"

# The player: the game sends its mail to tazmo@zelvix.com, its built-in address, through Postfix.
total_file="$work/total"
QT_QPA_PLATFORM=offscreen TAZMO_LEAGUE_RECIPE_SMTP_PORT="$port" TAZMO_LEAGUE_RECIPE_TOTAL="$total_file" \
  "$sender" --gtest_filter='WholeGameToPostfix.*' >"$work/sender.txt" 2>&1 || { cat "$work/sender.txt" >&2; failed "the game's send failed"; }
[ -s "$total_file" ] || { cat "$work/sender.txt" >&2; failed "the game sent nothing"; }
total="$(cat "$total_file")"

maildir="/home/$user/Maildir"
for _ in $(seq 1 100); do
  [ -n "$(ls -A "$maildir/new" 2>/dev/null)" ] && break
  sleep 0.2
done
[ -n "$(ls -A "$maildir/new" 2>/dev/null)" ] || failed "Postfix delivered nothing into $maildir/new"

# The maker's cron line, as that user.
su -s /bin/sh "$user" -c "cd \$HOME && PATH='$work/bin':\$PATH && tazmo-league ingest Maildir && tazmo-league publish '$site'" \
  >"$work/league.txt" 2>&1 || { cat "$work/league.txt" >&2; failed "ingest or publish failed"; }
grep -q ': counted$' "$work/league.txt" || { cat "$work/league.txt" >&2; failed "the game's mail was not counted"; }
grep -q "<td class=\"num total\">$total</td>" "$site/index.html" || failed "the total $total is not on the published page"
say "the game's mail went through Postfix into $user's Maildir, was counted, and its total $total is on the page"
