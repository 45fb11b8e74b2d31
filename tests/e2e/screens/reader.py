#!/usr/bin/python3
"""A stand-in screen reader for the end-to-end tests: listens on the
accessibility bus to the events a real one (Orca) follows and, like it, reads
the name, role and state of every object an event comes from. With it on the
bus the program's accessibility bridge sends those events and keeps the
objects they name alive, which is where reference mistakes show.

  reader.py READY_FILE   runs until killed; writes READY_FILE once listening
"""
import os
import sys

import pyatspi

EVENTS = [
    "object:children-changed",
    "object:state-changed",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:property-change:accessible-parent",
    "object:text-changed",
    "object:text-caret-moved",
    "object:selection-changed",
    "object:active-descendant-changed",
    "object:value-changed",
    "object:visible-data-changed",
    "window:activate",
    "window:create",
    "window:destroy",
    "focus:",
]


def on_event(event):
    # What a reader does with an event: looks at where it came from.
    for node in (event.source, getattr(event, "any_data", None)):
        try:
            if node is not None and hasattr(node, "getRole"):
                node.name, node.getRole(), node.getState()
        except Exception:
            pass


def main(ready):
    for e in EVENTS:
        pyatspi.Registry.registerEventListener(on_event, e)
    with open(ready + ".part", "w") as f:
        f.write("%d\n" % os.getpid())
    os.rename(ready + ".part", ready)
    pyatspi.Registry.start()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: reader.py READY_FILE")
    main(sys.argv[1])
