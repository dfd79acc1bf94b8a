#!/usr/bin/env python3
"""Builds the module the way a device team does, against a device SDK, and
loads the result.

The SDK is staged from this tree's stand-in library as an SDK ships its
video library: STAGE/usr/include/ryn.h, STAGE/usr/lib/libryn.so.1 with its
development link libryn.so, and a relocatable STAGE/usr/lib/pkgconfig/ryn.pc.
Against it:

  1. the module is configured with -Dryn=system (found through ryn.pc),
     built and installed with `meson install --destdir`: nothing of
     platform/ is compiled or linked, the build's own interface check
     (meson test: the module's imports against the SDK's libryn.so.1)
     passes, and the installed tree holds the module alone, at the plug-in
     directory, with no run path;
  2. product builds (-Dryn=system -Dtools=false -Dtests=false) of two copies
     of the tree, with source and build directories at other places and
     depths, against two copies of the SDK at other places and depths, the
     SDK found on the compiler's search paths (-I, -L) and through its ryn.pc
     (-Dpkg_config_path), build exactly one target each, and the modules
     they install are the same bytes, debug information and build-id
     included;
  3. without the SDK, configuring with -Dryn=system stops with an error that
     names what is missing; with the SDK's ryn.pc on a relative search
     path, it stops and asks for an absolute one; against an SDK whose
     libryn.so.1 lacks one operation, the build fails and names it;
  4. host-sim loads the installed module with the SDK's library on the
     loader's path and plays a scenario: the change reaches the library as
     documented.

Cross builds take the cross file given and run host-sim through the wrapper.
Exit status 0 when all of it holds.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys

from scripts import reproducible
from tests.common.checks import Failure, fail, finish, run

RYN_PC = """\
prefix=${pcfiledir}/../..
libdir=${prefix}/lib
includedir=${prefix}/include

Name: ryn
Description: The device's video library
Version: 1.0.0
Requires: gobject-2.0
Libs: -L${libdir} -lryn
Cflags: -I${includedir}
"""

# What docs/host-sim.md and tools/scenarios/quenza-strength.scn give for
# "set 2 quenza-strength 30": one map {quenza.strength=u:4} applied as the
# default stream profile of the formats 2, 0 and 1, then as the settings of
# channel 2 (id 258).
EXPECTED_CHANGE = [
    r"ryn_channel_set_stream_profile channel=2 id=258 profile=default format=2 map#\d+ "
    r"\{quenza\.strength=u:4\}",
    r"ryn_channel_set_stream_profile channel=2 id=258 profile=default format=0 map#\d+ "
    r"\{quenza\.strength=u:4\}",
    r"ryn_channel_set_stream_profile channel=2 id=258 profile=default format=1 map#\d+ "
    r"\{quenza\.strength=u:4\}",
    r"ryn_channel_set_settings channel=2 id=258 map#\d+ \{quenza\.strength=u:4\}",
]

MODULE = os.path.join("src", "libplugin-ryn.so")


def stage_sdk(stage, libryn, header):
    libdir = os.path.join(stage, "usr", "lib")
    includedir = os.path.join(stage, "usr", "include")
    os.makedirs(os.path.join(libdir, "pkgconfig"))
    os.makedirs(includedir)
    real = os.path.realpath(libryn)
    shutil.copy2(real, os.path.join(libdir, os.path.basename(real)))
    if os.path.basename(real) != "libryn.so.1":
        os.symlink(os.path.basename(real), os.path.join(libdir, "libryn.so.1"))
    os.symlink("libryn.so.1", os.path.join(libdir, "libryn.so"))
    shutil.copy2(header, os.path.join(includedir, "ryn.h"))
    with open(os.path.join(libdir, "pkgconfig", "ryn.pc"), "w", encoding="utf-8") as f:
        f.write(RYN_PC)
    return libdir


def setup(args, source, build, *options):
    cmd = [args.meson, "setup", "-Dryn=system", *options]
    if args.cross_file:
        cmd += ["--cross-file", args.cross_file]
    run(cmd + [build, source])


def dynamic_tags(args, module):
    return run([args.readelf, "-W", "-d", module])


def check_system_build(args, build):
    for name in ("compile_commands.json", "build.ninja"):
        if "platform/" in open(os.path.join(build, name), encoding="utf-8").read():
            raise Failure(f"{name} of the -Dryn=system build mentions platform/")


def install(args, build, dest):
    run([args.meson, "install", "-C", build, "--destdir", dest])
    installed = []
    for directory, _, files in os.walk(dest):
        installed += [os.path.join(directory, f) for f in files]
    modules = [f for f in installed
               if f.endswith(os.path.join("", "video-service", "plugins", "libplugin-ryn.so"))]
    if len(installed) != 1 or len(modules) != 1:
        raise Failure(f"meson install put {installed} into {dest}, not the module alone "
                      "at LIBDIR/video-service/plugins")
    module = modules[0]
    tags = dynamic_tags(args, module)
    if "(RPATH)" in tags or "(RUNPATH)" in tags:
        raise Failure(f"the installed {module} keeps a run path:\n{tags}")
    if "[libryn.so.1]" not in tags:
        raise Failure(f"{module} does not need libryn.so.1:\n{tags}")
    return module


def check_missing_sdk(args, work):
    """Without an SDK the configure step stops and names what it did not find."""
    cmd = [args.meson, "setup", "-Dryn=system", "-Dtools=false", "-Dtests=false"]
    if args.cross_file:
        cmd += ["--cross-file", args.cross_file]
    cmd += [os.path.join(work, "no-sdk"), args.source_root]
    print("+ " + " ".join(cmd), flush=True)
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode == 0:
        raise Failure("-Dryn=system configured without an SDK")
    error = [line for line in result.stdout.splitlines() if "ERROR:" in line]
    for missing in ('"ryn" (ryn.pc)', "ryn.h", "libryn.so"):
        if not error or missing not in error[0]:
            print(result.stdout)
            raise Failure(f"the configure error without an SDK does not name {missing}")


def check_relative_sdk(args, work):
    """An SDK named by a relative -Dpkg_config_path stops the configure step
    with an error that says so, rather than a build that cannot find ryn.h."""
    cmd = [args.meson, "setup", "-Dryn=system", "-Dtools=false", "-Dtests=false",
           "-Dpkg_config_path=" + os.path.join("stage", "usr", "lib", "pkgconfig")]
    if args.cross_file:
        cmd += ["--cross-file", args.cross_file]
    cmd += [os.path.join(work, "relative-sdk"), args.source_root]
    print("+ (in " + work + ") " + " ".join(cmd), flush=True)
    result = subprocess.run(cmd, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    error = [line for line in result.stdout.splitlines() if "ERROR:" in line]
    if result.returncode == 0 or not error or "absolute path" not in error[0] \
            or "stage/usr/lib/pkgconfig" not in error[0]:
        print(result.stdout)
        raise Failure("a relative -Dpkg_config_path did not stop the configure step "
                      "with an error naming the relative path and asking for an absolute one")


def check_incomplete_sdk(args, work):
    """An SDK whose library lacks an operation fails the module's link."""
    stage = os.path.join(work, "incomplete-stage")
    libdir = stage_sdk(stage, args.incomplete_libryn, args.header)
    build = os.path.join(work, "incomplete")
    # Only the link matters here: no optimisation, no debug information.
    setup(args, args.source_root, build, "--buildtype=plain", "-Dtools=false", "-Dtests=false",
          "-Dpkg_config_path=" + os.path.join(libdir, "pkgconfig"))
    cmd = ["ninja", "-C", build]
    print("+ " + " ".join(cmd), flush=True)
    result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode == 0:
        raise Failure(f"the module linked against a libryn.so.1 without {args.missing_operation}")
    if args.missing_operation not in result.stdout:
        print(result.stdout)
        raise Failure(f"the failed build does not name {args.missing_operation}")


def product_build(args, source, build, stage, pkg_config):
    """The installed module of a product build against the SDK at stage,
    found through its ryn.pc or on the compiler's search paths."""
    if pkg_config:
        sdk = ["-Dpkg_config_path=" + os.path.join(stage, "usr", "lib", "pkgconfig")]
    else:
        sdk = ["-Dcpp_args=-I" + os.path.join(stage, "usr", "include"),
               "-Dcpp_link_args=-L" + os.path.join(stage, "usr", "lib")]
    setup(args, source, build, "--prefix=/usr", "-Dtools=false", "-Dtests=false", *sdk)
    run(["ninja", "-C", build])
    check_system_build(args, build)
    targets = [t["name"] for t in json.loads(run([args.meson, "introspect", "--targets", build]))]
    if targets != ["plugin-ryn"]:
        raise Failure(f"the product build has the targets {targets}, not the module alone")
    module = install(args, build, os.path.join(build, "dest"))
    with open(module, "rb") as f:
        return f.read()


def load_in_host_sim(args, module, libdir):
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = libdir
    cmd = args.wrapper + [args.host_sim, "--module", module, args.scenario]
    output = run(cmd, env=env)
    lines = output.splitlines()
    position = 0
    for pattern in EXPECTED_CHANGE:
        while position < len(lines) and not re.search(pattern, lines[position]):
            position += 1
        if position == len(lines):
            print(output)
            raise Failure(f"host-sim's output lacks, in order: {pattern}")
        position += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--meson", required=True)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--libryn", required=True)
    parser.add_argument("--header", required=True)
    parser.add_argument("--incomplete-libryn", required=True,
                        help="a libryn.so.1 that lacks the operation --missing-operation")
    parser.add_argument("--missing-operation", required=True)
    parser.add_argument("--host-sim", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--cross-file")
    parser.add_argument("--wrapper", action="append", default=[])
    args = parser.parse_args()

    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # The nested builds are builds of their own, not part of this test's tree.
    for name in [n for n in os.environ if n.startswith(("MESON", "NINJA"))]:
        del os.environ[name]
    try:
        stage = os.path.join(work, "stage")
        libdir = stage_sdk(stage, args.libryn, args.header)

        check_missing_sdk(args, work)
        check_relative_sdk(args, work)
        check_incomplete_sdk(args, work)

        system = os.path.join(work, "system")
        # Unoptimised: what this build proves does not depend on the code's
        # optimisation, and the product builds below are the usual ones.
        setup(args, args.source_root, system, "--buildtype=plain", "-Dtools=false", "-Dtests=true",
              "-Dpkg_config_path=" + os.path.join(libdir, "pkgconfig"))
        run(["ninja", "-C", system])
        check_system_build(args, system)
        run([args.meson, "test", "-C", system, "--print-errorlogs"])
        module = install(args, system, os.path.join(work, "dest"))

        other_stage = os.path.join(work, "sdk", "at", "another", "depth")
        shutil.copytree(stage, other_stage, symlinks=True)
        stages = (stage, other_stage)
        for pkg_config, how in ((False, "-I/-L"), (True, "ryn.pc")):
            suffix = "-pc" if pkg_config else ""

            def build(copy, index):
                tree = (os.path.join(work, "build-one" + suffix) if index == 0
                        else os.path.join(copy, "out", "device" + suffix))
                return product_build(args, copy, tree, stages[index], pkg_config)

            (one, two), copies = reproducible.two_builds(
                args.source_root, os.path.join(work, "copies" + suffix), build)
            if one != two:
                raise Failure(f"the modules built from {copies[0]} against {stage} and from "
                              f"{copies[1]} against {other_stage} ({how}) differ")

        load_in_host_sim(args, module, libdir)
    except Failure as failure:
        fail(str(failure))
    else:
        shutil.rmtree(work, ignore_errors=True)
    return finish("staged SDK", "the module builds against the SDK, reproducibly, and loads")


if __name__ == "__main__":
    sys.exit(main())
