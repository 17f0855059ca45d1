#!/usr/bin/env bash
# The progress window's place on a real X server with a window manager: Xvfb at 1024x768 with
# openbox, the game started there, Ctrl+P pressed, and both windows' frames read back from the
# X server as the window manager drew them. The progress window covers no part of the main
# window and stays on the screen; the main window stays where it was.
# Usage: ProgressPlacementX11.sh <the Tazmo program> <folder for the screenshot>
set -euo pipefail
program="$1"
out="$2"
width=1024
height=768

for tool in Xvfb openbox xdotool xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (bash scripts/deps.sh test installs it)"
    exit 77
  fi
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The game's data files go beside the program: a copy in a folder of its own, with a history
# of a few games so that the window has charts to show.
cp "$program" "$work/Tazmo"
# The progress window is a part the program loads from beside itself.
ln -s "$(cd "$(dirname "$program")" && pwd)/parts" "$work/parts"
{
  printf 'finished,levels,total'
  for t in $(seq 24); do printf ',t%d' "$t"; done
  printf '\r\n'
  for day in 1 2 3 4 5; do
    printf '2026-12-0%dT18:00:00+01:00,1,%d' "$day" $((1500 + 40 * day))
    for s in $(seq 12); do printf ',%d' $((6500 + 50 * s - 100 * day)); done
    printf ',,,,,,,,,,,,\r\n'
  done
} >"$work/Tazmo.his"

Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"
unset XAUTHORITY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
# The window manager is up once it tells what it supports, frame extents among them: the game
# starts on a desktop whose window manager is running, as a player's does.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTED 2>/dev/null | grep -q '_NET_FRAME_EXTENTS' && break
  sleep 0.1
done

QT_QPA_PLATFORM=xcb "$work/Tazmo" >"$work/tazmo.log" 2>&1 &
pids+=($!)

# wait_window <title>: the id of the shown window of that title.
wait_window() {
  local id=""
  for _ in $(seq 200); do
    id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)"
    [ -n "$id" ] && break
    sleep 0.05
  done
  if [ -z "$id" ]; then
    echo "no window '$1' was shown; the game said:" >&2
    cat "$work/tazmo.log" >&2
    exit 1
  fi
  echo "$id"
}

# frame <id>: "x y width height" of the window with the window manager's frame around it.
frame() {
  local info extents x y w h l r t b
  info="$(xwininfo -id "$1")"
  x="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")"
  y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")"
  w="$(sed -n 's/^ *Width: *//p' <<<"$info")"
  h="$(sed -n 's/^ *Height: *//p' <<<"$info")"
  extents="$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ' ')"
  IFS=, read -r l r t b <<<"${extents:-0,0,0,0}"
  echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

# settled <id>: the frame once it has stayed the same for a moment (the window manager framed it).
settled() {
  local now before=""
  for _ in $(seq 60); do
    now="$(frame "$1")"
    [ "$now" = "$before" ] && break
    before="$now"
    sleep 0.1
  done
  echo "$now"
}

main="$(wait_window 'Zelvix Tazmo level  1')"
# The game greets the player with a box first: OK.
box="$(wait_window 'Zelvix Tazmo')"
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
xdotool key --clearmodifiers Return
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Zelvix Tazmo$' >/dev/null 2>&1 || break
  sleep 0.05
done
read -r mx my mw mh <<<"$(settled "$main")"
echo "main window frame: $mx,$my ${mw}x$mh"

xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key --clearmodifiers ctrl+p
progress="$(wait_window 'Tazmo progress')"
read -r px py pw ph <<<"$(settled "$progress")"
echo "progress window frame: $px,$py ${pw}x$ph"
read -r ax ay aw ah <<<"$(settled "$main")"

if command -v import >/dev/null; then
  import -window root "$out/progress-placement-${width}x${height}.png" || true
fi

failed=0
check() {
  if ! eval "$1"; then
    echo "FAILED: $2" >&2
    failed=1
  fi
}
check "[ '$ax $ay $aw $ah' = '$mx $my $mw $mh' ]" "the main window moved to $ax,$ay ${aw}x$ah"
check "[ $px -ge 0 ] && [ $py -ge 0 ] && [ $((px + pw)) -le $width ] && [ $((py + ph)) -le $height ]" \
  "the progress window leaves the screen"
check "[ $((px + pw)) -le $mx ] || [ $px -ge $((mx + mw)) ] || [ $((py + ph)) -le $my ] || [ $py -ge $((my + mh)) ]" \
  "the progress window covers part of the main window"
# The gap the program keeps between the frames: placed by the main window's frame as drawn.
check "[ $((px - mx - mw)) -ge 8 ] || [ $((mx - px - pw)) -ge 8 ] || [ $((py - my - mh)) -ge 8 ] || [ $((my - py - ph)) -ge 8 ]" \
  "the progress window is placed closer than 8 px to the main window's frame"
check "[ $pw -ge 120 ] && [ $ph -ge 240 ]" "the progress window is smaller than its least size"
exit "$failed"
