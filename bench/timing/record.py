#!/usr/bin/env python3
"""Records the X server's own time stamp of every button and key event, as an X client of its
own through the RECORD extension, independent of the program under test.

Writes one line per event: kind (press, release, keypress, keyrelease), server time in ms, root
x, root y, button or key code. Runs until SIGTERM or SIGINT. Usage: record.py OUTPUT"""
import signal
import sys

from Xlib import X, display
from Xlib.ext import record
from Xlib.protocol import rq

KINDS = {X.ButtonPress: "press", X.ButtonRelease: "release", X.KeyPress: "keypress", X.KeyRelease: "keyrelease"}


def main():
    out = open(sys.argv[1], "w", buffering=1)
    control = display.Display()
    source = display.Display()
    if not source.has_extension("RECORD"):
        sys.exit("record.py: the X server has no RECORD extension")
    context = control.record_create_context(
        0,
        [record.AllClients],
        [{
            "core_requests": (0, 0), "core_replies": (0, 0),
            "ext_requests": (0, 0, 0, 0), "ext_replies": (0, 0, 0, 0),
            "delivered_events": (0, 0),
            # KeyPress .. ButtonRelease: no pointer motion.
            "device_events": (X.KeyPress, X.ButtonRelease),
            "errors": (0, 0), "client_started": False, "client_died": False,
        }])

    # The context must exist on the server before the other connection enables it.
    control.sync()

    def stop(*_):
        out.flush()
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    def heard(reply):
        if reply.category != record.FromServer or reply.client_swapped or not len(reply.data):
            return
        data = reply.data
        while len(data):
            event, data = rq.EventField(None).parse_binary_value(data, source.display, None, None)
            kind = KINDS.get(event.type)
            if kind:
                out.write(f"{kind} {event.time} {event.root_x} {event.root_y} {event.detail}\n")

    print("recording", file=sys.stderr, flush=True)
    try:
        source.record_enable_context(context, heard)
    finally:
        out.flush()


if __name__ == "__main__":
    main()
