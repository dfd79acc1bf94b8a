#!/usr/bin/env python3
"""Checks what the booted system's run left (run-inside's results/): the
journal of the boot, the stand-in library's record of every call and the
steps with their answers.

The expected values are the documented ones (docs/, docs/property-map.md):
the host's defaults at start-up ("enabled" true, "quenza-strength" "off"
0, "rc-mode" "vbr" 1, "h264-profile" "high" 2), "quenza-strength" "30"
becomes quenza.strength=u:4, "rc-mode" "cbr"
rc.mode=u:2, "signed-video-enabled" becomes "sign" as the boolean it is,
the host's "max-viewers" 10 the limit global.max.streams.limit.encoded, a
change is applied as the stream profile "default" of the formats 2, 0 and 1
and then as the channel's settings, each channel's start-up mode map holds
"view" = "auto", and channel 1's layout "0,1" becomes "1,2".

    PYTHONPATH=. python3 -m tests.system.check_journal RESULTS-DIR
                                     prints each failure; exit status 1 if any

check(RESULTS-DIR) returns a Checker (tests/common/checks.py) holding each
failure; the caller finishes the run.
"""

import json
import os
import re
import sys

from tests.common.checks import Checker

HOST_UNIT = "ryn-host.service"
FFS_UNIT = "feature-flag-service.service"
APPLYING = ("ryn_channel_set_settings", "ryn_channel_set_stream_profile", "ryn_mode_apply",
            "ryn_stream_set_limit")
PROFILE_FORMATS = [2, 0, 1]
# syslog priorities of GLib's levels as its journal writer sends them
WARNING = "4"


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [line.rstrip("\n") for line in f]


def load(results):
    journal = []
    for line in read_lines(os.path.join(results, "journal.json")):
        if line.strip():
            journal.append(json.loads(line))
    record = [json.loads(line) for line in read_lines(os.path.join(results, "record.jsonl"))
              if line.strip()]
    steps = read_lines(os.path.join(results, "steps"))
    return journal, record, steps


def entries(call):
    """{key: (type, value)} of a recorded call's map."""
    return {e["key"]: (e["type"], e["value"]) for e in call.get("entries", [])}


def segments(chk, steps, record):
    """The record's calls of each host command, by the counts in the answers:
    [(command, calls)], the start-up first as "start-up"."""
    out = []
    last = None
    for line in steps:
        match = re.fullmatch(r"(.*) -> ok (\d+)", line)
        if not match:
            if " -> " in line and not line.startswith("flag "):
                chk.fail(f"the host did not do '{line}'")
            continue
        command, count = match.group(1), int(match.group(2))
        if last is None:
            out.append(("start-up", record[:count]))
        else:
            out.append((command, record[last:count]))
        last = count
    return out


def applied(calls, op=None, channel=None):
    return [c for c in calls if c["op"] in APPLYING and (op is None or c["op"] == op)
            and (channel is None or c.get("channel") == channel)]


def check_change(chk, name, calls, channel, key, typ, value, refused=None):
    """A change forwarded as documented: the stream profile "default" of the
    formats 2, 0 and 1, then the settings, each map holding just key."""
    got = applied(calls)
    want = [("ryn_channel_set_stream_profile", f) for f in PROFILE_FORMATS] \
        + [("ryn_channel_set_settings", None)]
    shape = [(c["op"], c.get("format")) for c in got]
    if shape != want:
        chk.fail(f"{name}: the library got {shape}, not the stream profiles "
             f"of the formats 2, 0, 1 and then the settings")
        return
    for c in got:
        if c.get("channel") != channel or entries(c) != {key: (typ, value)}:
            chk.fail(f"{name}: {c['op']} of channel {c.get('channel')} got "
                 f"{c.get('entries_text')}, not {key}={typ}:{value} on channel {channel}")
        if c["op"] == "ryn_channel_set_stream_profile" and c.get("profile") != "default":
            chk.fail(f"{name}: the stream profile '{c.get('profile')}', not 'default'")
        failed = c.get("failed", False)
        if failed != (refused is not None and c["op"] == "ryn_channel_set_settings"):
            chk.fail(f"{name}: {c['op']} {'failed' if failed else 'succeeded'}")
        if refused and c["op"] == "ryn_channel_set_settings" and c.get("error") != refused:
            chk.fail(f"{name}: the settings failed with {c.get('error')!r}, not {refused!r}")


def check_start_up(chk, calls):
    limits = applied(calls, "ryn_stream_set_limit")
    if [entries(c) for c in limits] != [{"global.max.streams.limit.encoded": ("uint32", 10)}]:
        chk.fail(f"start-up: the stream limit was {[c.get('entries_text') for c in limits]}, "
             "not global.max.streams.limit.encoded=u:10 once")
    # A mode names no channel object: the channels are wired in their order,
    # each with its one mode.
    modes_in_order = applied(calls, "ryn_mode_apply")
    if len(modes_in_order) != 2:
        chk.fail(f"start-up: {len(modes_in_order)} modes were applied, not one per channel")
    for channel in (1, 2):
        profiles = applied(calls, "ryn_channel_set_stream_profile", channel)
        if [c.get("format") for c in profiles] != PROFILE_FORMATS:
            chk.fail(f"start-up: channel {channel}'s stream profiles went to the formats "
                 f"{[c.get('format') for c in profiles]}, not 2, 0, 1")
        settings = applied(calls, "ryn_channel_set_settings", channel)
        modes = modes_in_order[channel - 1:channel]
        if len(settings) != 1 or len(modes) != 1:
            chk.fail(f"start-up: channel {channel} got {len(settings)} settings and "
                 f"{len(modes)} modes, not one each")
            continue
        got = entries(settings[0])
        # rows forwarded on every channel into the settings, with the host's
        # defaults as docs/property-map.md maps them: "enabled" true,
        # "quenza-strength" "off" 0, "rc-mode" "vbr" 1, "h264-profile" "high" 2
        for key, value in (("enabled", ("boolean", True)), ("quenza.strength", ("uint32", 0)),
                           ("rc.mode", ("uint32", 1)), ("h264.profile", ("uint32", 2))):
            if got.get(key) != value:
                chk.fail(f"start-up: channel {channel}'s settings hold {key} as "
                     f"{got.get(key)}, not {value}: {settings[0].get('entries_text')}")
        if "sign" in got:
            chk.fail(f"start-up: channel {channel}'s settings hold 'sign' although the "
                 "flag was false: " + settings[0].get("entries_text", ""))
        for profile in profiles:
            if "sign" in entries(profile):
                chk.fail(f"start-up: channel {channel}'s stream profile holds 'sign' "
                     "although the flag was false")
        mode = entries(modes[0])
        if mode.get("view") != ("string", "auto"):
            chk.fail(f"start-up: channel {channel}'s mode map lacks view=s:auto: "
                 f"{modes[0].get('entries_text')}")
        if channel == 1 and mode.get("layout") != ("string", "1,2"):
            chk.fail(f"start-up: channel 1's mode lacks layout=s:1,2: "
                 f"{modes[0].get('entries_text')}")
        if channel == 1 and "channel" not in mode:
            chk.fail("start-up: channel 1's mode holds a layout but no 'channel'")


def check_steps(chk, segs):
    """The host's changes, in run-inside's order, with the flag as set."""
    expected = [
        ("set 2 quenza-strength 30", (2, "quenza.strength", "uint32", 4)),
        ("set 1 signed-video-enabled true", None),           # flag false: held back
        ("set 1 signed-video-enabled false", (1, "sign", "boolean", False)),  # flag true
        ("fail ryn_channel_set_settings 1 encoder busy", "nothing"),
        ("set 2 rc-mode cbr", (2, "rc.mode", "uint32", 2)),
        # after the feature-flag service's restart: the flag last read is true
        ("set 1 signed-video-enabled true", (1, "sign", "boolean", True)),
        ("set 1 signed-video-enabled false", None),          # the new service's false
        ("set 1 signed-video-enabled true", (1, "sign", "boolean", True)),  # its true
    ]
    changes = [(cmd, calls) for cmd, calls in segs if cmd not in ("start-up", "count", "quit")]
    if [cmd for cmd, _ in changes] != [cmd for cmd, _ in expected]:
        chk.fail(f"the host's commands were {[cmd for cmd, _ in changes]}")
        return
    for i, ((cmd, calls), (_, want)) in enumerate(zip(changes, expected)):
        name = f"step {i + 1} '{cmd}'"
        if want is None or want == "nothing":
            if applied(calls):
                chk.fail(f"{name}: nothing was to reach the library "
                     + ("(the flag was false)" if want is None else "")
                     + f", but it got {[c.get('entries_text') for c in applied(calls)]}")
            continue
        channel, key, typ, value = want
        check_change(chk, name, calls, channel, key, typ, value,
                     refused="encoder busy" if cmd == "set 2 rc-mode cbr" else None)


def trace_entries(journal, host_pids):
    return [e for e in journal if e.get("SYSLOG_IDENTIFIER") == "ryn-trace"
            and e.get("_PID") in host_pids]


def check_trace(chk, journal, record, host_pids):
    """Every call the tracer shows by default (each applying call and each
    failed one) is an entry of its own in the journal, in order, with the
    operation, channel, entries and error the library recorded."""
    shown = [c for c in record if c["op"] in APPLYING or c.get("failed")]
    got = trace_entries(journal, host_pids)
    got.sort(key=lambda e: int(e.get("RYN_TRACE_SEQ", "0")))
    if len(got) != len(shown):
        chk.fail(f"the journal holds {len(got)} tracer entries of the host, "
             f"the library recorded {len(shown)} calls the tracer shows")
    for call, entry in zip(shown, got):
        where = f"tracer entry {entry.get('RYN_TRACE_SEQ')} ({call['op']})"
        if entry.get("RYN_TRACE_OP") != call["op"]:
            chk.fail(f"{where}: the journal has {entry.get('RYN_TRACE_OP')}")
            break
        # The tracer counts every call it hands on, the library every call it
        # gets: the same calls, so the same numbers.
        if entry.get("RYN_TRACE_SEQ") != str(call["seq"]):
            chk.fail(f"{where}: the library counted it as call {call['seq']}")
        if call.get("channel") and entry.get("RYN_TRACE_CHANNEL") != str(call["channel"]):
            chk.fail(f"{where}: channel {entry.get('RYN_TRACE_CHANNEL')}, "
                 f"the library's was {call['channel']}")
        message = entry.get("MESSAGE", "")
        if call.get("map") and call.get("entries_text", "") not in message:
            chk.fail(f"{where}: '{message}' lacks {call.get('entries_text')}")
        if call.get("failed"):
            if entry.get("RYN_TRACE_ERROR") != call.get("error"):
                chk.fail(f"{where}: RYN_TRACE_ERROR {entry.get('RYN_TRACE_ERROR')!r}, "
                     f"the library's {call.get('error')!r}")
            if entry.get("PRIORITY") != WARNING:
                chk.fail(f"{where}: a failed call at priority {entry.get('PRIORITY')}")
    failed = [e for e in got if e.get("RYN_TRACE_OP") == "ryn_channel_set_settings"
              and e.get("RYN_TRACE_ERROR") == "encoder busy"]
    if len(failed) != 1:
        chk.fail(f"the tracer's failed ryn_channel_set_settings 'encoder busy' is in the "
             f"journal {len(failed)} times, not once")


def check_log_lines(chk, journal, host_pids):
    """The plug-in's lines reach the journal through GLib's journal writer:
    from the host's unit, at their own priority."""
    plugin = [e for e in journal if str(e.get("MESSAGE", "")).startswith("plugin-ryn: ")]
    warning = [e for e in plugin
               if e.get("MESSAGE") == "plugin-ryn: Failed to configure channel: encoder busy"]
    if len(warning) != 1:
        chk.fail(f"the plug-in's warning 'plugin-ryn: Failed to configure channel: "
             f"encoder busy' is in the journal {len(warning)} times, not once; its "
             f"lines: {[e.get('MESSAGE') for e in plugin]}")
    for e in plugin:
        if e.get("_SYSTEMD_UNIT") != HOST_UNIT or e.get("_PID") not in host_pids:
            chk.fail(f"the plug-in's line {e.get('MESSAGE')!r} came from "
                 f"{e.get('_SYSTEMD_UNIT')}, pid {e.get('_PID')}")
    for e in warning:
        if e.get("PRIORITY") != WARNING:
            chk.fail(f"the plug-in's warning has priority {e.get('PRIORITY')}, not 4")
    for e in plugin:
        if e.get("PRIORITY") in ("0", "1", "2", "3"):
            chk.fail(f"an unexpected plug-in line of priority {e.get('PRIORITY')}: "
                 f"{e.get('MESSAGE')}")


def host_pids(chk, journal):
    pids = {e.get("_PID") for e in journal if e.get("_SYSTEMD_UNIT") == HOST_UNIT
            and e.get("_COMM", "").startswith("ryn-host")}
    uids = {e.get("_UID") for e in journal if e.get("_PID") in pids}
    if len(pids) != 1:
        chk.fail(f"the host ran as {len(pids)} processes of {HOST_UNIT}, not one")
    if "0" in uids or not uids:
        chk.fail(f"the host ran as the users {sorted(uids)}, not as one unprivileged user")
    started = [e for e in journal if e.get("_PID") in pids and
               e.get("MESSAGE") == "ryn-host-service: the module's entry point returned TRUE"]
    if not started:
        chk.fail("the host did not say that the module's entry point returned TRUE")
    return pids


def check_ffs(chk, journal, results, steps):
    pids = dict(line.split() for line in read_lines(os.path.join(results, "ffs-pids"))
                if len(line.split()) == 2)
    if pids.get("before", "0") == "0" or pids.get("after", "0") == "0" \
            or pids.get("before") == pids.get("after"):
        chk.fail(f"the feature-flag service's main process before and after the restart: "
             f"{pids}")
    for line in steps:
        match = re.fullmatch(r"flag (true|false) -> gets (\d+|\?) (\d+|\?)", line)
        if line.startswith("flag ") and not (match and match.group(2) != "?" and
                                             match.group(3) != "?" and
                                             int(match.group(3)) > int(match.group(2))):
            chk.fail(f"the plug-in did not ask the feature-flag service again: '{line}'")
    if "restart 0" not in steps:
        chk.fail("systemctl restart of the feature-flag service failed")
    owners = {e.get("_PID") for e in journal if e.get("_SYSTEMD_UNIT") == FFS_UNIT}
    if len(owners) < 2 and not any(e.get("UNIT") == FFS_UNIT for e in journal):
        chk.fail("the journal shows no feature-flag service run by systemd")


def check(results):
    """Each difference of the run's results from the expected, in the
    Checker it returns."""
    chk = Checker()
    status = os.path.join(results, "install.status")
    if not os.path.exists(status):
        chk.fail("the run inside left no results")
        return chk
    install = read_lines(status)
    if install != ["0"]:
        tail = "\n".join(read_lines(os.path.join(results, "install.log"))[-15:])
        chk.fail(f"installing the packages failed (apt-get: {install}):\n{tail}")
    packages = " ".join(read_lines(os.path.join(results, "packages")))
    for name in ("plugin-ryn", "plugin-ryn-trace", "plugin-ryn-stand-ins"):
        if not re.search(rf"(^| ){re.escape(name)} \S+ install ok installed", packages):
            chk.fail(f"{name} is not installed: {packages}")
    if chk.failures:
        return chk
    journal, record, steps = load(results)
    pids = host_pids(chk, journal)
    segs = segments(chk, steps, record)
    if segs:
        check_start_up(chk, segs[0][1])
        check_steps(chk, segs)
    else:
        chk.fail(f"the host answered no command: {steps}")
    check_ffs(chk, journal, results, steps)
    check_trace(chk, journal, record, pids)
    check_log_lines(chk, journal, pids)
    return chk


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    return check(sys.argv[1]).finish(sys.argv[1])


if __name__ == "__main__":
    sys.exit(main())
