#!/usr/bin/env python3
"""Plays whole games of the running program with xdotool, as a player would, and writes what it
did, one JSON object a line: every click (where, on which square, whether it is the click that
closes a stage) and every key that answers a box. It knows where the armed square is from the
game's rules: the squares' places, and the square generator from program start.

Usage: play.py --window ID --games N --out ACTIONS [--pid PID --stop] [--seed S]
--stop: the program is stopped (SIGSTOP) 50 ms of every 100 ms while the games are played."""
import argparse
import json
import os
import random
import signal
import subprocess
import threading
import time

ARENA = (16, 48)  # the playfield's place in the window
START = (52, 20)  # the Start button's centre
# Left and top of btn1..btn5 in the two placings; a square's centre stays 32 pixels in from
# its placing's corner at every stage (it moves 2 pixels and shrinks 4 a stage).
LAYOUT = {1: [(128, 16), (16, 128), (128, 240), (240, 128), (128, 128)],
          2: [(240, 16), (16, 240), (144, 240), (240, 144), (16, 16)]}
EMPTY = (300, 300)  # a spot of the playfield no square covers in either placing
BOX_TIMEOUT = 30.0


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True).stdout


def visible(pattern):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern],
                           capture_output=True, text=True).stdout
    return [int(w) for w in found.split()]


def wait(condition, what, timeout=BOX_TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise SystemExit(f"play.py: {what} never came: the game and the player are out of step")
        time.sleep(0.02)


class Squares:
    """The program's square generator from program start: S := S * 134775813 + 1, top two bits."""

    def __init__(self):
        self.state = 0

    def next(self):
        self.state = (self.state * 134775813 + 1) & 0xFFFFFFFF
        return (self.state >> 30) + 1


class Stopper(threading.Thread):
    """Stops the program 50 ms of every 100 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.running = True

    def run(self):
        while self.running:
            os.kill(self.pid, signal.SIGSTOP)
            time.sleep(0.05)
            os.kill(self.pid, signal.SIGCONT)
            time.sleep(0.05)

    def end(self):
        self.running = False
        self.join()
        os.kill(self.pid, signal.SIGCONT)


class Player:
    def __init__(self, window, out, rng):
        self.window = window
        self.out = out
        self.rng = rng
        self.squares = Squares()
        self.game = 0
        self.answered = set()

    def log(self, **action):
        action["game"] = self.game
        self.out.write(json.dumps(action) + "\n")

    def click(self, x, y, **what):
        self.log(kind=what.pop("kind", "click"), x=x, y=y, **what)
        xdotool("mousemove", "--window", self.window, x, y, "click", "1")
        time.sleep(self.rng.uniform(0.05, 0.18))

    def key(self, box, name, kind):
        xdotool("windowfocus", box)
        self.log(kind=kind, key=name)
        xdotool("key", name)

    def square(self, level, stage, n, hit, closes=False):
        left, top = LAYOUT[level][n - 1]
        self.click(ARENA[0] + left + 32, ARENA[1] + top + 32, level=level, stage=stage, square=n, hit=hit,
                   closes=closes)

    def answer(self, key, kind, after=None):
        """Answers the next confirmation box with a key and waits until it has gone."""
        # The next box may follow at once under the same title: each is a window of its own.
        box = wait(lambda: [w for w in visible("^Confirm$") if w not in self.answered], "a confirmation box")[0]
        self.key(box, key, kind)
        self.answered.add(box)
        wait(lambda: box not in visible("^Confirm$"), "the box's closing")
        if after:
            wait(after, "the program's answer")
        time.sleep(0.3)

    def stage(self, level, stage):
        cycles = 3 if (level, stage) == (1, 1) else 4
        for cycle in range(1, cycles + 1):
            self.square(level, stage, 5, True)
            outer = self.squares.next()
            # A few clicks that count for nothing: the centre again, or the bare playfield.
            if cycle == 2 and stage % 3 == 1:
                self.square(level, stage, 5, False)
            if cycle == 2 and stage % 3 == 2:
                self.click(ARENA[0] + EMPTY[0], ARENA[1] + EMPTY[1], level=level, stage=stage, square=0, hit=False,
                           closes=False)
            self.square(level, stage, outer, True, closes=cycle == cycles)

    def play(self, levels):
        self.game += 1
        self.click(*START, kind="start")
        for stage in range(1, 13):
            self.stage(1, stage)
        if levels == 2:
            title = lambda: "level 2" in xdotool("getwindowname", self.window)
            self.answer("Return", "yes", after=title)
            for stage in range(1, 13):
                self.stage(2, stage)
        else:
            self.answer("Escape", "no")
        self.answer("Escape", "verdict")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--window", type=int, required=True)
    parser.add_argument("--games", type=int, default=6)
    parser.add_argument("--out", required=True)
    parser.add_argument("--pid", type=int)
    parser.add_argument("--stop", action="store_true")
    parser.add_argument("--seed", type=int, default=21)
    args = parser.parse_args()

    geometry = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", args.window).split())
    with open(args.out, "w", buffering=1) as out:
        out.write(json.dumps({"kind": "window", "x": int(geometry["X"]), "y": int(geometry["Y"]), "game": 0}) + "\n")
        player = Player(args.window, out, random.Random(args.seed))
        # The instructions box comes first; nothing is timed yet.
        box = wait(lambda: visible("^Zelvix Tazmo$"), "the instructions box")[0]
        player.key(box, "Return", "ok")
        wait(lambda: not visible("^Zelvix Tazmo$"), "the instructions box's closing")
        time.sleep(0.3)
        stopper = Stopper(args.pid) if args.stop else None
        if stopper:
            stopper.start()
        try:
            for game in range(args.games):
                # Every other game goes on to level 2.
                player.play(2 if game % 2 else 1)
        finally:
            if stopper:
                stopper.end()


if __name__ == "__main__":
    main()
