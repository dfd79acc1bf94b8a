"""The checks of ryn-trace --unit in the booted image
(ryn-trace-unit-inside): each line it wrote, "ok WHAT" or "FAILED WHAT:
DETAIL". check(RESULTS-DIR) returns a Checker (tests/common/checks.py)
with each failure; no line at all is a failure too, as a check that did
not run."""

import os

from tests.common.checks import Checker

# What ryn-trace-unit-inside checks, as its lines name them.
WANTED = ["status before: 3 (off)", "on: exit status 0", "on: the drop-in is written",
          "on: systemd reads it", "on: the service was started again",
          "on: its process has the tracer in front", "on: and the option's setting",
          "status when on: 0", "off: exit status 0", "off: the drop-in is gone",
          "off: systemd no longer reads it", "off: the service was started again",
          "off: without the option's setting"]


def check(results):
    chk = Checker()
    path = os.path.join(results, "ryn-trace-unit")
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        chk.fail("ryn-trace --unit was not checked in the image: no results/ryn-trace-unit")
        return chk
    passed = [line[3:] for line in lines if line.startswith("ok ")]
    for line in lines:
        if not line.startswith("ok "):
            chk.fail(f"ryn-trace --unit in the image: {line}")
    missing = [what for what in WANTED if what not in passed
               and not any(line.startswith(f"FAILED {what}:") for line in lines)]
    if missing:
        chk.fail(f"ryn-trace --unit in the image: not checked: {missing}")
    return chk
