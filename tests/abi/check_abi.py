#!/usr/bin/env python3
"""Checks the dynamic interface of the built plug-in module and of libryn.so.1
against the version scripts they are linked with.

  check_abi.py module --nm NM --readelf READELF --module-map PLUGIN_MAP
                      --library-map LIBRYN_MAP MODULE LIBRYN
      The module exports exactly the global symbols of PLUGIN_MAP, needs
      libryn.so.1 and otherwise only GLib and the C library, and imports from it only symbols of the device's versions
      in LIBRYN_MAP, each under the version LIBRYN_MAP gives it, all of them
      defined by LIBRYN.

  check_abi.py library --readelf READELF --library-map LIBRYN_MAP LIBRYN CONTROL_HEADER
      LIBRYN has the SONAME libryn.so.1 and exports, each under its default
      version, every symbol LIBRYN_MAP names, the functions declared in
      CONTROL_HEADER under the version whose pattern they match
      (ryn_control_*), and nothing else.

  check_abi.py ops --readelf READELF --ops OPS_LIST --library-map LIBRYN_MAP
                   [--wrapper ARG]... [--tracer-map TRACER_MAP [--run-tracer]]
                   LIBRYN [TRACER]
      The operations as call-ops.h describes them (OPS_LIST prints them,
      "NAME VERSION" a line) are what the version scripts give and what
      LIBRYN (and TRACER) define: each operation under its version in
      LIBRYN_MAP (and TRACER_MAP), defined as NAME@@VERSION; the tracer's
      map and TRACER define no other ryn_ symbol. With --run-tracer,
      OPS_LIST --call runs with TRACER preloaded and RYN_TRACE_OPS naming
      every operation and one name that is none: the tracer's filter takes
      each operation's name and says only the other one is unknown.

The tools are the ones meson picked for the host machine, so the same checks
read the aarch64 build. Exit status 0 when everything holds, 1 otherwise.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys

from tests.common.checks import fail, finish

LIBRYN_SONAME = "libryn.so.1"
# What the module may need on the device: the video library, GLib and the C
# library. A C++ runtime would tie the module to the one the host happens to
# carry (the module is built without exceptions and uses none of it).
MODULE_NEEDED = {LIBRYN_SONAME, "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0", "libc.so.6"}
# Built against a C library older than 2.34 (Debian 11's), the module also
# needs the dynamic loader itself, which defines the stack protector's guard
# there (__stack_chk_guard on aarch64).
DYNAMIC_LOADERS = ("ld-linux-aarch64.so.1", "ld-linux-x86-64.so.2")
# A sanitized tree's module also needs the sanitizers' runtimes.
SANITIZER_RUNTIMES = ("libasan.so", "libubsan.so", "liblsan.so", "libtsan.so")
# The stand-in's own interface for tests and tools, never on the device: the
# module imports nothing of it.
CONTROL_VERSION = "RYN_CONTROL_1"


class VersionScript:
    """The global names and patterns of a GNU ld version script, by version
    ("" for an anonymous one: `{ global: name; local: *; };`)."""

    def __init__(self, path):
        text = open(path, encoding="utf-8").read()
        text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
        text = re.sub(r"#[^\n]*", "", text)
        self.names = {}     # name -> version
        self.patterns = {}  # glob -> version
        self.versions = []
        for match in re.finditer(r"([A-Za-z0-9_.]*)\s*\{(.*?)\}\s*[A-Za-z0-9_.]*\s*;", text, flags=re.S):
            version, body = match.group(1), match.group(2)
            self.versions.append(version)
            scope = "global"
            for word in re.split(r"[;\s]+", body):
                if word in ("global:", "local:"):
                    scope = word[:-1]
                elif word and scope == "global":
                    if any(c in word for c in "*?["):
                        self.patterns[word] = version
                    else:
                        self.names[word] = version
        if not self.versions:
            sys.exit(f"{path}: no version node found")

    def version_of(self, name):
        if name in self.names:
            return self.names[name]
        for pattern, version in self.patterns.items():
            if fnmatch.fnmatchcase(name, pattern):
                return version
        return None


# "  12: 0000000000000000     0 FUNC    GLOBAL DEFAULT  UND name@VER (2)"
DYNSYM_LINE = re.compile(
    r"^\s*\d+:\s+[0-9a-fA-F]+\s+\S+\s+(?P<type>\S+)\s+(?P<bind>\S+)\s+(?P<vis>\S+)"
    r"\s+(?P<ndx>\S+)(?:\s+(?P<name>\S+))?")


def run(tool, *args):
    result = subprocess.run([tool, *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{tool} {' '.join(args)} failed ({result.returncode}):\n{result.stderr}")
    return result.stdout


def split_version(name):
    """("name", "VER", is_default) from name@@VER / name@VER / name."""
    if "@@" in name:
        base, version = name.split("@@", 1)
        return base, version, True
    if "@" in name:
        base, version = name.split("@", 1)
        return base, version, False
    return name, None, False


def dynamic_symbols(readelf, path):
    symbols = []
    in_dynsym = False
    for line in run(readelf, "-W", "--dyn-syms", path).splitlines():
        if line.startswith("Symbol table"):
            in_dynsym = "'.dynsym'" in line
            continue
        match = DYNSYM_LINE.match(line)
        # Some linkers (aarch64) keep LOCAL section symbols in .dynsym: they
        # bind nothing across objects.
        if in_dynsym and match and match.group("name") and match.group("bind") != "LOCAL":
            symbols.append(match.groupdict())
    return symbols


def needed_versions(readelf, path, library):
    """Version names that path needs from library (its .gnu.version_r)."""
    versions = set()
    current_file = None
    for line in run(readelf, "-W", "-V", path).splitlines():
        file_match = re.search(r"\bFile:\s+(\S+)", line)
        if file_match:
            current_file = file_match.group(1)
            continue
        name_match = re.search(r"\bName:\s+(\S+)", line)
        if name_match and current_file == library:
            versions.add(name_match.group(1))
    return versions


def dynamic_tags(readelf, path, tag):
    values = []
    for line in run(readelf, "-W", "-d", path).splitlines():
        if f"({tag})" in line:
            match = re.search(r"\[(.*)\]", line)
            if match:
                values.append(match.group(1))
    return values


def dynamic_flags(readelf, path):
    """The flag words of DT_FLAGS and DT_FLAGS_1, e.g. {"BIND_NOW", "NOW", "NODELETE"}."""
    flags = set()
    for line in run(readelf, "-W", "-d", path).splitlines():
        match = re.search(r"\((FLAGS|FLAGS_1)\)\s+(?:Flags:)?(?P<words>.*)$", line)
        if match:
            flags.update(match.group("words").split())
    return flags


def program_headers(readelf, path):
    """The types of the program headers, e.g. ["LOAD", "DYNAMIC", "GNU_RELRO"]."""
    types = []
    in_headers = False
    for line in run(readelf, "-W", "-l", path).splitlines():
        if line.startswith("Program Headers:"):
            in_headers = True
            continue
        if in_headers:
            if not line.strip():
                break
            words = line.split()
            if words and words[0] != "Type" and not words[0].startswith("["):
                types.append(words[0])
    return types


def library_definitions(readelf, path):
    """{name: (version, is_default)} for every versioned symbol path defines."""
    defined = {}
    for sym in dynamic_symbols(readelf, path):
        if sym["ndx"] == "UND":
            continue
        base, version, default = split_version(sym["name"])
        if version is not None:
            defined[base] = (version, default)
    return defined


def check_module(args):
    module_map = VersionScript(args.module_map)
    library_map = VersionScript(args.library_map)

    exported = sorted(line.split()[-1] for line in
                      run(args.nm, "-D", "--defined-only", args.module).splitlines() if line.strip())
    expected_exports = sorted(module_map.names)
    if exported != expected_exports:
        fail(f"exports {exported}, expected exactly {expected_exports} ({args.module_map})")

    needed = dynamic_tags(args.readelf, args.module, "NEEDED")
    if LIBRYN_SONAME not in needed:
        fail(f"NEEDED {needed} lacks {LIBRYN_SONAME}")
    for name in needed:
        if name not in MODULE_NEEDED and name not in DYNAMIC_LOADERS and not name.startswith(SANITIZER_RUNTIMES):
            fail(f"needs {name}; the module may need only {sorted(MODULE_NEEDED)}")

    ryn_versions = needed_versions(args.readelf, args.module, LIBRYN_SONAME)
    device_versions = set(library_map.versions) - {CONTROL_VERSION}
    for version in sorted(ryn_versions - device_versions):
        fail(f"needs version {version} of {LIBRYN_SONAME}, which the device lacks")

    # Loaded into the host's process: a missing import fails the load, not
    # a call long after it; the GOT is read-only once bound; and a host that
    # unloads the module leaves it mapped, since its handlers stay connected.
    flags = dynamic_flags(args.readelf, args.module)
    for flag in ("BIND_NOW", "NOW", "NODELETE"):
        if flag not in flags:
            fail(f"dynamic flags {sorted(flags)} lack {flag}")
    if "GNU_RELRO" not in program_headers(args.readelf, args.module):
        fail("has no GNU_RELRO segment")

    library = library_definitions(args.readelf, args.libryn)
    imports = []
    for sym in dynamic_symbols(args.readelf, args.module):
        if sym["ndx"] != "UND":
            continue
        base, version, _ = split_version(sym["name"])
        if version not in ryn_versions and not base.startswith("ryn_"):
            continue
        imports.append(base)
        expected = library_map.version_of(base)
        if expected is None or expected not in device_versions:
            fail(f"imports {sym['name']}, which the device's {LIBRYN_SONAME} does not define"
                 f" ({args.library_map})")
        elif version != expected:
            fail(f"imports {sym['name']}, expected {base}@{expected}")
        elif library.get(base) != (expected, True):
            fail(f"{args.libryn} does not define {base}@@{expected}")
    if not imports:
        fail(f"imports nothing from {LIBRYN_SONAME}")


def declared_functions(header, prefix):
    text = re.sub(r"/\*.*?\*/", "", open(header, encoding="utf-8").read(), flags=re.S)
    return set(re.findall(r"\b(" + re.escape(prefix) + r"\w+)\s*\(", text))


def check_library(args):
    sonames = dynamic_tags(args.readelf, args.libryn, "SONAME")
    if sonames != [LIBRYN_SONAME]:
        fail(f"SONAME {sonames}, expected ['{LIBRYN_SONAME}']")

    library_map = VersionScript(args.library_map)
    expected = dict(library_map.names)
    for name in declared_functions(args.control_header, "ryn_"):
        version = library_map.version_of(name)
        if version is None:
            fail(f"{args.control_header} declares {name}, which {args.library_map} does not export")
        elif name not in expected:
            expected[name] = version
    version_names = set(library_map.versions)

    found = {}
    for sym in dynamic_symbols(args.readelf, args.libryn):
        if sym["ndx"] == "UND":
            continue
        base, version, default = split_version(sym["name"])
        if version is None and sym["ndx"] == "ABS" and base in version_names:
            continue  # the symbol that names a version definition
        if version is None or not default:
            fail(f"exports {sym['name']} without a default version")
            continue
        found[base] = version

    for name in sorted(set(expected) - set(found)):
        fail(f"does not export {name}@@{expected[name]}")
    for name in sorted(set(found) - set(expected)):
        fail(f"exports {name}@@{found[name]}, which is not part of its interface")
    for name in sorted(set(found) & set(expected)):
        if found[name] != expected[name]:
            fail(f"exports {name}@@{found[name]}, expected @@{expected[name]}")


def described_ops(args):
    """[(name, version)] from the description, in its order."""
    command = [*args.wrapper, args.ops]
    ops = []
    for line in run(command[0], *command[1:]).splitlines():
        words = line.split()
        if len(words) != 2:
            sys.exit(f"{args.ops}: not a line of NAME VERSION: {line!r}")
        ops.append((words[0], words[1]))
    return ops


def check_ops(args):
    ops = described_ops(args)
    if len(ops) != 16 or len(set(name for name, _ in ops)) != 16:
        fail(f"the description holds {len(ops)} operations, the library has 16 distinct ones: {ops}")

    if (args.tracer is None) != (args.tracer_map is None) or (args.run_tracer and args.tracer is None):
        sys.exit("ops: --tracer-map and TRACER go together, and --run-tracer needs them")
    for path in (p for p in (args.library_map, args.tracer_map) if p is not None):
        script = VersionScript(path)
        for name, version in ops:
            given = script.version_of(name)
            if given != version:
                fail(f"{path} gives {name} the version {given}, the description {version}")
        if path == args.tracer_map:
            described = {name for name, _ in ops}
            for name in sorted(set(script.names) - described):
                fail(f"{path} exports {name}, which is none of the described operations")
            for pattern in sorted(script.patterns):
                fail(f"{path} exports the pattern {pattern}; it names the operations one by one")

    for path in (p for p in (args.libryn, args.tracer) if p is not None):
        defined = library_definitions(args.readelf, path)
        for name, version in ops:
            if defined.get(name) != (version, True):
                fail(f"{path} defines {name} as {defined.get(name)}, expected {name}@@{version}")
        if path == args.tracer:
            described = {name for name, _ in ops}
            for sym in dynamic_symbols(args.readelf, path):
                base, _, _ = split_version(sym["name"])
                if sym["ndx"] != "UND" and base.startswith("ryn_") and base not in described:
                    fail(f"{path} defines {sym['name']}, which is none of the described operations")

    if args.run_tracer:
        check_tracer_filter(args, [name for name, _ in ops])


def check_tracer_filter(args, names):
    unknown = "ryn_no_such_operation"
    env = dict(os.environ)
    env.update({"LD_PRELOAD": args.tracer, "RYN_TRACE": "stderr",
                "RYN_TRACE_OPS": ",".join(names + [unknown])})
    proc = subprocess.run([*args.wrapper, args.ops, "--call"], env=env,
                          capture_output=True, text=True)
    if proc.returncode != 0:
        fail(f"{args.ops} --call under the tracer: exit status {proc.returncode}: {proc.stderr}")
        return
    lines = proc.stderr.splitlines()
    # "RYN_TRACE_OPS: no such operation: NAME; the operations: ..."
    refused = [line.split("no such operation: ", 1)[1].split(";", 1)[0] for line in lines
               if "RYN_TRACE_OPS: no such operation: " in line]
    if refused != [unknown]:
        fail(f"RYN_TRACE_OPS with every described operation: the tracer refuses {refused},"
             f" expected only {unknown}: {lines}")
    if not any(" ryn_map_new " in line for line in lines):
        fail(f"RYN_TRACE_OPS with every described operation: ryn_map_new is not shown: {lines}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="what", required=True)
    module = sub.add_parser("module")
    module.add_argument("--nm", required=True)
    module.add_argument("--readelf", required=True)
    module.add_argument("--module-map", required=True)
    module.add_argument("--library-map", required=True)
    module.add_argument("module")
    module.add_argument("libryn")
    library = sub.add_parser("library")
    library.add_argument("--readelf", required=True)
    library.add_argument("--library-map", required=True)
    library.add_argument("libryn")
    library.add_argument("control_header")
    ops = sub.add_parser("ops")
    ops.add_argument("--readelf", required=True)
    ops.add_argument("--ops", required=True)
    ops.add_argument("--library-map", required=True)
    ops.add_argument("--tracer-map")
    ops.add_argument("--run-tracer", action="store_true")
    ops.add_argument("--wrapper", action="append", default=[])
    ops.add_argument("libryn")
    ops.add_argument("tracer", nargs="?")
    args = parser.parse_args()

    if args.what == "ops":
        check_ops(args)
        return finish(args.libryn, "operations as described")
    if args.what == "module":
        check_module(args)
        return finish(args.module, "ABI as expected")
    check_library(args)
    return finish(args.libryn, "ABI as expected")


if __name__ == "__main__":
    sys.exit(main())
