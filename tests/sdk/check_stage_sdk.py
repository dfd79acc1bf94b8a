#!/usr/bin/env python3
"""scripts/stage-sdk, as docs/device-build.md gives it: the stand-in library
of a built tree staged as a device SDK (SDK/usr/include/ryn.h, the library
SDK/usr/lib/libryn.so.1 with its development link libryn.so, and a ryn.pc
that pkg-config reads from where it lies), its path printed; a directory
that is not empty is refused and left alone.

  check_stage_sdk.py --script PATH --build-dir DIR --header FILE --work-dir DIR
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys

from tests.common.checks import check, finish


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("--script", "--build-dir", "--header", "--work-dir"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work_dir, ignore_errors=True)
    os.makedirs(args.work_dir)
    sdk = os.path.join(args.work_dir, "sdk")

    proc = subprocess.run([sys.executable, args.script, "--build-dir", args.build_dir, sdk],
                          capture_output=True, text=True)
    check(proc.returncode == 0 and proc.stdout == os.path.abspath(sdk) + "\n",
          f"stage-sdk prints the SDK's path: {proc.returncode} {proc.stdout!r} {proc.stderr}")
    lib = os.path.join(sdk, "usr", "lib")
    check(filecmp.cmp(os.path.join(sdk, "usr", "include", "ryn.h"), args.header, shallow=False),
          "usr/include/ryn.h is the stand-in's header")
    check(os.path.islink(os.path.join(lib, "libryn.so"))
          and os.readlink(os.path.join(lib, "libryn.so")) == "libryn.so.1",
          "usr/lib/libryn.so is the development link to libryn.so.1")
    built = os.path.join(args.build_dir, "platform", "ryn", "libryn.so.1")
    check(os.path.isfile(os.path.join(lib, "libryn.so.1"))
          and filecmp.cmp(os.path.join(lib, "libryn.so.1"), built, shallow=False),
          "usr/lib/libryn.so.1 is the built stand-in library")
    # The SDK moved elsewhere still answers for where it lies.
    moved = os.path.join(args.work_dir, "elsewhere", "sdk")
    shutil.copytree(sdk, moved, symlinks=True)
    env = dict(os.environ, PKG_CONFIG_PATH=os.path.join(moved, "usr", "lib", "pkgconfig"))
    flags = subprocess.run(["pkg-config", "--cflags-only-I", "--libs-only-L", "--libs-only-l", "ryn"],
                           capture_output=True, text=True, env=env)
    words = [os.path.normpath(w[2:]) if w[:2] in ("-I", "-L") else w for w in flags.stdout.split()]
    check(flags.returncode == 0 and os.path.join(moved, "usr", "include") in words
          and os.path.join(moved, "usr", "lib") in words and "-lryn" in words,
          f"pkg-config finds ryn.pc where the SDK lies: {flags.stdout} {flags.stderr}")

    # A directory that holds something is refused, and keeps what it holds.
    before = sorted(os.listdir(sdk))
    proc = subprocess.run([sys.executable, args.script, "--build-dir", args.build_dir, sdk],
                          capture_output=True, text=True)
    check(proc.returncode != 0 and "is not an empty directory" in proc.stderr
          and proc.stdout == "" and sorted(os.listdir(sdk)) == before,
          f"a staged SDK is not staged over: {proc.returncode} {proc.stderr}")
    proc = subprocess.run([sys.executable, args.script, "--build-dir", args.work_dir,
                           os.path.join(args.work_dir, "other")], capture_output=True, text=True)
    check(proc.returncode != 0 and "holds no stand-in library" in proc.stderr,
          f"a tree without the stand-in library is refused: {proc.stderr}")
    return finish("stage-sdk")


if __name__ == "__main__":
    sys.exit(main())
