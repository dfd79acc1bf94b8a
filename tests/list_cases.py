#!/usr/bin/env python3
"""The GoogleTest cases meson runs, one meson test each.

    list_cases.py --write PROGRAM CASES_FILE [PROGRAM CASES_FILE ...]
    list_cases.py --check PROGRAM CASES_FILE [PROGRAM CASES_FILE ...]

A CASES_FILE holds the full names of PROGRAM's cases ("Suite.Name",
"Prefix/Suite.Name/Param"), one per line, in the order and spelling of
`PROGRAM --gtest_list_tests`; tests/meson.build makes one meson test of each
line. The names exist only once the program is built, and meson defines its
tests before anything is built, so the list is kept in the source tree:

  --write   writes each CASES_FILE from its program
            (`meson compile -C build/native update-test-cases`);
  --check   fails, naming the cases added and gone, when a CASES_FILE is not
            what its program lists (the test `test-cases-listed`).
"""

import os
import subprocess
import sys

HEADER = (
    "# The cases of {program}, one meson test each (tests/meson.build).\n"
    "# Written by `meson compile -C build/native update-test-cases`; the test\n"
    "# test-cases-listed fails when this list is not what the program has.\n")


def program_cases(program):
    """Full case names from --gtest_list_tests: a suite line "Suite." (maybe
    followed by "  # TypeParam = ..."), then its cases indented by two spaces
    (maybe followed by "  # GetParam() = ...")."""
    out = subprocess.run([program, "--gtest_list_tests"], check=True, stdout=subprocess.PIPE).stdout
    cases = []
    suite = None
    for line in out.decode("utf-8", errors="replace").splitlines():
        if not line.strip():
            continue
        if line.startswith("  "):
            if suite is None:
                raise SystemExit(f"{program}: a case before any suite in --gtest_list_tests: {line!r}")
            cases.append(suite + line.split()[0])
        else:
            suite = line.split()[0]
    return cases


def listed_cases(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def main(argv):
    if len(argv) < 3 or argv[0] not in ("--write", "--check") or len(argv) % 2 != 1:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    mode = argv[0]
    stale = 0
    for program, path in zip(argv[1::2], argv[2::2]):
        cases = program_cases(program)
        if mode == "--write":
            with open(path, "w", encoding="utf-8") as f:
                f.write(HEADER.format(program=os.path.basename(program)))
                f.writelines(case + "\n" for case in cases)
            print(f"{path}: {len(cases)} cases")
            continue
        listed = listed_cases(path) if os.path.exists(path) else []
        if listed == cases:
            continue
        stale += 1
        print(f"{path} is not the list of {os.path.basename(program)}'s cases:")
        for case in cases:
            if case not in listed:
                print(f"  not listed: {case}")
        for case in listed:
            if case not in cases:
                print(f"  listed, but the program has no such case: {case}")
        if sorted(listed) == sorted(cases):
            print("  (same cases in another order)")
    if stale:
        print("Run `meson compile -C build/native update-test-cases` and commit the lists.")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
