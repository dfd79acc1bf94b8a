#!/usr/bin/env python3
"""The dependency check of debian-package against packages whose Depends
are known: a dependency that Debian 11's packages do not meet (a version
above Debian 11's, a package it lacks, a relation its version does not
satisfy) fails the check, and one that they meet passes.

The packages are made here with dpkg-deb, for a small list of Debian 11's
versions in the sysroot's PACKAGES form (NAME VERSION ARCHITECTURE).
Exit status 0 when the check decides each case as stated.
"""

import os
import subprocess
import sys
import tempfile

from tests.common.checks import Failure, check, finish
from tests.sdk import debian_package

# Debian 11 (bullseye) as its last point release left these packages.
PACKAGES = """\
libc6 2.31-13+deb11u11 arm64
libglib2.0-0 2.66.8-1+deb11u4 arm64
libsystemd0 247.3-7+deb11u5 arm64
"""

# (Depends, met by Debian 11)
CASES = [
    ("libc6 (>= 2.17), libglib2.0-0 (>= 2.66)", True),
    ("libc6 (>= 2.17), libglib2.0-0 (>= 2.66), libsystemd0", True),
    # What GLib's symbols file makes of the module's weak reference to
    # g_log_get_debug_enabled.
    ("libc6 (>= 2.17), libglib2.0-0 (>= 2.71.1)", False),
    ("libc6 (>= 2.34), libglib2.0-0 (>= 2.66)", False),
    ("libglib2.0-0 (>= 2.66.8-1+deb11u4)", True),
    ("libglib2.0-0 (>= 2.66.8-1+deb11u5)", False),
    ("libglib2.0-0 (>> 2.66.8-1+deb11u3)", True),
    ("libglib2.0-0 (>> 2.66.8-1+deb11u4)", False),
    ("libglib2.0-0 (= 2.66.8-1+deb11u4)", True),
    ("libglib2.0-0 (= 2.60.0-1)", False),
    ("libglib2.0-0 (<< 2.67)", True),
    ("libglib2.0-0 (<< 2.66)", False),
    ("libglib2.0-0 (<= 2.66)", False),
    ("libnotinbullseye1", False),
    ("libnotinbullseye1 | libc6 (>= 2.17)", True),
    ("libnotinbullseye1 | libc6 (>= 2.34)", False),
]


def make_deb(work, depends):
    root = os.path.join(work, "package")
    os.makedirs(os.path.join(root, "DEBIAN"), exist_ok=True)
    with open(os.path.join(root, "DEBIAN", "control"), "w", encoding="utf-8") as f:
        f.write("Package: depends-case\nVersion: 1\nArchitecture: arm64\n"
                "Maintainer: plugin-ryn developers <plugin-ryn@plugin-ryn.invalid>\n"
                f"Depends: {depends}\nDescription: a case of the dependency check\n case\n")
    deb = os.path.join(work, "depends-case.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, deb], check=True,
                   stdout=subprocess.DEVNULL)
    return deb


def main():
    with tempfile.TemporaryDirectory() as work:
        sysroot = os.path.join(work, "sysroot")
        os.makedirs(sysroot)
        with open(os.path.join(sysroot, "PACKAGES"), "w", encoding="utf-8") as f:
            f.write(PACKAGES)
        versions = debian_package.sysroot_versions(sysroot)
        for depends, met in CASES:
            try:
                glib = debian_package.check_depends(make_deb(work, depends), versions)
                check(met, f"Depends: {depends} passed; Debian 11 does not meet it")
                if depends.startswith("libc6 (>= 2.17), libglib2.0-0 (>= 2.66)"):
                    check(glib == [(">=", "2.66")], f"Depends: {depends}: GLib read as {glib}")
            except Failure as failure:
                check(not met, f"Depends: {depends} failed, though Debian 11 meets it: {failure}")
    return finish("the dependency check")


if __name__ == "__main__":
    sys.exit(main())
