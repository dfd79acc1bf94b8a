#!/usr/bin/env python3
"""Builds the Debian packages for the device as its image builder does, and
checks what they hold.

A copy of the tree is built with `dpkg-buildpackage -a ARCH -b` and the
profiles cross, nocheck and pkg.plugin-ryn.staged-sdk, against a device SDK
staged from this tree's stand-in library (RYN_SDK, as debian/rules says).
Then:

  - the packages are plugin-ryn and plugin-ryn-dbgsym at the project's
    version;
  - plugin-ryn holds the module at LIBDIR/video-service/plugins and, beside
    Debian's own files under /usr/share/doc/plugin-ryn, nothing else; the
    module is stripped;
  - the module's GNU build-id names the debug file that plugin-ryn-dbgsym
    holds (/usr/lib/debug/.build-id/xx/yyyy.debug), whose own build-id is
    the same, and which carries the debug information;
  - the distribution's build flags reached the build: every code generation
    option of dpkg-buildflags' CXXFLAGS is in the compiler's record of its
    options, and LDFLAGS' -z relro and -z now show in the module.

Exit status 0 when all of it holds.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

from staged_sdk import Failure, copy_tree, run, stage_sdk

PACKAGE = "plugin-ryn"


def build_id(args, path):
    notes = run([args.readelf, "-W", "-n", path])
    match = re.search(r"Build ID: ([0-9a-f]{40})\b", notes)
    if not match:
        raise Failure(f"{path} has no GNU build-id:\n{notes}")
    return match.group(1)


def sections(args, path):
    return set(re.findall(r"\]\s+(\.\S+)", run([args.readelf, "-W", "-S", path])))


def deb_files(deb):
    """Regular files and links of the package, as ./path."""
    listing = run(["dpkg-deb", "--contents", deb])
    return sorted(line.split()[5] for line in listing.splitlines() if not line.startswith("d"))


def build_flags(env, arch, which):
    """What dpkg-buildflags gives the package build (debian/rules: hardening=+all)."""
    env = dict(env, DEB_HOST_ARCH=arch, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
    return subprocess.run(["dpkg-buildflags", "--get", which], env=env, check=True,
                          capture_output=True, text=True).stdout.split()


def check_flags(args, env, module, debug_file):
    producers = set(re.findall(r"DW_AT_producer\s*:.*?:\s*(.*)",
                               run([args.readelf, "--debug-dump=info", debug_file])))
    if not producers:
        raise Failure(f"{debug_file} records no compiler options")
    wanted = [flag for flag in build_flags(env, args.arch, "CXXFLAGS")
              if re.match(r"-(O|g|f|m)", flag) and "prefix-map" not in flag]
    for producer in producers:
        options = producer.split()
        for flag in wanted:
            if flag not in options:
                raise Failure(f"the build flag {flag} did not reach the compiler: {producer}")
    ldflags = build_flags(env, args.arch, "LDFLAGS")
    if "-Wl,-z,relro" in ldflags and "GNU_RELRO" not in run([args.readelf, "-W", "-l", module]):
        raise Failure(f"{module} lacks the RELRO segment that LDFLAGS ask for")
    if "-Wl,-z,now" in ldflags and not re.search(r"\((FLAGS|FLAGS_1)\).*\bNOW\b",
                                                 run([args.readelf, "-W", "-d", module])):
        raise Failure(f"{module} does not bind at load as LDFLAGS ask for")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", required=True, help="Debian architecture (arm64)")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--libryn", required=True)
    parser.add_argument("--header", required=True)
    args = parser.parse_args()

    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("MESON", "NINJA", "DEB_"))}
    try:
        for tool in ("dpkg-buildpackage", "dh"):
            if shutil.which(tool) is None:
                raise Failure(f"{tool} is missing: scripts/install-deps installs it")
        stage = os.path.join(work, "stage")
        stage_sdk(stage, args.libryn, args.header)
        source = os.path.join(work, "packaging", PACKAGE)
        copy_tree(args.source_root, source)
        env.update(RYN_SDK=stage, DEB_BUILD_OPTIONS="nocheck")
        run(["dpkg-buildpackage", "-a", args.arch, "-b", "-us", "-uc",
             "-Pcross,nocheck,pkg.plugin-ryn.staged-sdk"], cwd=source, env=env)

        out = os.path.dirname(source)
        debs = {}
        for name in (PACKAGE, PACKAGE + "-dbgsym"):
            debs[name] = os.path.join(out, f"{name}_{args.version}_{args.arch}.deb")
            if not os.path.isfile(debs[name]):
                raise Failure(f"no {os.path.basename(debs[name])} in {sorted(os.listdir(out))}")

        files = deb_files(debs[PACKAGE])
        modules = [f for f in files if re.fullmatch(
            r"\./usr/lib/(\S+/)?video-service/plugins/libplugin-ryn\.so", f)]
        others = [f for f in files if f not in modules
                  and not f.startswith(f"./usr/share/doc/{PACKAGE}/")]
        if len(modules) != 1 or others:
            raise Failure(f"{PACKAGE} holds {files}, not the module alone at the plug-in directory")

        unpacked = {}
        for name, deb in debs.items():
            unpacked[name] = os.path.join(work, "unpacked", name)
            os.makedirs(unpacked[name])
            run(["dpkg-deb", "--extract", deb, unpacked[name]])
        module = os.path.join(unpacked[PACKAGE], modules[0])
        if ".debug_info" in sections(args, module):
            raise Failure(f"the packaged {module} is not stripped")

        module_id = build_id(args, module)
        debug_file = os.path.join(unpacked[PACKAGE + "-dbgsym"], "usr", "lib", "debug",
                                  ".build-id", module_id[:2], module_id[2:] + ".debug")
        if not os.path.isfile(debug_file):
            raise Failure(f"{PACKAGE}-dbgsym lacks {debug_file} for the build-id {module_id}")
        if build_id(args, debug_file) != module_id:
            raise Failure(f"{debug_file} has another build-id than the module")
        if ".debug_info" not in sections(args, debug_file):
            raise Failure(f"{debug_file} carries no debug information")
        check_flags(args, env, module, debug_file)
    except Failure as failure:
        print(f"Debian package: {failure}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print(f"Debian package: {PACKAGE} and {PACKAGE}-dbgsym {args.version} for {args.arch} as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
