#!/usr/bin/env python3
"""The system test: the packages of this run installed and run on a booted
arm64 Debian, as the device runs them.

  1. tests/system/make-image builds (or finds in its cache) the image of the
     release asked for: systemd, dbus, journald, the kernel.
  2. The packages, by one dpkg-buildpackage run against Debian 11's arm64
     sysroot (so that they run there and later): plugin-ryn and
     plugin-ryn-trace as the device build makes them, and under the build
     profile pkg.plugin-ryn.system-test plugin-ryn-stand-ins, the test-only
     package of the stand-ins (-Dsystem_test=true).
  3. A second disk (ext4, made from a directory: nothing is mounted here)
     carries the packages, run-inside and the tracer's drop-in, taken from
     docs/tracing.md ("Tracing on the device") as integrators read it.
  4. qemu-system-aarch64 boots the image (the base image opened snapshot=on,
     no network, a time-out); systemd runs run-inside and powers off.
  5. debugfs copies the results off the second disk; check_journal.py checks
     the calm run, check_faults.py the fault stage after it (its figures go
     to WORK-DIR/fault-figures.json and the test's output).

Exit status 0 when every check holds, 77 (skipped) when the image cannot be
built here (not root, no cache), 1 otherwise; on a VM that does not come
back the console log is shown.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

from tests.system import check_faults, check_journal, check_ryn_trace_unit
from tests.common.checks import Checker, Failure, run
from tests.sdk.staged_sdk import stage_sdk
from scripts.reproducible import copy_tree

SKIP = 77


def log(text):
    print(f"system-test: {text}", flush=True)


def make_image(args):
    script = os.path.join(HERE, "make-image")
    result = subprocess.run(["bash", script, f"--image={args.image}"], stdout=subprocess.PIPE,
                            text=True)
    if result.returncode != 0:
        if os.geteuid() != 0:
            print(f"system-test: no cached {args.image} image, and building one needs root")
            sys.exit(SKIP)
        raise Failure(f"make-image --image={args.image} failed ({result.returncode})")
    return result.stdout.strip().splitlines()[-1]


def build_stand_in_library(args, work):
    """The stand-in libryn.so.1 for the staged SDK the packages are built
    against, built against Debian 11's arm64 sysroot."""
    sysroot = run(["bash", os.path.join(args.source_root, "scripts", "debian-archive"),
                   "sysroot"]).strip().splitlines()[-1]
    build = os.path.join(work, "stand-ins-build")
    if not os.path.exists(os.path.join(build, "build.ninja")):
        shutil.rmtree(build, ignore_errors=True)
        run([args.meson, "setup",
             "--cross-file", os.path.join(sysroot, "sysroot.ini"),
             "--cross-file", os.path.join(args.source_root, "cross", "aarch64-linux-gnu.ini"),
             "--cross-file", os.path.join(args.source_root, "cross", "debian11-sysroot.ini"),
             "--prefix=/usr", "-Dtools=false", "-Dtests=false",
             "-Dbenchmarks=false", build, args.source_root])
    run([args.meson, "compile", "-C", build])
    return os.path.join(build, "platform", "ryn", "libryn.so.1"), sysroot


def build_packages(args, work, libryn, sysroot):
    """plugin-ryn and plugin-ryn-trace as the device build makes them
    (debian/rules, the staged SDK's profile), and in the same run, under the
    profile pkg.plugin-ryn.system-test, the test-only plugin-ryn-stand-ins."""
    stage = os.path.join(work, "sdk")
    shutil.rmtree(stage, ignore_errors=True)
    stage_sdk(stage, libryn, os.path.join(args.source_root, "platform", "ryn", "ryn.h"))
    packaging = os.path.join(work, "packaging")
    shutil.rmtree(packaging, ignore_errors=True)
    source = os.path.join(packaging, "plugin-ryn")
    copy_tree(args.source_root, source)
    env = {name: value for name, value in os.environ.items()
           if not name.startswith(("MESON", "NINJA", "DEB_"))}
    env.update(RYN_SDK=stage, RYN_SYSROOT=sysroot, DEB_BUILD_OPTIONS="nocheck")
    run(["dpkg-buildpackage", "-a", "arm64", "-b", "-us", "-uc",
         "-Pcross,nocheck,pkg.plugin-ryn.staged-sdk,pkg.plugin-ryn.system-test"],
        cwd=source, env=env)
    debs = []
    for name in ("plugin-ryn", "plugin-ryn-trace", "plugin-ryn-stand-ins"):
        deb = os.path.join(packaging, f"{name}_{args.version}_arm64.deb")
        if not os.path.isfile(deb):
            raise Failure(f"dpkg-buildpackage made no {os.path.basename(deb)}: "
                          f"{sorted(os.listdir(packaging))}")
        debs.append(deb)
    return debs


def readme_drop_in(args):
    """The drop-in lines of the handbook's "Tracing on the device"
    (docs/tracing.md)."""
    with open(os.path.join(args.source_root, "docs", "tracing.md"), encoding="utf-8") as f:
        body = f.read()
    match = re.search(r"```ini\n(\[Service\]\n.*?)```", body, re.S)
    if not match:
        raise Failure("docs/tracing.md shows no [Service] drop-in")
    return match.group(1)


def make_disk(args, work, debs):
    disk_dir = os.path.join(work, "disk")
    shutil.rmtree(disk_dir, ignore_errors=True)
    os.makedirs(os.path.join(disk_dir, "debs"))
    os.makedirs(os.path.join(disk_dir, "results"))
    for deb in debs:
        shutil.copy2(deb, os.path.join(disk_dir, "debs"))
    shutil.copy2(os.path.join(HERE, "run-inside"), os.path.join(disk_dir, "run-inside"))
    shutil.copy2(os.path.join(HERE, "ryn-trace-unit-inside"), disk_dir)
    with open(os.path.join(disk_dir, "trace.conf"), "w", encoding="utf-8") as f:
        f.write(readme_drop_in(args))
    disk = os.path.join(work, "test-disk.ext4")
    if os.path.exists(disk):
        os.remove(disk)
    run(["mke2fs", "-q", "-t", "ext4", "-L", "ryn-test", "-d", disk_dir, disk, "256M"])
    return disk


def boot(args, image, disk, work):
    console = os.path.join(work, "console.log")
    cmd = ["qemu-system-aarch64", "-M", "virt", "-cpu", "cortex-a72", "-accel", "tcg",
           "-smp", "2", "-m", "1024", "-nographic", "-no-reboot", "-nic", "none",
           "-kernel", os.path.join(image, "vmlinuz"),
           "-initrd", os.path.join(image, "initrd.img"),
           "-append", "root=/dev/vda rw console=ttyAMA0 panic=-1",
           "-drive", f"file={os.path.join(image, 'rootfs.ext4')},format=raw,if=virtio,snapshot=on",
           "-drive", f"file={disk},format=raw,if=virtio",
           "-device", "virtio-rng-pci"]
    log(f"booting the {args.image} image (time-out {args.vm_timeout} s)")
    start = time.monotonic()
    with open(console, "w", encoding="utf-8") as out:
        # In this process's group: a runner that ends the test's group ends
        # the VM with it.
        vm = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        try:
            status = vm.wait(timeout=args.vm_timeout)
        except subprocess.TimeoutExpired:
            vm.kill()
            vm.wait()
            status = None
        except BaseException:
            vm.kill()
            vm.wait()
            raise
    log(f"the VM ran {time.monotonic() - start:.0f} s")
    return status, console


def show_console(console, lines=80):
    with open(console, encoding="utf-8", errors="replace") as f:
        text = f.read().splitlines()
    print(f"---- the VM's console ({console}), last {lines} lines ----")
    print("\n".join(text[-lines:]))
    print("---- end of the console ----")


def show_faults(faults, work):
    """The figures of each fault case, shown and kept in the work directory
    (fault-figures.json) for docs/testing.md's table."""
    with open(os.path.join(work, "fault-figures.json"), "w", encoding="utf-8") as f:
        json.dump(faults.rows, f, indent=1, sort_keys=True)
    for case, figures in faults.rows.items():
        shown = ", ".join(f"{name} {value:.2f}" if isinstance(value, float) else
                          f"{name} {value}" for name, value in sorted(figures.items())
                          if value is not None)
        log(f"fault {case}: {shown}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", default="bullseye", choices=["bullseye", "bookworm"])
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--meson", default="meson")
    parser.add_argument("--version", required=True)
    parser.add_argument("--vm-timeout", type=int, default=900)
    args = parser.parse_args()
    # Ended from outside (meson test's time-out, Ctrl-C): the VM goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    work = os.path.abspath(args.work_dir)
    os.makedirs(work, exist_ok=True)
    start = time.monotonic()
    chk = Checker()
    try:
        image = make_image(args)
        log(f"image ready after {time.monotonic() - start:.0f} s: {image}")
        shutil.rmtree(os.path.join(work, "debs"), ignore_errors=True)
        os.makedirs(os.path.join(work, "debs"))
        libryn, sysroot = build_stand_in_library(args, work)
        debs = build_packages(args, work, libryn, sysroot)
        log(f"packages ready after {time.monotonic() - start:.0f} s")
        disk = make_disk(args, work, debs)
        status, console = boot(args, image, disk, work)
        out = os.path.join(work, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        run(["debugfs", "-R", f"rdump /results {out}", disk])
        results = os.path.join(out, "results")
        if status is None or not os.path.exists(os.path.join(results, "status")):
            show_console(console)
            raise Failure("the VM did not come back with results" +
                          (f" within {args.vm_timeout} s" if status is None else
                           f" (qemu exited {status})"))
        chk.extend(check_journal.check(results))
        chk.extend(check_ryn_trace_unit.check(results))
        faults = check_faults.check(results, args.source_root, args.image)
        chk.extend(faults)
        show_faults(faults, work)
        if chk.failures:
            log(f"the results are in {results}; run-inside's log: "
                f"{os.path.join(results, 'run-inside.log')}")
    except Failure as failure:
        chk.fail(str(failure))
    return chk.finish("system-test", f"{args.image}: every check holds "
                  f"({time.monotonic() - start:.0f} s in all)")


if __name__ == "__main__":
    sys.exit(main())
