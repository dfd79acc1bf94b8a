#!/usr/bin/env python3
"""Builds the module from two copies of the source tree, at other places and
depths, and says whether the two files are the same bytes (unstripped: the
debug information and the build-id included). What bench/run reports and
what tests/sdk checks.

  reproducible.py --source-root DIR --work-dir DIR [--meson MESON]
                  [--cross-file FILE] [--keep DIR] [-- MESON-SETUP-OPTION...]

Each copy is configured with the options given and builds the module alone
(src/libplugin-ryn.so). --keep copies the two files to DIR as repro-a.so and
repro-b.so. Exit status 0 when they are the same bytes, 1 when they differ.

As a module: two_builds(source_root, work, build) with a build of its own
(build(source, index) returns the module's bytes).
"""

import argparse
import os
import shutil
import subprocess
import sys

# The two places: other directories, other depths, for the source and for
# the build tree beneath it.
COPIES = (os.path.join("one", "plugin-ryn"),
          os.path.join("elsewhere", "a", "longer", "path", "plugin-ryn"))


def copy_tree(source, dest):
    """The tree as a clean clone has it: no build trees (build*, _build*,
    obj-*, or any meson build directory, whatever its name: dest may be
    inside one), no packaging output."""
    def ignore(directory, names):
        skip = {".git", "__pycache__"}
        if os.path.samefile(directory, source):
            skip |= {n for n in names if n.startswith(("build", "_build", "obj-"))
                     or os.path.isdir(os.path.join(directory, n, "meson-private"))}
        return [n for n in names if n in skip]
    shutil.copytree(source, dest, symlinks=True, ignore=ignore)


def two_builds(source_root, work, build):
    """Copies source_root to the two places under work and calls build(copy,
    index) for each; returns the two results and the two copies."""
    results, copies = [], []
    for index, place in enumerate(COPIES):
        copy = os.path.join(work, place)
        copy_tree(source_root, copy)
        copies.append(copy)
        results.append(build(copy, index))
    return results, copies


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--meson", default="meson")
    parser.add_argument("--cross-file")
    parser.add_argument("--keep")
    parser.add_argument("options", nargs="*")
    args = parser.parse_args()

    work = os.path.abspath(args.work_dir)
    shutil.rmtree(work, ignore_errors=True)

    def build(copy, index):
        tree = os.path.join(copy, "_build")
        setup = [args.meson, "setup", *args.options]
        if args.cross_file:
            setup += ["--cross-file", args.cross_file]
        for cmd in (setup + [tree, copy], ["ninja", "-C", tree, "src/libplugin-ryn.so"]):
            result = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if result.returncode != 0:
                sys.exit(f"reproducible: {' '.join(cmd)} failed:\n{result.stdout}")
        module = os.path.join(tree, "src", "libplugin-ryn.so")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            shutil.copyfile(module, os.path.join(args.keep, f"repro-{'ab'[index]}.so"))
        with open(module, "rb") as f:
            return f.read()

    (one, two), copies = two_builds(args.source_root, work, build)
    shutil.rmtree(work, ignore_errors=True)
    same = one == two
    print(f"reproducible: the modules built in {copies[0]} and {copies[1]} "
          f"{'are the same bytes' if same else 'DIFFER'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
