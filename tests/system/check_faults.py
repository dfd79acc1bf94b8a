#!/usr/bin/env python3
"""Checks the fault stage of the booted system's run (run-inside's
results/faults/) against the documented behaviour:

  ffs-kill      the feature-flag service killed and started again by its
                unit: the host stays active, the next "FeaturesSet" is
                followed, the plug-in logs nothing at warning or above.
  ffs-timeout   "Get" answered after the bus's time-out: the host is blocked
                no longer than GLib's default time-out of 25 s, the flag
                keeps its value (false) and the reply that comes later
                changes nothing; the plug-in logs the two documented lines
                (docs/log-lines.md), "Failed to get feature flag
                'pass_signed_video_default': Timeout was reached" and
                "failed to get value of 'pass_signed_video_default' feature
                flag", once each.
  ffs-slow      "Get" answered after 3 s: the host waits that long, then the
                flag is true and "signed-video-enabled" is forwarded.
  host-kill     the host killed and started again by its unit: the second
                start-up makes the same library calls as the first.
  journald-restart, journald-rate-limit, exit-backlog, file-full
                every call the tracer shows by default is in the trace (the
                journal; for file-full the file, then the journal it turns
                to) or counted in the tracer's own loss report in the same
                stream (the journal field RYN_TRACE_DROPPED; in a file, the
                loss line): "lost without a word" is 0. The host's exit
                after its last entry waits at most the tracer's documented
                second (docs/tracing.md).
  long-run      10,000 changes with every call traced to a file: the file
                holds every call the library counted, in order, before the
                host quits (the tracer's queue is empty again).

In the whole stage: no crash (no "code=dumped", no core), and no plug-in
line at warning or above beyond ffs-timeout's two. The sandbox's exposure
as `systemd-analyze security` rates it in the Debian 11 image is the one
docs/deployment.md gives.

check(RESULTS-DIR, SOURCE-ROOT) returns a FaultChecker whose failures hold
every difference; its rows are the figures of each case.
"""

import json
import os
import re

from tests.system.check_journal import APPLYING, check_change, read_lines
from tests.common.checks import Checker

HOST_UNIT = "ryn-host.service"
# GLib's default D-Bus time-out, which the plug-in's synchronous "Get" uses
# (docs/deployment.md).
GET_TIMEOUT_S = 25.0
# What the host may spend beyond a bound: the VM's emulated CPU, the 10 ms
# of the host's heartbeat.
SLACK_S = 1.5
SLOW_REPLY_S = 3.0
TRACER_CASES = ("journald-restart", "journald-rate-limit", "exit-backlog", "file-full")
TIMEOUT_LINES = [
    "Failed to get feature flag 'pass_signed_video_default': Timeout was reached",
    "failed to get value of 'pass_signed_video_default' feature flag",
]
LONG_RUN_CHANGES = 10000
# A loss line of the tracer in a text file: "N entries dropped: ..." or
# "N entries could not be written/sent: ..."
LOSS_LINE = re.compile(r"\b(\d+) entries (dropped|could not be|lost)")


class FaultChecker(Checker):
    """The failures of the stage and the figures of each case."""

    def __init__(self):
        super().__init__()
        self.rows = {}

    def row(self, case, **figures):
        self.rows.setdefault(case, {}).update(figures)


def load_json_lines(path):
    out = []
    if not os.path.exists(path):
        return out
    for line in read_lines(path):
        if line.strip():
            try:
                out.append(json.loads(line))
            except ValueError:
                out.append({"_text": line})
    return out


def case_steps(steps, case):
    """[(command, answer)] of one case, in order."""
    out = []
    for line in steps:
        prefix = case + ": "
        if not line.startswith(prefix):
            continue
        body = line[len(prefix):]
        command, _, answer = body.partition(" -> ")
        out.append((command, answer))
    return out


def stalls(steps):
    """The host's stalls in seconds, as its "stall" answers give them."""
    out = []
    for command, answer in steps:
        match = re.fullmatch(r"stall (\d+)", answer)
        if command == "stall" and match:
            out.append(int(match.group(1)) / 1e6)
    return out


def command_calls(steps, record, command, nth=0):
    """The calls of the nth "command" of a case, by the counts in the
    answers ("ok N" after each command; every case begins with "count").
    None when the command has no such answer, or the record holds fewer
    calls than its answer counts (a missing record proves nothing)."""
    last, seen = None, 0
    for cmd, answer in steps:
        match = re.fullmatch(r"ok (\d+)", answer)
        if not match:
            continue
        count = int(match.group(1))
        if cmd == command and last is not None:
            if seen == nth:
                return record[last:count] if len(record) >= count else None
            seen += 1
        last = count
    return None


def shown(record):
    return [c for c in record if c["op"] in APPLYING or c.get("failed")]


def plugin_lines(journal, pids):
    """The plug-in's lines: through GLib's journal writer from the host."""
    return [e for e in journal if e.get("_PID") in pids and e.get("_TRANSPORT") == "journal"
            and e.get("SYSLOG_IDENTIFIER") != "ryn-trace"]


def timings(results):
    out = {}
    for line in read_lines(os.path.join(results, "timings")):
        words = line.split()
        if len(words) >= 3 and len(words) % 2 == 1:
            for name, value in zip(words[1::2], words[2::2]):
                out.setdefault(words[0], {})[name] = int(value)
        elif len(words) == 2:
            out[words[0]] = int(words[1])
    return out


def check_stream(chk, case, journal, pids, record, trace_file=None):
    """Every shown call in the trace or counted lost in the same stream."""
    want = {c["seq"]: c for c in shown(record)}
    traced, reported, twice = {}, 0, 0
    for e in journal:
        if e.get("_PID") not in pids or e.get("SYSLOG_IDENTIFIER") != "ryn-trace":
            continue
        if "RYN_TRACE_DROPPED" in e:
            reported += int(e["RYN_TRACE_DROPPED"])
        if "RYN_TRACE_SEQ" in e:
            seq = int(e["RYN_TRACE_SEQ"])
            twice += seq in traced
            traced[seq] = e.get("RYN_TRACE_OP")
    in_file = 0
    for line in load_json_lines(trace_file) if trace_file else []:
        text = line.get("_text")
        if text is not None:
            match = LOSS_LINE.search(text)
            if match:
                reported += int(match.group(1))
            continue
        if isinstance(line.get("dropped"), int):
            reported += line["dropped"]
            continue
        if line.get("event") == "tracer":
            match = LOSS_LINE.search(str(line.get("message", "")))
            if match:
                reported += int(match.group(1))
            continue
        if "seq" in line:
            seq = int(line["seq"])
            twice += seq in traced
            traced[seq] = line.get("op")
            in_file += 1
    wrong = [s for s, op in traced.items() if s not in want or want[s]["op"] != op]
    if wrong:
        chk.fail(f"{case}: the trace shows calls the library did not make as such: "
                 f"seq {wrong[:10]}")
    if twice:
        chk.fail(f"{case}: {twice} calls are in the trace twice")
    got = len([s for s in traced if s in want])
    silent = len(want) - got - reported
    chk.row(case, calls=len(want), traced=got, reported_lost=reported, silent=silent,
            in_file=in_file if trace_file else None)
    if not want:
        chk.fail(f"{case}: the library recorded no call the tracer shows")
    if silent > 0:
        chk.fail(f"{case}: {silent} of {len(want)} calls are neither in the trace "
                 f"({got}) nor in the tracer's loss report ({reported})")
    if silent < 0:
        chk.fail(f"{case}: the tracer reports {reported} calls lost, but only "
                 f"{len(want) - got} of {len(want)} are missing from the trace")


def check(results, source_root, image="bullseye"):
    chk = FaultChecker()
    faults = os.path.join(results, "faults")
    if not os.path.exists(os.path.join(faults, "journal.json")):
        chk.fail("the fault stage left no journal")
        return chk
    journal = load_json_lines(os.path.join(faults, "journal.json"))
    steps = read_lines(os.path.join(faults, "steps"))
    pids = {}
    for line in read_lines(os.path.join(faults, "pids")):
        words = line.split()
        if len(words) == 2 and words[1] != "0":
            pids.setdefault(words[0], set()).add(words[1])
    times = timings(faults)

    def record_of(case, name=None):
        return load_json_lines(os.path.join(faults, f"{name or case}.record.jsonl"))

    for case in ("ffs-kill", "ffs-timeout", "ffs-slow", "host-kill", *TRACER_CASES,
                 "long-run"):
        s = case_steps(steps, case)
        if "start ok" not in [c for c, _ in s]:
            chk.fail(f"{case}: the host did not start: {s[:3]}")
        for command, answer in s:
            if answer in ("(no answer)",) or answer.startswith("error"):
                chk.fail(f"{case}: the host answered '{command}' with '{answer}'")
        if s and stalls(s):
            chk.row(case, stall_s=max(stalls(s)))
        if case not in pids:
            chk.fail(f"{case}: no host process recorded")

    # The feature-flag service killed.
    s = case_steps(steps, "ffs-kill")
    restart = [c for c, _ in s if c.startswith("ffs ")]
    match = re.fullmatch(r"ffs (\d+), now (\d+); host (\S+)", restart[0]) if restart else None
    if not match or match.group(1) == match.group(2) or "0" in match.groups()[:2]:
        chk.fail(f"ffs-kill: the service was not started again by its unit: {restart}")
    elif match.group(3) != "active":
        chk.fail(f"ffs-kill: the host was {match.group(3)} after the service was killed")
    calls = command_calls(s, record_of("ffs-kill"), "set 1 signed-video-enabled true")
    if calls is None:
        chk.fail("ffs-kill: no answer to the change after the service came back, or no "
                 "record of its calls")
    else:
        check_change(chk, "ffs-kill: the change after the new service's 'FeaturesSet' (true)",
                     calls, 1, "sign", "boolean", True)
    chk.row("ffs-kill", did="stayed active; the new service's \"FeaturesSet\" followed")

    # "Get" answered after the time-out.
    s = case_steps(steps, "ffs-timeout")
    rec = record_of("ffs-timeout")
    blocked = stalls(s)[1:2]
    if not blocked:
        chk.fail("ffs-timeout: the host gave no stall after the flag was set")
    elif not GET_TIMEOUT_S - SLACK_S <= blocked[0] <= GET_TIMEOUT_S + SLACK_S:
        chk.fail(f"ffs-timeout: the host was blocked {blocked[0]:.2f} s, not the bus's "
                 f"time-out of {GET_TIMEOUT_S:.0f} s")
    for nth, (command, when) in enumerate((("set 1 signed-video-enabled true", "after the "
                                            "time-out"),
                                           ("set 1 signed-video-enabled false", "after the "
                                            "late reply"))):
        calls = command_calls(s, rec, command)
        if calls is None:
            chk.fail(f"ffs-timeout: no answer to '{command}', or no record of its calls")
        elif [c for c in calls if c["op"] in APPLYING]:
            chk.fail(f"ffs-timeout: '{command}' {when} reached the library although the flag "
                     f"was to stay false: {[c.get('entries_text') for c in calls]}")
    if "late reply sent" not in [c for c, _ in s]:
        chk.fail("ffs-timeout: the late reply was not waited for")
    chk.row("ffs-timeout", did="blocked for the time-out, flag kept false, late reply "
            "changed nothing")

    # "Get" answered after 3 s.
    s = case_steps(steps, "ffs-slow")
    waited = stalls(s)[1:2]
    if not waited or not SLOW_REPLY_S - SLACK_S <= waited[0] <= SLOW_REPLY_S + SLACK_S:
        chk.fail(f"ffs-slow: the host waited {waited} s for a reply of {SLOW_REPLY_S:.0f} s")
    calls = command_calls(s, record_of("ffs-slow"), "set 1 signed-video-enabled true")
    if calls is None:
        chk.fail("ffs-slow: no answer to the change after the slow reply, or no record "
                 "of its calls")
    else:
        check_change(chk, "ffs-slow: the change after the slow reply (true)", calls,
                     1, "sign", "boolean", True)
    chk.row("ffs-slow", did="waited for the reply, then followed it")

    # The host killed.
    first, second = record_of("host-kill", "host-kill.first"), record_of("host-kill")
    if len(pids.get("host-kill", ())) != 2:
        chk.fail(f"host-kill: the host ran as {sorted(pids.get('host-kill', ()))}, not as "
                 "the killed process and the one its unit started again")
    if not first:
        chk.fail("host-kill: no record of the first start-up")
    elif first != second:
        diff = next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                    min(len(first), len(second)))
        chk.fail(f"host-kill: the second start-up made {len(second)} calls, the first "
                 f"{len(first)}; they differ from call {diff} on")
    chk.row("host-kill", did=f"started again by its unit; its start-up made the first's "
            f"{len(first)} calls", calls=len(first))

    # The tracer's stream.
    for case in TRACER_CASES:
        trace = os.path.join(faults, f"{case}.trace.jsonl") if case == "file-full" else None
        check_stream(chk, case, journal, pids.get(case, set()), record_of(case), trace)
        chk.row(case, did="stayed up")
    check_journald_restart(chk, journal, pids.get("journald-restart", set()),
                           case_steps(steps, "journald-restart"))
    backlog = times.get("exit-backlog", {}).get("exit_us")
    bound = exit_wait(source_root)
    if backlog is None:
        chk.fail("exit-backlog: the host's exit was not timed")
    elif bound is None:
        chk.fail("docs/tracing.md gives no bound of the host's wait for the tracer at exit")
    else:
        chk.row("exit-backlog", exit_s=backlog / 1e6)
        if backlog / 1e6 > bound + SLACK_S:
            chk.fail(f"exit-backlog: the host's exit took {backlog / 1e6:.2f} s after its "
                     f"record, beyond the tracer's {bound:.0f} s (docs/tracing.md)")

    # The long run: every call the library counted is in the file or in the
    # tracer's loss lines there, the last one in the file before the host
    # quits (the queue is empty again).
    s = case_steps(steps, "long-run")
    counted = [int(a.split()[1]) for c, a in s if c == "count" and a.startswith("ok ")]
    drained = [re.fullmatch(r"drained (\d+) lines, (\d+) calls, last seq (\d*)", c)
               for c, _ in s]
    drained = [m for m in drained if m]
    if len(counted) < 2 or not drained:
        chk.fail(f"long-run: no count or no drained trace: {s}")
    else:
        calls = int(drained[0].group(2))
        lost = 0
        for note in load_json_lines(os.path.join(faults, "long-run.notes.jsonl")):
            match = LOSS_LINE.search(str(note.get("message", note.get("_text", ""))))
            lost += int(match.group(1)) if match else 0
        total = counted[-1]
        chk.row("long-run", calls=total, traced=calls, reported_lost=lost,
                silent=total - calls - lost, changes=LONG_RUN_CHANGES,
                repeat_s=times.get("long-run", {}).get("repeat_us", 0) / 1e6,
                did="every call in the file or its loss line before the host quit")
        if calls + lost != total:
            chk.fail(f"long-run: the trace file holds {calls} calls and {lost} reported lost "
                     f"while the host ran, the library counted {total} calls")
        # The tracer's queue figures at exit, where it says them
        # (RYN_TRACE_QUEUE_STATS): recorded, the high-water mark among them.
        for note in load_json_lines(os.path.join(faults, "long-run.exit-notes.jsonl")):
            message = str(note.get("message", note.get("_text", "")))
            if "most" in message:
                chk.row("long-run", queue_stats=message)
        if total < LONG_RUN_CHANGES * 4:
            chk.fail(f"long-run: {total} calls for {LONG_RUN_CHANGES} changes")

    # The whole stage: no crash, no plug-in line beyond the documented ones.
    for e in journal:
        message = str(e.get("MESSAGE", ""))
        if "code=dumped" in message or e.get("SYSLOG_IDENTIFIER") == "systemd-coredump" \
                or "COREDUMP_PID" in e:
            chk.fail(f"a crash in the fault stage: {message}")
    cores = " ".join(read_lines(os.path.join(faults, "cores")))
    if cores.strip():
        chk.fail(f"a core was left: {cores}")
    every_host = set().union(*pids.values()) if pids else set()
    timeout_pids = pids.get("ffs-timeout", set())
    loud = [e for e in plugin_lines(journal, every_host) if int(e.get("PRIORITY", "7")) <= 4]
    expected = [e.get("MESSAGE") for e in loud if e.get("_PID") in timeout_pids]
    if expected != TIMEOUT_LINES:
        chk.fail(f"ffs-timeout: the plug-in's lines at warning or above were {expected}, "
                 f"not {TIMEOUT_LINES}")
    others = [f"{e.get('_PID')}: {e.get('MESSAGE')}" for e in loud
              if e.get("_PID") not in timeout_pids]
    if others:
        chk.fail(f"plug-in lines at warning or above in the fault stage: {others}")

    check_security(chk, results, source_root, image)
    chk.row("stage", stage_s=times.get("stage_us", 0) / 1e6)
    # What a case did is said only of a case that held: of one that failed
    # the row says so.
    for case, figures in chk.rows.items():
        if "did" in figures and any(f.startswith(case + ":") for f in chk.failures):
            figures["did"] = "FAILED (see its failures)"
    return chk


def check_journald_restart(chk, journal, pids, steps):
    """journald went down and came back in the middle of the host's stream:
    the journal received some of its tracer entries before journald's
    "Journal stopped" and some after the "Journal started" that follows."""
    received = [int(e["__REALTIME_TIMESTAMP"]) for e in journal
                if e.get("_PID") in pids and "RYN_TRACE_SEQ" in e]
    marks = [(str(e.get("MESSAGE", "")), int(e["__REALTIME_TIMESTAMP"])) for e in journal
             if str(e.get("MESSAGE", "")).startswith(("Journal stopped", "Journal started"))]
    crossed = False
    for (first, stop), (second, start) in zip(marks, marks[1:]):
        if first.startswith("Journal stopped") and second.startswith("Journal started") \
                and any(r < stop for r in received) and any(r > start for r in received):
            crossed = True
    done = [c for c, _ in steps if re.fullmatch(r"restart \d+ after \d+ bursts", c)]
    if not done or not done[0].startswith("restart 0 "):
        chk.fail(f"journald-restart: systemctl restart of journald: {done}")
    if not crossed:
        chk.fail("journald-restart: the journal did not receive the host's entries both "
                 "before journald stopped and after it started again")
    chk.row("journald-restart", bursts=done[0].split()[-2] if done else None)


def exit_wait(source_root):
    """The longest the host waits for the tracer at exit, in seconds, as
    docs/tracing.md gives it: "at most N s in all" (and "up to N s more"
    for the count), or "at most a second"."""
    with open(os.path.join(source_root, "docs", "tracing.md"), encoding="utf-8") as f:
        text = " ".join(f.read().split())
    in_all = re.search(r"at most (\d+) s in all", text)
    if in_all:
        more = re.search(r"up to (\d+) s more", text)
        return int(in_all.group(1)) + (int(more.group(1)) if more else 0)
    if re.search(r"waits at most a second", text):
        return 1
    return None


def check_security(chk, results, source_root, image):
    """The exposure systemd-analyze gives the host's unit in the Debian 11
    image is the one docs/deployment.md states (another release's systemd
    rates it by its own table: there it is recorded only)."""
    text = " ".join(read_lines(os.path.join(results, "security")))
    match = re.search(r"Overall exposure level for ryn-host\.service: ([0-9.]+)", text)
    with open(os.path.join(source_root, "docs", "deployment.md"), encoding="utf-8") as f:
        documented = re.search(r"overall exposure level of ([0-9.]+)", f.read())
    if not match:
        chk.fail(f"systemd-analyze security gave no exposure for {HOST_UNIT}: {text[-300:]}")
        return
    chk.row("security", exposure=match.group(1))
    if image != "bullseye":
        return
    if not documented:
        chk.fail("docs/deployment.md gives no overall exposure level of the host's unit")
    elif documented.group(1) != match.group(1):
        chk.fail(f"systemd-analyze security rates {HOST_UNIT} at {match.group(1)}, "
                 f"docs/deployment.md says {documented.group(1)}")
