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
                after a timestamp; host-sim prints the same with and without
                the tracer (but for the id look-up the tracer makes).
  probe-edges   NULL map, no error slot, a full slot, a map and a channel
                never seen created, verbose and not.
  probe-reuse   maps finalised and made again never show old entries.
  probe-threads calls from eight threads at once.
  destinations  RYN_TRACE=stderr, a file that cannot be opened, a bad format.
  exports       the tracer defines the 16 operations under the versions the
                plug-in imports, and nothing else.
  local-host    a host that does not link the library and loads the module
                with RTLD_LOCAL, as the device's does: the calls still reach
                the library and the trace.
  journal       the default destination: structured journal entries with
                their own identifier (run in a mount and network namespace of
                its own with a journal socket of the test's; skipped where
                none can be made).
  journal-full  a journal that reads nothing: the calls go on, entries are
                dropped and counted.

--wrapper words run before each program (the emulator in a cross build);
the tracer is then preloaded in the emulated process (qemu's -E).
--preload-first libraries are preloaded before the tracer (a sanitizer's
runtime, which must come first).
"""

import argparse
import datetime
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading

TIMEOUT_S = 180
SKIP = 77
# Operations that hand a map to the library: the tracer's default lines.
APPLYING = {"ryn_channel_set_settings", "ryn_channel_set_stream_profile",
            "ryn_mode_apply", "ryn_stream_set_limit"}
TIME_RE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6})Z (ryn_\S.*)$")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


class Opts:
    pass


def command(opts, program, args, preload=True):
    """argv and environment additions that run program with the tracer."""
    argv = list(opts.wrapper)
    env = {}
    if preload:
        libraries = ":".join(opts.preload_first + [opts.tracer])
        if opts.wrapper:
            argv += ["-E", "LD_PRELOAD=" + libraries]
        else:
            env["LD_PRELOAD"] = libraries
    return argv + [program] + args, env


def run(opts, program, args, env=None, preload=True):
    argv, extra = command(opts, program, args, preload)
    full_env = dict(os.environ)
    for name in ("RYN_TRACE", "RYN_TRACE_FORMAT", "RYN_TRACE_VERBOSE", "LD_PRELOAD"):
        full_env.pop(name, None)
    full_env.update(extra)
    full_env.update(env or {})
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=TIMEOUT_S, env=full_env)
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


def strip_time(lines, what, ordered=True):
    """The call texts of the tracer's text lines; each must carry a UTC time
    to the microsecond, never going back in the calls of one thread."""
    texts = []
    last = None
    for line in lines:
        match = TIME_RE.match(line)
        if not check(match, f"{what}: not a timestamped call line: {line!r}"):
            continue
        when = datetime.datetime.fromisoformat(match.group(1))
        check(not ordered or last is None or when >= last, f"{what}: time goes back at {line!r}")
        last = when
        texts.append(match.group(2))
    return texts


# ---- host-sim ----

def without_tracer_lookups(host_calls, what):
    """host-sim's record holds one call more than the plug-in made for each
    channel object it got: the tracer asks for the channel's id right after
    ryn_channel_get. Checks each is there and drops it."""
    out = []
    expect_lookup = None
    for call in host_calls:
        if expect_lookup is not None:
            check(call["op"] == "ryn_channel_get_id" and call.get("channel") == expect_lookup,
                  f"{what}: the tracer's id look-up of channel {expect_lookup} should follow "
                  f"its ryn_channel_get, found {call}")
            expect_lookup = None
            if call["op"] == "ryn_channel_get_id":
                continue
        if call["op"] == "ryn_channel_get" and not call["failed"]:
            expect_lookup = call["channel"]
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
        check(t.get("event") == "call" and isinstance(t.get("monotonic_us"), int),
              f"{where}: not a call event with a time: {t}")
        check(t.get("seq") == i, f"{where}: the tracer's seq should be {i}: {t.get('seq')}")
        for member in ("op", "channel", "channel_id", "profile", "format", "key", "result",
                       "failed", "error"):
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
        host = without_tracer_lookups([e for e in events if e["event"] == "call"], name)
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
        # tracer in front of the library; the tracer's own id look-ups are
        # the only addition.
        shown = traced_run.stdout.splitlines()
        kept = []
        for i, line in enumerate(shown):
            lookup = re.match(r"^   ryn_channel_get_id (channel=\d+ id=\d+)$", line)
            if lookup and i > 0 and shown[i - 1] == "   ryn_channel_get " + lookup.group(1):
                continue
            kept.append(line)
        check(kept == plain_run.stdout.splitlines(),
              f"{name}: host-sim's output changed with the tracer:\n" + "\n".join(
                  f"  {a!r} / {b!r}" for a, b in zip(kept, plain_run.stdout.splitlines())
                  if a != b)[:2000])
        check(own_stderr(opts, traced_run) == plain_run.stderr,
              f"{name}: stderr changed with the tracer: {traced_run.stderr!r}")

        # The tracer's lines: host-sim's lines of the calls that apply a map
        # or failed, word for word.
        host = [line[3:] for line in plain_run.stdout.splitlines()
                if line.startswith("   ryn_")]
        expected = [text for text in host
                    if text.split(" ", 1)[0] in APPLYING
                    or re.search(r" failed(: .*)?$", text)]
        check(expected, f"{name}: host-sim shows no applying call")
        texts = strip_time(lines, name)
        check(texts == expected,
              f"{name}: the tracer's lines differ from host-sim's:\n"
              + "\n".join(f"  trace {a!r}\n  sim   {b!r}" for a, b in zip(texts, expected)
                          if a != b)[:3000]
              + f"\n  ({len(texts)} traced, {len(expected)} expected)")


# ---- the probe ----

MAP1 = 'map#1 {a=u:7, s=s:"x\\"y", b=b:true, d=d:2.500000}'
EDGES_VERBOSE = [
    "ryn_channel_get channel=1 id=257",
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


def case_probe_edges(opts):
    _, lines = run_probe(opts, "edges", {"RYN_TRACE_VERBOSE": "1"})
    texts = strip_time(lines, "verbose")
    check(texts == EDGES_VERBOSE, "verbose: the trace differs:\n" + "\n".join(
        f"  got    {a!r}\n  wanted {b!r}" for a, b in zip(texts, EDGES_VERBOSE) if a != b)
        + f"\n  ({len(texts)} lines, {len(EDGES_VERBOSE)} wanted)")

    # By default: the calls that apply a map, and every failure.
    _, lines = run_probe(opts, "edges", {})
    wanted = [t for t in EDGES_VERBOSE
              if t.split(" ", 1)[0] in APPLYING or re.search(r" failed(: .*)?$", t)]
    texts = strip_time(lines, "default")
    check(texts == wanted, "default: the trace differs:\n" + "\n".join(
        f"  got    {a!r}\n  wanted {b!r}" for a, b in zip(texts, wanted) if a != b)
        + f"\n  ({len(texts)} lines, {len(wanted)} wanted)")


def case_probe_reuse(opts):
    _, lines = run_probe(opts, "reuse", {})
    texts = strip_time(lines, "reuse")
    # Every second map was made past the tracer: only what was set is known.
    wanted = [f"ryn_stream_set_limit map#{i + 1} {{{'' if i % 2 == 0 else '..., '}k{i}=u:{i}}}"
              for i in range(200)]
    check(texts == wanted, "a map made after another was finalised:\n" + "\n".join(
        f"  got    {a!r}\n  wanted {b!r}" for a, b in zip(texts, wanted) if a != b)[:2000])


def case_probe_threads(opts):
    _, lines = run_probe(opts, "threads", {})
    texts = strip_time(lines, "threads", ordered=False)
    seen = set()
    pattern = re.compile(r"^ryn_channel_set_settings channel=(\d+) id=(\d+) map#(\d+) "
                         r"\{thread=u:(\d+), round=u:(\d+)\}$")
    maps = set()
    for text in texts:
        match = pattern.match(text)
        if not check(match, f"not one whole settings call: {text!r}"):
            continue
        channel, id_, map_, thread, round_ = (int(g) for g in match.groups())
        check(channel == thread + 1 and id_ == 0x100 + channel,
              f"thread {thread}'s map reached channel {channel} id {id_}: {text!r}")
        check(map_ not in maps, f"map#{map_} shown twice")
        maps.add(map_)
        seen.add((thread, round_))
    check(seen == {(t, r) for t in range(8) for r in range(100)},
          f"{len(seen)} of 800 calls traced")


# ---- destinations ----

def case_destinations(opts):
    proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": "stderr"})
    check(proc.returncode == 0, f"stderr: {describe(proc)}")
    lines = [line for line in proc.stderr.splitlines() if TIME_RE.match(line)]
    check(len(lines) == 200 and proc.stdout == "",
          f"RYN_TRACE=stderr: {len(lines)} lines on stderr, stdout {proc.stdout[:200]!r}")

    with tempfile.TemporaryDirectory() as tmp:
        missing = os.path.join(tmp, "no-such-directory", "trace")
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": missing})
    check(proc.returncode == 0, f"unopenable file: {describe(proc)}")
    lines = proc.stderr.splitlines()
    check(lines and lines[0] == f"ryn-trace: RYN_TRACE: cannot open {missing} "
          "(No such file or directory), tracing to stderr"
          and len([line for line in lines if TIME_RE.match(line)]) == 200,
          f"a file that cannot be opened: a note, then the trace on stderr: {lines[:3]}")

    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        proc = run(opts, opts.probe, ["reuse"], {"RYN_TRACE": trace, "RYN_TRACE_FORMAT": "xml"})
        lines = read_trace(trace)
    check(proc.returncode == 0 and "RYN_TRACE_FORMAT is neither text nor json" in proc.stderr
          and len(strip_time(lines, "bad format")) == 200,
          f"an unknown format: a note and text lines: {proc.stderr!r}")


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


def journal_socket(queue_length):
    """In a mount and network namespace of our own: a socket where the
    journal's would be, its queue as long as systemd makes it (512) or the
    kernel's default (10)."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/systemd"], check=True)
    os.makedirs("/run/systemd/journal")
    with open("/proc/sys/net/unix/max_dgram_qlen", "w") as f:
        f.write(str(queue_length))
    receiver = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    receiver.bind("/run/systemd/journal/socket")
    return receiver


def expected_lines(opts, plain):
    host = [line[3:] for line in plain.stdout.splitlines() if line.startswith("   ryn_")]
    return [text for text in host if text.split(" ", 1)[0] in APPLYING
            or re.search(r" failed(: .*)?$", text)]


def journal_inside(opts):
    receiver = journal_socket(512)
    received = []

    def receive():
        while True:
            received.append(parse_journal_datagram(receiver.recv(1 << 20)))

    threading.Thread(target=receive, daemon=True).start()
    path = os.path.join(opts.scenarios[0], "fault.scn")
    for fmt in ("text", "json"):
        received.clear()
        env = {"RYN_TRACE_FORMAT": fmt} if fmt == "json" else {}
        traced = run(opts, opts.host_sim, [path], env)
        plain = run(opts, opts.host_sim, [path], preload=False)
        # Every datagram has arrived once a last one of ours has.
        sender = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        sender.sendto(b"MESSAGE=end\n", "/run/systemd/journal/socket")
        for _ in range(200):
            if received and received[-1].get("MESSAGE") == "end":
                break
            threading.Event().wait(0.05)
        entries = [r for r in received if r.get("MESSAGE") != "end"]
        what = f"journal ({fmt})"
        check(traced.returncode == 0, f"{what}: {describe(traced)}")
        check(own_stderr(opts, traced) == plain.stderr,
              f"{what}: the tracer wrote to stderr: {traced.stderr!r}")
        expected = expected_lines(opts, plain)
        check(expected, f"{what}: host-sim shows no applying call")
        check(len(entries) == len(expected),
              f"{what}: {len(entries)} entries for {len(expected)} calls")
        for entry, text in zip(entries, expected):
            failed = re.search(r" failed(: (.*))?$", text)
            check(entry.get("SYSLOG_IDENTIFIER") == "ryn-trace",
                  f"{what}: identifier {entry.get('SYSLOG_IDENTIFIER')!r}")
            check(entry.get("PRIORITY") == ("4" if failed else "6"),
                  f"{what}: priority {entry.get('PRIORITY')!r} for {text!r}")
            check(entry.get("RYN_TRACE_OP") == text.split(" ", 1)[0],
                  f"{what}: RYN_TRACE_OP {entry.get('RYN_TRACE_OP')!r} for {text!r}")
            check("RYN_TRACE_DROPPED" not in entry, f"{what}: entries dropped: {entry}")
            channel = re.search(r" channel=(\d+) id=(\d+)", text)
            if channel:
                check(entry.get("RYN_TRACE_CHANNEL") == channel.group(1)
                      and entry.get("RYN_TRACE_CHANNEL_ID") == channel.group(2),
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


def journal_full_inside(opts):
    """Nobody reads the journal's socket: the calls go on, the entries that
    found no room are dropped, and the next entry that goes says how many."""
    receiver = journal_socket(10)
    receiver.setblocking(False)
    argv, extra = command(opts, opts.probe, ["reuse", "--pause"])
    env = dict(os.environ, **extra)
    probe = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    # A tracer that waited for the journal would never get here.
    ready = []
    reader = threading.Thread(target=lambda: ready.append(probe.stdout.readline()), daemon=True)
    reader.start()
    reader.join(TIMEOUT_S / 2)
    if not check(ready == ["ready\n"], f"the probe blocked with the journal's queue full: {ready}"):
        probe.kill()
        probe.wait()
        return
    queued = []
    while True:
        try:
            queued.append(parse_journal_datagram(receiver.recv(1 << 20)))
        except BlockingIOError:
            break
    out, err = probe.communicate("\n", timeout=TIMEOUT_S)
    check(probe.returncode == 0, f"probe reuse --pause: {probe.returncode}: {err}")
    wanted = [f"ryn_stream_set_limit map#{i + 1} {{{'' if i % 2 == 0 else '..., '}k{i}=u:{i}}}"
              for i in range(200)]
    check(0 < len(queued) < 200
          and [q.get("MESSAGE") for q in queued] == wanted[:len(queued)],
          f"the entries that found room are the first calls: {len(queued)} queued")
    receiver.setblocking(True)
    receiver.settimeout(TIMEOUT_S / 2)
    last = parse_journal_datagram(receiver.recv(1 << 20))
    check(last.get("MESSAGE") == "ryn_stream_set_limit map#201 {last=u:1}"
          and last.get("RYN_TRACE_DROPPED") == str(200 - len(queued)),
          f"after {len(queued)} queued, the next entry should count "
          f"{200 - len(queued)} dropped: {last}")


def in_namespace(opts, inner):
    """Runs inner in a mount and network namespace of its own (the journal
    socket is a fixed path); skipped where none can be made."""
    if os.environ.get("RYN_TRACE_TEST_NAMESPACE") == "1":
        inner(opts)
        return
    unshare = ["unshare", "--mount", "--net"]
    if os.geteuid() != 0:
        unshare.append("--map-root-user")
    probe = subprocess.run(unshare + ["sh", "-c", "mount -t tmpfs tmpfs /run/systemd && "
                                      "echo 10 > /proc/sys/net/unix/max_dgram_qlen"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        print(f"skipped: no namespace for a journal socket of our own: {probe.stderr.strip()}")
        sys.exit(SKIP)
    proc = subprocess.run(unshare + [sys.executable] + sys.argv,
                          env=dict(os.environ, RYN_TRACE_TEST_NAMESPACE="1"),
                          capture_output=True, text=True, timeout=TIMEOUT_S * 2)
    sys.stdout.write(proc.stdout)
    sys.stderr.write(proc.stderr)
    sys.exit(proc.returncode)


def case_journal(opts):
    in_namespace(opts, journal_inside)


def case_journal_full(opts):
    in_namespace(opts, journal_full_inside)


CASES = {
    "sim-json": case_sim_json,
    "sim-text": case_sim_text,
    "probe-edges": case_probe_edges,
    "probe-reuse": case_probe_reuse,
    "probe-threads": case_probe_threads,
    "destinations": case_destinations,
    "journal": case_journal,
    "journal-full": case_journal_full,
    "local-host": case_local_host,
    "exports": case_exports,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tracer", required=True)
    parser.add_argument("--host-sim", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--readelf", default="readelf")
    parser.add_argument("--wrapper", action="append", default=[])
    parser.add_argument("--preload-first", action="append", default=[])
    parser.add_argument("--scenarios", action="append", default=[])
    parser.add_argument("case", choices=sorted(CASES))
    opts = parser.parse_args()
    CASES[opts.case](opts)
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{opts.case}: {'ok' if not failures else f'{len(failures)} failures'}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
