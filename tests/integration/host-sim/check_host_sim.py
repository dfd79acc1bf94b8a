#!/usr/bin/env python3
"""Runs host-sim on the scenario files beside this script and checks
host-sim's own work: that a scenario's lines reach the host, the service
and the library as they say, what it prints (text and JSON), its exit
statuses, its expectations and its prompt. What the plug-in does with what
it is given is the channels table's to test (tests/integration/channels).

  check_host_sim.py --host-sim PATH [--wrapper ARG]... --scenarios DIR
                    [--docs FILE] [--examples DIR] [--version V] CASE

CASE is one of CASES below (examples: every scenario in --examples runs to
its end). --version is the project's version, for host-sim --version.
--wrapper words run before host-sim (the emulator in a cross build).
"""

import argparse
import difflib
import json
import os
import pty
import re
import select
import stat
import subprocess
import sys
import tempfile
import threading
import time

from tests.common.checks import check, fail, failures, run_case

TIMEOUT_S = 180


class Run:
    def __init__(self, argv, proc):
        self.argv = argv
        self.rc = proc.returncode
        self.stdout = proc.stdout
        self.stderr = proc.stderr
        self.events = []

    def parse_json(self):
        """Every event carries the monotonic clock in microseconds, never
        going back; the checks below compare the events without it."""
        last = None
        for number, line in enumerate(self.stdout.splitlines(), 1):
            try:
                event = json.loads(line)
            except ValueError:
                fail(f"stdout line {number} is not JSON: {line!r}")
                continue
            # The format's version, 1 as docs/host-sim.md gives it.
            schema = event.pop("schema", None)
            check(schema == 1, f"stdout line {number}: schema {schema!r}, not 1: {line!r}")
            stamp = event.pop("monotonic_us", None)
            if check(isinstance(stamp, int), f"stdout line {number} has no monotonic_us: {line!r}"):
                check(last is None or stamp >= last,
                      f"stdout line {number}: the timestamp went back from {last}: {line!r}")
                last = stamp
            self.events.append(event)
        return self

    def section(self, name):
        """Events of the start-up ("start-up") or of step N (an int)."""
        out = []
        inside = False
        for event in self.events:
            kind = event["event"]
            if name == "start-up" and kind == "start-up":
                inside = True
                continue
            if kind == "step":
                inside = event["index"] == name
                continue
            if kind in ("loaded", "end"):
                inside = False
                continue
            if inside:
                out.append(event)
        return out

    def describe(self):
        return (f"{' '.join(self.argv)}\n  exit status {self.rc}\n"
                f"  stderr: {self.stderr.strip()}")


def run(opts, args, json_output=True, env=None, stdin=subprocess.DEVNULL, input=None):
    """stdin: a file for standard input; input: a text piped to it instead."""
    argv = opts.wrapper + [opts.host_sim] + (["--json"] if json_output else []) + args
    proc = subprocess.run(argv, stdin=None if input is not None else stdin, input=input,
                          capture_output=True, text=True, timeout=TIMEOUT_S,
                          env=dict(os.environ, **env) if env else None)
    result = Run(argv, proc)
    return result.parse_json() if json_output else result


def scenario(opts, name):
    return os.path.join(opts.scenarios, name)


def calls(events):
    return [e for e in events if e["event"] == "call"]


def logs(events, levels=None):
    return [e for e in events
            if e["event"] == "log" and (levels is None or e["level"] in levels)]


def shape(call):
    """(operation, channel, format): the parts that fix the order of a walk."""
    return (call["op"], call.get("channel"), call.get("format"))


def entries(call):
    return {e["key"]: (e["type"], e["value"]) for e in call.get("entries", [])}


def expect_ok(result):
    return check(result.rc == 0, "host-sim did not succeed: " + result.describe())


def expect_loaded(result):
    loaded = [e for e in result.events if e["event"] == "loaded"]
    check(loaded == [{"event": "loaded", "result": True}],
          f"the entry point did not return TRUE once: {loaded}")


def host_lines(events):
    return [e["message"] for e in events if e["event"] == "host"]


def channel_calls(events, op, channel):
    return [c for c in calls(events) if c["op"] == op and c.get("channel") == channel]


# What the plug-in does with what it is given is the channels table's to
# test; the cases here check that host-sim gives it what the scenario says,
# and reports what happened as it documents.

def case_startup(opts):
    """A scenario's configuration lines reach the host's objects and the
    service before the module loads; the run is framed by its events."""
    path = scenario(opts, "startup.scn")
    result = run(opts, ["--no-defaults", path])
    if not expect_ok(result):
        return
    expect_loaded(result)
    kinds = [e["event"] for e in result.events]
    check(kinds[:2] == ["config", "start-up"] and kinds[-2:] == ["loaded", "end"],
          f"a run is config, start-up, its events, loaded, end: {kinds}")
    config = result.events[0]
    check({k: config.get(k) for k in ("channels", "flag", "capability", "faults")}
          == {"channels": 2, "flag": "true", "capability": "true", "faults": 0}
          and config.get("module", "").endswith(".so"),
          f"the config event tells the scenario's device: {config}")

    start = result.section("start-up")
    check(not [e for e in start if e["event"] not in ("call", "log")],
          f"the start-up holds calls and log lines only: {start}")
    for c in calls(start):
        check(isinstance(c.get("seq"), int)
              and (c["op"] not in FALLIBLE or isinstance(c.get("failed"), bool)),
              f"every call carries its sequence number, a fallible one whether it failed: {c}")
    # "global max-viewers 8"
    limits = [c for c in calls(start) if c["op"] == "ryn_stream_set_limit"]
    check(len(limits) == 1 and ("uint32", 8) in entries(limits[0]).values(),
          f"the global max-viewers 8 is the limit the host gives: {limits}")
    # Library channels have an id that is not their number: each call names both.
    got = {ch: channel_calls(start, "ryn_channel_get", ch) for ch in (1, 2)}
    ids = {ch: got[ch][0].get("channel_id") for ch in got if got[ch]}
    check(len(ids) == 2 and len(set(ids.values())) == 2 and ids[1] != 1 and ids[2] != 2
          and all(c.get("channel_id") == ids[c["channel"]]
                  for c in calls(start) if c.get("channel") in ids),
          f"each channel's calls carry its number and its library id: {ids}")
    # "channel 2 quenza-strength 30" and "channel 2 signed-video-enabled true"
    # with the flag on: channel 2's settings differ from channel 1's defaults.
    settings = {ch: channel_calls(start, "ryn_channel_set_settings", ch) for ch in (1, 2)}
    if check(all(len(s) == 1 for s in settings.values()), f"one settings call each: {settings}"):
        one, two = (entries(settings[ch][0]) for ch in (1, 2))
        check(one.get("quenza.strength") != two.get("quenza.strength")
              and two.get("sign") == ("boolean", True) and one.get("sign") != ("boolean", True),
              f"channel 2's configuration lines reach channel 2 alone: {one} / {two}")
    # "channel 1 groupview-supported true", "channel 1 video-source-string 0:1":
    # the mode that shows a layout is channel 1's.
    modes = [c for c in calls(start) if c["op"] == "ryn_mode_apply"]
    check([("layout" in entries(m), entries(m).get("channel")) for m in modes]
          == [(True, ("uint32", ids.get(1))), (False, None)],
          f"channel 1 alone shows a group view: {[m.get('entries') for m in modes]}")

    # A bare run is the typical two-channel device, group view on channel 1.
    bare = run(opts, [])
    if expect_ok(bare):
        expect_loaded(bare)
        check(bare.events[0].get("channels") == 2 and bare.events[0].get("flag") == "true",
              f"a bare run: two channels, the flag on: {bare.events[0]}")
        modes = [c for c in calls(bare.section("start-up")) if c["op"] == "ryn_mode_apply"]
        check([("layout" in entries(m)) for m in modes] == [True, False],
              f"a bare run's channel 1 shows a group view: {[m.get('entries') for m in modes]}")


def case_change(opts):
    """A step is marked with its origin and reaches the object it names;
    the map-building calls show with --verbose only."""
    path = scenario(opts, "change.scn")
    result = run(opts, ["--no-defaults", path])
    if not expect_ok(result):
        return
    steps = [e for e in result.events if e["event"] == "step"]
    check(steps == [{"event": "step", "index": 1, "origin": path + ":4",
                     "step": "set 2 quenza-strength 30"}],
          f"the step event names the step and where it was written: {steps}")
    applied = calls(result.section(1))
    check(applied and all(c.get("channel") == 2 and "quenza.strength" in entries(c)
                          for c in applied),
          f"'set 2 quenza-strength' reaches channel 2's quenza-strength: "
          f"{[(shape(c), c.get('entries')) for c in applied]}")
    given = run(opts, ["--no-defaults", "--step", "set 1 enabled false",
                       "--step", "global max-viewers 3"])
    origins = [(e["index"], e.get("origin")) for e in given.events if e["event"] == "step"]
    check(origins == [(1, "--step 'set 1 enabled false'"), (2, "--step 'global max-viewers 3'")],
          f"a --step's origin: {origins}")
    check(all(c.get("channel") == 1 for c in calls(given.section(1))) and calls(given.section(1)),
          f"'set 1' reaches channel 1: {[shape(c) for c in calls(given.section(1))]}")
    limit = calls(given.section(2))
    check([c["op"] for c in limit] == ["ryn_stream_set_limit"]
          and ("uint32", 3) in entries(limit[0]).values(),
          f"'global max-viewers 3' reaches the global object: {limit}")

    # A file name that is not UTF-8: in every origin each byte that is not
    # text shows as \xNN, as in the other texts of the JSON events.
    with tempfile.TemporaryDirectory() as tmp:
        latin = os.path.join(tmp, os.fsdecode(b"caf\xe9.scn"))
        with open(latin, "w") as f:
            f.write("channels 1\nsteps:\nset 1 enabled false\n"
                    "expect ryn_channel_set_settings channel=1\n")
        named = run(opts, ["--no-defaults", latin])
        origins = [e.get("origin") for e in named.events if e["event"] in ("step", "expect")]
        shown = os.path.join(tmp, "caf\\xe9.scn")
        check(named.rc == 0 and origins == [shown + ":3", shown + ":4"],
              f"the origins of a file whose name is not UTF-8: {origins} " + named.describe())

    # The map is built before it is applied, and only --verbose shows that.
    verbose = run(opts, ["--no-defaults", "--verbose", path])
    if expect_ok(verbose):
        built = [(c["op"], c.get("key")) for c in calls(verbose.section(1))]
        check(built[:2] == [("ryn_map_new", None), ("ryn_map_set_uint32", "quenza.strength")],
              f"--verbose should show the map being built first: {built[:3]}")
    check(not any(c["op"].startswith("ryn_map_set") or c["op"] == "ryn_map_new"
                  for c in calls(result.events)),
          "without --verbose the map-building calls are hidden")


def case_flag(opts):
    """The configuration's flag line starts the service with that value or
    leaves it out; flag steps set the flag, stop and start the service, and
    report the service's count of "Get" calls once the plug-in has
    answered the signal."""
    result = run(opts, ["--no-defaults", scenario(opts, "flag.scn")])
    if not expect_ok(result):
        return
    check(result.events[0].get("flag") == "false", f"flag false: {result.events[0]}")
    flag_events = [[e for e in result.section(i) if e["event"] in ("flag", "host")]
                   for i in (1, 2, 3)]
    # One Get at start-up, one for the signal: the count is read after the
    # plug-in's own Get, not before it.
    check(flag_events[0] == [{"event": "flag", "value": True, "get_calls": 2}],
          f"'flag true': the service set it, the plug-in asked again: {flag_events[0]}")
    check(flag_events[1] == [{"event": "host", "message": "the feature-flag service stopped"}],
          f"'flag absent' stops the service: {flag_events[1]}")
    check(flag_events[2] == [{"event": "host", "message": "the feature-flag service started"},
                             {"event": "flag", "value": False, "get_calls": 1}],
          f"'flag false' starts the service again, whose count starts anew: {flag_events[2]}")

    absent = run(opts, ["--no-defaults", "--flag", "absent", "--step", "flag absent"])
    if expect_ok(absent):
        check(absent.events[0].get("flag") == "absent"
              and host_lines(absent.section(1)) == ["the feature-flag service is not running"],
              f"--flag absent: no service at start-up: {absent.events}")


def case_fault(opts):
    """A fail line makes the Nth call of an operation fail with its message:
    in the configuration counted from the library's start, as a step from
    that step on, N 0 every call."""
    result = run(opts, ["--no-defaults", scenario(opts, "fault.scn")])
    if not expect_ok(result):
        return
    check(result.events[0].get("faults") == 1, f"the config event counts one fault: "
          f"{result.events[0]}")
    failed = [(shape(c), c["error"]) for c in calls(result.section("start-up")) if c.get("failed")]
    check(failed == [(("ryn_channel_set_settings", 1, None), "settings rejected")],
          f"start-up: the first settings call fails with the message given: {failed}")
    check(host_lines(result.section(1))
          == ["call 1 of ryn_channel_set_stream_profile from now fails"],
          f"the fail step says what it arranged: {host_lines(result.section(1))}")
    applied = [c for c in calls(result.section(2)) if c["op"] == "ryn_channel_set_stream_profile"]
    check([(c["failed"], c["error"]) for c in applied][:2]
          == [(True, "profile busy"), (False, None)],
          f"the step's fault: the next call fails, the one after it does not: "
          f"{[(shape(c), c['failed'], c['error']) for c in applied]}")
    # N 0: every call from now on, with the default message.
    every = run(opts, ["--no-defaults", "--step", "fail ryn_channel_set_settings 0",
                       "--step", "set 1 enabled false", "--step", "set 2 enabled false"])
    if expect_ok(every):
        check(host_lines(every.section(1))
              == ["every call of ryn_channel_set_settings fails from now on"],
              f"fail N 0: {host_lines(every.section(1))}")
        failed = [(c["failed"], c["error"]) for i in (2, 3) for c in calls(every.section(i))
                  if c["op"] == "ryn_channel_set_settings"]
        check(failed == [(True, "injected failure of ryn_channel_set_settings")] * 2,
              f"fail N 0: each later call fails: {failed}")
        check(not [c for c in calls(every.section("start-up")) if c.get("failed")],
              "fail N 0 as a step leaves the start-up alone")


# A step, a NUL byte, and an expectation after it that is not met.
NUL_SCENARIO = (b"channels 2\nsteps:\nset 2 rc-mode cbr\n\0\n"
                b"expect ryn_channel_set_settings channel=2 {rc.mode=u:3}\n")

# Bad input: (what, arguments, texts stderr must name). "{file}" is a
# scenario file holding the case's text (or bytes).
BAD_INPUT = [
    ("unknown option", ["--frobnicate"], ["--frobnicate"]),
    ("option value", ["--channels", "many"], ["many", "--channels"]),
    ("flag value", ["--flag", "maybe"], ["maybe"]),
    ("unknown step", ["--step", "jump 2"], ["jump"]),
    # A slip of a property name gets the name it is near, also one of the
    # other object's.
    ("unknown channel property", ["--step", "set 2 quenza-strenght 30"],
     ["quenza-strenght", "did you mean 'quenza-strength'?"]),
    ("unknown global property", ["--step", "global max-viewer 3"],
     ["max-viewer", "did you mean 'max-viewers'?"]),
    ("channel property set globally", ["--step", "global rc-mod cbr"],
     ["rc-mod", "did you mean the channel property 'rc-mode'?"]),
    ("global property set on a channel", ["--config", "channel 1 max-viewers 3"],
     ["max-viewers", "did you mean the global property 'max-viewers'?"]),
    ("wrong-typed value", ["--step", "set 1 compression fast"], ["compression", "fast"]),
    ("wrong-typed boolean", ["--config", "channel 1 enabled yes"], ["enabled", "yes"]),
    ("wrong-typed global", ["--config", "global max-viewers lots"], ["max-viewers", "lots"]),
    ("channel out of range", ["--step", "set 3 enabled true"], ["channel 3"]),
    ("missing value", ["--step", "set 1 enabled"], ["set"]),
    ("operation that cannot fail", ["--config", "fail ryn_map_new 1"], ["ryn_map_new"]),
    ("unknown operation", ["--config", "fail ryn_channel_reboot 1"], ["ryn_channel_reboot"]),
    ("missing scenario file", ["/nonexistent/host-sim.scn"], ["/nonexistent/host-sim.scn"]),
    ("bad scenario line", ["{file}"], ["{file}:2", "chanels"], "# typo\nchanels 2\n"),
    ("bad scenario step", ["{file}"], ["{file}:3", "no-such-property"],
     "channels 1\nsteps:\nset 1 no-such-property 1\n"),
    ("channel used after destroy", ["--step", "destroy 2", "--step", "set 2 enabled false"],
     ["channel 2", "destroyed"]),
    # A scenario file is UTF-8 text: a NUL byte (the expectation after it
    # would never be read), UTF-16 and binary data are refused where they
    # start.
    ("NUL byte", ["{file}"], ["{file}:4:", "NUL byte"], NUL_SCENARIO),
    ("UTF-16 with byte-order mark", ["{file}"], ["{file}:1:", "UTF-16"],
     "channels 2\nsteps:\n".encode("utf-16")),
    ("UTF-16 without byte-order mark", ["{file}"], ["{file}:1:", "NUL byte"],
     "channels 2\nsteps:\n".encode("utf-16-le")),
    ("Latin-1", ["{file}"], ["{file}:3:", "0xE9", "not valid UTF-8"],
     "channels 2\nsteps:\n# caf\u00e9\nset 2 rc-mode cbr\n".encode("latin-1")),
    ("binary data", ["{file}"], ["{file}:1:", "0x80", "not valid UTF-8"],
     bytes(range(0x80, 0x100)) + bytes(range(0, 0x80))),
    # The table is host-sim's own build of the plug-in's sources: a module
    # file cannot be described, and saying nothing would mislead.
    ("describe a module file", ["--describe", "--module=/nonexistent.so"],
     ["--describe", "--module", "built with"]),
    ("describe as Markdown and JSON", ["--describe", "--markdown", "--json"],
     ["--markdown", "--json"]),
    # One property: an unknown name gets the nearest ones; the table is the
    # same for every channel.
    ("describe an unknown property", ["--describe", "rc-mod"],
     ["'rc-mod'", "did you mean 'rc-mode'?"]),
    ("describe two properties", ["--describe", "rc-mode", "enabled"], ["one property name"]),
    ("describe one channel", ["--describe", "--channel", "1"], ["--channel"]),
    # The table is no run: what describes a device or a run is refused,
    # not dropped unseen.
    ("describe with a step", ["--describe", "--step", "set 1 enabled true"],
     ["--step goes with a run"]),
    ("describe with a device", ["--describe", "quenza-strength", "--channels", "4"],
     ["--channels goes with a run"]),
    ("describe with a view", ["--describe", "--changes"], ["--changes goes with a run"]),
    ("describe with a scenario", ["--describe", "quenza-strength", "{file}"],
     ["one property name at most", "a scenario file goes with a run"], "channels 2\n"),
    # A map pattern whose key the plug-in never writes could never match,
    # nor fail in expect-not: refused with the key it is near.
    ("mistyped key in expect", ["{file}"],
     ["{file}:3", "'rc-mod' is no key", "did you mean 'rc.mode'?"],
     "channels 1\nsteps:\nexpect ryn_channel_set_settings {rc-mod=u:2}\n"),
    ("mistyped key in expect-not", ["{file}"],
     ["{file}:2", "'layuot' is no key", "did you mean 'layout'?"],
     "steps:\nexpect-not ryn_mode_apply {view=*, layuot=*}\n"),
    ("mistyped key of a map call", ["{file}"],
     ["{file}:2", "'bitrate[4]' is no key"],
     "steps:\nexpect ryn_map_set_uint32 key=bitrate[4]\n"),
    # A key the plug-in writes, but never into the map that operation
    # applies, or never in that type: refused too ("layout" goes only into
    # the mode map, "compression" only into stream profiles, "rc.mode" is an
    # unsigned code, "framerate" a double only in the settings).
    ("key of another destination in expect-not", ["{file}"],
     ["{file}:3", "'layout' is no key of a settings map", "mode maps only"],
     "steps:\nset 1 video-source-string 0,1\nexpect-not ryn_channel_set_settings {layout=*}\n"),
    ("stream-profile key in settings", ["{file}"],
     ["{file}:2", "'compression' is no key of a settings map"],
     "steps:\nexpect ryn_channel_set_settings {compression=u:30}\n"),
    ("channel key in the stream limit", ["{file}"],
     ["{file}:2", "'rc.mode' is no key of a stream-limit map"],
     "steps:\nexpect-not ryn_stream_set_limit {rc.mode=*}\n"),
    ("value of another type", ["{file}"],
     ["{file}:3", "'rc.mode' is written into a settings map as u:, never as s:"],
     "steps:\nset 2 rc-mode cbr\nexpect ryn_channel_set_settings {rc.mode=s:\"cbr\"}\n"),
    ("any value of another type", ["{file}"],
     ["{file}:2", "'framerate' is written into a stream-profile map as u:, never as d:"],
     "steps:\nexpect-not ryn_channel_set_stream_profile {framerate=d:*}\n"),
    ("check without files", ["--check"], ["--check"]),
    # An expectation that cannot be read is bad input, named with its line,
    # under --check too.
    ("unknown operation in expect", ["--check", "{file}"], ["{file}:2", "ryn_channel_reboot"],
     "steps:\nexpect ryn_channel_reboot channel=1\n"),
    ("unclosed map in expect", ["--check", "{file}"], ["'{' without its '}'"],
     "steps:\nexpect ryn_mode_apply {layout\n"),
    # An entry whose value can never be printed so is refused: its type is
    # one of u, b, s and d, or it is * for any value.
    ("entry without a type", ["--check", "{file}"],
     ["{file}:2", "the entry 'rc.mode=3' is not KEY=TYPE:VALUE"],
     "steps:\nexpect ryn_channel_set_settings {rc.mode=3}\n"),
    ("entry of an unknown type", ["--check", "{file}"],
     ["{file}:2", "the entry 'rc.mode=x:*' is not KEY=TYPE:VALUE"],
     "steps:\nexpect ryn_channel_set_settings {rc.mode=x:*}\n"),
    ("entry without a value", ["--check", "{file}"],
     ["{file}:2", "the entry 'rc.mode=' is not KEY=TYPE:VALUE"],
     "steps:\nexpect ryn_channel_set_settings {rc.mode=}\n"),
    ("entry of two stars", ["--check", "{file}"],
     ["{file}:2", "the entry 'rc.mode=**' is not KEY=TYPE:VALUE"],
     "steps:\nexpect ryn_channel_set_settings {rc.mode=**}\n"),
]

# The operations that take an error slot, as the library's interface lists
# them: the ones a scenario can make fail.
FALLIBLE = ["ryn_system_new", "ryn_system_get_caps", "ryn_channel_get",
            "ryn_channel_set_settings", "ryn_channel_set_stream_profile", "ryn_mode_new",
            "ryn_mode_apply", "ryn_stream_set_limit"]


def case_help(opts):
    result = run(opts, ["--help"], json_output=False)
    if not check(result.rc == 0, "--help failed: " + result.describe()):
        return
    lines = [l for l in result.stdout.splitlines()]
    at = [i for i, l in enumerate(lines) if l.startswith("Operations that 'fail' takes")]
    if check(at, f"--help should list the operations that 'fail' takes: {result.stdout}"):
        listed = lines[at[0] + 1].split()
        check(sorted(listed) == sorted(FALLIBLE),
              f"--help: the operations that can fail: {listed}")
    for option in ("--check", "--channel", "--op", "--level", "--changes", "--color", "expect "):
        check(option in result.stdout, f"--help should mention {option}")

    # --help tells what a bare run is: "a typical two-channel device: N
    # channels and the flag F, global NAME VALUE, and channel CH with NAME
    # VALUE and NAME VALUE; everything else at the host's defaults". Those
    # lines given to --no-defaults make the same start-up as a bare run.
    text = " ".join(result.stdout.split())
    told = re.search(r"A bare run is a typical two-channel device: (\d+) channels and the flag "
                     r"(\w+), (.*?); everything else at the host's defaults\.", text)
    if not check(told, f"--help should tell what a bare run is: {result.stdout}"):
        return
    lines = [f"channels {told.group(1)}", f"flag {told.group(2)}"]
    for group in re.split(r",(?: and)? ", told.group(3)):
        words = group.split(" ", 4 if group.startswith("channel ") else 1)
        if group.startswith("global "):
            lines += ["global " + pair for pair in group[len("global "):].split(" and ")]
        elif check(group.startswith("channel ") and words[2] == "with",
                   f"--help: a bare run's settings are of the global object or of a channel: "
                   f"{group!r}"):
            lines += [f"channel {words[1]} " + pair
                      for pair in group.split(" with ", 1)[1].split(" and ")]
    check(told.group(1) == "2", f"--help: the typical device has two channels: {told.group(0)}")
    bare = run(opts, [])
    given = run(opts, ["--no-defaults"] + [f"--config={line}" for line in lines])
    if expect_ok(bare) and expect_ok(given):
        check(given.section("start-up") == bare.section("start-up"),
              f"--no-defaults with the settings --help gives ({lines}) starts up as a bare "
              f"run does")
        plain = run(opts, ["--no-defaults"])
        check(expect_ok(plain) and plain.section("start-up") != bare.section("start-up"),
              "--no-defaults alone starts up otherwise than a bare run")


def case_bad_input(opts):
    with tempfile.TemporaryDirectory() as tmp:
        for case in BAD_INPUT:
            what, args, needles = case[0], case[1], case[2]
            path = os.path.join(tmp, what.replace(" ", "-") + ".scn")
            if len(case) > 3:
                with open(path, "wb" if isinstance(case[3], bytes) else "w") as f:
                    f.write(case[3])
            args = [a.replace("{file}", path) for a in args]
            result = run(opts, args, json_output=False)
            check(result.rc == 2, f"{what}: exit status should be 2: {result.describe()}")
            for needle in needles:
                needle = needle.replace("{file}", path)
                check(needle in result.stderr,
                      f"{what}: the message should name {needle!r}: {result.stderr!r}")
            check("Traceback" not in result.stderr and "assertion" not in result.stderr,
                  f"{what}: no crash: {result.stderr!r}")


def case_docs(opts):
    result = run(opts, ["--describe", "--markdown"], json_output=False)
    if not check(result.rc == 0, "--describe failed: " + result.describe()):
        return
    with open(opts.docs, encoding="utf-8") as f:
        committed = f.read()
    if not check(result.stdout == committed,
                 f"{opts.docs} is out of date; run `ninja update-docs` in the build "
                 f"directory:\n" + "".join(difflib.unified_diff(
                     committed.splitlines(True), result.stdout.splitlines(True),
                     "committed", "host-sim --describe --markdown"))):
        return


# What the converters do with a value, as the documentation of the property
# translation gives it.
DOCUMENTED_WORDS = {
    "quenza-strength": ([("off", 0), ("10", 1), ("20", 2), ("30", 4), ("40", 5), ("50", 6)],
                        None, "Unsupported Quenza strength: '%s'"),
    "quenza-fps-mode": ([("fixed", 0), ("dynamic", 1)], None, "Unsupported Quenza value: '%s'"),
    "quenza-gop-mode": ([("fixed", 0), ("dynamic", 1)], None, "Unsupported Quenza value: '%s'"),
    "quenza-chroma-qp-mode": ([("off", 0), ("on", 1)], None,
                              "Unsupported Quenza chroma-qp-mode: '%s'"),
    "quenza-profile": ([("classic", 0), ("storage", 1)], None, "Unsupported Quenza profile: '%s'"),
    "h264-profile": ([("baseline", 0), ("main", 1), ("high", 2)], None,
                     "Unsupported h264_profile: '%s'"),
    "frame-skip-mode": ([("drop", 0), ("empty", 1)], None, "Unsupported frame-skip-mode: '%s'"),
    "rc-mode": ([("abr", 3), ("mbr", 2), ("cbr", 2), ("vbr", 1)], 0xFFFFFFFF, None),
    "rc-priority": ([("quality", 1), ("framerate", 0), ("fullframerate", 2)], 0xFFFFFFFF, None),
}
# (factor, offset, keys written instead of the row's)
DOCUMENTED_SCALING = {
    "rc-abr-max-bitrate": (1024, 0, None),
    "rc-abr-target-bitrate": (1024, 0, None),
    "rc-max-bitrate": (1024, 0, None),
    "rc-abr-retention-time": (86400, 0, None),
    "mpeg-pcount": (1, 1, ["gop_length"]),
    "vbr-mode-bitrate-dummy": (0, 0, None),
}
# The host properties that decide whether a channel forwards a row, as the
# property translation documents them; every other row is always forwarded.
DOCUMENTED_SUPPORT = {
    "color-enabled": {"object": "global", "property": "bw-encoding"},
    "signed-video-enabled": {"object": "global", "property": "signed-video-supported"},
    "mirror-enabled": {"object": "channel", "property": "mirror-supported"},
    "palette": {"object": "channel", "property": "palette-supported"},
    "video-source-string": {"object": "channel", "property": "groupview-supported"},
}
# Types, ranges and defaults as the stand-in host declares them.
DOCUMENTED_HOST = {
    "max-viewers": ("Integer", "-2147483648 - 2147483647", 10),
    "quenza-strength": ("String", None, "off"),
    "compression": ("Unsigned Integer", "0 - 4294967295", 30),
    "enabled": ("Boolean", None, True),
    "max-frames-per-second": ("Double", "-inf - inf", 30.0),
    "resolution-wh": ("Array of unsigned integers (GArray)", None, "1920,1080"),
}


def case_describe(opts):
    result = run(opts, ["--describe", "--json"], json_output=False)
    if not check(result.rc == 0, "--describe --json failed: " + result.describe()):
        return
    try:
        table = json.loads(result.stdout)["rows"]
        rows = {r["name"]: r for r in table}
    except (ValueError, KeyError) as e:
        check(False, f"--describe --json is not the expected JSON ({e}): {result.stdout[:300]}")
        return
    # The document carries the format's version, 1 as docs/host-sim.md gives
    # it, the same as each event of a run's --json: for the whole table and
    # for each kind of lookup (a row, a library key's word, a host property
    # that decides forwarding).
    bare = run(opts, ["--json"], json_output=False)
    event_schemas = {json.loads(line).get("schema") for line in bare.stdout.splitlines()}
    check(bare.rc == 0 and event_schemas == {1},
          f"a run's --json events carry schema 1: {event_schemas} ({bare.describe()})")
    check(json.loads(result.stdout).get("schema") == 1,
          f"--describe --json carries schema 1: {result.stdout[:80]!r}")
    for name in ("rc-mode", "framerate", "palette-supported"):
        found, document = describe_json(opts, [name])
        check(found.rc == 0 and document.get("schema") == 1
              and list(document)[:1] == ["schema"],
              f"--describe {name} --json carries schema 1 first: {found.stdout[:80]!r} "
              f"({found.describe()})")
    # The global stream limit first, then the 30 rows of the channel table.
    check(len(table) == 31 and [r["index"] for r in table] == [None] + list(range(30)),
          f"--describe --json: the global row and 30 channel rows: {[r['name'] for r in table]}")
    limit = rows.get("max-viewers", {})
    check((limit.get("object"), limit.get("key"), limit.get("destinations"))
          == ("global", "global.max.streams.limit.encoded", ["stream-limit"]),
          f"max-viewers is the stream limit: {limit}")
    for name, (words, code, warning) in DOCUMENTED_WORDS.items():
        values = rows.get(name, {}).get("values", {})
        check([(w["text"], w["code"]) for w in values.get("words", [])] == words,
              f"{name}: accepted texts and codes: {values.get('words')}")
        check(values.get("otherwise") == {"code": code, "warning": warning},
              f"{name}: any other text: {values.get('otherwise')}")
    for name, (factor, offset, keys) in DOCUMENTED_SCALING.items():
        values = rows.get(name, {}).get("values", {})
        check((values.get("factor"), values.get("offset"), values.get("written_keys"))
              == (factor, offset, keys), f"{name}: scaling: {values}")
    for name, row in rows.items():
        check(row.get("support") == DOCUMENTED_SUPPORT.get(name),
              f"{name}: forwarded by {row.get('support')}")
        # The feature flag decides "signed-video-enabled" too, and no other.
        flag = "pass_signed_video_default" if name == "signed-video-enabled" else None
        check(row.get("feature_flag", "missing") == flag,
              f"{name}: held back by the feature flag {row.get('feature_flag', 'missing')}")
    for name, (type_, range_, default) in DOCUMENTED_HOST.items():
        row = rows.get(name, {})
        check((row.get("type"), row.get("range"), row.get("default")) == (type_, range_, default),
              f"{name}: type, range, default: {row.get('type')}, {row.get('range')}, "
              f"{row.get('default')}")
    rules = {name: r["values"]["rule"] for name, r in rows.items()}
    # The layout numbering: "0,1:2" becomes "1,2:3".
    check('"0,1:2" → "1,2:3"' in rules.get("video-source-string", ""),
          f"the layout rule: {rules.get('video-source-string')}")
    check(rules.get("color-enabled") == "false → true, true → false",
          f"color-enabled is sent inverted: {rules.get('color-enabled')}")
    check(rules.get("square-pixel-enabled") == 'false → "auto", true → "square"',
          f"square-pixel-enabled: {rules.get('square-pixel-enabled')}")
    check(rows.get("resolution-wh", {}).get("values", {}).get("written_keys") == ["width", "height"]
          and rows.get("quenza-min-fps-fraction", {}).get("values", {}).get("written_keys")
          == ["quenza.min_fps_num", "quenza.min_fps_den"],
          "the pairs write their two fixed keys")
    check(rows.get("mpeg-pcount", {}).get("key", "") is None
          and rows.get("resolution-wh", {}).get("key") == "",
          "keys: null for mpeg-pcount, empty for resolution-wh")

    # The whole table: the wide listing (the narrow one is fitted to the
    # width, case describe-width) and the Markdown document.
    for args in (["--describe", "--wide"], ["--describe", "--markdown"]):
        result = run(opts, args, json_output=False)
        line = [l for l in result.stdout.splitlines() if "quenza-strength" in l]
        check(result.rc == 0 and line and '"30" 4' in line[0] and "× 1024" in result.stdout
              and "global.max.streams.limit.encoded" in result.stdout
              and "groupview-supported" in result.stdout
              and "prop_supported_" not in result.stdout,
              f"{args}: the quenza-strength row lists \"30\" 4, the stream limit has a row, "
              f"support by host property: {line}")

    # One property: its type, default and the table of its words, and no
    # other row.
    result = run(opts, ["--describe", "quenza-strength"], json_output=False)
    lines = result.stdout.splitlines()
    if check(result.rc == 0 and lines and lines[0].startswith("quenza-strength:"),
             "--describe quenza-strength: " + result.describe()):
        text = result.stdout
        for needle in ("Type:          String", 'Default:       "off"', "quenza.strength",
                       "settings, stream-profile", '"30"  → 4', '"50"  → 6',
                       "Unsupported Quenza strength: '%s'", "Forwarded:     always"):
            check(needle in text, f"--describe quenza-strength shows {needle!r}: {text}")
        check("rc-mode" not in text and "max-viewers" not in text,
              f"--describe quenza-strength shows that row alone: {text}")
    result = run(opts, ["--describe", "video-source-string"], json_output=False)
    check(result.rc == 0 and "\"groupview-supported\" is true" in result.stdout,
          "--describe video-source-string names the support property: " + result.describe()
          + result.stdout)
    result = run(opts, ["--describe", "signed-video-enabled"], json_output=False)
    check(result.rc == 0 and "\"signed-video-supported\" is true" in result.stdout
          and "feature flag \"pass_signed_video_default\" is true" in result.stdout,
          "--describe signed-video-enabled names the support property and the feature flag: "
          + result.describe() + result.stdout)
    result = run(opts, ["--describe", "max-viewers", "--json"], json_output=False)
    try:
        only = json.loads(result.stdout)["rows"]
    except (ValueError, KeyError):
        only = []
    check(result.rc == 0 and [r["name"] for r in only] == ["max-viewers"],
          "--describe max-viewers --json gives that row alone: " + result.describe())

    # Every key the plug-in writes may be named in a pattern, the fixed ones
    # included: the mode's "view" and "channel", the stream limit's, and
    # those converters write in place of their row's.
    with tempfile.TemporaryDirectory() as tmp:
        keys = write(tmp, "keys.scn", "channels 1\nsteps:\n"
                     "expect ryn_stream_set_limit {global.max.streams.limit.encoded=u:*}\n"
                     "expect ryn_channel_set_stream_profile {framerate=u:*, compression=u:30}\n"
                     "expect ryn_channel_set_settings {gop_length=*, width=*, height=*, "
                     "quenza.min_fps_num=*, quenza.min_fps_den=*, rc.mode=*, framerate=d:*}\n"
                     "expect ryn_mode_apply {view=s:\"auto\", layout=*, channel=u:*}\n"
                     "expect-not ryn_channel_set_settings {monochrome=*}\n")
        result = run(opts, ["--check", keys], json_output=False)
        check(result.rc == 0, "patterns of the keys the plug-in writes are accepted and met: "
              + result.describe() + result.stdout)


# The host properties that decide forwarding: the object that has each, the
# defaults of the stand-in host as docs/host-sim.md gives them, and the rows
# each decides (the same documentation as DOCUMENTED_SUPPORT).
DOCUMENTED_GATES = {
    "bw-encoding": ("global", False, ["color-enabled"]),
    "signed-video-supported": ("global", True, ["signed-video-enabled"]),
    "mirror-supported": ("channel", True, ["mirror-enabled"]),
    "palette-supported": ("channel", False, ["palette"]),
    "groupview-supported": ("channel", False, ["video-source-string"]),
}
# A library key, or a word of one, and the rows that write it, as the
# property translation documents the keys.
DOCUMENTED_KEY_ROWS = [
    ("framerate", ["frames-per-second", "max-frames-per-second"]),
    ("rc.mode", ["rc-mode"]),
    ("width", ["resolution-wh"]),
    ("quenza.min_fps_den", ["quenza-min-fps-fraction"]),
    ("gop_length", ["mpeg-pcount"]),
    ("global.max.streams.limit.encoded", ["max-viewers"]),
    ("bitrate[2]", ["rc-max-bitrate"]),
    # Words of keys: between '.', '_', '[' and ']', letter case aside.
    ("strength", ["quenza-strength"]),
    ("flip", ["mirror-enabled"]),
    ("sar", ["square-pixel-enabled"]),
    ("bitrate", ["vbr-mode-bitrate-dummy", "rc-abr-max-bitrate", "rc-abr-target-bitrate",
                 "rc-max-bitrate"]),
    ("fps", ["quenza-fps-mode", "quenza-min-fps-fraction"]),
]


def describe_json(opts, args):
    result = run(opts, ["--describe", "--json"] + args, json_output=False)
    try:
        return result, json.loads(result.stdout)
    except ValueError:
        return result, {}


def case_describe_lookup(opts):
    """--describe NAME answers for every property the host's objects take,
    for a library key and for a word of one; a slip gets the names it is
    near, in --describe and in a scenario alike."""
    result, table = describe_json(opts, [])
    gates = {g.get("name"): g for g in table.get("support_properties", [])}
    check(result.rc == 0 and sorted(gates) == sorted(DOCUMENTED_GATES),
          f"--describe --json lists the properties that decide forwarding: {sorted(gates)} "
          + result.describe())
    for name, (obj, default, gated) in DOCUMENTED_GATES.items():
        g = gates.get(name, {})
        check((g.get("object"), g.get("type"), g.get("default"), g.get("gates"))
              == (obj, "Boolean", default, gated),
              f"{name}: object, type, default and the rows it gates: {g}")
        result = run(opts, ["--describe", name], json_output=False)
        text = result.stdout
        check(result.rc == 0
              and text.startswith(f"{name}: {obj} property of the host that decides forwarding")
              and "  Type:          Boolean\n" in text
              and f"  Default:       {'true' if default else 'false'}\n" in text
              and all(row in text.split("Gates:", 1)[-1].split("\n", 1)[0] for row in gated)
              and "is not forwarded itself" in text,
              f"--describe {name}: its type, default and rows: {text!r} " + result.describe())
        result, only = describe_json(opts, [name])
        check(result.rc == 0 and only.get("rows") == []
              and [g.get("name") for g in only.get("support_properties", [])] == [name],
              f"--describe {name} --json: that property alone: {only} " + result.describe())
    # The whole listing has a line for each, with its default.
    result = run(opts, ["--describe"], json_output=False)
    for name, (obj, default, gated) in DOCUMENTED_GATES.items():
        line = [l for l in result.stdout.splitlines() if l.startswith(name + " ")]
        check(line and line[0].split()[1:] == [obj, "gboolean", str(default).lower()] + gated,
              f"--describe: the line of {name}: {line}")

    for name, rows in DOCUMENTED_KEY_ROWS:
        result, found = describe_json(opts, [name])
        check(result.rc == 0 and [r.get("name") for r in found.get("rows", [])] == rows
              and found.get("support_properties") == [],
              f"--describe {name} --json: the rows {rows}: {found.get('rows')} " + result.describe())
        result = run(opts, ["--describe", name], json_output=False)
        heads = [l.split(":", 1)[0] for l in result.stdout.splitlines()
                 if l.endswith(" of the table") or l.endswith(": property of the global object")]
        check(result.rc == 0 and heads == rows and name in result.stdout.splitlines()[0],
              f"--describe {name}: the rows {rows} in full: {heads} " + result.describe())

    # Slips: the nearest names, of properties and keys alike.
    for name, near in [("palete-supported", "palette-supported"), ("framerat", "framerate"),
                       ("bw-encodng", "bw-encoding"), ("quenza-strenght", "quenza-strength")]:
        result = run(opts, ["--describe", name], json_output=False)
        check(result.rc == 2 and f"did you mean '{near}'" in result.stderr and result.stdout == "",
              f"--describe {name}: refused, near {near}: " + result.describe())
    # The same slips in a scenario, on the object that has the property or
    # naming the other object.
    with tempfile.TemporaryDirectory() as tmp:
        for line, hint in [
                ("channel 1 palette-suported true", "did you mean 'palette-supported'?"),
                ("channel 1 mirror-suported false", "did you mean 'mirror-supported'?"),
                ("channel 1 groupveiw-supported true", "did you mean 'groupview-supported'?"),
                ("global bw-encodng true", "did you mean 'bw-encoding'?"),
                ("global signed-video-suported false", "did you mean 'signed-video-supported'?"),
                ("channel 1 bw-encoding true", "did you mean the global property 'bw-encoding'?"),
                ("global palette-supported true",
                 "did you mean the channel property 'palette-supported'?"),
                ("steps:\nset 1 palette-suported true", "did you mean 'palette-supported'?")]:
            path = write(tmp, "slip.scn", f"channels 1\n{line}\n")
            result = run(opts, [path], json_output=False)
            check(result.rc == 2 and result.stderr.rstrip().endswith(hint),
                  f"{line!r}: refused with {hint!r}: " + result.describe())


def line_widths(text):
    return [len(line) for line in text.splitlines()]


def case_describe_width(opts):
    """The listing fits COLUMNS, or 80 when that is not set and the output is
    no terminal; every name is whole in it. --wide gives every column in
    full, whatever the width."""
    names = ["max-viewers"] + [n for n in DOCUMENTED_WORDS] + list(DOCUMENTED_GATES)
    for columns in (None, "", "0", "abc", "40", "60", "80", "100", "132", "250"):
        env = {} if columns is None else {"COLUMNS": columns}
        clean = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
        proc = subprocess.run(opts.wrapper + [opts.host_sim, "--describe"], capture_output=True,
                              text=True, timeout=TIMEOUT_S, env=dict(clean, **env),
                              stdin=subprocess.DEVNULL)
        limit = int(columns) if columns and columns.isdigit() and int(columns) > 0 else 80
        widths = line_widths(proc.stdout)
        words = proc.stdout.split()
        check(proc.returncode == 0 and widths and max(widths) <= limit
              and all(name in words for name in names),
              f"COLUMNS={columns!r}: lines of at most {limit} characters "
              f"(the widest {max(widths or [0])}), every name whole: {proc.stderr}")
        if limit >= 250:
            line = [l for l in proc.stdout.splitlines() if " quenza-strength " in l]
            check(line and '"30" 4' in line[0],
                  f"COLUMNS={columns}: room for the values: {line}")
    for columns in ("40", "80"):
        result = run(opts, ["--describe", "--wide"], json_output=False, env={"COLUMNS": columns})
        line = [l for l in result.stdout.splitlines() if " quenza-strength " in l]
        check(result.rc == 0 and max(line_widths(result.stdout)) > 200 and line
              and '"30" 4' in line[0] and "…" not in result.stdout
              and "settings, stream-profile" in line[0],
              f"--wide with COLUMNS={columns}: every column in full: {line} " + result.describe())
    # At a terminal: its width.
    master, slave = pty.openpty()
    try:
        import fcntl
        import struct
        import termios
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 70, 0, 0))
        clean = {k: v for k, v in os.environ.items() if k != "COLUMNS"}
        proc = subprocess.Popen(opts.wrapper + [opts.host_sim, "--describe", "--color=never"],
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, env=clean)
        os.close(slave)
        slave = None
        seen = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        rc = proc.wait(timeout=TIMEOUT_S)
        widths = line_widths(seen.decode("utf-8", "replace").replace("\r", ""))
        check(rc == 0 and widths and max(widths) <= 70,
              f"at a terminal of 70 columns: the widest line {max(widths or [0])}: {seen[:300]!r}")
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    for args in (["--describe", "--wide", "--markdown"], ["--describe", "--wide", "--json"],
                 ["--wide"]):
        result = run(opts, args, json_output=False)
        check(result.rc == 2 and "--wide" in result.stderr and result.stdout == "",
              f"{args}: refused: " + result.describe())


def device_nodes(tmp):
    """(null, full): nodes that read as /dev/null and /dev/full. As root,
    nodes made in tmp, so that a wrong rename can replace nothing of the
    system's; otherwise the system's own, which nobody but root can
    replace. None where tmp's file system takes no device nodes."""
    if os.geteuid() != 0:
        return "/dev/null", "/dev/full"
    nodes = []
    for name, minor in (("null", 3), ("full", 7)):
        path = os.path.join(tmp, name)
        try:
            os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
            os.close(os.open(path, os.O_WRONLY))
        except OSError as e:
            print(f"note: no device node in {tmp} ({e}): not tried")
            return None, None
        nodes.append(path)
    return tuple(nodes)


def case_output(opts):
    """--describe -o replaces a regular file atomically, writes a FIFO or a
    device in place, keeps a symbolic link a link, refuses what it cannot
    write; a failed write is a failure."""
    table = run(opts, ["--describe"], json_output=False)
    if not check(table.rc == 0 and table.stdout, "--describe failed: " + table.describe()):
        return
    expected = table.stdout

    def describe_to(path):
        return run(opts, ["--describe", "-o", path], json_output=False)

    def contents(path):
        with open(path) as f:
            return f.read()

    def describe_to_fifo(path, fifo):
        """--describe -o path while a reader reads fifo: the result and
        what the reader got."""
        got = []
        reader = threading.Thread(target=lambda: got.append(contents(fifo)))
        reader.start()
        result = describe_to(path)
        if result.rc != 0:
            os.close(os.open(fifo, os.O_WRONLY))  # releases the reader
        reader.join(TIMEOUT_S)
        return result, got

    with tempfile.TemporaryDirectory() as tmp:
        new = os.path.join(tmp, "new.txt")
        result = describe_to(new)
        check(result.rc == 0 and contents(new) == expected,
              "a new file holds the table: " + result.describe())

        # A regular file: replaced whole by a rename (a new inode), its
        # permissions kept.
        regular = write(tmp, "regular.txt", "old\n")
        os.chmod(regular, 0o640)
        before = os.stat(regular)
        result = describe_to(regular)
        after = os.stat(regular)
        check(result.rc == 0 and contents(regular) == expected
              and after.st_ino != before.st_ino and stat.S_IMODE(after.st_mode) == 0o640,
              f"a regular file is replaced atomically, mode kept ({oct(after.st_mode)}): "
              + result.describe())
        # Whatever the umask: bits it would clear are kept too.
        for mode in (0o666, 0o604):
            os.chmod(regular, mode)
            result = describe_to(regular)
            check(result.rc == 0 and stat.S_IMODE(os.stat(regular).st_mode) == mode,
                  f"mode {oct(mode)} kept, got {oct(os.stat(regular).st_mode)}: "
                  + result.describe())

        # /dev/stdout where standard output is a file that holds text
        # already: the table goes after it, and what follows after the
        # table, as with a shell's redirection of a group of commands.
        log = os.path.join(tmp, "log.txt")
        with open(log, "w") as out:
            out.write("HEADER\n")
            out.flush()
            argv = opts.wrapper + [opts.host_sim, "--describe", "-o", "/dev/stdout"]
            proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE, text=True, timeout=TIMEOUT_S)
            out.write("FOOTER\n")
        check(proc.returncode == 0 and contents(log) == "HEADER\n" + expected + "FOOTER\n",
              f"-o /dev/stdout writes in place: status {proc.returncode}, {proc.stderr!r}, "
              f"{contents(log)[:40]!r}...{contents(log)[-40:]!r}")

        # Symbolic links stay links: to a file, through two links, the file
        # is replaced; to nothing, refused and nothing created.
        target = write(tmp, "target.txt", "old\n")
        link = os.path.join(tmp, "link.txt")
        os.symlink("target.txt", link)
        link2 = os.path.join(tmp, "link2.txt")
        os.symlink("link.txt", link2)
        for path in (link, link2):
            write(tmp, "target.txt", "old\n")
            result = describe_to(path)
            check(result.rc == 0 and os.path.islink(path) and contents(target) == expected,
                  f"{os.path.basename(path)}: the link stays, its file gets the table: "
                  + result.describe())
        check(os.readlink(link) == "target.txt" and os.readlink(link2) == "link.txt",
              "the links lead where they led")
        dangling = os.path.join(tmp, "dangling.txt")
        os.symlink("nothing.txt", dangling)
        result = describe_to(dangling)
        check(result.rc == 2 and "symbolic link to nothing" in result.stderr
              and os.path.islink(dangling) and not os.path.exists(os.path.join(tmp, "nothing.txt")),
              "a link to nothing is refused: " + result.describe())

        # A FIFO with a reader: written in place, still a FIFO.
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        result, got = describe_to_fifo(fifo, fifo)
        check(result.rc == 0 and got == [expected] and stat.S_ISFIFO(os.lstat(fifo).st_mode),
              "a FIFO is written in place: " + result.describe())
        link_fifo = os.path.join(tmp, "link-fifo")
        os.symlink("fifo", link_fifo)
        result, got = describe_to_fifo(link_fifo, fifo)
        check(result.rc == 0 and got == [expected] and os.path.islink(link_fifo)
              and stat.S_ISFIFO(os.lstat(fifo).st_mode),
              "a link to a FIFO: written through, both stay: " + result.describe())

        # Device nodes: written in place; a full one is a write error.
        null, full = device_nodes(tmp)
        if null is not None:
            result = describe_to(null)
            check(result.rc == 0 and stat.S_ISCHR(os.lstat(null).st_mode),
                  f"{null} is written in place: " + result.describe())
            result = describe_to(full)
            check(result.rc == 1 and "No space left on device" in result.stderr
                  and stat.S_ISCHR(os.lstat(full).st_mode),
                  f"{full}: the write error, and the node stays: " + result.describe())

        # A file in a directory that does not exist: the error names the
        # file asked for, not only the temporary one beside it.
        missing = os.path.join(tmp, "no-such-dir", "table.txt")
        result = describe_to(missing)
        check(result.rc == 1 and f"cannot write '{missing}'" in result.stderr
              and f"{missing}." not in result.stderr
              and not os.path.exists(os.path.dirname(missing)),
              "a file in a missing directory: " + result.describe())

        # A directory is refused, and stays one.
        result = describe_to(tmp)
        check(result.rc == 2 and "a directory" in result.stderr and os.path.isdir(tmp),
              "a directory is refused: " + result.describe())

    # The table to standard output that cannot take it: a failure.
    with open("/dev/full", "w") as full_stdout:
        argv = opts.wrapper + [opts.host_sim, "--describe"]
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=full_stdout,
                              stderr=subprocess.PIPE, text=True, timeout=TIMEOUT_S)
    check(proc.returncode == 1 and "standard output" in proc.stderr,
          f"--describe > /dev/full: status {proc.returncode}, {proc.stderr!r}")

    # A run whose output is cut after its first line (host-sim | head -1):
    # host-sim ends, and with it its bus and service, without a warning from
    # any of them. stderr ends when the last of them has.
    # The steps print far more than a pipe holds, so host-sim is still
    # writing when the reader goes.
    with tempfile.TemporaryDirectory() as tmp:
        many = write(tmp, "many.scn", "channels 2\nsteps:\n"
                     + "set 2 rc-mode cbr\nset 2 rc-mode vbr\n" * 300)
        argv = opts.wrapper + [opts.host_sim, many]
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        first = proc.stdout.readline()
        proc.stdout.close()
        err = proc.stderr.read().decode(errors="replace")
        proc.wait(TIMEOUT_S)
    check(first.startswith(b"host-sim: ") and "WARNING" not in err and "CRITICAL" not in err,
          f"host-sim | head -1: {first!r}, stderr {err.strip()!r}")


def case_version(opts):
    """--version: host-sim's own, and the one the module file says it is,
    found in the file."""
    result = run(opts, ["--version"], json_output=False)
    lines = result.stdout.splitlines()
    check(result.rc == 0 and len(lines) == 2 and lines[0] == f"host-sim {opts.version}"
          and lines[1].startswith("module ")
          and lines[1].endswith(f": plugin-ryn {opts.version}"),
          f"--version: {lines} " + result.describe())
    module = lines[1][len("module "):].rsplit(": ", 1)[0] if len(lines) == 2 else None
    if not check(module and os.path.exists(module), f"--version names the module: {lines}"):
        return
    with open(module, "rb") as f:
        data = f.read()
    ident = f"\0plugin-ryn {opts.version}\0".encode()
    if not check(ident in data, f"{module} does not carry {ident!r}"):
        return
    with tempfile.TemporaryDirectory() as tmp:
        # Another version in another module: it is read from the file.
        other = os.path.join(tmp, "other.so")
        with open(other, "wb") as f:
            f.write(data.replace(ident, b"\0plugin-ryn 9.87" + b"\0" * (len(ident) - 16)))
        result = run(opts, ["--version", "--module", other], json_output=False)
        check(result.rc == 0 and result.stdout.splitlines()[-1:] == [f"module {other}: plugin-ryn 9.87"],
              "--version reads the module named: " + result.describe() + result.stdout)
        stranger = write(tmp, "stranger.so", "no version in here\n")
        # What a module never is: an endless device, a FIFO that nobody
        # writes (it must not block), a directory.
        fifo = os.path.join(tmp, "fifo.so")
        os.mkfifo(fifo)
        for path in (stranger, os.path.join(tmp, "missing.so"), "/dev/zero", fifo, tmp):
            result = run(opts, ["--version", "--module", path], json_output=False)
            check(result.rc == 1 and path in result.stderr
                  and result.stdout == f"host-sim {opts.version}\n",
                  f"--version with {path}: " + result.describe())


# The machines as the ELF header numbers them (e_machine), with the names
# host-sim gives them.
ELF_MACHINES = {62: "x86-64", 183: "AArch64"}


def elf_header(path):
    """(class, byte order, machine) of an ELF file."""
    with open(path, "rb") as f:
        head = f.read(20)
    order = "little" if head[5] == 1 else "big"
    return head[4], head[5], int.from_bytes(head[18:20], order)


def case_module(opts):
    """A module that this host-sim cannot load is named for what it is,
    from its ELF header, before anything starts; the loader's "No such file
    or directory" about a file that is there is never the answer."""
    module = os.environ["PLUGIN_RYN_MODULE"]
    own_class, own_order, own_machine = elf_header(opts.host_sim)
    check(elf_header(module) == (own_class, own_order, own_machine),
          f"{module} is built for the machine host-sim runs on")
    own = (f"{ELF_MACHINES[own_machine]} (ELF{32 if own_class == 1 else 64}, "
           f"{'little' if own_order == 1 else 'big'}-endian)")
    other_machine = 183 if own_machine == 62 else 62
    order = "little" if own_order == 1 else "big"
    with open(module, "rb") as f:
        data = f.read()

    def patched(offset, value):
        return data[:offset] + value + data[offset + len(value):]

    cases = [
        # The module of another machine: the device's, on the desk.
        ("other-machine.so", patched(18, other_machine.to_bytes(2, order)),
         f"is a module built for {ELF_MACHINES[other_machine]} (ELF64, {order}-endian), and "
         f"this host-sim runs on {own}"),
        ("other-class.so", patched(4, bytes([3 - own_class])),
         f"is a module built for {ELF_MACHINES[own_machine]} "
         f"(ELF{64 if own_class == 1 else 32}, {order}-endian), and this host-sim runs on {own}"),
        ("not-elf.so", b"#!/bin/sh\n" + data[10:], "is not an ELF file"),
        ("short.so", data[:12], "is cut short: it ends within its ELF header"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        for name, contents, message in cases:
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(contents)
            for json_output in (False, True):
                result = run(opts, ["--module", path], json_output=json_output)
                said = result.stderr.strip()
                check(result.rc == 1 and said.startswith(f"host-sim: {path} {message}")
                      and "No such file" not in said,
                      f"--module {name}: says {message!r}: " + result.describe())
                if json_output:
                    check([e["event"] for e in result.events] == ["error"],
                          f"--module {name}: the error comes before the start-up: {result.events}")
        wrong = os.path.join(tmp, "other-machine.so")
        result = run(opts, ["--module", wrong], json_output=False)
        check(f"give the module of this machine's build (the default is {module})" in result.stderr
              and "or run this one on the device it was built for" in result.stderr,
              "what to do instead: the default module, or the device: " + result.describe())
        # In --check each file says so, and counts as a run that could not be made.
        steps = write(tmp, "steps.scn", "channels 1\nsteps:\nexpect-not ryn_mode_apply\n")
        result = run(opts, ["--check", "--module", wrong, steps], json_output=False)
        check(result.rc == 1 and "is a module built for" in result.stderr,
              "--check with a module of another machine: " + result.describe())


def complete(opts, tmp, words):
    """COMPREPLY of the bash completion for the command line words, the
    last one the word being completed; host-sim is the first word."""
    script = os.path.join(os.environ["PROJECT_SOURCE_ROOT"], "tools", "completion",
                          "bash-completion", "completions", "host-sim")
    command = host_sim = os.path.abspath(opts.host_sim)
    if opts.wrapper:
        # The completion runs the first word of the line: here the emulator's.
        command = os.path.join(tmp, "host-sim")
        with open(command, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexec " + " ".join(f"'{w}'" for w in opts.wrapper + [host_sim])
                    + ' "$@"\n')
        os.chmod(command, 0o755)
    proc = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c",
         'source "$0" && COMP_WORDS=("$@") && COMP_CWORD=$(($# - 1)) && { _host_sim; true; } '
         '&& printf "%s\\n" "${COMPREPLY[@]}"', script, command] + words,
        capture_output=True, text=True, timeout=TIMEOUT_S, cwd=tmp)
    check(proc.returncode == 0, f"completing {words}: {proc.stderr}")
    return [line for line in proc.stdout.split("\n") if line]


def case_completion(opts):
    """The bash completion: options, the values of options, files, and in
    --step, --config and --describe the steps, properties, values and
    operations that host-sim itself takes."""
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("a.scn", "b.scn", "notes.txt", "m.so"):
            write(tmp, name, "")
        os.mkdir(os.path.join(tmp, "more"))
        # Each: the words, then what the completion offers (all of it, or
        # with "...", at least these).
        cases = [
            (["--des"], ["--describe"]),
            (["--de"], ["--default-scenario", "--describe"]),
            (["--ch"], ["--channels", "--channel", "--check", "--changes"]),
            (["--flag", ""], ["absent", "false", "true"]),
            (["--color", "=", ""], ["always", "auto", "never"]),
            (["--level", "w"], ["warning"]),
            (["--op", "ryn_mode_"], ["ryn_mode_apply", "ryn_mode_new"]),
            (["--op", "=", "ryn_mode_new,ryn_stream"], ["ryn_mode_new,ryn_stream_set_limit"]),
            (["--step", "set 2 quenza-str"], ["set 2 quenza-strength "]),
            (["--step", "'set 2 rc-mode c"], ["set 2 rc-mode cbr "]),
            (["-e", "set 1 mirror-sup"], ["set 1 mirror-supported "]),
            (["--step", "global bw"], ["global bw-encoding "]),
            (["--step", "fail ryn_mode_a"], ["fail ryn_mode_apply "]),
            (["--step", "expect ryn_map_n"], ["expect ryn_map_new "]),
            (["--step", "fl"], ["flag "]),
            (["--step", "flag "], ["flag absent ", "flag false ", "flag true "]),
            (["--config", "channel 1 palette-s"], ["channel 1 palette-supported "]),
            (["--config", "glo"], ["global "]),
            (["--config", "capability "], ["capability absent ", "capability false ",
                                           "capability true "]),
            (["--describe", "palette"], ["palette", "palette-supported"]),
            (["--describe", "signed-video-"], ["signed-video-enabled", "signed-video-supported"]),
            ([""], ["a.scn", "b.scn", "more"]),
            (["--check", "a.scn", ""], ["a.scn", "b.scn", "more"]),
            (["--module", ""], ["m.so", "more"]),
        ]
        for words, expected in cases:
            offered = complete(opts, tmp, words)
            check(sorted(offered) == sorted(expected),
                  f"completing {words}: {expected}, not {offered}")
        # Every option of --help is offered.
        result = run(opts, ["--help-all"], json_output=False)
        documented = sorted(set(re.findall(r"^ +(?:-[A-Za-z], )?(--[a-z][a-z-]*)", result.stdout,
                                           re.MULTILINE)))
        offered = complete(opts, tmp, ["--"])
        check(documented and all(o in offered for o in documented) and "--complete-step" not in offered,
              f"completing '--': the options of --help {documented}, not {offered}")
        # Every property of the table and every one that decides forwarding.
        offered = complete(opts, tmp, ["--describe", ""])
        names = ["max-viewers"] + list(DOCUMENTED_WORDS) + list(DOCUMENTED_SCALING) + list(DOCUMENTED_GATES)
        check(all(n in offered for n in names),
              f"completing --describe: {[n for n in names if n not in offered]} missing")


def code_blocks(path):
    """The fenced code blocks of a Markdown file, as lists of lines (the
    indentation of a block in a list item taken off)."""
    blocks, block, indent = [], None, ""
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.strip().startswith("```"):
                if block is None:
                    block, indent = [], line[:len(line) - len(line.lstrip())]
                else:
                    blocks.append(block)
                    block = None
            elif block is not None:
                block.append(line[len(indent):] if line.startswith(indent) else line)
    return blocks


def case_doc_commands(opts):
    """What the handbook shows of host-sim, the scenarios and the module is
    what they give: an excerpt of a file, a step's output, the release
    that `strings` finds, the log lines the plug-in logs as written."""
    root = os.environ["PROJECT_SOURCE_ROOT"]
    docs = os.path.dirname(opts.docs)
    host_sim_md = code_blocks(os.path.join(docs, "host-sim.md"))
    heads = [b for b in host_sim_md if b and re.fullmatch(r"\$ head -\d+ \S+", b[0])]
    check(heads, "docs/host-sim.md shows the start of a scenario with head")
    for block in heads:
        count, name = int(block[0].split()[2][1:]), block[0].split()[3]
        with open(os.path.join(root, name), encoding="utf-8") as f:
            start = f.read().splitlines()[:count]
        check(block[1:] == start, f"docs/host-sim.md: '{block[0]}' is not what the file starts with")
    # The output of the first step of that scenario, as the page shows it.
    shown = [b for b in host_sim_md if b and b[0] == "> set 2 quenza-strength 30"]
    result = run(opts, ["--color=never", os.path.join(root, "tools", "scenarios",
                                                      "quenza-strength.scn")], json_output=False)
    lines = result.stdout.splitlines()
    if check(shown and result.rc == 0 and shown[0][0] in lines,
             "docs/host-sim.md shows the step 'set 2 quenza-strength 30': " + result.describe()):
        at = lines.index(shown[0][0])
        check(lines[at:at + len(shown[0])] == shown[0],
              f"docs/host-sim.md: the step's output is {lines[at:at + len(shown[0]) + 1]}")

    # docs/device-build.md's command for the release in the module.
    device_build = open(os.path.join(docs, "device-build.md"), encoding="utf-8").read()
    command = re.search(r"`(strings libplugin-ryn\.so \| [^`]*)`", device_build)
    if check(command, "docs/device-build.md gives a strings command"):
        module = os.environ["PLUGIN_RYN_MODULE"]
        proc = subprocess.run(command.group(1).replace("libplugin-ryn.so", f"'{module}'", 1),
                              shell=True, capture_output=True, text=True)
        check(proc.returncode == 0 and proc.stdout == f"plugin-ryn {opts.version}\n",
              f"{command.group(1)}: {proc.stdout!r} {proc.stderr}")

    # The two odd lines of docs/log-lines.md, as host-sim shows them.
    odd = [b[0] for b in code_blocks(os.path.join(docs, "log-lines.md"))
           if len(b) == 1 and "signed-video-enabled" in b[0]]
    result = run(opts, ["--color=never", "--flag", "false", "--channels", "1",
                        "--step", "set 1 signed-video-enabled true"], json_output=False)
    logged = [l.strip()[len("[debug] "):] for l in result.stdout.splitlines()
              if l.strip().startswith("[debug] ")]
    check(len(odd) == 2 and result.rc == 0, f"docs/log-lines.md shows two lines: {odd}")
    for line in odd:
        check(line.replace("%d", "1") in logged,
              f"docs/log-lines.md: {line!r} is not logged so: {logged}")


def case_examples(opts):
    names = sorted(n for n in os.listdir(opts.examples) if n.endswith(".scn"))
    check(names, f"no scenarios in {opts.examples}")
    for name in names:
        result = run(opts, [os.path.join(opts.examples, name)])
        if check(result.rc == 0, f"{name}: " + result.describe()):
            check(result.events and result.events[-1] == {"event": "end"},
                  f"{name}: did not run to its end")


def case_layering(opts):
    """No two of host-sim's source files need each other, directly or
    through others: each file's includes of the tool's own headers form no
    cycle, so each piece can be read and changed from the bottom up."""
    tools = os.path.dirname(os.path.abspath(opts.examples))
    own = {n[:-2] for n in os.listdir(tools) if n.endswith(".h")}
    needs = {}
    for name in os.listdir(tools):
        stem, ext = os.path.splitext(name)
        if ext not in (".cpp", ".h"):
            continue
        with open(os.path.join(tools, name), encoding="utf-8") as f:
            for line in f:
                words = line.split()
                if len(words) == 2 and words[0] == "#include" and words[1].startswith('"'):
                    header = words[1].strip('"')[:-2]
                    if header in own and header != stem:
                        needs.setdefault(stem, set()).add(header)
    check(needs, f"no includes found in {tools}")

    def path_back(start):
        """A chain of includes from start that leads back to it, or None."""
        stack, seen = [(start, [start])], set()
        while stack:
            node, path = stack.pop()
            for nxt in sorted(needs.get(node, ())):
                if nxt == start:
                    return path + [start]
                if nxt not in seen:
                    seen.add(nxt)
                    stack.append((nxt, path + [nxt]))
        return None

    for stem in sorted(needs):
        cycle = path_back(stem)
        check(cycle is None, f"{stem} needs itself: {' -> '.join(cycle or [])}")


def write(tmp, name, text):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(text)
    return path


# "quenza-strength" "30" is code 4 (not 3), applied as the stream profiles of
# the formats 2, 0 and 1, then as the settings of the channel; a text outside
# the list is warned about and the map goes out empty.
MET = """channels 2
steps:
set 2 quenza-strength 30
expect ryn_channel_set_stream_profile channel=2 profile=default format=2 {quenza.strength=u:4}
expect ryn_channel_set_settings channel=2 {quenza.strength=u:4}
expect-not ryn_mode_apply
set 2 quenza-strength 25
expect [warning] Unsupported Quenza strength: '25'
expect ryn_channel_set_settings channel=2 {}
set 2 quenza-strength 26
expect [warning] Unsupported Quenza *
"""

WRONG = """channels 2
steps:
set 2 quenza-strength 30
expect ryn_channel_set_settings channel=2 {quenza.strength=u:3}
"""


def case_expectations(opts):
    with tempfile.TemporaryDirectory() as tmp:
        met = write(tmp, "met.scn", MET)
        result = run(opts, ["--check", met], json_output=False)
        check(result.rc == 0, "expectations as documented should be met: " + result.describe())
        check(f"ok      {met}: 6 expectations met" in result.stdout,
              f"--check should report the file as met: {result.stdout!r}")

        # A wrong expectation fails with a difference a person can read.
        wrong = write(tmp, "wrong.scn", WRONG)
        result = run(opts, ["--check", wrong], json_output=False)
        check(result.rc == 3, "a wrong expectation should give exit status 3: " + result.describe())
        for needle in (f"{wrong}:4: not met after 'set 2 quenza-strength 30'",
                       "expected: ryn_channel_set_settings channel=2 {quenza.strength=u:3}",
                       "nearest:  ryn_channel_set_settings channel=2 ",
                       "quenza.strength: expected u:3, got u:4",
                       "what it produced:"):
            check(needle in result.stderr,
                  f"the difference should show {needle!r}: {result.stderr}")
        check(f"FAILED  {wrong}: 1 of 1 expectations not met" in result.stdout,
              f"--check should report the file as failed: {result.stdout!r}")
        check("ryn_channel_get" not in result.stdout,
              f"--check prints no trace: {result.stdout!r}")

        # Of a long step (the start-up) only the events near the nearest one
        # are listed: three before and after it by default, --context N.
        far = write(tmp, "far.scn", "steps:\n"
                    "expect ryn_channel_set_settings channel=1 {rc.mode=u:3}\n")
        for args, n_before, n_after in (([], 3, 3), (["--context", "0"], 0, 0),
                                        (["--context", "1"], 1, 1)):
            result = run(opts, ["--check"] + args + [far], json_output=False)
            listing = result.stderr.split("what it produced:\n")[-1].splitlines()
            marked = [i for i, l in enumerate(listing) if l.startswith("  > ")]
            if check(result.rc == 3 and len(marked) == 1, f"{args}: the nearest call marked: "
                     + result.describe()):
                at = marked[0]
                check(listing[at].startswith("  > ryn_channel_set_settings channel=1 ")
                      and listing[0].startswith("    ... ")
                      and listing[0].endswith("before (--context N shows more)")
                      and len(listing[1:at]) == n_before
                      and len(listing[at + 1:-1]) == n_after
                      and listing[-1].startswith("    ... ") and listing[-1].endswith(" after"),
                      f"{args}: {n_before} before and {n_after} after the nearest: {listing}")
        result = run(opts, ["--check", "--context", "1000", far], json_output=False)
        listing = result.stderr.split("what it produced:\n")[-1].splitlines()
        check(result.rc == 3 and listing[0].startswith("    ryn_system_new")
              and not any(l.startswith("    ... ") for l in listing),
              "a large --context lists the whole start-up: " + result.describe())

        # Several files: each is reported, the status is that of the failure.
        result = run(opts, ["--check", met, wrong], json_output=False)
        check(result.rc == 3 and "2 scenario files, 1 with every expectation met, 1 not"
              in result.stdout, "two files, one failed: " + result.describe() + result.stdout)

        # The same file without --check: the whole trace, and still status 3.
        result = run(opts, [wrong], json_output=False)
        check(result.rc == 3 and "(NOT MET) expect ryn_channel_set_settings" in result.stdout
              and "== end" in result.stdout,
              "a run shows the trace and the unmet expectation: " + result.describe())

        # --check --json: one result per file.
        result = run(opts, ["--check", met, wrong])
        checked = [e for e in result.events if e["event"] == "checked"]
        check([(e["file"], e["status"], e["expectations"], e["not_met"]) for e in checked]
              == [(met, 0, 6, 0), (wrong, 3, 1, 1)], f"--check --json results: {checked}")
        unmet = [e for e in result.events if e["event"] == "expect" and not e["met"]]
        check(len(unmet) == 1 and "quenza.strength: expected u:3, got u:4"
              in unmet[0].get("difference", ""),
              f"--check --json: the unmet expectation carries its difference: {unmet}")

        cases = [
            # expect-not that a call matches
            ("expect-not met", "steps:\nset 2 quenza-strength 30\n"
             "expect-not ryn_channel_set_stream_profile format=0\n",
             ["expected no call like: ryn_channel_set_stream_profile format=0",
              "got:", "format=0"]),
            # expect lines match in their order
            ("order", "steps:\nset 2 quenza-strength 30\n"
             "expect ryn_channel_set_settings channel=2\n"
             "expect ryn_channel_set_stream_profile channel=2\n",
             ["matched in order"]),
            # a log line's message is compared whole
            ("partial message", "steps:\nset 2 quenza-strength 25\n"
             "expect [warning] Unsupported Quenza strength\n",
             ["message: expected 'Unsupported Quenza strength', "
              "got 'Unsupported Quenza strength: '25''"]),
            # another severity
            ("severity", "steps:\nset 2 quenza-strength 25\n"
             "expect [info] Unsupported Quenza strength: '25'\n",
             ["severity: expected info, got warning"]),
            # start-up expectations come right after "steps:"
            ("start-up", "global max-viewers 7\nsteps:\n"
             "expect ryn_stream_set_limit {global.max.streams.limit.encoded=u:8}\n",
             ["not met after the start-up", "expected u:8, got u:7"]),
            # a key the map does not hold
            ("missing key", "steps:\nset 1 frames-per-second 25\n"
             "expect ryn_channel_set_stream_profile {framerate=u:25, quenza.strength=u:0}\n",
             ["quenza.strength: not in the map"]),
            # an operation that the step did not call
            ("no such call", "steps:\nset 1 frames-per-second 25\n"
             "expect ryn_channel_set_settings channel=1\n",
             ["no call of ryn_channel_set_settings at all"]),
            # any value of a key, and any value of a type (in a map the
            # plug-in asks about: a map it applies is refused a type that
            # its key never has)
            ("wrong type", "steps:\n"
             "expect ryn_map_contains {layout=u:*}\n",
             ["layout: expected u:*, got s:\"1,2\""]),
            ("key absent", "steps:\nset 2 quenza-strength 30\n"
             "expect ryn_channel_set_settings {rc.mode=*}\n",
             ["rc.mode: not in the map"]),
            # a mode that shows a layout, where none may be
            ("expect-not any value", "steps:\nset 1 video-source-string 1\n"
             "expect-not ryn_mode_apply {layout=*}\n",
             ["expected no call like: ryn_mode_apply {layout=*}",
              'ryn_mode_apply map#9 {layout=s:"2", channel=u:257}']),
            # "{}" is a map sent empty, as host-sim prints one: "30" is
            # value code 4, so the map holds one entry
            ("empty map", "steps:\nset 2 quenza-strength 30\n"
             "expect ryn_channel_set_settings channel=2 {}\n",
             ["map: expected {} (empty), got 1 entry"]),
        ]
        for what, text, needles in cases:
            path = write(tmp, what.replace(" ", "-") + ".scn", text)
            result = run(opts, ["--check", path], json_output=False)
            check(result.rc == 3, f"{what}: exit status should be 3: " + result.describe())
            for needle in needles:
                check(needle in result.stderr, f"{what}: should show {needle!r}: {result.stderr}")

        # A text outside the list sends the map empty; "30" sends one that
        # is not, which "expect-not ... {}" lets pass.
        empty = write(tmp, "empty.scn", "channels 2\nsteps:\nset 2 quenza-strength 25\n"
                      "expect ryn_channel_set_stream_profile channel=2 format=2 {}\n"
                      "expect ryn_channel_set_settings channel=2 {}\n"
                      "set 2 quenza-strength 30\n"
                      "expect-not ryn_channel_set_settings {}\n")
        result = run(opts, ["--check", empty], json_output=False)
        check(result.rc == 0 and f"ok      {empty}: 3 expectations met" in result.stdout,
              "{} matches a map sent empty, and only that: " + result.describe() + result.stdout)

        # A file that is refused is an error of the check, not an expectation
        # not met, and outweighs one.
        nul = os.path.join(tmp, "nul.scn")
        with open(nul, "wb") as f:
            f.write(NUL_SCENARIO)
        result = run(opts, ["--check", met, nul, wrong], json_output=False)
        check(result.rc == 2 and f"{nul}:4:" in result.stderr
              and f"ERROR   {nul}: bad input" in result.stdout
              and "3 scenario files, 1 with every expectation met, 1 not, 1 with bad input"
              in result.stdout, "--check: a file with a NUL byte is bad input: "
              + result.describe() + result.stdout)
        result = run(opts, ["--check", nul, met])
        summary = [e for e in result.events if e["event"] == "check-summary"]
        check(summary == [{"event": "check-summary", "files": 2, "failed": 1, "not_met": 0,
                           "bad_input": 1, "not_run": 0}], f"--check --json summary: {summary}")

        # Any value of a key, any value of a type: the start-up's mode of
        # channel 1 shows the layout "1,2", that of channel 2 none.
        wild = write(tmp, "wild.scn", "steps:\n"
                     "expect ryn_mode_apply {layout=*, channel=u:*}\n"
                     "expect ryn_mode_apply {view=s:*}\n"
                     "expect-not ryn_map_contains {layout=b:*}\n"
                     "set 2 enabled false\n"
                     "expect ryn_channel_set_settings channel=2 {enabled=b:*}\n")
        result = run(opts, ["--check", wild], json_output=False)
        check(result.rc == 0 and f"ok      {wild}: 4 expectations met" in result.stdout,
              "KEY=* and KEY=TYPE:* match any value: " + result.describe() + result.stdout)


def case_stdin(opts):
    """'-' is the scenario from standard input; steps piped in without it
    are not silently left unread."""
    text = "channels 2\nsteps:\nset 2 rc-mode cbr\nexpect ryn_channel_set_settings {rc.mode=u:3}\n"
    result = run(opts, ["-"], input=text)
    steps = [e["step"] for e in result.events if e["event"] == "step"]
    check(result.rc == 3 and steps == ["set 2 rc-mode cbr"],
          f"'-' plays the scenario on standard input: {steps} " + result.describe())
    result = run(opts, ["--check", "-"], json_output=False, input=text)
    check(result.rc == 3 and "(standard input):4: not met after 'set 2 rc-mode cbr'"
          in result.stderr and "FAILED  (standard input): 1 of 1" in result.stdout,
          "--check - reads standard input: " + result.describe() + result.stdout)
    result = run(opts, ["--check", "-", "-"], json_output=False, input=text)
    check(result.rc == 2 and "only once" in result.stderr,
          "standard input is read once: " + result.describe())
    result = run(opts, ["-"], json_output=False, input="channels 2\nsteps:\nset 2 rc-mod cbr\n")
    check(result.rc == 2 and "(standard input):3:" in result.stderr,
          "a bad line on standard input is named by its line: " + result.describe())

    # Steps piped in, or a file on standard input, without '-': an error
    # that says how to pass them, after a run that did not play them.
    with tempfile.TemporaryDirectory() as tmp:
        path = write(tmp, "steps.scn", "set 2 rc-mode cbr\n")
        with open(path) as f:
            from_file = run(opts, [], stdin=f)
        piped = run(opts, [], input="set 2 rc-mode cbr\n")
        for what, result in (("a pipe", piped), ("a file", from_file)):
            check(result.rc == 2 and "give '-' as the scenario file" in result.stderr
                  and not any(e["event"] == "step" for e in result.events),
                  f"steps on {what} without '-': " + result.describe())
    # Nothing on standard input: nothing to say.
    check(run(opts, [], input="").rc == 0, "an empty standard input is not an error")


# Scenarios that a check must not pass: each would pass (status 0) if
# host-sim ran or matched less than it says. Each row: what it shows, the
# scenario's lines (after the two channels of the typical device and
# "steps:"), the status --check must end with (2 refused as bad input, 3
# an expectation not met) and what its message must say. The start-up
# sends channel 2's settings with framerate=d:30.000000, gop_length=u:32,
# horizontal_flip=b:false and SAR=s:"auto" (docs/host-sim.md).
MUST_NOT_PASS = [
    ("a step after quit would never run",
     "quit\nexpect ryn_channel_set_settings channel=2 {rc.mode=u:99}\n",
     2, "after 'quit'"),
    ("an expectation after quit would never be checked",
     "set 2 rc-mode cbr\nquit\nset 2 rc-mode vbr\n", 2, "would never run"),
    ("a pattern without 'failed' is not met by a call that failed",
     "fail ryn_channel_set_settings 1 'encoder busy'\nset 2 rc-mode cbr\n"
     "expect ryn_channel_set_settings channel=2 {rc.mode=u:2}\n",
     3, "expected a call that succeeded, it failed: encoder busy"),
    ("d:30 is the value the trace prints as d:30.000000",
     "expect-not ryn_channel_set_settings channel=2 {framerate=d:30}\n", 3, "expected no call"),
    ("u:032 is the number the trace prints as u:32",
     "expect-not ryn_channel_set_settings channel=2 {gop_length=u:032}\n", 3, "expected no call"),
    ("b:0 is never printed (b:true, b:false)",
     "expect-not ryn_channel_set_settings channel=2 {horizontal_flip=b:0}\n", 2, "b:true or b:false"),
    ("a text value is printed in quotes",
     "expect-not ryn_channel_set_settings channel=2 {SAR=s:auto}\n", 2, 's:"auto"'),
    ("SAR is written as \"auto\" or \"square\" only",
     "expect-not ryn_channel_set_settings channel=2 {SAR=s:\"squared\"}\n", 2,
     "only ever written as"),
    ("the device has no channel 3",
     "expect-not ryn_channel_set_settings channel=3\n", 2, "there is no channel 3"),
    ("settings name no key", "expect-not ryn_channel_set_settings key=rc.mode\n", 2, "key="),
    ("settings name no profile", "expect-not ryn_channel_set_settings profile=default\n", 2,
     "profile="),
    ("settings name no format", "expect-not ryn_channel_set_settings format=7\n", 2, "format="),
    ("the stream limit concerns no channel",
     "expect-not ryn_stream_set_limit channel=1\n", 2, "channel="),
    ("a channel lookup has no result", "expect-not ryn_channel_get channel=1 -> true\n", 2, "->"),
    ("the plug-in logs without a domain", "expect-not [warning plugin-ryn] *\n", 2,
     "log domain"),
    ("a comment after a log pattern would be part of it",
     "set 2 quenza-strength 25\n"
     "expect-not [warning] Unsupported Quenza strength: '25'  # the typo is warned about\n",
     2, "comment"),
    ("nothing to check", "set 2 rc-mode cbr\n", 2, "nothing to check"),
]


def case_must_not_pass(opts):
    """A check passes only what it checked: each of MUST_NOT_PASS fails
    --check with its status and says why; an empty file and an empty
    standard input have nothing to check; a run ended by SIGTERM does not
    end with 0; steps piped in late are not skipped."""
    with tempfile.TemporaryDirectory() as tmp:
        for number, (what, lines, status, says) in enumerate(MUST_NOT_PASS, 1):
            path = write(tmp, f"bad-{number}.scn", "channels 2\nsteps:\n" + lines)
            result = run(opts, ["--check", path], json_output=False)
            check(result.rc == status and says in result.stderr + result.stdout,
                  f"{what}: status {status} and '{says}' expected: " + result.describe())
        empty = write(tmp, "empty.scn", "")
        for args, input in ((["--check", empty], None), (["--check", "-"], "")):
            result = run(opts, args, json_output=False, input=input)
            check(result.rc == 2 and "nothing to check" in result.stderr,
                  "an empty scenario has nothing to check: " + result.describe())

        # SIGTERM in the middle of a long run: the rest is not checked, and
        # the status says so (128 + 15, as a shell reports it). Under
        # --check the file under way ends too, no other file starts, and
        # no process is left behind to report later.
        long_run = write(tmp, "long.scn", "channels 2\nsteps:\n" + "wait\n" * 3000
                         + "expect-not [critical] *\n")
        for args in ([long_run], ["--check", long_run, long_run]):
            argv = opts.wrapper + [opts.host_sim, "--json"] + args
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            if "--check" in args:
                time.sleep(1.0)
            else:
                for line in proc.stdout:
                    if '"event":"step"' in line:
                        break
            proc.send_signal(15)
            out, err = proc.communicate(timeout=TIMEOUT_S)
            events = [json.loads(line) for line in out.splitlines() if line.startswith("{")]
            checked = [e for e in events if e["event"] == "checked"]
            if "--check" in args:
                check(proc.returncode == 128 + 15 and [e["status"] for e in checked] == [143],
                      f"--check ended by SIGTERM: status {proc.returncode}, results {checked}: "
                      + err.strip())
            else:
                check(proc.returncode == 128 + 15 and "ended by signal 15" in err,
                      f"a run ended by SIGTERM: status {proc.returncode}: {err.strip()}")

    # Steps piped in a second late are read, and refused as steps on a
    # pipe are, before the start-up.
    argv = opts.wrapper + [opts.host_sim, "--json"]
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    out, err = proc.communicate("set 2 rc-mode cbr\n", timeout=TIMEOUT_S)
    check(proc.returncode == 2 and "give '-' as the scenario file" in err
          and '"event":"start-up"' not in out,
          f"steps piped in late: status {proc.returncode}, before the start-up: {err.strip()}")


def case_check_directory(opts):
    """--check DIR checks each scenario file (*.scn) in it in the order of
    their names, with one summary line; of mixed outcomes the worst one's
    status wins (a run that could not be done, then bad input, then an
    expectation not met), and each outcome is still reported."""
    good = "channels 2\nsteps:\nset 2 quenza-strength 30\n" \
           "expect ryn_channel_set_settings channel=2 {quenza.strength=u:4}\n"
    with tempfile.TemporaryDirectory() as tmp:
        files = {"met": write(tmp, "met.scn", good), "unmet": write(tmp, "unmet.scn", WRONG),
                 "bad": write(tmp, "bad.scn", "channels 2\nsteps:\nset 2 rc-mod cbr\n")}
        # (files, status, summary)
        mixed = [
            (["met"], 0, "1 scenario file, 1 with every expectation met, 0 not"),
            (["met", "unmet"], 3, "2 scenario files, 1 with every expectation met, 1 not"),
            (["unmet", "bad"], 2, "2 scenario files, 0 with every expectation met, 1 not, "
                                  "1 with bad input"),
            (["bad", "unmet", "met"], 2, "3 scenario files, 1 with every expectation met, 1 not, "
                                         "1 with bad input"),
        ]
        for names, status, summary in mixed:
            result = run(opts, ["--check"] + [files[n] for n in names], json_output=False)
            check(result.rc == status and result.stdout.splitlines()[-1:]
                  == [f"host-sim --check: {summary}"],
                  f"--check {names}: status {status}, '{summary}': " + result.describe()
                  + result.stdout)
        # A run that cannot be done outranks bad input.
        result = run(opts, ["--check", files["bad"], files["met"]], json_output=False,
                     env={"HOST_SIM_DBUS_DAEMON": os.path.join(tmp, "no-such-daemon")})
        check(result.rc == 1 and "could not run" in result.stdout
              and "1 with bad input" in result.stdout,
              "a run that could not be done outranks bad input: " + result.describe()
              + result.stdout)

        # The directory: its .scn files in name order, other files left out.
        write(tmp, "notes.txt", "not a scenario\n")
        result = run(opts, ["--check", tmp], json_output=False)
        results = [line.split()[1].rstrip(":") for line in result.stdout.splitlines()
                   if line.split()[:1] in (["ok"], ["FAILED"], ["ERROR"])]
        summaries = [line for line in result.stdout.splitlines()
                     if line.startswith("host-sim --check:")]
        check(result.rc == 2 and results == [files["bad"], files["met"], files["unmet"]]
              and len(summaries) == 1 and "3 scenario files" in summaries[0],
              f"--check DIR: {results} {summaries} " + result.describe())
        empty = os.path.join(tmp, "empty")
        os.mkdir(empty)
        result = run(opts, ["--check", empty], json_output=False)
        check(result.rc == 2 and "holds no scenario file" in result.stderr,
              "a directory without scenarios: " + result.describe())
    # The shipped scenarios, as a directory.
    result = run(opts, ["--check", opts.examples], json_output=False)
    check(result.rc == 0, "--check tools/scenarios/: " + result.describe() + result.stdout)


# Every operation of the library's interface.
OPERATIONS = FALLIBLE + ["ryn_map_new", "ryn_map_get_boolean", "ryn_map_contains",
                         "ryn_map_set_uint32", "ryn_map_set_boolean", "ryn_map_set_string",
                         "ryn_map_set_double", "ryn_channel_get_id"]


def listed_after(text, marker):
    """The words after marker up to the end of its line."""
    at = text.find(marker)
    return text[at + len(marker):].split("\n")[0].split() if at >= 0 else None


def case_views(opts):
    """--channel, --op and --level only change what is shown."""
    change = scenario(opts, "change.scn")
    result = run(opts, ["--no-defaults", "--channel", "2", change])
    if expect_ok(result):
        shown = calls(result.events)
        check(shown and all(c.get("channel") in (2, None) for c in shown),
              f"--channel 2: only channel 2's calls: {[shape(c) for c in shown]}")
        check(not any(c["op"] in ("ryn_system_new", "ryn_stream_set_limit") for c in shown),
              "--channel 2: the system and the stream limit concern no channel")
        check(len([c for c in shown if c["op"] == "ryn_mode_apply"]) == 1,
              "--channel 2: only channel 2's mode")
        messages = [e["message"] for e in logs(result.events)]
        check("plugin-ryn: connect to notifications from channel 2 for ryn plugin" in messages
              and "plugin-ryn: connect to notifications from channel 1 for ryn plugin"
              not in messages, f"--channel 2: only channel 2's log lines: {messages}")
        check([e["index"] for e in result.events if e["event"] == "step"] == [1],
              "--channel keeps the step markers")

    result = run(opts, ["--no-defaults", "--op", "ryn_channel_set_settings,ryn_mode_apply", change])
    if expect_ok(result):
        ops = {c["op"] for c in calls(result.events)}
        check(ops == {"ryn_channel_set_settings", "ryn_mode_apply"},
              f"--op: only the operations named: {ops}")
        check(logs(result.events), "--op leaves the log lines")

    result = run(opts, ["--no-defaults", "--op", "ryn_map_set_uint32", change])
    if expect_ok(result):
        check({c["op"] for c in calls(result.events)} == {"ryn_map_set_uint32"},
              "--op shows a map-building call it names, without --verbose")

    result = run(opts, ["--no-defaults", "--level", "warning", "--step",
                        "set 2 quenza-strength 25", change])
    if expect_ok(result):
        levels = [(e["level"], e["message"]) for e in logs(result.events)]
        check(levels == [("warning", "Unsupported Quenza strength: '25'")],
              f"--level warning: the warning alone: {levels}")
        check(calls(result.events), "--level leaves the calls")

    # With --json, why a run stopped is an event too (and still on stderr).
    result = run(opts, ["--step", "set 3 enabled true"])
    errors = [e for e in result.events if e["event"] == "error"]
    check(result.rc == 2 and len(errors) == 1 and "channel 3" in errors[0]["message"]
          and "channel 3" in result.stderr, f"--json: the error as an event: {result.events}")

    # An unknown operation: the error lists what is taken, every operation
    # for --op, the fallible ones for 'fail'; a slip gets its nearest name.
    result = run(opts, ["--op", "ryn_channel_set_setings"], json_output=False)
    check(result.rc == 2 and "did you mean 'ryn_channel_set_settings'?" in result.stderr
          and sorted(listed_after(result.stderr, "the operations are:") or [])
          == sorted(OPERATIONS), "--op: the operations it takes: " + result.describe())
    for line in ("fail ryn_channel_reboot 1", "fail ryn_map_new 1"):
        result = run(opts, ["--config", line], json_output=False)
        check(result.rc == 2 and sorted(listed_after(result.stderr, "'fail' takes:") or [])
              == sorted(FALLIBLE), f"{line}: the operations 'fail' takes: " + result.describe())

    for args, needle in ((["--op", "ryn_channel_reboot"], "ryn_channel_reboot"),
                         (["--level", "loud"], "loud"),
                         (["--color=sometimes"], "sometimes"),
                         (["--channel", "-1"], "--channel"),
                         (["--channel", "0"], "--channel"),
                         (["--channel", "3"], "there is no channel 3: the device has 2"),
                         (["--channels", "4", "--channel", "5"], "there is no channel 5"),
                         (["--context", "-1"], "--context")):
        result = run(opts, args, json_output=False)
        check(result.rc == 2 and needle in result.stderr,
              f"{args}: refused naming {needle!r}: " + result.describe())


CHANGES = """channels 2
steps:
set 2 quenza-strength 30
set 2 quenza-strength 30
set 1 frames-per-second 30
set 2 quenza-strength 25
"""


def case_changes(opts):
    """--changes: per destination and channel only what differs from what it
    last received; the start-up shows everything once."""
    with tempfile.TemporaryDirectory() as tmp:
        path = write(tmp, "changes.scn", CHANGES)
        plain = run(opts, ["--no-defaults", path])
        result = run(opts, ["--no-defaults", "--changes", path])
        if not (expect_ok(plain) and expect_ok(result)):
            return
        # The start-up: everything, as without --changes.
        check([entries(c) for c in calls(result.section("start-up"))]
              == [entries(c) for c in calls(plain.section("start-up"))],
              "--changes: the start-up shows every entry")
        first = calls(result.section(1))
        check([(shape(c), entries(c)) for c in first] == [
            (("ryn_channel_set_stream_profile", 2, 2), {"quenza.strength": ("uint32", 4)}),
            (("ryn_channel_set_stream_profile", 2, 0), {"quenza.strength": ("uint32", 4)}),
            (("ryn_channel_set_stream_profile", 2, 1), {"quenza.strength": ("uint32", 4)}),
            (("ryn_channel_set_settings", 2, None), {"quenza.strength": ("uint32", 4)})],
            f"--changes: the first change shows 4 (start-up sent 0): {first}")
        check(all(c.get("changes_only") for c in first), "--changes marks the maps it cut")
        for index, what in ((2, "the same value again"), (3, "the value of the start-up")):
            shown = calls(result.section(index))
            check(shown and all(entries(c) == {} for c in shown),
                  f"--changes: {what} shows no entries: {shown}")

        # A map sent empty (a text the converter does not know) is not "no change".
        empty = calls(result.section(4))
        check(empty and all(entries(c) == {} and c.get("sent_entries") == 0 for c in empty)
              and all(c.get("sent_entries") == 1 for c in calls(result.section(2))),
              f"--changes --json: sent_entries tells an empty map: {empty}")

        text = run(opts, ["--no-defaults", "--changes", path], json_output=False)
        check("ryn_channel_set_settings channel=2 id=258 map#10 {} (no change)" in text.stdout,
              f"--changes: an unchanged map reads (no change): {text.stdout}")
        check("ryn_channel_set_settings channel=2 id=258 map#12 {} (empty)" in text.stdout,
              f"--changes: a map sent empty reads (empty): {text.stdout}")


def case_color(opts):
    change = scenario(opts, "change.scn")
    always = run(opts, ["--no-defaults", "--color=always", change], json_output=False)
    check(always.rc == 0 and "\x1b[" in always.stdout, "--color=always colours")
    check("\x1b[33m[warning]" not in always.stdout and "\x1b[2m[debug]" in always.stdout,
          f"--color=always: debug lines dim: {always.stdout[:400]!r}")
    for args, env in ((["--color=never"], {}), ([], {}), (["--color=auto"], {}),
                      (["--json", "--color=always"], {})):
        result = run(opts, ["--no-defaults"] + args + [change], json_output=False)
        check(result.rc == 0 and "\x1b" not in result.stdout,
              f"{args or 'no --color'}: no colours on a pipe")
    forced = run(opts, ["--no-defaults", "--color=always", change], json_output=False,
                 env={"NO_COLOR": "1"})
    check("\x1b[" in forced.stdout, "--color=always wins over NO_COLOR")


class Terminal:
    """host-sim at a prompt on a pseudo-terminal, as a person types at it."""

    def __init__(self, opts, state_dir, extra_env=None, args=()):
        master, slave = pty.openpty()
        env = dict(os.environ, XDG_STATE_HOME=state_dir, TERM="xterm")
        env.pop("NO_COLOR", None)
        env.update(extra_env or {})
        self.proc = subprocess.Popen(opts.wrapper + [opts.host_sim] + list(args), stdin=slave,
                                     stdout=slave,
                                     stderr=slave, env=env, close_fds=True)
        os.close(slave)
        self.master = master
        self.seen = b""

    def wait_for(self, needle, after=0):
        """Reads until needle shows after position after; returns its end."""
        deadline = time.monotonic() + TIMEOUT_S
        while True:
            at = self.seen.find(needle, after)
            if at >= 0:
                return at + len(needle)
            remaining = deadline - time.monotonic()
            if self.proc.poll() is not None and self.drain():
                continue  # what it wrote before it ended
            if remaining <= 0 or self.proc.poll() is not None:
                fail(f"the terminal never showed {needle!r}; it shows: "
                                f"{self.seen[-600:]!r}")
                return None
            ready, _, _ = select.select([self.master], [], [], min(remaining, 1.0))
            if ready:
                try:
                    self.seen += os.read(self.master, 65536)
                except OSError:
                    pass

    def drain(self):
        """Reads what is there without waiting; whether there was anything."""
        ready, _, _ = select.select([self.master], [], [], 0)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            return False
        self.seen += data
        return bool(data)

    def type(self, keys):
        os.write(self.master, keys)

    def close(self):
        if failures:
            self.proc.kill()  # it waits at the prompt for what was never typed
        try:
            rc = self.proc.wait(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        os.close(self.master)
        return rc


PROMPT = b"host-sim> "
UP, LEFT = b"\x1b[A", b"\x1b[D"


def case_prompt(opts):
    with tempfile.TemporaryDirectory() as state:
        term = Terminal(opts, state)
        at = term.wait_for(PROMPT)
        if at is None:
            term.close()
            return
        # Tab completes the step, the property and one of the texts it accepts:
        # "set 2 quenza-strength 30", which is code 4.
        term.type(b"se\t2 quenza-str\t3\t\r")
        at = term.wait_for(b"ryn_channel_set_settings\x1b[0m channel=2 id=258 map#9 "
                           b"{quenza.strength=u:4}", at)
        # Line editing: a wrong key rubbed out, then a digit put before another.
        if at is not None:
            at = term.wait_for(PROMPT, at)
        if at is not None:
            term.type(b"set 2 quenza-strength 0x\x7f" + LEFT + b"4\r")
            at = term.wait_for(b"{quenza.strength=u:5}", at)
        # Operation names complete too; then the history brings back the
        # second line, which now meets the failure.
        if at is not None:
            at = term.wait_for(PROMPT, at)
        if at is not None:
            term.type(b"fail ryn_channel_set_se\t1\r")
            at = term.wait_for(b"call 1 of ryn_channel_set_settings from now fails", at)
        if at is not None:
            at = term.wait_for(PROMPT, at)
        if at is not None:
            term.type(UP + UP + b"\r")
            at = term.wait_for(b"{quenza.strength=u:5} failed: injected failure of "
                               b"ryn_channel_set_settings", at)
        if at is not None:
            at = term.wait_for(PROMPT, at)
        # A line that is refused does not go into the history.
        if at is not None:
            term.type(b"set 2 quenza-strenght 30\r")
            at = term.wait_for(b"did you mean 'quenza-strength'?", at)
        if at is not None:
            at = term.wait_for(PROMPT, at)
        if at is not None:
            term.type(b"\x04")  # Ctrl-D at an empty line ends
        rc = term.close()
        check(rc == 0, f"Ctrl-D should end host-sim with status 0, not {rc}")
        check(b"\x1b[32mryn_channel_set_settings" in term.seen,
              "on a terminal the calls are coloured")

        path = os.path.join(state, "host-sim", "history")
        if check(os.path.exists(path), "the history is kept in the state directory"):
            with open(path, errors="replace") as f:
                history = f.read()
            check("quenza-strength" in history and "quenza-strenght" not in history,
                  f"the history keeps the lines accepted only: {history!r}")
        # A new session finds the history of the last one, its last accepted
        # line first; NO_COLOR turns the colours off.
        term = Terminal(opts, state, {"NO_COLOR": "1"})
        at = term.wait_for(PROMPT)
        if at is not None:
            term.type(UP + b"\r")
            at = term.wait_for(b"ryn_channel_set_settings channel=2 id=258 map#9 "
                               b"{quenza.strength=u:5}", at)
        if at is not None:
            term.type(b"quit\r")
        rc = term.close()
        check(rc == 0, f"quit should end host-sim with status 0, not {rc}")
        check(b"\x1b[32m" not in term.seen and b"\x1b[1m==" not in term.seen,
              "NO_COLOR: no colours on the terminal")

        # --check never asks for steps, not even at a terminal and for a
        # file without any: such a file has nothing to check, and says so.
        path = write(state, "no-steps.scn", "channels 1\n")
        term = Terminal(opts, state, args=["--check", path])
        at = term.wait_for(b"1 with bad input")
        if at is None:
            term.type(b"\x04")
        rc = term.close()
        check(rc == 2 and PROMPT not in term.seen and b"nothing to check" in term.seen,
              f"--check at a terminal: no prompt, status 2, not {rc}: {term.seen[-300:]!r}")


def case_save(opts):
    """save FILE at the prompt writes the session as a scenario: the device
    as configured, each step, the expect lines typed after it or else what
    it produced; --check replays it and every expectation is met."""
    with tempfile.TemporaryDirectory() as state:
        saved = os.path.join(state, "session.scn")
        term = Terminal(opts, state, {"NO_COLOR": "1"},
                        args=["--config", "channel 2 quenza-strength 20"])
        at = term.wait_for(PROMPT)
        lines = [b"set 2 quenza-strength 30",
                 b"expect ryn_channel_set_settings channel=2 {quenza.strength=u:4}",
                 b"fail ryn_channel_set_settings 1 'encoder busy'",
                 b"set 2 rc-mode cbr",
                 b"save " + saved.encode()]
        for line in lines:
            if at is None:
                break
            term.type(line + b"\r")
            at = term.wait_for(PROMPT, at)
        if at is not None:
            at = term.wait_for(b"the session is saved as " + saved.encode())
        if at is not None:
            term.type(b"quit\r")
        rc = term.close()
        check(rc == 0, f"quit after save: status {rc}: {term.seen[-300:]!r}")
        if not check(os.path.exists(saved), f"save wrote no {saved}: {term.seen[-300:]!r}"):
            return
        with open(saved) as f:
            text = f.read()
        body = text.split("steps:\n", 1)
        check(len(body) == 2 and "channel 2 quenza-strength 20" in body[0]
              and "channels 2" in body[0].splitlines(),
              f"the device as configured comes first: {text!r}")
        steps = [line for line in body[-1].splitlines() if not line.startswith("expect")]
        check(steps == [line.decode() for line in lines[:4] if not line.startswith(b"expect")],
              f"the steps in the order typed: {steps}")
        # The expect line typed stands for its step; the step without one
        # gets what it produced: rc-mode cbr is code 2, the call failed.
        check("set 2 quenza-strength 30\nexpect ryn_channel_set_settings channel=2 "
              "{quenza.strength=u:4}\nfail" in body[-1],
              f"the typed expectation follows its step: {body[-1]!r}")
        check("expect ryn_channel_set_settings channel=2 {rc.mode=u:2} failed: encoder busy"
              in body[-1], f"what the failed step produced: {body[-1]!r}")
        result = run(opts, ["--check", saved], json_output=False)
        check(result.rc == 0 and result.stdout.startswith(f"ok      {saved}: "),
              "--check replays the saved session: " + result.describe() + result.stdout)
        # The same session against another device is not met.
        result = run(opts, ["--check", "--config", "channel 2 quenza-strength 40", saved],
                     json_output=False)
        check(result.rc == 3, "the saved session on another device: " + result.describe())


CASES = {
    "startup": case_startup,
    "change": case_change,
    "flag": case_flag,
    "fault": case_fault,
    "bad-input": case_bad_input,
    "docs": case_docs,
    "examples": case_examples,
    "expectations": case_expectations,
    "views": case_views,
    "stdin": case_stdin,
    "output": case_output,
    "version": case_version,
    "module": case_module,
    "completion": case_completion,
    "doc-commands": case_doc_commands,
    "changes": case_changes,
    "color": case_color,
    "help": case_help,
    "describe": case_describe,
    "describe-lookup": case_describe_lookup,
    "describe-width": case_describe_width,
    "prompt": case_prompt,
    "layering": case_layering,
    "must-not-pass": case_must_not_pass,
    "check-directory": case_check_directory,
    "save": case_save,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host-sim", required=True)
    parser.add_argument("--wrapper", action="append", default=[])
    parser.add_argument("--scenarios", default=os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--docs")
    parser.add_argument("--examples")
    parser.add_argument("--version", help="the project's version")
    parser.add_argument("case", choices=sorted(CASES))
    opts = parser.parse_args()
    return run_case(CASES, opts.case, opts)


if __name__ == "__main__":
    sys.exit(main())
