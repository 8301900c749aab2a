#!/usr/bin/env python3
"""Prints the accessible tree of the process that started this script, as a screen reader sees it
over AT-SPI: one JSON object per line with the depth, role, name and the states that matter."""

import json
import os
import sys
import time

import pyatspi

STATES = {
    "focusable": pyatspi.STATE_FOCUSABLE,
    "focused": pyatspi.STATE_FOCUSED,
    "showing": pyatspi.STATE_SHOWING,
    "checked": pyatspi.STATE_CHECKED,
    "sensitive": pyatspi.STATE_SENSITIVE,
}


def application(pid):
    # The application registers when its first widget is realised; give it a moment.
    for _ in range(100):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        time.sleep(0.1)
    return None


def walk(node, depth, out):
    states = node.getState()
    relations = [r.getRelationType().value_nick for r in node.getRelationSet()]
    out.append({
        "depth": depth,
        "role": node.getRoleName(),
        "name": node.name or "",
        "states": [name for name, state in STATES.items() if states.contains(state)],
        "relations": relations,
    })
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    pid = int(sys.argv[1]) if len(sys.argv) > 1 else os.getppid()
    app = application(pid)
    if app is None:
        print("no application with pid %d on the accessibility bus" % pid, file=sys.stderr)
        return 1
    nodes = []
    walk(app, 0, nodes)
    for node in nodes:
        print(json.dumps(node))
    return 0


if __name__ == "__main__":
    sys.exit(main())
