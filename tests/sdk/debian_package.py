#!/usr/bin/env python3
"""Builds the Debian packages for the device as its image builder does, and
checks what they hold.

A copy of the tree is built with `dpkg-buildpackage -a ARCH` (source and
binary packages) and the profiles cross and pkg.plugin-ryn.staged-sdk,
against a device SDK staged from this tree's stand-in library (RYN_SDK, as
debian/rules says) and Debian 11's arm64 sysroot (RYN_SYSROOT, from
scripts/debian-archive sysroot). Then:

  - the build ran the interface checks of the module (dh_auto_test: meson
    test --suite abi), and what it left in the tree is ignored by git
    (.gitignore), so `git status` shows no leftovers;
  - ryn-trace names the tracer at the path the package installs it;
  - the packages are plugin-ryn, plugin-ryn-trace and their -dbgsym packages
    at the project's version, plugin-ryn Multi-Arch: same, plugin-ryn-trace
    not (its command /usr/bin/ryn-trace is of one architecture);
  - plugin-ryn holds the module at LIBDIR/video-service/plugins,
    plugin-ryn-trace libryn-trace.so at LIBDIR, the command ryn-trace, its
    manual page and bash completion, the systemd drop-in example and its
    lintian overrides, and, beside Debian's own files under /usr/share/doc/PACKAGE,
    nothing else; the shipped files are stripped;
  - each shipped file's GNU build-id names the debug file that its -dbgsym
    package holds (/usr/lib/debug/.build-id/xx/yyyy.debug), whose own
    build-id is the same, and which carries the debug information;
  - each shipped file needs exactly the libraries pinned below, and no C
    library symbol version above the one pinned for it, none above Debian
    11's 2.31;
  - Debian 11's packages (the versions of the sysroot's PACKAGES) meet
    every dependency of both packages, so none asks for a library above
    what Debian 11 has, and plugin-ryn asks for GLib at the module's floor
    exactly;
  - the distribution's build flags reached the build: every code generation
    option of dpkg-buildflags' CXXFLAGS is in the compiler's record of its
    options, and LDFLAGS' -z relro and -z now show in each shipped file;
  - the source package holds every file git tracks (but those dpkg-source
    leaves out by default, such as .gitignore) and none of what builds
    leave in a developer's tree (meson trees and an install under stage/,
    planted in the copy before the build);
  - `lintian -I -E --pedantic` reports nothing on the .changes (the binary
    and the source packages) beyond what debian/ overrides.

Exit status 0 when all of it holds.
"""

import argparse
import fnmatch
import os
import re
import shutil
import subprocess
import sys

from tests.sdk.staged_sdk import stage_sdk
from tests.common.checks import Failure, fail, finish, run
from scripts.reproducible import copy_tree

PACKAGE = "plugin-ryn"
TRACE_PACKAGE = "plugin-ryn-trace"
# The C library of Debian 11, the release of the GLib floor.
FLOOR_GLIBC = "2.31"
# What each shipped file may need, and the highest C library symbol version
# it binds (both from a build against Debian 11's arm64 sysroot). The module
# and the tracer need the dynamic loader too: with glibc before 2.34 it
# defines the stack protector's guard.
PINNED = {
    "libplugin-ryn.so": {
        "glibc": "2.17",
        "needed": {"libryn.so.1", "libglib-2.0.so.0", "libgobject-2.0.so.0", "libgio-2.0.so.0",
                   "libc.so.6", "ld-linux-aarch64.so.1"},
    },
    # No C++ runtime; fcntl64 is GLIBC_2.28.
    "libryn-trace.so": {
        "glibc": "2.28",
        "needed": {"libglib-2.0.so.0", "libgobject-2.0.so.0", "libjson-glib-1.0.so.0",
                   "libsystemd.so.0", "libpthread.so.0", "libc.so.6", "ld-linux-aarch64.so.1"},
    },
}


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


def check_flags(args, env, shipped, debug_file):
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
    if "-Wl,-z,relro" in ldflags and "GNU_RELRO" not in run([args.readelf, "-W", "-l", shipped]):
        raise Failure(f"{shipped} lacks the RELRO segment that LDFLAGS ask for")
    if "-Wl,-z,now" in ldflags and not re.search(r"\((FLAGS|FLAGS_1)\).*\bNOW\b",
                                                 run([args.readelf, "-W", "-d", shipped])):
        raise Failure(f"{shipped} does not bind at load as LDFLAGS ask for")


def version_key(version):
    return [int(part) for part in version.split(".")]


def check_needs(args, shipped):
    """NEEDED and the highest GLIBC_ version, against the pins."""
    name = os.path.basename(shipped)
    pin = PINNED[name]
    dynamic = run([args.readelf, "-W", "-d", shipped])
    needed = set(re.findall(r"\(NEEDED\)\s+Shared library: \[(.*?)\]", dynamic))
    if needed != pin["needed"]:
        raise Failure(f"{name} needs {sorted(needed)}, pinned: {sorted(pin['needed'])}")
    versions = set(re.findall(r"\bGLIBC_([0-9.]+)\b", run([args.readelf, "-W", "-V", shipped])))
    highest = max(versions, key=version_key) if versions else "none"
    if highest != pin["glibc"] or version_key(highest) > version_key(FLOOR_GLIBC):
        raise Failure(f"{name} needs the C library's GLIBC_{highest}, pinned: GLIBC_{pin['glibc']} "
                      f"(Debian 11 has {FLOOR_GLIBC})")


# dpkg --compare-versions' names of the relations a dependency may state.
RELATIONS = {"<<": "lt", "<=": "le", "=": "eq", ">=": "ge", ">>": "gt"}


def satisfied_by(available, relation, version):
    """Whether the package at version available meets (relation version)."""
    return subprocess.run(["dpkg", "--compare-versions", available, RELATIONS[relation],
                           version]).returncode == 0


def check_depends(deb, floor_versions):
    """Every dependency met by Debian 11's packages (one alternative of each
    at least); returns the relations asked of GLib."""
    depends = run(["dpkg-deb", "--field", deb, "Depends"]).strip()
    name = os.path.basename(deb)
    glib = []
    for item in filter(None, (d.strip() for d in depends.split(","))):
        unmet = []
        for alternative in item.split("|"):
            match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\S+)?\s*(?:\(\s*(<<|<=|=|>=|>>)\s*(\S+)\s*\))?\s*",
                                 alternative)
            if not match:
                raise Failure(f"{name}: cannot read the dependency {alternative!r}")
            package, relation, version = match.groups()
            if package == "libglib2.0-0":
                glib.append((relation, version))
            if package not in floor_versions:
                unmet.append(f"Debian 11's sysroot lacks {package}")
            elif relation and not satisfied_by(floor_versions[package], relation, version):
                unmet.append(f"Debian 11 has {package} {floor_versions[package]}")
        if len(unmet) == len(item.split("|")):
            raise Failure(f"{name} depends on {item}, which Debian 11 does not meet: "
                          + "; ".join(unmet))
    return glib


def sysroot_versions(sysroot):
    versions = {}
    with open(os.path.join(sysroot, "PACKAGES"), encoding="utf-8") as f:
        for line in f:
            package, version, _ = line.split()
            versions[package] = version
    return versions


def tree_files(root):
    """Every file and link under root, relative to it."""
    found = set()
    for directory, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(directory, d))]:
            found.add(os.path.relpath(os.path.join(directory, name), root))
    return found


def check_leftovers(source_root, before, after):
    """What the package build left in the tree is ignored by git there
    (.gitignore), so that `git status` after a build shows nothing new."""
    if subprocess.run(["git", "-C", source_root, "rev-parse", "--is-inside-work-tree"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print(f"{source_root} is not a git checkout: what the build leaves is not checked")
        return
    new = sorted(after - before)
    if not new:
        return
    result = subprocess.run(["git", "-C", source_root, "check-ignore", "--no-index", "--stdin"],
                            input="\n".join(new) + "\n", stdout=subprocess.PIPE, text=True)
    if result.returncode not in (0, 1):
        raise Failure(f"git check-ignore failed with status {result.returncode}")
    ignored = set(result.stdout.splitlines())
    untracked = [path for path in new if path not in ignored]
    if untracked:
        raise Failure("the package build leaves files that git shows as untracked: "
                      + ", ".join(untracked[:20]))


# What a developer's tree holds besides its sources when it is packaged:
# meson trees (scripts/build's, the README's build/device) and the README's
# install of the tracer.
TREE_LEFTOVERS = ("build/aarch64/build.ninja", "build-device/build.ninja",
                  "stage/usr/lib/aarch64-linux-gnu/video-service/plugins/leftover")


def plant_leftovers(source):
    for path in TREE_LEFTOVERS:
        os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
        with open(os.path.join(source, path), "w", encoding="utf-8") as f:
            f.write("left by a build in the tree\n")


def default_tar_patterns():
    """dpkg-source's default patterns of what a source package leaves out
    (version control files, objects, editors' files)."""
    return run(["perl", "-MDpkg::Source::Package", "-e",
                "print join(qq(\\n), Dpkg::Source::Package::get_default_tar_ignore_pattern())"]).split()


def tar_ignored(path, patterns):
    """Whether tar --exclude=PATTERN leaves path out for one of patterns: tar
    matches a pattern against the end of each path it walks, so against any
    run of the path's parts (the tarball's paths start with the tree's
    directory), and leaves out all that lies under a directory it matched."""
    parts = ["tree"] + path.split("/")
    runs = ["/".join(parts[i:j]) for j in range(1, len(parts) + 1) for i in range(j)]
    return any(fnmatch.fnmatchcase(part, pattern) for pattern in patterns for part in runs)


def check_source_tarball(tarball, source_root):
    """The source package holds none of the tree's build leftovers, and every
    file that git tracks in the tree (but what dpkg-source leaves out by
    default)."""
    members = {m.partition("/")[2] for m in run(["tar", "-tJf", tarball]).splitlines()
               if not m.endswith("/")}
    tops = {path.split("/")[0] for path in TREE_LEFTOVERS}
    held = sorted(m for m in members if m.split("/")[0] in tops)
    if held:
        raise Failure(f"{os.path.basename(tarball)} holds what builds left in the tree: "
                      + ", ".join(held[:10]))
    if subprocess.run(["git", "-C", source_root, "rev-parse", "--is-inside-work-tree"],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        return
    tracked = run(["git", "-C", source_root, "ls-files", "-z"]).split("\0")
    patterns = default_tar_patterns()
    lacking = [t for t in tracked if t and t not in members and not tar_ignored(t, patterns)
               and os.path.lexists(os.path.join(source_root, t))]
    if lacking:
        raise Failure(f"{os.path.basename(tarball)} lacks files of the tree: "
                      + ", ".join(lacking[:10]))


def run_lintian(changes):
    if shutil.which("lintian") is None:
        raise Failure("lintian is missing: scripts/install-deps installs it")
    result = subprocess.run(["lintian", "-I", "-E", "--pedantic", changes],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPXCNOM]: ", line)]
    if tags or result.returncode not in (0,):
        raise Failure("lintian -I -E --pedantic reports:\n" + result.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", required=True, help="Debian architecture (arm64)")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--glib-floor", required=True, help="the module's GLib floor (2.66)")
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
        sysroot = run(["bash", os.path.join(args.source_root, "scripts", "debian-archive"),
                       "sysroot"]).splitlines()[-1]
        stage = os.path.join(work, "stage")
        stage_sdk(stage, args.libryn, args.header)
        source = os.path.join(work, "packaging", PACKAGE)
        copy_tree(args.source_root, source)
        plant_leftovers(source)
        env.update(RYN_SDK=stage, RYN_SYSROOT=sysroot)
        before = tree_files(source)
        log = run(["dpkg-buildpackage", "-a", args.arch, "-us", "-uc",
                   "-Pcross,pkg.plugin-ryn.staged-sdk"], cwd=source, env=env)
        check_leftovers(args.source_root, before, tree_files(source))
        for check in ("module-abi", "module-file"):
            if not re.search(rf"^\s*\d+/\d+ {check}\s+OK\b", log, flags=re.M):
                print(log)
                raise Failure(f"the package build did not run the check {check}")

        out = os.path.dirname(source)
        debs = {}
        for name in (PACKAGE, PACKAGE + "-dbgsym", TRACE_PACKAGE, TRACE_PACKAGE + "-dbgsym"):
            debs[name] = os.path.join(out, f"{name}_{args.version}_{args.arch}.deb")
            if not os.path.isfile(debs[name]):
                raise Failure(f"no {os.path.basename(debs[name])} in {sorted(os.listdir(out))}")

        shipped_at = {
            PACKAGE: r"\./usr/lib/(\S+/)?video-service/plugins/libplugin-ryn\.so",
            TRACE_PACKAGE: r"\./usr/lib/(\S+/)?libryn-trace\.so",
        }
        floor_versions = sysroot_versions(sysroot)
        unpacked = {}
        for name, deb in debs.items():
            unpacked[name] = os.path.join(work, "unpacked", name)
            os.makedirs(unpacked[name])
            run(["dpkg-deb", "--extract", deb, unpacked[name]])
        for package, pattern in shipped_at.items():
            deb = debs[package]
            multi_arch = run(["dpkg-deb", "--field", deb, "Multi-Arch"]).strip()
            # dpkg-deb gives an absent field as its default, "no".
            wanted_multi_arch = "same" if package == PACKAGE else "no"
            if (multi_arch or "no") != wanted_multi_arch:
                raise Failure(f"{package} is Multi-Arch: {multi_arch or '(none)'}, not "
                              f"{wanted_multi_arch}")
            files = deb_files(deb)
            shipped = [f for f in files if re.fullmatch(pattern, f)]
            # The tracer's example drop-in, and its lintian overrides (see
            # debian/plugin-ryn-trace.lintian-overrides).
            extra = {f"./usr/share/doc/{TRACE_PACKAGE}/examples/ryn-trace.conf",
                     f"./usr/share/lintian/overrides/{TRACE_PACKAGE}",
                     "./usr/bin/ryn-trace", "./usr/share/man/man1/ryn-trace.1.gz",
                     "./usr/share/bash-completion/completions/ryn-trace"} \
                if package == TRACE_PACKAGE else set()
            missing = extra - set(files)
            others = [f for f in files if f not in shipped and f not in extra
                      and not f.startswith(f"./usr/share/doc/{package}/")]
            if len(shipped) != 1 or others or missing:
                raise Failure(f"{package} holds {files}, not {pattern} and {sorted(extra)} alone")

            path = os.path.join(unpacked[package], shipped[0])
            if package == TRACE_PACKAGE:
                # ryn-trace puts the tracer in front from where the package
                # installs it.
                with open(os.path.join(unpacked[package], "usr", "bin", "ryn-trace"), "rb") as f:
                    if shipped[0][1:].encode() + b"\0" not in f.read():
                        raise Failure(f"/usr/bin/ryn-trace does not name {shipped[0][1:]}")
            if ".debug_info" in sections(args, path):
                raise Failure(f"the packaged {path} is not stripped")
            file_id = build_id(args, path)
            debug_file = os.path.join(unpacked[package + "-dbgsym"], "usr", "lib", "debug",
                                      ".build-id", file_id[:2], file_id[2:] + ".debug")
            if not os.path.isfile(debug_file):
                raise Failure(f"{package}-dbgsym lacks {debug_file} for the build-id {file_id}")
            if build_id(args, debug_file) != file_id:
                raise Failure(f"{debug_file} has another build-id than {path}")
            if ".debug_info" not in sections(args, debug_file):
                raise Failure(f"{debug_file} carries no debug information")
            check_flags(args, env, path, debug_file)
            check_needs(args, path)
            glib = check_depends(deb, floor_versions)
            if package == PACKAGE and glib != [(">=", args.glib_floor)]:
                raise Failure(f"{package} asks for libglib2.0-0 {glib}, not (>= {args.glib_floor})")

        check_source_tarball(os.path.join(out, f"{PACKAGE}_{args.version}.tar.xz"),
                             args.source_root)
        changes = os.path.join(out, f"{PACKAGE}_{args.version}_{args.arch}.changes")
        run_lintian(changes)
    except Failure as failure:
        fail(str(failure))
    else:
        shutil.rmtree(work, ignore_errors=True)
    return finish("Debian package", f"{PACKAGE}, {TRACE_PACKAGE} and their -dbgsym packages "
                  f"{args.version} for {args.arch} as expected")


if __name__ == "__main__":
    sys.exit(main())
