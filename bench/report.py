#!/usr/bin/env python3
"""Reads what bench/run collected and prints the table.

Inputs (all in the results directory):
  gbench-drop.json, gbench-default.json   Google Benchmark output of bench-plugin
  cg/MODE-KIND-WHAT.out                   callgrind output of bench-callgrind
  footprint/plugin-ryn.stripped.so        the stripped aarch64 module
  footprint/plugin-ryn.stripped.so.xz     the same, compressed with xz -9
  footprint/repro-a.so, repro-b.so        the unstripped module from two clean builds elsewhere
  long-run.json, long-run-traced.json     bench-long-run without and with the tracer
  long-run.trace                          the traced long run's trace, summary and queue figures

The plug-in share of a notification is the inclusive cost of
channel_property_notify minus the inclusive cost of every call that code of
the module makes into a ryn_* operation of the video library. Its own share
also leaves out what belongs to the host and to the library although the
handler sets it off: the host's own property getter (reached through GLib's
property read) and the g_object_unref calls that release the library's
objects (their finalizers are the library's).
"""

import argparse
import collections
import datetime
import json
import os
import platform
import re
import subprocess
import sys

MODULE_NAME = "libplugin-ryn.so"
HANDLER = "channel_property_notify"
ENTRY = "video_service_plugin_init"
SETTER = "g_object_set"
# The stand-in host's property getters, which GLib's property read calls.
HOST_GETTERS = ("host_channel_get_property", "host_video_conf_get_property")
RELEASE = "g_object_unref"

CASES = ["compression", "quenza-strength", "video-source-string", "resolution-wh", "enabled"]
STARTUP_N = [0, 1, 8, 64, 512]

TARGET_SHARE = 0.25
TARGET_STARTUP = 1.2
TARGET_HEAP_PER_CHANNEL = 6 * 1024
# The stripped file: its code and read-only data, padding to the next 64 KiB
# page (aarch64's largest page, which the linker aligns the data segment
# to), then the data segment. Any module with data is thus over 64 KiB; the
# bound leaves 4 KiB for the data segment. What the device maps is bounded
# below, and a compressed root file system stores little of the padding.
TARGET_MODULE = 68 * 1024
# What the loader maps of the stripped aarch64 module (its PT_LOAD segments'
# file contents).
TARGET_MODULE_LOADED = 32 * 1024
# The tracer's own instructions per traced applying call, against the
# smallest notify floor.
TARGET_TRACER = 1.0
TRACER_NAME = "libryn-trace.so"
TRACER_DRIVER = "bench-trace"
TRACED_CALL = "ryn_channel_set_settings"
# The long run: resident memory of the host after warm-up, and the calls the
# tracer shows by default (those that hand a map to the library).
TARGET_LONG_RUN_GROWTH = 64 * 1024
SHOWN_BY_DEFAULT = ("ryn_channel_set_settings", "ryn_channel_set_stream_profile", "ryn_mode_apply",
                    "ryn_stream_set_limit")


# --------------------------------------------------------------------------
# callgrind output

class Profile:
    """Self costs and call edges of one callgrind output file (first event only)."""

    def __init__(self, path):
        self.self_cost = collections.Counter()          # (ob, fn) -> Ir
        self.calls = collections.Counter()              # (ob, fn, target fn) -> inclusive Ir
        self.call_counts = collections.Counter()        # (ob, fn, target fn) -> calls
        self.total = 0
        self._parse(path)

    @staticmethod
    def _name(value, table):
        # "(id) name" defines an id, "(id)" refers to it, anything else is a plain name.
        m = re.match(r"^\((\d+)\)(?: (.*))?$", value)
        if not m:
            return value
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1), value)

    def _parse(self, path):
        obs, fns = {}, {}
        ob = fn = None
        target = None
        pending_call = None
        n_positions = 1
        with open(path, encoding="utf-8", errors="replace") as f:
            for raw in f:
                line = raw.rstrip("\n")
                if not line or line.startswith("#"):
                    continue
                if line.startswith("positions:"):
                    n_positions = len(line.split()[1:])
                    continue
                if line.startswith("summary:") or line.startswith("totals:"):
                    self.total = max(self.total, int(line.split()[1]))
                    continue
                if line[0].isdigit() or line[0] in "+-*":
                    fields = line.split()
                    cost = int(fields[n_positions]) if len(fields) > n_positions else 0
                    if pending_call is not None:
                        key = (ob, fn, target)
                        self.calls[key] += cost
                        self.call_counts[key] += pending_call
                        pending_call = None
                    else:
                        self.self_cost[(ob, fn)] += cost
                    continue
                key, _, value = line.partition("=")
                if key == "ob":
                    ob = self._name(value, obs)
                elif key == "cob":
                    self._name(value, obs)
                elif key == "fn":
                    fn = self._name(value, fns)
                elif key == "cfn":
                    target = self._name(value, fns)
                elif key == "calls":
                    pending_call = int(value.split()[0])

    @staticmethod
    def in_module(ob):
        return ob is not None and os.path.basename(ob) == MODULE_NAME

    def inclusive(self, target):
        """(calls, inclusive Ir) of every call of the function named target."""
        calls = sum(c for (_, _, t), c in self.call_counts.items() if base_name(t) == target)
        cost = sum(c for (_, _, t), c in self.calls.items() if base_name(t) == target)
        return calls, cost

    def inclusive_any(self, targets):
        """Inclusive Ir of every call of any of the functions named in targets."""
        return sum(c for (_, _, t), c in self.calls.items() if base_name(t) in targets)

    def module_calls_into(self, predicate):
        return sum(c for (ob, _, t), c in self.calls.items() if self.in_module(ob) and predicate(t))

    def module_breakdown(self):
        """Where the module's cost goes: its own instructions, and each
        function outside the module that it calls (inclusive)."""
        out = collections.Counter()
        for (ob, _), c in self.self_cost.items():
            if self.in_module(ob):
                out["(module code)"] += c
        module_fns = {fn for (ob, fn) in self.self_cost if self.in_module(ob)}
        for (ob, _, t), c in self.calls.items():
            if self.in_module(ob) and t not in module_fns:
                out[base_name(t)] += c
        return out


def base_name(name):
    """The bare function name of a callgrind function name: C++ names come
    demangled with namespaces and parameter lists ("ns::f(int) const")."""
    n = name.strip()
    if n.endswith(" const"):
        n = n[: -len(" const")]
    if n.endswith(")"):
        depth = 0
        for i in range(len(n) - 1, -1, -1):
            if n[i] == ")":
                depth += 1
            elif n[i] == "(":
                depth -= 1
                if depth == 0:
                    n = n[:i]
                    break
    return n.rsplit("::", 1)[-1]


def is_ryn_op(name):
    b = base_name(name)
    return b.startswith("ryn_") and not b.startswith("ryn_control_")


# --------------------------------------------------------------------------
# figures

def load_profile(results, mode, kind, what):
    path = os.path.join(results, "cg", f"{mode}-{kind}-{what}.out")
    return Profile(path) if os.path.exists(path) else None


# Columns of the own share's breakdown: what the module spends its
# instructions on (GLib's property read without the host's getter).
SHARE_CATEGORIES = ["module code", "logging", "property read", "index lookup", "other"]


def share_category(name):
    if name == "(module code)":
        return "module code"
    if name.startswith("g_log"):
        return "logging"
    if name == "g_object_unref":
        return "object release"
    if name in ("g_object_get_property", "g_object_get") or name.startswith("g_value_"):
        return "property read"
    if name == "g_hash_table_lookup":
        return "index lookup"
    return "other"


def notification_figures(results, mode):
    rows = {}
    for case in CASES:
        floor_p = load_profile(results, mode, "floor", case)
        notify_p = load_profile(results, mode, "notify", case)
        if floor_p is None or notify_p is None:
            continue
        k_floor, floor_ir = floor_p.inclusive(SETTER)
        k, notify_ir = notify_p.inclusive(SETTER)
        k_handler, handler_ir = notify_p.inclusive(HANDLER)
        ryn_ir = notify_p.module_calls_into(is_ryn_op)
        getter_ir = notify_p.inclusive_any(HOST_GETTERS)
        release_ir = notify_p.module_calls_into(lambda t: base_name(t) == RELEASE)
        if not (k_floor and k and k_handler == k):
            print(f"report: {mode} {case}: unexpected call counts "
                  f"(floor {k_floor}, sets {k}, handler {k_handler})", file=sys.stderr)
            continue
        breakdown = {t: c / k for t, c in notify_p.module_breakdown().items() if not is_ryn_op(t)}
        share = (handler_ir - ryn_ir) / k
        own = (handler_ir - ryn_ir - getter_ir - release_ir) / k
        parts = collections.Counter()
        for t, c in breakdown.items():
            parts[share_category(t)] += c
        del parts["object release"]
        parts["property read"] -= getter_ir / k
        parts["other"] += own - sum(parts.values())
        rows[case] = {
            "floor": floor_ir / k_floor,
            "notification": notify_ir / k,
            "handler": handler_ir / k,
            "ryn": ryn_ir / k,
            "share": share,
            "own": own,
            "getter": getter_ir / k,
            "release": release_ir / k,
            "parts": parts,
            "breakdown": breakdown,
        }
    return rows


def startup_figures(results, mode):
    rows = {}
    for n in STARTUP_N:
        p = load_profile(results, mode, "startup", str(n))
        if p is None:
            continue
        r, ir = p.inclusive(ENTRY)
        if not r:
            continue
        ryn = p.module_calls_into(is_ryn_op)
        release = p.module_calls_into(lambda t: base_name(t) == RELEASE)
        getters = p.inclusive_any(HOST_GETTERS)
        out_calls = p.module_breakdown()
        connections = sum(c for t, c in out_calls.items() if t == "g_signal_connect_data")
        reads = sum(c for t, c in out_calls.items() if share_category(t) == "property read") - getters
        logging = sum(c for t, c in out_calls.items() if share_category(t) == "logging")
        parts = {
            "GLib connections": connections / r,
            "GLib property reads": reads / r,
            "host getters": getters / r,
            "library": (ryn + release) / r,
            "logging": logging / r,
        }
        parts["module code"] = ir / r - sum(parts.values())
        rows[n] = {"per_startup": ir / r, "share": (ir - ryn) / r, "parts": parts,
                   "breakdown": {t: c / r for t, c in out_calls.items()}}
    return rows


STARTUP_PARTS = ["GLib connections", "GLib property reads", "host getters", "library", "logging", "module code"]


def load_gbench(path):
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data.get("benchmarks", []):
        agg = b.get("aggregate_name")
        if agg not in (None, "median"):
            continue
        name = b.get("run_name", b["name"])
        if agg is None and name in out:
            continue
        out[name] = b
    return out


def ns(bench):
    unit = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench.get("time_unit", "ns")]
    return bench["real_time"] * unit


# --------------------------------------------------------------------------
# the module

def elf_sections(readelf, path):
    out = subprocess.run([readelf, "-SW", path], check=True, capture_output=True, text=True).stdout
    sections = []
    for line in out.splitlines():
        m = re.match(r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+\S+\s+(\S*)", line)
        if m and "A" in m.group(6):
            sections.append((m.group(1), int(m.group(5), 16)))
    return sections


def elf_loads(readelf, path):
    out = subprocess.run([readelf, "-lW", path], check=True, capture_output=True, text=True).stdout
    loads = []
    for line in out.splitlines():
        f = line.split()
        if f and f[0] == "LOAD":
            loads.append((int(f[4], 16), int(f[5], 16), " ".join(f[6:-1])))
    return loads


# --------------------------------------------------------------------------
# printing

def fmt_int(v):
    return f"{v:,.0f}"


def machine_line():
    cpu = "unknown cpu"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass

    def tool(cmd):
        try:
            return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.strip().splitlines()[0]
        except (OSError, subprocess.CalledProcessError, IndexError):
            return "?"
    glib = tool(["pkg-config", "--modversion", "glib-2.0"])
    gxx = tool(["g++", "-dumpfullversion"])
    return (f"{datetime.date.today().isoformat()}, {platform.machine()} {cpu} ({os.cpu_count()} cpus), "
            f"{platform.system()} {platform.release()}, GLib {glib}, g++ {gxx}")


def print_notifications(title, rows, timing):
    print(title)
    print(f"  {'case':<21}{'floor':>8}{'notification':>14}{'x floor':>9}{'plug-in share':>15}{'x floor':>9}"
          f"{'own share':>11}{'x floor':>9}{'floor ns':>10}{'notify ns':>11}{'x floor':>9}")
    for case in CASES:
        r = rows.get(case)
        if r is None:
            print(f"  {case:<21}  (no data)")
            continue
        line = (f"  {case:<21}{fmt_int(r['floor']):>8}{fmt_int(r['notification']):>14}"
                f"{r['notification'] / r['floor']:>9.2f}{fmt_int(r['share']):>15}{r['share'] / r['floor']:>9.3f}"
                f"{fmt_int(r['own']):>11}{r['own'] / r['floor']:>9.3f}")
        t, tf = timing.get(f"Notify/{case}"), timing.get(f"Floor/{case}")
        if t and tf:
            line += f"{ns(tf):>10.0f}{ns(t):>11.0f}{ns(t) / ns(tf):>9.2f}"
        print(line)


def print_share_parts(title, rows):
    print(title)
    print(f"  {'case':<21}" + "".join(f"{c:>15}" for c in SHARE_CATEGORIES))
    for case in CASES:
        r = rows.get(case)
        if r:
            print(f"  {case:<21}" + "".join(f"{fmt_int(r['parts'][c]):>15}" for c in SHARE_CATEGORIES))


def print_breakdown(title, breakdown, per=1.0, limit=10):
    items = sorted(breakdown.items(), key=lambda kv: -kv[1])[:limit]
    print(f"  {title}:")
    for name, v in items:
        print(f"    {fmt_int(v / per):>10}  {name}")


def load_json(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        text = f.read().strip()
    try:
        return json.loads(text)
    except ValueError:
        return None


def read_long_run_trace(path):
    """What the traced long run's file says: calls written per operation,
    calls per operation by the summary, entries dropped, the queue line."""
    written = collections.Counter()
    summary = {}
    queue = None
    in_summary = False
    call = re.compile(r"^\S+ \d+/\d+ (ryn_\w+) ")
    stats = re.compile(r"ryn-trace: queue high-water mark: (\d+) entries, (\d+) bytes; "
                       r"waiting at exit: (\d+) entries, (\d+) bytes; dropped: (\d+)$")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if re.match(r"^ryn-trace: summary of process \d+$", line):
                in_summary = True
                continue
            if in_summary:
                words = line.split()
                if words[:1] == ["operation"]:
                    continue
                if len(words) == 5 and words[1].isdigit():
                    summary[words[0]] = int(words[1])
                    continue
                in_summary = False
            m = stats.search(line)
            if m:
                queue = [int(g) for g in m.groups()]
                continue
            m = call.match(line)
            if m:
                written[m.group(1)] += 1
    return written, summary, queue


def print_long_run(res, targets):
    print()
    print("Long run: 100,000 property changes through the host after 10,000 of warm-up (VmRSS)")
    plain = load_json(os.path.join(res, "long-run.json"))
    traced = load_json(os.path.join(res, "long-run-traced.json"))
    if plain is None:
        print("  (not measured)")
        targets.append((f"host's resident memory grows <= {TARGET_LONG_RUN_GROWTH // 1024} KiB over the long run",
                        False, "not measured"))
        return
    print(f"  host alone: {fmt_int(plain['rss_before'])} -> {fmt_int(plain['rss_after'])} bytes "
          f"({plain['growth']:+,} bytes) over {fmt_int(plain['changes'])} changes")
    targets.append((f"host's resident memory grows <= {TARGET_LONG_RUN_GROWTH // 1024} KiB over the long run",
                    plain["growth"] <= TARGET_LONG_RUN_GROWTH, f"{plain['growth']:+,} bytes"))
    trace_path = os.path.join(res, "long-run.trace")
    if traced is None or not os.path.exists(trace_path):
        print("  with the tracer: (not measured)")
        targets.append(("the tracer's queue is empty at the end of the long run", False, "not measured"))
        return
    print(f"  with the tracer (its queue is memory of the host's): {fmt_int(traced['rss_before'])} -> "
          f"{fmt_int(traced['rss_after'])} bytes ({traced['growth']:+,} bytes)")
    written, summary, queue = read_long_run_trace(trace_path)
    if queue is None:
        print("  the trace holds no queue figures: the writer did not finish")
        targets.append(("the tracer's queue is empty at the end of the long run", False, "no queue figures"))
        return
    high_entries, high_bytes, left_entries, left_bytes, dropped = queue
    calls = sum(summary.get(op, 0) for op in SHOWN_BY_DEFAULT)
    shown = sum(written[op] for op in SHOWN_BY_DEFAULT)
    silent = calls - shown - dropped
    print(f"  tracer's queue: high-water mark {fmt_int(high_entries)} entries, {fmt_int(high_bytes)} bytes; "
          f"at exit {fmt_int(left_entries)} entries, {fmt_int(left_bytes)} bytes")
    print(f"  calls shown by default, start-up and warm-up included: {fmt_int(calls)} (summary); in the trace {fmt_int(shown)}, "
          f"reported dropped {fmt_int(dropped)}, lost without a word {fmt_int(silent)}")
    targets.append(("the tracer's queue is empty at the end of the long run", left_entries == 0 and left_bytes == 0,
                    f"{left_entries} entries, {left_bytes} bytes"))
    targets.append(("no call of the long run lost without a word by the tracer", silent == 0 and calls > 0,
                    f"{silent} of {fmt_int(calls)}"))


# Each target is judged by its figure as the table prints it (the ratios to
# three places, the tracer's to two), so that a line never reads "met" or
# "MISSED" against what it shows.
def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--readelf", default="aarch64-linux-gnu-readelf")
    ap.add_argument("--details", action="store_true", help="also print where the instructions go, function by function")
    args = ap.parse_args()
    res = args.results
    modes = ("default", "drop")

    cg = {mode: notification_figures(res, mode) for mode in modes}
    st = {mode: startup_figures(res, mode) for mode in modes}
    gb = {mode: load_gbench(os.path.join(res, f"gbench-{mode}.json")) for mode in modes}
    targets = []

    print()
    print("=" * 110)
    print(f"plug-in benchmarks, {machine_line()}")
    print("=" * 110)
    print("One g_object_set of one channel property: instructions (callgrind) and time (Google Benchmark, median).")
    print("floor = the same set on a channel with 30 no-op notify handlers; plug-in share = channel_property_notify")
    print("minus the ryn_* operations it calls; own share = the plug-in share minus the host's property getter and")
    print("the g_object_unref calls that release library objects; x floor = ratio to the floor of the same property.")
    print_notifications("Debug lines through GLib's default writer (formatted, then dropped: G_MESSAGES_DEBUG unset):",
                        cg["default"], gb["default"])
    print_notifications("Log writer that drops every line at once:", cg["drop"], gb["drop"])
    print_share_parts("Where the own share goes (instructions per notification, default writer):", cg["default"])
    if args.details:
        for case in CASES:
            r = cg["default"].get(case)
            if r:
                print_breakdown(f"{case}: calls out of the module (inclusive) and its own code", r["breakdown"])
    for mode in modes:
        rows = cg[mode]
        if rows:
            worst_case, worst = max(rows.items(), key=lambda kv: kv[1]["own"] / kv[1]["floor"])
            targets.append((f"own share <= {TARGET_SHARE} x floor in every case ({mode} writer)",
                            all(round(r["own"] / r["floor"], 3) <= TARGET_SHARE for r in rows.values()),
                            f"worst {worst_case}: {worst['own'] / worst['floor']:.3f}"))

    print()
    print("Start-up of N channels, per channel (marginal = (cost(N) - cost(0)) / N; cost(0) = the fixed part)")
    print(f"  {'N':>5}{'Ir/channel':>13}{'marginal':>11}{'plug-in share':>15}{'us/channel':>12}{'marginal':>10}"
          f"{'Ir/ch default writer':>22}")
    d, dd, t = st["drop"], st["default"], gb["drop"]
    t0 = t.get("Startup/0/manual_time")
    for n in STARTUP_N:
        cols = [f"{n:>5}"]
        r, tn = d.get(n), t.get(f"Startup/{n}/manual_time")
        if r and n:
            cols.append(f"{fmt_int(r['per_startup'] / n):>13}")
            cols.append(f"{fmt_int((r['per_startup'] - d[0]['per_startup']) / n):>11}" if 0 in d else " " * 11)
            cols.append(f"{fmt_int((r['share'] - d[0]['share']) / n):>15}" if 0 in d else " " * 15)
        elif r:
            cols.append(f"{fmt_int(r['per_startup']):>13}{'(fixed)':>11}{fmt_int(r['share']):>15}")
        else:
            cols.append(f"{'-':>13}{'':>11}{'':>15}")
        if tn and n:
            cols.append(f"{ns(tn) / n / 1e3:>12.2f}")
            cols.append(f"{(ns(tn) - ns(t0)) / n / 1e3:>10.2f}" if t0 else " " * 10)
        elif tn:
            cols.append(f"{ns(tn) / 1e3:>12.2f}{'(fixed)':>10}")
        else:
            cols.append(f"{'-':>12}{'':>10}")
        if dd.get(n) and n:
            cols.append(f"{fmt_int(dd[n]['per_startup'] / n):>22}")
        print("".join(cols))
    if 0 in d:
        print("Start-up per extra channel by where it goes (instructions, marginal, drop writer):")
        print(f"  {'N':>5}" + "".join(f"{c:>{max(11, len(c) + 2)}}" for c in STARTUP_PARTS) + f"{'module %':>13}")
        for n in STARTUP_N:
            if n == 0 or n not in d:
                continue
            marg = {c: (d[n]["parts"][c] - d[0]["parts"][c]) / n for c in STARTUP_PARTS}
            whole = sum(marg.values())
            print(f"  {n:>5}" + "".join(f"{fmt_int(marg[c]):>{max(11, len(c) + 2)}}" for c in STARTUP_PARTS)
                  + f"{100 * marg['module code'] / whole:>12.1f}%")
    if args.details and d.get(512):
        print_breakdown("per channel at N=512: calls out of the module (inclusive) and its own code",
                        d[512]["breakdown"], per=512)
    if 8 in d and 512 in d and 0 in d:
        m8 = (d[8]["per_startup"] - d[0]["per_startup"]) / 8
        m512 = (d[512]["per_startup"] - d[0]["per_startup"]) / 512
        targets.append((f"start-up per channel at N=512 within {TARGET_STARTUP} x N=8 (instructions, marginal)",
                        round(m512 / m8, 3) <= TARGET_STARTUP, f"{m512 / m8:.3f}"))
    t8, t512 = t.get("Startup/8/manual_time"), t.get("Startup/512/manual_time")
    if t0 and t8 and t512:
        what = f"start-up per channel at N=512 within {TARGET_STARTUP} x N=8 (time, marginal)"
        m8, m512 = (ns(t8) - ns(t0)) / 8, (ns(t512) - ns(t0)) / 512
        if m8 <= 0 or m512 <= 0:
            # The fixed part took longer than the start-up with channels: a
            # run disturbed by other load, whose ratio would mean nothing.
            targets.append((what, False, f"not measured: a marginal is not positive "
                                         f"(N=8 {m8 / 1e3:.2f} us, N=512 {m512 / 1e3:.2f} us)"))
        else:
            r = m512 / m8
            targets.append((what, round(r, 3) <= TARGET_STARTUP, f"{r:.3f}"))

    heap = gb["drop"].get("HeapPerChannel/iterations:1") or gb["drop"].get("HeapPerChannel")
    heap1m = gb["drop"].get("HeapNotify1M/iterations:1") or gb["drop"].get("HeapNotify1M")
    print()
    print("Heap (mallinfo2: bytes in use)")
    if heap:
        print(f"  per wired channel, 30 connections included (slope from 64 to 512 channels): "
              f"{fmt_int(heap['bytes_per_channel'])} bytes; over 512 channels with the fixed part: "
              f"{fmt_int(heap['bytes_512_whole'])}")
        targets.append((f"heap per wired channel <= {TARGET_HEAP_PER_CHANNEL} bytes",
                        heap["bytes_per_channel"] <= TARGET_HEAP_PER_CHANNEL, f"{fmt_int(heap['bytes_per_channel'])} bytes"))
    if heap1m:
        print(f"  before / after 1,000,000 notifications: {fmt_int(heap1m['heap_before'])} / "
              f"{fmt_int(heap1m['heap_after'])} bytes ({heap1m['growth']:+,.0f})")
        targets.append(("no heap growth over 1,000,000 notifications", heap1m["growth"] <= 0,
                        f"{heap1m['growth']:+,.0f} bytes"))

    fp = os.path.join(res, "footprint")
    stripped = os.path.join(fp, "plugin-ryn.stripped.so")
    print()
    print("aarch64 module, stripped")
    if os.path.exists(stripped):
        size = os.path.getsize(stripped)
        loads = elf_loads(args.readelf, stripped)
        # The file is mostly padding between segments to aarch64's 64 KiB
        # pages: what is mapped is the segments' file contents, and a
        # compressed root file system stores little of the padding.
        loaded = sum(filesz for filesz, _, _ in loads)
        xz_path = stripped + ".xz"
        xz = f"{fmt_int(os.path.getsize(xz_path))} bytes" if os.path.exists(xz_path) else "(not measured)"
        print(f"  file: {fmt_int(size)} bytes ({size / 1024:.1f} KiB); loaded (sum of PT_LOAD file sizes): "
              f"{fmt_int(loaded)} bytes; xz -9: {xz}")
        print("  loaded sections: " + ", ".join(f"{n} {s}" for n, s in elf_sections(args.readelf, stripped)))
        for filesz, memsz, flags in loads:
            print(f"  LOAD segment {flags:<4} file {fmt_int(filesz):>7} bytes, memory {fmt_int(memsz):>7} bytes")
        targets.append((f"stripped aarch64 module <= {TARGET_MODULE // 1024} KiB", size <= TARGET_MODULE,
                        f"{size / 1024:.1f} KiB"))
        targets.append((f"stripped aarch64 module loads < {TARGET_MODULE_LOADED // 1024} KiB",
                        loaded < TARGET_MODULE_LOADED, f"{fmt_int(loaded)} bytes"))
    else:
        print("  (not built)")
    ra, rb = os.path.join(fp, "repro-a.so"), os.path.join(fp, "repro-b.so")
    if os.path.exists(ra) and os.path.exists(rb):
        with open(ra, "rb") as a, open(rb, "rb") as b:
            same = a.read() == b.read()
        print(f"  two clean builds in different directories, unstripped: {'byte-identical' if same else 'DIFFERENT'}")
        targets.append(("two clean builds of the aarch64 module give the same bytes", same,
                        "identical" if same else "different"))

    print()
    print("Tracer (libryn-trace.so) in the host's thread, per ryn_channel_set_settings of a 30-entry map")
    tp = os.path.join(res, "cg", "trace.out")
    floors = [r["floor"] for r in cg["drop"].values()] if cg.get("drop") else []
    if os.path.exists(tp) and floors:
        p = Profile(tp)
        k = sum(c for (ob, _, t), c in p.call_counts.items()
                if ob and os.path.basename(ob) == TRACER_DRIVER and base_name(t) == TRACED_CALL)
        traced = sum(c for (ob, _, t), c in p.calls.items()
                     if ob and os.path.basename(ob) == TRACER_DRIVER and base_name(t) == TRACED_CALL)
        library = sum(c for (ob, _, t), c in p.calls.items()
                      if ob and os.path.basename(ob) == TRACER_NAME and base_name(t) == TRACED_CALL)
        if k:
            own = (traced - library) / k
            floor = min(floors)
            print(f"  the call as the host makes it: {fmt_int(traced / k)} instructions; in the library: "
                  f"{fmt_int(library / k)}; the tracer's own: {fmt_int(own)} = {own / floor:.2f} x the "
                  f"smallest notify floor ({fmt_int(floor)})")
            targets.append((f"tracer's own share <= {TARGET_TRACER} x notify floor", round(own / floor, 2) <= TARGET_TRACER,
                            f"{own / floor:.2f}"))
        else:
            print("  (no calls recorded)")
    else:
        print("  (not measured)")

    print_long_run(res, targets)

    print()
    print("Targets")
    for what, ok, figure in targets:
        print(f"  {'met' if ok else 'MISSED':<7} {what}: {figure}")
    missed = [what for what, ok, _ in targets if not ok]
    if not targets:
        print("  (no figure measured)")
        return 1
    # A missed target fails the run: bench/run exits non-zero.
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
