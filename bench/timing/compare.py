#!/usr/bin/env python3
"""Compares what the program measured with the X server's own time stamps of the same clicks.

For each series folder (events.txt from record.py, actions.jsonl from play.py, the program's
Tazmo.his and, where the program writes one, Tazmo.clk): every stage time in Tazmo.his against
the difference of the server stamps of its two boundary events, every click's `ms` in
Tazmo.clk against its server stamp minus Start's, and each game's time (the sum of its stage
times) against Start to last click, less the time the level question was up.

Usage: compare.py LABEL SERIES_DIR... ; prints one block per series, and exits 1 when a series
could not be matched."""
import json
import os
import statistics
import sys

WRAP = 1 << 32
ARENA = (16, 48)
LAYOUT = {1: [(128, 16), (16, 128), (128, 240), (240, 128), (128, 128)],
          2: [(240, 16), (16, 240), (144, 240), (240, 144), (16, 16)]}


def span(a, b):
    return (b - a) % WRAP


def square_rect(level, stage, n):
    """A square's left, top and size at a stage of a level, in the window."""
    left, top = LAYOUT[level][n - 1]
    size = 60 - 4 * (stage - 1)
    return ARENA[0] + left + 2 * stage, ARENA[1] + top + 2 * stage, size


def read_events(path):
    events = []
    for line in open(path):
        kind, t, x, y, _ = line.split()
        if kind in ("release", "keypress"):
            events.append((kind, int(t), int(x), int(y)))
    return events


def read_his(path):
    games = []
    lines = open(path, newline="").read().split("\r\n")
    for line in lines[1:]:
        fields = line.split(",")
        if len(fields) != 27:
            continue
        levels = int(fields[1])
        games.append({"finished": fields[0], "levels": levels,
                      "times": [int(t) for t in fields[3:3 + 12 * levels]]})
    return games


def read_clk(path):
    if not os.path.exists(path):
        return None
    games = {}
    lines = open(path, newline="").read().split("\r\n")
    for line in lines[1:]:
        f = line.split(",")
        if len(f) != 8:
            continue
        games.setdefault(f[0], []).append({"level": int(f[1]), "stage": int(f[2]), "ms": int(f[3]),
                                           "square": int(f[4]), "hit": f[5] == "1",
                                           "dx": None if f[6] == "" else int(f[6]),
                                           "dy": None if f[7] == "" else int(f[7])})
    return games


def games_of(actions, events):
    """The played games: their boundary events' server stamps and their clicks."""
    origin = actions[0]
    assert origin["kind"] == "window"
    timed = [a for a in actions[1:]]
    if len(timed) != len(events):
        raise SystemExit(f"compare.py: {len(timed)} actions but {len(events)} recorded events")
    games = []
    game = None
    for action, (kind, t, x, y) in zip(timed, events):
        is_key = action["kind"] in ("ok", "yes", "no", "verdict")
        if is_key != (kind == "keypress"):
            raise SystemExit(f"compare.py: action {action} met a recorded {kind}")
        if not is_key and (x - origin["x"], y - origin["y"]) != (action["x"], action["y"]):
            raise SystemExit(f"compare.py: action {action} recorded at {x - origin['x']},{y - origin['y']}")
        if action["kind"] == "start":
            game = {"start": t, "stages": [], "clicks": [], "pause": 0}
            opened = t
            games.append(game)
        elif action["kind"] == "click":
            game["clicks"].append((action, t))
            if action["closes"]:
                game["stages"].append(span(opened, t))
                opened = t
                last = t
        elif action["kind"] == "yes":
            game["pause"] = span(last, t)
            opened = t
    for game in games:
        game["last"] = game["clicks"][-1][1]
    return games


def stats(errors):
    if not errors:
        return "none"
    size = sorted(abs(e) for e in errors)
    p95 = size[min(len(size) - 1, int(round(0.95 * (len(size) - 1))))]
    off = sum(1 for e in size if e >= 10)
    return (f"median {statistics.median(errors):+.0f}, p95 |e| {p95}, max |e| {size[-1]}, "
            f"off by 10 ms or more {100.0 * off / len(size):.0f} %")


def compare(label, folder):
    actions = [json.loads(line) for line in open(os.path.join(folder, "actions.jsonl"))]
    games = games_of(actions, read_events(os.path.join(folder, "events.txt")))
    his = read_his(os.path.join(folder, "Tazmo.his"))
    clk = read_clk(os.path.join(folder, "Tazmo.clk"))
    if len(his) != len(games):
        raise SystemExit(f"compare.py: {len(games)} games played but {len(his)} in Tazmo.his")
    stage_errors, totals, click_errors, level2_first = [], [], [], []
    mismatched = 0
    for game, row in zip(games, his):
        if len(row["times"]) != len(game["stages"]):
            raise SystemExit(f"compare.py: a game of {len(game['stages'])} stages has {len(row['times'])} times")
        errors = [measured - true for measured, true in zip(row["times"], game["stages"])]
        stage_errors += errors
        if len(errors) > 12:
            level2_first.append(errors[12])
        true_time = span(game["start"], game["last"]) - game["pause"]
        totals.append(sum(row["times"]) - true_time)
        if clk is None:
            continue
        rows = clk.get(row["finished"], [])
        if len(rows) != len(game["clicks"]):
            raise SystemExit(f"compare.py: {len(game['clicks'])} clicks played but {len(rows)} kept")
        for kept, (action, t) in zip(rows, game["clicks"]):
            click_errors.append(kept["ms"] - span(game["start"], t))
            want = {"level": action["level"], "stage": action["stage"], "square": action["square"],
                    "hit": action["hit"], "dx": None, "dy": None}
            if action["square"]:
                left, top, size = square_rect(action["level"], action["stage"], action["square"])
                want["dx"] = action["x"] - (left + (size - 1) // 2)
                want["dy"] = action["y"] - (top + (size - 1) // 2)
            if {k: kept[k] for k in want} != want:
                mismatched += 1
    levels2 = sum(1 for g in his if g["levels"] == 2)
    print(f"{label}: {len(games)} games ({levels2} through level 2), {len(stage_errors)} stages, "
          f"{sum(len(g['clicks']) for g in games)} clicks")
    print(f"  stage time - server stamps (ms): {stats(stage_errors)}")
    print(f"  level 2 stage 1 (from Yes) (ms): {stats(level2_first)}")
    print(f"  game time - Start to last click (ms): per game {', '.join(f'{e:+d}' for e in totals)}")
    if clk is None:
        print("  click log: none written")
    else:
        print(f"  click ms - server stamps (ms): {stats(click_errors)}; rows not as played: {mismatched}")
    log = os.path.join(folder, "program.log")
    if os.path.exists(log):
        fallbacks = sum(1 for line in open(log, errors="replace") if "steady clock" in line)
        print(f"  steady-clock fall-backs logged: {fallbacks}")


def main():
    label = sys.argv[1]
    for folder in sys.argv[2:]:
        compare(f"{label} {os.path.basename(folder.rstrip('/'))}", folder)


if __name__ == "__main__":
    main()
