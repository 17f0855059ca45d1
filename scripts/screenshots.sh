#!/usr/bin/env bash
# Takes the README screenshots (docs/main-window.png, docs/send-score.png, docs/user-info.png,
# docs/progress.png, docs/progress-moves.png, docs/progress-screen.png, docs/progress-league.png,
# docs/verdict-rank.png): builds the screenshot
# tool, starts a throwaway SMTP server on loopback, prepares a program folder with a player
# record, a companion result file and a history of earlier games of the last three weeks with
# their click log, and plays the real windows on a virtual X screen. Nothing but 127.0.0.1 is
# ever contacted.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-shots"
# Debian's interpreter, which has python3-aiosmtpd; the first python3 on PATH may be another.
python=/usr/bin/python3

bash "$root/scripts/deps.sh" build shots
if ! "$python" -c 'import aiosmtpd' 2>/dev/null; then
  echo "screenshots.sh: the mail server needs Debian's python3-aiosmtpd (apt-get install python3-aiosmtpd)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAZMO_TESTS=OFF -DTAZMO_TOOLS=ON >/dev/null
cmake --build "$build" --target tazmo_screenshots -j"$(nproc)"
tool="$build/tools/screenshots/tazmo_screenshots"

work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"$python" -m aiosmtpd -n -l "127.0.0.1:$port" >"$work/smtp.log" 2>&1 &
server=$!
listening=""
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then listening=yes; break; fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$listening" ]; then
  echo "screenshots.sh: the SMTP server did not start on 127.0.0.1:$port:" >&2
  cat "$work/smtp.log" >&2
  exit 1
fi

# The program folder: a player record (name, nickname, e-mail, phone, address; CR LF), one
# companion result file and the history of a few earlier games with their clicks.
program="$work/program"
mkdir -p "$program" "$root/docs"
printf '%s\r\n' "Marie Lambert" "QuickMouse" "marie.lambert@example.org" "555-0142" \
  "12 Rue des Lilas, Lyon" >"$program/Tazmo.ifo"
"$tool" companion "$program/Session.qxf"
"$tool" history "$program"
# The league's standings as the game keeps their last copy, for the rank beside the verdict and
# the progress window's League part.
"$tool" league "$program"

export TAZMO_SMTP_HOST=127.0.0.1 TAZMO_SMTP_PORT="$port" TAZMO_SMTP_TLS=off
export TAZMO_SCORE_MAILBOX=scores@example.org TAZMO_SENDER=tazmo@example.org
# The league is the copy the tool wrote; asking for a fresh one goes to loopback, where nothing answers.
export TAZMO_LEAGUE_URL=https://127.0.0.1:9/league/
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# Taken aside first: a run that went wrong leaves the committed pictures alone.
mkdir "$work/shots"
xvfb-run -a -s "-screen 0 1024x768x24" "$tool" capture "$program" "$work/shots"
for shot in main-window send-score user-info progress progress-moves progress-screen progress-league verdict-rank; do
  cp "$work/shots/$shot.png" "$root/docs/$shot.png"
  identify -format "docs/%f: %wx%h, %b\n" "$root/docs/$shot.png"
done
