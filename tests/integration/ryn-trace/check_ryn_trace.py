#!/usr/bin/env python3
"""Runs programs with libryn-trace.so preloaded in front of the stand-in
video library and checks what the tracer wrote against what happened.

  check_ryn_trace.py --tracer PATH --host-sim PATH --probe PATH --host PATH
                     --module PATH [--readelf PATH] [--wrapper ARG]...
                     --scenarios DIR... CASE

CASE:
  sim-json      host-sim --json --verbose on every scenario: the tracer's JSON
                objects (RYN_TRACE_FORMAT=json, RYN_TRACE_VERBOSE=1) are
                host-sim's call objects, same calls, same order, same entries,
                failures and their messages included; every failure reached
                the plug-in, which logged its message.
  sim-text      host-sim on every scenario: the tracer's default lines are
                host-sim's lines of the calls that apply a map or failed, each
                after a timestamp, the process and thread, and with its
                duration; host-sim prints the same with and without the
                tracer (the tracer makes no call of its own).
  probe-edges   NULL map, no error slot, a full slot, a map and a channel
                never seen created, verbose and not.
  probe-reuse   maps finalised and made again never show old entries.
  probe-threads calls from eight threads at once.
  snapshot      one map changed between the calls that apply it, the writer
                held back by a FIFO nobody reads yet: each line shows the
                entries of its own call.
  destinations  RYN_TRACE=stderr, a file that cannot be opened, a bad format,
                a FIFO without a reader and with one, a stderr pipe whose
                reader has gone, a daemon that reused fd 2.
  options       RYN_TRACE_OPS, RYN_TRACE_TIME, RYN_TRACE_SUMMARY.
  words         a table of the settings' words: the ones taken, and the
                refused ones, each with its note and the default kept.
  command       ryn-trace -- COMMAND: its options as the tracer's settings,
                COMMAND's exit status, usage errors (2) that run nothing.
  completion    ryn-trace's bash completion: options, operation names
                after -e, files after -o, the command after --.
  side-by-side  the filters docs/tracing.md gives, as it gives them: a
                verbose trace and host-sim's output of the same run give
                the same lines.
  unit          ryn-trace --unit UNIT on|off|status against a drop-in
                directory of the test's and a systemctl that records its
                calls.
  missing-op    a libryn.so.1 without ryn_map_set_double: said at start,
                its calls failed, their entries never shown as set.
  text          host text that is not UTF-8: the tracer's JSON lines stay
                valid UTF-8.
  host-state    errno and a pending dlerror () after every call, the first
                of each operation and failed ones included, are what they
                are without the tracer.
  fork          a fork while two threads call: the child traces its own
                calls, nothing of the parent's twice.
  journald      a real systemd-journald of the test's own (private mount and
                network namespace, a queue of 2 datagrams): every entry of a
                burst with failures and a 300 KB entry arrive.
  exports       the tracer defines the 16 operations under the versions the
                plug-in imports, and nothing else.
  local-host    a host that does not link the library and loads the module
                with RTLD_LOCAL, as the device's does: the calls still reach
                the library and the trace.
  journal       the default destination: structured journal entries with
                their own identifier (run in a mount and network namespace of
                its own with a journal socket of the test's; skipped where
                none can be made).
  journal-full  a journal that reads nothing for a while: the calls go on,
                nothing is lost; with a small RYN_TRACE_QUEUE_BYTES entries
                are dropped and the count arrives as an entry of its own.
  journal-large a 300 KB entry through the journal's socket (a memfd).
  journal-stuck a journal that never reads: the host still exits, after a
                bounded wait for the writer, and counts what it did not
                send on the stderr of the start.
  journal-gone  a journal whose socket goes (or refuses) while entries are
                queued and dropped, then comes back: the calls that arrived
                and the counts (RYN_TRACE_DROPPED) add up to the calls made.
  destination-fails  /dev/full and a FIFO whose reader went away, without a
                journal: said when it happens, counted at exit.
  exit-tail     the exit behind a FIFO read slowly (the count in the FIFO)
                and one never read (the count on stderr).
  no-writer     a process that may start no thread (trace-shim refuses it):
                said once, tried once, counted at exit.
  drop-in       the shipped drop-in is the one docs/tracing.md shows, and
                lifts journald's per-unit rate limit.
  fork-setup    a fork while another thread's first call sets the tracer up
                (trace-shim makes it take a second): the child's calls return.
  fork-format   a fork while the writer makes an entry's text (trace-shim
                holds it there): fork () does not wait for it.
  exit-in-handler
                exit () from a SIGTERM handler while the tracer holds its
                lock on that thread: the process ends, and what the trace
                lacks is said on stderr with its exact count.
  file-safety   a trace file is created 0600, never through a symbolic link,
                never as fd 0-2 of a host started with fd 2 closed, and the
                summary never goes into a file the host put under the
                trace's number.
  detach        a daemon that put /dev/null on its stderr, with or without
                calls after: the tracer holds no copy of the stderr pipe.
  privileged    a process with AT_SECURE (trace-shim says so): nothing read
                of the environment, nothing opened or written, every call
                handed on.
  forge         a key, a profile and an error message with a newline, a tab
                and a backslash: each call is one line, the texts escaped.

--wrapper words run before each program (the emulator in a cross build);
the tracer is then preloaded in the emulated process (qemu's -E).
--preload-first libraries are preloaded before the tracer (a sanitizer's
runtime, which must come first).
"""

import argparse
import datetime
import fcntl
import json
import os
import re
import shlex
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import types

TIMEOUT_S = 180
SKIP = 77
# Operations that hand a map to the library: the tracer's default lines.
APPLYING = {"ryn_channel_set_settings", "ryn_channel_set_stream_profile",
            "ryn_mode_apply", "ryn_stream_set_limit"}
# The end of a failed call's text: " failed: MESSAGE", or " failed" alone.
FAILED_RE = re.compile(r" failed(: (.*))?$")
# time, pid/tid, host-sim's text of the call, " = RESULT" for a call that
# succeeded and returns something, the duration in seconds.
TIME_RE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z (\d+)/(\d+) (ryn_\S.*?)"
                     r"(?: = (TRUE|\d+|0x[0-9a-f]+|\(nil\)))? <(\d+\.\d{6})>$")
NOTE_RE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z (\d+)/(\d+) ryn-trace: (.*)$")

from tests.common.checks import check, run_case


class Opts:
    pass


def command(opts, program, args, preload=True, after=()):
    """argv and environment additions that run program with the tracer (and
    the libraries after, preloaded behind it)."""
    argv = list(opts.wrapper)
    env = {}
    if preload:
        libraries = ":".join(opts.preload_first + [opts.tracer] + list(after))
        if opts.wrapper:
            argv += ["-E", "LD_PRELOAD=" + libraries]
        else:
            env["LD_PRELOAD"] = libraries
    return argv + [program] + args, env


def run(opts, program, args, env=None, preload=True, after=(), **popen):
    argv, extra = command(opts, program, args, preload, after)
    full_env = dict(os.environ)
    for name in ("RYN_TRACE", "RYN_TRACE_FORMAT", "RYN_TRACE_VERBOSE", "RYN_TRACE_OPS",
                 "RYN_TRACE_TIME", "RYN_TRACE_SUMMARY", "RYN_TRACE_QUEUE_BYTES", "RYN_TRACE_QUEUE_STATS",
                 "LD_PRELOAD"):
        full_env.pop(name, None)
    full_env.update(extra)
    full_env.update(env or {})
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT_S, env=full_env, **popen)
    proc.argv = argv
    return proc


def own_stderr(opts, proc):
    """The program's stderr. Under the emulator the native helpers that
    host-sim starts (the bus daemon) inherit the guest's LD_PRELOAD, which
    the native loader cannot use and says so: that line is not the
    program's."""
    if not opts.wrapper:
        return proc.stderr
    notice = f"ERROR: ld.so: object '{opts.tracer}' from LD_PRELOAD cannot be preloaded"
    return "".join(line for line in proc.stderr.splitlines(True)
                   if not line.startswith(notice))


def describe(proc):
    return (f"{' '.join(proc.argv)}\n  exit status {proc.returncode}\n"
            f"  stderr: {proc.stderr.strip()[-2000:]}")


def read_trace(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def scenarios(opts):
    found = []
    for directory in opts.scenarios:
        found += sorted(os.path.join(directory, n) for n in os.listdir(directory)
                        if n.endswith(".scn"))
    check(found, f"no scenarios in {opts.scenarios}")
    return found


def parse_lines(lines, what, ordered=True, pid=None):
    """The tracer's call lines as (text, result, pid, tid); each must carry a
    UTC time to the microsecond, never going back in the calls of one
    thread, and a result only when it did not fail."""
    calls = []
    last = {}
    for line in lines:
        if NOTE_RE.match(line):
            continue
        match = TIME_RE.match(line)
        if not check(match, f"{what}: not a call line: {line!r}"):
            continue
        when = datetime.datetime.fromisoformat(match.group(1))
        thread = match.group(3)
        check(not ordered or thread not in last or when >= last[thread],
              f"{what}: time goes back at {line!r}")
        last[thread] = when
        text, result = match.group(4), match.group(5)
        check(result is None or not FAILED_RE.search(text),
              f"{what}: a failed call with a result: {line!r}")
        check(pid is None or int(match.group(2)) == pid, f"{what}: pid of {line!r}")
        calls.append((text, result, int(match.group(2)), int(thread)))
    return calls


def strip_time(lines, what, ordered=True):
    """The call texts of the tracer's lines (see parse_lines)."""
    return [c[0] for c in parse_lines(lines, what, ordered)]


def shown_by_default(text):
    """Whether the tracer shows the call of this text by default: a call
    that applies a map, or any that failed."""
    return text.split(" ", 1)[0] in APPLYING or bool(FAILED_RE.search(text))


def differences(got, wanted):
    """For a failure message: the lines where got and wanted differ, and how
    many each has."""
    return ("\n".join(f"  got    {a!r}\n  wanted {b!r}" for a, b in zip(got, wanted) if a != b)[:3000]
            + f"\n  ({len(got)} lines, {len(wanted)} wanted)")


def read_available(fd):
    """What a non-blocking descriptor holds now, up to its end."""
    data = b""
    while True:
        try:
            chunk = os.read(fd, 1 << 16)
        except BlockingIOError:
            break
        if not chunk:
            break
        data += chunk
    return data


def notes(lines):
    return [m.group(4) for m in map(NOTE_RE.match, lines) if m]


def as_traced(texts):
    """host-sim's call lines as the tracer shows them: a channel's id only
    once the plug-in itself asked for it (ryn_channel_get_id), from then
    on."""
    asked = set()
    out = []
    for text in texts:
        channel = re.search(r" channel=(\d+|\?)", text)
        if text.startswith("ryn_channel_get_id ") and channel:
            asked.add(channel.group(1))
        elif channel and channel.group(1) not in asked:
            text = re.sub(r"( channel=(?:\d+|\?)) id=\d+", r"\1", text, count=1)
        out.append(text)
    return out


def expected_lines(plain):
    """What the tracer shows by default of a run of host-sim without it:
    host-sim's lines of those calls, as traced."""
    host = as_traced([line[3:] for line in plain.stdout.splitlines() if line.startswith("   ryn_")])
    return [text for text in host if shown_by_default(text)]


# ---- host-sim ----

def ids_as_traced(host_calls):
    """host-sim's call objects as the tracer records them: a channel's id is
    null until the plug-in asks for it."""
    asked = set()
    out = []
    for call in host_calls:
        call = dict(call)
        if call["op"] == "ryn_channel_get_id":
            asked.add(call.get("channel"))
        elif "channel_id" in call and call.get("channel") not in asked:
            call["channel_id"] = None
        out.append(call)
    return out


def entry_set(call):
    return [(e["key"], e["type"], e["value"]) for e in call.get("entries", [])]


def compare_calls(host, traced, what):
    """host-sim's call objects against the tracer's, one by one."""
    check(len(host) == len(traced),
          f"{what}: host-sim recorded {len(host)} calls, the tracer {len(traced)}")
    maps = {}
    for i, (h, t) in enumerate(zip(host, traced)):
        where = f"{what}: call {i} ({h['op']})"
        check(t.get("event") == "call" and isinstance(t.get("monotonic_us"), int)
              and re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z$", t.get("time", ""))
              and isinstance(t.get("pid"), int) and isinstance(t.get("tid"), int)
              and isinstance(t.get("duration_ns"), int) and t["duration_ns"] >= 0,
              f"{where}: not a call event with times, pid, tid and duration: {t}")
        if not h.get("failed") and h["op"] in APPLYING:
            check(t.get("result") is True, f"{where}: a successful call's result: {t}")
        check(t.get("seq") == i, f"{where}: the tracer's seq should be {i}: {t.get('seq')}")
        members = ["op", "channel", "channel_id", "profile", "format", "key", "failed", "error"]
        if h["op"] in ("ryn_map_get_boolean", "ryn_map_contains"):
            members.append("result")
        for member in members:
            check(h.get(member) == t.get(member),
                  f"{where}: {member} is {t.get(member)!r}, host-sim has {h.get(member)!r}")
        check(("map" in h) == ("map" in t), f"{where}: map shown on one side only")
        if "map" in h and "map" in t:
            # One map of the library is one map of the trace, and the reverse.
            known = maps.setdefault(h["map"], t["map"])
            check(known == t["map"] and list(maps.values()).count(t["map"]) == 1,
                  f"{where}: map {h['map']} of host-sim is map {t['map']} of the trace, "
                  f"earlier {known}")
            if t.get("entries_partial"):
                # Filled by the library itself (the capabilities): the tracer
                # shows what it saw set, no more.
                check(all(e in entry_set(h) for e in entry_set(t)),
                      f"{where}: entries {entry_set(t)} not among {entry_set(h)}")
            else:
                check(entry_set(h) == entry_set(t),
                      f"{where}: entries {entry_set(t)}, host-sim has {entry_set(h)}")


def case_sim_json(opts):
    for path in scenarios(opts):
        name = os.path.basename(path)
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace.json")
            proc = run(opts, opts.host_sim, ["--json", "--verbose", path],
                       {"RYN_TRACE": trace, "RYN_TRACE_FORMAT": "json",
                        "RYN_TRACE_VERBOSE": "1"})
            if not check(proc.returncode == 0, f"{name}: {describe(proc)}"):
                continue
            events = [json.loads(line) for line in proc.stdout.splitlines()]
            traced = [json.loads(line) for line in read_trace(trace)]
        traced = [t for t in traced if t.get("event") == "call"]

        # The library's own record of every call, the map-building ones
        # included, is the same with the tracer in front of it and without.
        plain = run(opts, opts.host_sim, ["--json", "--verbose", path], preload=False)
        if check(plain.returncode == 0, f"{name}: {describe(plain)}"):
            def library_record(lines):
                return [{k: v for k, v in e.items() if k != "monotonic_us"}
                        for e in map(json.loads, lines) if e["event"] == "call"]
            alone = library_record(plain.stdout.splitlines())
            with_tracer = library_record(proc.stdout.splitlines())
            check(with_tracer == alone,
                  f"{name}: the library recorded {len(with_tracer)} calls with the tracer, "
                  f"{len(alone)} without; the first that differs: "
                  + str(next(((a, b) for a, b in zip(with_tracer, alone) if a != b),
                              "(one is longer)")))
        host = ids_as_traced([e for e in events if e["event"] == "call"])
        check(host, f"{name}: host-sim recorded no call")
        compare_calls(host, traced, name)

        # Each failure came back to the plug-in as a failure with its
        # message: the plug-in logs that message.
        for i, event in enumerate(events):
            if event["event"] == "call" and event.get("failed"):
                logged = [e for e in events[i + 1:] if e["event"] == "log"
                          and e["level"] in ("warning", "critical", "error")]
                check(logged and event["error"] in logged[0]["message"],
                      f"{name}: the plug-in should log {event['error']!r} after "
                      f"{event['op']}, logged {logged[:1]}")


def case_sim_text(opts):
    for path in scenarios(opts):
        name = os.path.basename(path)
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace.txt")
            traced_run = run(opts, opts.host_sim, [path], {"RYN_TRACE": trace})
            plain_run = run(opts, opts.host_sim, [path], preload=False)
            lines = read_trace(trace)
        if not (check(traced_run.returncode == 0, f"{name}: {describe(traced_run)}")
                and check(plain_run.returncode == 0, f"{name}: {describe(plain_run)}")):
            continue

        # The plug-in, its log lines and its calls are the same with the
        # tracer in front of the library.
        kept = traced_run.stdout.splitlines()
        check(kept == plain_run.stdout.splitlines(),
              f"{name}: host-sim's output changed with the tracer:\n" + "\n".join(
                  f"  {a!r} / {b!r}" for a, b in zip(kept, plain_run.stdout.splitlines())
                  if a != b)[:2000])
        check(own_stderr(opts, traced_run) == plain_run.stderr,
              f"{name}: stderr changed with the tracer: {traced_run.stderr!r}")

        # The tracer's lines: host-sim's lines of the calls that apply a map
        # or failed, word for word.
        expected = expected_lines(plain_run)
        check(expected, f"{name}: host-sim shows no applying call")
        calls = parse_lines(lines, name)
        texts = [c[0] for c in calls]
        for text, result, _, _ in calls:
            check(result == (None if FAILED_RE.search(text) else "TRUE"),
                  f"{name}: result {result!r} of {text!r}")
        check(texts == expected,
              f"{name}: the tracer's lines differ from host-sim's:\n"
              + differences(texts, expected))


# ---- the probe ----

MAP1 = 'map#1 {a=u:7, s=s:"x\\"y", b=b:true, d=d:2.500000}'
EDGES_VERBOSE = [
    "ryn_channel_get channel=1",
    "ryn_channel_get_id channel=1 id=257",
    "ryn_map_new map#1 {}",
    "ryn_map_set_uint32 key=a map#1 {a=u:1}",
    'ryn_map_set_string key=s map#1 {a=u:1, s=s:"x\\"y"}',
    'ryn_map_set_boolean key=b map#1 {a=u:1, s=s:"x\\"y", b=b:true}',
    'ryn_map_set_double key=d map#1 {a=u:1, s=s:"x\\"y", b=b:true, d=d:2.500000}',
    "ryn_map_set_uint32 key=a " + MAP1,
    "ryn_channel_set_settings channel=1 id=257 " + MAP1,
    "ryn_map_get_boolean key=b " + MAP1 + " -> true",
    "ryn_map_get_boolean key=none " + MAP1 + " -> true",
    "ryn_map_contains key=zz " + MAP1 + " -> false",
    "ryn_channel_set_stream_profile channel=1 id=257 profile=default format=2 " + MAP1
    + " failed: encoder busy",
    "ryn_channel_set_stream_profile channel=1 id=257 profile=default format=3 " + MAP1
    + " failed",
    "ryn_channel_set_settings channel=1 id=257 " + MAP1 + " failed",
    "ryn_channel_set_settings channel=1 id=257 failed",
    "ryn_map_set_uint32 key=a",
    "ryn_map_get_boolean key=k -> true",
    "ryn_map_set_uint32 key=late map#2 {..., late=u:5}",
    "ryn_mode_new",
    "ryn_mode_apply map#2 {..., late=u:5}",
    "ryn_channel_set_settings channel=? " + MAP1,
    "ryn_channel_get_id channel=? id=258",
    "ryn_channel_set_settings channel=? id=258 " + MAP1,
    "ryn_stream_set_limit " + MAP1,
    "ryn_channel_get channel=0 failed: no such channel 0",
]


def run_probe(opts, what, env):
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.probe, [what], dict(env, RYN_TRACE=trace))
        check(proc.returncode == 0, f"probe {what}: {describe(proc)}")
        return proc, read_trace(trace)


# What a successful call returns, as the tracer shows it: TRUE for the
# fallible calls that return a boolean, the object for those that return one.
EDGES_RESULTS = {"ryn_channel_get": "object", "ryn_mode_new": "object",
                 "ryn_channel_set_settings": "TRUE", "ryn_stream_set_limit": "TRUE",
                 "ryn_mode_apply": "TRUE", "ryn_channel_set_stream_profile": "TRUE"}


def case_probe_edges(opts):
    _, lines = run_probe(opts, "edges", {"RYN_TRACE_VERBOSE": "1"})
    calls = parse_lines(lines, "verbose")
    texts = [c[0] for c in calls]
    for text, result, _, _ in calls:
        op = text.split(" ", 1)[0]
        wanted = None if FAILED_RE.search(text) else EDGES_RESULTS.get(op)
        check((result is None and wanted is None) or result == wanted
              or (wanted == "object" and result and result.startswith("0x")),
              f"verbose: {text!r} returned {result!r}, wanted {wanted!r}")
    check(texts == EDGES_VERBOSE,
          "verbose: the trace differs:\n" + differences(texts, EDGES_VERBOSE))

    # By default: the calls that apply a map, and every failure.
    _, lines = run_probe(opts, "edges", {})
    wanted = [t for t in EDGES_VERBOSE if shown_by_default(t)]
    texts = strip_time(lines, "default")
    check(texts == wanted, "default: the trace differs:\n" + differences(texts, wanted))


# trace-probe reuse's lines: every second map was made past the tracer, so
# only what was set is known.
REUSE_WANTED = [f"ryn_stream_set_limit map#{i + 1} {{{'' if i % 2 == 0 else '..., '}k{i}=u:{i}}}"
                for i in range(200)]


def case_probe_reuse(opts):
    _, lines = run_probe(opts, "reuse", {})
    texts = strip_time(lines, "reuse")
    check(texts == REUSE_WANTED,
          "a map made after another was finalised:\n" + differences(texts, REUSE_WANTED))


def case_probe_threads(opts):
    _, lines = run_probe(opts, "threads", {})
    texts = strip_time(lines, "threads", ordered=False)
    seen = set()
    # The probe never asks for a channel's id: the trace does not either.
    pattern = re.compile(r"^ryn_channel_set_settings channel=(\d+) map#(\d+) "
                         r"\{thread=u:(\d+), round=u:(\d+)\}$")
    maps = set()
    for text in texts:
        match = pattern.match(text)
        if not check(match, f"not one whole settings call: {text!r}"):
            continue
        channel, map_, thread, round_ = (int(g) for g in match.groups())
        check(channel == thread + 1, f"thread {thread}'s map reached channel {channel}: {text!r}")
        check(map_ not in maps, f"map#{map_} shown twice")
        maps.add(map_)
        seen.add((thread, round_))
    check(seen == {(t, r) for t in range(8) for r in range(100)},
          f"{len(seen)} of 800 calls traced")


def case_snapshot(opts):
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        os.set_blocking(reader, True)
        argv, extra = command(opts, opts.probe, ["snapshot"])
        probe = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, RYN_TRACE=fifo, **extra))
        ready = []
        waiter = threading.Thread(target=lambda: ready.append(probe.stdout.readline()),
                                  daemon=True)
        waiter.start()
        waiter.join(TIMEOUT_S)
        # Only now is the FIFO read: its buffer holds a fraction of the
        # 2000 lines, so the writer has waited while the map changed (or
        # not run yet). The probe stays until every line has come, so that
        # the check does not lean on the short wait for the writer at exit.
        chunks = []

        def drain():
            for chunk in iter(lambda: os.read(reader, 1 << 16), b""):
                chunks.append(chunk)
        threading.Thread(target=drain, daemon=True).start()
        for _ in range(TIMEOUT_S * 20):
            if sum(c.count(b"\n") for c in list(chunks)) >= 2000:
                break
            threading.Event().wait(0.05)
        out, err = probe.communicate("\n", timeout=TIMEOUT_S)
        os.close(reader)
    check(ready == ["ready\n"] and probe.returncode == 0,
          f"snapshot: {ready} exit status {probe.returncode}: {err}")
    texts = strip_time(b"".join(chunks).decode("utf-8").splitlines(), "snapshot")
    wanted = [f'ryn_stream_set_limit map#1 {{k=u:{i}, s=s:"v{i}"}}' for i in range(2000)]
    check(texts == wanted,
          "snapshot: a line shows entries of a later call:\n" + differences(texts, wanted))


# ---- destinations ----

NO_JOURNAL = ("the journal is not reachable (/run/systemd/journal/socket: No such file or "
              "directory); nothing is traced (RYN_TRACE=stderr or a file traces there)")


def tracer_lines(stderr):
    return [line for line in stderr.splitlines() if line.startswith("ryn-trace: ")]


# What the tracer says at exit of entries it had to show and could not send
# anywhere (see "Nothing lost without a word" in docs/tracing.md).
def not_sent(n, reason):
    return f"ryn-trace: {n} entries could not be sent: {reason}"


NOT_REACHABLE = "the journal is not reachable"


def without_journal(opts, case):
    """Runs case in a mount namespace whose /run/systemd has no journal, so
    that falling back to the journal reaches nothing, whatever the machine
    runs; skipped where no namespace can be made."""
    if os.environ.get("RYN_TRACE_TEST_NAMESPACE") == "1":
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], check=True)
        case(opts)
        return
    reexec_in_namespace(["--mount"], "mount -t tmpfs tmpfs /run/systemd")


def destinations_inside(opts):
    proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": "stderr"})
    check(proc.returncode == 0, f"stderr: {describe(proc)}")
    lines = [line for line in proc.stderr.splitlines() if TIME_RE.match(line)]
    check(strip_time(lines, "stderr") == REUSE_WANTED and proc.stdout == "",
          f"RYN_TRACE=stderr: {len(lines)} lines on stderr, stdout {proc.stdout[:200]!r}")

    # A file that cannot be opened: one line, then the journal, which is
    # not there: no trace on stderr, and at exit the count of the 200 calls
    # the probe makes.
    with tempfile.TemporaryDirectory() as tmp:
        missing = os.path.join(tmp, "no-such-directory", "trace")
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": missing})
    check(proc.returncode == 0, f"unopenable file: {describe(proc)}")
    check(tracer_lines(own_stderr(opts, proc)) == [
        f"ryn-trace: RYN_TRACE: cannot open {missing} (No such file or directory), and the "
        "journal is not reachable: nothing is traced", not_sent(200, NOT_REACHABLE)]
        and not [line for line in proc.stderr.splitlines() if TIME_RE.match(line)],
        f"a file that cannot be opened: one line: {proc.stderr!r}")

    # The default destination without a journal: one line, no trace on
    # stderr, the count at exit.
    proc = run(opts, opts.probe, ["reuse"], {})
    check(proc.returncode == 0 and tracer_lines(own_stderr(opts, proc)) == [
        "ryn-trace: " + NO_JOURNAL, not_sent(200, NOT_REACHABLE)]
          and not [line for line in proc.stderr.splitlines() if TIME_RE.match(line)],
          f"no journal: one line on stderr and no trace there: {proc.stderr!r}")

    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": trace, "RYN_TRACE_FORMAT": "xml"})
        lines = read_trace(trace)
    check(proc.returncode == 0
          and len(notes(lines)) == 1 and notes(lines)[0].startswith("RYN_TRACE_FORMAT: ")
          and '"xml"' in notes(lines)[0] and "tracing as text" in notes(lines)[0]
          and strip_time(lines, "bad format") == REUSE_WANTED,
          f"an unknown format: a note and text lines: {lines[:2]}")

    # A FIFO without a reader: refused at once, the host goes on.
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": fifo})
        check(proc.returncode == 0 and tracer_lines(own_stderr(opts, proc)) == [
            f"ryn-trace: RYN_TRACE: cannot open {fifo} (a FIFO without a reader), and the "
            "journal is not reachable: nothing is traced", not_sent(200, NOT_REACHABLE)],
            f"a FIFO without a reader: {describe(proc)}")

        # With a reader, the trace goes there (the FIFO's buffer holds it).
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": fifo})
        data = read_available(reader)
        os.close(reader)
        got = data.decode("utf-8").splitlines()
    check(proc.returncode == 0 and strip_time(got, "fifo") == REUSE_WANTED,
          f"a FIFO with a reader: {len(got)} lines, {describe(proc)}")

    # RYN_TRACE=stderr into a pipe whose reader has gone: no SIGPIPE.
    read_end, write_end = os.pipe()
    os.close(read_end)
    argv, extra = command(opts, opts.probe, ["threads"])
    env = dict(os.environ, RYN_TRACE="stderr", **extra)
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=write_end, env=env, timeout=TIMEOUT_S)
    os.close(write_end)
    check(proc.returncode == 0, f"stderr a pipe without a reader: exit status {proc.returncode}")

    # A daemon that closed stderr and opened its data file as fd 2: the
    # file keeps only its data. The tracer copies the stderr of the start
    # at the first call: after calls made before (--call-first) the trace
    # goes there; a daemon that replaced fd 2 before its first call has
    # given that stderr up, and the tracer has none.
    for destination in ("stderr", "journal"):
        for first in ([], ["--call-first"]):
            with tempfile.TemporaryDirectory() as tmp:
                data = os.path.join(tmp, "data")
                proc = run(opts, opts.probe, ["fd2", data] + first, {"RYN_TRACE": destination})
                with open(data, encoding="utf-8", errors="replace") as f:
                    content = f.read()
            what = f"fd 2 reused, RYN_TRACE={destination} {' '.join(first)}"
            check(proc.returncode == 0 and content == "data\n",
                  f"{what}: the data file holds {content[:300]!r}; {describe(proc)}")
            calls = strip_time([line for line in proc.stderr.splitlines()
                                if line.startswith("20")], what)
            if not first:
                check(not calls and tracer_lines(own_stderr(opts, proc)) == [],
                      f"{what}: nothing on the first stderr: {proc.stderr!r}")
            elif destination == "stderr":
                check(len(calls) == 55 and calls[8].endswith(" failed"),
                      f"{what}: {len(calls)} calls on the first stderr")
            else:
                check(not calls and tracer_lines(own_stderr(opts, proc)) == [
                    "ryn-trace: " + NO_JOURNAL, not_sent(55, NOT_REACHABLE)],
                      f"{what}: one line on the first stderr: {proc.stderr!r}")


def case_destinations(opts):
    without_journal(opts, destinations_inside)


# ---- what cannot be sent ----

def destination_fails_inside(opts):
    """A destination that opened and then fails, without a journal to turn
    to: said when it happens, and at exit the count of everything that
    was lost, the summary among it, on the stderr of the start."""
    full = "No space left on device"
    for fmt in ("text", "json"):
        proc = run(opts, opts.probe, ["reuse"],
                   {"RYN_TRACE": "/dev/full", "RYN_TRACE_SUMMARY": "1", "RYN_TRACE_FORMAT": fmt})
        # The probe's 200 calls and the summary: one table in text; in JSON a
        # row for each of the three operations it calls (ryn_map_new,
        # ryn_map_set_uint32, ryn_stream_set_limit) and the total.
        summary_entries = 1 if fmt == "text" else 4
        check(proc.returncode == 0 and tracer_lines(own_stderr(opts, proc)) == [
            f"ryn-trace: writing the trace failed ({full}), and the journal is not reachable: "
            "nothing is traced from here; what is lost is counted at exit",
            not_sent(200 + summary_entries, full)],
            f"/dev/full ({fmt}): {describe(proc)}")

    # A FIFO whose reader goes away while the writer waits for it: what
    # its buffer held is gone with it, everything after is counted.
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
        argv, extra = command(opts, opts.probe, ["snapshot"])
        probe = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True,
                                 env=dict(os.environ, RYN_TRACE=fifo, **extra))
        ready = probe.stdout.readline()
        os.close(reader)
        out, err = probe.communicate("\n", timeout=TIMEOUT_S)
    said = tracer_lines(own_stderr(opts, types.SimpleNamespace(stderr=err)))
    counted = re.fullmatch(r"ryn-trace: (\d+) entries could not be sent: Broken pipe",
                           said[-1] if said else "")
    check(ready == "ready\n" and probe.returncode == 0 and len(said) == 2
          and said[0] == "ryn-trace: writing the trace failed (Broken pipe), and the journal is "
                         "not reachable: nothing is traced from here; what is lost is counted "
                         "at exit"
          and counted and 0 < int(counted.group(1)) <= 2000,
          f"a FIFO whose reader went away: {ready!r} {probe.returncode}: {err!r}")


def case_destination_fails(opts):
    without_journal(opts, destination_fails_inside)


LEFT_AT_EXIT = re.compile(r"(\d+) entries could not be sent: the process exited before they "
                          r"could be sent")
NOT_TAKEN = re.compile(r"ryn-trace: (\d+) entries could not be sent: the destination did not "
                       r"take them before the process exited")


def exit_tail(opts, fmt, reads):
    """trace-probe snapshot's 2000 calls into a FIFO of one page, read at
    about 10 KB/s (reads) or only after the probe has gone: the exit waits a
    bounded while, and every call is either in the FIFO or in the one count
    the tracer gives, in the FIFO itself while the writer still got on,
    else on the stderr of the start."""
    what = f"exit, FIFO {'read slowly' if reads else 'never read'} ({fmt})"
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(reader, fcntl.F_SETPIPE_SZ, 4096)
        os.set_blocking(reader, True)
        exited = threading.Event()
        chunks = []

        def drain():
            while True:
                chunk = os.read(reader, 512)
                if chunk:
                    chunks.append(chunk)
                    if not exited.is_set():
                        exited.wait(0.05)
                elif exited.is_set():
                    return  # every writer has gone
                else:
                    exited.wait(0.05)  # none has opened it yet
        drainer = threading.Thread(target=drain, daemon=True)
        if reads:
            drainer.start()
        env = {"RYN_TRACE": fifo}
        if fmt == "json":
            env["RYN_TRACE_FORMAT"] = "json"
        argv, extra = command(opts, opts.probe, ["snapshot"])
        proc = subprocess.run(argv, input="\n", capture_output=True, text=True,
                              timeout=TIMEOUT_S, env=dict(os.environ, **extra, **env))
        proc.argv = argv
        exited.set()
        if not reads:
            drainer.start()
        drainer.join(TIMEOUT_S)
        os.close(reader)
    check(proc.returncode == 0, f"{what}: {describe(proc)}")
    lines = b"".join(chunks).decode("utf-8").splitlines()
    wanted = [f'ryn_stream_set_limit map#1 {{k=u:{i}, s=s:"v{i}"}}' for i in range(2000)]
    if fmt == "json":
        objects = [json.loads(line) for line in lines]
        calls = [o for o in objects if o.get("event") == "call"]
        check([c.get("entries", [{}])[0].get("value") for c in calls] == list(range(len(calls))),
              f"{what}: the calls that arrived are not the first, in order")
        reports = [(o.get("dropped"), o.get("message", "")) for o in objects
                   if o.get("event") == "tracer"]
        in_stream = [n for n, message in reports if LEFT_AT_EXIT.fullmatch(message)
                     and n == int(LEFT_AT_EXIT.fullmatch(message).group(1))]
        check(len(reports) == len(in_stream), f"{what}: the tracer's events {reports}")
    else:
        texts = strip_time(lines, what)
        calls = texts
        check(texts == wanted[:len(texts)],
              f"{what}: the lines that arrived:\n" + differences(texts, wanted[:len(texts)]))
        said = notes(lines)
        in_stream = [int(m.group(1)) for m in map(LEFT_AT_EXIT.fullmatch, said) if m]
        check(len(said) == len(in_stream), f"{what}: the tracer said {said}")
    on_stderr = [int(m.group(1)) for m in map(NOT_TAKEN.fullmatch,
                                              tracer_lines(own_stderr(opts, proc))) if m]
    check(len(tracer_lines(own_stderr(opts, proc))) == len(on_stderr),
          f"{what}: the tracer's stderr {proc.stderr!r}")
    counted = in_stream + on_stderr
    # Slowly read, the writer got on until the bound and says the rest in
    # the FIFO; never read, it waits for the FIFO, and the exit says it.
    check(len(counted) == 1 and (in_stream if reads else on_stderr)
          and len(calls) + counted[0] == 2000,
          f"{what}: {len(calls)} calls arrived, counted as not sent: {in_stream} in the FIFO, "
          f"{on_stderr} on stderr; 2000 calls were made")


def case_exit_tail(opts):
    for fmt, reads in (("text", True), ("json", True), ("text", False)):
        exit_tail(opts, fmt, reads)


def case_no_writer(opts):
    """A process that may start no thread: the tracer says so once, tries
    no more, waits for no writer at exit, and counts what it did not trace.
    The fixture says each try on stderr: as many with one call as with
    100 (a sanitizer's runtime tries once for a thread of its own at the
    process's first)."""
    refused = "trace-shim: pthread_create refused"
    tries = {}
    for n in (1, 100):
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace")
            proc = run(opts, opts.probe, ["burst", str(n)],
                       {"RYN_TRACE": trace, "TRACE_SHIM_NO_THREAD": "1"}, after=[opts.shim])
            written = os.path.exists(trace)
        tries[n] = own_stderr(opts, proc).splitlines().count(refused)
        said = tracer_lines(own_stderr(opts, proc))
        what = f"no thread, {n} calls"
        check(proc.returncode == 0 and not written, f"{what}: trace written {written}; "
              f"{describe(proc)}")
        # burst N shows its N settings calls and one mode.
        check(len(said) == 2
              and re.fullmatch(r"ryn-trace: the tracer's writer thread could not start \(.*"
                               r"Resource temporarily unavailable\): nothing is traced; the count "
                               r"of what was not is said at exit", said[0])
              and said[1] == f"ryn-trace: {n + 1} entries not traced: the tracer's writer thread "
                             "could not start",
              f"{what}: the tracer said {said}")
    check(1 <= tries[1] <= 2 and tries[100] == tries[1],
          f"no thread: {tries[1]} tries to start a thread with one call, {tries[100]} with 100")

    # Said by the host's threads (the one whose call wanted the writer, the
    # exiting one): a stderr whose reader has gone raises no SIGPIPE.
    read_end, write_end = os.pipe()
    os.close(read_end)
    argv, extra = command(opts, opts.probe, ["burst", "1"], after=[opts.shim])
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=write_end, timeout=TIMEOUT_S,
                          env=dict(os.environ, RYN_TRACE="stderr", TRACE_SHIM_NO_THREAD="quiet",
                                   **extra))
    os.close(write_end)
    check(proc.returncode == 0, f"no thread, stderr without a reader: exit status "
          f"{proc.returncode}")


def case_drop_in(opts):
    """The drop-in the package ships is the one docs/tracing.md shows, and
    it lifts journald's per-unit rate limit for the traced service: an
    interval of 1 s (0 would mean "not set" for a unit) and a burst of
    100000."""
    with open(opts.drop_in, encoding="utf-8") as f:
        shipped = [line for line in f.read().splitlines() if line and not line.startswith("#")]
    with open(opts.tracing_doc, encoding="utf-8") as f:
        shown = re.search(r"```ini\n(\[Service\]\n.*?)```", f.read(), re.S)
    check(shown and shown.group(1).splitlines() == shipped,
          f"the shipped drop-in {shipped} is not the one docs/tracing.md shows")
    check("LogRateLimitIntervalSec=1s" in shipped and "LogRateLimitBurst=100000" in shipped,
          f"the drop-in leaves journald's rate limit as it is: {shipped}")


def journal_gone_inside(opts):
    """The journal goes away while entries are queued and dropped, then
    comes back: its socket removed (sd_journal_sendv then returns 0 as if
    sent), or in its place one nobody reads (refused). Every call of the
    probe's 201 is in the journal or in a count (RYN_TRACE_DROPPED) of the
    entries that say what was dropped or could not be sent."""
    path = "/run/systemd/journal/socket"
    sock = journal_socket(10)
    for how in ("removed", "refusing"):
        if how != "removed":
            sock = journal_socket_again(sock)
        # The journal's queue full before the first entry, and the tracer's
        # queue small: the writer waits in its first send, entries are
        # dropped meanwhile.
        filler = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        filler.setblocking(False)
        try:
            while True:
                filler.sendto(b"MESSAGE=filler\n", path)
        except BlockingIOError:
            pass
        filler.close()
        probe = paused_probe(opts, {"RYN_TRACE_QUEUE_BYTES": "4096"})
        if probe is None:
            return
        # Only once the send has found the socket does it go.
        check(writer_waits(probe.pid), f"{how}: the tracer's writer never waited for the journal")
        os.rename(path, path + ".old")
        if how == "refusing":
            dead = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
            dead.bind(path)
            dead.close()
        # What the journal took before it went, read here to the last
        # datagram, until the writer has given up on all it had.
        old_sock = sock
        old_sock.setblocking(False)
        old = []

        def drain_old():
            while True:
                try:
                    old.append(receive_entry(old_sock))
                except BlockingIOError:
                    return
        quiet = 0
        while quiet < 5:
            count = len(old)
            drain_old()
            quiet = quiet + 1 if len(old) == count else 0
            threading.Event().wait(0.1)
        if os.path.exists(path):
            os.unlink(path)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sock.bind(path)
        back = Receiver(sock)
        out, err = probe.communicate("\n", timeout=TIMEOUT_S)
        drain_old()
        old_sock.close()
        entries = [e for e in old if e.get("MESSAGE") != "filler"] + back.until_end()
        what = f"a journal {how}"
        check(probe.returncode == 0, f"{what}: probe reuse --pause: {probe.returncode}: {err}")
        calls = [e.get("MESSAGE") for e in entries if "RYN_TRACE_OP" in e]
        counted = [(int(e["RYN_TRACE_DROPPED"]), e.get("MESSAGE")) for e in entries
                   if "RYN_TRACE_DROPPED" in e]
        wanted = REUSE_WANTED + ["ryn_stream_set_limit map#201 {last=u:1}"]
        check(any("could not be sent" in m for _, m in counted)
              and len(calls) + sum(n for n, _ in counted) == len(wanted)
              and calls == [c for c in wanted if c in calls] and calls[-1:] == wanted[-1:],
              f"{what}: {len(calls)} calls arrived, counted {counted}: {len(wanted)} were made")
        os.unlink(path + ".old")


def writer_waits(pid):
    """Whether the tracer's writer thread (named ryn-trace) of process pid
    sleeps, sample after sample: with entries to send, it sleeps only in a
    send the destination keeps waiting."""
    asleep = 0
    for _ in range(TIMEOUT_S * 20):
        states = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm", encoding="utf-8") as f:
                    if f.read().strip() != "ryn-trace":
                        continue
                with open(f"/proc/{pid}/task/{tid}/stat", encoding="utf-8") as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
            except FileNotFoundError:
                pass
        asleep = asleep + 1 if states == ["S"] else 0
        if asleep >= 10:
            return True
        threading.Event().wait(0.03)
    return False


def case_journal_gone(opts):
    in_namespace(opts, journal_gone_inside)


# ---- options ----

QUEUE_STATS = re.compile(r"ryn-trace: queue high-water mark: (\d+) entries, (\d+) bytes; "
                         r"waiting at exit: (\d+) entries, (\d+) bytes; dropped: (\d+)$")
DROPPED_NOTE = re.compile(r"ryn-trace: (\d+) entries dropped: the tracer's queue \(\d+ bytes, "
                          r"RYN_TRACE_QUEUE_BYTES\) was full$")


def case_queue_stats(opts):
    """RYN_TRACE_QUEUE_STATS=1: one line at exit with the most entries and
    bytes that waited for the writer, nothing waiting as it ends, and the
    entries dropped, the same count as the lines that said so; without it,
    no such line."""
    path = os.path.join(opts.scenarios[0], "fault.scn")
    for label, env in (("default queue", {}), ("a queue of one byte", {"RYN_TRACE_QUEUE_BYTES": "1"}),
                       ("not asked for", None)):
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace")
            extra = {"RYN_TRACE": trace, "RYN_TRACE_VERBOSE": "1"}
            if env is not None:
                extra.update(env, RYN_TRACE_QUEUE_STATS="1")
            proc = run(opts, opts.host_sim, [path], extra)
            lines = read_trace(trace)
        if not check(proc.returncode == 0, f"queue stats, {label}: {describe(proc)}"):
            continue
        stats = [m for m in map(QUEUE_STATS.search, lines) if m]
        if env is None:
            check(not stats, f"queue stats, {label}: {stats[0].group(0) if stats else ''}")
            continue
        if not check(len(stats) == 1 and QUEUE_STATS.search(lines[-1]),
                     f"queue stats, {label}: one line, the last: {lines[-3:]}"):
            continue
        high_entries, high_bytes, left_entries, left_bytes, dropped = map(int, stats[0].groups())
        calls = len([line for line in lines if re.match(r"^\S+ \d+/\d+ ryn_", line)])
        said = sum(int(m.group(1)) for m in map(DROPPED_NOTE.search, lines) if m)
        check(calls > 0 and high_entries >= 1 and high_bytes > 0,
              f"queue stats, {label}: high-water mark {high_entries} entries, {high_bytes} bytes")
        check((left_entries, left_bytes) == (0, 0),
              f"queue stats, {label}: waiting at exit {left_entries} entries, {left_bytes} bytes")
        check(dropped == said, f"queue stats, {label}: dropped {dropped}, the trace said {said}")
        if env:
            check(dropped > 0, f"queue stats, {label}: nothing dropped from a queue of one byte")
        else:
            check(dropped == 0, f"queue stats, {label}: {dropped} dropped")


def case_options(opts):
    path = os.path.join(opts.scenarios[0], "fault.scn")
    plain = run(opts, opts.host_sim, ["--json", "--verbose", path], preload=False)
    if not check(plain.returncode == 0, f"host-sim: {describe(plain)}"):
        return
    host = [e for e in map(json.loads, plain.stdout.splitlines()) if e["event"] == "call"]
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        wanted_ops = ["ryn_mode_apply", "ryn_channel_get"]
        proc = run(opts, opts.host_sim, [path],
                   {"RYN_TRACE": trace, "RYN_TRACE_OPS": ",".join(wanted_ops) + ",ryn_nothing",
                    "RYN_TRACE_SUMMARY": "1", "RYN_TRACE_TIME": "relative"})
        lines = read_trace(trace)
    check(proc.returncode == 0, f"options: {describe(proc)}")

    # RYN_TRACE_OPS: those operations only, failed or not; a name that is
    # none is said.
    relative = re.compile(r"^\+(\d+\.\d{6}) \d+/\d+ (ryn_\S+) .*<\d+\.\d{6}>$")
    shown = [m.group(2) for m in map(relative.match, lines) if m]
    check(shown == [c["op"] for c in host if c["op"] in wanted_ops],
          f"RYN_TRACE_OPS: shown {shown}")
    check(any("ryn-trace: RYN_TRACE_OPS: no such operation: ryn_nothing" in line
              for line in lines), f"RYN_TRACE_OPS: the unknown name is not said: {lines[:3]}")
    times = [float(m.group(1)) for m in map(relative.match, lines) if m]
    check(times == sorted(times) and times and times[-1] < 600,
          f"RYN_TRACE_TIME=relative: seconds since the start: {times[:5]}")

    # RYN_TRACE_SUMMARY: per operation the calls and failures host-sim saw.
    table = {}
    header = [i for i, line in enumerate(lines) if re.match(r"^ryn-trace: summary of process \d+$", line)]
    if check(len(header) == 1, f"one summary: {lines[-20:]}"):
        check(lines[header[0] + 1].split() == ["operation", "calls", "failed", "total", "s",
                                               "longest", "s"], f"summary header {lines[header[0] + 1]!r}")
        for line in lines[header[0] + 2:]:
            words = line.split()
            check(len(words) == 5 and re.match(r"^\d+\.\d{6}$", words[3])
                  and re.match(r"^\d+\.\d{6}$", words[4]) and float(words[4]) <= float(words[3]),
                  f"summary row {line!r}")
            if len(words) == 5:
                table[words[0]] = (int(words[1]), int(words[2]))
    counts = {}
    for c in host:
        n, f = counts.get(c["op"], (0, 0))
        counts[c["op"]] = (n + 1, f + (1 if c.get("failed") else 0))
    total = (sum(n for n, _ in counts.values()), sum(f for _, f in counts.values()))
    check(table == dict(counts, total=total), f"summary {table}, host-sim counted {counts}")

    # RYN_TRACE_TIME=monotonic: the clock host-sim's monotonic_us counts.
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.host_sim, ["--json", path],
                   {"RYN_TRACE": trace, "RYN_TRACE_TIME": "monotonic"})
        lines = read_trace(trace)
    events = [json.loads(line) for line in proc.stdout.splitlines()]
    first_us = min(e["monotonic_us"] for e in events)
    last_us = max(e["monotonic_us"] for e in events)
    monotonic = re.compile(r"^(\d+\.\d{6}) \d+/\d+ ryn_")
    times = [float(m.group(1)) for m in map(monotonic.match, lines) if m]
    check(times and all(first_us / 1e6 - 1 <= t <= last_us / 1e6 + 1 for t in times),
          f"RYN_TRACE_TIME=monotonic: {times[:3]} outside {first_us / 1e6}..{last_us / 1e6}")


# ---- the settings' words ----

# The library's 16 operations, as docs/tracing.md names them.
ALL_OPS = ["ryn_system_new", "ryn_system_get_caps", "ryn_map_new", "ryn_map_get_boolean",
           "ryn_map_contains", "ryn_map_set_uint32", "ryn_map_set_boolean", "ryn_map_set_string",
           "ryn_map_set_double", "ryn_channel_get", "ryn_channel_get_id",
           "ryn_channel_set_settings", "ryn_channel_set_stream_profile", "ryn_mode_new",
           "ryn_mode_apply", "ryn_stream_set_limit"]
EDGES_DEFAULT = [t for t in EDGES_VERBOSE if shown_by_default(t)]
YES = ["1", "yes", "YES", "true", "True", "on", "ON"]
NO = ["0", "no", "false", "FALSE", "off", "Off"]
NOT_BOOLEAN = ["00", " ", "garbage", "y", "2", "enabled"]


def only(*ops):
    return [t for t in EDGES_VERBOSE if t.split(" ", 1)[0] in ops]


# (settings, the calls shown, a summary wanted, [(variable, words the note
# holds)]): a refused word gets one note naming the variable and keeps the
# default.
WORD_CASES = (
    [({"RYN_TRACE_VERBOSE": w, "RYN_TRACE_SUMMARY": w}, EDGES_VERBOSE, True, []) for w in YES]
    + [({"RYN_TRACE_VERBOSE": w, "RYN_TRACE_SUMMARY": w}, EDGES_DEFAULT, False, []) for w in NO]
    + [({"RYN_TRACE_VERBOSE": w, "RYN_TRACE_SUMMARY": w}, EDGES_DEFAULT, False,
        [("RYN_TRACE_VERBOSE", [w]), ("RYN_TRACE_SUMMARY", [w])]) for w in NOT_BOOLEAN]
    + [
        # An empty value is as unset.
        ({"RYN_TRACE_VERBOSE": "", "RYN_TRACE_OPS": "", "RYN_TRACE_TIME": ""}, EDGES_DEFAULT,
         False, []),
        # Names with blanks around them, a comma at the end.
        ({"RYN_TRACE_OPS": " ryn_map_new , ryn_mode_new,"}, only("ryn_map_new", "ryn_mode_new"),
         False, []),
        # An unknown name: the nearest names and the list; nothing else
        # named, so the default holds instead of a trace of nothing.
        ({"RYN_TRACE_OPS": "ryn_mode_aply"}, EDGES_DEFAULT, False,
         [("RYN_TRACE_OPS", ["ryn_mode_aply", "did you mean ryn_mode_apply?"] + ALL_OPS)]),
        ({"RYN_TRACE_OPS": "ryn_map_nwe,ryn_mode_new"}, only("ryn_mode_new"), False,
         [("RYN_TRACE_OPS", ["ryn_map_nwe", "did you mean ryn_map_new?"] + ALL_OPS)]),
        ({"RYN_TRACE_OPS": "nothing_like_it"}, EDGES_DEFAULT, False,
         [("RYN_TRACE_OPS", ["nothing_like_it"] + ALL_OPS)]),
    ]
    # Lists that name nothing are refused.
    + [({"RYN_TRACE_OPS": w}, EDGES_DEFAULT, False, [("RYN_TRACE_OPS", ALL_OPS)])
       for w in (",", " ", " , ", ",,")]
    + [
        ({"RYN_TRACE_FORMAT": "JSON"}, EDGES_DEFAULT, False,
         [("RYN_TRACE_FORMAT", ["JSON", "text", "json"])]),
        ({"RYN_TRACE_TIME": "utc2"}, EDGES_DEFAULT, False,
         [("RYN_TRACE_TIME", ["utc2", "did you mean utc?"])]),
    ]
)


def case_words(opts):
    for settings, wanted, summary, wanted_notes in WORD_CASES:
        _, lines = run_probe(opts, "edges", settings)
        what = f"{settings}"
        texts = strip_time([line for line in lines if TIME_RE.match(line)], what)
        check(texts == wanted, f"{what}: the calls shown:\n" + differences(texts, wanted))
        said = [n for n in notes(lines) if not n.startswith("summary of process")]
        check(len(said) == len(wanted_notes), f"{what}: notes {said}, wanted {wanted_notes}")
        for variable, words in wanted_notes:
            mine = [n for n in said if n.startswith(variable + ": ")]
            check(len(mine) == 1 and all(w in mine[0] for w in words),
                  f"{what}: the note of {variable} {mine}, wanted one with {words}")
        has_summary = any(re.search(r"ryn-trace: summary of process \d+$", line) for line in lines)
        check(has_summary == summary, f"{what}: a summary {has_summary}, wanted {summary}")

    # A destination neither journal, stderr nor an absolute path: refused
    # with the reason, said on stderr, no file made; the journal instead.
    for word, near in (("stdrr", "stderr"), ("jurnal", "journal"), ("trace.log", None),
                       ("./trace.log", None)):
        with tempfile.TemporaryDirectory() as tmp:
            argv, extra = command(opts, opts.probe, ["edges"])
            env = {k: v for k, v in os.environ.items() if not k.startswith("RYN_TRACE")}
            env.update(extra, RYN_TRACE=word)
            proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=TIMEOUT_S, env=env, cwd=tmp)
            made = os.listdir(tmp)
        said = [line for line in tracer_lines(own_stderr(opts, proc))
                if line.startswith("ryn-trace: RYN_TRACE: ")]
        check(proc.returncode == 0 and made == [] and len(said) == 1
              and f'"{word}"' in said[0] and "absolute path" in said[0]
              and (near is None or f"did you mean {near}?" in said[0]),
              f"RYN_TRACE={word}: files {made}, stderr {proc.stderr!r}")


# ---- the command ----

def run_command(opts, args, cwd=None, env=None, preload=True):
    """ryn-trace ARGS; preload: what the command runs gets the libraries
    that must come before the tracer (a sanitizer's runtime)."""
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith("RYN_TRACE") and k != "LD_PRELOAD"}
    full_env["RYN_TRACE_LIBRARY"] = opts.tracer
    if opts.preload_first and preload:
        full_env["LD_PRELOAD"] = ":".join(opts.preload_first)
    full_env.update(env or {})
    proc = subprocess.run([opts.command] + args, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=TIMEOUT_S, env=full_env, cwd=cwd)
    proc.argv = [opts.command] + args
    return proc


def case_command(opts):
    if opts.wrapper:
        # The command starts a program of the device's architecture itself.
        print("skipped: ryn-trace runs its command without the emulator")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as tmp:
        # The options as the settings: a file relative to the current
        # directory, these operations only, the summary at the end.
        proc = run_command(opts, ["-o", "trace.log", "-e", "ryn_mode_new,ryn_channel_get", "-c",
                                  "--relative", "--", opts.probe, "edges"], cwd=tmp)
        lines = read_trace(os.path.join(tmp, "trace.log"))
        check(proc.returncode == 0, f"ryn-trace -o -e -c: {describe(proc)}")
        relative = re.compile(r"^\+\d+\.\d{6} \d+/\d+ (ryn_.*?)(?: = \S+)? <\d+\.\d{6}>$")
        shown = [m.group(1) for m in map(relative.match, lines) if m]
        wanted = only("ryn_mode_new", "ryn_channel_get")
        check(shown == wanted, "ryn-trace -e: the calls shown\n" + differences(shown, wanted))
        check(any(re.search(r"ryn-trace: summary of process \d+$", line) for line in lines),
              f"ryn-trace -c: no summary in {lines[-5:]}")

        # By default on stderr, every call of the default set, in JSON with
        # --json: the summary as one object per operation and a total.
        proc = run_command(opts, ["--json", "-c", "--", opts.probe, "edges"], cwd=tmp)
        objects = []
        for line in proc.stderr.splitlines():
            try:
                objects.append(json.loads(line))
            except ValueError:
                pass
        calls = [o for o in objects if o.get("event") == "call"]
        check(proc.returncode == 0 and len(calls) == len(EDGES_DEFAULT),
              f"ryn-trace --json: {len(calls)} calls, {describe(proc)}")
        check_json_summary(objects, "ryn-trace --json -c")
        check(os.listdir(tmp) == ["trace.log"], f"files made: {os.listdir(tmp)}")

        # COMMAND's own exit status; the tracer in front of what is preloaded.
        proc = run_command(opts, ["--", "sh", "-c", 'echo "$LD_PRELOAD|$RYN_TRACE"; exit 7'])
        check(proc.returncode == 7, f"exit status {describe(proc)}")
        check(proc.stdout.strip() == ":".join(opts.preload_first + [opts.tracer]) + "|stderr",
              f"the environment of COMMAND: {proc.stdout!r}")
        proc = run_command(opts, ["--journal", "sh", "-c", 'echo "$RYN_TRACE"'])
        check(proc.returncode == 0 and proc.stdout == "journal\n", f"--journal: {describe(proc)}")
        proc = run_command(opts, ["--", os.path.join(tmp, "no-such-program")])
        check(proc.returncode == 127, f"a command that is not there: {describe(proc)}")
        proc = run_command(opts, ["--", "true"], env={"RYN_TRACE_LIBRARY": os.path.join(tmp, "none.so")})
        check(proc.returncode == 125 and "none.so" in proc.stderr,
              f"a tracer that is not there: {describe(proc)}")

        # Usage errors: status 2, the reason, and nothing run.
        marker = os.path.join(tmp, "ran")
        run_it = ["--", "touch", marker]
        for args, words in [
                (["-e", "ryn_mode_aply"], ["did you mean ryn_mode_apply?"] + ALL_OPS),
                (["-e", " , "], ALL_OPS),
                (["-e", ""], ALL_OPS),
                (["-o", "x", "--journal"], ["-o", "--journal"]),
                (["--relative", "--monotonic"], ["--relative", "--monotonic"]),
                (["--no-such-option"], ["--no-such-option"]),
                (["-o", ""], ["-o"]),
        ]:
            proc = run_command(opts, args + run_it, cwd=tmp)
            check(proc.returncode == 2 and all(w in proc.stderr for w in words)
                  and not os.path.exists(marker),
                  f"ryn-trace {args}: wanted status 2 with {words}: {describe(proc)}")
        proc = run_command(opts, [])
        check(proc.returncode == 2 and "COMMAND" in proc.stderr, f"no command: {describe(proc)}")

        # -e takes the names --list-operations prints, the library's 16.
        proc = run_command(opts, ["--list-operations"])
        check(proc.returncode == 0 and proc.stdout.split() == ALL_OPS,
              f"--list-operations: {describe(proc)}")


def case_unit(opts):
    if opts.wrapper:
        print("skipped: ryn-trace is a program of the device's architecture")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as tmp:
        bin_dir = os.path.join(tmp, "bin")
        units = os.path.join(tmp, "system")
        log = os.path.join(tmp, "systemctl.log")
        os.makedirs(bin_dir)
        fake = os.path.join(bin_dir, "systemctl")
        with open(fake, "w") as f:
            f.write(f'#!/bin/sh\necho "$*" >> {log}\n[ "$2" != broken.service ]\n')
        os.chmod(fake, 0o755)
        env = {"PATH": bin_dir + ":" + os.environ["PATH"]}

        def unit(*args):
            # systemctl is not to run with a sanitizer's runtime preloaded.
            return run_command(opts, ["--unit-dir", units, "--unit"] + list(args), env=env,
                               preload=False)

        def calls():
            try:
                with open(log) as f:
                    got = f.read().splitlines()
            except FileNotFoundError:
                got = []
            if os.path.exists(log):
                os.unlink(log)
            return got

        dropin = os.path.join(units, "video-host.service.d", "ryn-trace.conf")
        proc = unit("video-host", "status")
        check(proc.returncode == 3 and "off" in proc.stdout and calls() == [],
              f"status before: {describe(proc)}")

        # on: the shipped drop-in's two lines, what the options add, and the
        # manager reloaded and the service restarted, as systemctl edit and
        # systemctl restart do.
        proc = unit("video-host", "-e", "ryn_mode_apply", "-c", "on")
        check(proc.returncode == 0, f"on: {describe(proc)}")
        check(calls() == ["daemon-reload", "restart video-host.service"], "on: systemctl calls")
        try:
            with open(dropin) as f:
                text = f.read()
            mode = os.stat(dropin).st_mode & 0o777
        except FileNotFoundError:
            text, mode = "", 0
        body = [line for line in text.splitlines() if line and not line.startswith("#")]
        check(body == ["[Service]", f'Environment="LD_PRELOAD={opts.tracer}"',
                       'Environment="RYN_TRACE=journal"', 'Environment="RYN_TRACE_OPS=ryn_mode_apply"',
                       'Environment="RYN_TRACE_SUMMARY=1"', "LogRateLimitIntervalSec=1s",
                       "LogRateLimitBurst=100000"] and mode == 0o644,
              f"the drop-in {oct(mode)}: {text!r}")
        proc = unit("video-host.service", "status")
        check(proc.returncode == 0 and "on" in proc.stdout and "RYN_TRACE_OPS" in proc.stdout,
              f"status when on: {describe(proc)}")

        # A path with a percent sign and a quote, quoted for systemd.
        proc = unit("other", "-o", '/var/log/a"b%c', "on")
        with open(os.path.join(units, "other.service.d", "ryn-trace.conf")) as f:
            check('Environment="RYN_TRACE=/var/log/a\\"b%%c"' in f.read().splitlines(),
                  "a path quoted for systemd")
        calls()

        proc = unit("video-host", "off")
        check(proc.returncode == 0 and not os.path.exists(os.path.dirname(dropin))
              and calls() == ["daemon-reload", "restart video-host.service"],
              f"off: {describe(proc)}")
        proc = unit("video-host", "off")
        check(proc.returncode == 0 and calls() == [], f"off again: {describe(proc)}")

        # A restart that fails is said and fails the command.
        proc = unit("broken", "on")
        check(proc.returncode == 125 and "restart broken.service" in proc.stderr,
              f"a failed restart: {describe(proc)}")
        calls()

        for args in (["../etc", "on"], ["video-host", "enable"], ["video-host"],
                     ["video-host", "on", "off"], ["", "status"], ["video-host", "-e", ",", "on"]):
            proc = unit(*args)
            check(proc.returncode == 2 and calls() == [], f"--unit {args}: {describe(proc)}")
        check(sorted(os.listdir(units)) == ["broken.service.d", "other.service.d"],
              f"drop-ins made: {os.listdir(units)}")


# (the words typed, the last being completed; what must be offered; what
# must not).
COMPLETION_CASES = [
    (["--js"], ["--json"], []),
    (["--uni"], ["--unit", "--unit-dir"], []),
    (["-e", "ryn_mode_"], ["ryn_mode_new", "ryn_mode_apply"], ["ryn_map_new"]),
    (["-e", "ryn_map_new,ryn_channel_set_s"],
     ["ryn_map_new,ryn_channel_set_settings", "ryn_map_new,ryn_channel_set_stream_profile"],
     ["ryn_channel_get"]),
    (["--unit", "video-host", "o"], ["on", "off"], ["status"]),
    (["-o", "@DIR@/tr"], ["@DIR@/trace.log"], []),
    (["-c", "--", "@DIR@/pro"], ["@DIR@/program"], []),
    (["--", "@DIR@/program", "@DIR@/tr"], ["@DIR@/trace.log"], []),
]


def case_completion(opts):
    # The completion asks ryn-trace, a program of the device's architecture.
    if opts.wrapper or shutil.which("bash") is None or not os.path.isfile(
            "/usr/share/bash-completion/bash_completion"):
        print("skipped: no bash with bash-completion, or ryn-trace of another architecture")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as tmp:
        open(os.path.join(tmp, "trace.log"), "w").close()
        program = os.path.join(tmp, "program")
        with open(program, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(program, 0o755)
        for typed, offered, not_offered in COMPLETION_CASES:
            typed = [w.replace("@DIR@", tmp) for w in typed]
            offered = [w.replace("@DIR@", tmp) for w in offered]
            script = (
                "source /usr/share/bash-completion/bash_completion\n"
                f"source {shlex.quote(opts.completion)}\n"
                'COMP_WORDS=(ryn-trace "$@"); COMP_CWORD=$#; COMP_LINE="ryn-trace $*"\n'
                "COMP_POINT=${#COMP_LINE}; COMPREPLY=()\n"
                '_ryn_trace ryn-trace "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" '
                "2>/dev/null\n"
                'printf "%s\\n" "${COMPREPLY[@]}"\n')
            env = dict(os.environ, PATH=os.path.dirname(opts.command) + ":" + os.environ["PATH"])
            proc = subprocess.run(["bash", "-c", script, "bash"] + typed, capture_output=True,
                                  text=True, timeout=TIMEOUT_S, env=env)
            got = proc.stdout.split()
            check(all(w in got for w in offered) and not any(w in got for w in not_offered),
                  f"completing {typed}: offered {got[:10]}, wanted {offered}, not {not_offered}")


def documented_filters(docs):
    """The first sh block under "Side by side with the desk"."""
    with open(docs, encoding="utf-8") as f:
        text = f.read()
    section = text.split("## Side by side with the desk", 1)[1]
    return section.split("```sh\n", 1)[1].split("```", 1)[0]


def case_side_by_side(opts):
    filters = documented_filters(opts.docs)
    # (scenario, whether it has failed calls)
    for name, fails in (("faults.scn", True), ("lifecycle.scn", False)):
        path = [p for p in scenarios(opts) if os.path.basename(p) == name][0]
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "device.log")
            desk = os.path.join(tmp, "desk.txt")
            proc = run(opts, opts.host_sim, [path], {"RYN_TRACE": trace})
            if not check(proc.returncode == 0, f"{name}: {describe(proc)}"):
                continue
            with open(desk, "w") as f:
                f.write(proc.stdout)
            sides = []
            for function, source in (("device_calls", trace), ("desk_calls", desk)):
                filtered = subprocess.run(["sh", "-c", filters + f'\n{function} <"$1"', "sh", source],
                                          capture_output=True, text=True, timeout=TIMEOUT_S)
                check(filtered.returncode == 0, f"{function}: {filtered.stderr}")
                sides.append(filtered.stdout.splitlines())
        device, host = sides
        check(len(device) > 10 and any(" failed" in line for line in device) == fails,
              f"{name}: the device side is {len(device)} lines")
        check(device == host, f"{name}: the two sides differ:\n" + differences(device, host))


def check_json_summary(objects, what):
    """The summary in JSON: one object per operation that was called, with
    its calls, failures, total and longest time, and one total."""
    rows = [o for o in objects if o.get("event") == "summary"]
    calls = [o for o in objects if o.get("event") == "call"]
    if not check(rows, f"{what}: no summary rows"):
        return
    total = [r for r in rows if r.get("operation") is None]
    ops = [r for r in rows if r.get("operation") is not None]
    check(len(total) == 1 and rows[-1] is total[0], f"{what}: one total, last: {rows}")
    for r in rows:
        check(isinstance(r.get("calls"), int) and isinstance(r.get("failed"), int)
              and isinstance(r.get("total_ns"), int) and isinstance(r.get("longest_ns"), int)
              and 0 <= r["longest_ns"] <= r["total_ns"] and r["failed"] <= r["calls"]
              and isinstance(r.get("pid"), int), f"{what}: a summary row {r}")
    names = [r["operation"] for r in ops]
    check(sorted(names) == sorted(set(names)) and set(names) <= set(ALL_OPS),
          f"{what}: operations {names}")
    if total:
        t = total[0]
        check(t["calls"] == sum(r["calls"] for r in ops)
              and t["failed"] == sum(r["failed"] for r in ops)
              and t["failed"] >= len([c for c in calls if c.get("failed")]),
              f"{what}: the total {t}")


# ---- a library that lacks an operation ----

def case_missing_op(opts):
    # The plug-in alone is refused; with the tracer in front it loads, and
    # the trace says why it should not have.
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        bus = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(tmp, "no-bus")}
        alone = run(opts, opts.host, [opts.module],
                    dict(bus, LD_PRELOAD=":".join(opts.preload_first + [opts.incomplete_library])),
                    preload=False)
        # The tracer first: its definitions are the ones the plug-in binds to;
        # the library, already loaded, is the plug-in's libryn.so.1.
        traced = run(opts, opts.host, [opts.module],
                     dict(bus, RYN_TRACE=trace, RYN_TRACE_VERBOSE="1"),
                     after=[opts.incomplete_library])
        lines = read_trace(trace)
    check(alone.returncode != 0 and "ryn_map_set_double" in alone.stderr,
          f"without the tracer the plug-in is refused: {alone.returncode} {alone.stderr!r}")
    check(traced.returncode == 0, f"with the tracer: {describe(traced)}")
    said = notes(lines)
    check(said[:1] == ["the video library has no ryn_map_set_double@RYN_1.876: without the "
                       "tracer the plug-in would have been refused at load; its calls of "
                       "ryn_map_set_double fail here"],
          f"the missing operation is said first: {said[:2]}")
    # Said by the host's thread whose call set the tracer up, with its
    # process and thread as every entry has them.
    calls = parse_lines(lines, "missing")
    said_by = [(int(m.group(2)), int(m.group(3))) for m in map(NOTE_RE.match, lines) if m]
    check(calls and said_by and all(who == calls[0][2:] for who in said_by),
          f"the tracer's lines carry the process and thread of the first call {calls[:1]}: "
          f"{said_by}")
    texts = strip_time(lines, "missing")
    doubles = [t for t in texts if t.startswith("ryn_map_set_double ")]
    check(doubles and all(t.endswith(" failed: ryn-trace: the video library has no "
                                     "ryn_map_set_double@RYN_1.876") for t in doubles),
          f"its calls failed with the reason: {doubles[:2]}")
    check(not any("=d:" in t for t in texts),
          f"no entry of it shown as set: {[t for t in texts if '=d:' in t][:2]}")
    check(any(t.startswith("ryn_channel_set_settings ") for t in texts),
          f"the other calls reach the library: {texts[:5]}")


# ---- text that is not UTF-8 ----

def case_text(opts):
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.probe, ["text"], {"RYN_TRACE": trace, "RYN_TRACE_FORMAT": "json"})
        with open(trace, "rb") as f:
            raw = f.read()
    check(proc.returncode == 0, f"text: {describe(proc)}")
    try:
        objects = [json.loads(line) for line in raw.decode("utf-8").splitlines()]
    except (UnicodeDecodeError, ValueError) as e:
        check(False, f"the tracer's JSON is not valid UTF-8 JSON: {e}: {raw[:300]!r}")
        return
    calls = [o for o in objects if o.get("op") == "ryn_stream_set_limit"]
    check(len(calls) == 1 and calls[0]["entries"][0]["value"] == "caf\u00e9 \\xff\\xfe end\\xc3"
          and calls[0]["error"] == "bad \\xe2\\x82 byte",
          f"bytes that are not UTF-8 show as \\xNN: {calls}")

    # host-sim refuses input that is not UTF-8 (its scenario files and
    # steps are UTF-8 text); its JSON adds texts through the same function.


# ---- the host's errno and dlerror () ----

def case_host_state(opts):
    plain = run(opts, opts.probe, ["host-state"], preload=False)
    if not check(plain.returncode == 0, f"host-state without the tracer: {describe(plain)}"):
        return
    lines = plain.stdout.splitlines()
    # Every operation, then the fallible ones failing (ryn_channel_get_id
    # only of the channel given).
    check(len(lines) == 32 and lines[16] == "failing",
          f"host-state: the probe's calls: {lines}")
    # The fixture shows a fault only where the library itself keeps the
    # dynamic linker's error.
    check(all(line.endswith(" dlerror=kept") for line in lines if line != "failing"),
          f"host-state: the stand-in library itself changes dlerror (): {lines}")
    with tempfile.TemporaryDirectory() as tmp:
        for env in ({"RYN_TRACE": os.path.join(tmp, "trace"), "RYN_TRACE_VERBOSE": "1"},
                    {"RYN_TRACE": "stderr", "RYN_TRACE_FORMAT": "json",
                     "RYN_TRACE_SUMMARY": "1"}):
            traced = run(opts, opts.probe, ["host-state"], env)
            what = f"host-state with {env}"
            check(traced.returncode == 0, f"{what}: {describe(traced)}")
            check(traced.stdout.splitlines() == lines,
                  f"{what}: errno or dlerror () changed by the tracer:\n" + "\n".join(
                      f"  traced {a!r}\n  alone  {b!r}"
                      for a, b in zip(traced.stdout.splitlines(), lines) if a != b))
        check(len(parse_lines(read_trace(os.path.join(tmp, "trace")), "host-state")) == 31,
              "host-state: every call traced")


# ---- fork ----

def case_fork(opts):
    # Neither qemu-user nor ThreadSanitizer can start a thread in the child
    # of a threaded process (qemu aborts in its own code, the sanitizer
    # reports a thread id in use, tracer or not): there the child makes no
    # call, so it needs no writer of its own.
    child_calls = not opts.wrapper and not opts.no_threads_in_fork_child
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.probe, ["fork"] + ([] if child_calls else ["--child-idle"]),
                   {"RYN_TRACE": trace})
        calls = parse_lines(read_trace(trace), "fork")
    check(proc.returncode == 0, f"fork: {describe(proc)}")
    seen = {}
    for text, _, pid, _ in calls:
        m = re.search(r"\{who=u:(\d+), i=u:(\d+)\}", text)
        if check(m, f"fork: {text!r}"):
            key = (int(m.group(1)), int(m.group(2)))
            check(key not in seen, f"fork: shown twice: {text!r}")
            seen[key] = pid
    wanted = ({(w, i) for w in (1, 2, 11, 12) for i in range(100)}
              | {(3, i) for i in range(20)} | {(4, i) for i in range(20)}
              | ({(9, i) for i in range(50)} if child_calls else set()))
    check(set(seen) == wanted, f"fork: {len(seen)} of {len(wanted)} calls, missing "
          f"{sorted(wanted - set(seen))[:5]}")
    parent = {pid for (who, _), pid in seen.items() if who != 9}
    child = {pid for (who, _), pid in seen.items() if who == 9}
    check(len(parent) == 1 and len(child) == (1 if child_calls else 0) and parent != child,
          f"fork: the parent's pid {parent}, the child's {child}")


# ---- what the tracer exports ----

# The library's 16 operations: ryn_stream_set_limit under RYN_6.6, the
# others under RYN_1.876.
OPERATIONS = {
    "ryn_system_new": "RYN_1.876", "ryn_system_get_caps": "RYN_1.876",
    "ryn_map_new": "RYN_1.876", "ryn_map_get_boolean": "RYN_1.876",
    "ryn_map_contains": "RYN_1.876", "ryn_map_set_uint32": "RYN_1.876",
    "ryn_map_set_boolean": "RYN_1.876", "ryn_map_set_string": "RYN_1.876",
    "ryn_map_set_double": "RYN_1.876", "ryn_channel_get": "RYN_1.876",
    "ryn_channel_get_id": "RYN_1.876", "ryn_channel_set_settings": "RYN_1.876",
    "ryn_channel_set_stream_profile": "RYN_1.876", "ryn_mode_new": "RYN_1.876",
    "ryn_mode_apply": "RYN_1.876", "ryn_stream_set_limit": "RYN_6.6",
}


def case_exports(opts):
    proc = subprocess.run([opts.readelf, "--dyn-syms", "--wide", opts.tracer],
                          capture_output=True, text=True, check=True)
    defined = {}
    for line in proc.stdout.splitlines():
        words = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if (len(words) < 8 or not words[0].rstrip(":").isdigit() or words[6] == "UND"
                or words[4] == "LOCAL"):
            continue
        if words[3] == "OBJECT" and words[6] == "ABS":
            continue  # a version's own definition
        name, _, version = words[7].partition("@@")
        defined[name] = version
    check(defined == OPERATIONS, f"the tracer exports {sorted(defined.items())}")

    # What it needs where it is loaded: GLib, json-glib, libsystemd and the
    # C library, no C++ runtime (a sanitizer's runtime aside), and nothing
    # of the C library newer than Debian 11's 2.31.
    proc = subprocess.run([opts.readelf, "--dynamic", "--wide", opts.tracer],
                          capture_output=True, text=True, check=True)
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", proc.stdout))
    needed = {n for n in needed if not re.match(r"^lib(a|ub|t)san\.so", n)}
    check(needed == {"libc.so.6", "libglib-2.0.so.0", "libgobject-2.0.so.0",
                     "libjson-glib-1.0.so.0", "libsystemd.so.0"},
          f"the tracer needs {sorted(needed)}")
    proc = subprocess.run([opts.readelf, "--dyn-syms", "--wide", opts.tracer],
                          capture_output=True, text=True, check=True)
    versions = set(re.findall(r"@GLIBC_2\.(\d+)(?:\.\d+)?", proc.stdout))
    newest = max((int(v) for v in versions), default=0)
    check(newest <= 31, f"the tracer needs GLIBC_2.{newest}")


# ---- a host like the device's ----

def case_local_host(opts):
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        # No bus: the plug-in warns and goes on without the feature flag.
        proc = run(opts, opts.host, [opts.module],
                   {"RYN_TRACE": trace,
                    "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(tmp, "no-bus")})
        texts = strip_time(read_trace(trace), "local host")
    check(proc.returncode == 0, f"local host: {describe(proc)}")
    check("has no" not in proc.stderr, f"local host: an operation was not found: {proc.stderr!r}")
    # Start-up of both channels (stream profiles for formats 2, 0, 1, the
    # settings, the mode), then the change of channel 2's "h264-profile".
    ops = [(t.split(" ")[0], re.search(r" channel=(\d+)", t)) for t in texts]
    shape = [(op, int(m.group(1)) if m else None) for op, m in ops]
    start_up = [("ryn_stream_set_limit", None)]
    for channel in (1, 2):
        start_up += [("ryn_channel_set_stream_profile", channel)] * 3
        start_up += [("ryn_channel_set_settings", channel), ("ryn_mode_apply", None)]
    change = [("ryn_channel_set_stream_profile", 2)] * 3 + [("ryn_channel_set_settings", 2)]
    check(shape == start_up + change, f"local host: calls traced {shape}")
    check(texts and "h264.profile=u:1}" in texts[-1],
          f"local host: the change reached the library: {texts[-1:]}")


# ---- the journal ----

def parse_journal_datagram(data):
    """The journal's native protocol: KEY=VALUE lines, or KEY, a newline, a
    64-bit little-endian length, the value and a newline."""
    fields = {}
    i = 0
    while i < len(data):
        newline = data.index(b"\n", i)
        line = data[i:newline]
        if b"=" in line:
            key, value = line.split(b"=", 1)
            i = newline + 1
        else:
            key = line
            (length,) = struct.unpack("<Q", data[newline + 1:newline + 9])
            value = data[newline + 9:newline + 9 + length]
            i = newline + 9 + length + 1
        fields[key.decode()] = value.decode()
    return fields


def receive_entry(receiver):
    """One entry from the socket: the datagram itself, or, for an entry too
    large for one, the memfd passed with it."""
    data, ancillary, _, _ = receiver.recvmsg(1 << 20, socket.CMSG_SPACE(4 * 4))
    for level, kind, payload in ancillary:
        if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
            fd = struct.unpack("i", payload[:4])[0]
            with os.fdopen(fd, "rb") as f:
                f.seek(0)
                data = f.read()
    return parse_journal_datagram(data)


def journal_socket(queue_length):
    """In a mount and network namespace of our own: a socket where the
    journal's would be, its queue queue_length datagrams long."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], check=True)
    os.makedirs("/run/systemd/journal")
    with open("/proc/sys/net/unix/max_dgram_qlen", "w") as f:
        f.write(str(queue_length))
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind("/run/systemd/journal/socket")
    return receiver


class Receiver:
    """Reads the socket on a thread of its own."""

    def __init__(self, receiver):
        self.entries = []
        self.receiver = receiver
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            entry = receive_entry(self.receiver)
            self.entries.append(entry)

    def until_end(self):
        """Every datagram has arrived once a last one of ours has."""
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sender.sendto(b"MESSAGE=end\n", "/run/systemd/journal/socket")
        for _ in range(TIMEOUT_S * 20):
            if self.entries and self.entries[-1].get("MESSAGE") == "end":
                break
            threading.Event().wait(0.05)
        got = [r for r in self.entries if r.get("MESSAGE") != "end"]
        self.entries = []
        return got


def journal_inside(opts):
    receiver = Receiver(journal_socket(512))
    path = os.path.join(opts.scenarios[0], "fault.scn")
    for fmt in ("text", "json"):
        env = {"RYN_TRACE_FORMAT": fmt} if fmt == "json" else {}
        traced = run(opts, opts.host_sim, [path], env)
        plain = run(opts, opts.host_sim, [path], preload=False)
        entries = receiver.until_end()
        what = f"journal ({fmt})"
        check(traced.returncode == 0, f"{what}: {describe(traced)}")
        check(own_stderr(opts, traced) == plain.stderr,
              f"{what}: the tracer wrote to stderr: {traced.stderr!r}")
        expected = expected_lines(plain)
        check(expected, f"{what}: host-sim shows no applying call")
        check(len(entries) == len(expected),
              f"{what}: {len(entries)} entries for {len(expected)} calls")
        for entry, text in zip(entries, expected):
            failed = FAILED_RE.search(text)
            check(entry.get("SYSLOG_IDENTIFIER") == "ryn-trace",
                  f"{what}: identifier {entry.get('SYSLOG_IDENTIFIER')!r}")
            check(entry.get("PRIORITY") == ("4" if failed else "6"),
                  f"{what}: priority {entry.get('PRIORITY')!r} for {text!r}")
            check(entry.get("RYN_TRACE_OP") == text.split(" ", 1)[0],
                  f"{what}: RYN_TRACE_OP {entry.get('RYN_TRACE_OP')!r} for {text!r}")
            check(entry.get("TID", "").isdigit() and entry.get("RYN_TRACE_DURATION_NS", "").isdigit()
                  and entry.get("RYN_TRACE_REALTIME_US", "").isdigit()
                  and entry.get("RYN_TRACE_RESULT") == (None if failed else "TRUE"),
                  f"{what}: thread, duration, time and result of {text!r}: {entry}")
            channel = re.search(r" channel=(\d+)( id=(\d+))?", text)
            if channel:
                check(entry.get("RYN_TRACE_CHANNEL") == channel.group(1)
                      and entry.get("RYN_TRACE_CHANNEL_ID") == channel.group(3),
                      f"{what}: channel fields of {text!r}: {entry}")
            if failed and failed.group(2):
                check(entry.get("RYN_TRACE_ERROR") == failed.group(2),
                      f"{what}: RYN_TRACE_ERROR of {text!r}: {entry.get('RYN_TRACE_ERROR')!r}")
            if fmt == "text":
                check(entry.get("MESSAGE") == text,
                      f"{what}: MESSAGE {entry.get('MESSAGE')!r}, host-sim shows {text!r}")
            else:
                message = json.loads(entry.get("MESSAGE", "{}"))
                check(message.get("event") == "call"
                      and message.get("op") == text.split(" ", 1)[0],
                      f"{what}: MESSAGE is not the call's JSON object: {entry.get('MESSAGE')!r}")

    # The summary in JSON: an entry per operation, its object as the
    # message and the operation as a field, and one for the total.
    traced = run(opts, opts.host_sim, [path], {"RYN_TRACE_FORMAT": "json", "RYN_TRACE_SUMMARY": "1"})
    entries = receiver.until_end()
    check(traced.returncode == 0, f"journal (json summary): {describe(traced)}")
    objects = [json.loads(e.get("MESSAGE", "{}")) for e in entries]
    check_json_summary(objects, "journal (json summary)")
    for entry, message in zip(entries, objects):
        if message.get("event") == "summary":
            check(entry.get("RYN_TRACE_OP") == message.get("operation")
                  and entry.get("PRIORITY") == "6",
                  f"journal (json summary): the fields of {entry}")


def paused_probe(opts, env):
    """trace-probe reuse --pause: returns the process once it says it has
    made its 200 calls; a tracer that waited for the journal would never
    get there."""
    argv, extra = command(opts, opts.probe, ["reuse", "--pause"])
    probe = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=dict(os.environ, **extra, **env))
    ready = []
    reader = threading.Thread(target=lambda: ready.append(probe.stdout.readline()), daemon=True)
    reader.start()
    reader.join(TIMEOUT_S / 2)
    if not check(ready == ["ready\n"], f"the probe blocked with the journal's queue full: {ready}"):
        probe.kill()
        probe.wait()
        return None
    return probe


def journal_full_inside(opts):
    """Nobody reads the journal's socket for a while: the host's calls go on
    and nothing is lost; with a queue of the tracer's too small to wait in,
    entries are dropped, and the count arrives in an entry of its own while
    the host still runs."""
    sock = journal_socket(10)
    wanted = REUSE_WANTED + ["ryn_stream_set_limit map#201 {last=u:1}"]
    probe = paused_probe(opts, {})
    if probe is None:
        return
    receiver = Receiver(sock)
    out, err = probe.communicate("\n", timeout=TIMEOUT_S)
    check(probe.returncode == 0, f"probe reuse --pause: {probe.returncode}: {err}")
    entries = receiver.until_end()
    check([e.get("MESSAGE") for e in entries] == wanted
          and not any("RYN_TRACE_DROPPED" in e for e in entries),
          f"a journal slow to read: {len(entries)} of {len(wanted)} entries, in order")

    sock = journal_socket_again(sock)
    probe = paused_probe(opts, {"RYN_TRACE_QUEUE_BYTES": "4096"})
    if probe is None:
        return
    receiver = Receiver(sock)
    dropped = None
    for _ in range(100):
        dropped = [e for e in receiver.entries if "RYN_TRACE_DROPPED" in e]
        if dropped:
            break
        threading.Event().wait(0.05)
    check(dropped and dropped[0].get("PRIORITY") == "4"
          and dropped[0].get("MESSAGE", "").startswith(f"{dropped[0].get('RYN_TRACE_DROPPED')} "
                                                      "entries dropped: the tracer's queue "
                                                      "(4096 bytes"),
          f"the drop is said while the host runs: {dropped}")
    out, err = probe.communicate("\n", timeout=TIMEOUT_S)
    check(probe.returncode == 0, f"probe reuse --pause: {probe.returncode}: {err}")
    entries = receiver.until_end()
    calls = [e.get("MESSAGE") for e in entries if "RYN_TRACE_OP" in e]
    n_dropped = sum(int(e["RYN_TRACE_DROPPED"]) for e in entries if "RYN_TRACE_DROPPED" in e)
    check(0 < n_dropped and len(calls) + n_dropped == len(wanted)
          and all(c in wanted for c in calls) and calls[-1] == wanted[-1],
          f"every call is sent or counted: {len(calls)} sent, {n_dropped} dropped")


def journal_never_read_inside(opts):
    """A journal that never reads: the host's exit waits for the writer a
    bounded while only, the host ends as it would without the tracer, and
    what the journal did not take is counted on the stderr of the start:
    with what the socket holds, the 200 calls of the probe."""
    sock = journal_socket(10)
    proc = run(opts, opts.probe, ["reuse"], {})
    sock.setblocking(False)
    arrived = []
    while True:
        try:
            arrived.append(receive_entry(sock))
        except BlockingIOError:
            break
    sock.close()
    said = tracer_lines(own_stderr(opts, proc))
    counts = [int(m.group(1)) for m in
              (re.fullmatch(r"ryn-trace: (\d+) entries could not be sent: the destination did "
                            r"not take them before the process exited", line) for line in said)
              if m]
    calls = [e for e in arrived if "RYN_TRACE_OP" in e]
    check(proc.returncode == 0 and len(said) == 1 and len(counts) == 1
          and len(calls) == len(arrived) and counts[0] + len(calls) == 200,
          f"a journal that never reads: {len(calls)} entries arrived, the tracer said {said}; "
          f"{describe(proc)}")


def journal_socket_again(sock):
    sock.close()
    os.unlink("/run/systemd/journal/socket")
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind("/run/systemd/journal/socket")
    return receiver


def journal_large_inside(opts):
    receiver = Receiver(journal_socket(10))
    proc = run(opts, opts.probe, ["burst", "20"], {})
    entries = receiver.until_end()
    check(proc.returncode == 0, f"burst: {describe(proc)}")
    large = [e for e in entries if e.get("RYN_TRACE_OP") == "ryn_mode_apply"]
    check(len(large) == 1 and len(large[0].get("MESSAGE", "")) > 300 * 1024
          and large[0]["MESSAGE"].startswith('ryn_mode_apply map#21 {layout=s:"1920x1080+0+0,'),
          f"the 300 KB entry: {[len(e.get('MESSAGE', '')) for e in large]}")
    check(len([e for e in entries if e.get("RYN_TRACE_OP") == "ryn_channel_set_settings"]) == 20,
          f"the calls before it: {len(entries)} entries")


def reexec_in_namespace(flags, try_command):
    """Runs this script again in namespaces of its own (the journal socket
    is a fixed path); skipped where none can be made."""
    unshare = ["unshare"] + flags
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    probe = subprocess.run(unshare + ["sh", "-c", try_command], capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no namespace for a journal socket of our own: {probe.stderr.strip()}")
        sys.exit(SKIP)
    proc = subprocess.run(unshare + [sys.executable] + sys.argv,
                          env=dict(os.environ, RYN_TRACE_TEST_NAMESPACE="1"),
                          capture_output=True, text=True, timeout=TIMEOUT_S * 3)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    sys.exit(proc.returncode)


def in_namespace(opts, inner):
    if os.environ.get("RYN_TRACE_TEST_NAMESPACE") == "1":
        inner(opts)
        return
    reexec_in_namespace(["--mount", "--net"], "mount -t tmpfs tmpfs /run/systemd && "
                        "echo 10 > /proc/sys/net/unix/max_dgram_qlen")


def case_journal(opts):
    in_namespace(opts, journal_inside)


def case_journal_full(opts):
    in_namespace(opts, journal_full_inside)


def case_journal_stuck(opts):
    in_namespace(opts, journal_never_read_inside)


def case_journal_large(opts):
    in_namespace(opts, journal_large_inside)


# ---- a real journald ----

JOURNALD = "/lib/systemd/systemd-journald"


def journald_inside(opts):
    for path in ("/run/systemd", "/run/log", "/var/log/journal"):
        if os.path.isdir(path):
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", path], check=True)
    # A queue of two datagrams: the tracer's writer must wait for journald.
    with open("/proc/sys/net/unix/max_dgram_qlen", "w") as f:
        f.write("2")
    journald = subprocess.Popen([JOURNALD], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
    try:
        for _ in range(200):
            if os.path.exists("/run/systemd/journal/socket"):
                break
            threading.Event().wait(0.05)
        check(os.path.exists("/run/systemd/journal/socket"), "journald made no socket")
        n = 400
        proc = run(opts, opts.probe, ["burst", str(n)],
                   {"RYN_TRACE_SUMMARY": "1",
                    "RYN_TRACE_QUEUE_BYTES": os.environ.get("RYN_TRACE_TEST_QUEUE_BYTES", "")})
        check(proc.returncode == 0, f"burst: {describe(proc)}")
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sender.sendto(b"MESSAGE=end of burst\nSYSLOG_IDENTIFIER=ryn-trace-test\n",
                      "/run/systemd/journal/socket")
        entries = []
        for _ in range(TIMEOUT_S * 4):
            read = subprocess.run(["journalctl", "--no-pager", "-o", "json", "--output-fields="
                                   "MESSAGE,SYSLOG_IDENTIFIER,RYN_TRACE_OP,RYN_TRACE_SEQ,"
                                   "RYN_TRACE_ERROR,RYN_TRACE_DROPPED,PRIORITY,_PID",
                                   "SYSLOG_IDENTIFIER=ryn-trace", "+",
                                   "SYSLOG_IDENTIFIER=ryn-trace-test"],
                                  capture_output=True, text=True)
            entries = [json.loads(line) for line in read.stdout.splitlines()]
            if any(e.get("MESSAGE") == "end of burst" for e in entries):
                break
            threading.Event().wait(0.25)
        trace = [e for e in entries if e.get("SYSLOG_IDENTIFIER") == "ryn-trace"]
        settings = [e for e in trace if e.get("RYN_TRACE_OP") == "ryn_channel_set_settings"]
        failed = [e for e in settings if e.get("PRIORITY") == "4"]
        wanted_failed = [f"refused {i}" for i in range(n) if i % 7 == 3]
        print(f"journald: {len(settings)} of {n} calls and {len(failed)} failures arrived")
        check(len(settings) == n, f"journald: {len(settings)} of {n} calls arrived")
        # Each call of the burst once: its own map, in the order made.
        numbers = [int(m.group(1)) if m else None for m in
                   (re.search(r" \{i=u:(\d+)\}", str(e.get("MESSAGE", ""))) for e in settings)]
        check(numbers == list(range(n)),
              f"journald: the calls' maps arrived as {numbers[:10]}..., not i=0..{n - 1} in order")
        check([e.get("RYN_TRACE_ERROR") for e in failed] == wanted_failed,
              f"journald: {len(failed)} of {len(wanted_failed)} failed calls arrived")
        check(not any("RYN_TRACE_DROPPED" in e for e in trace), "journald: entries dropped")
        # journalctl shows a field it thinks too large as null without --all:
        # the 300 KB entry is counted, its message not read.
        large = [e for e in trace if e.get("RYN_TRACE_OP") == "ryn_mode_apply"]
        check(len(large) == 1, f"journald: the 300 KB entry: {len(large)}")
        check(any(str(e.get("MESSAGE", "")).startswith("ryn-trace: summary of process")
                  for e in trace), "journald: the summary")
    finally:
        journald.terminate()
        try:
            journald.wait(10)
        except subprocess.TimeoutExpired:
            journald.kill()
            journald.wait()


def case_journald(opts):
    if not os.path.exists(JOURNALD):
        print(f"skipped: no {JOURNALD}")
        sys.exit(SKIP)
    if os.environ.get("RYN_TRACE_TEST_NAMESPACE") == "1":
        journald_inside(opts)
        return
    reexec_in_namespace(["--mount", "--net"], "mount -t tmpfs tmpfs /run/systemd && "
                        "mount -t tmpfs tmpfs /run/log && "
                        "echo 2 > /proc/sys/net/unix/max_dgram_qlen")


# ---- the host's moments, made certain by trace-shim ----

def run_shimmed(opts, args, env=None, **popen):
    return run(opts, opts.probe, args, env, after=[opts.shim], **popen)


# quiet_calls (0, 1) of trace-probe, as the tracer shows it.
ONE_QUIET_CALL = "ryn_channel_set_settings channel=1 map#1 {who=u:0, i=u:0}"


def case_fork_setup(opts):
    proc = run_shimmed(opts, ["fork-setup"])
    check(proc.returncode == 0, f"a fork during the set-up: {describe(proc)}")


def case_fork_format(opts):
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run_shimmed(opts, ["fork-format"], {"RYN_TRACE": trace})
        lines = read_trace(trace)
    check(proc.returncode == 0, f"a fork while the writer formats: {describe(proc)}")
    check(strip_time(lines, "fork-format") == [ONE_QUIET_CALL],
          f"the entry being formatted at the fork arrives once: {lines}")


LOST_AT_EXIT_RE = re.compile(r"^ryn-trace: (\d+) entries could not be sent: the process exited "
                             r"while one of its threads was inside the tracer")


def case_exit_in_handler(opts):
    """2000 calls into a FIFO that is read only after the process has gone:
    the writer waits with most of them queued when exit () comes."""
    n = 2000
    env = {}
    if "TSAN_OPTIONS" in os.environ or any("tsan" in p for p in opts.preload_first):
        # exit () in a handler is what is under test, not the sanitizer's
        # objection to it.
        env["TSAN_OPTIONS"] = os.environ.get("TSAN_OPTIONS", "") + ":report_signal_unsafe=0"
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "fifo")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            proc = run_shimmed(opts, ["exit-in-handler", str(n)], dict(env, RYN_TRACE=fifo))
        except subprocess.TimeoutExpired:
            os.close(reader)
            check(False, f"exit () in a signal handler: still running after {TIMEOUT_S} s")
            return
        data = read_available(reader)
        os.close(reader)
    check(proc.returncode == 0, f"exit () in a signal handler: {describe(proc)}")
    calls = strip_time(data.decode("utf-8").splitlines(), "exit-in-handler")
    said = [int(m.group(1)) for m in map(LOST_AT_EXIT_RE.match, own_stderr(opts, proc).splitlines())
            if m]
    check(len(said) == 1 and said[0] > 0 and len(calls) + said[0] == n,
          f"every call in the trace or counted: {len(calls)} traced, lost said as {said}; "
          f"stderr {proc.stderr[-500:]!r}")


def file_safety_inside(opts):
    with tempfile.TemporaryDirectory() as tmp:
        # Created for the user alone, whatever the umask lets through.
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": trace},
                   preexec_fn=lambda: os.umask(0))
        mode = os.stat(trace).st_mode & 0o777 if os.path.exists(trace) else None
        check(proc.returncode == 0 and mode == 0o600,
              f"a new trace file: mode {mode and oct(mode)}; {describe(proc)}")

        # A link planted where the trace goes: refused, its target untouched.
        target = os.path.join(tmp, "target")
        with open(target, "w") as f:
            f.write("mine\n")
        link = os.path.join(tmp, "link")
        os.symlink(target, link)
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": link})
        with open(target) as f:
            content = f.read()
        check(proc.returncode == 0 and content == "mine\n" and tracer_lines(own_stderr(opts, proc)) == [
            f"ryn-trace: RYN_TRACE: cannot open {link} (a symbolic link, which the tracer does "
            "not follow), and the journal is not reachable: nothing is traced",
            not_sent(200, NOT_REACHABLE)],
            f"a symbolic link: the target holds {content[:200]!r}; {describe(proc)}")

        # A host started with fd 2 closed: the trace file is not its stderr.
        trace = os.path.join(tmp, "trace-stdio")
        proc = run(opts, opts.probe, ["stdio-closed", trace], {"RYN_TRACE": trace},
                   preexec_fn=lambda: os.close(2))
        lines = read_trace(trace)
        check(proc.returncode == 0 and strip_time(lines, "stdio-closed") == [ONE_QUIET_CALL],
              f"fd 2 closed at start: exit status {proc.returncode} (5: the trace became "
              f"fd 2), the trace holds {lines[:3]}")

        # The host closed the trace's descriptor and put a file of its own
        # under that number: the summary at exit does not go there.
        trace = os.path.join(tmp, "trace-reused")
        data = os.path.join(tmp, "data")
        proc = run(opts, opts.probe, ["reuse-trace-fd", trace, data],
                   {"RYN_TRACE": trace, "RYN_TRACE_SUMMARY": "1"})
        with open(data, encoding="utf-8", errors="replace") as f:
            content = f.read()
        check(proc.returncode == 0 and content == "data\n",
              f"the trace's number reused: the host's file holds {content[:300]!r}; "
              f"{describe(proc)}")


def case_file_safety(opts):
    without_journal(opts, file_safety_inside)


def case_detach(opts):
    for destination in ("stderr", "journal"):
        for after in ([], ["--call"]):
            what = f"detached, RYN_TRACE={destination} {' '.join(after)}"
            said_r, said_w = os.pipe()
            argv, extra = command(opts, opts.probe, ["detach", str(said_w)] + after)
            probe = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, pass_fds=(said_w,),
                                     env=dict(os.environ, RYN_TRACE=destination, **extra))
            os.close(said_w)
            said = []
            reader = threading.Thread(target=lambda: said.append(os.read(said_r, 64)), daemon=True)
            reader.start()
            reader.join(TIMEOUT_S / 2)
            os.close(said_r)
            held = None
            if check(said == [b"detached\n"], f"{what}: the probe said {said}"):
                # Every writer of the stderr pipe has closed it: the read
                # ends at once.
                os.set_blocking(probe.stderr.fileno(), False)
                try:
                    held = os.read(probe.stderr.fileno(), 4096) != b""
                except BlockingIOError:
                    held = True
            probe.stdin.write(b"\n")
            probe.stdin.close()
            probe.wait(TIMEOUT_S)
            check(held is False and probe.returncode == 0,
                  f"{what}: the stderr pipe {'is still held open' if held else 'is closed'}, "
                  f"exit status {probe.returncode}")


def case_privileged(opts):
    secure = {"TRACE_SHIM_SECURE": "1", "RYN_TRACE_SUMMARY": "1", "RYN_TRACE_VERBOSE": "1"}
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run_shimmed(opts, ["edges"], dict(secure, RYN_TRACE=trace))
        check(proc.returncode == 0 and not os.path.exists(trace)
              and tracer_lines(own_stderr(opts, proc)) == [],
              f"AT_SECURE, RYN_TRACE a file: nothing made or said; {describe(proc)}")
        proc = run_shimmed(opts, ["edges"], dict(secure, RYN_TRACE="stderr"))
        check(proc.returncode == 0 and not [line for line in proc.stderr.splitlines()
                                            if TIME_RE.match(line) or "ryn-trace" in line],
              f"AT_SECURE, RYN_TRACE=stderr: nothing on stderr; {describe(proc)}")
        # The shim alone changes nothing: without AT_SECURE the calls are traced.
        proc = run_shimmed(opts, ["reuse"], {"RYN_TRACE": trace})
        check(proc.returncode == 0 and strip_time(read_trace(trace), "not secure") == REUSE_WANTED,
              f"without AT_SECURE: {describe(proc)}")


FORGED_KEY = "k\\nryn_mode_apply map#9 {}"
FORGE_WANTED = [
    f"ryn_map_set_uint32 key={FORGED_KEY} map#1 {{{FORGED_KEY}=u:1}}",
    "ryn_channel_set_stream_profile channel=1 profile=main\\tx\\\\y\\nryn_mode_apply format=2 "
    f"map#1 {{{FORGED_KEY}=u:1}} failed: busy\\nryn_mode_apply map#9 {{forged=u:1}} = TRUE "
    "<0.000001>",
]


def case_forge(opts):
    before = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.probe, ["forge"],
                   {"RYN_TRACE": trace,
                    "RYN_TRACE_OPS": "ryn_map_set_uint32,ryn_channel_set_stream_profile"})
        lines = read_trace(trace)
    after = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    check(proc.returncode == 0, f"forge: {describe(proc)}")
    # Each line starts with the call's time in UTC: within the run.
    times = [datetime.datetime.fromisoformat(m.group(1)) for m in map(TIME_RE.match, lines) if m]
    slack = datetime.timedelta(seconds=1)
    check(times and all(before - slack <= t <= after + slack for t in times),
          f"forge: the times {times} are not UTC within the run ({before} to {after})")
    texts = strip_time(lines, "forge")
    check(len(lines) == len(FORGE_WANTED) and texts == FORGE_WANTED,
          "forge: one line per call, the texts escaped:\n" + differences(texts, FORGE_WANTED)
          + f"\n  lines: {lines}")


CASES = {
    "sim-json": case_sim_json,
    "sim-text": case_sim_text,
    "probe-edges": case_probe_edges,
    "probe-reuse": case_probe_reuse,
    "probe-threads": case_probe_threads,
    "snapshot": case_snapshot,
    "destinations": case_destinations,
    "options": case_options,
    "words": case_words,
    "command": case_command,
    "unit": case_unit,
    "completion": case_completion,
    "side-by-side": case_side_by_side,
    "queue-stats": case_queue_stats,
    "missing-op": case_missing_op,
    "text": case_text,
    "host-state": case_host_state,
    "fork": case_fork,
    "journal": case_journal,
    "journal-full": case_journal_full,
    "journal-stuck": case_journal_stuck,
    "journal-large": case_journal_large,
    "journal-gone": case_journal_gone,
    "destination-fails": case_destination_fails,
    "exit-tail": case_exit_tail,
    "no-writer": case_no_writer,
    "drop-in": case_drop_in,
    "journald": case_journald,
    "local-host": case_local_host,
    "exports": case_exports,
    "fork-setup": case_fork_setup,
    "fork-format": case_fork_format,
    "exit-in-handler": case_exit_in_handler,
    "file-safety": case_file_safety,
    "detach": case_detach,
    "privileged": case_privileged,
    "forge": case_forge,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tracer", required=True)
    parser.add_argument("--host-sim", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--shim", required=True)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--wrapper", action="append", default=[])
    parser.add_argument("--preload-first", action="append", default=[])
    parser.add_argument("--scenarios", action="append", default=[])
    parser.add_argument("--incomplete-library", default=None)
    parser.add_argument("--command", default=None)
    parser.add_argument("--completion", default=None)
    parser.add_argument("--docs", default=None)
    parser.add_argument("--no-threads-in-fork-child", action="store_true")
    parser.add_argument("--drop-in", default=None)
    parser.add_argument("--tracing-doc", default=None)
    parser.add_argument("case", choices=sorted(CASES))
    opts = parser.parse_args()
    sys.exit(run_case(CASES, opts.case, opts))


if __name__ == "__main__":
    main()
